#include "main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boxes.h"
#include "folder_check.h"
#include "folder_match.h"
#include "game_start.h"
#include "install_folder.h"

namespace {

const char* const windowClassName = "window_class_name";
const char* const windowTitle = "Marlowvane Installer";
const char* const windowTexts[] = {
    "Welcome to Marlowvane!",
    "We thank you for downloading the game!",
    "Please follow the steps!",
};
// A control of its own, so that screen readers name the folder box by it.
const char* const folderLabelText = "Installation directory:";

// A COLORREF holds blue, green, red from the high byte down: 0xA68D26 is red 0x26, green 0x8D,
// blue 0xA6.
const COLORREF editColour = 0x99FF99;        // light green
const COLORREF backgroundColour = 0xA68D26;  // blue-green

const int editButtonWidth = 40;
const UINT statusIntervalMs = 100;

// The height a font's letters are drawn with, in pixels.
int heightOf(HFONT font) {
  HDC screen = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(screen, font);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(screen, &metrics);
  SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
  return metrics.tmHeight;
}

// Placed by layOut once the window has its size.
HWND createControl(HWND parent, int id, const char* className, const char* text, DWORD style) {
  return CreateWindowExA(0, className, text, style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

// The system's font at a DPI, the size it has at the system's own DPI scaled;
// none at 96 DPI on a 96-DPI system, where the controls keep their own. Where
// the system font has no face of that size (Wine's is a bitmap of one size),
// the scalable face of message boxes, at that size.
HFONT fontFor(UINT dpi) {
  const UINT systemDpi = GetDpiForSystem();
  if (dpi == 96 && systemDpi == 96) return nullptr;
  LOGFONTW font = {};
  GetObjectW(GetStockObject(SYSTEM_FONT), sizeof font, &font);
  font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(systemDpi));
  font.lfWidth = MulDiv(font.lfWidth, static_cast<int>(dpi), static_cast<int>(systemDpi));
  HFONT system = CreateFontIndirectW(&font);
  if (heightOf(system) >= std::abs(font.lfHeight) - 1) return system;
  DeleteObject(system);
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
  LOGFONTW scalable = metrics.lfMessageFont;
  scalable.lfHeight = font.lfHeight;  // the system font's cell, scaled
  scalable.lfWidth = 0;
  return CreateFontIndirectW(&scalable);
}

std::wstring textOf(HWND control) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace

MainWindow::MainWindow(HINSTANCE instance, InstallScope scope) : scope(scope) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = windowClassName;
  RegisterClassA(&windowClass);
  CreateWindowExA(0, windowClassName, windowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 550,
                  275, nullptr, nullptr, instance, this);
}

MainWindow::~MainWindow() {
  if (run.underWay()) {
    run.requestStop();
    run.finish();
  }
  if (window) DestroyWindow(window);
}

// Created in the order that Tab moves the focus: folder, "Edit", checkbox, "Download".
void MainWindow::createControls() {
  const DWORD visibleChild = WS_CHILD | WS_VISIBLE;
  const DWORD tabStop = visibleChild | WS_TABSTOP;
  folderLabel = createControl(window, folderLabelId, "STATIC", folderLabelText, visibleChild | SS_LEFT | SS_NOPREFIX);
  folderEdit = createControl(window, folderEditId, "EDIT", "", tabStop | WS_BORDER | ES_AUTOHSCROLL);
  SetWindowTextW(folderEdit, defaultInstallFolder(scope).c_str());
  editButton = createControl(window, editButtonId, "BUTTON", "Edit", tabStop | BS_PUSHBUTTON);
  shortcutCheckbox = createControl(window, shortcutCheckboxId, "BUTTON", "Create Desktop shortcut",
                                   tabStop | BS_AUTOCHECKBOX);
  SendMessageA(shortcutCheckbox, BM_SETCHECK, BST_CHECKED, 0);
  downloadButton = createControl(window, downloadButtonId, "BUTTON", "Download", tabStop | BS_DEFPUSHBUTTON);
  focusedControl = downloadButton;
  progressBar = createControl(window, progressBarId, PROGRESS_CLASSA, nullptr, visibleChild);
  SendMessageA(progressBar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  SendMessageA(progressBar, PBM_SETPOS, 0, 0);
  statusLine = createControl(window, statusLineId, "STATIC", "", visibleChild | SS_OWNERDRAW);
  layOut(px(550));
}

// The 96-DPI layout, every place and size scaled by the window's DPI: the
// folder box and the bars take the window's width.
void MainWindow::layOut(int width) {
  const int height = px(25), buttonWidth = px(editButtonWidth);
  const int editWidth = std::max(0, width - buttonWidth);
  MoveWindow(folderLabel, 0, px(70), px(200), px(20), TRUE);
  MoveWindow(folderEdit, 0, px(90), editWidth, height, TRUE);
  MoveWindow(editButton, editWidth, px(90), buttonWidth, height, TRUE);
  MoveWindow(shortcutCheckbox, 0, px(120), px(200), height, TRUE);
  MoveWindow(downloadButton, 0, px(150), px(100), height, TRUE);
  MoveWindow(progressBar, 0, px(180), width, height, TRUE);
  MoveWindow(statusLine, 0, px(210), width, height, TRUE);
}

// Every text in the system's font at the window's DPI.
void MainWindow::useDpi(UINT newDpi) {
  dpi = newDpi;
  HFONT previous = font;
  font = fontFor(dpi);
  for (HWND control : {folderLabel, folderEdit, editButton, shortcutCheckbox, downloadButton, statusLine}) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  if (previous) DeleteObject(previous);
}

// Windows gives the window's new place and size for the new DPI.
LRESULT MainWindow::onDpiChanged(WPARAM wParam, LPARAM lParam) {
  useDpi(LOWORD(wParam));
  const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
  SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client;
  GetClientRect(window, &client);
  layOut(client.right);
  InvalidateRect(window, nullptr, TRUE);
  return 0;
}

LRESULT MainWindow::onCreate() {
  picker.emplace();
  INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&classes);
  dpi = GetDpiForWindow(window);
  createControls();
  useDpi(dpi);
  if (dpi != 96) SetWindowPos(window, nullptr, 0, 0, px(550), px(275), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  editBrush = CreateSolidBrush(editColour);
  backgroundBrush = CreateSolidBrush(backgroundColour);
  taskbar.attach(window);
  proposeInstalledFolder();
  return 0;
}

// The install that this installer's list holds is proposed: Download
// installs again into it, a repair or an update.
void MainWindow::proposeInstalledFolder() {
  const std::vector<std::filesystem::path> folders = installedFolders(scope);
  if (folders.empty()) return;
  SetWindowTextW(folderEdit, folders.front().c_str());
  say(installedText(folders.front()), RunPhase::Installed);
}

LRESULT MainWindow::onDestroy() {
  if (font) DeleteObject(font);
  font = nullptr;
  DeleteObject(editBrush);
  DeleteObject(backgroundBrush);
  picker.reset();
  PostQuitMessage(0);
  return 0;
}

LRESULT MainWindow::onSize(LPARAM lParam) {
  layOut(LOWORD(lParam));
  InvalidateRect(window, nullptr, TRUE);
  return 0;
}

LRESULT MainWindow::onPaint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ previous = font ? SelectObject(dc, font) : nullptr;
  for (int index = 0; index < 3; ++index) {
    TextOutA(dc, 0, px(16 * index), windowTexts[index], static_cast<int>(std::strlen(windowTexts[index])));
  }
  if (previous) SelectObject(dc, previous);
  EndPaint(window, &paint);
  return 0;
}

LRESULT MainWindow::onEraseBackground(WPARAM wParam) {
  RECT client;
  GetClientRect(window, &client);
  FillRect(reinterpret_cast<HDC>(wParam), &client, backgroundBrush);
  return 1;
}

LRESULT MainWindow::onSetCursor(WPARAM wParam, LPARAM lParam) {
  if (reinterpret_cast<HWND>(wParam) != window || LOWORD(lParam) != HTCLIENT) {
    return DefWindowProcA(window, WM_SETCURSOR, wParam, lParam);
  }
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  return 1;
}

void MainWindow::pickFolder() {
  const std::optional<std::wstring> folder = pickInstallFolder(picker ? picker->dialog() : nullptr, window);
  if (folder) SetWindowTextW(folderEdit, folder->c_str());
}

// During a run, "Download" reads "Stop", and after an install "Play"; the
// second half of a double-click or of a double Enter on "Download" is no
// press of either.
void MainWindow::onDownload() {
  const bool secondHalf = runStartedAt != 0 && GetTickCount64() - runStartedAt < GetDoubleClickTime();
  if (installed) {
    if (!secondHalf) play();
    return;
  }
  if (!run.underWay()) return startInstall();
  if (!secondHalf) askToStopInstall();
}

// A folder text that names no folder the install can be made in is said so
// at once, and nothing is created.
void MainWindow::startInstall() {
  if (run.underWay()) return;
  const std::wstring folderText = textOf(folderEdit);
  if (const std::optional<FolderProblem> problem = checkInstallFolder(folderText)) {
    showBoxNow(window, folderProblemBox(*problem));
    SetFocus(folderEdit);
    return;
  }
  RunChoices choices{installLayoutFor(folderText), SendMessageA(shortcutCheckbox, BM_GETCHECK, 0, 0) == BST_CHECKED,
                     {}};
  if (!agreesToInstallThere(choices.layout.folder)) return;
  runLayout = choices.layout;
  status.runStarts();
  runStartedAt = GetTickCount64();
  enableChoices(false);
  SetTimer(window, statusTimerId, statusIntervalMs, nullptr);
  run.start(std::move(choices));
}

// A folder that none of the listed installs is in gets a second copy of the
// game, which the user is asked about once for that folder.
bool MainWindow::agreesToInstallThere(const std::filesystem::path& folder) {
  if (folder.empty() || (secondCopyAgreed && sameFolder(*secondCopyAgreed, folder))) return true;
  const std::vector<std::filesystem::path> folders = installedFolders(scope);
  const auto isFolder = [&](const std::filesystem::path& installedFolder) { return sameFolder(installedFolder, folder); };
  if (folders.empty() || std::any_of(folders.begin(), folders.end(), isFolder)) return true;
  if (showBoxNow(window, secondCopyQuestion(folders.front(), folder)) != IDYES) return false;
  secondCopyAgreed = folder;
  return true;
}

// True when the user said Yes and the run has been told to stop (it ends
// within a second or so). A run that ends while the question is open closes
// it: it was not stopped.
bool MainWindow::askToStopInstall() {
  if (!run.underWay()) return false;
  if (run.stopRequested()) return true;
  if (stopQuestionOpen) return false;
  stopQuestionOpen = true;
  const int answer = showBoxNow(window, stopQuestionBox());
  stopQuestionOpen = false;
  if (answer != IDYES || !run.underWay()) return false;
  run.requestStop();
  return true;
}

// The question is this thread's box owned by the window; "No" closes it.
void MainWindow::closeStopQuestion() {
  if (!stopQuestionOpen) return;
  struct Search {
    HWND owner;
    HWND box;
  } search{window, nullptr};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND candidate, LPARAM context) -> BOOL {
        auto& found = *reinterpret_cast<Search*>(context);
        char className[16] = {};
        GetClassNameA(candidate, className, sizeof className);
        if (std::strcmp(className, "#32770") != 0 || GetWindow(candidate, GW_OWNER) != found.owner) return TRUE;
        found.box = candidate;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.box) SendMessageA(search.box, WM_COMMAND, IDNO, 0);
  stopQuestionOpen = false;
}

