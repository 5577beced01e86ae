#pragma once
// The game's entry in the list of installed programs: the key "Marlowvane"
// under Software\Microsoft\Windows\CurrentVersion\Uninstall, read by
// Settings > Apps (and by Wine's own "uninstaller").

#include <cstdint>
#include <filesystem>
#include <string>

#include "uninstall.h"

// The uninstaller's name inside the install folder.
extern const wchar_t* const uninstallerName;

// The command that uninstalls the game in folder with the uninstaller
// there; quiet asks nothing and shows no box.
std::wstring uninstallCommand(const std::filesystem::path& folder, bool quiet);

// Writes the entry of an install in folder of the given unpacked size,
// replacing any earlier one in the same list. False, with the reason, when
// the key could not be written.
bool writeUninstallEntry(InstallScope scope, const std::filesystem::path& folder, std::uint64_t bytes,
                         std::string& reason);

// Removes the entries, in the user's and in the machine's list, whose install
// location is folder; entries for other folders stay. False, with the reason,
// when one could not be removed.
bool removeUninstallEntries(const std::filesystem::path& folder, std::string& reason);
