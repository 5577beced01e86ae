// The uninstall entry, the record and the uninstaller's mode, in this process:
// real files in the scratch folder, the prefix's real registry and real
// shortcuts on its desktop and in its Programs menus.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "install_record.h"
#include "message_boxes.h"
#include "shortcut.h"
#include "test_environment.h"
#include "uninstall.h"

namespace fs = std::filesystem;

namespace {

// Installs a small made-up game into a scratch folder, runs the uninstaller's mode on it and
// compares what is left of the files, the registry entry and the shortcuts, and which message
// boxes appeared. install() unpacks, records and makes the shortcuts; uninstall() passes a command
// line to runUninstallMode, while the fixture's observer answers the question and keeps the boxes.
// The registry key and the two links are the same for each test, so the fixture clears them before
// and after, and two of these tests cannot run at once in one prefix.
const wchar_t* const entryKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Marlowvane";
const char* const uninstallCaption = "Uninstall Marlowvane";

// The game as an archive would unpack it: file names and their bytes.
const std::map<std::string, std::string> gameFiles = {
    {"Marlowvane.exe", std::string(3000, 'x')},
    {"readme.txt", "Marlowvane"},
    {"data\\levels\\one.bin", std::string(2000, 'l')},
};
// Parents come before the folders inside them. Nothing is unpacked into saves, so it shows what
// happens to an installed folder that is empty or has since gained files.
const std::vector<std::string> gameFolders = {"data", "data\\levels", "saves"};

std::string linkPath(int csidl) {
  char folder[MAX_PATH];
  if (!SHGetSpecialFolderPathA(nullptr, folder, csidl, FALSE)) throw std::runtime_error("no shell folder");
  return std::string(folder) + "\\Marlowvane.lnk";
}
std::string desktopLink() { return linkPath(CSIDL_DESKTOP); }
// This is the Programs folder shared by all users, whichever scope the install has.
std::string programsLink() { return linkPath(CSIDL_COMMON_PROGRAMS); }

// The size is in bytes, not characters. A missing key, a missing value and a value of another type
// all give the empty text, so a comparison with real text fails for each.
std::wstring entryText(HKEY root, const wchar_t* name) {
  wchar_t text[4096] = {};
  DWORD size = sizeof text;
  if (RegGetValueW(root, entryKey, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return L"";
  return text;
}

// A missing value reads as 0, so the tests compare with numbers above 0 to prove that one is
// there.
DWORD entryNumber(HKEY root, const wchar_t* name) {
  DWORD number = 0;
  DWORD size = sizeof number;
  if (RegGetValueW(root, entryKey, name, RRF_RT_REG_DWORD, nullptr, &number, &size) != ERROR_SUCCESS) return 0;
  return number;
}

bool hasEntry(HKEY root) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, entryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::wstring wide(const std::string& text) { return fs::path(text).wstring(); }

std::wstring today() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  // Eight digits and the terminator. Zero padding keeps the width fixed: month 3, day 7 ends in
  // 0307.
  wchar_t date[9];
  swprintf(date, 9, L"%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
  return date;
}

// Every file and folder under root, by relative name.
std::set<std::string> treeOf(const std::string& root) {
  std::set<std::string> tree;
  // A missing root gives the same empty set as an empty folder, so tests that expect the folder
  // itself to be gone check that separately.
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    tree.insert(fs::relative(entry.path(), root).string());
  }
  return tree;
}

// Folders are entries of their own, as in treeOf, so a leftover or missing empty folder also makes
// the sets differ.
std::set<std::string> installedTree() {
  std::set<std::string> tree = {"Uninstall.exe", "Uninstall.dat"};
  for (const auto& [name, bytes] : gameFiles) tree.insert(name);
  tree.insert(gameFolders.begin(), gameFolders.end());
  return tree;
}

// Reads the target back through the shell's own link object, independently of createShortcut. A
// link that cannot be loaded gives an empty target, which matches none of the expected paths.
std::string linkTarget(const std::string& link) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::string target;
  IShellLinkA* shellLink = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&shellLink)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      char text[MAX_PATH] = {};
      if (SUCCEEDED(file->Load(wide(link).c_str(), STGM_READ))) shellLink->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
      target = text;
      file->Release();
    }
    shellLink->Release();
  }
  CoUninitialize();
  return target;
}

