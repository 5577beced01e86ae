// The record, the entry and the removal that the uninstall library does, by
// what it returns and what it leaves on disk and in the registry; the boxes of
// the uninstall mode are tests/uninstall_mode_test.cpp's.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

#include "install_record.h"
#include "installed_game.h"
#include "test_environment.h"
#include "uninstall.h"

namespace fs = std::filesystem;
using namespace installed_game;

namespace {

using Record = UninstallOutcome::Record;
using Step = RecordFailure::Step;

// An outcome with the files kept as a set: the library gives them in the
// order it found them.
struct Removal {
  Record record = Record::Found;
  std::vector<std::string> filesNotRemoved;
  std::vector<fs::path> shortcutsNotRemoved;
  // The system's error code when deleting the entry failed. It is empty too when the entry was
  // left on purpose for another try, so tests that care also ask hasEntry.
  std::optional<unsigned long> entryNotRemoved;
  std::set<fs::path> filesKept;

  // Compares all five fields, so one EXPECT_EQ also shows that nothing further was reported. The
  // two vectors must match in order; filesKept, being a set, need not.
  bool operator==(const Removal& other) const {
    return record == other.record && filesNotRemoved == other.filesNotRemoved &&
           shortcutsNotRemoved == other.shortcutsNotRemoved && entryNotRemoved == other.entryNotRemoved &&
           filesKept == other.filesKept;
  }
};

// gtest finds this operator to print both sides of a failed comparison. The record's state comes
// out as its number in the enum.
std::ostream& operator<<(std::ostream& out, const Removal& removal) {
  out << "{record " << static_cast<int>(removal.record) << ", files not removed:";
  for (const std::string& name : removal.filesNotRemoved) out << " " << name;
  out << ", shortcuts not removed:";
  for (const fs::path& shortcut : removal.shortcutsNotRemoved) out << " " << shortcut;
  out << ", entry " << (removal.entryNotRemoved ? std::to_string(*removal.entryNotRemoved) : "removed");
  out << ", files kept:";
  for (const fs::path& file : removal.filesKept) out << " " << file;
  return out << "}";
}

// Runs the library on the folder and turns its outcome into a Removal. uninstallerRunning has no
// field there, so it is checked here, on behalf of the tests that call this.
Removal uninstalling(const std::string& folder) {
  const UninstallOutcome outcome = uninstall(folder);
  EXPECT_FALSE(outcome.uninstallerRunning) << "this test is not the folder's uninstaller";
  return {outcome.record, outcome.filesNotRemoved, outcome.shortcutsNotRemoved, outcome.entryNotRemoved,
          std::set<fs::path>(outcome.filesKept.begin(), outcome.filesKept.end())};
}

// The outcome of a complete removal: a record was found and nothing resisted. kept lists the files
// the install did not write, by their paths within the folder.
Removal removed(std::set<fs::path> kept = {}) { return {Record::Found, {}, {}, std::nullopt, std::move(kept)}; }

// Reads from entryKey, the entry with the plain name, and not from a second copy's. A missing
// value or one of another type gives 0, so a test can tell a stored number from a missing one just
// when it expects something other than 0, as those here do with 5 and 1.
DWORD entryNumber(HKEY root, const wchar_t* name) {
  DWORD number = 0;
  DWORD size = sizeof number;
  if (RegGetValueW(root, entryKey, name, RRF_RT_REG_DWORD, nullptr, &number, &size) != ERROR_SUCCESS) return 0;
  return number;
}

std::wstring today() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  // Eight digits and the terminator: 2 March 2031 becomes 20310302.
  wchar_t date[9];
  swprintf(date, 9, L"%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
  return date;
}

// The size of the running test program. An install made from this process copies this very program
// as the uninstaller, so an equal size is taken as the sign of a copy.
std::uint64_t ownSize() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return fs::file_size(path);
}

// Adds nothing to the shared fixture; it gives these tests their suite name and the two
// parameterized suites below their base.
class Uninstall : public InstalledGame {};

