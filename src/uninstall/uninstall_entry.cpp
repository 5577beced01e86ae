#include "uninstall_entry.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include "folder_match.h"
#include "install_layout.h"
#include "marlowvane_version.h"

namespace fs = std::filesystem;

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
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
}

LSTATUS setNumber(HKEY key, const wchar_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// KB, rounded up, as Settings > Apps shows it.
DWORD kilobytes(std::uint64_t bytes) {
  const std::uint64_t kb = (bytes + 1023) / 1024;
  return kb > MAXDWORD ? MAXDWORD : static_cast<DWORD>(kb);
}

// The command that uninstalls the game in the layout's folder with the
// uninstaller there; quiet asks nothing and shows no box.
std::wstring uninstallCommand(const InstallLayout& layout, bool quiet) {
  return quoted(layout.uninstaller().native()) + (quiet ? L" /uninstall /quiet " : L" /uninstall ") +
         quoted(layout.folder.native());
}

LSTATUS writeValues(HKEY key, const InstallLayout& layout, std::uint64_t bytes) {
  const std::pair<const wchar_t*, std::wstring> texts[] = {
      {L"DisplayName", L"Marlowvane"},
      {L"DisplayIcon", layout.game().native()},
      {L"InstallLocation", layout.folder.native()},
      {L"Publisher", L"Marlowvane"},
      {L"DisplayVersion", L"" MARLOWVANE_VERSION_TEXT},
      {L"InstallDate", installDate()},
      {L"UninstallString", uninstallCommand(layout, false)},
      {L"QuietUninstallString", uninstallCommand(layout, true)},
  };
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
  DWORD size = 0;
  if (RegGetValueW(root, entryKey, L"InstallLocation", RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return {};
  }
  std::wstring location(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, entryKey, L"InstallLocation", RRF_RT_REG_SZ, nullptr, location.data(), &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  location.resize(wcsnlen(location.c_str(), location.size()));
  return location;
}

}  // namespace

unsigned long writeUninstallEntry(InstallScope scope, const fs::path& folder, std::uint64_t bytes) {
  HKEY root = scope == InstallScope::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(root, entryKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<unsigned long>(status);
  status = writeValues(key, InstallLayout{folder}, bytes);
  RegCloseKey(key);
  return static_cast<unsigned long>(status);
}

unsigned long removeUninstallEntries(const fs::path& folder) {
  LSTATUS failed = ERROR_SUCCESS;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    if (!sameFolder(installLocationIn(root), folder)) continue;
    const LSTATUS status = RegDeleteKeyW(root, entryKey);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) failed = status;
  }
  return static_cast<unsigned long>(failed);
}
