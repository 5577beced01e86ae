// The install run behind the "Download" button, driven through the real
// window procedure against the loopback HTTPS server, with real archives.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "boxes.h"
#include "install_run.h"
#include "main_window.h"
#include "message_boxes.h"
#include "download_pace.h"
#include "game_start.h"
#include "messages.h"
#include "installed_game.h"
#include "program_locks.h"
#include "stand_in_taskbar.h"
#include "status_reports.h"
#include "test_environment.h"
#include "uninstall_mode.h"

namespace fs = std::filesystem;

namespace {

// Two minutes for one whole test, since the fixture holds one Watchdog: a test that loops over
// several cases spends the same allowance on all of them together.
const DWORD hangDeadlineMs = 120000;

// Ends the test program when a run hangs (a box nobody answers, a stuck transfer).
class Watchdog {
 public:
  // A manual-reset event that starts unsignalled. It is made in the initialiser list because the
  // thread started in the body takes the handle as its argument.
  Watchdog() : done(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    thread = CreateThread(nullptr, 0, watch, done, 0, nullptr);
  }
  // The order matters: signal, wait for the thread to leave, and only then close the handles.
  // Closing the event first would pull it away from a thread that is still waiting on it.
  ~Watchdog() {
    SetEvent(done);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(done);
  }

 private:
  static DWORD WINAPI watch(void* event) {
    // Only a timeout ends the program; a signalled event means the test finished and the thread
    // just returns. The message is flushed by endl first, because TerminateProcess runs no
    // destructors or exit handlers. A plain test failure would not help, as the test's own thread
    // is the one that is stuck.
    if (WaitForSingleObject(event, hangDeadlineMs) == WAIT_TIMEOUT) {
      std::cerr << "install_run_test: a run hung; ending the test program" << std::endl;
      TerminateProcess(GetCurrentProcess(), 3);
    }
    return 0;
  }
  HANDLE done;
  HANDLE thread;
};

// One window for every test, as the installer has one for every run; its
// taskbar button is the test's stand-in. It starts where no install is listed.
MainWindow& theWindow() {
  static const bool standInRegistered = (registerStandInTaskbar(), installed_game::forgetInstalls(), true);
  static MainWindow window(GetModuleHandleA(nullptr), InstallScope::User);
  (void)standInRegistered;
  return window;
}

HWND mainWindow() { return theWindow().handle(); }
Downloader& downloader() { return theWindow().downloader(); }
bool installUnderWay() { return theWindow().installUnderWay(); }

HWND control(int id) { return GetDlgItem(mainWindow(), id); }
HWND folderEdit() { return control(folderEditId); }
HWND shortcutCheckbox() { return control(shortcutCheckboxId); }
HWND editButton() { return control(editButtonId); }
HWND progressBar() { return control(progressBarId); }
HWND statusLine() { return control(statusLineId); }

// Runs the window's messages through the program's own loop step until the
// condition holds.
void pumpUntil(const std::function<bool()>& done) {
  // The condition is tested before each sweep, so one that already holds handles no message at
  // all. It is tested again only when the queue is empty, not after each message.
  while (!done()) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) handleMessage(mainWindow(), message);
    // Sleeps until a message arrives, but for 10 ms at most: a condition may be changed by another
    // thread that sends no message, as the flag in whilePumping is.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// Returns at once when no run is under way. Call it only after a press that was sent, and so
// already handled; after a posted key or click first wait for installUnderWay() to become true, as
// EnterStartsARun does.
void waitForRunEnd() {
  pumpUntil([] { return !installUnderWay(); });
}

HWND downloadButton() { return GetDlgItem(mainWindow(), downloadButtonId); }

ULONGLONG lastClick = 0;

// The press's time is taken when the window has handled it: the window
// times the double-click from its run's start, which it takes after its
// own look at the folder and at the installs listed.
void clickDownload() {
  SendMessageA(mainWindow(), WM_COMMAND, MAKEWPARAM(downloadButtonId, BN_CLICKED),
               reinterpret_cast<LPARAM>(downloadButton()));
  lastClick = GetTickCount64();
}

// A press of "Stop" within the double-click time of the press that started
// the run is taken for the second half of a double-click; a user's stop comes later.
void waitPastDoubleClick() {
  pumpUntil([] { return GetTickCount64() - lastClick > GetDoubleClickTime(); });
}

std::string installedText(const std::string& folder) { return "Marlowvane is installed in " + folder + "."; }

// Tells the stop question from the run's other boxes: answerStopWithYes compares this caption
// before it changes an answer.
const char* const stopQuestionCaption = "Marlowvane Installer";

// The same name leads to three kinds of fixture: "game.zip" is the archive, "game" the tree it
// should unpack to, and "game.entries" the number of its entries.
std::string fixture(const std::string& name) { return testSetting("MARLOWVANE_TEST_FIXTURES") + "\\install\\" + name; }

// One fixed file that all tests overwrite, so what a run downloads is whatever was put here last.
// A test has to serve its archive before it presses the button, and two runs of these tests cannot
// share one server folder.
std::string servedPath() { return testSetting("MARLOWVANE_TEST_WWW") + "\\download\\download\\Marlowvane.zip"; }

void serveBytes(const std::string& bytes) { writeFileBytes(servedPath(), bytes); }

// With the file gone the server answers 404. Removing a file that is already missing is no error,
// so this also works when nothing was served before.
void serveNothing() { fs::remove(servedPath()); }

fs::path knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path))) throw std::runtime_error("SHGetKnownFolderPath failed");
  fs::path folder(path);
  // The shell allocated the text, so it is freed here, after fs::path has taken its own copy.
  CoTaskMemFree(path);
  return folder;
}

// These three take no arguments and look the folder up at each call, which lets BlockedCase keep
// them as plain function pointers and call them only when its test runs.
fs::path desktopLink() { return knownFolder(FOLDERID_Desktop) / "Marlowvane.lnk"; }
fs::path programsLink() { return knownFolder(FOLDERID_CommonPrograms) / "Marlowvane.lnk"; }
fs::path userProgramsLink() { return knownFolder(FOLDERID_Programs) / "Marlowvane.lnk"; }

struct LinkContents {
  fs::path target;
  fs::path workingDirectory;
  bool operator==(const LinkContents& other) const {
    // Compares the exact text. Comparing the paths themselves goes element by element and would
    // let a doubled backslash pass, whereas a shortcut's text should be right to the character.
    return target.native() == other.target.native() && workingDirectory.native() == other.workingDirectory.native();
  }
};

// Used by GoogleTest when a comparison fails. The paths come out quoted, with their backslashes
// doubled.
std::ostream& operator<<(std::ostream& out, const LinkContents& link) {
  return out << "{target " << link.target << ", working directory " << link.workingDirectory << "}";
}

// The shortcut a run should make for an install folder.
LinkContents linkTo(const fs::path& folder) { return {folder.native() + L"\\Marlowvane.exe", folder}; }

// Reads a saved shortcut back through the shell's own link object, in wide text.
LinkContents readLink(const fs::path& file) {
  // Stays empty when any step below fails, so a missing or unreadable shortcut shows up as a
  // mismatch with linkTo() and not as a crash.
  LinkContents contents;
  // Paired with the CoUninitialize below. COM counts these calls for each thread, so a thread that
  // had already initialised it the same way stays initialised afterwards.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
      if (SUCCEEDED(persist->Load(file.wstring().c_str(), STGM_READ))) {
        // One buffer serves both texts, so the target has to be copied out before the working
        // directory overwrites it. It holds MAX_PATH characters, which is too short for the folder
        // of the longest-name test; that test does not read its links.
        wchar_t text[MAX_PATH] = {};
        // SLGP_RAWPATH asks for the path as it is stored in the link, without environment
        // variables being expanded.
        link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
        contents.target = text;
        link->GetWorkingDirectory(text, MAX_PATH);
        contents.workingDirectory = text;
      }
      persist->Release();
    }
    // Both interfaces are released before CoUninitialize, since an object may not be used once COM
    // has been shut down for the thread.
    link->Release();
  }
  CoUninitialize();
  return contents;
}

// A file's size and a digest of its bytes: enough to tell two files apart,
// short enough to read in a failure.
std::string summaryOf(const fs::path& file) {
  // Opened as binary so that line ends are counted as they are. A file that cannot be opened reads
  // as empty and gives the summary of an empty file, so check for existence separately where that
  // difference matters. The digest can be compared only within one run of the program.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string content = bytes.str();
  return std::to_string(content.size()) + " bytes, digest " + std::to_string(std::hash<std::string>{}(content));
}

// Every file and folder under root by its relative name.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  // Throws when root does not exist, so a comparison with an empty tree still demands that the
  // folder is there.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The names use forward slashes, for instance "data/levels/level1.bin", and are relative, so a
    // fixture and an install folder give the same keys.
    const std::string name = fs::relative(entry.path(), root).generic_u8string();
    tree[name] = entry.is_directory() ? "folder" : summaryOf(entry.path());
  }
  return tree;
}

// Drops the archive alone. A download record left beside it, "Marlowvane.zip.resume", stays in the
// tree and makes the comparison fail.
std::map<std::string, std::string> treeWithoutArchive(const fs::path& root) {
  std::map<std::string, std::string> tree = treeOf(root);
  tree.erase("Marlowvane.zip");
  return tree;
}

// What a run that unpacked a fixture leaves: its files, the uninstaller (a
// copy of this program) and the record of the install (which
// tests/uninstall_test.cpp reads).
std::map<std::string, std::string> installedTree(const std::string& fixtureName, const fs::path& folder) {
  std::map<std::string, std::string> tree = treeOf(fixture(fixtureName));
  wchar_t program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  // The uninstaller is expected to be byte for byte the running program, which in these tests is
  // the test program itself.
  tree["Uninstall.exe"] = summaryOf(program);
  const fs::path record = folder / "Uninstall.dat";
  // The expected record is read from the install folder itself, so only its presence is checked
  // here, not its contents. When it is missing, the placeholder matches no real summary and the
  // tree comparison fails.
  tree["Uninstall.dat"] = fs::exists(record) ? summaryOf(record) : "(no record)";
  return tree;
}

std::string windowText(HWND window) {
  char text[512] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

int barPosition() { return static_cast<int>(SendMessageA(progressBar(), PBM_GETPOS, 0, 0)); }

MessageBoxRecord success(const std::string& text) { return {"Success", text, BoxIcon::None}; }

// A failure's box: today's text, then what happened and what to do.
const std::string notFoundText =
    "HTTP error: 404\n\nThe download server has no download of Marlowvane for now. Please try again later.";
const std::string serverProblemText =
    "HTTP error: 503\n\nThe download server has a problem of its own. Please try again later: what was downloaded "
    "is kept.";
MessageBoxRecord error(const std::string& caption, const std::string& text) { return {caption, text, BoxIcon::Error}; }

// The description that std::filesystem::remove gives for the archive now.
std::string removalFailure(const std::string& path) {
  // Attempts the removal once more to get the system's own wording. Call it while the file is
  // still held open: otherwise it really deletes the archive and returns the fallback text.
  try {
    fs::remove(fs::path(path));
  } catch (const fs::filesystem_error& failure) {
    return failure.what();
  }
  return "(the archive could be removed)";
}

class InstallRunTest : public ::testing::Test {
 protected:
  // A run of this program again in the same test environment (ctest's
  // repeat) finds its small volume as the last run left it.
  static void SetUpTestSuite() {
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(testSetting("MARLOWVANE_TEST_SMALL_VOLUME"), error)) {
      fs::remove_all(entry.path(), error);
    }
  }

  void SetUp() override {
    // Creates the window on the test's own thread, the one that later pumps its messages. The
    // assertion ends the test here, before startClean sends messages to controls that would not
    // exist.
    ASSERT_NE(mainWindow(), nullptr);
    startClean();
  }

  void TearDown() override { removeShortcuts(); }

  static void removeShortcuts() {
    // The links are made in the real desktop and menu folders of the account running the tests.
    // remove_all is used because some tests put a folder in a link's place; it does nothing where
    // there is none.
    for (const fs::path& link : {desktopLink(), programsLink(), userProgramsLink()}) fs::remove_all(link);
  }

  // Checkbox checked, no shortcuts, no install listed (a folder beside one
  // would be asked about), no boxes seen yet.
  void startClean() {
    boxes.clear();
    whileOpen = {};
    SendMessageA(shortcutCheckbox(), BM_SETCHECK, BST_CHECKED, 0);
    removeShortcuts();
    installed_game::forgetInstalls();
  }

  void serve(const std::string& archiveName) {
    // The bytes are kept because tests compare them with the archive on disk and build the
    // expected byte counts from their size.
    served = readFileBytes(fixture(archiveName));
    serveBytes(served);
  }

  // Types the folder, presses "Download" and waits for the run's end; the
  // boxes are answered with OK.
  void pressDownload(const std::string& folderText) {
    SetWindowTextA(folderEdit(), folderText.c_str());
    EXPECT_EQ(SendMessageA(mainWindow(), WM_COMMAND, MAKEWPARAM(downloadButtonId, BN_CLICKED),
                           reinterpret_cast<LPARAM>(downloadButton())),
              0);
    lastClick = GetTickCount64();
    waitForRunEnd();
  }

  // The user's own Programs menu only takes the shortcut that the all-users one could not.
  void expectShortcutsTo(const fs::path& folder) {
    EXPECT_EQ(readLink(desktopLink()), linkTo(folder));
    EXPECT_EQ(readLink(programsLink()), linkTo(folder));
    EXPECT_FALSE(fs::exists(userProgramsLink()));
  }

  void expectNoShortcuts() {
    EXPECT_FALSE(fs::exists(desktopLink()));
    EXPECT_FALSE(fs::exists(programsLink()));
    EXPECT_FALSE(fs::exists(userProgramsLink()));
  }

  // From now on the stop question is answered with Yes.
  void answerStopWithYes() {
    // Stays in force until whileOpen is replaced. A test that starts a second run clears it first.
    // Boxes with another caption keep their usual answer.
    whileOpen = [this](const MessageBoxRecord& box) {
      if (box.caption == stopQuestionCaption) boxes.answerWith(IDYES);
    };
  }

  // The first member, so it is created before the others and destroyed after them: the time limit
  // also covers SetUp, TearDown and the end of the observer.
  Watchdog watchdog;
  // What the current test does while a box is open; empty for nothing. It is declared before
  // boxes, whose callback reads it, so it outlives the observer.
  std::function<void(const MessageBoxRecord&)> whileOpen;
  // The callback looks whileOpen up again at each box, so a test can change its handler between or
  // during runs without making a new observer.
  MessageBoxObserver boxes{[this](const MessageBoxRecord& box) {
    if (whileOpen) whileOpen(box);
  }};
  StandardOutput output;
  std::string served;
};

