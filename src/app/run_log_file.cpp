/*
 * Writes one run's log file and prepares two of the texts a log may hold. The constructor settles
 * the folder, clears old logs when the temporary folder is used, and opens the file; if a step
 * fails, the handle stays invalid and later notes do nothing. Lines reach the file through note(),
 * directly or through the callable from line(), and one mutex guards the handle, the byte count
 * and the cut flag. The free functions at the end touch none of that state.
 */
#include "run_log_file.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An empty path means failure, which the constructor takes as no log. GetTempPathW returns 0 on an
// error and the size it needs when the buffer is too small, hence both tests.
fs::path temporaryFolder() {
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return {};
  return fs::path(folder) / L"Marlowvane";
}

// "install-20261231-213005-042-1234.log": sorted by name, sorted by age.
std::wstring logName() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t name[64];
  std::swprintf(name, 64, L"install-%04u%02u%02u-%02u%02u%02u-%03u-%lu.log", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, GetCurrentProcessId());
  return name;
}

// Leaves room for one more: the newest logsKept - 1 stay.
void removeOldLogs(const fs::path& folder) {
  std::error_code error;
  std::vector<fs::path> logs;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::wstring name = entry.path().filename().native();
    if (name.rfind(L"install-", 0) == 0 && entry.path().extension() == L".log") logs.push_back(entry.path());
  }
  std::sort(logs.begin(), logs.end());
  // The sort puts the oldest first. With 7 logs and logsKept at 5, indexes 0 to 2 go and 4 stay.
  // The sum stands on the left because size() minus 4 would wrap around for fewer than 4 logs.
  for (size_t i = 0; i + (logsKept - 1) < logs.size(); ++i) fs::remove(logs[i], error);
}

}  // namespace

RunLogFile::RunLogFile(const fs::path& chosenFile) {
  const fs::path folder = chosenFile.empty() ? temporaryFolder() : chosenFile.parent_path();
  std::error_code error;
  // create_directories returns false for a folder that already exists, so the error code decides
  // and not the result.
  if (folder.empty() || (fs::create_directories(folder, error), error)) return;
  if (chosenFile.empty()) removeOldLogs(folder);
  const fs::path candidate = chosenFile.empty() ? folder / logName() : chosenFile;
  // Others may read the log while the run writes it. CREATE_ALWAYS empties a chosen file that
  // already exists.
  handle = CreateFileW(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) file = candidate;
}

RunLogFile::~RunLogFile() {
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

void RunLogFile::note(const std::string& line) {
  std::lock_guard<std::mutex> guard(lock);
  if (handle == INVALID_HANDLE_VALUE || cut) return;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%9.3f ", static_cast<double>(GetTickCount64() - startedAt) / 1000);
  std::string text = stamp + line + "\r\n";
  // The line that would pass the limit is replaced by the closing words, and cut then turns away
  // every later line, even a short one that would still fit.
  if (written + text.size() > logLimitBytes) {
    text = std::string(stamp) + "(the log ends here: it holds at most 1 MiB)\r\n";
    cut = true;
  }
  DWORD done = 0;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  written += done;
}

LogLine RunLogFile::line() {
  // The callable holds a bare pointer to this object, so it must not be called after the log is
  // destroyed.
  return [this](const std::string& text) { note(text); };
}

// The version Windows itself has: GetVersionEx gives what the manifest claims.
std::string windowsVersion() {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  const auto getVersion =
      reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  if (!getVersion || getVersion(&version) != 0) return "Windows (version unknown)";
  return "Windows " + std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) + "." +
         std::to_string(version.dwBuildNumber);
}

std::string loggedAddress(const std::string& url) {
  std::string shown = url;
  const size_t scheme = shown.find("://");
  const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t hostEnd = shown.find_first_of("/?#", hostStart);
  const size_t at = shown.rfind('@', hostEnd == std::string::npos ? shown.size() : hostEnd);
  if (at != std::string::npos && at >= hostStart) shown.erase(hostStart, at + 1 - hostStart);
  const size_t query = shown.find('?');
  if (query == std::string::npos) return shown;
  // Each parameter's name stays, its value goes.
  std::string names = shown.substr(0, query + 1);
  size_t from = query + 1;
  while (from <= shown.size()) {
    // For the last parameter find gives npos, which min turns into the text's end.
    const size_t end = std::min(shown.find('&', from), shown.size());
    const std::string parameter = shown.substr(from, end - from);
    const size_t equals = parameter.find('=');
    names += (equals == std::string::npos ? parameter : parameter.substr(0, equals) + "=...");
    if (end >= shown.size()) break;
    names += '&';
    from = end + 1;
  }
  return names;
}
