#pragma once
#include "common/text/MessageTable.h"

// The presenter's texts, filled and sorted on first use.
const MessageTable& PresenterMessages();