// The uninstall code runs inside the test executable, so the Uninstall.exe it leaves behind is a
// copy of the tests and has their size.
std::uint64_t ownSize() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return fs::file_size(path);
}

MessageBoxRecord box(const char* caption, const std::string& text, BoxIcon icon) { return {caption, text, icon}; }

MessageBoxRecord question(const std::string& folder) {
  return box(uninstallCaption,
             "Remove Marlowvane and the files it installed from\n" + folder +
                 "?\nFiles made there since, such as saved games, are kept.",
             BoxIcon::Question);
}

MessageBoxRecord alreadyRemoved(const std::string& folder) {
  return box(uninstallCaption,
             "Marlowvane had already been removed from\n" + folder +
                 "\nIts shortcuts and its entry in the installed programs are removed now.",
             BoxIcon::Information);
}

// Holds what the steps of one test share: the files unpacked last, the answer to the question and
// the boxes seen. GoogleTest builds a new object for each test, so the answer starts as yes again.
class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override { removeEntriesAndShortcuts(); }
  void TearDown() override { removeEntriesAndShortcuts(); }

  static void removeEntriesAndShortcuts() {
    // The results are ignored because a missing key is the wanted state; fs::remove likewise
    // accepts a missing link.
    RegDeleteKeyW(HKEY_CURRENT_USER, entryKey);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, entryKey);
    fs::remove(desktopLink());
    fs::remove(programsLink());
  }

  // Unpacks the game into a fresh folder as an install run would, makes its
  // two shortcuts and records the install; gives the folder.
  std::string install(const std::string& name, InstallScope scope = InstallScope::User,
                      const std::map<std::string, std::string>& files = gameFiles) {
    // The game gets a folder inside the fresh one, so a test can put files beside it and the
    // uninstaller can remove the whole of it.
    const std::string folder = freshFolder("uninstall\\" + name) + "\\Marlowvane";
    unpack(folder, files);
    // The record is made from unpacked, so unpack must run first. These checks are EXPECT because
    // GoogleTest's ASSERT macros only compile in functions that return void.
    EXPECT_TRUE(recordInstall(folder, unpacked, scope));
    EXPECT_TRUE(createShortcut(folder + "\\Marlowvane.exe", "Marlowvane", 0));
    EXPECT_TRUE(createShortcut(folder + "\\Marlowvane.exe", "Marlowvane", 1));
    return folder;
  }

  void unpack(const std::string& folder, const std::map<std::string, std::string>& files) {
    // Starts from nothing, so a second unpack into the same folder describes that run alone and
    // leaves it to recordInstall to remember the earlier files.
    unpacked = {};
    for (const std::string& subfolder : gameFolders) {
      fs::create_directories(folder + "\\" + subfolder);
      unpacked.folders.push_back(subfolder);
    }
    for (const auto& [name, bytes] : files) {
      writeFileBytes(folder + "\\" + name, bytes);
      unpacked.files.push_back(name);
      // For gameFiles the sum is 3000 + 10 + 2000 = 5010 bytes, or 4.89 KB, which the entry must
      // show as 5.
      unpacked.bytes += bytes.size();
    }
  }

  // The uninstaller's command line after its program name.
  int uninstall(std::vector<std::string> arguments) {
    // Comes before any pointer is taken: the insertion moves the strings, and pointers into them
    // would no longer hold.
    arguments.insert(arguments.begin(), "Uninstall.exe");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    const std::optional<int> exitCode = runUninstallMode(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(exitCode.has_value());
    // An empty result means that the line was not taken as an uninstall command. The check above
    // has then failed already, and -1 lets the caller's comparison run without reading an empty
    // optional.
    return exitCode.value_or(-1);
  }

  // The question is answered with answer, every other box with OK.
  void answerTheQuestionWith(int answer) { questionAnswer = answer; }

  UnpackedFiles unpacked;
  int questionAnswer = IDYES;
  // Runs for each box as it appears and reads questionAnswer at that moment, so a test can change
  // the answer after the fixture is built, as long as it does so before uninstall().
  MessageBoxObserver boxes{[this](const MessageBoxRecord& seen) {
    if (seen.caption == uninstallCaption && seen.icon == BoxIcon::Question) {
      boxes.answerWith(questionAnswer);
    }
  }};
};

