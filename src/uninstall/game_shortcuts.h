#pragma once
// The game's shortcuts that an install made: "Marlowvane.lnk" on the user's
// desktop and in the all-users or the user's own Programs menu.

#include <filesystem>
#include <vector>

// Removes those of them that open a file inside folder; a shortcut that the
// user pointed elsewhere stays. Gives the ones that could not be removed.
std::vector<std::filesystem::path> removeShortcutsInto(const std::filesystem::path& folder);
