#pragma once
// The install run that the "Download" button starts: download the archive
// into the folder typed in the edit box, unpack it, delete it, make the
// shortcuts, and report the outcome.

#include <cstdint>
#include <string>

struct RetryWait;

// The fixed address of the game's archive on the download server.
extern const char* const downloadAddress;

// Runs the whole install inside the current WM_COMMAND; a command that
// arrives while a run is under way (from a message box's modal loop) starts nothing.
void runInstall();

// Shows one progress report in the progress bar and the status line.
void showDownloadProgress(std::int64_t total, std::int64_t received);

// Shows in the status line that the download waits before trying again, and
// keeps the window painted meanwhile.
void showRetryWait(const RetryWait& wait);

// Shows how many of the archive's entries have been unpacked.
void showUnpackProgress(std::uint64_t entries, std::uint64_t entriesDone);