TEST_F(Uninstall, AnInstallLeavesTheUninstallerItsRecordAndTheUsersEntry) {
  const std::string folder = install("entry");
  EXPECT_EQ(treeOf(folder), installedTree());
  EXPECT_EQ(fs::file_size(folder + "\\Uninstall.exe"), ownSize()) << "a copy of this program";

  // The program and the folder are quoted separately; a path with spaces would otherwise split
  // into several arguments.
  const std::wstring quoted = L"\"" + wide(folder) + L"\\Uninstall.exe\"";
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
  // Wrapping the name in fs::path prints it as text, which a wide pointer sent to a narrow stream
  // would not be.
  for (const auto& [name, value] : texts) EXPECT_EQ(entryText(HKEY_CURRENT_USER, name), value) << fs::path(name);
  EXPECT_EQ(entryNumber(HKEY_CURRENT_USER, L"EstimatedSize"), 5u) << "5010 bytes, in KB rounded up";
  EXPECT_EQ(entryNumber(HKEY_CURRENT_USER, L"NoModify"), 1u);
  EXPECT_EQ(entryNumber(HKEY_CURRENT_USER, L"NoRepair"), 1u);
  EXPECT_FALSE(hasEntry(HKEY_LOCAL_MACHINE));
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(Uninstall, TheAdminInstallersEntryIsTheMachinesAndGoesWithTheQuietCommand) {
  const std::string folder = install("machine", InstallScope::Machine);
  EXPECT_EQ(entryText(HKEY_LOCAL_MACHINE, L"InstallLocation"), wide(folder));
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));

  EXPECT_EQ(uninstall({"/uninstall", "/quiet", folder}), Uninstalled);
  EXPECT_FALSE(fs::exists(folder)) << "nothing else was there";
  EXPECT_FALSE(hasEntry(HKEY_LOCAL_MACHINE));
  EXPECT_FALSE(fs::exists(desktopLink()));
  EXPECT_FALSE(fs::exists(programsLink()));
  EXPECT_TRUE(boxes.boxes().empty());
}

struct KeptCase {
  const char* name;
  bool quiet;
};

// GoogleTest finds this by the argument's type and shows the name in its output; without it the
// struct would be printed as raw bytes.
void PrintTo(const KeptCase& c, std::ostream* out) { *out << c.name; }

class UninstallKeepingASave : public Uninstall, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(UninstallKeepingASave, RemovesWhatTheInstallWroteAndKeepsTheSave) {
  const std::string folder = install(GetParam().name);
  // The two places differ: saves is a folder the install recorded and must stay because it is no
  // longer empty, while screenshots is in no record at all.
  writeFileBytes(folder + "\\saves\\slot1.sav", "level 3");
  fs::create_directories(folder + "\\screenshots");
  writeFileBytes(folder + "\\screenshots\\first.png", "png");

  std::vector<std::string> command = {"/uninstall", folder};
  if (GetParam().quiet) command.insert(command.begin() + 1, "/quiet");
  EXPECT_EQ(uninstall(command), Uninstalled);

  // The folders data and data\levels are gone because they held recorded files alone.
  EXPECT_EQ(treeOf(folder),
            (std::set<std::string>{"saves", "saves\\slot1.sav", "screenshots", "screenshots\\first.png"}));
  EXPECT_FALSE(fs::exists(desktopLink()));
  EXPECT_FALSE(fs::exists(programsLink()));
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
  const std::vector<MessageBoxRecord> expected =
      GetParam().quiet ? std::vector<MessageBoxRecord>{}
                       : std::vector<MessageBoxRecord>{
                             question(folder),
                             box(uninstallCaption,
                                 "Marlowvane was removed.\nThese files were not installed with it and are kept in\n" +
                                     folder + ":\n  saves\\slot1.sav\n  screenshots\\first.png",
                                 BoxIcon::Information)};
  // Order and text are compared together. The closing box lists the kept files but not the folders
  // they are in, and names them relative to the game's folder.
  EXPECT_EQ(boxes.boxes(), expected);
}

