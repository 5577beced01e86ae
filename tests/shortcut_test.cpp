/*
 * Saves real .lnk files through createShortcut and createUserProgramsShortcut and checks the
 * result in the shell's own folders. A Place picks both the call that saves and the folder that is
 * searched, and loadLink reads a saved file back to compare its target and working directory.
 * MessageBoxObserver is made before the call it watches and on the same thread, because it answers
 * the modal boxes as well as recording them. COM's apartment state belongs to a thread, so the
 * tests about initialisation run on a thread of their own. The Desktop and Programs folders are
 * the account's real ones, so the tests delete the links they expect to find there.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "message_boxes.h"
#include "shortcut.h"
#include "test_environment.h"

namespace fs = std::filesystem;

namespace {

// The folders as the shell's wide known-folder interface names them, not
// through the narrow call that the code under test uses.
fs::path knownFolder(REFKNOWNFOLDERID id) {
  // The shell allocates this string and the caller frees it with CoTaskMemFree, which is possible
  // as soon as fs::path holds its own copy.
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path))) throw std::runtime_error("SHGetKnownFolderPath failed");
  fs::path folder(path);
  CoTaskMemFree(path);
  return folder;
}

// Where a link is saved: createShortcut's two locations, and the user's own
// Programs menu of createUserProgramsShortcut.
enum class Place { Desktop, Programs, UserPrograms };

fs::path folderOf(Place place) {
  switch (place) {
    case Place::Desktop: return knownFolder(FOLDERID_Desktop);
    case Place::Programs: return knownFolder(FOLDERID_CommonPrograms);
    case Place::UserPrograms: break;
  }
  return knownFolder(FOLDERID_Programs);
}

// Must stay in step with folderOf: flag 0 belongs to the Desktop and flag 1 to the common Programs
// menu, and the tests look for the file in the folder that folderOf gives for the same Place.
bool saveLink(Place place, const std::string& target, const std::string& name) {
  switch (place) {
    case Place::Desktop: return createShortcut(target, name, 0);
    case Place::Programs: return createShortcut(target, name, 1);
    case Place::UserPrograms: break;
  }
  return createUserProgramsShortcut(target, name);
}

struct LinkContents {
  std::string path;
  std::string workingDirectory;
};

// Reads a saved link back through the shell's own IShellLinkA.
LinkContents loadLink(const fs::path& file) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkA* link = nullptr;
  // Stays empty when a step below fails, so a link that cannot be read shows up as a failed
  // comparison in the caller, not as an exception.
  LinkContents contents;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* persist = nullptr;
    // IPersistFile is a second interface of the same object and holds a reference of its own, so
    // it is released separately from link.
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
      // Load takes a wide path, which keeps a name such as the one in KeepsANameOutsideASCII
      // independent of the code page.
      if (SUCCEEDED(persist->Load(file.wstring().c_str(), STGM_READ))) {
        char text[MAX_PATH] = {};
        // SLGP_RAWPATH asks for the path as it is stored, with environment variables left
        // unexpanded.
        link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
        contents.path = text;
        char directory[MAX_PATH] = {};
        link->GetWorkingDirectory(directory, MAX_PATH);
        contents.workingDirectory = directory;
      }
      persist->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return contents;
}

// Bare names of the direct entries, subfolders included, so that two snapshots of a folder can be
// compared as sets.
std::set<fs::path> filesIn(const fs::path& folder) {
  std::set<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// An existing executable to point at, as the installer only links to one it found.
std::string makeTarget() {
  // freshFolder empties the folder on every call, so a target made earlier is replaced by the new
  // one.
  std::string folder = freshFolder("shortcut-target");
  writeFileBytes(folder + "\\Marlowvane.exe", "MZ");
  return folder + "\\Marlowvane.exe";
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

// The label ends the link's name, names the copy for lnkinfo and, without its dashes, names the
// test, so no two cases may share one.
struct SavedLinkCase {
  const char* label;
  Place place;
  bool forwardSlashes;
};

class SavedLink : public ::testing::TestWithParam<SavedLinkCase> {};

TEST_P(SavedLink, LandsInItsFolderAndReadsBack) {
  const SavedLinkCase& c = GetParam();
  std::string target = makeTarget();
  // The expected working directory is the folder that holds the target.
  std::string workingDirectory = testSetting("MARLOWVANE_TEST_SCRATCH") + "\\shortcut-target";
  if (c.forwardSlashes) {
    std::replace(target.begin(), target.end(), '\\', '/');
    std::replace(workingDirectory.begin(), workingDirectory.end(), '\\', '/');
  }
  std::string name = std::string("Marlowvane ") + c.label;
  fs::path link = folderOf(c.place) / (name + ".lnk");
  // With an old link gone, the file found below must come from this call. Removing a file that
  // does not exist is no error.
  fs::remove(link);

  MessageBoxObserver boxes;
  EXPECT_TRUE(saveLink(c.place, target, name));
  EXPECT_TRUE(boxes.boxes().empty());
  ASSERT_TRUE(fs::is_regular_file(link)) << link;

  LinkContents contents = loadLink(link);
  std::string expectedPath = target;
  // The shell stores the target's full path name, in which forward slashes become backslashes.
  std::replace(expectedPath.begin(), expectedPath.end(), '/', '\\');
  EXPECT_EQ(contents.path, expectedPath);
  // Unlike the path, the working directory is expected exactly as derived from the caller's text:
  // in the forward-slashes case "C:/scratch/shortcut-target" keeps its slashes, while the path
  // comes back as "C:\scratch\shortcut-target\Marlowvane.exe".
  EXPECT_EQ(contents.workingDirectory, workingDirectory);

  // The copy has to be taken before the link is removed.
  keepForLnkinfo(link, c.label);
  fs::remove(link);
}

INSTANTIATE_TEST_SUITE_P(Locations, SavedLink,
                         ::testing::Values(SavedLinkCase{"desktop", Place::Desktop, false},
                                           SavedLinkCase{"programs", Place::Programs, false},
                                           SavedLinkCase{"user-programs", Place::UserPrograms, false},
                                           SavedLinkCase{"forward-slashes", Place::Desktop, true}),
                         [](const auto& info) {
                           std::string label = info.param.label;
                           // GoogleTest does not accept a dash in a parameter's name:
                           // "user-programs" becomes "userprograms".
                           label.erase(std::remove(label.begin(), label.end(), '-'), label.end());
                           return label;
                         });

TEST(Shortcut, NamedMarlowvaneLandsDirectlyOnTheDesktop) {
  fs::path link = knownFolder(FOLDERID_Desktop) / "Marlowvane.lnk";
  fs::remove(link);
  MessageBoxObserver boxes;
  EXPECT_TRUE(createShortcut(makeTarget(), "Marlowvane", 0));
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_TRUE(fs::is_regular_file(link)) << link;
  fs::remove(link);
}

class InvalidLocation : public ::testing::TestWithParam<int> {};

TEST_P(InvalidLocation, ShowsTheMessageAndWritesNothing) {
  // Whole folders are compared, not one expected link, because a wrong flag does not tell where a
  // stray file would land.
  std::vector<std::pair<fs::path, std::set<fs::path>>> before;
  for (Place place : {Place::Desktop, Place::Programs, Place::UserPrograms}) {
    before.emplace_back(folderOf(place), filesIn(folderOf(place)));
  }

  MessageBoxObserver boxes;
  EXPECT_FALSE(createShortcut(makeTarget(), "Marlowvane", GetParam()));
  // An ASSERT, because the next line reads element 0.
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0], (MessageBoxRecord{"Error", "Invalid locationFlag parameter", BoxIcon::Error}));
  for (const auto& [folder, files] : before) EXPECT_EQ(filesIn(folder), files) << folder;
}

// The values lie just outside the valid 0 and 1. A minus sign is not allowed in a test name, so -1
// is called "minus1".
INSTANTIATE_TEST_SUITE_P(Flags, InvalidLocation, ::testing::Values(2, -1),
                         [](const auto& info) { return info.param < 0 ? std::string("minus1") : std::to_string(info.param); });

TEST(Shortcut, LeavesTheCallersApartmentInitialised) {
  std::string target = makeTarget();
  fs::path link = knownFolder(FOLDERID_Desktop) / "Marlowvane apartment.lnk";
  onFreshThread([&] {
    // S_OK means that this is the thread's first initialisation; a repeated one would give
    // S_FALSE.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    MessageBoxObserver boxes;
    EXPECT_TRUE(createShortcut(target, "Marlowvane apartment", 0));
    EXPECT_TRUE(boxes.boxes().empty());
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    // One CoUninitialize too many inside createShortcut would already have ended the apartment
    // opened above.
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
    // The first STA of the process is its main STA.
    EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA) << type;
    CoUninitialize();
  });
  EXPECT_TRUE(fs::is_regular_file(link)) << link;
  fs::remove(link);
}

TEST(Shortcut, BalancesItsOwnInitialisation) {
  std::string target = makeTarget();
  fs::path link = knownFolder(FOLDERID_Desktop) / "Marlowvane balanced.lnk";
  onFreshThread([&] {
    EXPECT_TRUE(createShortcut(target, "Marlowvane balanced", 0));
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    // The thread never initialises COM itself, so an apartment found here would be one that
    // createShortcut left open.
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);
  });
  EXPECT_TRUE(fs::is_regular_file(link)) << link;
  fs::remove(link);
}

// A thread in the multithreaded apartment cannot be made an STA: the first
// row of the clean-up table, reached with the real COM.
TEST(Shortcut, ReportsACOMInitialisationFailure) {
  std::string target = makeTarget();
  fs::path link = knownFolder(FOLDERID_Desktop) / "Marlowvane multithreaded.lnk";
  fs::remove(link);
  onFreshThread([&] {
    // With this in place, a request for a single-threaded apartment on the same thread fails with
    // RPC_E_CHANGED_MODE.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    MessageBoxObserver boxes;
    EXPECT_FALSE(createShortcut(target, "Marlowvane multithreaded", 0));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0], (MessageBoxRecord{"Error", "Failed to initialize COM", BoxIcon::Error}));
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    // A failed initialisation must not be paired with CoUninitialize: that would undo the caller's
    // own, and the thread would no longer be in the multithreaded apartment.
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
    EXPECT_EQ(type, APTTYPE_MTA);
    CoUninitialize();
  });
  EXPECT_FALSE(fs::exists(link));
}

// The name arrives in the process code page (1252 here, no manifest); the file
// must carry the same characters in its wide name.
TEST(Shortcut, KeepsANameOutsideASCII) {
  const std::wstring wideName = L"Marlowvane \u00c9dition sp\u00e9ciale";
  char name[MAX_PATH] = {};
  BOOL lossy = FALSE;
  // WC_NO_BEST_FIT_CHARS makes a missing character set lossy where it might otherwise turn into a
  // look-alike, such as E for an accented E. The length -1 converts the terminator too, so name is
  // a complete C string.
  int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wideName.c_str(), -1, name, sizeof name, nullptr, &lossy);
  ASSERT_GT(length, 0);
  ASSERT_FALSE(lossy) << "code page " << GetACP() << " lacks the test's characters";

  fs::path desktop = knownFolder(FOLDERID_Desktop);
  fs::path link = desktop / (wideName + L".lnk");
  fs::remove(link);
  // Taken after the removal, so the link counts as new when it appears.
  std::set<fs::path> before = filesIn(desktop);
  MessageBoxObserver boxes;
  EXPECT_TRUE(createShortcut(makeTarget(), name, 0));
  EXPECT_TRUE(boxes.boxes().empty());

  std::set<fs::path> written;
  for (const fs::path& file : filesIn(desktop)) {
    if (!before.count(file)) written.insert(file);
  }
  // The set holds the names really written, so a name converted with the wrong code page is shown
  // in the failure message.
  EXPECT_EQ(written, std::set<fs::path>{link.filename()}) << "code page " << GetACP();
  EXPECT_EQ(loadLink(link).workingDirectory, testSetting("MARLOWVANE_TEST_SCRATCH") + "\\shortcut-target");
  // Removes what was really written, so a link under a garbled name does not stay on the desktop.
  for (const fs::path& file : written) fs::remove(desktop / file);
}

}  // namespace
