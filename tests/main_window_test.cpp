#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>
#include <shobjidl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <memory>

#include "folder_picker.h"
#include "install_folder.h"
#include "installed_game.h"
#include "main_window.h"
#include "message_boxes.h"
#include "test_environment.h"
#include "uninstall.h"

// Found by argument-dependent lookup only here, in the namespace of SIZE.
static bool operator==(const SIZE& a, const SIZE& b) { return a.cx == b.cx && a.cy == b.cy; }

// GoogleTest calls this when a comparison of two SIZE values fails, so the message reads like "32
// x 32" instead of raw bytes.
static void PrintTo(const SIZE& size, std::ostream* out) { *out << size.cx << " x " << size.cy; }

namespace {

// Ends the process when a wait on the system outlasts its deadline, so that a
// dialog that never closes fails the test instead of hanging it.
class Watchdog {
 public:
  // The event is manual-reset and starts unsignalled. It has to exist before the thread starts,
  // which is why the thread is assigned in the body and not in the initialiser list.
  explicit Watchdog(std::chrono::seconds limit) : done(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    watcher = std::thread([this, limit] {
      // The wait takes milliseconds, so a limit of 60 s becomes 60000. A signalled event means the
      // guarded scope ended in time, and the thread leaves without a word.
      if (WaitForSingleObject(done, static_cast<DWORD>(limit.count() * 1000)) == WAIT_OBJECT_0) return;
      std::fprintf(stderr, "watchdog: the test hung, ending the process\n");
      std::fflush(stderr);
      // The thread under test is stuck inside a system call and cannot be unwound from here, so
      // the whole process ends, with exit code 3. The message is flushed first because
      // TerminateProcess runs no cleanup that would write it out.
      TerminateProcess(GetCurrentProcess(), 3);
    });
  }
  ~Watchdog() {
    // The order matters: signal to wake the thread, join to be sure it has stopped using the
    // handle, and only then close the handle.
    SetEvent(done);
    watcher.join();
    CloseHandle(done);
  }

 private:
  HANDLE done;
  std::thread watcher;
};

// A control's position and size in pixels. Comparing all four numbers at once lets a test state a
// whole place in one expectation, and PrintTo shows both places when they differ.
struct Place {
  int x, y, width, height;
  bool operator==(const Place& other) const {
    return std::tie(x, y, width, height) == std::tie(other.x, other.y, other.width, other.height);
  }
};

void PrintTo(const Place& place, std::ostream* out) {
  *out << "(" << place.x << ", " << place.y << ", " << place.width << " x " << place.height << ")";
}

// The control's place in its parent's client coordinates.
Place placeOf(HWND control) {
  RECT box;
  GetWindowRect(control, &box);
  // A RECT is laid out as two POINTs, so a count of 2 converts both corners from screen to parent
  // coordinates in one call. An edit button with corners (510, 90) and (550, 115) then gives {510,
  // 90, 40, 25}.
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&box), 2);
  return {box.left, box.top, box.right - box.left, box.bottom - box.top};
}

