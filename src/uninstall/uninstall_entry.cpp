/*
 * Writes, finds and removes the game's entry in the registry's list of installed programs.
 * writeUninstallEntry picks the user's or the machine's root, opens the key and has writeValues
 * fill it; InstallLocation is the value that later ties the entry to a folder.
 * removeUninstallEntries reads it back from both roots and deletes only an entry whose location
 * matches, so folders must come in the spelling of installFolderPath.
 */
#include "uninstall_entry.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include "install_folder_path.h"
#include "marlowvane_version.h"
#include "system_error_text.h"

namespace fs = std::filesystem;

const wchar_t* const uninstallerName = L"Uninstall.exe";

namespace {

const wchar_t* const entryKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Marlowvane";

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
  wchar_t date[9];
  swprintf(date, sizeof date / sizeof date[0], L"%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
  return date;
}

LSTATUS setText(HKEY key, const wchar_t* name, const std::wstring& value) {
  // The registry wants the size in bytes with the terminator: 10 characters take 22.
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
}

LSTATUS setNumber(HKEY key, const wchar_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// KB, rounded up, as Settings > Apps shows it.
DWORD kilobytes(std::uint64_t bytes) {
  // 1 byte gives 1, 1024 give 1 and 1025 give 2; above the DWORD range the size is capped instead
  // of wrapping.
  const std::uint64_t kb = (bytes + 1023) / 1024;
  return kb > MAXDWORD ? MAXDWORD : static_cast<DWORD>(kb);
}

LSTATUS writeValues(HKEY key, const fs::path& folder, std::uint64_t bytes) {
  const std::pair<const wchar_t*, std::wstring> texts[] = {
      {L"DisplayName", L"Marlowvane"},
      {L"DisplayIcon", (folder / L"Marlowvane.exe").native()},
      {L"InstallLocation", folder.native()},
      {L"Publisher", L"Marlowvane"},
      {L"DisplayVersion", L"" MARLOWVANE_VERSION_TEXT},
      {L"InstallDate", installDate()},
      {L"UninstallString", uninstallCommand(folder, false)},
      {L"QuietUninstallString", uninstallCommand(folder, true)},
  };
  // A failure ends the writing; values set before it stay in the key.
  for (const auto& [name, value] : texts) {
    if (LSTATUS status = setText(key, name, value)) return status;
  }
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

// The entry's install location, of any length; empty when there is no entry.
fs::path installLocationIn(HKEY root) {
  // The first call asks only for the size in bytes, the second reads the text.
  DWORD size = 0;
  if (RegGetValueW(root, entryKey, L"InstallLocation", RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return {};
  }
  std::wstring location(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, entryKey, L"InstallLocation", RRF_RT_REG_SZ, nullptr, location.data(), &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  // size counts the terminating null; left in, it would make sameFolder find a difference.
  location.resize(wcsnlen(location.c_str(), location.size()));
  return location;
}

}  // namespace

// The folder comes last, where runUninstallMode looks for it.
std::wstring uninstallCommand(const fs::path& folder, bool quiet) {
  return quoted((folder / uninstallerName).native()) + (quiet ? L" /uninstall /quiet " : L" /uninstall ") +
         quoted(folder.native());
}

bool writeUninstallEntry(InstallScope scope, const fs::path& folder, std::uint64_t bytes, std::string& reason) {
  HKEY root = scope == InstallScope::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY key = nullptr;
  // Opens an existing key as well as creating one; its values are then overwritten one by one.
  LSTATUS status = RegCreateKeyExW(root, entryKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    status = writeValues(key, folder, bytes);
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) reason = systemErrorText(static_cast<unsigned long>(status));
  return status == ERROR_SUCCESS;
}

bool removeUninstallEntries(const fs::path& folder, std::string& reason) {
  bool removed = true;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    // No entry gives an empty location, which does not match a folder.
    if (!sameFolder(installLocationIn(root), folder)) continue;
    const LSTATUS status = RegDeleteKeyW(root, entryKey);
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) continue;
    // When both roots fail, the reason of the second remains.
    reason = systemErrorText(static_cast<unsigned long>(status));
    removed = false;
  }
  return removed;
}
