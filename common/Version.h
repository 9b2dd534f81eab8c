/*
 * Holds the version as a string literal, which adjacent literals can absorb.
 */
#pragma once
#define ORVANE_VERSION_STRING "1.0"