// The percentage of a "Downloading: " text; -1 for any other text.
int percentIn(const std::string& status) {
  const size_t open = status.find(" (");
  int percent = -1;
  if (status.rfind("Downloading: ", 0) != 0 || open == std::string::npos) return -1;
  if (std::sscanf(status.c_str() + open, " (%d%%)", &percent) != 1) return -1;
  return percent;
}

// What the status line reads once the whole archive has come.
std::string downloadedText(std::uint64_t size) {
  return "Downloading: " + sizeInUnits(size) + " of " + sizeInUnits(size) + " (100%)";
}

// While it lives, the installer's download comes through the scripted
// server, faulty as the query says (see tests/server/scripted_server.py).
// A unique token for the scripted server, whose request counts live as long
// as it does, which may be longer than this program: a test run again in
// the same test environment must not meet the counts of its first run. Wine
// gives a process id again once it is free.
std::string freshToken(const std::string& name) {
  static const std::string run = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
  static int tokens = 0;
  return name + "-" + run + "-" + std::to_string(++tokens);
}

// While it lives, the installer's download comes through the scripted
// server, faulty as the query says (see tests/server/scripted_server.py).
class FaultyDownload {
 public:
  // The switch is a file beside the served archive with the query as its content, so it holds for
  // all requests as long as it exists, and a second object would overwrite the first. The
  // destructor removes it also when an assertion leaves the test early.
  explicit FaultyDownload(const std::string& query) { writeFileBytes(path(), query); }
  ~FaultyDownload() { fs::remove(path()); }

 private:
  static std::string path() { return testSetting("MARLOWVANE_TEST_WWW") + "\\download\\download\\faults"; }
};

// Records, in one sequence, the positions sent to the progress bar ("bar 45")
// and the texts set in the status line ("status Unpacking: ...").
class ControlsSpy {
 public:
  ControlsSpy() {
    events.clear();
    times.clear();
    for (HWND control : {progressBar(), statusLine()}) {
      originals[control] = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record)));
    }
  }
  ~ControlsSpy() {
    for (const auto& [control, original] : originals) {
      SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    }
  }
  static std::vector<std::string> events;
  static std::vector<std::chrono::steady_clock::time_point> times;  // of each event

 private:
  static LRESULT CALLBACK record(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window == progressBar() && message == PBM_SETPOS) events.push_back("bar " + std::to_string(wParam));
    if (window == statusLine() && message == WM_SETTEXT) {
      events.push_back(std::string("status ") + reinterpret_cast<const char*>(lParam));
    }
    times.resize(events.size(), std::chrono::steady_clock::now());
    return CallWindowProcA(originals[window], window, message, wParam, lParam);
  }
  static std::map<HWND, WNDPROC> originals;
};
std::vector<std::string> ControlsSpy::events;
std::vector<std::chrono::steady_clock::time_point> ControlsSpy::times;
std::map<HWND, WNDPROC> ControlsSpy::originals;

bool isRunEndText(const std::string& text) {
  return text.rfind("Marlowvane is installed in ", 0) == 0 || text.rfind("Installation ", 0) == 0;
}

// The texts the status line showed during the download.
std::vector<std::string> downloadStatusTexts(const std::vector<std::string>& events) {
  std::vector<std::string> texts;
  for (const std::string& event : events) {
    if (event.rfind("status ", 0) != 0 || event.rfind("status Unpacking: ", 0) == 0) continue;
    if (!isRunEndText(event.substr(7))) texts.push_back(event.substr(7));
  }
  return texts;
}

// Builds the expected text with whole-number division, which truncates: 1234 of 2775 gives 123400
// / 2775 = 44. entries must not be 0.
std::string unpackingText(std::uint64_t done, std::uint64_t entries) {
  return "Unpacking: " + std::to_string(done) + " / " + std::to_string(entries) + " files (" +
         std::to_string(done * 100 / entries) + "%)";
}

std::uint64_t entryCount(const std::string& archiveName) {
  return std::stoull(readFileBytes(fixture(archiveName + ".entries")));
}

TEST_F(InstallRunTest, ProgressShowsTheTruncatedPercentageOfTheAnnouncedTotal) {
  const struct {
    std::int64_t total, received;
    int percent;
    const char* status;
  } cases[] = {
      {3, 1, 33, "Downloading: 1 byte of 3 bytes (33%)"},
      {3, 2, 66, "Downloading: 2 bytes of 3 bytes (66%)"},
      {2048, 512, 25, "Downloading: 512 bytes of 2.0 KB (25%)"},
      {1000, 0, 0, "Downloading: 0 bytes of 1000 bytes (0%)"},
      {1000, 1000, 100, "Downloading: 1000 bytes of 1000 bytes (100%)"},
      {100, 150, 150, "Downloading: 150 bytes of 100 bytes (150%)"},
      {568839669, 99581697, 17, "Downloading: 95.0 MB of 542.5 MB (17%)"},
      {8589934592, 4294967296, 50, "Downloading: 4.0 GB of 8.0 GB (50%)"},
  };
  for (const auto& c : cases) {
    StatusReports reports;
    reports.downloadProgress(c.total, c.received);
    const std::optional<StatusReport> shown = reports.takeLatest();
    ASSERT_TRUE(shown) << c.status;
    EXPECT_EQ(shown->text, c.status);
    EXPECT_EQ(shown->barPosition, c.percent) << c.status;
  }
}

TEST_F(InstallRunTest, ProgressWithoutAnAnnouncedTotalChangesNothing) {
  StatusReports reports;
  reports.downloadProgress(4, 1);
  ASSERT_TRUE(reports.takeLatest());
  for (std::int64_t total : {0, -1}) {
    EXPECT_FALSE(reports.downloadProgress(total, 500)) << total;
    EXPECT_FALSE(reports.takeLatest()) << total;
  }
}

TEST_F(InstallRunTest, UnpackingProgressShowsTheEntriesAndTheirTruncatedPercentage) {
  const struct {
    std::uint64_t entries, done;
    int percent;
    const char* status;
  } cases[] = {
      {2775, 0, 0, "Unpacking: 0 / 2775 files (0%)"},
      {2775, 1234, 44, "Unpacking: 1234 / 2775 files (44%)"},
      {3, 2, 66, "Unpacking: 2 / 3 files (66%)"},
      {2775, 2775, 100, "Unpacking: 2775 / 2775 files (100%)"},
      {5000000000, 2500000000, 50, "Unpacking: 2500000000 / 5000000000 files (50%)"},
  };
  for (const auto& c : cases) {
    StatusReports reports;
    reports.unpackProgress(c.entries, c.done);
    const std::optional<StatusReport> shown = reports.takeLatest();
    ASSERT_TRUE(shown) << c.status;
    EXPECT_EQ(shown->text, c.status);
    EXPECT_EQ(shown->barPosition, c.percent) << c.status;
  }
}

enum class Served { Game, GameWithoutExecutable, NotAZip, Nothing };

// One row of the table below: what the server offers and whether the checkbox is set, then the
// boxes, files and shortcuts the run should leave.
struct RunCase {
  const char* name;
  Served served;
  // Whether "create shortcut" is checked. It is set after startClean, which checks it for all
  // tests.
  bool checkbox;
  // The boxes, given the install folder.
  std::function<std::vector<MessageBoxRecord>(const std::string&)> expectedBoxes;
  const char* unpackedTree;  // fixture tree the folder must hold besides the archive, or none
  // Also true for the 404 case: a file of the archive's name is expected there, though its
  // contents are not compared.
  bool archiveStays;
  bool shortcuts;
};

// GoogleTest finds this by its name and uses it in its messages; without it a case would be
// printed as raw bytes.
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class InstallRunOutcome : public InstallRunTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(InstallRunOutcome, ShowsTheBoxesAndLeavesTheFiles) {
  const RunCase& c = GetParam();
  switch (c.served) {
    case Served::Game: serve("game.zip"); break;
    case Served::GameWithoutExecutable: serve("no-exe.zip"); break;
    case Served::NotAZip: served = "<html>Marlowvane, coming soon</html>"; serveBytes(served); break;
    case Served::Nothing: serveNothing(); break;
  }
  SendMessageA(shortcutCheckbox(), BM_SETCHECK, c.checkbox ? BST_CHECKED : BST_UNCHECKED, 0);
  const std::string folder = freshFolder(std::string("outcome-") + c.name) + "\\Marlowvane";
  const std::string archive = folder + "\\Marlowvane.zip";

  ControlsSpy controls;
  pressDownload(folder);

  EXPECT_EQ(boxes.boxes(), c.expectedBoxes(folder));
  const std::map<std::string, std::string> none;
  EXPECT_EQ(treeWithoutArchive(folder), c.unpackedTree ? installedTree(c.unpackedTree, folder) : none);
  EXPECT_EQ(fileExists(archive), c.archiveStays);
  if (c.archiveStays && c.served != Served::Nothing) {
    EXPECT_EQ(readFileBytes(archive), served);
  }
  if (c.shortcuts) {
    expectShortcutsTo(folder);
  } else {
    expectNoShortcuts();
  }
  const bool downloaded = c.served != Served::Nothing;
  EXPECT_EQ(output.text(), downloaded ? "\nDownload successful: " + archive + "\n" : "");
  if (downloaded) {
    const std::vector<std::string>& events = ControlsSpy::events;
    EXPECT_NE(std::find(events.begin(), events.end(), "status " + downloadedText(served.size())), events.end());
    if (c.unpackedTree) {
      const std::uint64_t entries = entryCount(c.unpackedTree);
      EXPECT_NE(std::find(events.begin(), events.end(), "status " + unpackingText(entries, entries)), events.end());
      EXPECT_EQ(windowText(statusLine()), installedText(folder));
    }
  }
  // A failure's bar goes back to the start: an error page is no download.
  EXPECT_EQ(barPosition(), c.unpackedTree ? 100 : 0);
  // The status line names the failure in a few words.
  if (c.served == Served::Nothing) {
    EXPECT_EQ(windowText(statusLine()), "Installation did not complete: the server has no download for now.");
  } else if (!c.unpackedTree) {
    EXPECT_EQ(windowText(statusLine()), "Installation did not complete.");
  }
  for (const MessageBoxRecord& box : boxes.boxes()) {
    if (box.icon == BoxIcon::Error) {
      EXPECT_TRUE(fs::exists(fs::path(box.log))) << "a failure's box names its log";
    }
  }
}

// Boxes are compared one by one in the order they were shown, so the shortcut's box has to come
// before the completion.
const std::vector<MessageBoxRecord> shortcutAndCompletion = {success("Desktop shortcut created!"),
                                                              success("Installation completed!")};
const MessageBoxRecord desktopWarning = {"Warning", "Failed to create shortcut", BoxIcon::Warning};
const MessageBoxRecord startMenuWarning = {"Warning", "Failed to create Start menu shortcut", BoxIcon::Warning};


