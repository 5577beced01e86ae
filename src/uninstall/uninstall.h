#pragma once
// Undoing an install. The install run leaves in the folder a copy of this
// program, "Uninstall.exe", and the record of what it unpacked, and adds the
// game to the list of installed programs (Settings > Apps). The entry starts
// another copy in its uninstall mode, kept outside every game folder, so
// that it starts also once the folder was deleted by hand. The folder is
// given in the one spelling of an install folder: absolute, '\\'
// separators, no trailing one.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zip_extract.h"

// The standard installer installs for the user who runs it (the entry in
// HKCU), the admin installer for every user of the machine (HKLM).
enum class InstallScope { User, Machine };

// The step of recordInstall that failed, with the system's error code.
struct RecordFailure {
  enum class Step { CopyUninstaller, WriteRecord, WriteEntry };
  Step step;
  unsigned long error;
};

// After a successful install into folder: puts the uninstaller and the record
// of the unpacked files there (joined to the record of an earlier install in
// the same folder), puts the kept uninstaller in its place and writes the
// folder's entry, a new one beside those of other folders. Empty when all of
// it was done; the game itself is installed either way.
std::optional<RecordFailure> recordInstall(const std::filesystem::path& folder, const UnpackedFiles& unpacked,
                                           InstallScope scope);

// Before an unpacking writes its first file: joins what it will write to the
// record, so that the record is on the disk before the gigabytes are, and
// recordInstall afterwards finds nothing to add. The uninstall removes a
// recorded file that never came as one already gone.
std::optional<RecordFailure> recordFilesToCome(const std::filesystem::path& folder, const UnpackedFiles& toCome);

// What an uninstall removed and what it left.
struct UninstallOutcome {
  // Found: the record decided what went. Missing: there was none (an earlier
  // uninstall, a folder deleted by hand): only the shortcuts and the entry
  // went. Damaged: nothing was removed, as a damaged record must not decide.
  enum class Record { Found, Missing, Damaged };
  Record record = Record::Found;

  // What could not be removed, perhaps because the game is running: files by
  // their names in the record, the game's shortcuts by their paths, and the
  // entry (only tried when everything else went) with the system's error.
  std::vector<std::string> filesNotRemoved;
  std::vector<std::filesystem::path> shortcutsNotRemoved;
  std::optional<unsigned long> entryNotRemoved;

  // When everything went: the files the install did not write that stay in
  // the folder (saves, settings), by their names relative to it.
  std::vector<std::filesystem::path> filesKept;

  // This program is an uninstaller that goes with the install, the folder's
  // or the kept one that served no other install, whose file stays while it runs.
  bool uninstallerRunning = false;

  bool everythingRemoved() const {
    return record != Record::Damaged && filesNotRemoved.empty() && shortcutsNotRemoved.empty() && !entryNotRemoved;
  }
};

// Removes the install in folder: the recorded files and folders, the game's
// shortcuts that open a file inside it, then the record, the uninstaller,
// the folder when it is empty and the entries for it, in the user's and in
// the machine's list, and the kept uninstaller of a list that holds no
// install any more. What stays lets the user try again from Settings > Apps.
UninstallOutcome uninstall(const std::filesystem::path& folder);

// The folders of the installs in scope's list, the first install's first.
std::vector<std::filesystem::path> installedFolders(InstallScope scope);

// The uninstaller that scope's entries start, kept in the user's application
// data (%LOCALAPPDATA%\Marlowvane) or the machine's (%ProgramData%\Marlowvane);
// empty when the shell has no such folder.
std::filesystem::path keptUninstaller(InstallScope scope);

// When this program is the uninstaller that an install left in its folder
// (not a kept one): that folder.
std::optional<std::filesystem::path> ownInstallFolder();

// When the outcome says the uninstaller is running: starts a temporary copy
// that removes its file once this program has ended, then its folder when
// empty (self_removal.h). Called last: the copy waits ten minutes at most.
// False when the copy could not be started: the file then stays.
bool removeUninstallerAfterExit();

// The temporary copy's side, when the command line is the copy's
// ("/remove-uninstaller ..."): the exit code; empty for any other.
std::optional<int> finishRemovalIfAsked(int argc, char** argv);
