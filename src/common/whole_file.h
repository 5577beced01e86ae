#pragma once
// Files that are always seen whole: the records the program keeps beside
// what it installs.

#include <string>

// Writes the text beside the file, flushes it to the disk and moves it over
// the file, so that a crash leaves either the old file or the new one. False
// when that failed; GetLastError then tells why, and nothing was left beside it.
bool replaceFileWhole(const std::wstring& path, const std::string& text);
