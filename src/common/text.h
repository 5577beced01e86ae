#pragma once
// Helpers for the ASCII text of protocols and settings: header lines, host
// names, proxy lists. Case is ASCII case only, whatever the locale.

#include <cstdint>
#include <string>
#include <vector>

// Without the spaces, tabs and line breaks at either end.
std::string trimmed(const std::string& text);

char asciiLower(char c);
std::string lowerCase(std::string text);
bool equalsNoCase(const std::string& a, const std::string& b);
bool startsWithNoCase(const std::string& text, const std::string& prefix);

// Not empty, and only visible ASCII and spaces: text that can go back into a
// header line or a record line unchanged.
bool isPrintableAscii(const std::string& text);

// Each character outside ASCII becomes '?'.
std::string narrowAscii(const std::wstring& text);

// A decimal number of at most 18 digits; -1 for anything else.
std::int64_t parseDecimal(const std::string& text);

// Splits at any of the separators, dropping empty pieces.
std::vector<std::string> splitAt(const std::string& text, const char* separators);
