/*
 * Judges a typed install folder in two stages: first the text itself, then the disk it points to.
 * The helpers share namesStart(), which tells where the drive or the network share ends and the
 * folder names begin. Nothing is created, and the first problem found is the one returned.
 */
#include "folder_check.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <vector>

namespace {

const wchar_t* const refusedCharacters = L"<>:\"|?*";
const wchar_t* const deviceNames[] = {L"CON",  L"PRN",  L"AUX",  L"NUL",  L"COM1", L"COM2", L"COM3", L"COM4",
                                      L"COM5", L"COM6", L"COM7", L"COM8", L"COM9", L"LPT1", L"LPT2", L"LPT3",
                                      L"LPT4", L"LPT5", L"LPT6", L"LPT7", L"LPT8", L"LPT9"};

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool hasDrive(const std::wstring& text) { return text.size() >= 2 && std::iswalpha(text[0]) && text[1] == L':'; }

// "C:\..." or "\\server\share\...": "C:Games" and "\Games" depend on the current folder.
bool isFullPath(const std::wstring& text) {
  if (hasDrive(text)) return text.size() >= 3 && isSeparator(text[2]);
  return text.size() > 2 && isSeparator(text[0]) && isSeparator(text[1]);
}

// Where the names start: after "C:\" or "\\server\share\".
size_t namesStart(const std::wstring& text) {
  // Counts on isFullPath() having passed, so that a separator stands at index 2.
  if (hasDrive(text)) return 3;
  size_t separators = 0;
  for (size_t at = 2; at < text.size(); ++at) {
    // The first separator ends the server's name and the second the share's: for "\\srv\pub\Games"
    // the result is 10, the index of the G. A bare "\\srv\pub" has no second one and so no names.
    if (isSeparator(text[at]) && ++separators == 2) return at + 1;
  }
  return text.size();
}

std::vector<std::wstring> namesOf(const std::wstring& text) {
  std::vector<std::wstring> names;
  std::wstring name;
  // The loop runs one step past the last character to close the last name. Empty names are
  // dropped, so "C:\a\\b" gives a and b, and callers may use back() on each name.
  for (size_t at = namesStart(text); at <= text.size(); ++at) {
    if (at == text.size() || isSeparator(text[at])) {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += text[at];
    }
  }
  return names;
}

// Each refused character once, in the order they come.
std::wstring refusedIn(const std::wstring& text) {
  std::wstring found;
  // Starting after the root keeps the drive's own colon from being refused; a later one, as in
  // "C:\a:b", is found.
  for (size_t at = namesStart(text); at < text.size(); ++at) {
    const wchar_t c = text[at];
    const bool refused = c < 32 || std::wcschr(refusedCharacters, c) != nullptr;
    if (refused && found.find(c) == std::wstring::npos) found += c;
  }
  return found;
}

bool isDeviceName(const std::wstring& name) {
  // Windows takes a device name with an extension for the device too, so only the part before the
  // first period is compared, without regard to case: "nul.txt" is refused as NUL.
  const std::wstring stem = name.substr(0, name.find(L'.'));
  return std::any_of(std::begin(deviceNames), std::end(deviceNames), [&](const wchar_t* device) {
    return CompareStringOrdinal(stem.c_str(), -1, device, -1, TRUE) == CSTR_EQUAL;
  });
}

// A name Windows would change or refuse: a device, or one ending in a space or a period.
std::optional<std::wstring> refusedName(const std::wstring& text) {
  for (const std::wstring& name : namesOf(text)) {
    // These two end in a period and would be refused below, though they are ordinary steps in a
    // path.
    if (name == L"." || name == L"..") continue;
    if (isDeviceName(name) || name.back() == L' ' || name.back() == L'.') return name;
  }
  return std::nullopt;
}

bool driveExists(const std::wstring& text) {
  // A network path has no drive letter to look up.
  if (!hasDrive(text)) return true;
  const std::wstring root = text.substr(0, 2) + L"\\";
  return GetDriveTypeW(root.c_str()) != DRIVE_NO_ROOT_DIR;
}

// The first of the folder and the folders above it that exists, when it is a file.
std::optional<std::wstring> fileInTheWay(std::wstring path) {
  // Climbs from the full path towards the root. With a file at "C:\a", the text "C:\a\b\c" is cut
  // to "C:\a\b" and then to "C:\a", which is returned. The first directory met ends the search
  // with no problem.
  while (!path.empty()) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
      return path;
    }
    const size_t separator = path.find_last_of(L"\\/");
    // Stops before cutting into the drive or the share; for "C:\a" the separator at 2 lies before
    // the names' start at 3.
    if (separator == std::wstring::npos || separator < namesStart(path)) return std::nullopt;
    path.resize(separator);
  }
  return std::nullopt;
}

}  // namespace

std::optional<FolderProblem> checkInstallFolder(const std::wstring& text) {
  using Kind = FolderProblem::Kind;
  if (text.find_first_not_of(L" \t") == std::wstring::npos) return FolderProblem{Kind::Empty, {}};
  if (text.size() > longestFolderText) return FolderProblem{Kind::TooLong, {}};
  // This has to come before the checks below, which rely on a full path to find where the names
  // start.
  if (!isFullPath(text)) return FolderProblem{Kind::Relative, {}};
  const std::wstring refused = refusedIn(text);
  if (!refused.empty()) return FolderProblem{Kind::RefusedCharacters, refused};
  if (const std::optional<std::wstring> name = refusedName(text)) return FolderProblem{Kind::RefusedName, *name};
  if (!driveExists(text)) return FolderProblem{Kind::NoSuchDrive, text.substr(0, 2)};
  if (const std::optional<std::wstring> file = fileInTheWay(text)) return FolderProblem{Kind::IsAFile, *file};
  return std::nullopt;
}