INSTANTIATE_TEST_SUITE_P(Commands, UninstallKeepingASave,
                         ::testing::Values(KeptCase{"asking", false}, KeptCase{"quiet", true}));

TEST_F(Uninstall, WithNothingElseInTheFolderRemovesTheFolderToo) {
  const std::string folder = install("whole");
  EXPECT_EQ(uninstall({"/uninstall", folder}), Uninstalled);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{
                               question(folder), box(uninstallCaption, "Marlowvane was removed.", BoxIcon::Information)}));
}

TEST_F(Uninstall, SayingNoRemovesNothing) {
  const std::string folder = install("declined");
  // Set before the call, since the box is answered while the uninstaller runs. The entry and the
  // desktop link are checked too, so nothing may be touched ahead of the answer.
  answerTheQuestionWith(IDNO);
  EXPECT_EQ(uninstall({"/uninstall", folder}), Declined);
  EXPECT_EQ(treeOf(folder), installedTree());
  EXPECT_TRUE(hasEntry(HKEY_CURRENT_USER));
  EXPECT_TRUE(fs::exists(desktopLink()));
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{question(folder)});
}

TEST_F(Uninstall, AShortcutPointingElsewhereIsKept) {
  const std::string folder = install("elsewhere");
  const std::string otherGame = freshFolder("uninstall\\other game") + "\\Marlowvane.exe";
  // Replaces the desktop link that install made, as both have the same name. The Programs link
  // still points into the folder, so a single run must keep one link and remove the other.
  ASSERT_TRUE(createShortcut(otherGame, "Marlowvane", 0));

  EXPECT_EQ(uninstall({"/uninstall", "/quiet", folder}), Uninstalled);
  EXPECT_EQ(linkTarget(desktopLink()), otherGame);
  EXPECT_FALSE(fs::exists(programsLink()));
}

TEST_F(Uninstall, AReinstallJoinsTheRecordsAndUpdatesTheEntry) {
  const std::string folder = install("again", InstallScope::User, {{"Marlowvane.exe", "one"}, {"old.txt", "old"}});
  // old.txt stays on disk but is not among the files unpacked now. The second record must
  // therefore take over the names in the first, or the uninstall would leave old.txt behind as a
  // file it does not know.
  unpack(folder, {{"Marlowvane.exe", std::string(4096, 'n')}, {"new.txt", "new"}});
  ASSERT_TRUE(recordInstall(folder, unpacked, InstallScope::User));
  // 4099 / 1024 is just over 4, so dropping the fraction or rounding to the nearest would give 4.
  EXPECT_EQ(entryNumber(HKEY_CURRENT_USER, L"EstimatedSize"), 5u) << "4099 bytes, in KB rounded up";
  EXPECT_EQ(entryText(HKEY_CURRENT_USER, L"InstallLocation"), wide(folder));

  EXPECT_EQ(uninstall({"/uninstall", "/quiet", folder}), Uninstalled);
  EXPECT_FALSE(fs::exists(folder)) << "the first install's old.txt went too";
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
}

TEST_F(Uninstall, AnInstallElsewhereReplacesTheEntryWhichTheFirstFoldersUninstallLeaves) {
  const std::string first = install("first");
  // The second install takes over the one entry and both links, while the first folder keeps its
  // own files and record.
  const std::string second = install("second");
  EXPECT_EQ(entryText(HKEY_CURRENT_USER, L"InstallLocation"), wide(second));

  // The entry and the links name the other folder by now. The uninstaller has to compare them with
  // the folder it was given, or removing the first game would take the second out of the installed
  // programs.
  EXPECT_EQ(uninstall({"/uninstall", "/quiet", first}), Uninstalled);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(entryText(HKEY_CURRENT_USER, L"InstallLocation"), wide(second));
  EXPECT_EQ(linkTarget(desktopLink()), second + "\\Marlowvane.exe") << "the second install's shortcut";

  EXPECT_EQ(uninstall({"/uninstall", "/quiet", second}), Uninstalled);
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
  EXPECT_FALSE(fs::exists(desktopLink()));
}

