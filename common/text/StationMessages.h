#pragma once
#include "common/text/MessageTable.h"

// The station's texts, filled and sorted on first use.
const MessageTable& StationMessages();
