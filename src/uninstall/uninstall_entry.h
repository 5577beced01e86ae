#pragma once
// The game's entry in the list of installed programs: the key "Marlowvane"
// under Software\Microsoft\Windows\CurrentVersion\Uninstall, read by
// Settings > Apps (and by Wine's own "uninstaller").

#include <cstdint>
#include <filesystem>

#include "uninstall.h"

// Writes the entry of an install in folder of the given unpacked size,
// replacing any earlier one in the same list. ERROR_SUCCESS, or the
// registry's error when the key could not be written.
unsigned long writeUninstallEntry(InstallScope scope, const std::filesystem::path& folder, std::uint64_t bytes);

// Removes the entries, in the user's and in the machine's list, whose install
// location is folder; entries for other folders stay. ERROR_SUCCESS, or the
// registry's error for one that could not be removed.
unsigned long removeUninstallEntries(const std::filesystem::path& folder);
