#pragma once
// Writes a shell shortcut (.lnk) to an executable.

#include <string>

// locationFlag: 0 the user's desktop, 1 the all-users Programs menu.
// True when the shortcut file was saved.
bool createShortcut(const std::string& targetPath, const std::string& shortcutName, int locationFlag);

// The same shortcut in the current user's own Programs menu, which a standard
// user can write when the all-users one is closed to them.
bool createUserProgramsShortcut(const std::string& targetPath, const std::string& shortcutName);
