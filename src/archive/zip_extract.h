#pragma once
// Unpacks every entry of a ZIP archive into a folder.

#include <string>

// False when the archive could not be opened or read, or when any entry could
// not be written whole; the reason has been shown in a message box.
bool extractZip(const std::string& zipPath, const std::string& destFolder);
