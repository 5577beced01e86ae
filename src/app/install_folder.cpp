#include "install_folder.h"

#include <windows.h>
#include <shlobj.h>

#include <filesystem>

#include "narrow_path.h"

InstallScope installScope;

namespace {

const char* const machineFolder = "C:\\Program Files\\Marlowvane";

// Empty when the shell has no such folder.
std::filesystem::path knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const bool found = SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path));
  std::filesystem::path folder = found ? path : L"";
  CoTaskMemFree(path);
  return folder;
}

// Windows defines FOLDERID_UserProgramFiles as %LOCALAPPDATA%\Programs; Wine 8
// knows no such folder (E_INVALIDARG), so it is made from LocalAppData there.
std::filesystem::path userProgramsFolder() {
  const std::filesystem::path programs = knownFolder(FOLDERID_UserProgramFiles);
  if (!programs.empty()) return programs;
  const std::filesystem::path localAppData = knownFolder(FOLDERID_LocalAppData);
  return localAppData.empty() ? localAppData : localAppData / L"Programs";
}

}  // namespace

std::string defaultInstallFolder() {
  if (installScope == InstallScope::Machine) return machineFolder;
  const std::filesystem::path programs = userProgramsFolder();
  return programs.empty() ? machineFolder : narrowFromPath(programs / L"Marlowvane");
}

std::filesystem::path installFolderPath(const std::string& folderText) {
  std::filesystem::path folder =
      std::filesystem::absolute(pathFromNarrow(folderText)).lexically_normal().make_preferred();
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}
