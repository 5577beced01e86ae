// The uninstaller's mode as Settings > Apps starts it, in this process: its
// command lines, its question, the box that tells what it did and its exit
// codes; and the words the install run gives the shortcuts' and the record's
// failures.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "installed_game.h"
#include "message_boxes.h"
#include "messages.h"
#include "program_locks.h"
#include "shortcut.h"
#include "system_error_text.h"
#include "test_environment.h"
#include "uninstall.h"
#include "uninstall_mode.h"

// Runs the uninstaller's entry point inside the test process against a folder that the
// InstalledGame fixture has filled, then compares the exit code, the names left in the folder, the
// registry entry and the boxes shown, in their order. An observer in the UninstallMode fixture
// answers the question from questionAnswer and first runs whileAsking, so a test sets both before
// it calls uninstall. Boxes gather over all runs of a test, so one that checks a second run by
// itself clears them in between. The last two tests start no uninstaller: they compare the Box
// values made for the install run, with the two operators defined first.
bool operator==(const Box& a, const Box& b) { return a.text == b.text && a.caption == b.caption && a.style == b.style; }

// Google Test finds this and the comparison by the argument's type, so both stand outside the
// unnamed namespace, where that lookup would miss them. Without it a failed comparison would not
// show the box's words.
std::ostream& operator<<(std::ostream& out, const Box& box) {
  return out << "{" << box.caption << " | " << box.text << " | style " << box.style << "}";
}

namespace {

namespace fs = std::filesystem;
using namespace installed_game;

// Besides being an expected caption, this is half of how the observer knows the question, so a
// changed caption leaves the question without the test's answer.
const char* const uninstallCaption = "Uninstall Marlowvane";

// Takes the caption before the text, as MessageBoxRecord does; Box, used at the end, has the text
// first.
MessageBoxRecord box(const char* caption, const std::string& text, BoxIcon icon) { return {caption, text, icon}; }

// The folder is expected in the spelling install returned, whatever spelling the command line had.
MessageBoxRecord question(const std::string& folder) {
  return box(uninstallCaption,
             "Remove Marlowvane and the files it installed from\n" + folder +
                 "?\nFiles made there since, such as saved games, are kept.",
             BoxIcon::Question);
}

MessageBoxRecord removedBox() { return box(uninstallCaption, "Marlowvane was removed.", BoxIcon::Information); }

MessageBoxRecord alreadyRemoved(const std::string& folder) {
  return box(uninstallCaption,
             "Marlowvane had already been removed from\n" + folder +
                 "\nIts shortcuts and its entry in the installed programs are removed now.",
             BoxIcon::Information);
}

// The list comes ready made, each name led by a line break and two spaces, so it follows the colon
// directly.
MessageBoxRecord notRemoved(const std::string& list) {
  return box("Warning",
             "These could not be removed, perhaps because the game is running:" + list +
                 "\nClose the game and uninstall Marlowvane again; everything else was removed.",
             BoxIcon::Warning);
}

class UninstallMode : public InstalledGame {
 protected:
  // The uninstaller's command line after its program name.
  int uninstall(std::vector<std::string> arguments) {
    // The program name takes argv[0], so two arguments make an argc of 3. It goes in before the
    // pointers are taken, because inserting later would move the strings they point into.
    arguments.insert(arguments.begin(), "Uninstall.exe");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    // An empty result means that the command line was not the uninstaller's. That fails the test
    // here, and value_or lets it run on with -1 where value() would throw.
    const std::optional<int> exitCode = runUninstallMode(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(exitCode.has_value());
    return exitCode.value_or(-1);
  }

  // The question is answered with answer, every other box with OK.
  void answerTheQuestionWith(int answer) { questionAnswer = answer; }

  // Yes unless a test says otherwise. The observer reads it when the question appears, not when
  // the fixture is made.
  int questionAnswer = IDYES;
  // Runs while the question is open.
  std::function<void()> whileAsking;
  // Declared after the two members its callback reads, so they are constructed before it and
  // destroyed after it.
  MessageBoxObserver boxes{[this](const MessageBoxRecord& seen) {
    // Caption and icon are both needed: the box that reports the removal has the same caption with
    // the Information icon, and must not run the hook or get the question's answer.
    if (seen.caption != uninstallCaption || seen.icon != BoxIcon::Question) return;
    // The hook runs before the answer is given, so the uninstall is still waiting in its question.
    // Calling an empty std::function would throw, hence the check.
    if (whileAsking) whileAsking();
    boxes.answerWith(questionAnswer);
  }};
};

struct KeptCase {
  const char* name;
  bool quiet;
};

// Shows the case by its name in the test output in place of the bytes of the struct.
void PrintTo(const KeptCase& c, std::ostream* out) { *out << c.name; }

class UninstallKeepingASave : public UninstallMode, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(UninstallKeepingASave, RemovesWhatTheInstallWroteAndNamesWhatItKept) {
  const std::string folder = install(GetParam().name);
  writeFileBytes(folder + "\\saves\\slot1.sav", "level 3");
  fs::create_directories(folder + "\\screenshots");
  writeFileBytes(folder + "\\screenshots\\first.png", "png");

