#pragma once
// Writes a shell shortcut (.lnk) to an executable.

#include <string>

// locationFlag: 0 the user's desktop, 1 the all-users Programs menu.
// True when the shortcut file was saved.
bool createShortcut(const std::string& targetPath, const std::string& shortcutName, int locationFlag);