// The entry's commands start the uninstaller kept in the user's application
// data, which outlives a folder deleted by hand.
TEST_F(Uninstall, AnInstallLeavesTheUninstallerItsRecordAndTheUsersEntry) {
  const std::string folder = install("entry");
  EXPECT_EQ(treeOf(folder), installedTree());
  EXPECT_EQ(fs::file_size(folder + "\\Uninstall.exe"), ownSize()) << "a copy of this program";
  const fs::path kept = keptUninstaller(HKEY_CURRENT_USER);
  EXPECT_EQ(fs::file_size(kept), ownSize()) << "another copy, kept outside the folder";
  // Comparing the whole set shows that the first install gets the plain name and that no second
  // entry came with it.
  EXPECT_EQ(entryNames(HKEY_CURRENT_USER), std::set<std::wstring>{L"Marlowvane"});

  // The commands need quotes around both the program and the folder, since either path may hold
  // spaces and would otherwise split into several arguments.
  const std::wstring quoted = L"\"" + kept.wstring() + L"\"";
  const std::pair<const wchar_t*, std::wstring> texts[] = {
      {L"DisplayName", L"Marlowvane"},
      {L"DisplayIcon", wide(folder) + L"\\Marlowvane.exe"},
      {L"InstallLocation", wide(folder)},
      {L"Publisher", L"Marlowvane"},
      {L"DisplayVersion", L"0.0.0.0"},
      {L"InstallDate", today()},
      {L"UninstallString", quoted + L" /uninstall \"" + wide(folder) + L"\""},
      {L"QuietUninstallString", quoted + L" /uninstall /quiet \"" + wide(folder) + L"\""},
  };
  // The name is a wide string, which a narrow stream cannot print as text; fs::path converts it
  // for the failure message.
  for (const auto& [name, value] : texts) EXPECT_EQ(entryText(HKEY_CURRENT_USER, name), value) << fs::path(name);
  // 5010 / 1024 is about 4.9, so rounding down would give 4 and fail here.
  EXPECT_EQ(entryNumber(HKEY_CURRENT_USER, L"EstimatedSize"), 5u) << "5010 bytes, in KB rounded up";
  EXPECT_EQ(entryNumber(HKEY_CURRENT_USER, L"NoModify"), 1u);
  EXPECT_EQ(entryNumber(HKEY_CURRENT_USER, L"NoRepair"), 1u);
  EXPECT_FALSE(hasEntry(HKEY_LOCAL_MACHINE));
}

// Named apart from the user's, with its uninstaller kept in the machine's application data.
TEST_F(Uninstall, TheAdminInstallersEntryIsTheMachines) {
  const std::string folder = install("machine", InstallScope::Machine);
  const fs::path kept = keptUninstaller(HKEY_LOCAL_MACHINE);
  EXPECT_EQ(entryText(HKEY_LOCAL_MACHINE, L"InstallLocation"), wide(folder));
  EXPECT_EQ(entryText(HKEY_LOCAL_MACHINE, L"DisplayName"), L"Marlowvane (all users)");
  EXPECT_EQ(entryText(HKEY_LOCAL_MACHINE, L"UninstallString"),
            L"\"" + kept.wstring() + L"\" /uninstall \"" + wide(folder) + L"\"");
  EXPECT_EQ(fs::file_size(kept), ownSize());
  // The two scopes must not leak into each other: neither an entry nor a kept uninstaller may turn
  // up on the user's side.
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
  EXPECT_FALSE(fs::exists(keptUninstaller(HKEY_CURRENT_USER)));
  EXPECT_EQ(installedFolders(InstallScope::Machine), std::vector<fs::path>{folder});
  EXPECT_TRUE(installedFolders(InstallScope::User).empty());

  // The call passes the folder and no scope, so the library has to find out for itself that this
  // install's entry is the machine's.
  EXPECT_EQ(uninstalling(folder), removed());
  EXPECT_FALSE(fs::exists(folder)) << "nothing else was there";
  EXPECT_FALSE(hasEntry(HKEY_LOCAL_MACHINE));
  EXPECT_FALSE(fs::exists(desktopLink()));
  EXPECT_FALSE(fs::exists(programsLink()));
  // Checks the parent, so that the folder made to hold the kept uninstaller goes as well as the
  // program in it.
  EXPECT_FALSE(fs::exists(kept.parent_path())) << "the kept uninstaller served this install alone";
}

