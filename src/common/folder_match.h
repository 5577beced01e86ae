#pragma once
// Folders compared as the file system compares names. Both sides come in
// the one spelling of an install folder (absolute, '\\' separators, no
// trailing one), so that the record, the entry and the shortcuts match.

#include <filesystem>
#include <string>

// Case-insensitive.
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

// True when path names something inside folder.
bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

// Sixteen hexadecimal digits, the same for every spelling that sameFolder
// takes for the same folder: a name for the folder where its text cannot go.
std::wstring folderDigest(const std::filesystem::path& folder);
