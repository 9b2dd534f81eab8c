# Cross build for 64-bit ARM (a Raspberry Pi 3/4/5 or any arm64 board) with Debian's cross compiler and the
# arm64 multiarch libraries (zlib1g-dev:arm64, libgsm1-dev:arm64, ... next to the amd64 ones). Programs built
# with it run here under qemu-user: CTest starts each test through qemu-aarch64.
#
#   cmake -S . -B build/arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DORVANE_APPS=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: headers in /usr/include (and /usr/include/aarch64-linux-gnu), libraries in /usr/lib/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# The arm64 dynamic loader and libraries sit at their multiarch places, so qemu needs no separate root.
find_program(ORVANE_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVANE_QEMU_AARCH64})