TEST_F(Uninstall, RemovesWhatTheInstallWroteAndKeepsTheSave) {
  const std::string folder = install("keeping");
  writeFileBytes(folder + "\\saves\\slot1.sav", "level 3");
  fs::create_directories(folder + "\\screenshots");
  writeFileBytes(folder + "\\screenshots\\first.png", "png");

  // Neither file is in the record, so both are reported as kept, the one in the game's own saves
  // folder as well as the one in a folder the install did not make.
  EXPECT_EQ(uninstalling(folder), removed({L"saves\\slot1.sav", L"screenshots\\first.png"}));
  // treeOf lists folders as well as files. Those still holding something stay, while the record
  // and the uninstaller are gone.
  EXPECT_EQ(treeOf(folder),
            (std::set<std::string>{"saves", "saves\\slot1.sav", "screenshots", "screenshots\\first.png"}));
  EXPECT_FALSE(fs::exists(desktopLink()));
  EXPECT_FALSE(fs::exists(programsLink()));
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
}

TEST_F(Uninstall, WithNothingElseInTheFolderRemovesTheFolderToo) {
  const std::string folder = install("whole");
  EXPECT_EQ(uninstalling(folder), removed());
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Uninstall, AShortcutPointingElsewhereIsKept) {
  const std::string folder = install("elsewhere");
  const fs::path otherGame = fs::path(freshFolder("uninstall\\other game")) / "Marlowvane.exe";
  // Replaces the desktop shortcut that install made with one of the same name whose target lies in
  // another folder.
  ASSERT_TRUE(createShortcut(otherGame, ShortcutFolder::Desktop).saved());

  // A shortcut left because it belongs to another game is no failure, so it does not appear in
  // shortcutsNotRemoved.
  EXPECT_EQ(uninstalling(folder), removed());
  EXPECT_EQ(shortcutTarget(desktopLink()), otherGame);
  EXPECT_FALSE(fs::exists(programsLink()));
}

TEST_F(Uninstall, AReinstallJoinsTheRecordsAndUpdatesTheEntry) {
  const std::string folder = install("again", InstallScope::User, {{"Marlowvane.exe", "one"}, {"old.txt", "old"}});
  // The second unpacking brings no old.txt, so a record written afresh from it would forget that
  // file, and the uninstall would then report it as kept.
  unpack(folder, {{"Marlowvane.exe", std::string(4096, 'n')}, {"new.txt", "new"}});
  ASSERT_EQ(recordInstall(folder, unpacked, InstallScope::User), std::nullopt);
  // 4096 bytes alone would be exactly 4 KB; the three bytes of new.txt push the rounded size to 5.
  EXPECT_EQ(entryNumber(HKEY_CURRENT_USER, L"EstimatedSize"), 5u) << "4099 bytes, in KB rounded up";
  EXPECT_EQ(entryText(HKEY_CURRENT_USER, L"InstallLocation"), wide(folder));

  EXPECT_EQ(uninstalling(folder), removed());
  EXPECT_FALSE(fs::exists(folder)) << "the first install's old.txt went too";
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
}

