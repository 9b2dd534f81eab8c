#pragma once
#include "presenter/PresenterOptions.h"

// The presenter's start-up: single instance, main window and its lifecycle. Returns the process exit code.
int RunPresenter(const PresenterOptions& options);
