#pragma once
// An installed game for the uninstall's tests: real files in the scratch
// folder, the prefix's real registry and real shortcuts on its desktop and in
// its Programs menus, made as an install run makes them.

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shortcut.h"
#include "test_environment.h"
#include "uninstall.h"

namespace installed_game {

namespace fs = std::filesystem;

inline const wchar_t* const entriesKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The first install's entry; every other one is "Marlowvane-" and more.
inline const wchar_t* const entryKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Marlowvane";

// The game as an archive would unpack it: file names and their bytes.
inline const std::map<std::string, std::string> gameFiles = {
    {"Marlowvane.exe", std::string(3000, 'x')},
    {"readme.txt", "Marlowvane"},
    {"data\\levels\\one.bin", std::string(2000, 'l')},
};
inline const std::vector<std::string> gameFolders = {"data", "data\\levels", "saves"};

// The folders by their known-folder identifiers, apart from the code under test.
inline std::string linkIn(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path))) throw std::runtime_error("no shell folder");
  const fs::path folder(path);
  CoTaskMemFree(path);
  return (folder / "Marlowvane.lnk").string();
}
inline std::string desktopLink() { return linkIn(FOLDERID_Desktop); }
inline std::string programsLink() { return linkIn(FOLDERID_CommonPrograms); }

// Where the entries' uninstaller is kept: the user's or the machine's application data.
inline fs::path keptUninstaller(HKEY root) {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(root == HKEY_LOCAL_MACHINE ? FOLDERID_ProgramData : FOLDERID_LocalAppData, 0,
                                  nullptr, &path))) {
    throw std::runtime_error("no shell folder");
  }
  const fs::path folder(path);
  CoTaskMemFree(path);
  return folder / "Marlowvane" / "Uninstall.exe";
}

inline std::wstring wide(const std::string& text) { return fs::path(text).wstring(); }

// A value of the entry of that key name (the first install's by default).
inline std::wstring entryText(HKEY root, const wchar_t* name, const std::wstring& entry = L"Marlowvane") {
  wchar_t text[4096] = {};
  DWORD size = sizeof text;
  const std::wstring key = std::wstring(entriesKey) + L"\\" + entry;
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return L"";
  return text;
}

// The key names of the game's entries in root, sorted.
inline std::set<std::wstring> entryNames(HKEY root) {
  std::set<std::wstring> names;
  HKEY entries = nullptr;
  if (RegOpenKeyExW(root, entriesKey, 0, KEY_READ, &entries) != ERROR_SUCCESS) return names;
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    DWORD length = 256;
    if (RegEnumKeyExW(entries, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (std::wstring(name).rfind(L"Marlowvane", 0) == 0) names.insert(name);
  }
  RegCloseKey(entries);
  return names;
}

// No entry of the game in either list and no kept uninstaller, as on a
// machine where it was never installed.
inline void forgetInstalls() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    for (const std::wstring& name : entryNames(root)) {
      const std::wstring key = std::wstring(entriesKey) + L"\\" + name;
      RegDeleteKeyW(root, (key + L"\\Kept").c_str());
      RegDeleteKeyW(root, key.c_str());
    }
    std::error_code ignored;
    fs::remove_all(keptUninstaller(root).parent_path(), ignored);
  }
}

inline bool hasEntry(HKEY root) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, entryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Every file and folder under root, by relative name.
inline std::set<std::string> treeOf(const std::string& root) {
  std::set<std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    tree.insert(fs::relative(entry.path(), root).string());
  }
  return tree;
}

inline std::set<std::string> installedTree() {
  std::set<std::string> tree = {"Uninstall.exe", "Uninstall.dat"};
  for (const auto& [name, bytes] : gameFiles) tree.insert(name);
  tree.insert(gameFolders.begin(), gameFolders.end());
  return tree;
}

// A shortcut held open as a program reading it does, without sharing its deletion.
class HeldOpen {
 public:
  explicit HeldOpen(const std::string& file)
      : handle(CreateFileW(wide(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {
    if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + file);
  }
  ~HeldOpen() { CloseHandle(handle); }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;

 private:
  HANDLE handle;
};

// A key under the entry, which RegDeleteKey does not remove with it.
inline void addKeyUnderTheEntry(HKEY root) {
  HKEY key = nullptr;
  const std::wstring below = std::wstring(entryKey) + L"\\Kept";
  if (RegCreateKeyExW(root, below.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot add a key under the entry");
  }
  RegCloseKey(key);
}

class InstalledGame : public ::testing::Test {
 protected:
  void SetUp() override { removeEntriesAndShortcuts(); }
  void TearDown() override { removeEntriesAndShortcuts(); }

  static void removeEntriesAndShortcuts() {
    forgetInstalls();
    fs::remove(desktopLink());
    fs::remove(programsLink());
  }

  // Unpacks the game into a fresh folder as an install run would, records the
  // install and makes its two shortcuts; gives the folder.
  std::string install(const std::string& name, InstallScope scope = InstallScope::User,
                      const std::map<std::string, std::string>& files = gameFiles) {
    const std::string folder = freshFolder("uninstall\\" + name) + "\\Marlowvane";
    unpack(folder, files);
    const std::optional<RecordFailure> failure = recordInstall(folder, unpacked, scope);
    EXPECT_FALSE(failure) << "step " << static_cast<int>(failure->step) << ", error " << failure->error;
    const fs::path game = fs::path(folder) / "Marlowvane.exe";
    EXPECT_TRUE(createShortcut(game, ShortcutFolder::Desktop).saved());
    EXPECT_TRUE(createShortcut(game, ShortcutFolder::AllUsersPrograms).saved());
    return folder;
  }

  void unpack(const std::string& folder, const std::map<std::string, std::string>& files) {
    unpacked = {};
    for (const std::string& subfolder : gameFolders) {
      fs::create_directories(folder + "\\" + subfolder);
      unpacked.folders.push_back(subfolder);
    }
    for (const auto& [name, bytes] : files) {
      writeFileBytes(folder + "\\" + name, bytes);
      unpacked.files.push_back(name);
      unpacked.bytes += bytes.size();
    }
  }

  UnpackedFiles unpacked;
};

}  // namespace installed_game
