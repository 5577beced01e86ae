#include "shortcut.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <optional>

#include "message_box.h"
#include "narrow_path.h"

namespace {

void showError(const char* text) { showMessageBox(text, "Error", MB_OK | MB_ICONERROR); }

// Both separators count: a target typed with forward slashes is cut at its last one.
// A target with neither gets an empty working directory.
std::string workingDirectoryOf(const std::string& targetPath) {
  std::string::size_type cut = targetPath.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : targetPath.substr(0, cut);
}

// The shell folder that locationFlag names; empty for an invalid flag.
std::optional<int> folderOfLocation(int locationFlag) {
  if (locationFlag == 0) return CSIDL_DESKTOP;
  if (locationFlag == 1) return CSIDL_COMMON_PROGRAMS;
  return std::nullopt;
}

// Saves the link in the shell folder; false when there is no folder (an
// invalid location, with its message), the folder is not available or the save fails.
bool saveInFolder(IPersistFile* file, const std::string& shortcutName, std::optional<int> folderId) {
  if (!folderId) {
    showError("Invalid locationFlag parameter");
    return false;
  }
  char folder[MAX_PATH];
  // On failure the buffer is left unfilled and must not become a path.
  if (!SHGetSpecialFolderPathA(nullptr, folder, *folderId, FALSE)) return false;

  std::string linkPath = std::string(folder) + "\\" + shortcutName + ".lnk";
  // The folder text and the arguments arrive in the process code page;
  // decoding the link path from the same page makes the wide name the same file.
  std::wstring wideLinkPath = decodeText(linkPath, CP_ACP, false);
  return SUCCEEDED(file->Save(wideLinkPath.c_str(), TRUE));
}

bool writeShortcut(const std::string& targetPath, const std::string& shortcutName, std::optional<int> folderId) {
  // S_FALSE (COM already initialised as an STA on this thread) counts as success
  // and is balanced by the CoUninitialize below like S_OK.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    showError("Failed to initialize COM");
    return false;
  }
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link)))) {
    showError("Failed to create ShellLink");
    CoUninitialize();
    return false;
  }
  link->SetPath(targetPath.c_str());
  link->SetWorkingDirectory(workingDirectoryOf(targetPath).c_str());

  IPersistFile* file = nullptr;
  if (FAILED(link->QueryInterface(IID_PPV_ARGS(&file)))) {
    link->Release();
    CoUninitialize();
    return false;
  }
  bool saved = saveInFolder(file, shortcutName, folderId);
  file->Release();
  link->Release();
  CoUninitialize();
  return saved;
}

}  // namespace

bool createShortcut(const std::string& targetPath, const std::string& shortcutName, int locationFlag) {
  return writeShortcut(targetPath, shortcutName, folderOfLocation(locationFlag));
}

bool createUserProgramsShortcut(const std::string& targetPath, const std::string& shortcutName) {
  return writeShortcut(targetPath, shortcutName, CSIDL_PROGRAMS);
}
