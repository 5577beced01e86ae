#pragma once
// Files that are always seen whole: the records the program keeps beside
// what it installs.

#include <string>

// Writes the text beside the file, flushes it to the disk and moves it over
// the file, so that a crash leaves either the old file or the new one. False
// when that failed; GetLastError then tells why, and nothing was left beside it.
bool replaceFileWhole(const std::wstring& path, const std::string& text);

// Deletes the file and what replaceFileWhole may have left beside it; true
// when the file is gone, whether or not it was there.
bool removeFileWhole(const std::wstring& path);

// Deletes the file; true when it is gone, whether or not it was there (its
// folder gone too counts).
bool removeFileIfPresent(const std::wstring& path);