INSTANTIATE_TEST_SUITE_P(
    Runs, InstallRunOutcome,
    ::testing::Values(
        RunCase{"full", Served::Game, true, [](const std::string&) { return shortcutAndCompletion; }, "game", false,
                true},
        RunCase{"checkbox_cleared", Served::Game, false,
                [](const std::string&) { return std::vector<MessageBoxRecord>{success("Installation completed!")}; },
                "game", false, false},
        RunCase{"no_executable_at_the_top", Served::GameWithoutExecutable, true,
                [](const std::string&) { return std::vector<MessageBoxRecord>{success("Installation completed!")}; },
                "no-exe", false, false},
        RunCase{"not_found", Served::Nothing, true,
                [](const std::string&) { return std::vector<MessageBoxRecord>{error("FATAL ERROR", notFoundText)}; },
                nullptr, true, false},
        RunCase{"not_a_zip", Served::NotAZip, true,
                [](const std::string& folder) {
                  return std::vector<MessageBoxRecord>{error("Error", "Failed to open ZIP: " + folder + "\\Marlowvane.zip")};
                },
                nullptr, true, false}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST_F(InstallRunTest, AWaitBeforeTheNextAttemptShowsWhyAndWhen) {
  const struct {
    RetryWait wait;
    const char* status;
  } cases[] = {
      {{0, 4, 2, true, false}, "Connection lost, resuming in 4 s (attempt 2)..."},
      {{0, 2, 3, false, false}, "Cannot reach the download server, trying again in 2 s (attempt 3)..."},
      {{503, 1, 3, false, false}, "Server unavailable (HTTP 503), retrying in 1 s (attempt 3)..."},
      {{504, 8, 12, true, false}, "Server unavailable (HTTP 504), retrying in 8 s (attempt 12)..."},
  };
  StatusReports reports;
  reports.downloadProgress(10, 5);
  for (const auto& c : cases) {
    reports.retryWait(c.wait);
    const std::optional<StatusReport> shown = reports.takeLatest();
    ASSERT_TRUE(shown) << c.status;
    EXPECT_EQ(shown->text, c.status);
    EXPECT_FALSE(shown->barPosition) << "a wait leaves the bar as it is";
  }
  // When the download gives up, before its box, the wait's text goes.
  reports.retryWait({0, 0, 13, true, true});
  const std::optional<StatusReport> afterWait = reports.takeLatest();
  ASSERT_TRUE(afterWait);
  EXPECT_EQ(afterWait->text, "Downloading: 5 bytes of 10 bytes (50%)");
}

TEST_F(InstallRunTest, TheStatusLineTellsOfTheWaitAndTheDownloadGoesOnAfterIt) {
  const struct {
    const char* token;
    const char* query;
    const char* waitText;
    std::int64_t keptBytes;
  } cases[] = {
      {"status-line-drop", "cut=400000&pace=1", "Connection lost, resuming in 1 s (attempt 2)...", 400000},
      {"status-line-busy", "status=503&pace=1", "Server unavailable (HTTP 503), retrying in 1 s (attempt 2)...", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    startClean();
    serve("game.zip");
    const std::string folder = freshFolder("status-line");
    {
      FaultyDownload faults("token=" + freshToken(c.token) + "&" + c.query);
      ControlsSpy controls;
      pressDownload(folder);
    }
    EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
    EXPECT_EQ(treeOf(folder), installedTree("game", folder));
    const std::vector<std::string> texts = downloadStatusTexts(ControlsSpy::events);
    const auto wait = std::find(texts.begin(), texts.end(), c.waitText);
    ASSERT_NE(wait, texts.end()) << ::testing::PrintToString(texts);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), c.waitText), 1);
    ASSERT_NE(wait + 1, texts.end()) << "the normal text returns";
    const int keptPercent = static_cast<int>(c.keptBytes * 100 / static_cast<std::int64_t>(served.size()));
    for (auto text = wait + 1; text != texts.end(); ++text) EXPECT_GE(percentIn(*text), keptPercent) << *text;
    EXPECT_EQ(texts.back(), downloadedText(served.size()));
  }
}

TEST_F(InstallRunTest, AnArchiveFromAnEarlierRunIsNotUnpackedWhenTheDownloadFails) {
  serve("game.zip");
  const std::string folder = freshFolder("stale-archive");
  const std::string archive = folder + "\\Marlowvane.zip";
  const std::string stale = readFileBytes(fixture("no-exe.zip"));
  writeFileBytes(archive, stale);
  // Another program reads the old archive and lets nobody write it, so the
  // download cannot even open the file.
  HANDLE reader = CreateFileA(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);

  pressDownload(folder);
  CloseHandle(reader);

  ASSERT_EQ(boxes.boxes().size(), 1u) << ::testing::PrintToString(boxes.boxes());
  EXPECT_EQ(boxes.boxes()[0].caption, "FATAL ERROR");
  EXPECT_EQ(boxes.boxes()[0].text.rfind("Permission denied while accessing file:\n" + archive, 0), 0u)
      << boxes.boxes()[0].text;
  EXPECT_EQ(treeOf(folder), (std::map<std::string, std::string>{{"Marlowvane.zip", summaryOf(archive)}}));
  EXPECT_EQ(readFileBytes(archive), stale);
  expectNoShortcuts();
}

TEST_F(InstallRunTest, AnArchiveThatCannotBeDeletedIsReportedAndTheRunGoesOn) {
  serve("game.zip");
  const std::string folder = freshFolder("held-archive");
  const std::string archive = folder + "\\Marlowvane.zip";
  writeFileBytes(archive, "");
  // Another program reads the archive and shares it for reading and
  // writing, not for deletion: the download and the extraction work, the
  // removal fails.
  HANDLE reader = CreateFileA(archive.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);

  pressDownload(folder);
  const std::string reason = removalFailure(archive);
  CloseHandle(reader);

  EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{error("Error", "Failed to delete zip:\n" + reason),
                                                           success("Desktop shortcut created!"),
                                                           success("Installation completed!")}));
  EXPECT_EQ(readFileBytes(archive), served);
  EXPECT_EQ(treeWithoutArchive(folder), installedTree("game", folder));
  expectShortcutsTo(folder);
}

TEST_F(InstallRunTest, AFailedDesktopShortcutIsAWarningAndTheMenuShortcutIsStillMade) {
  serve("game.zip");
  // A folder where the shortcut file should go makes its save fail.
  fs::create_directories(desktopLink());
  const std::string folder = freshFolder("desktop-blocked");

  pressDownload(folder);

  EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{desktopWarning, success("Installation completed!")}));
  EXPECT_TRUE(fs::is_directory(desktopLink()));
  EXPECT_EQ(readLink(programsLink()), linkTo(folder));
  EXPECT_EQ(treeOf(folder), installedTree("game", folder));
}

// A standard user cannot write the all-users Programs menu; a folder standing
// where a link would go makes its save fail here, where Wine runs everyone as
// an administrator.
struct BlockedCase {
  const char* name;
  // The places where a folder is put in the way. They are functions, not paths, so the known
  // folders are looked up when the test runs and not while the table is built.
  std::vector<fs::path (*)()> blocked;
  std::vector<MessageBoxRecord> expected;
  // Whether the user's own menu should get the link. That needs the all-users place to be blocked
  // and the user's place to be free.
  bool userMenuLink;
};

void PrintTo(const BlockedCase& c, std::ostream* out) { *out << c.name; }

class BlockedShortcuts : public InstallRunTest, public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(BlockedShortcuts, FallBackToTheUsersMenuAndWarnOnlyWhenNothingCouldBeWritten) {
  const BlockedCase& c = GetParam();
  serve("game.zip");
  for (auto link : c.blocked) fs::create_directories(link());
  const std::string folder = freshFolder(std::string("menu-") + c.name);

  pressDownload(folder);

  EXPECT_EQ(boxes.boxes(), c.expected);
  // The obstacles are still folders, so the run did not delete them to make room for its links.
  for (auto link : c.blocked) EXPECT_TRUE(fs::is_directory(link())) << link();
  if (c.userMenuLink) {
    EXPECT_EQ(readLink(userProgramsLink()), linkTo(folder));
    // For tests/shortcut_lnkinfo.sh, which reads it with Debian's lnkinfo.
    const fs::path kept = freshFolder("install-run-links");
    // Copied out now, because TearDown removes the link from the menu.
    fs::copy_file(userProgramsLink(), kept / (std::string(c.name) + ".lnk"));
  }
  EXPECT_EQ(treeOf(folder), installedTree("game", folder));
}

// In the first case the user's menu takes the link, so the boxes are those of an undisturbed run
// with no warning. A menu warning appears only when both menus are blocked, and it comes after the
// desktop's box and before the completion.
INSTANTIATE_TEST_SUITE_P(
    Menus, BlockedShortcuts,
    ::testing::Values(BlockedCase{"all_users_menu", {&programsLink}, shortcutAndCompletion, true},
                      BlockedCase{"both_menus",
                                  {&programsLink, &userProgramsLink},
                                  {success("Desktop shortcut created!"), startMenuWarning, success("Installation completed!")},
                                  false},
                      BlockedCase{"desktop_and_both_menus",
                                  {&desktopLink, &programsLink, &userProgramsLink},
                                  {desktopWarning, startMenuWarning, success("Installation completed!")},
                                  false}),
    [](const ::testing::TestParamInfo<BlockedCase>& info) { return std::string(info.param.name); });

// What the window offers while a box of the run is open.
struct WindowDuringBox {
  bool windowEnabled, folderEnabled, editEnabled, checkboxEnabled;
  std::string downloadText;
  bool boxOwnedByWindow;
  bool operator==(const WindowDuringBox& other) const {
    return std::tie(windowEnabled, folderEnabled, editEnabled, checkboxEnabled, downloadText, boxOwnedByWindow) ==
           std::tie(other.windowEnabled, other.folderEnabled, other.editEnabled, other.checkboxEnabled,
                    other.downloadText, other.boxOwnedByWindow);
  }
};

void PrintTo(const WindowDuringBox& state, std::ostream* out) {
  *out << "{window " << state.windowEnabled << ", folder " << state.folderEnabled << ", edit " << state.editEnabled
       << ", checkbox " << state.checkboxEnabled << ", \"" << state.downloadText << "\", owned "
       << state.boxOwnedByWindow << "}";
}

// open: the box open at the time, if any.
WindowDuringBox windowDuring(HWND open) {
  return {IsWindowEnabled(mainWindow()) != FALSE, IsWindowEnabled(folderEdit()) != FALSE,
          IsWindowEnabled(editButton()) != FALSE,   IsWindowEnabled(shortcutCheckbox()) != FALSE,
          windowText(downloadButton()),           open && GetWindow(open, GW_OWNER) == mainWindow()};
}

// Every box is owned by the window, which cannot be used while it is open;
// between the boxes only "Stop" can be pressed. Afterwards everything works again.
TEST_F(InstallRunTest, DuringARunTheBoxesAreOwnedByTheWindowAndOnlyStopIsEnabled) {
  const struct {
    Served served;
    std::vector<MessageBoxRecord> expected;
  } cases[] = {
      {Served::Game, shortcutAndCompletion},
      {Served::Nothing, {error("FATAL ERROR", notFoundText)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.back().text);
    startClean();
    if (c.served == Served::Game) serve("game.zip"); else serveNothing();
    const std::string folder = freshFolder("pressed-again");
    std::vector<WindowDuringBox> states;
    whileOpen = [&](const MessageBoxRecord&) { states.push_back(windowDuring(static_cast<HWND>(boxes.openBox()))); };

    pressDownload(folder);
    EXPECT_EQ(boxes.boxes(), c.expected);
    const WindowDuringBox duringRun = {false, false, false, false, "Stop", true};
    EXPECT_EQ(states, std::vector<WindowDuringBox>(c.expected.size(), duringRun));
    // After an install "Download" reads "Play"; after a failure it stays.
    const WindowDuringBox afterRun = {true, true, true, true, c.served == Served::Game ? "Play" : "Download", false};
    EXPECT_EQ(windowDuring(nullptr), afterRun);

    whileOpen = {};
    boxes.clear();
    pressDownload(folder);
    EXPECT_EQ(boxes.boxes(), c.expected);
  }
}

// The window follows the unpacking as it follows the download: the bar and
// then the status line, never going back, up to the last report.
TEST_F(InstallRunTest, UnpackingProgressIsShownInTheWindowUpToTheEntryCount) {
  serve("game.zip");
  const std::uint64_t entries = entryCount("game");
  ControlsSpy controls;
  pressDownload(freshFolder("unpacking-progress"));

  const std::vector<std::string>& events = ControlsSpy::events;
  const auto first = std::find_if(events.begin(), events.end(),
                                  [](const std::string& event) { return event.rfind("status Unpacking: ", 0) == 0; });
  ASSERT_NE(first, events.end()) << testing::PrintToString(events);
  ASSERT_NE(first, events.begin());
  const std::string folder = windowText(folderEdit());
  ASSERT_EQ(events.back(), "status " + installedText(folder)) << "the status line ends saying where the game is";
  std::uint64_t previous = 0;
  for (auto event = first - 1; event != events.end() - 1; event += 2) {
    ASSERT_NE(event + 1, events.end() - 1) << testing::PrintToString(events);
    std::uint64_t done = 0, total = 0;
    ASSERT_EQ(std::sscanf(event[1].c_str(), "status Unpacking: %llu / %llu files", &done, &total), 2) << event[1];
    EXPECT_EQ(total, entries);
    EXPECT_GE(done, previous) << event[1];
    EXPECT_EQ(event[1], "status " + unpackingText(done, entries));
    EXPECT_EQ(event[0], "bar " + std::to_string(done * 100 / entries));
    previous = done;
  }
  EXPECT_EQ(events.end()[-2], "status " + unpackingText(entries, entries));
  EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
}

// The folder is on a 16 MiB volume (tests/small_volumes.sh); the archive
// declares 24 MiB of entries. Its tail says so before the download.
TEST_F(InstallRunTest, AnArchiveWhoseUnpackingCannotFitIsNotDownloaded) {
  serve("too-big.zip");
  const std::string folder = testSetting("MARLOWVANE_TEST_SMALL_VOLUME") + "\\Marlowvane";
  fs::remove_all(folder);

  pressDownload(folder);

  ASSERT_EQ(boxes.boxes().size(), 1u) << testing::PrintToString(boxes.boxes());
  const MessageBoxRecord& box = boxes.boxes()[0];
  EXPECT_EQ(box.caption, "FATAL ERROR");
  const std::string start = "Not enough free space to install Marlowvane into:\n" + folder + "\nSpace needed: " +
                            sizeText(served.size() + 25165824) + "\nSpace free: ";
  EXPECT_EQ(box.text.rfind(start, 0), 0u) << box.text;
  EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder)) << "nothing written";
  expectNoShortcuts();
  fs::remove_all(folder);
}