TEST_F(Uninstall, AnInstallIntoTheLongestFolderTheWindowGivesGoesWithItsEntry) {
  const std::string folder = longestFolder("uninstall");
  // The steps of install() are called one by one because the folder comes from longestFolder; no
  // shortcuts are made.
  unpack(folder, gameFiles);
  ASSERT_TRUE(recordInstall(folder, unpacked, InstallScope::User));
  ASSERT_EQ(entryText(HKEY_CURRENT_USER, L"InstallLocation"), wide(folder));
  ASSERT_TRUE(fileExists(folder + "\\Marlowvane.exe"));

  EXPECT_EQ(uninstall({"/uninstall", "/quiet", folder}), Uninstalled);
  EXPECT_FALSE(fileExists(folder));
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
}

TEST_F(Uninstall, AFileInUseIsNamedAndTheEntryStaysForAnotherTry) {
  const std::string folder = install("in use");
  // As the running game holds its own executable: no sharing of deletion.
  HANDLE game = CreateFileW(wide(folder + "\\Marlowvane.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(game, INVALID_HANDLE_VALUE);
  // The held file does not stop the run: the other game files still go, and the exit code tells
  // that something stayed.
  EXPECT_EQ(uninstall({"/uninstall", folder}), SomeNotRemoved);
  CloseHandle(game);

  // The uninstaller and its record stay beside the file that could not be removed, because the
  // registered command needs them for another try. The game's folders are empty and already gone.
  EXPECT_EQ(treeOf(folder), (std::set<std::string>{"Marlowvane.exe", "Uninstall.exe", "Uninstall.dat"}));
  EXPECT_TRUE(hasEntry(HKEY_CURRENT_USER));
  EXPECT_FALSE(fs::exists(desktopLink()));
  EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{
                               question(folder),
                               box("Warning",
                                   "These could not be removed, perhaps because the game is running:\n"
                                   "  Marlowvane.exe\n"
                                   "Close the game and uninstall Marlowvane again; everything else was removed.",
                                   BoxIcon::Warning)}));

  boxes.clear();
  // Works from the record kept above. Files that the first run already removed must not count as
  // failures now.
  EXPECT_EQ(uninstall({"/uninstall", "/quiet", folder}), Uninstalled);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
}

// Changes to a record that install wrote, each making it one that must not be trusted.
struct DamageCase {
  const char* name;
  // Takes the record's text and the path of a file beside the game folder, and returns the text to
  // write back. The lambdas in the table capture nothing, so they convert to this plain function
  // pointer.
  std::string (*damage)(const std::string& record, const std::string& outside);
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class UninstallWithADamagedRecord : public Uninstall, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(UninstallWithADamagedRecord, RemovesNothingAndSaysSo) {
  const std::string folder = install(std::string("damaged ") + GetParam().name);
  // One level above the game folder, which is where ..\outside.txt in a forged record would lead.
  const std::string outside = fs::path(folder).parent_path().string() + "\\outside.txt";
  writeFileBytes(outside, "not the game's");
  const std::string recordFile = folder + "\\Uninstall.dat";
  writeFileBytes(recordFile, GetParam().damage(readFileBytes(recordFile), outside));

  EXPECT_EQ(uninstall({"/uninstall", folder}), RecordDamaged);
  // Forged records list readme.txt ahead of the bad name. It must still be here, so the names have
  // to be checked before the first deletion and not one by one along the way.
  EXPECT_EQ(treeOf(folder), installedTree());
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(hasEntry(HKEY_CURRENT_USER));
  EXPECT_TRUE(fs::exists(desktopLink()));
  EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{
                               question(folder),
                               box("Error",
                                   "The record of the installed files is damaged, so nothing was removed:\n" +
                                       recordFile + "\nDelete the folder yourself once you have kept what you need from it.",
                                   BoxIcon::Error)}));
}

