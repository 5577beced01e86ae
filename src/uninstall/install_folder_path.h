#pragma once
// One spelling of an install folder, so that the record, the entry and the
// shortcuts are compared by the same text.

#include <filesystem>
#include <string>

// Absolute, with '\\' separators and no trailing one; throws
// std::filesystem::filesystem_error for text that names no path.
std::filesystem::path installFolderPath(const std::string& folderText);

// Case-insensitive, as the file system compares names.
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

// True when path names something inside folder.
bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);