// From a server that gives no ranges, nothing tells before the download; the
// unpacking's own check refuses.
TEST_F(InstallRunTest, AnArchiveTooBigForTheVolumeIsKeptAndNothingIsUnpacked) {
  serve("too-big.zip");
  const std::string folder = testSetting("MARLOWVANE_TEST_SMALL_VOLUME") + "\\Marlowvane";
  fs::remove_all(folder);
  const std::string archive = folder + "\\Marlowvane.zip";

  {
    FaultyDownload faults("token=" + freshToken("too-big-no-ranges") + "&ranges=ignore");
    pressDownload(folder);
  }

  ASSERT_EQ(boxes.boxes().size(), 1u) << testing::PrintToString(boxes.boxes());
  const MessageBoxRecord& box = boxes.boxes()[0];
  EXPECT_EQ(box.caption, "Error");
  EXPECT_EQ(box.icon, BoxIcon::Error);
  const std::string start = "Not enough free space to unpack the archive into:\n" + folder +
                            "\nSpace needed: 24.0 MB (25165824 bytes)\nSpace free: ";
  const std::string end =
      "\nFree some space or choose another folder.\n\nWhat was downloaded is kept: press Download again once there "
      "is room.";
  EXPECT_EQ(box.text.rfind(start, 0), 0u) << box.text;
  EXPECT_EQ(box.text.substr(box.text.size() - std::min(box.text.size(), end.size())), end) << box.text;
  EXPECT_EQ(treeOf(folder), (std::map<std::string, std::string>{{"Marlowvane.zip", summaryOf(archive)},
                                                                  {"Marlowvane.zip.resume", summaryOf(archive + ".resume")}}))
      << "the record stays for a later run to take the archive again";
  EXPECT_EQ(readFileBytes(archive), served);
  expectNoShortcuts();
  fs::remove_all(folder);
}

// What the scripted server sent for the installer's download under a token.
std::vector<std::string> responsesFor(const std::string& token) {
  // One line for each response, such as "200 1000" with the status and the number of bytes. When
  // there is no log the list is empty.
  std::vector<std::string> lines;
  std::ifstream in(fs::path(testSetting("MARLOWVANE_TEST_SCRIPTED_LOG") + "\\" + token + ".sent.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Fills the volume of a folder with a file of zeros, leaving bytesLeft free.
void fillVolume(const std::string& filler, std::uint64_t bytesLeft) {
  // The assertions in this helper end only the helper, not the test that calls it. The free space
  // is measured for the folder that will hold the filler, as seen by the current user.
  ULARGE_INTEGER available = {};
  ASSERT_TRUE(GetDiskFreeSpaceExA(fs::path(filler).parent_path().string().c_str(), &available, nullptr, nullptr));
  ASSERT_GT(available.QuadPart, bytesLeft);
  std::ofstream out(fs::path(filler), std::ios::binary);
  const std::string zeros(1 << 16, '\0');
  for (std::uint64_t left = available.QuadPart - bytesLeft; left > 0;) {
    // Full pieces of 65536 bytes and a smaller last one, so that the file's length is exactly the
    // free space less bytesLeft.
    const std::uint64_t piece = std::min<std::uint64_t>(left, zeros.size());
    out.write(zeros.data(), static_cast<std::streamsize>(piece));
    left -= piece;
  }
  ASSERT_TRUE(out.good());
}

// A download from a server that gives no ranges fits, but its unpacking does
// not; once there is room, the next run takes the archive on the disk unless
// the server's file changed.
TEST_F(InstallRunTest, AnArchiveThatCouldNotBeUnpackedIsTakenAgainWhenTheServerSaysItIsUnchanged) {
  const std::string changed = testSetting("MARLOWVANE_TEST_WWW") + "\\files\\changed-game.zip";
  writeFileBytes(changed, readFileBytes(fixture("no-exe.zip")));
  const struct {
    const char* token;
    std::string query;
    const char* installed;
    std::function<std::vector<std::string>(size_t)> secondRun;  // the server's responses, given the archive's size
  } cases[] = {
      {"unpack-again", "ranges=ignore", "game", [](size_t) { return std::vector<std::string>{"304 0"}; }},
      {"unpack-changed", "ranges=ignore&then=changed-game.zip", "no-exe",
       [&](size_t) { return std::vector<std::string>{"200 " + std::to_string(readFileBytes(changed).size())}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    startClean();
    serve("game.zip");
    const std::string volume = testSetting("MARLOWVANE_TEST_SMALL_VOLUME");
    const std::string folder = volume + "\\" + c.token;
    const std::string filler = volume + "\\filler.bin";
    fs::remove_all(folder);
    fillVolume(filler, served.size() + served.size() / 2);
    const std::string token = freshToken(c.token);
    FaultyDownload faults("token=" + token + "&" + c.query);
    pressDownload(folder);
    ASSERT_EQ(boxes.boxes().size(), 1u) << testing::PrintToString(boxes.boxes());
    EXPECT_EQ(boxes.boxes()[0].text.rfind("Not enough free space to unpack the archive into:", 0), 0u);
    EXPECT_EQ(responsesFor(token), std::vector<std::string>{"200 " + std::to_string(served.size())});

    fs::remove(filler);
    startClean();
    pressDownload(folder);
    const std::vector<std::string> responses = responsesFor(token);
    EXPECT_EQ(std::vector<std::string>(responses.begin() + 1, responses.end()), c.secondRun(served.size()));
    EXPECT_EQ(treeOf(folder), installedTree(c.installed, folder));
    EXPECT_EQ(boxes.boxes().back(), success("Installation completed!"));
    fs::remove_all(folder);
  }
}

// The longest folder the window gives: the download and its record as the
// installer had them before it kept a record.
TEST_F(InstallRunTest, AFolderOfTheLongestNameTheWindowGivesIsInstalledInto) {
  serve("game.zip");
  const std::string folder = longestFolder("install-run");
  ASSERT_EQ(folder.size(), 2047u);
  pressDownload(folder);
  for (const MessageBoxRecord& box : boxes.boxes()) {
    EXPECT_EQ(box.text.find("Download failed"), std::string::npos) << box.text;
  }
  // Read file by file: Wine lists no folder this long.
  for (const char* file : {"Marlowvane.exe", "readme.txt", "data\\levels\\level1.bin", "data\\music\\main theme.ogg"}) {
    EXPECT_EQ(readFileBytes(folder + "\\" + file) == readFileBytes(fixture("game") + "\\" + file), true) << file;
  }
  EXPECT_FALSE(fileExists(folder + "\\Marlowvane.zip"));
  EXPECT_FALSE(fileExists(folder + "\\Marlowvane.zip.resume"));
}

// While the box that tells of the failure is open, no wait is announced.
TEST_F(InstallRunTest, TheStatusLineShowsNoWaitOnceTheDownloadHasGivenUp) {
  serve("game.zip");
  const std::string folder = freshFolder("given-up");
  std::string statusWhileOpen;
  whileOpen = [&](const MessageBoxRecord&) { statusWhileOpen = windowText(statusLine()); };
  downloader().setRetryWaitUnit(20);
  std::string statuses = "503";
  for (int i = 0; i < 60; ++i) statuses += ",503";
  {
    FaultyDownload faults("token=" + freshToken("given-up") + "&status=" + statuses);
    ControlsSpy controls;
    pressDownload(folder);
  }
  downloader().setRetryWaitUnit(1000);
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{error("FATAL ERROR", serverProblemText)});
  EXPECT_EQ(statusWhileOpen.find("retrying"), std::string::npos) << statusWhileOpen;
  // The status line shows the latest report at each tick of its timer, so
  // which of the short waits it showed depends on the machine; that it
  // showed them is what counts.
  const std::vector<std::string> texts = downloadStatusTexts(ControlsSpy::events);
  const auto waitShown = [](const std::string& text) {
    return text.rfind("Server unavailable (HTTP 503), retrying in 1 s (attempt ", 0) == 0;
  };
  EXPECT_NE(std::find_if(texts.begin(), texts.end(), waitShown), texts.end()) << ::testing::PrintToString(texts);
}

// A drive letter that names no drive here.
std::string missingDrive() {
  for (char letter = 'Q'; letter <= 'Y'; ++letter) {
    const std::string root = std::string(1, letter) + ":\\";
    if (GetDriveTypeA(root.c_str()) == DRIVE_NO_ROOT_DIR) return std::string(1, letter) + ":";
  }
  return "(every drive letter is taken)";
}

// The folder box's text is judged when Download is pressed, with one box,
// before anything is made or downloaded.
TEST_F(InstallRunTest, AFolderTextThatNamesNoUsableFolderIsRefusedAtThePressAndNothingIsMade) {
  const std::string base = freshFolder("refused-folders");
  writeFileBytes(base + "\\a file", "not a folder");
  const std::string drive = missingDrive();
  const std::string example = "for example C:\\Games\\Marlowvane.";
  const struct {
    std::string text;
    std::string box;
  } cases[] = {
      {"", "Please enter the folder to install Marlowvane into, " + example},
      {"   ", "Please enter the folder to install Marlowvane into, " + example},
      {"Games\\Marlowvane", "Please enter the full path of the folder to install Marlowvane into, " + example},
      {"C:Games", "Please enter the full path of the folder to install Marlowvane into, " + example},
      {"\\Games", "Please enter the full path of the folder to install Marlowvane into, " + example},
      {base + "\\Marlowvane?", "A folder name cannot contain the character ?.\nPlease choose another name."},
      {base + "\\<Marlowvane>\\x|y",
       "A folder name cannot contain the characters < > |.\nPlease choose another name."},
      {base + "\\tab\there", "A folder name cannot contain control characters.\nPlease choose another name."},
      {base + "\\CON\\Marlowvane", "Windows does not allow \"CON\" as a folder name.\nPlease choose another name."},
      {base + "\\lpt1.txt", "Windows does not allow \"lpt1.txt\" as a folder name.\nPlease choose another name."},
      {base + "\\Games.\\Marlowvane",
       "Windows does not allow \"Games.\" as a folder name.\nPlease choose another name."},
      {drive + "\\Games\\Marlowvane",
       "There is no drive " + drive + " on this computer.\nPlease choose a folder on another drive."},
      {base + "\\a file\\Marlowvane",
       base + "\\a file\nis a file, not a folder.\nPlease choose another folder."},
      {base + "\\" + std::string(2048 - base.size() - 1, 'x'),
       "The folder's path is too long: it may have at most 2047 characters.\nPlease choose a shorter one."},
  };
  const auto before = treeOf(base);
  serve("game.zip");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    startClean();
    SetWindowTextA(statusLine(), "");
    pressDownload(c.text);
    EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{{"Marlowvane Installer", c.box, BoxIcon::Warning}}));
    EXPECT_EQ(treeOf(base), before) << "nothing is made";
    EXPECT_EQ(windowText(statusLine()), "") << "no run started";
    EXPECT_EQ(windowText(downloadButton()), "Download");
  }
  expectNoShortcuts();
}

// Sends WM_NULL to the window every 50 ms from another thread while it lives,
// as Windows' hung-window check does, and keeps how long each answer took.
class ResponsivenessProbe {
 public:
  using Clock = std::chrono::steady_clock;
  // The time of sending is kept with each answer so that sentBefore can leave out those that fall
  // into the showing of boxes.
  struct Answer {
    Clock::time_point sent;
    double ms;
    bool answered, hung;
  };

  explicit ResponsivenessProbe(HWND window) : window(window), thread([this] { run(); }) {}
  ~ResponsivenessProbe() { stop(); }
  // May be called more than once: a test stops the probe before it reads the answers, and the
  // destructor calls this again.
  void stop() {
    done = true;
    if (thread.joinable()) thread.join();
  }
  // The answers to the messages sent before the given time.
  std::vector<Answer> sentBefore(Clock::time_point end) const {
    // The list has no lock and the thread appends to it, so call this only after stop() has joined
    // the thread.
    std::vector<Answer> before;
    for (const Answer& answer : answers) {
      if (answer.sent < end) before.push_back(answer);
    }
    return before;
  }

 private:
  void run() {
    while (!done) {
      const Clock::time_point start = Clock::now();
      DWORD_PTR ignored = 0;
      // A result of 0 means no answer: the window took longer than 1000 ms, or Windows already
      // counted it as hung and the call gave up early.
      const bool answered = SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored) != 0;
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      answers.push_back({start, ms, answered, IsHungAppWindow(window) != FALSE});
      Sleep(50);
    }
  }
  HWND window;
  std::atomic<bool> done{false};
  std::vector<Answer> answers;
  // The last member, because the thread starts while the object is being built and uses the
  // members above at once.
  std::thread thread;
};