std::string textOf(HWND window) {
  // Text beyond 4095 characters would be cut off. The A function converts to the process's active
  // code page, so the result is UTF-8 only because this process runs with that code page, which
  // APickedFolderReadsBackAsUtf8 checks.
  char text[4096] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

std::wstring wideTextOf(HWND window) {
  // The W function returns UTF-16 without any conversion, so a test that uses this does not depend
  // on the code page. The size is counted in characters here, not in bytes.
  wchar_t text[4096] = {};
  GetWindowTextW(window, text, 4096);
  return text;
}

std::string classOf(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

int clientWidth(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  // A client rectangle starts at 0, 0, so its right edge is the width.
  return client.right;
}

// WM_DESTROY posts the quit message; later tests must not see it.
// The width and height of an icon's colour bitmap; zero when it has none.
SIZE iconSize(HICON icon) {
  ICONINFO parts = {};
  if (!GetIconInfo(icon, &parts)) return {0, 0};
  BITMAP colour = {};
  GetObjectA(parts.hbmColor, sizeof colour, &colour);
  // GetIconInfo hands out new copies of both bitmaps, which the caller owns. Without these two
  // calls every measured icon would leak two GDI objects.
  DeleteObject(parts.hbmColor);
  DeleteObject(parts.hbmMask);
  return {colour.bmWidth, colour.bmHeight};
}

// The windows the tests made; each one's object lives to the end of the
// program, as the installer's does, whatever a test destroyed.
std::vector<std::unique_ptr<MainWindow>> mainWindows;

// Returns a reference that stays valid while later windows are added: growing the vector moves the
// pointers, not the MainWindow objects. From this call on, lastMainWindow and the control helpers
// below mean this window.
MainWindow& openMainWindow(InstallScope scope = InstallScope::User) {
  mainWindows.push_back(std::make_unique<MainWindow>(GetModuleHandleA(nullptr), scope));
  return *mainWindows.back();
}

// Needs at least one earlier openMainWindow, since back() of an empty vector is undefined.
MainWindow& lastMainWindow() { return *mainWindows.back(); }

// Gives null when the last window has no control of that id, or has been destroyed.
HWND control(int id) { return GetDlgItem(lastMainWindow().handle(), id); }
HWND folderEdit() { return control(folderEditId); }
HWND shortcutCheckbox() { return control(shortcutCheckboxId); }
HWND editButton() { return control(editButtonId); }
HWND progressBar() { return control(progressBarId); }
HWND statusLine() { return control(statusLineId); }

// Null when the window has no folder picker, as in a thread where COM could not be set up as the
// window needs it.
IFileDialog* folderDialog() {
  FolderPicker* picker = lastMainWindow().folderPicker();
  return picker ? picker->dialog() : nullptr;
}

bool windowInitialisedCom() {
  FolderPicker* picker = lastMainWindow().folderPicker();
  return picker && picker->initialisedCom();
}

// What the Edit button does with a pick.
void pickInto(HWND window, IFileDialog* dialog) {
  const std::optional<std::wstring> folder = pickInstallFolder(dialog, window);
  // The dialog belongs to the window passed in, but the text goes to the edit box of the window
  // opened last, so callers pass that same window. Without a picked folder the text stays as it
  // was.
  if (folder) SetWindowTextW(folderEdit(), folder->c_str());
}

WPARAM takeQuitMessage() {
  MSG message;
  // The filter takes a quit message and leaves everything else queued. With none waiting the
  // result is the largest WPARAM, which differs from the exit code 0 that
  // DestroyingTheWindowReleasesCOMAndPostsQuitWithZero expects.
  if (!PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return static_cast<WPARAM>(-1);
  return message.wParam;
}

// What the standard installer proposes: Windows' per-user programs folder,
// %LOCALAPPDATA%\Programs, which a standard user can write.
std::string standardFolder() {
  char folder[MAX_PATH] = {};
  ExpandEnvironmentStringsA("%LOCALAPPDATA%\\Programs\\Marlowvane", folder, sizeof folder);
  return folder;
}

// The window proposes an install listed in the prefix, which earlier test
// programs may have left: these tests start where none is.
class NoInstallListed : public ::testing::Environment {
 public:
  // Runs once before the first test of the program, not before each one, so a test that records an
  // install has to remove it again itself.
  void SetUp() override { installed_game::forgetInstalls(); }
};
// Registered while statics are initialised, which is before the tests run. GoogleTest owns the
// object from then on and deletes it, so nothing here may.
const auto* const noInstallListed = ::testing::AddGlobalTestEnvironment(new NoInstallListed);

class MainWindowTest : public ::testing::Test {
 protected:
  // Opens a standard-scope window for each test. The ASSERT stops a test whose window could not be
  // made before it works on null handles.
  void SetUp() override {
    window = openMainWindow().handle();
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    // Some tests destroy the window themselves, so it is checked first. The quit message is taken
    // in either case, because one left in the queue would reach the message loops of a later test.
    if (IsWindow(window)) DestroyWindow(window);
    takeQuitMessage();
  }

  HWND window = nullptr;
};

TEST(MainWindowOfEachInstaller, ProposesTheFolderItsUsersCanWrite) {
  const std::pair<InstallScope, std::string> cases[] = {
      {InstallScope::User, standardFolder()},
      {InstallScope::Machine, "C:\\Program Files\\Marlowvane"},
  };
  // One window at a time, each destroyed before the next opens, because folderEdit() looks only in
  // the last one.
  for (const auto& [scope, folder] : cases) {
    HWND window = openMainWindow(scope).handle();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(textOf(folderEdit()), folder);
    DestroyWindow(window);
    takeQuitMessage();
  }
}

// Each installer's own list: the user's for the standard one, the machine's for the admin one.
TEST(MainWindowOfEachInstaller, ProposesTheInstallItsListHoldsAndSaysItIsInstalledThere) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(freshFolder("window\\installed")) / "Marlowvane";
  fs::create_directories(folder);
  const std::string installedThere = "Marlowvane is installed in " + folder.string() + ".";
  // listedBy is the scope whose list receives the install, window is the scope of the window
  // opened afterwards. When the two match, the window proposes the recorded folder and says so;
  // when they differ, it falls back to its default folder with an empty status line.
  const struct {
    InstallScope listedBy, window;
    std::string folder, status;
  } cases[] = {
      {InstallScope::User, InstallScope::User, folder.string(), installedThere},
      {InstallScope::User, InstallScope::Machine, "C:\\Program Files\\Marlowvane", ""},
      {InstallScope::Machine, InstallScope::Machine, folder.string(), installedThere},
      {InstallScope::Machine, InstallScope::User, standardFolder(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.listedBy)) + " " + std::to_string(static_cast<int>(c.window)));
    // Clears what the previous case recorded. Otherwise the second case would still be right, but
    // the third and fourth would find the user's install from the first two as well as the
    // machine's.
    installed_game::forgetInstalls();
    // recordInstall answers with an empty optional when it succeeded, so any value here means that
    // the set-up failed. No unpacked files are needed, since only the folder matters to the
    // window.
    ASSERT_EQ(recordInstall(folder, UnpackedFiles{}, c.listedBy), std::nullopt);
    HWND window = openMainWindow(c.window).handle();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(textOf(folderEdit()), c.folder);
    EXPECT_EQ(textOf(statusLine()), c.status);
    EXPECT_EQ(textOf(GetDlgItem(window, downloadButtonId)), "Download") << "Download installs it again";
    DestroyWindow(window);
    takeQuitMessage();
  }
  // The tests after this one expect the default folder, and the environment above clears the list
  // only once.
  installed_game::forgetInstalls();
}

TEST_F(MainWindowTest, IsAHiddenOverlappedWindowOfItsOwnClass) {
  EXPECT_EQ(classOf(window), "window_class_name");
  EXPECT_EQ(textOf(window), "Marlowvane Installer");
  const LONG style = GetWindowLongA(window, GWL_STYLE);
  // WS_OVERLAPPEDWINDOW is a combination of several style bits, so the masked value is compared
  // with the whole mask. A plain truth test would pass with just one of the bits set.
  EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  EXPECT_FALSE(style & WS_VISIBLE);
  RECT outer;
  GetWindowRect(window, &outer);
  // This is the outer size, borders and title bar included. The client area is narrower, which is
  // what the layout tests below build on.
  EXPECT_EQ(outer.right - outer.left, 550);
  EXPECT_EQ(outer.bottom - outer.top, 275);
  // The class brings nothing of its own: background and cursor come from the window procedure.
  EXPECT_EQ(GetClassLongPtrA(window, GCL_STYLE), 0u);
  EXPECT_EQ(GetClassLongPtrA(window, GCLP_HBRBACKGROUND), 0u);
  EXPECT_EQ(GetClassLongPtrA(window, GCLP_HCURSOR), 0u);
  EXPECT_EQ(GetClassLongPtrA(window, GCLP_HICON), 0u);
}

// The expected id, class, text and style of one control, as one row of the table in the next test.
struct ControlCase {
  int id;
  const char* className;
  std::string text;
  DWORD style;
};

TEST_F(MainWindowTest, CreatesTheSixControls) {
  const ControlCase controls[] = {
      {1, "Edit", standardFolder(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL},
      {2, "Button", "Create Desktop shortcut", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
      {3, "Button", "Download", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
      {4, "Button", "Edit", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
      {5, "msctls_progress32", "", WS_CHILD | WS_VISIBLE},
      {6, "Static", "", WS_CHILD | WS_VISIBLE},
  };
  // Only the ids in the table are looked at, so a window with a further control, such as the id 7
  // that the DPI test places, passes too.
  for (const ControlCase& expected : controls) {
    SCOPED_TRACE("control id " + std::to_string(expected.id));
    HWND control = GetDlgItem(window, expected.id);
    ASSERT_NE(control, nullptr);
    // Window class names are not case-sensitive, and the system may report its own spelling.
    EXPECT_STRCASEEQ(classOf(control).c_str(), expected.className);
    EXPECT_EQ(textOf(control), expected.text);
    const DWORD style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
    // The edit control takes WS_BORDER off its window style as it is created
    // and draws the one-pixel border itself, so the style cannot show it.
    const DWORD visible = expected.id == 1 ? expected.style & ~WS_BORDER : expected.style;
    EXPECT_EQ(style & visible, visible);
    // The button type is a number in the low bits, not a set of flags, so the mask test above is
    // not enough. BS_PUSHBUTTON is 0 and would match every button, and BS_DEFPUSHBUTTON, 1, would
    // match a BS_AUTOCHECKBOX, 3. Comparing under BS_TYPEMASK tells them apart.
    if (expected.className == std::string("Button")) {
      EXPECT_EQ(style & BS_TYPEMASK, expected.style & BS_TYPEMASK);
    }
  }
}

TEST_F(MainWindowTest, StartsWithTheBoxCheckedAndAnEmptyBarOfOneHundredSteps) {
  EXPECT_EQ(SendMessageA(shortcutCheckbox(), BM_GETCHECK, 0, 0), BST_CHECKED);
  // With wParam FALSE the message's return value is the lower limit, but the structure receives
  // both limits whichever is asked for.
  PBRANGE range = {};
  SendMessageA(progressBar(), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 100);
  EXPECT_EQ(SendMessageA(progressBar(), PBM_GETPOS, 0, 0), 0);
}

TEST_F(MainWindowTest, PlacesTheControlsAsCreatedThenByTheClientWidthWhenShown) {
  // Wine sends the first WM_SIZE when the hidden window is first shown.
  EXPECT_EQ(placeOf(folderEdit()), (Place{0, 90, 510, 25}));
  // Before the first WM_SIZE the layout uses the window's outer width of 550: the edit box takes
  // 550 - 40 = 510 and the button the remaining 40.
  EXPECT_EQ(placeOf(editButton()), (Place{510, 90, 40, 25}));
  EXPECT_EQ(placeOf(progressBar()), (Place{0, 180, 550, 25}));
  EXPECT_EQ(placeOf(statusLine()), (Place{0, 210, 550, 25}));

  ShowWindow(window, SW_SHOWNORMAL);
  const int width = clientWidth(window);
  // If the client width were 550 too, the places below would equal those above and would not show
  // that a new layout took place.
  ASSERT_NE(width, 550);
  EXPECT_EQ(placeOf(folderEdit()), (Place{0, 90, width - 40, 25}));
  EXPECT_EQ(placeOf(editButton()), (Place{width - 40, 90, 40, 25}));
  EXPECT_EQ(placeOf(progressBar()), (Place{0, 180, width, 25}));
  EXPECT_EQ(placeOf(statusLine()), (Place{0, 210, width, 25}));
  EXPECT_EQ(placeOf(shortcutCheckbox()), (Place{0, 120, 200, 25}));
  EXPECT_EQ(placeOf(GetDlgItem(window, 3)), (Place{0, 150, 100, 25}));
}

// A client size and the places it must give. The status line and the fixed controls are not in the
// table because they follow from the bar's width or never change.
struct LayoutCase {
  int width, height;
  Place edit, editButton, bar;
};

// The edit box gets the width less 40, but not below 0, and the button starts where it ends. At
// 600 that is 560 and x = 560; at 30 the edit box has width 0 and the button sits at x = 0, still
// 40 wide. The pairs that differ only in height must give equal places.
TEST_F(MainWindowTest, LaysTheControlsOutByTheWidthAlone) {
  const LayoutCase cases[] = {
      {30, 200, {0, 90, 0, 25}, {0, 90, 40, 25}, {0, 180, 30, 25}},
      {600, 200, {0, 90, 560, 25}, {560, 90, 40, 25}, {0, 180, 600, 25}},
      {600, 10, {0, 90, 560, 25}, {560, 90, 40, 25}, {0, 180, 600, 25}},
      {30, 0, {0, 90, 0, 25}, {0, 90, 40, 25}, {0, 180, 30, 25}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE("client " + std::to_string(c.width) + " x " + std::to_string(c.height));
    // Only the message is sent and the window keeps its real size, so the layout has to come from
    // the width and height in lParam. That also allows client sizes a real window might refuse.
    EXPECT_EQ(SendMessageA(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.width, c.height)), 0);
    EXPECT_EQ(placeOf(folderEdit()), c.edit);
    EXPECT_EQ(placeOf(editButton()), c.editButton);
    EXPECT_EQ(placeOf(progressBar()), c.bar);
    EXPECT_EQ(placeOf(statusLine()), (Place{0, 210, c.bar.width, 25}));
    EXPECT_EQ(placeOf(shortcutCheckbox()), (Place{0, 120, 200, 25}));
    EXPECT_EQ(placeOf(GetDlgItem(window, 3)), (Place{0, 150, 100, 25}));
  }
}

COLORREF brushColour(HBRUSH brush) {
  LOGBRUSH description = {};
  // GetObject copies the brush's description and leaves the brush with its owner, so the caller
  // has nothing to delete.
  GetObjectA(brush, sizeof description, &description);
  return description.lbColor;
}

TEST_F(MainWindowTest, ColoursTheEditBoxLightGreenAndTheOtherControlsLikeTheBackground) {
  // A memory DC stands in for the control's own. The window procedure sets colours on it and
  // returns a brush, and both can be read back afterwards.
  HDC dc = CreateCompatibleDC(nullptr);
  const auto editBrush = reinterpret_cast<HBRUSH>(
      SendMessageA(window, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(folderEdit())));
  // A COLORREF holds blue, green and red from high to low. 0x99FF99 reads the same both ways, but
  // the background 0xA68D26 used below means red 0x26, green 0x8D and blue 0xA6.
  EXPECT_EQ(brushColour(editBrush), 0x99FF99u);
  EXPECT_EQ(GetBkColor(dc), 0x99FF99u);

  const struct { UINT message; HWND control; } others[] = {
      {WM_CTLCOLORBTN, editButton()},
      {WM_CTLCOLORBTN, shortcutCheckbox()},
      {WM_CTLCOLORSTATIC, statusLine()},
  };
  for (const auto& other : others) {
    // Set back to opaque before each message, so that a transparent mode afterwards is this
    // message's doing and not left over from the previous control.
    SetBkMode(dc, OPAQUE);
    const auto brush = reinterpret_cast<HBRUSH>(
        SendMessageA(window, other.message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(other.control)));
    EXPECT_EQ(brushColour(brush), 0xA68D26u);
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
  }
  DeleteDC(dc);
}

// A 32-bit top-down bitmap the test can read pixel by pixel.
class Canvas {
 public:
  Canvas(int width, int height) : width(width), dc(CreateCompatibleDC(nullptr)) {
    BITMAPINFO format = {};
    // The negative height puts row 0 at the top, and 32 bits a pixel leave no padding at the end
    // of a row. Both are needed for the plain index y * width + x in at().
    format.bmiHeader = {sizeof format.bmiHeader, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    bitmap = CreateDIBSection(dc, &format, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    // The bitmap that was in the DC is kept, because it has to go back before this one can be
    // deleted.
    previous = SelectObject(dc, bitmap);
  }
  ~Canvas() {
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first,
    // then the bitmap goes, then the DC.
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // x and y must lie inside the bitmap; they are not checked. A pixel in memory has red in the
  // high byte, the reverse of a COLORREF, so it is taken apart and rebuilt: the background,
  // 0x268DA6 in memory, comes back as 0xA68D26.
  COLORREF at(int x, int y) const {
    // GDI may hold drawing calls back in a batch. Flushing makes sure they have reached the memory
    // before it is read directly.
    GdiFlush();
    const DWORD bgr = bits[y * width + x];
    return RGB((bgr >> 16) & 0xFF, (bgr >> 8) & 0xFF, bgr & 0xFF);
  }
  int width;
  HDC dc;

 private:
  HBITMAP bitmap;
  HGDIOBJ previous;
  DWORD* bits = nullptr;
};

TEST_F(MainWindowTest, ErasesTheBackgroundWithTheBackgroundColour) {
  Canvas canvas(600, 300);
  // The canvas is larger than the client area, so the last client column tested below lies inside
  // it. The answer 1 tells the system that the background has been erased.
  EXPECT_EQ(SendMessageA(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(canvas.dc), 0), 1);
  EXPECT_EQ(canvas.at(0, 0), 0xA68D26u);
  EXPECT_EQ(canvas.at(clientWidth(window) - 1, 60), 0xA68D26u);
}

// Whether the band of rows [top, bottom) holds any dark pixel of the painted text.
bool hasText(const Canvas& canvas, int top, int bottom) {
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < 300; ++x) {
      const COLORREF pixel = canvas.at(x, y);
      if (GetRValue(pixel) < 64 && GetGValue(pixel) < 64 && GetBValue(pixel) < 64) return true;
    }
  }
  return false;
}

// Dispatches messages for a span of time, not just until the queue is empty, so that painting and
// activation that arrive later are handled as well. Dialog keys get no special treatment here,
// unlike in pumpThroughTheLoop.
void pumpFor(std::chrono::milliseconds span) {
  const auto deadline = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < deadline) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    // Sleeps until input arrives or 20 ms have passed. This keeps the loop from spinning while
    // still checking the deadline often.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

TEST_F(MainWindowTest, PaintsTheFourLinesOfTextOverTheBackgroundAndTheEditBoxGreen) {
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  pumpFor(std::chrono::milliseconds(300));

  // 120 rows cover the four lines of text and the edit box, which ends at row 115.
  Canvas canvas(clientWidth(window), 120);
  HDC windowDc = GetDC(window);
  // Copied once into memory so that every check below reads the same picture.
  BitBlt(canvas.dc, 0, 0, canvas.width, 120, windowDc, 0, 0, SRCCOPY);
  ReleaseDC(window, windowDc);

  EXPECT_TRUE(hasText(canvas, 0, 16)) << "Welcome to Marlowvane!";
  EXPECT_TRUE(hasText(canvas, 16, 32)) << "We thank you for downloading the game!";
  EXPECT_TRUE(hasText(canvas, 32, 48)) << "Please follow the steps!";
  EXPECT_FALSE(hasText(canvas, 50, 68)) << "nothing between the greeting and the folder label";
  EXPECT_TRUE(hasText(canvas, 70, 86)) << "Installation directory:";
  EXPECT_EQ(canvas.at(canvas.width - 1, 60), 0xA68D26u);

  const Place edit = placeOf(folderEdit());
  // Five pixels in from the right edge and halfway down the 25 rows, which is clear of both the
  // border and the proposed folder's text.
  EXPECT_EQ(canvas.at(edit.width - 5, edit.y + 12), 0x99FF99u) << "inside the edit box, past its text";
  // The same column in the box's top row, where the border runs. Its exact colour is left to the
  // system, so the test only rules out the two colours that would mean no border.
  const COLORREF border = canvas.at(edit.width - 5, edit.y);
  EXPECT_NE(border, 0x99FF99u) << "the edit box has a border";
  EXPECT_NE(border, 0xA68D26u) << "the edit box has a border";
}

TEST_F(MainWindowTest, IgnoresCommandsOfTheEditBoxTheCheckboxAndUnknownControls) {
  MessageBoxObserver boxes;
  // The low word is the control's id and the high word the notification, so the bare 7 and 0 are
  // commands from those ids with notification 0.
  const WPARAM commands[] = {MAKEWPARAM(1, EN_CHANGE), MAKEWPARAM(1, EN_SETFOCUS), MAKEWPARAM(2, BN_CLICKED), 7, 0};
  for (WPARAM command : commands) {
    EXPECT_EQ(SendMessageA(window, WM_COMMAND, command, 0), 0);
  }
  EXPECT_EQ(textOf(folderEdit()), standardFolder());
  EXPECT_EQ(SendMessageA(shortcutCheckbox(), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_TRUE(boxes.boxes().empty());
}

// Handles the thread's messages as the program's loop does, dialog keys included.
void pumpThroughTheLoop(HWND window) {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) handleMessage(window, message);
}

// Both messages go to the control that has the focus before either is handled, since nothing is
// pumped between the two posts. A Tab moves the focus only in the pump below, so the release still
// goes to the old control.
void pressKey(HWND window, WPARAM key) {
  PostMessageA(GetFocus(), WM_KEYDOWN, key, 0);
  // In lParam the repeat count is 1, and the top two bits say that the key was down before and is
  // now being released, as for a real key-up.
  PostMessageA(GetFocus(), WM_KEYUP, key, 0xC0000001);
  pumpThroughTheLoop(window);
}

TEST_F(MainWindowTest, TheFocusStartsOnDownloadAndTabMovesThroughTheFourControlsInOrder) {
  ShowWindow(window, SW_SHOWNORMAL);
  // The activation that puts the focus on a control comes through Wine's
  // desktop, not at once: waited for, up to 5 s.
  SetActiveWindow(window);
  for (int i = 0; i < 50 && !GetFocus(); ++i) pumpFor(std::chrono::milliseconds(100));
  HWND download = GetDlgItem(window, 3);
  EXPECT_EQ(GetFocus(), download);

  // The list starts with the control after Download, because Download has the focus when the first
  // Tab is pressed. The fourth Tab therefore ends on Download again.
  const HWND order[] = {folderEdit(), editButton(), shortcutCheckbox(), download};
  for (size_t i = 0; i < 4; ++i) {
    // The order is a ring: after index 3, (3 + 1) % 4 leads back to index 0. Each pair is asked in
    // both directions, which covers Shift+Tab without pressing it.
    EXPECT_EQ(GetNextDlgTabItem(window, order[i], FALSE), order[(i + 1) % 4]) << "after control " << i;
    EXPECT_EQ(GetNextDlgTabItem(window, order[(i + 1) % 4], TRUE), order[i]) << "before control " << i + 1;
  }
  for (HWND next : order) {
    pressKey(window, VK_TAB);
    EXPECT_EQ(GetFocus(), next) << classOf(next) << " " << textOf(next);
  }
  EXPECT_EQ(SendMessageA(window, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS, 0) << "the focus is shown";
}

TEST_F(MainWindowTest, DownloadIsTheOneDefaultButtonAndSpaceTogglesTheCheckbox) {
  // The dialog manager sends this message to learn which button Enter presses. The low word of the
  // answer is the button's id and the high word says that there is one.
  EXPECT_EQ(SendMessageA(window, DM_GETDEFID, 0, 0), MAKELRESULT(3, DC_HASDEFID));
  ShowWindow(window, SW_SHOWNORMAL);
  SetFocus(shortcutCheckbox());
  // An automatic checkbox changes its own state when the space bar is released, so both the press
  // and the release are needed. The second press shows that it goes both ways.
  pressKey(window, VK_SPACE);
  EXPECT_EQ(SendMessageA(shortcutCheckbox(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  pressKey(window, VK_SPACE);
  EXPECT_EQ(SendMessageA(shortcutCheckbox(), BM_GETCHECK, 0, 0), BST_CHECKED);
}

// One mouse position to test: which window is under the pointer, the hit-test code sent with it,
// and the cursor expected afterwards.
struct CursorCase {
  const char* where;
  bool overControl;
  WORD hitTest;
  LPCSTR cursor;
};

TEST_F(MainWindowTest, ShowsTheArrowOverItsOwnClientAreaAndLeavesTheRestToTheSystem) {
  const CursorCase cases[] = {
      {"the client area", false, HTCLIENT, IDC_ARROW},
      {"the edit box", true, HTCLIENT, IDC_IBEAM},
      {"the left border", false, HTLEFT, IDC_SIZEWE},
      {"the bottom border", false, HTBOTTOM, IDC_SIZENS},
  };
  for (const CursorCase& c : cases) {
    SCOPED_TRACE(c.where);
    // Starts from a cursor that none of the cases expects, so a message that changed nothing would
    // fail the comparison.
    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    HWND under = c.overControl ? folderEdit() : window;
    const LRESULT result =
        SendMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(under), MAKELPARAM(c.hitTest, WM_MOUSEMOVE));
    // System cursors are shared, so loading one again returns the same handle and the handles can
    // be compared directly.
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, c.cursor));
    // The answer 1 means the window set the cursor itself. In the other cases the system chooses
    // it and only the cursor shown is checked.
    if (!c.overControl && c.hitTest == HTCLIENT) {
      EXPECT_EQ(result, 1);
    }
  }
}

// The height of the letters a control draws, in pixels; 0 for the system's own font.
LONG fontHeightOf(HWND control) {
  auto font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
  // A control answers null when no font was given to it and it draws with the system font.
  if (!font) return 0;
  HDC screen = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(screen, font);
  TEXTMETRICA metrics = {};
  GetTextMetricsA(screen, &metrics);
  // The earlier font goes back before the shared screen DC is released, so the control's font does
  // not stay selected in it.
  SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
  return metrics.tmHeight;
}

// When the window moves to a screen of another DPI, every place, size and
// font scales by DPI / 96 from the 96-DPI layout; back at 96 it is as before.
TEST_F(MainWindowTest, AnotherScreensDpiScalesTheLayoutAndTheFonts) {
  LOGFONTA system = {};
  GetObjectA(GetStockObject(SYSTEM_FONT), sizeof system, &system);
  // The stock font's height already belongs to the system's DPI, so the expected font height
  // scales by dpi / systemDpi, while places scale by dpi / 96.
  const UINT systemDpi = GetDpiForSystem();
  RECT before;
  GetWindowRect(window, &before);
  // 96 comes last, so the final round shows that the layout returns to its starting values and
  // does not build up from already scaled ones.
  for (const UINT dpi : {120u, 144u, 192u, 96u}) {
    SCOPED_TRACE("DPI " + std::to_string(dpi));
    // MulDiv rounds to the nearest whole number: at 120 DPI 550 gives 687.5 and so 688, and 275
    // gives 343.75 and so 344.
    const int width = MulDiv(550, static_cast<int>(dpi), 96), height = MulDiv(275, static_cast<int>(dpi), 96);
    // Windows sends a suggested rectangle with this message, and the window is expected to take it
    // as its new place.
    RECT suggested = {before.left, before.top, before.left + width, before.top + height};
    EXPECT_EQ(SendMessageA(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested)), 0);
    RECT now;
    GetWindowRect(window, &now);
    EXPECT_EQ(now.right - now.left, width);
    const auto scaled = [dpi](int value) { return MulDiv(value, static_cast<int>(dpi), 96); };
    // Measured after the message, because the width left inside the borders is what the edit box,
    // bar and status line are laid out in.
    const int client = clientWidth(window);
    EXPECT_EQ(placeOf(GetDlgItem(window, 7)), (Place{0, scaled(70), scaled(200), scaled(20)}));
    EXPECT_EQ(placeOf(folderEdit()), (Place{0, scaled(90), client - scaled(40), scaled(25)}));
    EXPECT_EQ(placeOf(editButton()), (Place{client - scaled(40), scaled(90), scaled(40), scaled(25)}));
    EXPECT_EQ(placeOf(shortcutCheckbox()), (Place{0, scaled(120), scaled(200), scaled(25)}));
    EXPECT_EQ(placeOf(GetDlgItem(window, 3)), (Place{0, scaled(150), scaled(100), scaled(25)}));
    EXPECT_EQ(placeOf(progressBar()), (Place{0, scaled(180), client, scaled(25)}));
    EXPECT_EQ(placeOf(statusLine()), (Place{0, scaled(210), client, scaled(25)}));
    // The system font's letters at 96 DPI, scaled (within a pixel: a scalable face rounds).
    const LONG expectedFont =
        dpi == 96 && systemDpi == 96 ? 0 : MulDiv(system.lfHeight, static_cast<int>(dpi), static_cast<int>(systemDpi));
    for (HWND control : {folderEdit(), editButton(), shortcutCheckbox(), GetDlgItem(window, 3), GetDlgItem(window, 7)}) {
      EXPECT_NEAR(fontHeightOf(control), expectedFont, 1);
    }
  }
}

// The name a screen reader reads for a control, through the accessibility API.
std::wstring accessibleName(HWND control) {
  IAccessible* accessible = nullptr;
  // __uuidof: the IID_IAccessible of mingw-w64's liboleacc.a is not IAccessible's.
  if (FAILED(AccessibleObjectFromWindow(control, OBJID_CLIENT, __uuidof(IAccessible),
                                        reinterpret_cast<void**>(&accessible)))) {
    return L"(no accessible object)";
  }
  VARIANT self = {};
  self.vt = VT_I4;
  // Asks for the name of the control itself, not of one of its child elements.
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  // A call can succeed and still give no string, so both are checked. The text is copied before
  // the BSTR is freed, and freeing null is allowed.
  std::wstring text = SUCCEEDED(accessible->get_accName(self, &name)) && name ? name : L"(no name)";
  SysFreeString(name);
  accessible->Release();
  return text;
}

TEST_F(MainWindowTest, ScreenReadersNameEveryControl) {
  // The status line starts empty, so it gets a text first. Its name, like those of the buttons, is
  // its current text, while the edit box is named by its label and not by the folder in it.
  SetWindowTextA(statusLine(), "Downloading: 1.0 MB of 2.0 MB (50%)");
  const std::pair<HWND, std::wstring> cases[] = {
      {folderEdit(), L"Installation directory:"},
      {editButton(), L"Edit"},
      {shortcutCheckbox(), L"Create Desktop shortcut"},
      {GetDlgItem(window, 3), L"Download"},
      {statusLine(), L"Downloading: 1.0 MB of 2.0 MB (50%)"},
  };
  for (const auto& [control, name] : cases) EXPECT_EQ(accessibleName(control), name);
}

TEST_F(MainWindowTest, SetWindowIconGivesTheWindowBothIcons) {
  // Shows that the icon found afterwards was set by setWindowIcon.
  EXPECT_EQ(SendMessageA(window, WM_GETICON, ICON_BIG, 0), 0);
  setWindowIcon(window, 32, 32, iconPixels);
  auto big = reinterpret_cast<HICON>(SendMessageA(window, WM_GETICON, ICON_BIG, 0));
  auto small = reinterpret_cast<HICON>(SendMessageA(window, WM_GETICON, ICON_SMALL, 0));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(small, big);

  EXPECT_EQ(iconSize(big), (SIZE{32, 32}));
}

// A first, valid call gives the window an icon that could be lost. The second asks for a width of
// -32, for which no bitmap can be made, and both icons must be the same handle as before.
TEST_F(MainWindowTest, SetWindowIconLeavesTheIconWhenNoBitmapCanBeMade) {
  setWindowIcon(window, 32, 32, iconPixels);
  const LRESULT icon = SendMessageA(window, WM_GETICON, ICON_BIG, 0);
  setWindowIcon(window, -32, 32, iconPixels);
  EXPECT_EQ(SendMessageA(window, WM_GETICON, ICON_BIG, 0), icon);
  EXPECT_EQ(SendMessageA(window, WM_GETICON, ICON_SMALL, 0), icon);
}

TEST(WindowIcon, IsASquareWithSoftRoundedCorners) {
  // Four bytes a pixel with alpha as the fourth. The last pixel, (31, 31), has its alpha at (31 *
  // 32 + 31) * 4 + 3 = 4095, the last byte of a 32 x 32 image.
  auto alpha = [](int x, int y) { return iconPixels[(y * 32 + x) * 4 + 3]; };
  // True in the four 6 x 6 squares at the corners: columns and rows 0 to 5 and 26 to 31. Every
  // pixel outside them must be fully opaque.
  auto inCorner = [](int x, int y) { return (x < 6 || x >= 26) && (y < 6 || y >= 26); };
  int partlyTransparent = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      if (!inCorner(x, y)) {
        EXPECT_EQ(alpha(x, y), 255) << "pixel " << x << ", " << y;
      } else if (alpha(x, y) > 0 && alpha(x, y) < 255) {
        ++partlyTransparent;
      }
    }
  }
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
    EXPECT_LE(alpha(x, y), 3) << "corner " << x << ", " << y;
  }
  EXPECT_GE(partlyTransparent, 4 * 4) << "soft edges in every corner";
}

// Stands in for the system's folder dialog: Show, GetResult and the item's
// GetDisplayName return what the test chose, and the calls are recorded.
class PickedItem : public IShellItem {
 public:
  HRESULT displayNameResult = S_OK;
  std::wstring path;
  // Starts as a form other than the one the picker must ask for, so the later check proves that
  // the request was made.
  SIGDN askedForm = SIGDN_NORMALDISPLAY;
  // The one reference belongs to the dialog that holds the item as a member. A test finds it at 1
  // again only if every reference handed out was released.
  LONG references = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Only counts and never deletes, since the item is part of a StandInDialog and was not allocated
  // on its own.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParent(IShellItem**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN form, LPWSTR* name) override {
    askedForm = form;
    if (FAILED(displayNameResult)) return displayNameResult;
    // The terminating zero is counted too: "D:\Games" has 8 characters and takes 18 bytes. The
    // memory comes from CoTaskMemAlloc because a caller of GetDisplayName frees it with
    // CoTaskMemFree.
    const size_t bytes = (path.size() + 1) * sizeof(wchar_t);
    *name = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(*name, path.c_str(), bytes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAttributes(SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Compare(IShellItem*, SICHINTF, int*) override { return E_NOTIMPL; }
};

// A folder dialog without a window: the test sets the results in advance and reads the counters
// and the owner afterwards. It lives on the test's stack, so AddRef and Release return fixed
// numbers and destroy nothing.
class StandInDialog : public IFileDialog {
 public:
  HRESULT showResult = S_OK;
  HRESULT getResultResult = S_OK;
  PickedItem item;
  int shows = 0;
  int resultRequests = 0;
  HWND owner = nullptr;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Show(HWND parent) override {
    ++shows;
    owner = parent;
    return showResult;
  }
  HRESULT STDMETHODCALLTYPE GetResult(IShellItem** result) override {
    ++resultRequests;
    if (FAILED(getResultResult)) return getResultResult;
    // By COM's rules a returned interface carries a reference for the caller, which has to release
    // it. A failing GetResult returns earlier and adds none.
    item.AddRef();
    *result = &item;
    return S_OK;
  }
  // The rest of the interface must exist for the class to be created. Code that came to rely on
  // one of these calls would get E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE SetFileTypes(UINT, const COMDLG_FILTERSPEC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFileTypeIndex(UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFileTypeIndex(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Advise(IFileDialogEvents*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOptions(FILEOPENDIALOGOPTIONS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetOptions(FILEOPENDIALOGOPTIONS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDefaultFolder(IShellItem*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFolder(IShellItem*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFolder(IShellItem**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentSelection(IShellItem**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFileName(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFileName(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTitle(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOkButtonLabel(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFileNameLabel(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddPlace(IShellItem*, FDAP) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDefaultExtension(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Close(HRESULT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetClientGuid(REFGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ClearClientData() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFilter(IShellItemFilter*) override { return E_NOTIMPL; }
};

// The result that a real dialog's Show returns when the user cancels it.
const HRESULT cancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);
// Put into the edit box before each pick and different from every folder picked, so finding it
// afterwards proves that nothing was written.
const std::wstring typedFolder = L"E:\\Typed before";

// The three results decide how far a pick gets: Show, then GetResult, then GetDisplayName. A
// failure at one step must leave the typed text alone.
struct PickCase {
  const char* name;
  HRESULT show, getResult, displayName;
  std::wstring picked;
  std::wstring expectedText;
};

TEST_F(MainWindowTest, PickWritesThePickedFolderWithTheGameFolderAppended) {
  const PickCase cases[] = {
      {"a folder", S_OK, S_OK, S_OK, L"D:\\Games", L"D:\\Games\\Marlowvane"},
      {"a drive root", S_OK, S_OK, S_OK, L"D:\\", L"D:\\\\Marlowvane"},
      {"a folder already named so", S_OK, S_OK, S_OK, L"D:\\Marlowvane", L"D:\\Marlowvane\\Marlowvane"},
      {"cancelled", cancelled, S_OK, S_OK, L"D:\\Games", typedFolder},
      {"Show failed", E_FAIL, S_OK, S_OK, L"D:\\Games", typedFolder},
      {"GetResult failed", S_OK, E_FAIL, S_OK, L"D:\\Games", typedFolder},
      {"GetDisplayName failed", S_OK, S_OK, E_FAIL, L"D:\\Games", typedFolder},
  };
  for (const PickCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetWindowTextW(folderEdit(), typedFolder.c_str());
    StandInDialog dialog;
    dialog.showResult = c.show;
    dialog.getResultResult = c.getResult;
    dialog.item.displayNameResult = c.displayName;
    dialog.item.path = c.picked;

    pickInto(window, &dialog);

    EXPECT_EQ(wideTextOf(folderEdit()), c.expectedText);
    EXPECT_EQ(dialog.shows, 1);
    EXPECT_EQ(dialog.owner, window);
    // The result may be asked for only after a successful Show; a cancelled dialog must not be
    // asked at all.
    EXPECT_EQ(dialog.resultRequests, SUCCEEDED(c.show) ? 1 : 0);
    EXPECT_EQ(dialog.item.references, 1) << "the picked item is released";
    // The form is recorded only when GetDisplayName is reached, which takes success in both
    // earlier steps. It is checked even when GetDisplayName itself then fails.
    if (SUCCEEDED(c.show) && SUCCEEDED(c.getResult)) {
      EXPECT_EQ(dialog.item.askedForm, SIGDN_FILESYSPATH);
    }
  }
}

TEST_F(MainWindowTest, APickedFolderReadsBackAsUtf8) {
  StandInDialog dialog;
  dialog.item.path = L"D:\\Spiele\\Gr\u00F6\u00DFe";
  pickInto(window, &dialog);
  EXPECT_EQ(GetACP(), 65001u);
  // The literal is split because a hex escape takes in every hex digit that follows, and the "e"
  // of the name is one. In UTF-8 the two special letters are C3 B6 and C3 9F.
  EXPECT_EQ(textOf(folderEdit()), "D:\\Spiele\\Gr\xC3\xB6\xC3\x9F" "e\\Marlowvane");
}

TEST_F(MainWindowTest, PickWithoutADialogDoesNothing) {
  pickInto(window, nullptr);
  EXPECT_EQ(textOf(folderEdit()), standardFolder());
}

TEST_F(MainWindowTest, TheEditButtonShowsTheSameDialogOnEveryClick) {
  FolderPicker& picker = *lastMainWindow().folderPicker();
  StandInDialog dialog;
  dialog.item.path = L"D:\\Games";
  IFileDialog* created = picker.showInstead(&dialog);
  EXPECT_EQ(SendMessageA(window, WM_COMMAND, MAKEWPARAM(4, BN_CLICKED), 0), 0);
  EXPECT_EQ(SendMessageA(window, WM_COMMAND, MAKEWPARAM(4, BN_CLICKED), 0), 0);
  picker.showInstead(created);
  EXPECT_EQ(dialog.shows, 2);
  EXPECT_EQ(dialog.owner, window);
  // The game folder appears once after two picks, because each text is built from the dialog's
  // answer and not from what the box already holds.
  EXPECT_EQ(textOf(folderEdit()), "D:\\Games\\Marlowvane");
}

TEST_F(MainWindowTest, SetsUpAFolderDialogInASingleThreadedApartment) {
  EXPECT_TRUE(windowInitialisedCom());
  ASSERT_NE(folderDialog(), nullptr);
  FILEOPENDIALOGOPTIONS options = 0;
  ASSERT_EQ(folderDialog()->GetOptions(&options), S_OK);
  // Compared as a whole, so an additional option would fail the test as well.
  EXPECT_EQ(options, static_cast<FILEOPENDIALOGOPTIONS>(FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM));
  // Already initialised, and in this mode: S_FALSE, not RPC_E_CHANGED_MODE.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  // S_FALSE is a success and counts as one more initialisation of the thread, so it needs its own
  // CoUninitialize to leave the window's in place.
  CoUninitialize();
}

TEST_F(MainWindowTest, DestroyingTheWindowReleasesCOMAndPostsQuitWithZero) {
  ASSERT_TRUE(windowInitialisedCom());
  DestroyWindow(window);
  EXPECT_EQ(takeQuitMessage(), 0u);
  // S_OK is returned only for the first initialisation of a thread. If the window had kept its
  // own, the answer would be S_FALSE.
  const HRESULT again = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  EXPECT_EQ(again, S_OK) << "the window's initialisation was undone";
  if (SUCCEEDED(again)) CoUninitialize();
}

TEST(MainWindowWithoutCom, TheEditButtonDoesNothingAndCOMIsLeftAlone) {
  // The apartment belongs to the thread, so a separate one keeps this mode away from the other
  // tests. The window is opened and destroyed in there, since only the creating thread may destroy
  // it, and the immediate join keeps the shared window list from being used by two threads at
  // once.
  std::thread([] {
    // A thread that is already a multi-threaded apartment cannot become a single-threaded one.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    HWND window = openMainWindow().handle();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(windowInitialisedCom());
    EXPECT_EQ(folderDialog(), nullptr);
    EXPECT_EQ(SendMessageA(window, WM_COMMAND, MAKEWPARAM(4, BN_CLICKED), 0), 0);
    EXPECT_EQ(textOf(folderEdit()), standardFolder());
    DestroyWindow(window);
    takeQuitMessage();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE) << "the thread's own initialisation stays";
    // Two calls for the two successful initialisations of this thread, the S_OK at its start and
    // the S_FALSE just above.
    CoUninitialize();
    CoUninitialize();
  }).join();
}

// Finds the folder dialog that the click opened and cancels it.
struct DialogCloser {
  static HWND mainWindow;
  static HWND found;
  static HWND foundOwner;

  static BOOL CALLBACK checkWindow(HWND candidate, LPARAM) {
    if (candidate == mainWindow || !IsWindowVisible(candidate)) return TRUE;
    found = candidate;
    // The owner is noted now, because the dialog no longer exists when the test gets to compare
    // it.
    foundOwner = GetWindow(candidate, GW_OWNER);
    // Posted, not sent, so the dialog's own message loop handles the cancel after this callback
    // has returned. Returning FALSE then ends the enumeration at the first match.
    PostMessageA(candidate, WM_COMMAND, IDCANCEL, 0);
    return FALSE;
  }
  static void CALLBACK onTimer(HWND, UINT, UINT_PTR, DWORD) {
    // Once a dialog has been found the later ticks do nothing, so it is cancelled only once. Until
    // then each tick looks again, as the dialog may take a while to appear.
    if (!found) EnumThreadWindows(GetCurrentThreadId(), checkWindow, 0);
  }
};
HWND DialogCloser::mainWindow;
HWND DialogCloser::found;
HWND DialogCloser::foundOwner;

TEST_F(MainWindowTest, TheRealFolderDialogShowsOwnedByTheWindowAndCancels) {
  ASSERT_NE(folderDialog(), nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  DialogCloser::mainWindow = window;
  DialogCloser::found = nullptr;
  // The click below does not return until the dialog closes, so something has to act from within.
  // The timer has no window, and its callback is run by the dialog's own message loop, every 100
  // ms.
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, DialogCloser::onTimer);
  {
    // Covers only the click, the one call that could block for good if the dialog were never
    // found.
    Watchdog watchdog(std::chrono::seconds(60));
    EXPECT_EQ(SendMessageA(window, WM_COMMAND, MAKEWPARAM(4, BN_CLICKED), 0), 0);
  }
  KillTimer(nullptr, timer);
  ASSERT_NE(DialogCloser::found, nullptr) << "the dialog was shown";
  EXPECT_EQ(DialogCloser::foundOwner, window);
  EXPECT_EQ(textOf(folderEdit()), standardFolder());
  // A modal dialog disables its owner while it is open, so the window must be usable again
  // afterwards.
  EXPECT_TRUE(IsWindowEnabled(window));
}

// The two installer executables as built: the same program, asking Windows for
// the user's own rights or for an administrator's.
struct InstallerExe {
  const char* name;
  const char* unixPath;
  const char* executionLevel;
  ACTCTX_REQUESTED_RUN_LEVEL runLevel;
};

const InstallerExe standardInstaller = {"standard", MARLOWVANE_INSTALLER_EXE, "asInvoker", ACTCTX_RUN_LEVEL_AS_INVOKER};
const InstallerExe adminInstaller = {"admin", MARLOWVANE_ADMIN_INSTALLER_EXE, "requireAdministrator",
                                     ACTCTX_RUN_LEVEL_REQUIRE_ADMIN};

std::string windowsPathOf(const char* unixPath) {
  // Wine maps drive Z: to the root of the Unix file system, so "/a/b.exe" becomes "Z:\a\b.exe".
  std::string windowsPath = std::string("Z:") + unixPath;
  for (char& c : windowsPath) {
    if (c == '/') c = '\\';
  }
  return windowsPath;
}

// An installer executable with its resources, opened as data.
class InstallerResources : public ::testing::TestWithParam<InstallerExe> {
 protected:
  void SetUp() override {
    // Mapped as data, so none of the installer's code runs and the admin one needs no elevation.
    module = LoadLibraryExA(path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << path();
  }
  void TearDown() override {
    if (module) FreeLibrary(module);
  }

  std::string path() const { return windowsPathOf(GetParam().unixPath); }

  std::string bytesOf(LPCSTR type, int id) const {
    HRSRC found = FindResourceExA(module, type, MAKEINTRESOURCEA(id), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!found) return {};
    const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    // Copied, because the resource's memory belongs to the module and goes away with it in
    // TearDown. A resource that is not found gives an empty string.
    return std::string(data, SizeofResource(module, found));
  }

  HMODULE module = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Installers, InstallerResources, ::testing::Values(standardInstaller, adminInstaller),
                         [](const ::testing::TestParamInfo<InstallerExe>& info) { return std::string(info.param.name); });

// Resource types and names are either small numbers stored in a pointer or real strings. A string
// gives -1, which is in no expected pair, so a named resource fails the test.
int idOf(LPCSTR typeOrName) { return IS_INTRESOURCE(typeOrName) ? static_cast<int>(reinterpret_cast<ULONG_PTR>(typeOrName)) : -1; }

using TypeAndName = std::pair<int, int>;

// Called for each resource of a type. The set travels as a number through the callback's last
// argument, and TRUE keeps the enumeration going.
BOOL CALLBACK addName(HMODULE, LPCSTR type, LPSTR name, LONG_PTR found) {
  reinterpret_cast<std::set<TypeAndName>*>(found)->insert({idOf(type), idOf(name)});
  return TRUE;
}

// Called for each type, and starts the inner enumeration of that type's names with the same set.
BOOL CALLBACK addNamesOfType(HMODULE module, LPSTR type, LONG_PTR found) {
  EnumResourceNamesA(module, type, addName, found);
  return TRUE;
}

TEST_P(InstallerResources, AreTheManifestTheIconAndTheVersionBlock) {
  std::set<TypeAndName> found;
  EnumResourceTypesA(module, addNamesOfType, reinterpret_cast<LONG_PTR>(&found));
  const std::set<TypeAndName> expected = {
      {idOf(RT_MANIFEST), 1}, {idOf(RT_GROUP_ICON), 0}, {idOf(RT_ICON), 1}, {idOf(RT_VERSION), 1}};
  // Comparing whole sets fails on a resource too many as well as on a missing one.
  EXPECT_EQ(found, expected);
  for (LPCSTR type : {RT_MANIFEST, RT_ICON, RT_VERSION}) {
    EXPECT_FALSE(bytesOf(type, 1).empty()) << "type " << idOf(type) << " in English (United States)";
  }
}

const char* const windows10And11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}";

TEST_P(InstallerResources, TheManifestAllowsLongPathsUtf8AndCommonControlsSixAtItsExecutionLevel) {
  const std::string manifest = bytesOf(RT_MANIFEST, 1);
  // The element texts begin at the ">" that ends the opening tag, so they match whatever
  // attributes that tag carries.
  const std::string present[] = {
      ">true</longPathAware>", ">UTF-8</activeCodePage>", ">true</dpiAware>", ">PerMonitorV2</dpiAwareness>",
      "name=\"Microsoft.Windows.Common-Controls\"",
      "version=\"6.0.0.0\"",  "publicKeyToken=\"6595b64144ccf1df\"", "processorArchitecture=\"*\"",
      "language=\"*\"",       "type=\"win32\"",
      std::string("<requestedExecutionLevel level=\"") + GetParam().executionLevel + "\" uiAccess=\"false\"/>",
      std::string("<supportedOS Id=\"") + windows10And11 + "\"/>",
  };
  for (const std::string& text : present) EXPECT_NE(manifest.find(text), std::string::npos) << text;
}

// The layout that Windows 10 and Wine fill in: this toolchain's header still has
// the older element without MaxVersionTested, read at the wrong offsets.
struct CompatibilityElement {
  GUID id;
  ACTCTX_COMPATIBILITY_ELEMENT_TYPE type;
  ULONGLONG maxVersionTested;
};
struct CompatibilityInformation {
  DWORD elementCount;
  // Room for eight elements. The query is told the buffer's size and fails when more are needed.
  CompatibilityElement elements[8];
};

// The run level and the supported versions as the system's own manifest parser reads them.
TEST_P(InstallerResources, TheSystemReadsTheExecutionLevelAndOneSupportedWindows) {
  const std::string file = path();
  ACTCTXA request = {};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  // The request only points at the path, so the string has to outlive the call that reads it.
  request.lpSource = file.c_str();
  request.lpResourceName = MAKEINTRESOURCEA(1);
  HANDLE context = CreateActCtxA(&request);
  ASSERT_NE(context, INVALID_HANDLE_VALUE) << GetLastError();

  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level = {};
  EXPECT_TRUE(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level, sizeof level, nullptr));
  EXPECT_EQ(level.RunLevel, GetParam().runLevel);
  EXPECT_EQ(level.UiAccess, 0u);

  CompatibilityInformation compatibility = {};
  EXPECT_TRUE(QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, &compatibility,
                           sizeof compatibility, nullptr));
  // Released before the next ASSERT, which would leave the function at once. The answers are
  // already in local buffers.
  ReleaseActCtx(context);
  ASSERT_EQ(compatibility.elementCount, 1u);
  EXPECT_EQ(compatibility.elements[0].type, ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS);
  const std::string idText = windows10And11;
  GUID expected = {};
  // The parser wants wide text. Widening character by character is enough because the id is plain
  // ASCII.
  ASSERT_EQ(CLSIDFromString(std::wstring(idText.begin(), idText.end()).c_str(), &expected), S_OK);
  EXPECT_TRUE(IsEqualGUID(compatibility.elements[0].id, expected)) << idText;
}

std::string manifestOf(const InstallerExe& exe) {
  HMODULE module = LoadLibraryExA(windowsPathOf(exe.unixPath).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return {};
  std::string text;
  if (HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), RT_MANIFEST)) {
    // Copied out before the module is freed. An executable that cannot be opened, or has no
    // manifest, gives an empty string.
    text.assign(static_cast<const char*>(LockResource(LoadResource(module, found))), SizeofResource(module, found));
  }
  FreeLibrary(module);
  return text;
}

TEST(InstallerManifest, TheAdminInstallersManifestDiffersOnlyInItsExecutionLevel) {
  std::string admin = manifestOf(adminInstaller);
  const std::string standard = manifestOf(standardInstaller);
  ASSERT_FALSE(standard.empty());
  const std::string adminLevel = "level=\"requireAdministrator\"";
  const size_t at = admin.find(adminLevel);
  ASSERT_NE(at, std::string::npos) << admin;
  // With the one level put in place of the other, the two texts must match byte for byte, so any
  // further difference shows up.
  admin.replace(at, adminLevel.size(), "level=\"asInvoker\"");
  EXPECT_EQ(admin, standard);
}

TEST(InstallerManifest, GivesThisProcessTheUtf8CodePageAndCommonControlsSix) {
  EXPECT_EQ(GetACP(), 65001u);
  char module[MAX_PATH] = {};
  // Asks where the copy loaded in this process came from, since its path tells the version.
  GetModuleFileNameA(GetModuleHandleA("comctl32.dll"), module, sizeof module);
  // Version 6 is the side-by-side assembly; version 5 lives in the system folder.
  EXPECT_NE(std::string(module).find("winsxs"), std::string::npos) << module;
}

TEST_P(InstallerResources, TheIconIsOne64By64ImageStoredAsPng) {
  const std::string image = bytesOf(RT_ICON, 1);
  // 33 bytes hold the 8-byte signature and the whole first chunk: 4 for its length, 4 for its
  // type, 13 of data and 4 of checksum. All the offsets read below lie within them.
  ASSERT_GE(image.size(), 33u);
  EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
  auto bigEndian = [&](size_t at) {
    // PNG stores numbers with the high byte first, so 00 00 00 40 gives 64. The casts keep bytes
    // from 0x80 up from turning negative before they are shifted.
    return (unsigned char)image[at] << 24 | (unsigned char)image[at + 1] << 16 | (unsigned char)image[at + 2] << 8 |
           (unsigned char)image[at + 3];
  };
  EXPECT_EQ(image.substr(12, 4), "IHDR");
  EXPECT_EQ(bigEndian(16), 64u);
  EXPECT_EQ(bigEndian(20), 64u);
  EXPECT_EQ(image[24], 8) << "bits a channel";
  EXPECT_EQ(image[25], 6) << "colour with alpha: 32 bits a pixel";

  // What the shell shows for the file: the first icon group, whose one image is id 1.
  HICON icon = nullptr;
  UINT imageId = 0;
  ASSERT_EQ(PrivateExtractIconsA(path().c_str(), 0, 64, 64, &icon, &imageId, 1, 0), 1u);
  EXPECT_EQ(imageId, 1u);
  EXPECT_EQ(iconSize(icon), (SIZE{64, 64}));
  // The extracted icon belongs to the caller.
  DestroyIcon(icon);
}

// A version block is a tree of length-prefixed nodes with UTF-16 keys, each
// aligned to 4 bytes: length, value length, value type, key, value, children.
struct VersionNode {
  size_t offset;
  std::wstring key;
};

std::vector<VersionNode> childrenOf(const std::string& block, size_t node) {
  auto word = [&](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(block[at]) | static_cast<unsigned char>(block[at + 1]) << 8);
  };
  // Rounds up to a multiple of 4: 38 becomes 40, and 92 stays 92.
  auto align = [](size_t at) { return (at + 3) & ~size_t(3); };
  auto keyAt = [&](size_t at) {
    std::wstring key;
    for (; word(at) != 0; at += 2) key += static_cast<wchar_t>(word(at));
    return key;
  };
  const size_t end = node + word(node);
  // The value length counts 16-bit characters when the type is 1, text, and bytes when it is 0,
  // binary.
  const size_t valueBytes = word(node + 4) == 1 ? 2 * word(node + 2) : word(node + 2);
  std::vector<VersionNode> children;
  // The first child comes after the 6-byte header, the key with its zero, and the value, each
  // aligned. For the root, whose key VS_VERSION_INFO has 15 characters, that is 6 + 32 = 38,
  // aligned to 40, plus a 52-byte value: 92. From there each child's length leads to the next,
  // until the node's end.
  for (size_t child = align(align(node + 6 + 2 * (keyAt(node + 6).size() + 1)) + valueBytes); child < end;
       child = align(child + word(child))) {
    children.push_back({child, keyAt(child + 6)});
  }
  return children;
}