// A second copy's entry is named by its folder, apart from the first's, and
// stays when the first copy goes; a reinstall into it keeps its entry.
TEST_F(Uninstall, AnInstallElsewhereGetsAnEntryOfItsOwnWhichTheFirstFoldersUninstallLeaves) {
  const std::string first = install("first");
  const std::string second = install("second");
  const std::set<std::wstring> names = entryNames(HKEY_CURRENT_USER);
  ASSERT_EQ(names.size(), 2u);
  // The set is sorted and the plain name is a prefix of the longer one, so the plain name comes
  // first and the last element is the second copy's entry.
  const std::wstring secondEntry = *names.rbegin();
  EXPECT_EQ(secondEntry.rfind(L"Marlowvane-", 0), 0u) << fs::path(secondEntry);
  EXPECT_EQ(entryText(HKEY_CURRENT_USER, L"InstallLocation"), wide(first));
  EXPECT_EQ(entryText(HKEY_CURRENT_USER, L"InstallLocation", secondEntry), wide(second));
  EXPECT_EQ(entryText(HKEY_CURRENT_USER, L"DisplayName"), L"Marlowvane");
  EXPECT_EQ(entryText(HKEY_CURRENT_USER, L"DisplayName", secondEntry), L"Marlowvane (" + wide(second) + L")");
  // The folder under the plain name is listed first, then the one whose entry is named by its
  // folder.
  EXPECT_EQ(installedFolders(InstallScope::User), (std::vector<fs::path>{first, second}));
  unpack(second, gameFiles);
  ASSERT_EQ(recordInstall(second, unpacked, InstallScope::User), std::nullopt);
  EXPECT_EQ(entryNames(HKEY_CURRENT_USER), names) << "the reinstall kept the second copy's entry";

  EXPECT_EQ(uninstalling(first), removed());
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(entryNames(HKEY_CURRENT_USER), std::set<std::wstring>{secondEntry});
  EXPECT_EQ(installedFolders(InstallScope::User), std::vector<fs::path>{second});
  // Both installs of a user share one kept uninstaller, so it may go just when the last entry that
  // starts it goes.
  EXPECT_TRUE(fs::exists(keptUninstaller(HKEY_CURRENT_USER))) << "it serves the second copy";
  // The second install wrote its shortcut over the first's, so the link no longer points into the
  // first folder and the first's uninstall has to leave it.
  EXPECT_EQ(shortcutTarget(desktopLink()), fs::path(second) / "Marlowvane.exe") << "the second install's shortcut";

  EXPECT_EQ(uninstalling(second), removed());
  EXPECT_TRUE(entryNames(HKEY_CURRENT_USER).empty());
  EXPECT_FALSE(fs::exists(desktopLink()));
  EXPECT_FALSE(fs::exists(keptUninstaller(HKEY_CURRENT_USER).parent_path()));
}

// Once the first copy has gone, the next install elsewhere is the first again.
TEST_F(Uninstall, TheFirstEntrysNameIsTakenAgainOnceItsInstallHasGone) {
  const std::string first = install("first again");
  const std::string second = install("second again");
  EXPECT_EQ(uninstalling(first), removed());
  const std::string third = install("third");
  // The plain name was free again, so the third install took it, although the second copy was
  // still there under its longer name.
  EXPECT_EQ(entryText(HKEY_CURRENT_USER, L"InstallLocation"), wide(third));
  EXPECT_EQ(entryNames(HKEY_CURRENT_USER).size(), 2u);
  // The third folder comes before the second although it was installed later: the order follows
  // the entries' names, not the time of install.
  EXPECT_EQ(installedFolders(InstallScope::User), (std::vector<fs::path>{third, second}));
}

TEST_F(Uninstall, AnInstallIntoTheLongestFolderTheWindowGivesGoesWithItsEntry) {
  const std::string folder = longestFolder("uninstall");
  unpack(folder, gameFiles);
  ASSERT_EQ(recordInstall(folder, unpacked, InstallScope::User), std::nullopt);
  ASSERT_EQ(entryText(HKEY_CURRENT_USER, L"InstallLocation"), wide(folder));
  // Asked before the uninstall with the same helper as after it, so that the later false means the
  // folder went and not that the helper cannot reach so long a path.
  ASSERT_TRUE(fileExists(folder + "\\Marlowvane.exe"));

  EXPECT_EQ(uninstalling(folder), removed());
  EXPECT_FALSE(fileExists(folder));
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
}