// While a run is under way nothing may start another or change its choices;
// "Download" stays enabled as the way to stop it.
void MainWindow::enableChoices(bool enable) {
  for (HWND control : {folderEdit, editButton, shortcutCheckbox}) EnableWindow(control, enable);
  SetWindowTextA(downloadButton, enable ? "Download" : "Stop");
  if (!enable) SetFocus(downloadButton);
}

// Starts the game and leaves the installer open.
void MainWindow::play() {
  const GameStart start = startGame(*installed, scope);
  if (!start.started) showBoxNow(window, gameNotStartedBox(start.systemError, start.shellError));
}

// A changed folder is no longer the one installed.
void MainWindow::onFolderChanged() {
  if (!installed) return;
  installed.reset();
  SetWindowTextA(downloadButton, "Download");
}

// The dialog manager sends Escape as IDCANCEL, which is also the checkbox's
// id; during a run the checkbox is disabled, so the command is Escape's.
LRESULT MainWindow::onCommand(WPARAM wParam) {
  switch (LOWORD(wParam)) {
    case folderEditId:
      if (HIWORD(wParam) == EN_CHANGE) onFolderChanged();
      break;
    case downloadButtonId: onDownload(); break;
    case editButtonId: pickFolder(); break;
    case IDCANCEL:
      if (run.underWay()) askToStopInstall();
      break;
  }
  return 0;
}