  std::vector<std::string> command = {"/uninstall", folder};
  // Puts the switch between the other two: /uninstall /quiet FOLDER.
  if (GetParam().quiet) command.insert(command.begin() + 1, "/quiet");
  EXPECT_EQ(uninstall(command), Uninstalled);

  // The tree lists folders as well as files, so the folders around kept files must stay too, while
  // the box further down names the files alone.
  EXPECT_EQ(treeOf(folder),
            (std::set<std::string>{"saves", "saves\\slot1.sav", "screenshots", "screenshots\\first.png"}));
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
  // A quiet run must show nothing at all, not even the question; the kept files do not change its
  // exit code either.
  const std::vector<MessageBoxRecord> expected =
      GetParam().quiet ? std::vector<MessageBoxRecord>{}
                       : std::vector<MessageBoxRecord>{
                             question(folder),
                             box(uninstallCaption,
                                 "Marlowvane was removed.\nThese files were not installed with it and are kept in\n" +
                                     folder + ":\n  saves\\slot1.sav\n  screenshots\\first.png",
                                 BoxIcon::Information)};
  EXPECT_EQ(boxes.boxes(), expected);
}

INSTANTIATE_TEST_SUITE_P(Commands, UninstallKeepingASave,
                         ::testing::Values(KeptCase{"asking", false}, KeptCase{"quiet", true}));

TEST_F(UninstallMode, NamesTenKeptFilesInTheirOrderAndCountTheRest) {
  const std::string folder = install("many kept");
  // Twelve saves, with b written before a, so that the order expected below cannot come from the
  // order of creation.
  for (const char* name : {"b", "a", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}) {
    writeFileBytes(folder + "\\saves\\" + name + ".sav", name);
  }
  writeFileBytes(folder + "\\saves-old.txt", "old");

  EXPECT_EQ(uninstall({"/uninstall", folder}), Uninstalled);
  std::string list;
  // Whole paths are compared as text: the hyphen sorts before the backslash, so saves-old.txt
  // comes ahead of everything in saves. With it, a to i make up the ten names.
  for (const char* name : {"saves-old.txt", "saves\\a.sav", "saves\\b.sav", "saves\\c.sav", "saves\\d.sav",
                           "saves\\e.sav", "saves\\f.sav", "saves\\g.sav", "saves\\h.sav", "saves\\i.sav"}) {
    list += std::string("\n  ") + name;
  }
  // Thirteen files are kept, twelve saves and saves-old.txt; ten are named, which leaves j, k and
  // l as the 3 more.
  EXPECT_EQ(boxes.boxes(),
            (std::vector<MessageBoxRecord>{
                question(folder),
                box(uninstallCaption,
                    "Marlowvane was removed.\nThese files were not installed with it and are kept in\n" + folder +
                        ":" + list + "\n  and 3 more",
                    BoxIcon::Information)}));
}

TEST_F(UninstallMode, WithNothingElseInTheFolderSaysItWasRemoved) {
  const std::string folder = install("whole");
  EXPECT_EQ(uninstall({"/uninstall", folder}), Uninstalled);
  // With nothing to keep, the install folder itself goes as well, and the box leaves out the list.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{question(folder), removedBox()}));
}

TEST_F(UninstallMode, SayingNoRemovesNothing) {
  const std::string folder = install("declined");
  answerTheQuestionWith(IDNO);
  EXPECT_EQ(uninstall({"/uninstall", folder}), Declined);
  EXPECT_EQ(treeOf(folder), installedTree());
  EXPECT_TRUE(hasEntry(HKEY_CURRENT_USER));
  EXPECT_TRUE(fs::exists(desktopLink()));
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{question(folder)});
}

// What stays in the way of an uninstall, and how the warning names it.
struct InTheWayCase {
  const char* name;
  // Fills held when the obstacle is an open file, which then stays open after the call until the
  // test resets it; the entry case leaves it empty. A plain function pointer, so the lambdas given
  // for it cannot capture.
  void (*hold)(const std::string& folder, std::optional<HeldOpen>& held);
  // Called while the test runs, not when the cases are registered, because the text can depend on
  // the folder or on the desktop link's path.
  std::string (*listed)(const std::string& folder);
};

void PrintTo(const InTheWayCase& c, std::ostream* out) { *out << c.name; }

class UninstallWithSomethingInTheWay : public UninstallMode, public ::testing::WithParamInterface<InTheWayCase> {};

TEST_P(UninstallWithSomethingInTheWay, NamesItAndCanBeDoneAgain) {
  const InTheWayCase& c = GetParam();
  const std::string folder = install(std::string("in the way ") + c.name);
  std::optional<HeldOpen> held;
  c.hold(folder, held);
  EXPECT_EQ(uninstall({"/uninstall", folder}), SomeNotRemoved);
  // The file must be let go before the second uninstall, which is expected to remove everything.
  held.reset();
  // Removes the key that blocks the entry case, since RegDeleteKeyW does not delete a key that has
  // subkeys. The result is ignored because the other cases add no such key.
  RegDeleteKeyW(HKEY_CURRENT_USER, (std::wstring(entryKey) + L"\\Kept").c_str());
  // The entry outlives a partial removal in each case, so the user can still start the uninstall
  // again from the list of programs.
  EXPECT_TRUE(hasEntry(HKEY_CURRENT_USER));
  EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{question(folder), notRemoved(c.listed(folder))}));

  // Without this the first run's question and warning would fail the check that the quiet run
  // showed nothing.
  boxes.clear();
  EXPECT_EQ(uninstall({"/uninstall", "/quiet", folder}), Uninstalled);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
  EXPECT_TRUE(boxes.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Holders, UninstallWithSomethingInTheWay,
    ::testing::Values(
        // As the running game holds its own executable.
        InTheWayCase{"game",
                     [](const std::string& folder, std::optional<HeldOpen>& held) {
                       // A file of the install is listed relative to the folder, whereas the
                       // shortcut, which lies outside it, is listed by its full path.
                       held.emplace(folder + "\\Marlowvane.exe");
                     },
                     [](const std::string&) { return std::string("\n  Marlowvane.exe"); }},
        InTheWayCase{"shortcut",
                     [](const std::string&, std::optional<HeldOpen>& held) { held.emplace(desktopLink()); },
                     [](const std::string&) { return "\n  " + desktopLink(); }},
        InTheWayCase{"entry",
                     [](const std::string&, std::optional<HeldOpen>&) { addKeyUnderTheEntry(HKEY_CURRENT_USER); },
                     [](const std::string&) {
                       // Only this case gives a reason: the system's text for the refusal to
                       // delete a key that still has a subkey.
                       return "\n  the entry in the list of installed programs (" +
                              systemErrorText(ERROR_ACCESS_DENIED) + ")";
                     }}),
    [](const ::testing::TestParamInfo<InTheWayCase>& info) { return std::string(info.param.name); });

