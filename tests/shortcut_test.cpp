#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <thread>

#include "shortcut.h"
#include "test_environment.h"

namespace fs = std::filesystem;

bool operator==(const ShortcutOutcome& a, const ShortcutOutcome& b) {
  return a.failedStep == b.failedStep && a.error == b.error;
}

std::ostream& operator<<(std::ostream& out, const ShortcutOutcome& outcome) {
  return out << "{step " << static_cast<int>(outcome.failedStep) << ", HRESULT 0x" << std::hex
             << static_cast<unsigned long>(outcome.error) << std::dec << "}";
}

namespace {

using Step = ShortcutOutcome::Step;

// The folders as the shell's known-folder interface names them here, by
// their identifiers, apart from the code under test.
fs::path knownFolder(REFKNOWNFOLDERID id) {
  // The shell allocates this string and the caller frees it with CoTaskMemFree, which is possible
  // as soon as fs::path holds its own copy.
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path))) throw std::runtime_error("SHGetKnownFolderPath failed");
  fs::path folder(path);
  CoTaskMemFree(path);
  return folder;
}

fs::path linkIn(ShortcutFolder folder) {
  switch (folder) {
    case ShortcutFolder::Desktop: return knownFolder(FOLDERID_Desktop) / "Marlowvane.lnk";
    case ShortcutFolder::AllUsersPrograms: return knownFolder(FOLDERID_CommonPrograms) / "Marlowvane.lnk";
    case ShortcutFolder::UserPrograms: break;
  }
  return knownFolder(FOLDERID_Programs) / "Marlowvane.lnk";
}

fs::path desktopLink() { return linkIn(ShortcutFolder::Desktop); }

struct LinkContents {
  std::wstring target;
  std::wstring workingDirectory;
};

// Reads a saved link back through the shell's own link object.
LinkContents loadLink(const fs::path& file) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  LinkContents contents;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
      if (SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
        wchar_t text[MAX_PATH] = {};
        link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
        contents.target = text;
        link->GetWorkingDirectory(text, MAX_PATH);
        contents.workingDirectory = text;
      }
      persist->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return contents;
}

// An existing executable to point at, as the installer only links to one it
// found, in a folder of the scratch folder.
fs::path makeTarget(const std::wstring& folderName = L"shortcut-target") {
  const fs::path folder = fs::path(testSetting("MARLOWVANE_TEST_SCRATCH")) / folderName;
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path target = folder / L"Marlowvane.exe";
  HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make the target");
  CloseHandle(file);
  return target;
}

// A copy for tests/shortcut_lnkinfo.sh, which reads it with Debian's lnkinfo.
void keepForLnkinfo(const fs::path& link, const std::string& copyName) {
  // Initialised on the first call only: the folder is emptied once in a process, and the copies of
  // later cases gather beside the first.
  static const fs::path kept = freshFolder("shortcut-links");
  fs::copy_file(link, kept / (copyName + ".lnk"), fs::copy_options::overwrite_existing);
}

// Runs body on a fresh thread, whose COM state is untouched by earlier tests.
template <typename Body>
void onFreshThread(Body body) {
  // The join lets body capture the test's locals by reference. A failed ASSERT inside body leaves
  // only body, and the test goes on after the join.
  std::thread thread(body);
  thread.join();
}

struct SavedLinkCase {
  const char* label;
  ShortcutFolder folder;
  bool forwardSlashes;
};

class SavedLink : public ::testing::TestWithParam<SavedLinkCase> {};

TEST_P(SavedLink, LandsInItsFolderAndReadsBack) {
  const SavedLinkCase& c = GetParam();
  const fs::path target = makeTarget();
  std::wstring given = target.native();
  if (c.forwardSlashes) std::replace(given.begin(), given.end(), L'\\', L'/');
  const fs::path link = linkIn(c.folder);
  fs::remove(link);

  EXPECT_EQ(createShortcut(given, c.folder), ShortcutOutcome{});
  EXPECT_EQ(gameShortcutIn(c.folder), link);
  ASSERT_TRUE(fs::is_regular_file(link)) << link;

  const LinkContents contents = loadLink(link);
  // The shell stores the target's full path name, in which forward slashes
  // become backslashes; the working directory is stored as given.
  EXPECT_EQ(contents.target, target.native());
  EXPECT_EQ(contents.workingDirectory, fs::path(given).parent_path().native());
  EXPECT_EQ(shortcutTarget(link), target);

  keepForLnkinfo(link, c.label);
  fs::remove(link);
}

INSTANTIATE_TEST_SUITE_P(Locations, SavedLink,
                         ::testing::Values(SavedLinkCase{"desktop", ShortcutFolder::Desktop, false},
                                           SavedLinkCase{"programs", ShortcutFolder::AllUsersPrograms, false},
                                           SavedLinkCase{"user-programs", ShortcutFolder::UserPrograms, false},
                                           SavedLinkCase{"forward-slashes", ShortcutFolder::Desktop, true}),
                         [](const auto& info) {
                           std::string label = info.param.label;
                           label.erase(std::remove(label.begin(), label.end(), '-'), label.end());
                           return label;
                         });