// Notes when the run first asks the window for a message box.
class FirstBoxRequest {
 public:
  FirstBoxRequest() {
    // The default time stands for "not asked yet", and record() relies on it to note the first
    // request only. The value is static and remains readable after the object has gone.
    asked = {};
    original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(mainWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record)));
  }
  ~FirstBoxRequest() { SetWindowLongPtrA(mainWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original)); }
  static std::chrono::steady_clock::time_point asked;

 private:
  static LRESULT CALLBACK record(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == boxRequestMessage && asked == std::chrono::steady_clock::time_point{}) {
      asked = std::chrono::steady_clock::now();
    }
    return CallWindowProcA(original, window, message, wParam, lParam);
  }
  static WNDPROC original;
};
std::chrono::steady_clock::time_point FirstBoxRequest::asked;
WNDPROC FirstBoxRequest::original;

// Runs the action on another thread while this one handles the window's messages.
void whilePumping(const std::function<void()>& action) {
  std::atomic<bool> finished{false};
  std::thread other([&] {
    action();
    finished = true;
  });
  // Joining right away would block this thread, and an action that waits for the window would then
  // never finish. So messages are handled until the flag is set, and join() only waits for the
  // thread's last steps.
  pumpUntil([&] { return finished.load(); });
  other.join();
}

// Until the status line shows a report of this kind that is not its last
// (the line may still show one from an earlier run).
void pumpUntilUnderWay(const std::string& kind) {
  pumpUntil([&] {
    const std::string text = windowText(statusLine());
    return !installUnderWay() || (text.rfind(kind, 0) == 0 && text.find("(100%)") == std::string::npos);
  });
}

std::vector<std::string> requestsOf(const std::string& token) {
  std::ifstream log(testSetting("MARLOWVANE_TEST_SCRIPTED_LOG") + "\\" + token + ".log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

std::uintmax_t sizeOf(const std::string& path) {
  std::error_code ignored;
  const std::uintmax_t size = fs::file_size(fs::path(path), ignored);
  // A file that is missing or cannot be read counts as 0 bytes, so a size check works even when
  // the run was stopped before it made the file.
  return size == static_cast<std::uintmax_t>(-1) ? 0 : size;
}

const char* const bigFile = "data\\zeros.bin";
const std::uintmax_t bigFileSize = 536870912;

struct ResponsiveCase {
  const char* name;
  const char* archive;
  const char* faults;  // the scripted server's query, without its token; none: straight from nginx
};

// Slow enough that the old single-threaded run would have let Windows call
// the window hung. Up to the first box: showing a box is the window's own
// work, which may wait for the X server, shared with every other test.
TEST_F(InstallRunTest, TheWindowAnswersWithinASecondThroughoutTheRun) {
  const ResponsiveCase cases[] = {
      {"a slow download cut once, with a wait before its second attempt", "game.zip", "cut=600000&pace=400"},
      {"the unpacking of a 512 MiB file", "big-write.zip", nullptr},
  };
  for (const ResponsiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    startClean();
    serve(c.archive);
    const std::string folder = freshFolder("responsive");
    std::optional<FaultyDownload> faults;
    if (c.faults) faults.emplace("token=" + freshToken("responsive") + "&" + c.faults);
    FirstBoxRequest firstBox;
    ResponsivenessProbe probe(mainWindow());
    const auto start = std::chrono::steady_clock::now();
    pressDownload(folder);
    probe.stop();

    EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
    const std::vector<ResponsivenessProbe::Answer> answers = probe.sentBefore(FirstBoxRequest::asked);
    double worstMs = 0;
    for (const ResponsivenessProbe::Answer& answer : answers) {
      EXPECT_TRUE(answer.answered);
      EXPECT_FALSE(answer.hung);
      worstMs = std::max(worstMs, answer.ms);
    }
    EXPECT_LT(worstMs, 1000.0);
    const double seconds = std::chrono::duration<double>(FirstBoxRequest::asked - start).count();
    EXPECT_GT(answers.size(), static_cast<size_t>(seconds * 10)) << "one every 50 ms, give or take";
    std::cerr << c.name << ": " << answers.size() << " answers in " << seconds << " s, the worst after " << worstMs
              << " ms" << std::endl;
    if (!c.faults) {
      EXPECT_EQ(sizeOf(folder + "\\" + bigFile), bigFileSize);
    }
  }
}

TEST_F(InstallRunTest, TheWindowCanBeMinimisedRestoredAndMovedDuringARun) {
  serve("game.zip");
  FaultyDownload faults("token=" + freshToken("moved") + "&pace=300");
  ShowWindow(mainWindow(), SW_SHOWNORMAL);
  SetWindowTextA(folderEdit(), freshFolder("moved").c_str());
  clickDownload();
  pumpUntilUnderWay("Downloading: ");

  bool minimised = false, restored = false, moved = false;
  RECT before = {};
  GetWindowRect(mainWindow(), &before);
  // From another thread, as the taskbar and the title bar would ask for it.
  whilePumping([&] {
    auto within = [](const std::function<bool()>& happened) {
      for (int i = 0; i < 100 && !happened(); ++i) Sleep(10);
      return happened();
    };
    PostMessageA(mainWindow(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    minimised = within([] { return IsIconic(mainWindow()) != FALSE; });
    PostMessageA(mainWindow(), WM_SYSCOMMAND, SC_RESTORE, 0);
    restored = within([] { return !IsIconic(mainWindow()); });
    SetWindowPos(mainWindow(), nullptr, before.left + 40, before.top + 30, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
    moved = within([&] {
      RECT now = {};
      GetWindowRect(mainWindow(), &now);
      return now.left == before.left + 40 && now.top == before.top + 30;
    });
  });
  EXPECT_TRUE(installUnderWay()) << "all of it happened during the download";
  waitForRunEnd();
  ShowWindow(mainWindow(), SW_HIDE);

  EXPECT_TRUE(minimised);
  EXPECT_TRUE(restored);
  EXPECT_TRUE(moved);
  EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
}

const MessageBoxRecord stopQuestion = {
    stopQuestionCaption,
    "Stop installing Marlowvane?\n\nWhat was downloaded is kept: the next Download continues from there.",
    BoxIcon::Question};

TEST_F(InstallRunTest, StopAnsweredYesEndsTheDownloadKeepsWhatCameAndTheNextRunResumesIt) {
  serve("game.zip");
  const std::string token = freshToken("stopped");
  FaultyDownload faults("token=" + token + "&pace=200");
  const std::string folder = freshFolder("stopped");
  const std::string archive = folder + "\\Marlowvane.zip";
  SetWindowTextA(folderEdit(), folder.c_str());
  clickDownload();
  pumpUntilUnderWay("Downloading: ");
  answerStopWithYes();
  waitPastDoubleClick();
  clickDownload();
  waitForRunEnd();

  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{stopQuestion});
  EXPECT_EQ(windowText(statusLine()), "Installation stopped: press Download to go on.");
  const std::uintmax_t kept = sizeOf(archive);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, served.size());
  EXPECT_TRUE(fileExists(archive + ".resume"));
  expectNoShortcuts();

  whileOpen = {};
  boxes.clear();
  pressDownload(folder);
  EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
  EXPECT_EQ(treeOf(folder), installedTree("game", folder));
  // Each run asks for the archive's tail first, then for its body or the
  // rest of it; the run that resumes knows the archive's size.
  const std::string validator = "\"" + token + "-v1\"";
  const std::string tailOfKept = std::to_string(served.size() - 65577) + "-" + std::to_string(served.size() - 1);
  EXPECT_EQ(requestsOf(token), (std::vector<std::string>{"range=bytes=-65577 if-range=-", "range=- if-range=-",
                                                          "range=bytes=" + tailOfKept + " if-range=" + validator,
                                                          "range=bytes=" + std::to_string(kept) + "- if-range=" + validator}));
}

// The close button, Alt+F4 and the taskbar all send WM_CLOSE; Escape sends IDCANCEL.
TEST_F(InstallRunTest, StopAnsweredNoLetsTheRunGoOnAsIfNothingHadHappened) {
  for (const auto& [how, ask] : std::vector<std::pair<const char*, std::function<void()>>>{
           {"closing the window", [] { PostMessageA(mainWindow(), WM_CLOSE, 0, 0); }},
           {"Escape", [] { PostMessageA(downloadButton(), WM_KEYDOWN, VK_ESCAPE, 0); }},
           {"the Stop button", [] { PostMessageA(downloadButton(), BM_CLICK, 0, 0); }},
       }) {
    SCOPED_TRACE(how);
    startClean();
    serve("game.zip");
    FaultyDownload faults("token=" + freshToken("not-stopped") + "&pace=100");
    const std::string folder = freshFolder("not-stopped");
    SetWindowTextA(folderEdit(), folder.c_str());
    clickDownload();
    pumpUntilUnderWay("Downloading: ");
    waitPastDoubleClick();
    ask();
    waitForRunEnd();

    EXPECT_TRUE(IsWindow(mainWindow()));
    EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{stopQuestion, shortcutAndCompletion[0],
                                                             shortcutAndCompletion[1]}));
    EXPECT_EQ(treeOf(folder), installedTree("game", folder));
    expectShortcutsTo(folder);
  }
}

TEST_F(InstallRunTest, StopDuringTheUnpackingKeepsTheArchiveForTheNextRun) {
  serve("big-write.zip");
  const std::string folder = freshFolder("stopped-unpacking");
  const std::string archive = folder + "\\Marlowvane.zip";
  SetWindowTextA(folderEdit(), folder.c_str());
  clickDownload();
  pumpUntilUnderWay("Unpacking: ");
  answerStopWithYes();
  waitPastDoubleClick();
  clickDownload();
  waitForRunEnd();

  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{stopQuestion});
  EXPECT_EQ(windowText(statusLine()), "Installation stopped: press Download to go on.");
  EXPECT_EQ(readFileBytes(archive), served);
  EXPECT_LT(sizeOf(folder + "\\" + bigFile), bigFileSize);
  expectNoShortcuts();

  whileOpen = {};
  boxes.clear();
  pressDownload(folder);
  EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
  EXPECT_EQ(sizeOf(folder + "\\" + bigFile), bigFileSize);
  EXPECT_FALSE(fileExists(archive));
}

// Enter presses the default button, "Download", from the folder box as from the button itself.
TEST_F(InstallRunTest, EnterStartsARun) {
  for (HWND focus : {folderEdit(), shortcutCheckbox()}) {
    startClean();
    serve("game.zip");
    const std::string token = freshToken("enter");
    FaultyDownload faults("token=" + token);
    const std::string folder = freshFolder("enter");
    SetWindowTextA(folderEdit(), folder.c_str());
    ShowWindow(mainWindow(), SW_SHOWNORMAL);
    SetFocus(focus);
    PostMessageA(focus, WM_KEYDOWN, VK_RETURN, 0);
    pumpUntil([] { return installUnderWay(); });
    waitForRunEnd();
    ShowWindow(mainWindow(), SW_HIDE);

    EXPECT_EQ(requestsOf(token), (std::vector<std::string>{"range=bytes=-65577 if-range=-", "range=- if-range=-"}))
        << "the server saw the run's requests";
    EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
  }
}

// At most ten changes in any second, and the last report of the download shown.
TEST_F(InstallRunTest, TheStatusLineChangesAtMostTenTimesASecond) {
  serve("game.zip");
  FaultyDownload faults("token=" + freshToken("calm") + "&pace=60");
  ControlsSpy controls;
  pressDownload(freshFolder("calm"));

  std::vector<std::chrono::steady_clock::time_point> changes;
  for (size_t i = 0; i < ControlsSpy::events.size(); ++i) {
    if (ControlsSpy::events[i].rfind("status Downloading: ", 0) == 0) changes.push_back(ControlsSpy::times[i]);
  }
  ASSERT_GE(changes.size(), 2u);
  const double seconds = std::chrono::duration<double>(changes.back() - changes.front()).count();
  EXPECT_GT(seconds, 1.0) << "a download long enough to measure";
  size_t mostInASecond = 0;
  for (size_t first = 0; first < changes.size(); ++first) {
    size_t last = first;
    while (last < changes.size() && changes[last] - changes[first] < std::chrono::seconds(1)) ++last;
    mostInASecond = std::max(mostInASecond, last - first);
  }
  std::cerr << changes.size() << " changes in " << seconds << " s, at most " << mostInASecond << " in a second"
            << std::endl;
  // The last report comes at once, however soon after the one before.
  EXPECT_LE(mostInASecond, 11u);
  EXPECT_EQ(downloadStatusTexts(ControlsSpy::events).back(), downloadedText(served.size()));
  EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
}

// Copies the status line from the screen every few milliseconds on another
// thread while it lives; counts the copies that show no text at all once
// some text has been seen.
class StatusLineCamera {
 public:
  StatusLineCamera() : thread([this] { run(); }) {}
  ~StatusLineCamera() { stop(); }
  void stop() {
    done = true;
    if (thread.joinable()) thread.join();
  }
  // Written by the thread without a lock, so read them only after stop().
  int frames = 0, blankFrames = 0;