TEST_F(Uninstall, AFileInUseIsNamedAndTheEntryStaysForAnotherTry) {
  const std::string folder = install("in use");
  {
    // As the running game holds its own executable.
    HeldOpen game(folder + "\\Marlowvane.exe");
    // Just the held file is named. The uninstaller and the record stay behind as well, but on
    // purpose, so they are not listed; the entry shows no error because it was left, not because
    // deleting it failed.
    EXPECT_EQ(uninstalling(folder), (Removal{Record::Found, {"Marlowvane.exe"}, {}, std::nullopt, {}}));
  }
  // What another try needs: the file that resisted, the program to start and the record that says
  // what to remove. Without the record the second call below could not return Found.
  EXPECT_EQ(treeOf(folder), (std::set<std::string>{"Marlowvane.exe", "Uninstall.exe", "Uninstall.dat"}));
  EXPECT_TRUE(hasEntry(HKEY_CURRENT_USER));
  EXPECT_FALSE(fs::exists(desktopLink()));

  // The hold ended with the block above. The files that went the first time are absent now, and
  // that counts as no failure.
  EXPECT_EQ(uninstalling(folder), removed());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
}

TEST_F(Uninstall, AShortcutInUseIsNamedAndTheRecordStaysForAnotherTry) {
  const std::string folder = install("shortcut in use");
  {
    HeldOpen shortcut(desktopLink());
    // The path in the outcome is the shortcut's own, not its target's, so the user can be told
    // which link to free.
    EXPECT_EQ(uninstalling(folder), (Removal{Record::Found, {}, {desktopLink()}, std::nullopt, {}}));
  }
  // The game's files are gone, yet the record and the uninstaller wait for the shortcut, just as
  // they wait for a file in use.
  EXPECT_EQ(treeOf(folder), (std::set<std::string>{"Uninstall.exe", "Uninstall.dat"}));
  EXPECT_TRUE(hasEntry(HKEY_CURRENT_USER));
  EXPECT_FALSE(fs::exists(programsLink()));

  EXPECT_EQ(uninstalling(folder), removed());
  EXPECT_FALSE(fs::exists(desktopLink()));
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
}

TEST_F(Uninstall, AnEntryThatCannotBeRemovedIsNamedWithTheSystemsError) {
  const std::string folder = install("entry kept");
  // Windows' plain key deletion refuses a key that has subkeys and answers ERROR_ACCESS_DENIED,
  // the code expected below.
  addKeyUnderTheEntry(HKEY_CURRENT_USER);

  // Unlike a file or a shortcut in use, an entry that resists does not hold the record back: the
  // whole folder goes and the error is what remains to report.
  EXPECT_EQ(uninstalling(folder), (Removal{Record::Found, {}, {}, ERROR_ACCESS_DENIED, {}}));
  EXPECT_FALSE(fs::exists(folder)) << "everything else went";
  EXPECT_TRUE(hasEntry(HKEY_CURRENT_USER));
}

// Changes to a record that install wrote, each making it one that must not be trusted.
struct DamageCase {
  const char* name;
  // Gets the record's text as installed and the path of a file outside the folder, and returns the
  // text to put in its place. A plain function pointer will do because the lambdas below capture
  // nothing.
  std::string (*damage)(const std::string& record, const std::string& outside);
};

// Without this gtest would print the raw bytes of the struct as the parameter.
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class UninstallWithADamagedRecord : public Uninstall, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(UninstallWithADamagedRecord, RemovesNothing) {
  const std::string folder = install(std::string("damaged ") + GetParam().name);
  // Beside the install folder, exactly where the name ..\outside.txt leads from inside it. If a
  // forged record were obeyed, this file would vanish.
  const std::string outside = fs::path(folder).parent_path().string() + "\\outside.txt";
  writeFileBytes(outside, "not the game's");
  const std::string recordFile = folder + "\\Uninstall.dat";
  writeFileBytes(recordFile, GetParam().damage(readFileBytes(recordFile), outside));

  // With a damaged record the library does not sort files into the game's and the user's, so
  // filesKept is empty although everything stays.
  EXPECT_EQ(uninstalling(folder), (Removal{Record::Damaged, {}, {}, std::nullopt, {}}));
  EXPECT_EQ(treeOf(folder), installedTree());
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(hasEntry(HKEY_CURRENT_USER));
  EXPECT_TRUE(fs::exists(desktopLink()));
}