// A close asked for during a run waits for its end when the user stops it,
// and also when the run ends while the question is open.
LRESULT MainWindow::onClose() {
  if (!run.underWay()) return DefWindowProcA(window, WM_CLOSE, 0, 0);
  closeAsked = true;
  const bool stopping = askToStopInstall();
  closeAsked = false;
  if (stopping) closeWhenRunEnds = true;
  if (!run.underWay() && closeWhenRunEnds) DestroyWindow(window);
  return 0;
}

// Waits for the run's thread, gives the controls back and says in the
// status line when the run did not complete.
LRESULT MainWindow::onInstallEnded() {
  if (!run.underWay()) return 0;
  closeStopQuestionForRun();
  const RunResult result = run.finish();
  KillTimer(window, statusTimerId);
  showLatestReport();
  enableChoices(true);
  switch (result.outcome) {
    case RunOutcome::Completed: offerPlay(); break;
    case RunOutcome::Failed: say(failedRunText(result.failure), RunPhase::Failed, 0); break;
    case RunOutcome::Stopped: say("Installation stopped: press Download to go on.", RunPhase::Stopped); break;
  }
  taskbar.flashUnlessInFront();
  // When a close was asked for while the question that the run's end closed was open.
  if (closeWhenRunEnds && !closeAsked) DestroyWindow(window);
  return 0;
}

