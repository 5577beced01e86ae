#pragma once
// What an install puts in its folder, named once for the installer and the
// uninstaller: every path of an install is made here from the folder.

#include <filesystem>

struct InstallLayout {
  // Absolute, with '\\' separators and no trailing one.
  std::filesystem::path folder;

  std::filesystem::path archive() const { return folder / L"Marlowvane.zip"; }
  // Beside the archive: what a later run needs to continue or reuse it.
  std::filesystem::path resumeRecord() const { return folder / L"Marlowvane.zip.resume"; }
  // Beside the archive: which of its entries are on the disk, verified.
  std::filesystem::path unpackRecord() const { return folder / L"Marlowvane.zip.unpacked"; }
  // What the install unpacked, for the uninstaller.
  std::filesystem::path installRecord() const { return folder / L"Uninstall.dat"; }
  std::filesystem::path game() const { return folder / L"Marlowvane.exe"; }
  std::filesystem::path uninstaller() const { return folder / L"Uninstall.exe"; }
};
