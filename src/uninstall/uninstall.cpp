/*
 * Records an install so that it can be undone, and undoes it. recordInstall copies the running
 * program into the folder, merges the unpacked names into the record there and writes the entry.
 * runUninstallMode parses the command line and calls uninstall, which reads the record and lets
 * removeInstall delete files, folders and shortcuts in that order. The record, the uninstaller and
 * the entry follow only when Removal::notRemoved is still empty. The two halves share no state in
 * memory: the record on disk links them.
 */
#include "uninstall.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "game_shortcuts.h"
#include "install_folder_path.h"
#include "install_record.h"
#include "message_box.h"
#include "narrow_path.h"
#include "self_removal.h"
#include "system_error_text.h"
#include "uninstall_entry.h"
#include "whole_file.h"

namespace fs = std::filesystem;

namespace {

const char* const uninstallCaption = "Uninstall Marlowvane";
const std::size_t namesShown = 10;

std::string lastErrorText() { return systemErrorText(GetLastError()); }

fs::path ownProgram() {
  // 32768 characters hold the longest Windows path, so the name is not cut; on failure the length
  // is 0 and the path empty.
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

bool runningFrom(const fs::path& program) { return sameFolder(ownProgram(), program); }

// Missing and Damaged stay apart because uninstall goes on with an empty record after the first
// and stops at the second.
struct RecordRead {
  enum { Missing, Damaged, Found } state = Missing;
  InstallRecord record;
};

// Empty when the file cannot be read whole.
std::optional<std::string> fileText(const fs::path& file) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text;
  char buffer[8192];
  DWORD got = 0;
  bool read = true;
  while ((read = ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) && got > 0) text.append(buffer, got);
  CloseHandle(handle);
  return read ? std::optional<std::string>(text) : std::nullopt;
}

RecordRead readRecordIn(const fs::path& folder) {
  const fs::path file = folder / recordFileName;
  RecordRead read;
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return read;
  const std::optional<std::string> text = fileText(file);
  const std::optional<InstallRecord> record = text ? parseRecord(*text) : std::nullopt;
  read.state = record ? RecordRead::Found : RecordRead::Damaged;
  if (record) read.record = *record;
  return read;
}

// Written beside the old record and moved over it, so that a cut write
// never leaves half a record.
bool writeRecordFile(const fs::path& folder, const std::string& text, std::string& reason) {
  if (replaceFileWhole((folder / recordFileName).native(), text)) return true;
  reason = lastErrorText();
  return false;
}

// What an earlier install in the same folder wrote is still there to remove.
bool writeRecord(const fs::path& folder, const UnpackedFiles& unpacked, std::string& reason) {
  RecordRead earlier = readRecordIn(folder);
  // With a and b recorded earlier and b and c unpacked now, the record holds a, b and c; a damaged
  // earlier record is replaced by the new names alone.
  InstallRecord record = earlier.state == RecordRead::Found ? earlier.record : InstallRecord{};
  for (const std::string& file : unpacked.files) {
    // One name that fails this check would make parseRecord refuse the whole record later, so it
    // is left out.
    if (isNameInsideFolder(file)) record.files.insert(file);
  }
  for (const std::string& subfolder : unpacked.folders) {
    if (isNameInsideFolder(subfolder)) record.folders.insert(subfolder);
  }
  return writeRecordFile(folder, recordText(record), reason);
}

bool placeUninstaller(const fs::path& folder, std::string& reason) {
  const fs::path uninstaller = folder / uninstallerName;
  // When this program already runs from the target, the file is in place and could not be copied
  // over itself.
  if (runningFrom(uninstaller) || CopyFileW(ownProgram().c_str(), uninstaller.c_str(), FALSE)) return true;
  reason = lastErrorText();
  return false;
}

std::string listOf(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < namesShown; ++i) list += "\n  " + names[i];
  if (names.size() > namesShown) list += "\n  and " + std::to_string(names.size() - namesShown) + " more";
  return list;
}