// After an install the status line says where the game is, and "Download"
// becomes "Play" when the game can be started from here.
void MainWindow::offerPlay() {
  say(installedText(runLayout.folder), RunPhase::Installed);
  if (!canStartGame(runLayout, scope)) return;
  installed = runLayout;
  SetWindowTextA(downloadButton, "Play");
}

// The run's own boxes and its end come after the question, which they close.
void MainWindow::closeStopQuestionForRun() {
  if (!stopQuestionOpen) return;
  closeStopQuestion();
  if (closeAsked) closeWhenRunEnds = true;
}

LRESULT MainWindow::onActivate(WPARAM wParam, LPARAM lParam) {
  HWND focus = GetFocus();
  if (LOWORD(wParam) == WA_INACTIVE && IsChild(window, focus)) focusedControl = focus;
  return DefWindowProcA(window, WM_ACTIVATE, wParam, lParam);
}

LRESULT MainWindow::onSetFocus() {
  if (focusedControl) SetFocus(focusedControl);
  return 0;
}

// The status line is drawn off the screen and copied in one piece: drawn in
// place, a copy of the screen taken between its erasing and its text shows it
// blank (1 of 300 copies at 20 changes a second).
LRESULT MainWindow::onDrawItem(const DRAWITEMSTRUCT& item) {
  if (item.hwndItem != statusLine) return FALSE;
  const int width = item.rcItem.right - item.rcItem.left, height = item.rcItem.bottom - item.rcItem.top;
  HDC buffer = CreateCompatibleDC(item.hDC);
  HBITMAP bitmap = CreateCompatibleBitmap(item.hDC, width, height);
  HGDIOBJ previous = SelectObject(buffer, bitmap);
  RECT area = {0, 0, width, height};
  FillRect(buffer, &area, backgroundBrush);
  SetBkMode(buffer, TRANSPARENT);
  if (font) SelectObject(buffer, font);
  char text[512] = {};
  GetWindowTextA(statusLine, text, sizeof text);
  DrawTextA(buffer, text, -1, &area, DT_LEFT | DT_EXPANDTABS | DT_WORDBREAK | DT_NOPREFIX);
  BitBlt(item.hDC, item.rcItem.left, item.rcItem.top, width, height, buffer, 0, 0, SRCCOPY);
  SelectObject(buffer, previous);
  DeleteObject(bitmap);
  DeleteDC(buffer);
  return TRUE;
}

LRESULT MainWindow::onEditColour(WPARAM wParam) {
  SetBkColor(reinterpret_cast<HDC>(wParam), editColour);
  return reinterpret_cast<LRESULT>(editBrush);
}

LRESULT MainWindow::onButtonOrStaticColour(WPARAM wParam) {
  SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
  return reinterpret_cast<LRESULT>(backgroundBrush);
}

// A disabled edit box asks for the static colours; it keeps its own.
LRESULT MainWindow::onStaticColour(WPARAM wParam, LPARAM lParam) {
  if (reinterpret_cast<HWND>(lParam) == folderEdit) return onEditColour(wParam);
  return onButtonOrStaticColour(wParam);
}

// Shows the run's latest report in the progress bar and the status line,
// unless it is already shown.
void MainWindow::showLatestReport() {
  const std::optional<StatusReport> report = status.takeLatest();
  if (!report) return;
  if (report->barPosition) SendMessageA(progressBar, PBM_SETPOS, static_cast<WPARAM>(*report->barPosition), 0);
  SetWindowTextA(statusLine, report->text.c_str());
  showOnTaskbar(*report);
  if (report->phase != shownPhase) announcePhase();
  shownPhase = report->phase;
}

void MainWindow::showOnTaskbar(const StatusReport& report) {
  switch (report.phase) {
    case RunPhase::Downloading:
    case RunPhase::Unpacking: taskbar.progress(report.permille); break;
    case RunPhase::Waiting:
    case RunPhase::Stopped: taskbar.paused(report.permille); break;
    case RunPhase::Failed: taskbar.error(); break;
    case RunPhase::Idle:
    case RunPhase::Installed: taskbar.clear(); break;
  }
}