 private:
  void run() {
    bool textSeen = false;
    while (!done) {
      const int dark = darkPixelsOnScreen();
      textSeen = textSeen || dark > 0;
      if (textSeen) {
        ++frames;
        if (dark == 0) ++blankFrames;
      }
      Sleep(3);
    }
  }
  static int darkPixelsOnScreen() {
    RECT place;
    GetWindowRect(statusLine(), &place);
    const int width = std::min<LONG>(place.right - place.left, 300), height = place.bottom - place.top;
    HDC screen = GetDC(nullptr);
    HDC copy = CreateCompatibleDC(screen);
    BITMAPINFO format = {};
    format.bmiHeader = {sizeof format.bmiHeader, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    DWORD* pixels = nullptr;
    HBITMAP bitmap = CreateDIBSection(copy, &format, DIB_RGB_COLORS, reinterpret_cast<void**>(&pixels), nullptr, 0);
    HGDIOBJ previous = SelectObject(copy, bitmap);
    BitBlt(copy, 0, 0, width, height, screen, place.left, place.top, SRCCOPY);
    GdiFlush();
    int dark = 0;
    for (int i = 0; i < width * height; ++i) {
      const DWORD pixel = pixels[i];
      if (((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF) < 150) ++dark;
    }
    SelectObject(copy, previous);
    DeleteObject(bitmap);
    DeleteDC(copy);
    ReleaseDC(nullptr, screen);
    return dark;
  }
  std::atomic<bool> done{false};
  std::thread thread;
};

TEST_F(InstallRunTest, TheStatusLineIsNeverSeenBlankDuringARun) {
  serve("game.zip");
  FaultyDownload faults("token=" + freshToken("unblinking") + "&pace=40");
  ShowWindow(mainWindow(), SW_SHOWNORMAL);
  SetWindowPos(mainWindow(), HWND_TOP, 100, 100, 0, 0, SWP_NOSIZE);
  StatusLineCamera camera;
  pressDownload(freshFolder("unblinking"));
  camera.stop();
  ShowWindow(mainWindow(), SW_HIDE);

  std::cerr << camera.blankFrames << " blank of " << camera.frames << " frames" << std::endl;
  EXPECT_GT(camera.frames, 30);
  EXPECT_EQ(camera.blankFrames, 0);
  EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
}

}  // namespace

TEST_F(InstallRunTest, AFolderNameOutsideAsciiNamesTheSameFolderThroughout) {
  serve("game.zip");
  const fs::path folder = fs::path(freshFolder("non-ascii")) / L"Marlowvane \u00DCber \u00E9t\u00E9 \u4E16\u754C";
  SetWindowTextW(folderEdit(), folder.c_str());
  const LPARAM button = reinterpret_cast<LPARAM>(GetDlgItem(mainWindow(), downloadButtonId));
  SendMessageA(mainWindow(), WM_COMMAND, MAKEWPARAM(downloadButtonId, BN_CLICKED), button);
  waitForRunEnd();

  EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
  EXPECT_EQ(treeOf(folder), installedTree("game", folder));
  expectShortcutsTo(folder);
}

// The window at the end of a run, and the user's presses around it.

const int stateNoProgress = 0, stateNormal = 2, stateError = 4, statePaused = 8;

std::vector<int> taskbarStates() {
  std::vector<int> states;
  for (const std::string& call : taskbarCalls()) {
    if (call.rfind("state ", 0) == 0) states.push_back(std::stoi(call.substr(6)));
  }
  return states;
}

std::vector<unsigned long long> taskbarValues() {
  std::vector<unsigned long long> values;
  for (const std::string& call : taskbarCalls()) {
    unsigned long long done = 0, total = 0;
    if (std::sscanf(call.c_str(), "value %llu/%llu", &done, &total) == 2) {
      EXPECT_EQ(total, 1000u);
      values.push_back(done);
    }
  }
  return values;
}

TEST_F(InstallRunTest, TheTaskbarShowsTheWholeInstallAsOneBarAndHowTheRunEnded) {
  const struct {
    const char* name;
    Served served;
    int lastState;
  } cases[] = {
      {"installed", Served::Game, stateNoProgress},
      {"failed", Served::Nothing, stateError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startClean();
    if (c.served == Served::Game) serve("game.zip"); else serveNothing();
    taskbarCalls().clear();
    pressDownload(freshFolder(std::string("taskbar-") + c.name));
    const std::vector<int> states = taskbarStates();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), c.lastState) << ::testing::PrintToString(taskbarCalls());
    if (c.served != Served::Game) continue;
    EXPECT_NE(std::find(states.begin(), states.end(), stateNormal), states.end());
    const std::vector<unsigned long long> values = taskbarValues();
    ASSERT_FALSE(values.empty());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(values);
    EXPECT_EQ(values.back(), 1000u) << "the unpacking ends the one bar";
  }
}

TEST_F(InstallRunTest, TheTaskbarShowsAWaitAndAStopAsPaused) {
  serve("game.zip");
  {
    taskbarCalls().clear();
    FaultyDownload faults("token=" + freshToken("taskbar-wait") + "&status=503");
    pressDownload(freshFolder("taskbar-wait"));
    const std::vector<int> states = taskbarStates();
    const auto paused = std::find(states.begin(), states.end(), statePaused);
    ASSERT_NE(paused, states.end()) << ::testing::PrintToString(taskbarCalls());
    EXPECT_NE(std::find(paused, states.end(), stateNormal), states.end()) << "the download goes on after the wait";
    EXPECT_EQ(states.back(), stateNoProgress);
  }
  startClean();
  taskbarCalls().clear();
  FaultyDownload faults("token=" + freshToken("taskbar-stop") + "&pace=200");
  SetWindowTextA(folderEdit(), freshFolder("taskbar-stop").c_str());
  clickDownload();
  pumpUntilUnderWay("Downloading: ");
  answerStopWithYes();
  waitPastDoubleClick();
  clickDownload();
  waitForRunEnd();
  ASSERT_FALSE(taskbarStates().empty());
  EXPECT_EQ(taskbarStates().back(), statePaused);
}

// A screen reader hears each phase once, not each percent.
std::vector<std::string>* announced = nullptr;

void CALLBACK onAnnouncement(HWINEVENTHOOK, DWORD, HWND control, LONG object, LONG, DWORD, DWORD) {
  if (announced && control == statusLine() && object == OBJID_CLIENT) announced->push_back(windowText(control));
}

TEST_F(InstallRunTest, EachChangeOfPhaseIsAnnouncedOnce) {
  const struct {
    const char* name;
    Served served;
    std::vector<std::string> phases;  // how each announced text starts
  } cases[] = {
      {"installed", Served::Game, {"Downloading: ", "Unpacking: ", "Marlowvane is installed in "}},
      // The server's error page comes as the body, as ever.
      {"failed", Served::Nothing, {"Downloading: ", "Installation did not complete"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startClean();
    if (c.served == Served::Game) serve("game.zip"); else serveNothing();
    std::vector<std::string> texts;
    announced = &texts;
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_LIVEREGIONCHANGED, EVENT_OBJECT_LIVEREGIONCHANGED, nullptr,
                                         onAnnouncement, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, nullptr);
    pressDownload(freshFolder(std::string("announced-") + c.name));
    pumpUntil([start = GetTickCount64()] { return GetTickCount64() - start > 200; });
    UnhookWinEvent(hook);
    announced = nullptr;
    ASSERT_EQ(texts.size(), c.phases.size()) << ::testing::PrintToString(texts);
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i].rfind(c.phases[i], 0), 0u) << texts[i];
  }
}

std::string playableArchive() {
  std::string path = "Z:" MARLOWVANE_PLAYABLE_ARCHIVE;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::wstring playedIn(const fs::path& folder) {
  const std::string bytes = readFileBytes((folder / "played.txt").string());
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

void pumpUntilFile(const fs::path& file) {
  const ULONGLONG deadline = GetTickCount64() + 60000;
  pumpUntil([&] { return fs::exists(file) || GetTickCount64() > deadline; });
}

TEST_F(InstallRunTest, AfterAnInstallPlayStartsTheGameInItsFolderAndAnotherFolderBringsDownloadBack) {
  served = readFileBytes(playableArchive());
  serveBytes(served);
  const std::string folder = freshFolder("play");
  pressDownload(folder);
  EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
  EXPECT_EQ(windowText(statusLine()), installedText(folder));
  ASSERT_EQ(windowText(downloadButton()), "Play");

  waitPastDoubleClick();
  clickDownload();
  pumpUntilFile(fs::path(folder) / "played.txt");
  ASSERT_TRUE(fs::exists(fs::path(folder) / "played.txt")) << ::testing::PrintToString(boxes.boxes());
  EXPECT_EQ(playedIn(folder), fs::path(folder).wstring()) << "the game starts in its own folder";
  EXPECT_TRUE(IsWindow(mainWindow())) << "the installer stays open";
  EXPECT_FALSE(installUnderWay());
  EXPECT_EQ(boxes.boxes(), shortcutAndCompletion) << "no box for a game that started";

  SetWindowTextA(folderEdit(), freshFolder("play-elsewhere").c_str());
  EXPECT_EQ(windowText(downloadButton()), "Download");
}

// The admin installer runs elevated; the desktop's shell starts the game
// with the user's own rights.
TEST_F(InstallRunTest, TheAdminInstallerStartsTheGameThroughTheDesktopsShell) {
  served = readFileBytes(playableArchive());
  serveBytes(served);
  const std::string folder = freshFolder("play-admin");
  pressDownload(folder);
  fs::remove(fs::path(folder) / "played.txt");
  const InstallLayout layout{fs::path(folder)};
  ASSERT_TRUE(canStartGame(layout, InstallScope::Machine));
  const GameStart start = startGame(layout, InstallScope::Machine);
  EXPECT_TRUE(start.started) << std::hex << start.shellError;
  pumpUntilFile(fs::path(folder) / "played.txt");
  EXPECT_EQ(playedIn(folder), fs::path(folder).wstring());
}

TEST_F(InstallRunTest, AGameThatCannotStartSaysSoAndTheInstallerStaysOpen) {
  serve("game.zip");  // its Marlowvane.exe is random bytes
  const std::string folder = freshFolder("play-broken");
  pressDownload(folder);
  ASSERT_EQ(windowText(downloadButton()), "Play");
  boxes.clear();
  waitPastDoubleClick();
  clickDownload();
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].caption, "Error");
  EXPECT_EQ(boxes.boxes()[0].text.rfind("Marlowvane could not be started:\n", 0), 0u) << boxes.boxes()[0].text;
  EXPECT_TRUE(IsWindow(mainWindow()));
}

// The buttons' styles once the box has set itself up: which one Enter presses.
struct QuestionButtons {
  static HWND box;
  static LONG yesStyle, noStyle;
  static void CALLBACK readAndAnswerNo(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    yesStyle = GetWindowLongA(GetDlgItem(box, IDYES), GWL_STYLE) & BS_TYPEMASK;
    noStyle = GetWindowLongA(GetDlgItem(box, IDNO), GWL_STYLE) & BS_TYPEMASK;
    PostMessageA(box, WM_COMMAND, IDNO, 0);
  }
};
HWND QuestionButtons::box;
LONG QuestionButtons::yesStyle, QuestionButtons::noStyle;

TEST_F(InstallRunTest, TheStopQuestionDefaultsToNo) {
  serve("game.zip");
  // Slow enough that the run is still under way when the box has set itself up.
  FaultyDownload faults("token=" + freshToken("default-no") + "&pace=300");
  QuestionButtons::yesStyle = QuestionButtons::noStyle = -1;
  whileOpen = [&](const MessageBoxRecord& box) {
    if (box.caption != stopQuestionCaption) return;
    QuestionButtons::box = static_cast<HWND>(boxes.openBox());
    boxes.answerWith(0);
    SetTimer(nullptr, 0, 100, QuestionButtons::readAndAnswerNo);
  };
  SetWindowTextA(folderEdit(), freshFolder("default-no").c_str());
  clickDownload();
  pumpUntilUnderWay("Downloading: ");
  waitPastDoubleClick();
  clickDownload();
  waitForRunEnd();
  // Wine's box answers DM_GETDEFID with IDOK whatever its buttons; their styles tell.
  EXPECT_EQ(QuestionButtons::noStyle, BS_DEFPUSHBUTTON);
  EXPECT_EQ(QuestionButtons::yesStyle, BS_PUSHBUTTON);
  EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{stopQuestion, shortcutAndCompletion[0],
                                                           shortcutAndCompletion[1]}));
}

