#include "game_shortcuts.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "install_folder_path.h"
#include "whole_file.h"

namespace fs = std::filesystem;

namespace {

const int shortcutFolders[] = {CSIDL_DESKTOP, CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS};

// The shortcut's target as saved; empty when it cannot be read.
fs::path targetOf(const fs::path& link) {
  IShellLinkW* shellLink = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shellLink)))) {
    return {};
  }
  wchar_t target[MAX_PATH] = {};
  IPersistFile* file = nullptr;
  if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(link.c_str(), STGM_READ))) shellLink->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
    file->Release();
  }
  shellLink->Release();
  return target;
}

// Empty when the shell cannot give the folder.
fs::path linkIn(int folderId) {
  wchar_t folder[MAX_PATH];
  if (!SHGetSpecialFolderPathW(nullptr, folder, folderId, FALSE)) return {};
  return fs::path(folder) / L"Marlowvane.lnk";
}

}  // namespace

std::vector<fs::path> removeShortcutsInto(const fs::path& folder) {
  std::vector<fs::path> kept;
  // S_FALSE (COM already set up on this thread) is balanced the same way.
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  for (int folderId : shortcutFolders) {
    const fs::path link = linkIn(folderId);
    if (link.empty() || GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    if (!isInsideFolder(targetOf(link), folder)) continue;
    if (!removeFileIfPresent(link.native())) kept.push_back(link);
  }
  if (com) CoUninitialize();
  return kept;
}