// A screen reader reads the status line's new text at each change of phase,
// not at every percent: its text is its name.
void MainWindow::announcePhase() {
  NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, statusLine, OBJID_CLIENT, CHILDID_SELF);
  NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, statusLine, OBJID_CLIENT, CHILDID_SELF);
}

void MainWindow::say(const std::string& text, RunPhase phase, std::optional<int> barPosition) {
  status.say(text, phase, barPosition);
  showLatestReport();
}

void MainWindow::downloadProgress(std::int64_t total, std::int64_t received) {
  if (status.downloadProgress(total, received)) SendMessageA(window, statusReportMessage, 0, 0);
}

void MainWindow::retryWait(const RetryWait& wait) { status.retryWait(wait); }

void MainWindow::downloadEnded() { status.endRetryWait(); }

void MainWindow::unpackProgress(std::uint64_t entries, std::uint64_t entriesDone) {
  if (status.unpackProgress(entries, entriesDone)) SendMessageA(window, statusReportMessage, 0, 0);
}

int MainWindow::showBox(const Box& box) { return showBoxOnThreadOf(window, box); }

void MainWindow::runEnded() { PostMessageA(window, installEndedMessage, 0, 0); }

LRESULT MainWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: return onCreate();
    case WM_DESTROY: return onDestroy();
    case WM_SIZE: return onSize(lParam);
    case WM_DPICHANGED: return onDpiChanged(wParam, lParam);
    case WM_PAINT: return onPaint();
    case WM_ERASEBKGND: return onEraseBackground(wParam);
    case WM_SETCURSOR: return onSetCursor(wParam, lParam);
    case WM_COMMAND: return onCommand(wParam);
    case WM_CLOSE: return onClose();
    case WM_ACTIVATE: return onActivate(wParam, lParam);
    case WM_SETFOCUS: return onSetFocus();
    case WM_TIMER:
      if (wParam == statusTimerId) showLatestReport();
      return 0;
    case DM_GETDEFID: return MAKELRESULT(downloadButtonId, DC_HASDEFID);
    case boxRequestMessage:
      closeStopQuestionForRun();
      showLatestReport();
      return answerBoxRequest(window, lParam);
    case statusReportMessage: showLatestReport(); return 0;
    case installEndedMessage: return onInstallEnded();
    case WM_DRAWITEM: return onDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    case WM_CTLCOLOREDIT: return onEditColour(wParam);
    case WM_CTLCOLORBTN: return onButtonOrStaticColour(wParam);
    case WM_CTLCOLORSTATIC: return onStaticColour(wParam, lParam);
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// The window's object comes with its first message and leaves with its last.
// No exception may unwind into user32: one ends the message it came from.
LRESULT CALLBACK MainWindow::procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    self->window = hwnd;
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcA(hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    self->window = nullptr;
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  try {
    return self->handleMessage(message, wParam, lParam);
  } catch (...) {
    showUnexpectedError(hwnd);
    return 0;
  }
}

// The pixels must hold width * height * 4 bytes, 4096 for a 32 by 32 icon; 32-bit rows need no
// padding. On a failure the window keeps the icon it had.
void setWindowIcon(HWND window, int width, int height, const unsigned char* pixels) {
  BITMAPINFO format = {};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;  // rows run top-down
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;

  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateDIBitmap(screen, &format.bmiHeader, CBM_INIT, pixels, &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (!bitmap) return;

  ICONINFO parts = {};
  parts.fIcon = TRUE;
  parts.hbmMask = bitmap;
  parts.hbmColor = bitmap;
  HICON icon = CreateIconIndirect(&parts);
  DeleteObject(bitmap);  // the icon holds its own copies
  if (!icon) return;

  // The window uses the icon without copying it, so it is not destroyed here.
  SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

void handleMessage(HWND window, MSG& message) {
  // Handles Tab, Enter and Escape as in a dialog. A message it has taken is already processed and
  // must not be dispatched again.
  if (IsDialogMessageA(window, &message)) return;
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

namespace {

HWND shownInstallerWindow() {
  HWND window = FindWindowA(windowClassName, windowTitle);
  return window && IsWindowVisible(window) ? window : nullptr;
}

}  // namespace

// The first installer holds its lock a moment before its window shows.
void bringRunningInstallerToFront() {
  const ULONGLONG deadline = GetTickCount64() + 10000;
  HWND window = shownInstallerWindow();
  while (!window && GetTickCount64() < deadline) {
    Sleep(50);
    window = shownInstallerWindow();
  }
  if (!window) return;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(GetLastActivePopup(window));
}
