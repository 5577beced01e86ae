#pragma once
// The game's shell shortcuts (.lnk): their one name and the standard folders
// they go in, for the install that makes them and the uninstall that
// removes them.

#include <filesystem>

// The game's shortcut file, the same in each of its folders.
inline const wchar_t* const gameShortcutFile = L"Marlowvane.lnk";

// The user's desktop, the Programs menu of all users and the user's own one,
// which takes the shortcut when a standard user cannot write the other.
enum class ShortcutFolder { Desktop, AllUsersPrograms, UserPrograms };
inline const ShortcutFolder shortcutFolders[] = {ShortcutFolder::Desktop, ShortcutFolder::AllUsersPrograms,
                                                 ShortcutFolder::UserPrograms};

// The game's shortcut in the folder; empty when the shell has no such folder.
std::filesystem::path gameShortcutIn(ShortcutFolder folder);

// Saved, or the step that failed with its HRESULT.
struct ShortcutOutcome {
  enum class Step { None, SetUpCom, MakeLink, SetTarget, FindFolder, Save };
  Step failedStep = Step::None;
  long error = 0;

  bool saved() const { return failedStep == Step::None; }
};

// Saves the game's shortcut in the folder, replacing one there: it opens
// target, an executable by its absolute path, in the target's own folder.
// The calling thread's COM is set up for the call unless it already is (an
// apartment thread) and left as it was.
ShortcutOutcome createShortcut(const std::filesystem::path& target, ShortcutFolder folder);

// The target a shortcut file opens, as saved; empty when it cannot be read.
std::filesystem::path shortcutTarget(const std::filesystem::path& shortcut);
