#!/usr/bin/env bash
# Four real presenters stream to one real station for a long time (default 600 s, first argument to change it);
# prints the resident memory of every program at the start, its peak and at the end.
#   bench/soak.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_TO_RUN="${1:-600}"
BUILD="${2:-$ROOT/build/main}"
export ORVANE_BIN_DIR="$BUILD/bin" ORVANE_SOURCE_DIR="$ROOT" ORVANE_SOAK_SECONDS="$SECONDS_TO_RUN"
exec "$BUILD/bin/e2e_field_faults_test" --gtest_filter='*FourPresentersWithFlatMemory*'