// Letters of no single code page: wide all the way, the link opens the same file.
TEST(Shortcut, KeepsATargetOutsideAnyCodePage) {
  const fs::path target = makeTarget(L"shortcut-target \u00c9dition \u0416\u03a9\u6e38\u620f");
  fs::remove(desktopLink());
  EXPECT_EQ(createShortcut(target, ShortcutFolder::Desktop), ShortcutOutcome{});
  const LinkContents contents = loadLink(desktopLink());
  EXPECT_EQ(contents.target, target.native());
  EXPECT_EQ(contents.workingDirectory, target.parent_path().native());
  EXPECT_EQ(shortcutTarget(desktopLink()), target);
  fs::remove(desktopLink());
}

// "C:" alone would be the drive's current folder, not its root.
TEST(Shortcut, StartsATargetInADrivesRootThere) {
  fs::remove(desktopLink());
  EXPECT_EQ(createShortcut(L"C:\\Marlowvane.exe", ShortcutFolder::Desktop), ShortcutOutcome{});
  EXPECT_EQ(loadLink(desktopLink()).workingDirectory, L"C:\\");
  fs::remove(desktopLink());
}

TEST(Shortcut, ReplacesTheLinkThere) {
  fs::remove(desktopLink());
  ASSERT_EQ(createShortcut(makeTarget(L"shortcut-first"), ShortcutFolder::Desktop), ShortcutOutcome{});
  const fs::path second = makeTarget(L"shortcut-second");
  EXPECT_EQ(createShortcut(second, ShortcutFolder::Desktop), ShortcutOutcome{});
  EXPECT_EQ(loadLink(desktopLink()).target, second.native());
  fs::remove(desktopLink());
}

// A folder where the link should go, as a menu closed to a standard user is
// made here, where Wine runs everyone as an administrator.
TEST(Shortcut, TellsASaveThatFailed) {
  fs::remove(desktopLink());
  fs::create_directories(desktopLink());
  EXPECT_EQ(createShortcut(makeTarget(), ShortcutFolder::Desktop),
            (ShortcutOutcome{Step::Save, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)}));
  EXPECT_TRUE(fs::is_directory(desktopLink()));
  fs::remove(desktopLink());
}

TEST(Shortcut, LeavesTheCallersApartmentInitialised) {
  const fs::path target = makeTarget();
  fs::remove(desktopLink());
  onFreshThread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(createShortcut(target, ShortcutFolder::Desktop), ShortcutOutcome{});
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
    // The first STA of the process is its main STA.
    EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA) << type;
    CoUninitialize();
  });
  EXPECT_TRUE(fs::is_regular_file(desktopLink())) << desktopLink();
  fs::remove(desktopLink());
}

TEST(Shortcut, BalancesItsOwnInitialisation) {
  const fs::path target = makeTarget();
  fs::remove(desktopLink());
  onFreshThread([&] {
    EXPECT_EQ(createShortcut(target, ShortcutFolder::Desktop), ShortcutOutcome{});
    EXPECT_EQ(shortcutTarget(desktopLink()), target);
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);
  });
  EXPECT_TRUE(fs::is_regular_file(desktopLink())) << desktopLink();
  fs::remove(desktopLink());
}

// A thread in the multithreaded apartment cannot be made an STA: the first
// step that can fail, reached with the real COM. Reading a link needs no STA.
TEST(Shortcut, TellsACOMInitialisationFailureAndReadsLinksAllTheSame) {
  const fs::path target = makeTarget();
  fs::remove(desktopLink());
  ASSERT_EQ(createShortcut(target, ShortcutFolder::UserPrograms), ShortcutOutcome{});
  onFreshThread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(createShortcut(target, ShortcutFolder::Desktop), (ShortcutOutcome{Step::SetUpCom, RPC_E_CHANGED_MODE}));
    EXPECT_EQ(shortcutTarget(linkIn(ShortcutFolder::UserPrograms)), target);
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
    EXPECT_EQ(type, APTTYPE_MTA);
    CoUninitialize();
  });
  EXPECT_FALSE(fs::exists(desktopLink()));
  fs::remove(linkIn(ShortcutFolder::UserPrograms));
}

TEST(Shortcut, ReadsNoTargetFromWhatIsNoLink) {
  const fs::path notALink = makeTarget(L"shortcut-not-a-link").replace_filename(L"Marlowvane.lnk");
  HANDLE file = CreateFileW(notALink.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "not a link", 10, &written, nullptr);
  CloseHandle(file);
  EXPECT_EQ(shortcutTarget(notALink), fs::path());
  EXPECT_EQ(shortcutTarget(notALink.parent_path() / L"missing.lnk"), fs::path());
}

}  // namespace