class UninstallWithADamagedRecord : public UninstallMode, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(UninstallWithADamagedRecord, RemovesNothingAndSaysSo) {
  const std::string folder = install(std::string("damaged ") + GetParam().name);
  const std::string recordFile = folder + "\\Uninstall.dat";
  const std::string record = readFileBytes(recordFile);
  // Half of a real record: it starts as a valid one does and breaks off, as after an interrupted
  // write.
  writeFileBytes(recordFile, record.substr(0, record.size() / 2));

  std::vector<std::string> command = {"/uninstall", folder};
  if (GetParam().quiet) command.insert(command.begin() + 1, "/quiet");
  EXPECT_EQ(uninstall(command), RecordDamaged);
  // The tree holds names and not contents, so the shortened record still counts as present.
  EXPECT_EQ(treeOf(folder), installedTree());
  EXPECT_TRUE(hasEntry(HKEY_CURRENT_USER));
  const std::vector<MessageBoxRecord> expected =
      GetParam().quiet
          ? std::vector<MessageBoxRecord>{}
          : std::vector<MessageBoxRecord>{
                question(folder),
                box("Error",
                    "The record of the installed files is damaged, so nothing was removed:\n" + recordFile +
                        "\nDelete the folder yourself once you have kept what you need from it.",
                    BoxIcon::Error)};
  EXPECT_EQ(boxes.boxes(), expected);
}

