#pragma once
// The installer's one window: its controls, layout, painting and colours,
// and the install run it starts. Used on the thread that made it, except
// where RunReports says otherwise.

#include <windows.h>

#include <filesystem>
#include <optional>

#include "archive_download.h"
#include "folder_picker.h"
#include "install_run.h"
#include "status_reports.h"
#include "taskbar_button.h"
#include "uninstall.h"

// The controls' ids, in the order that Tab moves the focus: folder, "Edit", checkbox, "Download".
enum ControlId {
  folderEditId = 1,
  shortcutCheckboxId = 2,
  downloadButtonId = 3,
  editButtonId = 4,
  progressBarId = 5,  // range 0 to 100
  statusLineId = 6,
  folderLabelId = 7,  // the folder box's label, no tab stop
};

// Posted to the window by the run's thread as its last act.
const UINT installEndedMessage = WM_APP + 2;
// Sent to the window by the run's thread when a report must be shown at once.
const UINT statusReportMessage = WM_APP + 3;
// The window's timer that shows the run's latest report, at most ten times a second.
const UINT_PTR statusTimerId = 1;

// The window's icon: 32 x 32 pixels, 4 bytes each (blue, green, red, alpha,
// not premultiplied), rows top-down; generated at build time.
extern const unsigned char iconPixels[32 * 32 * 4];

class MainWindow final : private RunReports {
 public:
  // Registers the window class and creates the hidden window for an
  // installer of that scope; handle() is null when that failed.
  MainWindow(HINSTANCE instance, InstallScope scope);
  // Destroys the window if it is still there, after the run under way has ended.
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND handle() const { return window; }
  Downloader& downloader() { return downloads; }
  // None before the window exists and after it is destroyed.
  FolderPicker* folderPicker() { return picker ? &*picker : nullptr; }
  bool installUnderWay() const { return run.underWay(); }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  LRESULT onCreate();
  LRESULT onDestroy();
  LRESULT onSize(LPARAM lParam);
  LRESULT onPaint();
  LRESULT onEraseBackground(WPARAM wParam);
  LRESULT onSetCursor(WPARAM wParam, LPARAM lParam);
  LRESULT onCommand(WPARAM wParam);
  LRESULT onClose();
  LRESULT onActivate(WPARAM wParam, LPARAM lParam);
  LRESULT onSetFocus();
  LRESULT onInstallEnded();
  LRESULT onDrawItem(const DRAWITEMSTRUCT& item);
  LRESULT onEditColour(WPARAM wParam);
  LRESULT onButtonOrStaticColour(WPARAM wParam);
  LRESULT onStaticColour(WPARAM wParam, LPARAM lParam);

  void createControls();
  void layOut(int width);
  void useDpi(UINT newDpi);
  LRESULT onDpiChanged(WPARAM wParam, LPARAM lParam);
  int px(int value) const { return MulDiv(value, static_cast<int>(dpi), 96); }
  void proposeInstalledFolder();
  bool agreesToInstallThere(const std::filesystem::path& folder);
  void onDownload();
  void pickFolder();
  void startInstall();
  bool askToStopInstall();
  void closeStopQuestion();
  void closeStopQuestionForRun();
  void enableChoices(bool enable);
  void showLatestReport();
  void showOnTaskbar(const StatusReport& report);
  void announcePhase();
  void say(const std::string& text, RunPhase phase, std::optional<int> barPosition = std::nullopt);
  void offerPlay();
  void play();
  void onFolderChanged();

  // The run's reports, on its thread.
  void downloadProgress(std::int64_t total, std::int64_t received) override;
  void retryWait(const RetryWait& wait) override;
  void downloadEnded() override;
  void unpackProgress(std::uint64_t entries, std::uint64_t entriesDone) override;
  int showBox(const Box& box) override;
  void runEnded() override;

  const InstallScope scope;
  HWND window = nullptr;
  HWND folderLabel = nullptr;
  HWND folderEdit = nullptr;
  HWND shortcutCheckbox = nullptr;
  HWND editButton = nullptr;
  HWND downloadButton = nullptr;
  HWND progressBar = nullptr;
  HWND statusLine = nullptr;
  HBRUSH editBrush = nullptr;
  HBRUSH backgroundBrush = nullptr;
  UINT dpi = 96;
  HFONT font = nullptr;  // none at 96 DPI: the system's own
  // The control that had the focus when the window was last deactivated; it
  // gets the focus back when the window is activated again.
  HWND focusedControl = nullptr;
  // The window closes as soon as the run that the user stopped has ended.
  bool closeWhenRunEnds = false;
  // The question whether to stop is open; it was asked by a close.
  bool stopQuestionOpen = false;
  bool closeAsked = false;
  ULONGLONG runStartedAt = 0;
  InstallLayout runLayout;                // of the run under way or the last one
  std::optional<InstallLayout> installed;  // "Download" reads "Play" for it
  std::optional<std::filesystem::path> secondCopyAgreed;  // the second copy's folder, once agreed to
  RunPhase shownPhase = RunPhase::Idle;
  TaskbarButton taskbar;
  std::optional<FolderPicker> picker;
  Downloader downloads;
  StatusReports status;
  InstallRun run{downloads, scope, *this};
};

// Gives the window an icon made from width x height BGRA pixels, rows top-down.
void setWindowIcon(HWND window, int width, int height, const unsigned char* pixels);

// One message of the loop: the dialog manager's keys first (Tab, Enter,
// Escape, Space), then the usual translation and dispatch.
void handleMessage(HWND window, MSG& message);

// Brings the window of the installer that runs already to the front, restored,
// or its open box; nothing when no such window shows within a few seconds.
void bringRunningInstallerToFront();
