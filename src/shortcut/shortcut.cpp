#include "shortcut.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>

namespace fs = std::filesystem;

namespace {

using Step = ShortcutOutcome::Step;

// The most a Windows path holds, a file's name included.
const int longestPath = 32768;

REFKNOWNFOLDERID knownFolderOf(ShortcutFolder folder) {
  switch (folder) {
    case ShortcutFolder::Desktop: return FOLDERID_Desktop;
    case ShortcutFolder::AllUsersPrograms: return FOLDERID_CommonPrograms;
    case ShortcutFolder::UserPrograms: break;
  }
  return FOLDERID_Programs;
}

// The game's shortcut in the folder, or the shell's error.
HRESULT findShortcutIn(ShortcutFolder folder, fs::path& shortcut) {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(knownFolderOf(folder), 0, nullptr, &path);
  if (SUCCEEDED(result)) shortcut = fs::path(path) / gameShortcutFile;
  CoTaskMemFree(path);
  return result;
}

// The link starts the target in its own folder; one in a drive's root keeps
// its separator there, as "C:" alone is whatever folder the drive was last in.
ShortcutOutcome fillAndSave(IShellLinkW* link, const fs::path& target, ShortcutFolder folder) {
  HRESULT result = link->SetPath(target.c_str());
  if (SUCCEEDED(result)) result = link->SetWorkingDirectory(target.parent_path().c_str());
  if (FAILED(result)) return {Step::SetTarget, result};
  fs::path shortcut;
  if (FAILED(result = findShortcutIn(folder, shortcut))) return {Step::FindFolder, result};
  IPersistFile* file = nullptr;
  if (FAILED(result = link->QueryInterface(IID_PPV_ARGS(&file)))) return {Step::Save, result};
  result = file->Save(shortcut.c_str(), TRUE);
  file->Release();
  return FAILED(result) ? ShortcutOutcome{Step::Save, result} : ShortcutOutcome{};
}

std::wstring loadedTarget(IShellLinkW* link, const fs::path& shortcut) {
  IPersistFile* file = nullptr;
  if (FAILED(link->QueryInterface(IID_PPV_ARGS(&file)))) return {};
  std::wstring target(longestPath, L'\0');
  const bool read = SUCCEEDED(file->Load(shortcut.c_str(), STGM_READ)) &&
                    SUCCEEDED(link->GetPath(target.data(), longestPath, nullptr, SLGP_RAWPATH));
  file->Release();
  target.resize(read ? wcsnlen(target.c_str(), target.size()) : 0);
  return target;
}

}  // namespace

fs::path gameShortcutIn(ShortcutFolder folder) {
  fs::path shortcut;
  findShortcutIn(folder, shortcut);
  return shortcut;
}

ShortcutOutcome createShortcut(const fs::path& target, ShortcutFolder folder) {
  // S_FALSE (COM already initialised as an STA on this thread) counts as success
  // and is balanced by the CoUninitialize below like S_OK.
  HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(result)) return {Step::SetUpCom, result};
  IShellLinkW* link = nullptr;
  result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link));
  const ShortcutOutcome outcome =
      FAILED(result) ? ShortcutOutcome{Step::MakeLink, result} : fillAndSave(link, target, folder);
  if (link) link->Release();
  CoUninitialize();
  return outcome;
}

// A thread of the multithreaded apartment reads links as well.
fs::path shortcutTarget(const fs::path& shortcut) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  std::wstring target;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link)))) {
    target = loadedTarget(link, shortcut);
    link->Release();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return target;
}
