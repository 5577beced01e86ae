#pragma once
// The log of one run, for support: a file in the user's temporary folder
// ("Marlowvane" there), the last few runs' kept, each bounded in size. Lines
// come from any thread, each with the time since the log began.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "run_log.h"

class RunLogFile {
 public:
  // Opens a new log in the user's temporary folder, removing the oldest
  // beyond the last few; or, when given, that file. Logs nothing where it
  // cannot be made.
  explicit RunLogFile(const std::filesystem::path& chosenFile = {});
  ~RunLogFile();
  RunLogFile(const RunLogFile&) = delete;
  RunLogFile& operator=(const RunLogFile&) = delete;

  void note(const std::string& line);
  // For the libraries: a LogLine that writes here.
  LogLine line();
  // Empty when no log could be made.
  const std::filesystem::path& path() const { return file; }

 private:
  std::mutex lock;
  std::filesystem::path file;
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::uint64_t written = 0;
  bool cut = false;
  ULONGLONG startedAt = GetTickCount64();
};

// The runs' logs kept, the newest among them; and the most one holds.
const size_t logsKept = 5;
const std::uint64_t logLimitBytes = 1024 * 1024;

// "Windows 10.0.19045", read from Windows itself.
std::string windowsVersion();

// The address as a log may show it: no user name or password, no query values.
std::string loggedAddress(const std::string& url);