// A window of its own, which a test may close.
struct OwnWindow {
  MainWindow window{GetModuleHandleA(nullptr), InstallScope::User};
  HWND handle() const { return window.handle(); }
  HWND control(int id) const { return GetDlgItem(handle(), id); }
  void press() {
    SendMessageA(handle(), WM_COMMAND, MAKEWPARAM(downloadButtonId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(control(downloadButtonId)));
  }
  void waitForRunEnd() {
    pumpUntil([this] { return !window.installUnderWay(); });
  }
  // The window closes when asked once the run is over.
  void expectToClose() {
    PostMessageA(handle(), WM_CLOSE, 0, 0);
    const ULONGLONG deadline = GetTickCount64() + 10000;
    pumpUntil([&] { return !IsWindow(handleSeen) || GetTickCount64() > deadline; });
    EXPECT_FALSE(IsWindow(handleSeen));
  }
  HWND handleSeen = handle();
};

// Whichever way the question was asked, the run that ends before it is
// answered closes it: the run was not stopped, its boxes come after it, and
// the window ends installed (a close asked for then closes it).
TEST_F(InstallRunTest, ARunThatEndsWhileTheStopQuestionIsOpenClosesItFirst) {
  for (const bool askedByClose : {false, true}) {
    SCOPED_TRACE(askedByClose ? "asked by a close" : "asked by Stop");
    startClean();
    serve("game.zip");
    FaultyDownload faults("token=" + freshToken("question-open") + "&pace=300");
    std::vector<bool> questionOpenAtEachBox;
    HWND question = nullptr;
    whileOpen = [&](const MessageBoxRecord& box) {
      if (box.caption == stopQuestionCaption) {
        question = static_cast<HWND>(boxes.openBox());
        boxes.answerWith(0);  // left open: the run ends under it
      } else {
        questionOpenAtEachBox.push_back(question && IsWindowVisible(question));
      }
    };
    OwnWindow own;
    const std::string folder = freshFolder("question-open");
    SetWindowTextA(own.control(folderEditId), folder.c_str());
    own.press();
    lastClick = GetTickCount64();
    waitPastDoubleClick();
    if (askedByClose) {
      PostMessageA(own.handle(), WM_CLOSE, 0, 0);
    } else {
      own.press();
    }
    const ULONGLONG deadline = GetTickCount64() + 60000;
    pumpUntil([&] { return !IsWindow(own.handleSeen) || !own.window.installUnderWay() || GetTickCount64() > deadline; });
    pumpUntil([start = GetTickCount64()] { return GetTickCount64() - start > 300; });
    EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{stopQuestion, shortcutAndCompletion[0],
                                                             shortcutAndCompletion[1]}));
    EXPECT_EQ(questionOpenAtEachBox, (std::vector<bool>{false, false})) << "the question was closed first";
    EXPECT_EQ(treeOf(folder), installedTree("game", folder));
    if (askedByClose) {
      EXPECT_FALSE(IsWindow(own.handleSeen)) << "the close asked for during the run closes the window";
      continue;
    }
    EXPECT_EQ(windowText(own.control(statusLineId)), installedText(folder));
    EXPECT_TRUE(IsWindowEnabled(own.handle()));
    own.expectToClose();
  }
}

// The second half of a double-click, or a second Enter, lands on the same
// button: neither stops the run nor starts the game.
TEST_F(InstallRunTest, TwoPressesAtOnceOrWithinTheDoubleClickTimeAreOnePress) {
  for (const char* archive : {"game.zip", "big-write.zip"}) {
    for (const DWORD gapMs : {0u, GetDoubleClickTime() / 2}) {
      SCOPED_TRACE(std::string(archive) + ", " + std::to_string(gapMs) + " ms apart");
      startClean();
      serve(archive);
      OwnWindow own;
      const std::string folder = freshFolder("two-presses");
      SetWindowTextA(own.control(folderEditId), folder.c_str());
      own.press();
      pumpUntil([start = GetTickCount64(), gapMs] { return GetTickCount64() - start >= gapMs; });
      own.press();
      own.waitForRunEnd();
      EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
      EXPECT_FALSE(fs::exists(fs::path(folder) / "played.txt"));
      EXPECT_EQ(windowText(own.control(statusLineId)), installedText(folder));
      own.expectToClose();
    }
  }
}

// Failures in a player's words: the box's own text first, then what happened
// and what to do; the status line names it; the box ends with the run's log.

int testPort(const char* setting) { return std::stoi(testSetting(setting)); }

TEST_F(InstallRunTest, EachClassOfFailureSaysWhatHappenedAndWhatToDo) {
  const std::string closedPort = std::to_string(testPort("MARLOWVANE_TEST_HTTPS_PORT") + 9);
  const std::string untrustedPort = testSetting("MARLOWVANE_TEST_UNTRUSTED_PORT");
  const struct {
    const char* name;
    std::string redirect;
    std::string firstLine;
    std::string advice;
    std::string status;
  } cases[] = {
      {"closed port", "https://localhost:" + closedPort + "/files/small.bin",
       "Download failed: Couldn't connect to server",
       "The download server could not be reached. Check that this computer is connected to the internet, then "
       "press Download again.",
       "Installation did not complete: the download server could not be reached."},
      {"no such name", "https://no-such-host.invalid/files/small.bin",
       "Download failed: Couldn't resolve host name",
       "The download server could not be reached. Check that this computer is connected to the internet, then "
       "press Download again.",
       "Installation did not complete: the download server could not be reached."},
      {"refused certificate", "https://localhost:" + untrustedPort + "/files/small.bin",
       "Download failed: SSL peer certificate or SSH remote key was not OK",
       "The installer could not confirm that it is talking to the real download server, so nothing was "
       "downloaded. A wrong date or time on this computer, or a network that intercepts secure connections, are "
       "the usual causes: check the clock, or try another network.",
       "Installation did not complete: the download server's identity could not be confirmed."},
  };
  downloader().setRetryWaitUnit(20);
  serve("game.zip");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startClean();
    FaultyDownload faults("token=" + freshToken("failure-class") + "&redirect=" + c.redirect);
    pressDownload(freshFolder("failure-class"));
    ASSERT_EQ(boxes.boxes().size(), 1u) << ::testing::PrintToString(boxes.boxes());
    const MessageBoxRecord& box = boxes.boxes()[0];
    EXPECT_EQ(box.caption, "FATAL ERROR");
    EXPECT_EQ(box.text, c.firstLine + "\n\n" + c.advice);
    EXPECT_TRUE(fs::exists(fs::path(box.log))) << box.log;
    EXPECT_EQ(windowText(statusLine()), c.status);
  }
  downloader().setRetryWaitUnit(1000);
}

// Overwrites one byte of a file in the middle, inside the data of the game's
// biggest entry.
void damageByteOf(const std::string& path) {
  std::string bytes = readFileBytes(path);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
  writeFileBytes(path, bytes);
}

const std::string damagedAdvice =
    "The downloaded archive is damaged, so it was deleted: press Download again to fetch it anew.";

// A damaged archive would fail every later run the same way, its record
// saying it is whole: the run removes both, and the next fetches it anew.
TEST_F(InstallRunTest, ADamagedArchiveIsRemovedAndTheNextRunFetchesItAnew) {
  const std::string token = freshToken("damaged-whole");
  const std::string good = readFileBytes(fixture("game.zip"));
  std::string damaged = good;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  serveBytes(damaged);
  const std::string folder = freshFolder("damaged-whole");
  FaultyDownload faults("token=" + token);
  pressDownload(folder);
  ASSERT_EQ(boxes.boxes().size(), 1u) << ::testing::PrintToString(boxes.boxes());
  EXPECT_EQ(boxes.boxes()[0].text.rfind("Some files could not be extracted:\n", 0), 0u) << boxes.boxes()[0].text;
  EXPECT_NE(boxes.boxes()[0].text.find(": data damaged (CRC)\n\n" + damagedAdvice), std::string::npos)
      << boxes.boxes()[0].text;
  EXPECT_EQ(windowText(statusLine()), "Installation did not complete: the downloaded archive was damaged.");
  EXPECT_FALSE(fs::exists(fs::path(folder) / "Marlowvane.zip"));
  EXPECT_FALSE(fs::exists(fs::path(folder) / "Marlowvane.zip.resume"));

  serveBytes(good);
  served = good;
  boxes.clear();
  pressDownload(folder);
  EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
  EXPECT_EQ(treeOf(folder), installedTree("game", folder));
  // The second run asked for the whole archive, not whether the damaged one changed.
  const std::vector<std::string> requests = requestsOf(token);
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests.back(), "range=- if-range=-") << ::testing::PrintToString(requests);
}

TEST_F(InstallRunTest, AKeptArchiveWithADamagedByteIsFetchedAnewAfterItsUnpackingFails) {
  serve("game.zip");
  const std::string good = served;
  const std::string folder = freshFolder("damaged-kept");
  const std::string archive = folder + "\\Marlowvane.zip";
  // The same token: the same file and validator, so that the next run resumes.
  const std::string token = freshToken("damaged-kept");
  {
    FaultyDownload faults("token=" + token + "&pace=200");
    SetWindowTextA(folderEdit(), folder.c_str());
    clickDownload();
    // The archive grows by the writer's buffers of 1 MiB.
    pumpUntil([&] { return sizeOf(archive) >= 1048576 || !installUnderWay(); });
    answerStopWithYes();
    waitPastDoubleClick();
    clickDownload();
    waitForRunEnd();
  }
  ASSERT_LT(sizeOf(archive), good.size());
  ASSERT_GT(sizeOf(archive), good.size() / 2);
  damageByteOf(archive);
  whileOpen = {};
  boxes.clear();
  FaultyDownload faults("token=" + token);
  pressDownload(folder);
  ASSERT_EQ(boxes.boxes().size(), 1u) << ::testing::PrintToString(boxes.boxes());
  EXPECT_NE(boxes.boxes()[0].text.find(damagedAdvice), std::string::npos) << boxes.boxes()[0].text;
  const std::vector<std::string> requests = requestsOf(token);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().rfind("range=bytes=", 0), 0u) << "the damaged archive was resumed, not fetched anew";
  EXPECT_FALSE(fs::exists(fs::path(archive)));

  boxes.clear();
  pressDownload(folder);
  EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
  EXPECT_EQ(treeOf(folder), installedTree("game", folder));
}

std::vector<std::string> logLines(const std::string& path) {
  std::ifstream log{fs::path(path)};
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line.size() > 10 ? line.substr(10) : line);  // without the time
  }
  return lines;
}

// While it lives, this program's temporary folder is one of its own, so that
// the logs of the installers other tests run beside it do not mix with its own.
class OwnTemporaryFolder {
 public:
  OwnTemporaryFolder() : folder(freshFolder("temporary-folder")) {
    wchar_t previous[MAX_PATH + 1] = {};
    GetEnvironmentVariableW(L"TMP", previous, MAX_PATH + 1);
    before = previous;
    SetEnvironmentVariableW(L"TMP", fs::path(folder).c_str());
  }
  ~OwnTemporaryFolder() { SetEnvironmentVariableW(L"TMP", before.empty() ? nullptr : before.c_str()); }
  fs::path logs() const { return fs::path(folder) / L"Marlowvane"; }

 private:
  std::string folder;
  std::wstring before;
};

// The newest log in the temporary folder.
std::string newestLog(const OwnTemporaryFolder& temporary) {
  std::vector<fs::path> logs;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(temporary.logs(), ignored)) logs.push_back(entry.path());
  std::sort(logs.begin(), logs.end());
  return logs.empty() ? std::string() : logs.back().string();
}

bool hasLine(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

TEST_F(InstallRunTest, EveryRunKeepsALogOfWhatItDid) {
  const OwnTemporaryFolder temporary;
  serve("game.zip");
  const std::string folder = freshFolder("logged");
  pressDownload(folder);
  const std::vector<std::string> installed = logLines(newestLog(temporary));
  ASSERT_FALSE(installed.empty()) << "a log in " << temporary.logs();
  EXPECT_TRUE(hasLine(installed, "Marlowvane installer ")) << ::testing::PrintToString(installed);
  EXPECT_TRUE(hasLine(installed, "folder: " + folder));
  EXPECT_TRUE(hasLine(installed, "address: https://localhost:"));
  // The download's own lines: the tail's request and the body's, their answers, the space.
  EXPECT_TRUE(hasLine(installed, "request 1: https://localhost:")) << ::testing::PrintToString(installed);
  EXPECT_TRUE(hasLine(installed, "response 206")) << ::testing::PrintToString(installed);
  EXPECT_TRUE(hasLine(installed, "response 200")) << ::testing::PrintToString(installed);
  EXPECT_TRUE(hasLine(installed, "certificates of localhost: trusted")) << ::testing::PrintToString(installed);
  EXPECT_TRUE(hasLine(installed, "space for the install: ")) << ::testing::PrintToString(installed);
  EXPECT_EQ(installed.back(), "outcome: installed");

  // Into the same folder: another would first ask whether to install a second copy.
  serveNothing();
  boxes.clear();
  pressDownload(folder);
  ASSERT_EQ(boxes.boxes().size(), 1u) << ::testing::PrintToString(boxes.boxes());
  EXPECT_EQ(boxes.boxes()[0].log, newestLog(temporary)) << "the box names the run's own log";
  const std::vector<std::string> failed = logLines(boxes.boxes()[0].log);
  ASSERT_FALSE(failed.empty());
  EXPECT_TRUE(hasLine(failed, "box: FATAL ERROR: HTTP error: 404")) << ::testing::PrintToString(failed);
  EXPECT_EQ(failed.back(), "outcome: failed: Installation did not complete: the server has no download for now.");
}

TEST_F(InstallRunTest, OnlyTheLastFewRunsKeepTheirLogs) {
  const OwnTemporaryFolder temporary;
  serveNothing();
  std::vector<std::string> named;
  for (int run = 0; run < 7; ++run) {
    boxes.clear();
    pressDownload(freshFolder("few-logs"));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    named.push_back(boxes.boxes()[0].log);
  }
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(temporary.logs())) kept.push_back(entry.path().string());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, std::vector<std::string>(named.end() - 5, named.end())) << "the last five runs' logs";
}