// A record whose lines are in order and whose digest matches, naming outside.
std::string forgedRecord(const std::string& name) {
  InstallRecord record;
  // One ordinary name stands before the bad one: the whole record has to be refused before
  // anything is removed, or readme.txt would be missing from the tree.
  record.files = {"readme.txt", name};
  return recordText(record);
}

// No name generator is passed, so gtest numbers these tests. The case names hold spaces, which
// gtest does not allow in test names.
INSTANTIATE_TEST_SUITE_P(
    Damages, UninstallWithADamagedRecord,
    ::testing::Values(
        DamageCase{"empty", [](const std::string&, const std::string&) { return std::string(); }},
        DamageCase{"cut", [](const std::string& record, const std::string&) { return record.substr(0, record.size() / 2); }},
        DamageCase{"without its end", [](const std::string& record, const std::string&) {
                     // Cuts just the closing line, so every line that remains is whole and well
                     // formed.
                     return record.substr(0, record.rfind("end "));
                   }},
        DamageCase{"a letter changed", [](const std::string& record, const std::string&) {
                     std::string changed = record;
                     // To Windows, Readme and readme are the same file, so a check of the names
                     // would find nothing wrong; the change shows in the text of the record alone.
                     changed[changed.find("readme")] = 'R';
                     return changed;
                   }},
        DamageCase{"a line added", [](const std::string& record, const std::string&) {
                     // The added name is a proper path inside the folder, so a check for names
                     // that lead outside would let it pass, and the user's save would be removed.
                     return "file saves\\slot1.sav\n" + record;
                   }},
        DamageCase{"a name going up", [](const std::string&, const std::string&) { return forgedRecord("..\\outside.txt"); }},
        DamageCase{"an absolute name", [](const std::string&, const std::string& outside) { return forgedRecord(outside); }},
        DamageCase{"a rooted name", [](const std::string&, const std::string& outside) {
                     // Drops the drive letter and its colon: Z:\games\outside.txt becomes
                     // \games\outside.txt, which has no drive but still starts at the root and not
                     // in the install folder.
                     return forgedRecord(outside.substr(2));
                   }},
        DamageCase{"a forward slash", [](const std::string&, const std::string&) { return forgedRecord("data/../../outside.txt"); }}));

TEST_F(Uninstall, ASecondUninstallRemovesWhatIsLeft) {
  const std::string folder = install("twice");
  EXPECT_EQ(uninstalling(folder), removed());
  // Left over: a shortcut made again by hand.
  ASSERT_TRUE(createShortcut(fs::path(folder) / "Marlowvane.exe", ShortcutFolder::AllUsersPrograms).saved());

  // The folder and its record went with the first call, so the record is Missing. The shortcut is
  // still known as this folder's by where it points, though its target no longer exists.
  EXPECT_EQ(uninstalling(folder), (Removal{Record::Missing, {}, {}, std::nullopt, {}}));
  EXPECT_FALSE(fs::exists(programsLink()));
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
}

TEST_F(Uninstall, AfterTheFolderWasDeletedByHandRemovesTheShortcutsTheEntryAndTheKeptUninstaller) {
  const std::string folder = install("deleted by hand");
  // Takes the record and the folder's own uninstaller too, so the folder's path is all the next
  // call has to go by.
  fs::remove_all(folder);

  EXPECT_EQ(uninstalling(folder), (Removal{Record::Missing, {}, {}, std::nullopt, {}}));
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
  EXPECT_FALSE(fs::exists(desktopLink()));
  EXPECT_FALSE(fs::exists(programsLink()));
  EXPECT_FALSE(fs::exists(keptUninstaller(HKEY_CURRENT_USER).parent_path()));
}

