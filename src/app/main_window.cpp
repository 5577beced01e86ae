/*
 * Builds the installer's window and turns its messages into actions. WindowProc catches exceptions
 * around handleWindowMessage, which picks a handler by message. Creating the window fills the
 * shared control handles and brushes that the folder picker, the install run and the drawing
 * handlers use, and destroying it frees the brushes and ends the message loop. The install run
 * works on its own thread and reaches the window through messages: reports, message boxes and the
 * end of the run are all handled here, on the window's thread. A close during a run is put off
 * until the run has ended.
 */
#include "main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>

#include "folder_picker.h"
#include "install_folder.h"
#include "install_run.h"
#include "message_box.h"

Downloader* downloader;
IFileDialog* fileDialog;
bool comInitialized;
// The control handles are set by createControls during WM_CREATE; code that runs before the window
// exists finds them null.
HWND folderEdit;
HWND shortcutCheckbox;
HWND editButton;
HWND progressBar;
HWND statusLine;
HBRUSH editBrush;
HBRUSH backgroundBrush;

namespace {

const char* const windowClassName = "window_class_name";
const char* const windowTexts[] = {
    "Welcome to Marlowvane!",
    "We thank you for downloading the game!",
    "Please follow the steps!",
    "Installation directory:",
};

// A COLORREF holds blue, green, red from the high byte down: 0xA68D26 is red 0x26, green 0x8D,
// blue 0xA6.
const COLORREF editColour = 0x99FF99;        // light green
const COLORREF backgroundColour = 0xA68D26;  // blue-green

enum ControlId { folderEditId = 1, shortcutCheckboxId = 2, downloadButtonId = 3, editButtonId = 4, progressBarId = 5, statusLineId = 6 };

const int editButtonWidth = 40;

// The control that had the focus when the window was last deactivated; it
// gets the focus back when the window is activated again.
HWND focusedControl;
// The window closes as soon as the run that the user stopped has ended.
bool closeWhenRunEnds;

HWND createControl(HWND parent, int id, const char* className, const char* text, DWORD style, int x, int y, int width) {
  const int height = 25;
  // For a child window the menu argument carries the control's id, which comes back in the low
  // word of WM_COMMAND's wParam.
  return CreateWindowExA(0, className, text, style, x, y, width, height, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

// Created in the order that Tab moves the focus: folder, "Edit", checkbox, "Download".
void createControls(HWND window) {
  const DWORD visibleChild = WS_CHILD | WS_VISIBLE;
  const DWORD tabStop = visibleChild | WS_TABSTOP;
  folderEdit = createControl(window, folderEditId, "EDIT", defaultInstallFolder().c_str(),
                             tabStop | WS_BORDER | ES_AUTOHSCROLL, 0, 90, 510);
  editButton = createControl(window, editButtonId, "BUTTON", "Edit", tabStop | BS_PUSHBUTTON, 510, 90, editButtonWidth);
  shortcutCheckbox = createControl(window, shortcutCheckboxId, "BUTTON", "Create Desktop shortcut",
                                   tabStop | BS_AUTOCHECKBOX, 0, 120, 200);
  SendMessageA(shortcutCheckbox, BM_SETCHECK, BST_CHECKED, 0);
  // Starting with "Download" here means that the window's first WM_SETFOCUS puts the focus on that
  // button.
  focusedControl = createControl(window, downloadButtonId, "BUTTON", "Download", tabStop | BS_DEFPUSHBUTTON, 0, 150, 100);
  progressBar = createControl(window, progressBarId, PROGRESS_CLASSA, nullptr, visibleChild, 0, 180, 550);
  // With the range 0 to 100, the run's percentages serve as bar positions unchanged.
  SendMessageA(progressBar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  SendMessageA(progressBar, PBM_SETPOS, 0, 0);
  // SS_OWNERDRAW makes the control ask its parent to paint it, through WM_DRAWITEM, which
  // onDrawItem answers.
  statusLine = createControl(window, statusLineId, "STATIC", "", visibleChild | SS_OWNERDRAW, 0, 210, 550);
}

LRESULT onCreate(HWND window) {
  setUpFolderPicker();
  INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_PROGRESS_CLASS};
  // Registers the progress bar's window class, which must exist before createControls makes one.
  InitCommonControlsEx(&classes);
  createControls(window);
  editBrush = CreateSolidBrush(editColour);
  backgroundBrush = CreateSolidBrush(backgroundColour);
  closeWhenRunEnds = false;
  setMessageBoxOwner(window);
  return 0;
}

LRESULT onDestroy() {
  setMessageBoxOwner(nullptr);
  DeleteObject(editBrush);
  DeleteObject(backgroundBrush);
  releaseFolderPicker();
  PostQuitMessage(0);
  return 0;
}

LRESULT onSize(HWND window, LPARAM lParam) {
  const int width = LOWORD(lParam);
  // The edit box takes what the button leaves: a client width of 534 gives a box of 494 with the
  // button at x 494. Below 40 the box shrinks to 0, not to a negative width.
  const int editWidth = std::max(0, width - editButtonWidth);
  MoveWindow(folderEdit, 0, 90, editWidth, 25, TRUE);
  MoveWindow(editButton, editWidth, 90, editButtonWidth, 25, TRUE);
  MoveWindow(progressBar, 0, 180, width, 25, TRUE);
  MoveWindow(statusLine, 0, 210, width, 25, TRUE);
  InvalidateRect(window, nullptr, TRUE);
  return 0;
}

LRESULT onPaint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  SetBkMode(dc, TRANSPARENT);
  for (int index = 0; index < 3; ++index) {
    TextOutA(dc, 0, 16 * index, windowTexts[index], static_cast<int>(std::strlen(windowTexts[index])));
  }
  // The first three lines sit at y 0, 16 and 32; this label sits at 70, just above the edit box at
  // 90.
  TextOutA(dc, 0, 70, windowTexts[3], static_cast<int>(std::strlen(windowTexts[3])));
  EndPaint(window, &paint);
  return 0;
}

LRESULT onEraseBackground(HWND window, WPARAM wParam) {
  RECT client;
  GetClientRect(window, &client);
  FillRect(reinterpret_cast<HDC>(wParam), &client, backgroundBrush);
  // Nonzero says that the background is erased. The window class has no brush, so the default
  // handling would leave it unpainted.
  return 1;
}

LRESULT onSetCursor(HWND window, WPARAM wParam, LPARAM lParam) {
  // wParam is the window under the pointer. Child controls and the window's borders keep the
  // default cursors, such as the resize arrows; the bare client area needs the arrow set here,
  // since the class has no cursor.
  if (reinterpret_cast<HWND>(wParam) != window || LOWORD(lParam) != HTCLIENT) {
    return DefWindowProcA(window, WM_SETCURSOR, wParam, lParam);
  }
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  return 1;
}

// During a run, "Download" reads "Stop".
void onDownload(HWND window) {
  if (installUnderWay()) {
    askToStopInstall();
  } else {
    startInstall(window);
  }
}

// The dialog manager sends Escape as IDCANCEL, which is also the checkbox's
// id; during a run the checkbox is disabled, so the command is Escape's.
LRESULT onCommand(HWND window, WPARAM wParam) {
  switch (LOWORD(wParam)) {
    case downloadButtonId: onDownload(window); break;
    case editButtonId: pickInstallFolder(fileDialog, window); break;
    case IDCANCEL:
      if (installUnderWay()) askToStopInstall();
      break;
  }
  return 0;
}

LRESULT onClose(HWND window) {
  // The default handling of WM_CLOSE destroys the window. During a run it must stay, because the
  // run's thread still sends its reports and its end to it.
  if (!installUnderWay()) return DefWindowProcA(window, WM_CLOSE, 0, 0);
  // When a stop was already requested, askToStopInstall returns true without asking again, so
  // closing after "Stop" just marks the window to close. After a No the flag keeps its value.
  if (askToStopInstall()) closeWhenRunEnds = true;
  return 0;
}

LRESULT onInstallEnded(HWND window, WPARAM outcome) {
  // Joins the run's thread first, so the window is not destroyed while that thread still works.
  finishInstall(window, outcome);
  if (closeWhenRunEnds) DestroyWindow(window);
  return 0;
}

LRESULT onActivate(HWND window, WPARAM wParam, LPARAM lParam) {
  HWND focus = GetFocus();
  // WM_ACTIVATE with WA_INACTIVE arrives while the focus is still on the control, so it can be
  // noted here. Focus outside the window's children leaves the earlier note in place.
  if (LOWORD(wParam) == WA_INACTIVE && IsChild(window, focus)) focusedControl = focus;
  return DefWindowProcA(window, WM_ACTIVATE, wParam, lParam);
}

LRESULT onSetFocus() {
  // On activation the default handling gives the focus to the window itself; this hands it on to
  // the remembered control.
  if (focusedControl) SetFocus(focusedControl);
  return 0;
}

LRESULT onBoxRequest(LPARAM request) {
  // Brings the bar and the status line up to date before the box opens, so they show the state
  // that the box speaks of.
  showLatestReport();
  return answerMessageBoxRequest(request);
}

LRESULT onStatusReport() {
  showLatestReport();
  return 0;
}

LRESULT onTimer(WPARAM timer) {
  if (timer == statusTimerId) showLatestReport();
  return 0;
}

// The status line is drawn off the screen and copied in one piece: drawn in
// place, a copy of the screen taken between its erasing and its text shows it
// blank (1 of 300 copies at 20 changes a second).
LRESULT onDrawItem(const DRAWITEMSTRUCT& item) {
  if (item.hwndItem != statusLine) return FALSE;
  const int width = item.rcItem.right - item.rcItem.left, height = item.rcItem.bottom - item.rcItem.top;
  HDC buffer = CreateCompatibleDC(item.hDC);
  // Made from the item's DC, not from the memory DC: a new memory DC holds a monochrome bitmap,
  // and a bitmap compatible with it would have no colours.
  HBITMAP bitmap = CreateCompatibleBitmap(item.hDC, width, height);
  HGDIOBJ previous = SelectObject(buffer, bitmap);
  RECT area = {0, 0, width, height};
  FillRect(buffer, &area, backgroundBrush);
  SetBkMode(buffer, TRANSPARENT);
  // Text beyond 511 characters is cut off in the drawing.
  char text[512] = {};
  GetWindowTextA(statusLine, text, sizeof text);
  DrawTextA(buffer, text, -1, &area, DT_LEFT | DT_EXPANDTABS | DT_WORDBREAK | DT_NOPREFIX);
  BitBlt(item.hDC, item.rcItem.left, item.rcItem.top, width, height, buffer, 0, 0, SRCCOPY);
  // A bitmap cannot be deleted while it is selected into a DC, so the DC's own one goes back
  // first.
  SelectObject(buffer, previous);
  DeleteObject(bitmap);
  DeleteDC(buffer);
  return TRUE;
}

LRESULT onEditColour(WPARAM wParam) {
  // The background colour fills behind the letters and the returned brush fills the rest, so both
  // use the same green. The system does not free the brush; it lives until onDestroy.
  SetBkColor(reinterpret_cast<HDC>(wParam), editColour);
  return reinterpret_cast<LRESULT>(editBrush);
}

LRESULT onButtonOrStaticColour(WPARAM wParam) {
  // Without transparent mode the text would stand on a box of the DC's own background colour.
  SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
  return reinterpret_cast<LRESULT>(backgroundBrush);
}

// A disabled edit box asks for the static colours; it keeps its own.
LRESULT onStaticColour(WPARAM wParam, LPARAM lParam) {
  if (reinterpret_cast<HWND>(lParam) == folderEdit) return onEditColour(wParam);
  return onButtonOrStaticColour(wParam);
}

LRESULT handleWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: return onCreate(hwnd);
    case WM_DESTROY: return onDestroy();
    case WM_SIZE: return onSize(hwnd, lParam);
    case WM_PAINT: return onPaint(hwnd);
    case WM_ERASEBKGND: return onEraseBackground(hwnd, wParam);
    case WM_SETCURSOR: return onSetCursor(hwnd, wParam, lParam);
    case WM_COMMAND: return onCommand(hwnd, wParam);
    case WM_CLOSE: return onClose(hwnd);
    case WM_ACTIVATE: return onActivate(hwnd, wParam, lParam);
    case WM_SETFOCUS: return onSetFocus();
    case WM_TIMER: return onTimer(wParam);
    // IsDialogMessageA asks this when Enter is pressed, to find the default button. Without an
    // answer it would send IDOK, whose value 1 is the folder box's id here.
    case DM_GETDEFID: return MAKELRESULT(downloadButtonId, DC_HASDEFID);
    case messageBoxRequest: return onBoxRequest(lParam);
    case statusReportMessage: return onStatusReport();
    case installEndedMessage: return onInstallEnded(hwnd, wParam);
    case WM_DRAWITEM: return onDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    case WM_CTLCOLOREDIT: return onEditColour(wParam);
    case WM_CTLCOLORBTN: return onButtonOrStaticColour(wParam);
    case WM_CTLCOLORSTATIC: return onStaticColour(wParam, lParam);
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

HWND createMainWindow(HINSTANCE instance) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = windowClassName;
  RegisterClassA(&windowClass);
  // WM_CREATE and the first WM_SIZE are handled inside this call, so the controls exist when it
  // returns. 550 is the outer width; onSize then fits the controls to the narrower client area.
  return CreateWindowExA(0, windowClassName, "Marlowvane Installer", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                         CW_USEDEFAULT, 550, 275, nullptr, nullptr, instance, nullptr);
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

// No exception may unwind into user32: one ends the message it came from.
LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    return handleWindowMessage(hwnd, message, wParam, lParam);
  } catch (...) {
    showUnexpectedError();
    return 0;
  }
}

void handleMessage(HWND window, MSG& message) {
  // Handles Tab, Enter and Escape as in a dialog. A message it has taken is already processed and
  // must not be dispatched again.
  if (IsDialogMessageA(window, &message)) return;
  TranslateMessage(&message);
  DispatchMessageA(&message);
}