INSTANTIATE_TEST_SUITE_P(Commands, UninstallWithADamagedRecord,
                         ::testing::Values(KeptCase{"asking", false}, KeptCase{"quiet", true}));

TEST_F(UninstallMode, ASecondUninstallSaysTheGameHadAlreadyGone) {
  const std::string folder = install("twice");
  EXPECT_EQ(uninstall({"/uninstall", "/quiet", folder}), Uninstalled);
  // Left over: a shortcut made again by hand.
  ASSERT_TRUE(createShortcut(fs::path(folder) / "Marlowvane.exe", ShortcutFolder::AllUsersPrograms).saved());

  // Finding the game gone already is a success with the same exit code; only the box differs. The
  // first run was quiet, so the boxes below are this run's alone.
  EXPECT_EQ(uninstall({"/uninstall", folder}), Uninstalled);
  EXPECT_FALSE(fs::exists(programsLink()));
  EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{question(folder), alreadyRemoved(folder)}));
}

MessageBoxRecord folderInUse(const std::string& folder) {
  return box(uninstallCaption,
             "Marlowvane cannot be uninstalled from\n" + folder +
                 "\nwhile another program installs or uninstalls it there.\nTry again once that has finished.",
             BoxIcon::Warning);
}

// While another program holds the folder's lock (an install run, another
// uninstall), nothing is removed; the uninstall holds it from its question on.
TEST_P(UninstallKeepingASave, IsRefusedWhileAnotherProgramWorksInTheFolder) {
  const std::string folder = install(std::string("in use by another ") + GetParam().name);
  std::vector<std::string> command = {"/uninstall", folder};
  if (GetParam().quiet) command.insert(command.begin() + 1, "/quiet");
  {
    // Held only to the end of this block, where its destructor gives the lock back.
    const std::optional<ProgramLock> other = takeFolderLock(folder);
    ASSERT_TRUE(other);
    EXPECT_EQ(uninstall(command), FolderInUse);
  }
  EXPECT_EQ(treeOf(folder), installedTree());
  EXPECT_TRUE(hasEntry(HKEY_CURRENT_USER));
  // The refusal stands in place of the question, so the lock is tried before the user is asked
  // anything.
  EXPECT_EQ(boxes.boxes(), GetParam().quiet ? std::vector<MessageBoxRecord>{}
                                            : std::vector<MessageBoxRecord>{folderInUse(folder)});

  boxes.clear();
  EXPECT_EQ(uninstall(command), Uninstalled) << "the lock went with the other program";
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(UninstallMode, HoldsTheFoldersLockWhileItsQuestionIsOpen) {
  const std::string folder = install("asking");
  std::optional<bool> lockFree;
  // If the lock could be taken here, it would be released again at the end of the statement.
  whileAsking = [&] { lockFree = takeFolderLock(folder).has_value(); };
  answerTheQuestionWith(IDNO);
  EXPECT_EQ(uninstall({"/uninstall", folder}), Declined);
  // An optional tells a refused lock from a hook that never ran: an empty one is not equal to
  // false, so the test also fails when no question was shown.
  EXPECT_EQ(lockFree, false);
  EXPECT_TRUE(takeFolderLock(folder)) << "and lets it go when it ends";
}

// The folder is taken in the one spelling of an install folder, as the entry has it.
TEST_F(UninstallMode, TakesTheFolderWithATrailingSeparatorOrARelativeStep) {
  const std::string folder = install("spelling");
  // Steps up out of the install folder and back into it, with a separator at the end: another
  // spelling of the same place. The entry must still be found, and the question must show the
  // plain spelling.
  const std::string spelled = folder + "\\..\\Marlowvane\\";
  EXPECT_EQ(uninstall({"/uninstall", spelled}), Uninstalled);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(hasEntry(HKEY_CURRENT_USER));
  EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{question(folder), removedBox()}));
}

