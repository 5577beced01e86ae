#pragma once
// The system's own words for a Windows error code, for the reasons the
// program's boxes give.

#include <string>

// FormatMessage's text without its line break; "error N" when it has none.
std::string systemErrorText(unsigned long error);