// A file already gone is not an error. Gives the names that stay.
std::vector<std::string> removeRecordedFiles(const fs::path& folder, const InstallRecord& record) {
  std::vector<std::string> notRemoved;
  for (const std::string& name : record.files) {
    // The try is inside the loop, so a name that cannot be turned into a path is reported and the
    // rest are still removed.
    try {
      const fs::path file = folder / pathFromNarrow(name);
      if (removeFileIfPresent(file.native())) continue;
    } catch (const fs::filesystem_error&) {
    }
    notRemoved.push_back(name);
  }
  return notRemoved;
}

// Deepest first; a folder that still holds something (a save, a setting) stays.
void removeRecordedFolders(const fs::path& folder, const InstallRecord& record) {
  std::vector<std::string> folders(record.folders.begin(), record.folders.end());
  // Length serves as depth because a folder's name is longer than its parent's: data\maps goes
  // before data, while the set's order would try data first and fail on it.
  std::sort(folders.begin(), folders.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& name : folders) {
    try {
      // Removes only an empty folder; a failure is not reported, since a folder with the user's
      // files is meant to stay.
      RemoveDirectoryW((folder / pathFromNarrow(name)).c_str());
    } catch (const fs::filesystem_error&) {
    }
  }
}

// Adds the files under folder\\relative, by their names relative to folder.
void addFilesUnder(const fs::path& folder, const std::wstring& relative, std::vector<std::wstring>& files) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder / relative / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    // Following these two would recurse into the same folder or its parent without end.
    if (name == L"." || name == L"..") continue;
    const std::wstring path = relative.empty() ? name : relative + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      addFilesUnder(folder, path, files);
    } else {
      files.push_back(path);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// The files left in folder that the install did not write, by relative name.
std::vector<std::string> filesLeftIn(const fs::path& folder) {
  std::vector<std::wstring> files;
  addFilesUnder(folder, L"", files);
  std::vector<std::string> left;
  for (const std::wstring& file : files) {
    // The uninstaller may still be there while it runs; the temporary copy deletes it later.
    if (!sameFolder(file, uninstallerName)) left.push_back(narrowFromPath(file));
  }
  std::sort(left.begin(), left.end());
  return left;
}

// Carries the result of the deleting to the message and the exit code. uninstallerLeftToCopy can
// become true only after the recorded files and shortcuts are gone, so a removal that leaves some
// of them keeps the uninstaller for another try.
struct Removal {
  std::vector<std::string> notRemoved;
  bool uninstallerLeftToCopy = false;
};

// The record and the uninstaller go last, with the entry, and only when
// everything else went: otherwise the user can try again from Settings > Apps.
void removeUninstallerAndEntry(const fs::path& folder, Removal& removal) {
  const fs::path uninstaller = folder / uninstallerName;
  DeleteFileW((folder / recordFileName).c_str());
  removal.uninstallerLeftToCopy = runningFrom(uninstaller);
  if (!removal.uninstallerLeftToCopy) DeleteFileW(uninstaller.c_str());
  // Succeeds only when the folder is empty: not while the uninstaller runs from it, in which case
  // the temporary copy tries again.
  RemoveDirectoryW(folder.c_str());
  std::string reason;
  if (!removeUninstallEntries(folder, reason)) {
    removal.notRemoved.push_back("the entry in the list of installed programs (" + reason + ")");
  }
}

Removal removeInstall(const fs::path& folder, const InstallRecord& record) {
  Removal removal;
  removal.notRemoved = removeRecordedFiles(folder, record);
  removeRecordedFolders(folder, record);
  for (const fs::path& link : removeShortcutsInto(folder)) removal.notRemoved.push_back(narrowFromPath(link));
  if (removal.notRemoved.empty()) removeUninstallerAndEntry(folder, removal);
  return removal;
}

bool confirmed(const fs::path& folder) {
  const std::string question = "Remove Marlowvane and the files it installed from\n" + narrowFromPath(folder) +
                               "?\nFiles made there since, such as saved games, are kept.";
  return showMessageBox(question, uninstallCaption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void tellOutcome(const fs::path& folder, const Removal& removal, bool alreadyRemoved) {
  if (!removal.notRemoved.empty()) {
    showMessageBox("These could not be removed, perhaps because the game is running:" + listOf(removal.notRemoved) +
                       "\nClose the game and uninstall Marlowvane again; everything else was removed.",
                   "Warning", MB_ICONWARNING);
    return;
  }
  std::string text = alreadyRemoved ? "Marlowvane had already been removed from\n" + narrowFromPath(folder) +
                                          "\nIts shortcuts and its entry in the installed programs are removed now."
                                    : std::string("Marlowvane was removed.");
  // Searched after the removal, so what is found is what the uninstall did not delete; a folder
  // that is gone gives an empty list.
  const std::vector<std::string> kept = filesLeftIn(folder);
  if (!kept.empty()) {
    text += "\nThese files were not installed with it and are kept in\n" + narrowFromPath(folder) + ":" +
            listOf(kept);
  }
  showMessageBox(text, uninstallCaption, MB_ICONINFORMATION);
}

int uninstall(const fs::path& folder, bool quiet) {
  if (!quiet && !confirmed(folder)) return Declined;
  const RecordRead read = readRecordIn(folder);
  if (read.state == RecordRead::Damaged) {
    if (!quiet) {
      showMessageBox("The record of the installed files is damaged, so nothing was removed:\n" +
                         narrowFromPath(folder / recordFileName) +
                         "\nDelete the folder yourself once you have kept what you need from it.",
                     "Error", MB_ICONERROR);
    }
    return RecordDamaged;
  }
  // With a missing record there are no names to delete, but shortcuts, the uninstaller and the
  // entry are still removed.
  const Removal removal = removeInstall(folder, read.record);
  if (!quiet) tellOutcome(folder, removal, read.state == RecordRead::Missing);
  // Started last, after the box is closed, because the copy waits only ten minutes for this
  // process to end. Its failure does not change the exit code.
  if (removal.uninstallerLeftToCopy) removeAfterExit(ownProgram());
  return removal.notRemoved.empty() ? Uninstalled : SomeNotRemoved;
}

}  // namespace

bool recordInstall(const std::string& folderText, const UnpackedFiles& unpacked, InstallScope scope) {
  std::string reason;
  // Lets the warning name the folder even when installFolderPath throws.
  std::string shownFolder = folderText;
  try {
    const fs::path folder = installFolderPath(folderText);
    shownFolder = narrowFromPath(folder);
    // Stops at the first step that fails and keeps its reason. The entry comes last because its
    // command runs the uninstaller, which must be in place.
    if (placeUninstaller(folder, reason) && writeRecord(folder, unpacked, reason) &&
        writeUninstallEntry(scope, folder, unpacked.bytes, reason)) {
      return true;
    }
  } catch (const fs::filesystem_error& error) {
    reason = error.what();
  }
  showMessageBox("Marlowvane is installed, but it could not be added to the installed programs:\n" + shownFolder +
                     "\nReason: " + reason,
                 "Warning", MB_ICONWARNING);
  return false;
}

std::optional<int> runUninstallMode(int argc, char** argv) {
  if (std::optional<int> finished = finishRemovalIfAsked(argc, argv)) return finished;
  if (argc < 2 || std::string(argv[1]) != "/uninstall") return std::nullopt;
  const bool quiet = argc > 2 && std::string(argv[2]) == "/quiet";
  try {
    // The folder is the last of 3 arguments, or of 4 with /quiet, counting the program name;
    // "/uninstall /quiet" alone has 3 and ends in BadCommand without a box.
    if (argc == (quiet ? 4 : 3)) return uninstall(installFolderPath(argv[argc - 1]), quiet);
  } catch (const fs::filesystem_error&) {
  }
  if (!quiet) showMessageBox("Uninstall with: Uninstall.exe /uninstall [/quiet] FOLDER", "Error", MB_ICONERROR);
  return BadCommand;
}
