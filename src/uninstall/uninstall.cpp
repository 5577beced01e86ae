#include "uninstall.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "folder_match.h"
#include "install_layout.h"
#include "install_record.h"
#include "known_folder.h"
#include "narrow_path.h"
#include "self_removal.h"
#include "shortcut.h"
#include "uninstall_entry.h"
#include "whole_file.h"

namespace fs = std::filesystem;

namespace {

using Record = UninstallOutcome::Record;

fs::path ownProgram() {
  // 32768 characters hold the longest Windows path, so the name is not cut; on failure the length
  // is 0 and the path empty.
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

bool runningFrom(const fs::path& program) { return sameFolder(ownProgram(), program); }

struct RecordRead {
  Record state = Record::Missing;
  InstallRecord record;
};

// Whatever could be read: a record cut short is not whole, and parseRecord refuses it.
std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

RecordRead readRecord(const InstallLayout& layout) {
  RecordRead read;
  if (GetFileAttributesW(layout.installRecord().c_str()) == INVALID_FILE_ATTRIBUTES) return read;
  const std::optional<InstallRecord> record = parseRecord(fileText(layout.installRecord()));
  read.state = record ? Record::Found : Record::Damaged;
  if (record) read.record = *record;
  return read;
}

// What an earlier install in the same folder wrote is still there to remove.
// Written beside the old record and moved over it, so that a cut write
// never leaves half a record; GetLastError tells why it failed.
bool writeRecord(const InstallLayout& layout, const UnpackedFiles& unpacked) {
  RecordRead earlier = readRecord(layout);
  InstallRecord record = earlier.state == Record::Found ? earlier.record : InstallRecord{};
  for (const std::string& file : unpacked.files) {
    if (isNameInsideFolder(file)) record.files.insert(file);
  }
  for (const std::string& subfolder : unpacked.folders) {
    if (isNameInsideFolder(subfolder)) record.folders.insert(subfolder);
  }
  // A record that already names all of it was flushed when it was written:
  // a flush after gigabytes written would wait for all of them.
  if (earlier.state == Record::Found && record.files == earlier.record.files &&
      record.folders == earlier.record.folders) {
    return true;
  }
  return replaceFileWhole(layout.installRecord().native(), recordText(record));
}

// A copy of this program at uninstaller, in a folder made for it if need be;
// GetLastError tells why it failed.
bool placeUninstaller(const fs::path& uninstaller) {
  const fs::path program = ownProgram();
  if (uninstaller.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (sameFolder(program, uninstaller)) return true;
  if (!CreateDirectoryW(uninstaller.parent_path().c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return false;
  }
  return CopyFileW(program.c_str(), uninstaller.c_str(), FALSE);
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

// A shortcut that the user pointed elsewhere stays. Gives the ones that could not be removed.
std::vector<fs::path> removeShortcutsInto(const fs::path& folder) {
  std::vector<fs::path> notRemoved;
  for (ShortcutFolder place : shortcutFolders) {
    const fs::path shortcut = gameShortcutIn(place);
    if (shortcut.empty() || GetFileAttributesW(shortcut.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    if (!isInsideFolder(shortcutTarget(shortcut), folder)) continue;
    if (!removeFileIfPresent(shortcut.native())) notRemoved.push_back(shortcut);
  }
  return notRemoved;
}

// Adds the files under folder\\relative, by their names relative to folder.
void addFilesUnder(const fs::path& folder, const fs::path& relative, std::vector<fs::path>& files) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder / relative / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const fs::path path = relative / name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      addFilesUnder(folder, path, files);
    } else {
      files.push_back(path);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// The files left in the folder that the install did not write.
std::vector<fs::path> filesLeftIn(const InstallLayout& layout) {
  std::vector<fs::path> files;
  addFilesUnder(layout.folder, L"", files);
  const fs::path uninstaller = layout.uninstaller().filename();
  const auto isUninstaller = [&](const fs::path& file) { return sameFolder(file, uninstaller); };
  files.erase(std::remove_if(files.begin(), files.end(), isUninstaller), files.end());
  return files;
}

// The running uninstaller's file goes once it has ended (removeUninstallerAfterExit).
void removeUninstaller(const fs::path& uninstaller, UninstallOutcome& outcome) {
  if (runningFrom(uninstaller)) {
    outcome.uninstallerRunning = true;
    return;
  }
  DeleteFileW(uninstaller.c_str());
}

// The kept uninstaller of a list without installs serves none any more.
void removeIdleKeptUninstallers(UninstallOutcome& outcome) {
  for (InstallScope scope : {InstallScope::User, InstallScope::Machine}) {
    const fs::path kept = keptUninstaller(scope);
    if (kept.empty() || !installedFolders(scope).empty()) continue;
    if (GetFileAttributesW(kept.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    removeUninstaller(kept, outcome);
    RemoveDirectoryW(kept.parent_path().c_str());
  }
}

// The record and the uninstallers go last, with the entry, and only when
// everything else went: otherwise the user can try again from Settings > Apps.
void removeUninstallerAndEntry(const InstallLayout& layout, UninstallOutcome& outcome) {
  DeleteFileW(layout.installRecord().c_str());
  removeUninstaller(layout.uninstaller(), outcome);
  RemoveDirectoryW(layout.folder.c_str());
  if (const unsigned long error = removeUninstallEntries(layout.folder)) {
    outcome.entryNotRemoved = error;
    return;
  }
  removeIdleKeptUninstallers(outcome);
}

}  // namespace

std::optional<RecordFailure> recordInstall(const fs::path& folder, const UnpackedFiles& unpacked, InstallScope scope) {
  using Step = RecordFailure::Step;
  const InstallLayout layout{folder};
  const fs::path kept = keptUninstaller(scope);
  if (!placeUninstaller(layout.uninstaller()) || !placeUninstaller(kept)) {
    return RecordFailure{Step::CopyUninstaller, GetLastError()};
  }
  if (!writeRecord(layout, unpacked)) return RecordFailure{Step::WriteRecord, GetLastError()};
  if (const unsigned long error = writeUninstallEntry(scope, folder, unpacked.bytes, kept)) {
    return RecordFailure{Step::WriteEntry, error};
  }
  return std::nullopt;
}

std::optional<RecordFailure> recordFilesToCome(const fs::path& folder, const UnpackedFiles& toCome) {
  if (!writeRecord(InstallLayout{folder}, toCome)) {
    return RecordFailure{RecordFailure::Step::WriteRecord, GetLastError()};
  }
  return std::nullopt;
}

UninstallOutcome uninstall(const fs::path& folder) {
  const InstallLayout layout{folder};
  const RecordRead read = readRecord(layout);
  UninstallOutcome outcome;
  outcome.record = read.state;
  if (read.state == Record::Damaged) return outcome;
  outcome.filesNotRemoved = removeRecordedFiles(folder, read.record);
  removeRecordedFolders(folder, read.record);
  outcome.shortcutsNotRemoved = removeShortcutsInto(folder);
  if (!outcome.filesNotRemoved.empty() || !outcome.shortcutsNotRemoved.empty()) return outcome;
  removeUninstallerAndEntry(layout, outcome);
  if (!outcome.entryNotRemoved) outcome.filesKept = filesLeftIn(layout);
  return outcome;
}

// Named as the one in an install folder, in a folder of the game's name.
fs::path keptUninstaller(InstallScope scope) {
  const fs::path data = knownFolder(scope == InstallScope::Machine ? FOLDERID_ProgramData : FOLDERID_LocalAppData);
  return data.empty() ? data : InstallLayout{data / L"Marlowvane"}.uninstaller();
}

std::optional<fs::path> ownInstallFolder() {
  const fs::path program = ownProgram();
  if (!sameFolder(InstallLayout{program.parent_path()}.uninstaller(), program)) return std::nullopt;
  for (InstallScope scope : {InstallScope::User, InstallScope::Machine}) {
    if (sameFolder(keptUninstaller(scope), program)) return std::nullopt;
  }
  return program.parent_path();
}

bool removeUninstallerAfterExit() { return removeAfterExit(ownProgram()); }
