#pragma once
// The shell's standard folders.

#include <windows.h>
#include <shlobj.h>

#include <filesystem>

// Empty when the shell has no such folder.
std::filesystem::path knownFolder(REFKNOWNFOLDERID id);
