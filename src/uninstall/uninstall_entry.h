#pragma once
// The game's entries in the list of installed programs, read by Settings >
// Apps (and by Wine's own "uninstaller"): one key per install folder under
// Software\Microsoft\Windows\CurrentVersion\Uninstall, "Marlowvane" for the
// first install and "Marlowvane-" with the folder's digest for each other
// one, so that each copy of the game is removed by its own entry
// (installedFolders in uninstall.h reads them).

#include <cstdint>
#include <filesystem>

#include "uninstall.h"

// Writes the entry of an install in folder of the given unpacked size, whose
// commands start uninstaller: the folder's own entry when the list has one,
// else a new one. ERROR_SUCCESS, or the registry's error when the key could
// not be written.
unsigned long writeUninstallEntry(InstallScope scope, const std::filesystem::path& folder, std::uint64_t bytes,
                                  const std::filesystem::path& uninstaller);

// Removes the entries, in the user's and in the machine's list, whose install
// location is folder; entries for other folders stay. ERROR_SUCCESS, or the
// registry's error for one that could not be removed.
unsigned long removeUninstallEntries(const std::filesystem::path& folder);
