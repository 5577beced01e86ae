#pragma once
// The install run that the "Download" button starts: download the archive
// into the folder typed in the edit box, unpack it, delete it, make the
// shortcuts, and report the outcome. The run works on a thread of its own so
// that the window stays alive; its reports and boxes are shown by the
// window's thread.

#include <windows.h>

#include <cstdint>
#include <string>

struct RetryWait;

// The fixed address of the game's archive on the download server.
extern const char* const downloadAddress;

// Posted to the window by the run's thread as its last act; wParam is the outcome.
const UINT installEndedMessage = WM_APP + 2;
// Sent to the window by the run's thread when a report must be shown at once.
const UINT statusReportMessage = WM_APP + 3;
// The window's timer that shows the run's latest report, at most ten times a second.
const UINT_PTR statusTimerId = 1;

// Starts a run for the folder in the edit box and the checkbox's state now.
// Until it ends, the folder box, "Edit" and the checkbox are disabled and
// "Download" reads "Stop".
void startInstall(HWND window);

bool installUnderWay();

// Asks whether to stop the run under way; true when the user said Yes and the
// run has been told to stop (it ends within a second or so).
bool askToStopInstall();

// The window's side of installEndedMessage: waits for the run's thread, gives
// the controls back and says in the status line when the run did not complete.
void finishInstall(HWND window, WPARAM outcome);

// Shows the run's latest report in the progress bar and the status line,
// unless it is already shown. Called on the window's thread.
void showLatestReport();

// The run's reports, from any thread: each replaces the one not yet shown.
void showDownloadProgress(std::int64_t total, std::int64_t received);
void showRetryWait(const RetryWait& wait);
void showUnpackProgress(std::uint64_t entries, std::uint64_t entriesDone);
