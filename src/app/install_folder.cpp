/*
 * Works out the install folder, either proposed from the known folders of Windows or taken from
 * text. Both text entry points go through installLayoutFor(), so that one folder gets one spelling
 * wherever it is compared or recorded.
 */
#include "install_folder.h"

#include <windows.h>
#include <shlobj.h>

#include <system_error>

#include "known_folder.h"
#include "narrow_path.h"

namespace fs = std::filesystem;

namespace {

// Windows defines FOLDERID_UserProgramFiles as %LOCALAPPDATA%\Programs; Wine 8
// knows no such folder (E_INVALIDARG), so it is made from LocalAppData there.
fs::path userProgramsFolder() {
  const fs::path programs = knownFolder(FOLDERID_UserProgramFiles);
  if (!programs.empty()) return programs;
  const fs::path localAppData = knownFolder(FOLDERID_LocalAppData);
  // An empty path is passed on as it is: adding "Programs" to it would make a relative folder.
  return localAppData.empty() ? localAppData : localAppData / L"Programs";
}

fs::path machineProgramsFolder() {
  const fs::path programs = knownFolder(FOLDERID_ProgramFiles);
  return programs.empty() ? fs::path(L"C:\\Program Files") : programs;
}

}  // namespace

fs::path defaultInstallFolder(InstallScope scope) {
  const fs::path programs = scope == InstallScope::User ? userProgramsFolder() : fs::path();
  // A user install with no programs folder of its own falls back to the machine's.
  return (programs.empty() ? machineProgramsFolder() : programs) / L"Marlowvane";
}

InstallLayout installLayoutFor(const std::wstring& folderText) {
  if (folderText.empty()) return {};
  std::error_code error;
  fs::path folder = fs::absolute(fs::path(folderText), error);
  // If the path cannot be made absolute, the text is still tidied as it stands.
  if (error) folder = folderText;
  folder = folder.lexically_normal().make_preferred();
  // Normalising keeps a trailing separator: "C:\Games\" has no file name, and its parent is
  // "C:\Games". "C:\" has no relative part and keeps its separator, without which it would mean
  // the drive's current folder.
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return {folder};
}

fs::path installFolderPath(const std::string& folderText) {
  const fs::path folder = installLayoutFor(pathFromNarrow(folderText).native()).folder;
  if (folder.empty()) throw fs::filesystem_error("no folder", std::make_error_code(std::errc::invalid_argument));
  return folder;
}