namespace {

MessageBoxRecord secondCopyQuestion(const std::string& installed, const std::string& folder) {
  return {stopQuestionCaption,
          "Marlowvane is already installed in\n" + installed + "\nInstall a second copy in\n" + folder +
              "?\nEach copy has an entry of its own in the installed programs.",
          BoxIcon::Question};
}

}  // namespace

TEST_F(InstallRunTest, AFolderBesideTheInstalledOneIsAskedAboutOnceAndGetsAnEntryOfItsOwn) {
  serve("game.zip");
  const std::string first = freshFolder("copies\\first");
  const std::string second = freshFolder("copies\\second");
  const std::string third = freshFolder("copies\\third");
  pressDownload(first);
  ASSERT_EQ(boxes.boxes(), shortcutAndCompletion);
  int answer = IDNO;
  whileOpen = [&](const MessageBoxRecord& box) {
    if (box.icon == BoxIcon::Question) boxes.answerWith(answer);
  };

  boxes.clear();
  pressDownload(second);
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{secondCopyQuestion(first, second)});
  EXPECT_TRUE(fs::is_empty(second)) << "No starts nothing";
  EXPECT_EQ(windowText(downloadButton()), "Download");

  boxes.clear();
  answer = IDYES;
  pressDownload(second);
  EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{secondCopyQuestion(first, second),
                                                           shortcutAndCompletion[0], shortcutAndCompletion[1]}));
  EXPECT_EQ(treeOf(second), installedTree("game", second));
  EXPECT_EQ(installedFolders(InstallScope::User), (std::vector<fs::path>{first, second}));
  EXPECT_EQ(installed_game::entryNames(HKEY_CURRENT_USER).size(), 2u);

  // Agreed to once, a folder is not asked about again, also after its run failed.
  serveNothing();
  boxes.clear();
  pressDownload(third);
  pressDownload(third);
  const MessageBoxRecord notFound = error("FATAL ERROR", notFoundText);
  EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{secondCopyQuestion(first, third), notFound, notFound}));

  // The installed copies are installed again without a question.
  serve("game.zip");
  for (const std::string& folder : {first, second}) {
    boxes.clear();
    pressDownload(folder);
    EXPECT_EQ(boxes.boxes(), shortcutAndCompletion) << folder;
  }
  EXPECT_EQ(installed_game::entryNames(HKEY_CURRENT_USER).size(), 2u);
}

// Another program holds the folder's lock: an uninstall there, or another user's installer.
TEST_F(InstallRunTest, ARunIntoAFolderThatAnotherProgramWorksInIsRefused) {
  serve("game.zip");
  const std::string folder = freshFolder("locked");
  {
    const std::optional<ProgramLock> uninstalling = takeFolderLock(folder);
    ASSERT_TRUE(uninstalling);
    pressDownload(folder);
  }
  EXPECT_EQ(boxes.boxes(),
            std::vector<MessageBoxRecord>{error("Error", "Marlowvane cannot be installed in\n" + folder +
                                                             "\nwhile another program installs or uninstalls it "
                                                             "there.\nPress Download again once that has finished.")});
  EXPECT_EQ(windowText(statusLine()), "Installation did not complete.");
  EXPECT_TRUE(fs::is_empty(folder)) << "nothing was downloaded";

  boxes.clear();
  pressDownload(folder);
  EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
}

// The uninstall mode, as Settings > Apps starts it while a run installs into
// the same folder again: it removes nothing and the run goes on to its end.
TEST_F(InstallRunTest, AnUninstallOfTheFolderOfTheRunUnderWayIsRefused) {
  serve("game.zip");
  const std::string folder = freshFolder("uninstalled-during-the-run");
  pressDownload(folder);
  boxes.clear();
  FaultyDownload faults("token=" + freshToken("uninstalled-during") + "&pace=100");
  SetWindowTextA(folderEdit(), folder.c_str());
  waitPastDoubleClick();
  clickDownload();
  pumpUntilUnderWay("Downloading: ");
  std::vector<std::string> command = {"Uninstall.exe", "/uninstall", "/quiet", folder};
  std::vector<char*> argv;
  for (std::string& argument : command) argv.push_back(argument.data());
  EXPECT_EQ(runUninstallMode(static_cast<int>(argv.size()), argv.data()), std::optional<int>(FolderInUse));
  EXPECT_TRUE(installUnderWay());
  EXPECT_TRUE(fileExists(folder + "\\Marlowvane.exe"));
  waitForRunEnd();

  EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
  EXPECT_EQ(treeOf(folder), installedTree("game", folder));
  EXPECT_EQ(installedFolders(InstallScope::User), std::vector<fs::path>{folder});
}

// The unpacking while the archive downloads: the archives of
// tests/fixtures/make-stream-fixtures, whose first body the scripted server
// holds halfway through data/middle.bin until the test lets it go on.
class HeldDownload {
 public:
  explicit HeldDownload(const std::string& name, const std::string& more = "")
      : token(freshToken(name)), faults("token=" + token + "&hold=" + readFileBytes(fixture("stream.hold")) + more) {}
  ~HeldDownload() { release(); }

  bool held() const { return fileExists(logFile(".held.log")); }
  void release() const { writeFileBytes(logFile(".release"), ""); }
  std::vector<std::string> sent() const { return responsesFor(token); }

  const std::string token;

 private:
  std::string logFile(const std::string& suffix) const {
    return testSetting("MARLOWVANE_TEST_SCRIPTED_LOG") + "\\" + token + suffix;
  }
  FaultyDownload faults;
};

// The entries of stream.zip before data/middle.bin, all of them in the archive's first 3 MiB.
std::vector<std::string> entriesBeforeTheMiddle() {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("text\\notes-" + std::to_string(i) + "-v1.txt");
  for (int i = 0; i < 8; ++i) names.push_back("data\\before-0" + std::to_string(i) + ".bin");
  return names;
}

bool unpackedWhole(const std::string& folder, const std::string& name) {
  return fileExists(folder + "\\" + name) &&
         readFileBytes(folder + "\\" + name) == readFileBytes(fixture("stream\\" + name));
}

// Every event after the first of the kind, in order.
std::vector<std::string> eventsFrom(const std::vector<std::string>& events, const std::string& start) {
  const auto first = std::find_if(events.begin(), events.end(),
                                  [&](const std::string& event) { return event.rfind(start, 0) == 0; });
  return std::vector<std::string>(first, events.end());
}

TEST_F(InstallRunTest, EntriesAreOnTheDiskBeforeTheLastByteIsSentAndTheUnpackingCountsWhatIsLeft) {
  serve("stream.zip");
  HeldDownload download("first-entries");
  const std::string folder = freshFolder("first-entries");
  ControlsSpy controls;
  SetWindowTextA(folderEdit(), folder.c_str());
  clickDownload();
  const std::vector<std::string> names = entriesBeforeTheMiddle();
  pumpUntil([&] {
    return !installUnderWay() ||
           (download.held() && windowText(statusLine()).rfind("Downloading: ", 0) == 0 &&
            std::all_of(names.begin(), names.end(), [&](const std::string& name) { return unpackedWhole(folder, name); }));
  });
  ASSERT_TRUE(installUnderWay()) << testing::PrintToString(boxes.boxes());
  EXPECT_EQ(download.sent(), std::vector<std::string>{"206 65577"}) << "the body is still being sent";
  EXPECT_FALSE(fileExists(folder + "\\data\\after-00.bin"));
  pumpUntil([start = GetTickCount64()] { return GetTickCount64() - start > 300; });
  EXPECT_EQ(windowText(statusLine()).rfind("Downloading: ", 0), 0u) << "no unpacking shows while the body comes";
  download.release();
  waitForRunEnd();

  EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
  EXPECT_EQ(treeOf(folder), installedTree("stream", folder));
  EXPECT_EQ(download.sent(), (std::vector<std::string>{"206 65577", "200 " + std::to_string(served.size())}));
  // The unpacking shows only once the download is whole, and ends at the count.
  const std::vector<std::string> unpacking = eventsFrom(ControlsSpy::events, "status Unpacking: ");
  ASSERT_FALSE(unpacking.empty()) << testing::PrintToString(ControlsSpy::events);
  const std::vector<std::string> before(ControlsSpy::events.begin(), ControlsSpy::events.end() - unpacking.size());
  EXPECT_NE(std::find(before.begin(), before.end(), "status " + downloadedText(served.size())), before.end());
  const std::uint64_t entries = entryCount("stream");
  EXPECT_EQ(unpacking.end()[-2], "status " + unpackingText(entries, entries));
}

// Whatever the order of the directory or its records, the archive installs
// whole while it downloads, from one request for its tail and one for its body.
TEST_F(InstallRunTest, ArchivesOfEveryLayoutInstallWholeWhileTheyDownload) {
  for (const char* archive : {"stream.zip", "stream-reordered.zip", "stream-zip64.zip"}) {
    SCOPED_TRACE(archive);
    startClean();
    serve(archive);
    const std::string token = freshToken("layouts");
    FaultyDownload faults("token=" + token + "&pace=5");
    const std::string folder = freshFolder("layouts");
    pressDownload(folder);
    EXPECT_EQ(boxes.boxes(), shortcutAndCompletion);
    EXPECT_EQ(treeOf(folder), installedTree("stream", folder));
    EXPECT_EQ(requestsOf(token), (std::vector<std::string>{"range=bytes=-65577 if-range=-", "range=- if-range=-"}));
  }
}

// The boxes and the files a damaged entry leaves are those of the unpacking
// after the download, as from a server without ranges.
TEST_F(InstallRunTest, ADamagedEntryInTheMiddleGivesTheBoxOfAnUnpackingAfterTheDownload) {
  serve("stream-damaged.zip");
  std::map<std::string, std::vector<MessageBoxRecord>> boxesOf;
  std::map<std::string, std::map<std::string, std::string>> treesOf;
  for (const char* query : {"pace=5", "ranges=ignore"}) {
    startClean();
    const std::string folder = freshFolder("damaged-middle") + "\\Marlowvane";
    FaultyDownload faults("token=" + freshToken("damaged-middle") + "&" + query);
    pressDownload(folder);
    for (MessageBoxRecord box : boxes.boxes()) {
      for (size_t at; (at = box.text.find(folder)) != std::string::npos;) box.text.replace(at, folder.size(), "FOLDER");
      boxesOf[query].push_back(box);
    }
    std::map<std::string, std::string> tree = treeOf(folder);
    for (const char* kept : {"Uninstall.dat", "Marlowvane.zip.unpacked", "Marlowvane.zip.resume"}) tree.erase(kept);
    treesOf[query] = tree;
    EXPECT_FALSE(fileExists(folder + "\\Marlowvane.zip")) << "a damaged archive is not kept";
    EXPECT_FALSE(fileExists(folder + "\\Marlowvane.zip.resume"));
    expectNoShortcuts();
  }
  ASSERT_EQ(boxesOf["pace=5"].size(), 1u) << testing::PrintToString(boxesOf["pace=5"]);
  EXPECT_NE(boxesOf["pace=5"][0].text.find("middle.bin"), std::string::npos) << boxesOf["pace=5"][0].text;
  EXPECT_NE(boxesOf["pace=5"][0].text.find("data damaged (CRC)"), std::string::npos) << boxesOf["pace=5"][0].text;
  EXPECT_NE(boxesOf["pace=5"][0].text.find(damagedAdvice), std::string::npos) << boxesOf["pace=5"][0].text;
  EXPECT_EQ(boxesOf["pace=5"], boxesOf["ranges=ignore"]);
  EXPECT_EQ(treesOf["pace=5"], treesOf["ranges=ignore"]);
}

// A stop during the download keeps the entries written; the server's file
// then changes, and the next run leaves no file of the old version.
TEST_F(InstallRunTest, AChangedArchiveAfterAStopLeavesNoFileOfTheOldVersion) {
  serve("stream.zip");
  writeFileBytes(testSetting("MARLOWVANE_TEST_WWW") + "\\files\\stream-v2.zip", readFileBytes(fixture("stream-v2.zip")));
  HeldDownload download("changed-after-stop", "&then=stream-v2.zip");
  const std::string folder = freshFolder("changed-after-stop");
  SetWindowTextA(folderEdit(), folder.c_str());
  clickDownload();
  const std::vector<std::string> names = entriesBeforeTheMiddle();
  pumpUntil([&] {
    return !installUnderWay() || (download.held() && unpackedWhole(folder, names.back()));
  });
  answerStopWithYes();
  waitPastDoubleClick();
  clickDownload();
  waitForRunEnd();
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{stopQuestion});
  for (const std::string& name : names) EXPECT_TRUE(unpackedWhole(folder, name)) << name;
  EXPECT_TRUE(fileExists(folder + "\\data\\middle.bin")) << "the entry cut by the stop";

  whileOpen = {};
  boxes.clear();
  pressDownload(folder);
  EXPECT_EQ(boxes.boxes(), (std::vector<MessageBoxRecord>{success("Installation completed!")}))
      << "the new version has no Marlowvane.exe at the top";
  EXPECT_EQ(treeOf(folder), installedTree("stream-v2", folder));
}