// A record whose lines are in order and whose digest matches, naming outside.
std::string forgedRecord(const std::string& name) {
  // With the form in order, only a check of the names themselves can refuse such a record.
  InstallRecord record;
  record.files = {"readme.txt", name};
  return recordText(record);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, UninstallWithADamagedRecord,
    ::testing::Values(
        DamageCase{"empty", [](const std::string&, const std::string&) { return std::string(); }},
        DamageCase{"cut", [](const std::string& record, const std::string&) { return record.substr(0, record.size() / 2); }},
        DamageCase{"without its end", [](const std::string& record, const std::string&) {
                     return record.substr(0, record.rfind("end "));
                   }},
        DamageCase{"a letter changed", [](const std::string& record, const std::string&) {
                     std::string changed = record;
                     // readme.txt becomes Readme.txt, which has the same length and on Windows
                     // names the same file. The record must be refused all the same, because its
                     // text is no longer what the install wrote.
                     changed[changed.find("readme")] = 'R';
                     return changed;
                   }},
        DamageCase{"a line added", [](const std::string& record, const std::string&) {
                     // If accepted, this line would have the uninstaller delete a saved game that
                     // the install never wrote.
                     return "file saves\\slot1.sav\n" + record;
                   }},
        DamageCase{"a name going up", [](const std::string&, const std::string&) { return forgedRecord("..\\outside.txt"); }},
        DamageCase{"an absolute name", [](const std::string&, const std::string& outside) { return forgedRecord(outside); }},
        DamageCase{"a rooted name", [](const std::string&, const std::string& outside) {
                     // Drops the drive, so C:\x\outside.txt becomes \x\outside.txt, which still
                     // leads to a fixed place on the current drive and not into the game folder.
                     return forgedRecord(outside.substr(2));
                   }},
        DamageCase{"a forward slash", [](const std::string&, const std::string&) { return forgedRecord("data/../../outside.txt"); }}));

TEST_F(Uninstall, ASecondUninstallRemovesWhatIsLeftAndSaysSo) {
  const std::string folder = install("twice");
  EXPECT_EQ(uninstall({"/uninstall", "/quiet", folder}), Uninstalled);
  // Left over: a shortcut made again by hand.
  ASSERT_TRUE(createShortcut(folder + "\\Marlowvane.exe", "Marlowvane", 1));

  // A missing record is not the same as a damaged one: an empty Uninstall.dat is refused with
  // nothing removed, while here the run finishes and reports success.
  EXPECT_EQ(uninstall({"/uninstall", folder}), Uninstalled);
  EXPECT_FALSE(fs::exists(programsLink()));
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
  EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{question(folder), alreadyRemoved(folder)}));
}

TEST_F(Uninstall, AfterTheFolderWasDeletedByHandRemovesTheShortcutsAndTheEntry) {
  const std::string folder = install("deleted by hand");
  // This takes the record away too, so the folder named on the command line is what tells which
  // links and entry are meant.
  fs::remove_all(folder);

  EXPECT_EQ(uninstall({"/uninstall", folder}), Uninstalled);
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
  EXPECT_FALSE(fs::exists(desktopLink()));
  EXPECT_FALSE(fs::exists(programsLink()));
  EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{question(folder), alreadyRemoved(folder)}));
}

TEST_F(Uninstall, OnlyItsOwnCommandLinesStartTheUninstaller) {
  // None of these has /uninstall after the program name, so runUninstallMode must leave them to
  // the installer.
  for (std::vector<std::string> installerCommand : {std::vector<std::string>{}, {"/other"}, {"C:\\Games"}}) {
    installerCommand.insert(installerCommand.begin(), "MarlowvaneInstaller.exe");
    std::vector<char*> argv;
    for (std::string& argument : installerCommand) argv.push_back(argument.data());
    // Asks whether the optional is empty, not what it holds: a returned exit code of 0 would still
    // fail here.
    EXPECT_FALSE(runUninstallMode(static_cast<int>(argv.size()), argv.data())) << argv.size();
  }
  EXPECT_EQ(uninstall({"/uninstall"}), BadCommand);
  EXPECT_EQ(uninstall({"/uninstall", "/quiet"}), BadCommand);
  EXPECT_EQ(uninstall({"/uninstall", "a", "b"}), BadCommand);
  // Three bad commands give two boxes, because /quiet silences even the message about its own
  // missing folder. The parentheses pick the vector constructor that repeats one box twice.
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>(
                               2, box("Error", "Uninstall with: Uninstall.exe /uninstall [/quiet] FOLDER", BoxIcon::Error)));
}

}  // namespace