// The entry's key made readable only, as a user without the right to change it finds it.
void closeTheEntry(const std::string&) {
  HKEY key = nullptr;
  // Creates the key if it is not there yet, so that it already carries the restriction when
  // recordInstall comes to it.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, entryKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  PSECURITY_DESCRIPTOR readOnly = nullptr;
  // One entry that lets everyone read the key. Whatever a DACL does not grant is refused, so
  // opening the key to write fails with ERROR_ACCESS_DENIED.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;KR;;;WD)", SDDL_REVISION_1, &readOnly,
                                                                   nullptr));
  EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, readOnly), ERROR_SUCCESS);
  // The conversion allocated the descriptor, and its caller has to free it with LocalFree.
  LocalFree(readOnly);
  RegCloseKey(key);
}

// What recordInstall could not do, and what it left: a folder standing where
// a file goes is refused as a standard user's folder would be.
struct RecordFailureCase {
  const char* name;
  void (*block)(const std::string& folder);
  Step step;
  // Which of Uninstall.exe and Uninstall.dat stand in the folder afterwards, whether recordInstall
  // wrote them or block put a folder there under that name.
  std::set<std::string> left;
};

void PrintTo(const RecordFailureCase& c, std::ostream* out) { *out << c.name; }

class RecordingFails : public Uninstall, public ::testing::WithParamInterface<RecordFailureCase> {};

TEST_P(RecordingFails, TellsTheStepAndTheSystemsError) {
  const RecordFailureCase& c = GetParam();
  const std::string folder = freshFolder(std::string("uninstall\\unrecorded ") + c.name) + "\\Marlowvane";
  unpack(folder, gameFiles);
  // Has to come after the unpacking and before recordInstall, so that the game's files are in
  // place and the recording alone fails.
  c.block(folder);

  const std::optional<RecordFailure> failure = recordInstall(folder, unpacked, InstallScope::User);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->step, c.step);
  EXPECT_EQ(failure->error, static_cast<unsigned long>(ERROR_ACCESS_DENIED));
  std::set<std::string> tree = installedTree();
  // The installed tree holds both names. Taking them out and adding the case's own leaves the
  // game's files, which a failed recording must not touch, and what that step left.
  for (const char* name : {"Uninstall.exe", "Uninstall.dat"}) tree.erase(name);
  tree.insert(c.left.begin(), c.left.end());
  EXPECT_EQ(treeOf(folder), tree);
  // Asks for the value and not for the key, because in the entry case the key exists, made by
  // closeTheEntry itself.
  EXPECT_EQ(entryText(HKEY_CURRENT_USER, L"InstallLocation"), L"");
}

// The cases follow the order of the work: the uninstaller in the folder, its kept copy, the
// record, the entry. What an earlier step wrote is not taken back, so blocking the kept copy still
// leaves Uninstall.exe and blocking the entry leaves both files. These names become test names,
// hence the underscore.
INSTANTIATE_TEST_SUITE_P(
    Steps, RecordingFails,
    ::testing::Values(
        RecordFailureCase{"uninstaller",
                          [](const std::string& folder) { fs::create_directories(folder + "\\Uninstall.exe"); },
                          Step::CopyUninstaller, {"Uninstall.exe"}},
        RecordFailureCase{"kept_uninstaller",
                          [](const std::string&) { fs::create_directories(keptUninstaller(HKEY_CURRENT_USER)); },
                          Step::CopyUninstaller, {"Uninstall.exe"}},
        RecordFailureCase{"record",
                          [](const std::string& folder) { fs::create_directories(folder + "\\Uninstall.dat"); },
                          Step::WriteRecord, {"Uninstall.exe", "Uninstall.dat"}},
        RecordFailureCase{"entry", closeTheEntry, Step::WriteEntry, {"Uninstall.exe", "Uninstall.dat"}}),
    [](const ::testing::TestParamInfo<RecordFailureCase>& info) { return std::string(info.param.name); });

}  // namespace