std::vector<std::wstring> keysOf(const std::vector<VersionNode>& nodes) {
  std::vector<std::wstring> keys;
  for (const VersionNode& node : nodes) keys.push_back(node.key);
  return keys;
}

TEST_P(InstallerResources, TheVersionBlockHoldsExactlyTheFourStrings) {
  const std::string block = bytesOf(RT_VERSION, 1);
  ASSERT_FALSE(block.empty());
  const std::vector<VersionNode> top = childrenOf(block, 0);
  // Order counts here, so the two indexes used further down are known to be the right nodes.
  ASSERT_EQ(keysOf(top), (std::vector<std::wstring>{L"StringFileInfo", L"VarFileInfo"}));
  const std::vector<VersionNode> tables = childrenOf(block, top[0].offset);
  ASSERT_EQ(keysOf(tables), std::vector<std::wstring>{L"040904b0"});
  EXPECT_EQ(keysOf(childrenOf(block, tables[0].offset)),
            (std::vector<std::wstring>{L"ProductName", L"FileDescription", L"FileVersion", L"ProductVersion"}));

  const std::string file = path();
  // The size is 0 when the file has no readable version information, which leaves the vector empty
  // for the check below.
  std::vector<char> info(GetFileVersionInfoSizeA(file.c_str(), nullptr));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoA(file.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));

  const std::pair<const char*, const char*> strings[] = {
      {"ProductName", "Marlowvane installer"},
      {"FileDescription", "Install the game Marlowvane with this installer"},
      {"FileVersion", "0.0.0.0"},
      {"ProductVersion", "0.0.0.0"},
  };
  for (const auto& [name, value] : strings) {
    char* text = nullptr;
    UINT length = 0;
    // The block is read a second time through the system's own functions, which return pointers
    // into info. Nothing is to be freed, and info must stay alive while they are used.
    ASSERT_TRUE(VerQueryValueA(info.data(), (std::string("\\StringFileInfo\\040904b0\\") + name).c_str(),
                               reinterpret_cast<void**>(&text), &length))
        << name;
    EXPECT_STREQ(text, value);
  }

  WORD* translation = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  // Four bytes are one pair of words, so exactly one language with its code page is listed. It
  // matches the table's key 040904b0, where hexadecimal 04b0 is 1200.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1200);

  VS_FIXEDFILEINFO* fixed = nullptr;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // Joined with OR, the four numbers give 0 only if each of them is 0.
  EXPECT_EQ(fixed->dwFileVersionMS | fixed->dwFileVersionLS | fixed->dwProductVersionMS | fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  EXPECT_EQ(fixed->dwFileDateMS | fixed->dwFileDateLS, 0u);
}

}  // namespace