TEST_F(UninstallMode, OnlyItsOwnCommandLinesStartTheUninstaller) {
  for (std::vector<std::string> installerCommand :
       {std::vector<std::string>{}, {"/other"}, {"C:\\Games"}, {"/remove-uninstaller"}}) {
    installerCommand.insert(installerCommand.begin(), "MarlowvaneInstaller.exe");
    std::vector<char*> argv;
    for (std::string& argument : installerCommand) argv.push_back(argument.data());
    // Tests whether there is a result, not its value: an exit code of 0 would fail here too. An
    // empty result leaves the command line to the installer.
    EXPECT_FALSE(runUninstallMode(static_cast<int>(argv.size()), argv.data())) << argv.size();
  }
  EXPECT_EQ(uninstall({"/uninstall"}), BadCommand);
  // The switch is not taken for a folder, so this command lacks one.
  EXPECT_EQ(uninstall({"/uninstall", "/quiet"}), BadCommand);
  EXPECT_EQ(uninstall({"/uninstall", "a", "b"}), BadCommand);
  EXPECT_EQ(uninstall({"/uninstall", "/quiet", "a", "b"}), BadCommand);
  const MessageBoxRecord usage = box("Error", "Uninstall with: Uninstall.exe /uninstall [/quiet] FOLDER", BoxIcon::Error);
  // Four bad commands but two boxes: the two with /quiet report by exit code alone.
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>(2, usage));
}

// The install run shows these boxes as they are given.
using InstallWords = InstalledGame;

TEST_F(InstallWords, AnInstallLeftOutOfTheInstalledProgramsSaysWhereAndWhy) {
  const std::string folder = freshFolder("uninstall\\unlisted") + "\\Marlowvane";
  unpack(folder, gameFiles);
  // A folder where the uninstaller's file should go makes writing that file fail with access
  // denied, the reason expected in the box.
  fs::create_directories(folder + "\\Uninstall.exe");
  const std::optional<RecordFailure> failure = recordInstall(folder, unpacked, InstallScope::User);
  ASSERT_TRUE(failure);
  EXPECT_EQ(notRecordedBox(folder, *failure),
            (Box{"Marlowvane is installed, but it could not be added to the installed programs:\n" + folder +
                     "\nReason: " + systemErrorText(ERROR_ACCESS_DENIED),
                 "Warning", MB_ICONWARNING}));
}

TEST_F(InstallWords, AShortcutThatCouldNotSetUpCOMSaysSoAndAFailedSaveLeavesItToTheRun) {
  const fs::path target = fs::path(freshFolder("uninstall\\words")) / "Marlowvane.exe";
  std::optional<Box> comBox;
  // COM is set up per thread, and a thread's mode cannot be changed once chosen. A thread of its
  // own, already multithreaded, makes createShortcut's setup fail and leaves the test's thread as
  // it was.
  std::thread multithreaded([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    comBox = shortcutStepBox(createShortcut(target, ShortcutFolder::Desktop));
    CoUninitialize();
  });
  // Only after the join may comBox be read, as the other thread writes it.
  multithreaded.join();
  EXPECT_EQ(comBox, (Box{"Failed to initialize COM", "Error", MB_OK | MB_ICONERROR}));

  // A folder at the link's own path keeps the shortcut from being saved, although COM works. It is
  // removed before the checks so that it does not stand in the way of later tests.
  fs::create_directories(desktopLink());
  const ShortcutOutcome blocked = createShortcut(target, ShortcutFolder::Desktop);
  fs::remove(desktopLink());
  // No box from this step for a failed save; the run makes that one from saved(), as the next line
  // does.
  EXPECT_EQ(shortcutStepBox(blocked), std::nullopt);
  EXPECT_EQ(desktopShortcutBox(blocked.saved()), (Box{"Failed to create shortcut", "Warning", MB_ICONWARNING}));
}

}  // namespace
