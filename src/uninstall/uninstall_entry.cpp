/*
 * Keeps the game's entries in the Windows list of installed programs, one registry key for each
 * install folder, under HKCU or HKLM by scope. The InstallLocation value ties an entry to its
 * folder: writing looks it up to reuse the folder's entry, removing to find what to delete, and
 * listing to give the folders. The key's name only tells the first install from later ones.
 * Nothing is cached between calls; each reads the registry again.
 */
#include "uninstall_entry.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "folder_match.h"
#include "install_layout.h"
#include "marlowvane_version.h"

namespace fs = std::filesystem;

namespace {

const wchar_t* const entriesKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::wstring firstEntry = L"Marlowvane";
const std::wstring otherEntryPrefix = L"Marlowvane-";

HKEY rootOf(InstallScope scope) { return scope == InstallScope::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

std::wstring entryKey(const std::wstring& name) { return std::wstring(entriesKey) + L"\\" + name; }

// Quoted as the command line's own parser reads it back: backslashes before
// the closing quote are doubled, so a folder such as D:\ stays one argument.
std::wstring quoted(const std::wstring& argument) {
  const std::wstring::size_type lastText = argument.find_last_not_of(L'\\');
  const std::wstring::size_type trailing = argument.size() - (lastText == std::wstring::npos ? 0 : lastText + 1);
  return L"\"" + argument + std::wstring(trailing, L'\\') + L"\"";
}

std::wstring installDate() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  // Eight digits and the terminating null.
  wchar_t date[9];
  swprintf(date, sizeof date / sizeof date[0], L"%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
  return date;
}

LSTATUS setText(HKEY key, const wchar_t* name, const std::wstring& value) {
  // The registry wants the size in bytes with the terminating null counted: "abc" gives 8.
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
}

LSTATUS setNumber(HKEY key, const wchar_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// KB, rounded up, as Settings > Apps shows it.
DWORD kilobytes(std::uint64_t bytes) {
  // 1 and 1024 bytes both give 1, 1025 gives 2. What exceeds a DWORD is capped below rather than
  // wrapped to a small number.
  const std::uint64_t kb = (bytes + 1023) / 1024;
  return kb > MAXDWORD ? MAXDWORD : static_cast<DWORD>(kb);
}

// The command that uninstalls the game in folder with the uninstaller;
// quiet asks nothing and shows no box.
std::wstring uninstallCommand(const fs::path& uninstaller, const fs::path& folder, bool quiet) {
  return quoted(uninstaller.native()) + (quiet ? L" /uninstall /quiet " : L" /uninstall ") + quoted(folder.native());
}

// The list shows the admin installer's entries apart from the user's, and a
// second copy's apart from the first by its folder.
std::wstring displayName(InstallScope scope, const std::wstring& entry, const fs::path& folder) {
  // The user's first install shows as plain "Marlowvane"; a second one for all users in D:\Games\M
  // as "Marlowvane (all users, D:\Games\M)".
  std::wstring details = scope == InstallScope::Machine ? L"all users" : L"";
  if (entry != firstEntry) details += (details.empty() ? L"" : L", ") + folder.native();
  return details.empty() ? firstEntry : firstEntry + L" (" + details + L")";
}

// Where an entry goes and what it starts: name is the key's name below entriesKey, uninstaller the
// program that both uninstall commands run.
struct EntryPlace {
  InstallScope scope;
  std::wstring name;
  fs::path uninstaller;
};

LSTATUS writeValues(HKEY key, const EntryPlace& entry, const InstallLayout& layout, std::uint64_t bytes) {
  const std::pair<const wchar_t*, std::wstring> texts[] = {
      {L"DisplayName", displayName(entry.scope, entry.name, layout.folder)},
      {L"DisplayIcon", layout.game().native()},
      {L"InstallLocation", layout.folder.native()},
      {L"Publisher", L"Marlowvane"},
      {L"DisplayVersion", L"" MARLOWVANE_VERSION_TEXT},
      {L"InstallDate", installDate()},
      {L"UninstallString", uninstallCommand(entry.uninstaller, layout.folder, false)},
      {L"QuietUninstallString", uninstallCommand(entry.uninstaller, layout.folder, true)},
  };
  // Stops at the first value that fails and returns its error; the values set before it stay.
  for (const auto& [name, value] : texts) {
    if (LSTATUS status = setText(key, name, value)) return status;
  }
  // NoModify and NoRepair tell Windows to offer no change or repair for the entry.
  const std::pair<const wchar_t*, DWORD> numbers[] = {
      {L"EstimatedSize", kilobytes(bytes)},
      {L"NoModify", 1},
      {L"NoRepair", 1},
  };
  for (const auto& [name, value] : numbers) {
    if (LSTATUS status = setNumber(key, name, value)) return status;
  }
  return ERROR_SUCCESS;
}

// The names of the game's entries in root, "Marlowvane" first.
std::vector<std::wstring> entryNames(HKEY root) {
  std::vector<std::wstring> names;
  HKEY entries = nullptr;
  if (RegOpenKeyExW(root, entriesKey, 0, KEY_ENUMERATE_SUB_KEYS, &entries) != ERROR_SUCCESS) return names;
  // A registry key's name has at most 255 characters, so this holds any of them with its null.
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    // Set again in each round, because RegEnumKeyExW replaces it with the length of the name it
    // found.
    DWORD length = sizeof name / sizeof name[0];
    if (RegEnumKeyExW(entries, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::wstring found(name, length);
    // The prefix includes the hyphen, so a key such as "MarlowvaneTools" is not taken for one of
    // these entries.
    if (found == firstEntry || found.rfind(otherEntryPrefix, 0) == 0) names.push_back(found);
  }
  RegCloseKey(entries);
  // Stable, so the other entries keep the order in which the registry gave them.
  std::stable_partition(names.begin(), names.end(), [](const std::wstring& found) { return found == firstEntry; });
  return names;
}

// The entry's install location, of any length; empty when there is none.
fs::path installLocationIn(HKEY root, const std::wstring& name) {
  const std::wstring key = entryKey(name);
  DWORD size = 0;
  // Without a buffer this call only asks for the size, in bytes. If the value grows before the
  // second call, that one fails and the location counts as missing.
  if (RegGetValueW(root, key.c_str(), L"InstallLocation", RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return {};
  }
  std::wstring location(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, key.c_str(), L"InstallLocation", RRF_RT_REG_SZ, nullptr, location.data(), &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  // Cuts the terminating null, which the size includes; left in, it would make sameFolder fail for
  // equal paths.
  location.resize(wcsnlen(location.c_str(), location.size()));
  return location;
}

// The folder's own entry, else "Marlowvane" while it names no install, else
// one of the folder's own name.
std::wstring entryNameFor(HKEY root, const fs::path& folder) {
  // Installing again into the same folder finds its entry here and overwrites it instead of adding
  // a second one.
  for (const std::wstring& name : entryNames(root)) {
    if (sameFolder(installLocationIn(root, name), folder)) return name;
  }
  // With C:\A under "Marlowvane", an install into D:\B gets the prefix and the digest of its
  // folder. Once C:\A is uninstalled, the next new folder takes "Marlowvane" again.
  if (installLocationIn(root, firstEntry).empty()) return firstEntry;
  return otherEntryPrefix + folderDigest(folder);
}

}  // namespace

unsigned long writeUninstallEntry(InstallScope scope, const fs::path& folder, std::uint64_t bytes,
                                  const fs::path& uninstaller) {
  HKEY root = rootOf(scope);
  const EntryPlace entry{scope, entryNameFor(root, folder), uninstaller};
  HKEY key = nullptr;
  // Opens the key when it exists already, so the values of an earlier install are replaced in
  // place.
  LSTATUS status =
      RegCreateKeyExW(root, entryKey(entry.name).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<unsigned long>(status);
  status = writeValues(key, entry, InstallLayout{folder}, bytes);
  RegCloseKey(key);
  return static_cast<unsigned long>(status);
}

unsigned long removeUninstallEntries(const fs::path& folder) {
  LSTATUS failed = ERROR_SUCCESS;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    // entryNames returns a finished list, so deleting keys in the loop does not shift the
    // enumeration.
    for (const std::wstring& name : entryNames(root)) {
      if (!sameFolder(installLocationIn(root, name), folder)) continue;
      const LSTATUS status = RegDeleteKeyW(root, entryKey(name).c_str());
      // A key that is already gone counts as removed. Any other error is kept while the loop goes
      // on, so one failure does not spare the remaining entries; the last error is returned.
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) failed = status;
    }
  }
  return static_cast<unsigned long>(failed);
}

std::vector<fs::path> installedFolders(InstallScope scope) {
  std::vector<fs::path> folders;
  for (const std::wstring& name : entryNames(rootOf(scope))) {
    fs::path folder = installLocationIn(rootOf(scope), name);
    // An entry without a location names no install and is left out, as entryNameFor also treats
    // "Marlowvane" without one as free.
    if (!folder.empty()) folders.push_back(std::move(folder));
  }
  return folders;
}
