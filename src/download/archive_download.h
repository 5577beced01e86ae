#pragma once
// Fetches the game's archive over HTTPS into "Marlowvane.zip" inside the
// install folder, reporting progress and showing its own failures. A transfer
// cut short by the network is resumed where it stopped, within the run and in
// a later run for the same folder; a whole archive that a later run finds
// unchanged on the server is not fetched again. Before the body, the
// archive's tail tells whether the whole install fits on the disk.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// (total bytes expected, 0 while unknown; bytes received so far), both for
// the whole archive, across every attempt.
using ProgressCallback = std::function<void(std::int64_t total, std::int64_t received)>;

// The state of a wait before the next attempt.
struct RetryWait {
  long httpStatus;        // the status that ended the last attempt; 0 when the connection failed
  long secondsLeft;       // rounded up
  int nextAttempt;        // 2 for the first retry
  bool anyBytesReceived;  // a byte of the archive has come in this download
  bool givenUp;           // no attempt follows: the download gave up after waiting
};

// Called again and again while the Downloader waits (at least ten times a
// second), and once more with givenUp when the download gives up after a
// wait, before its failure is shown; on the thread that called download().
using RetryWaitCallback = std::function<void(const RetryWait&)>;

// Where the download puts the archive in the install folder.
std::string archivePathIn(const std::string& folder);

// Once the archive is unpacked: a later download into the folder must not
// take what is left of it for the game's archive.
void forgetDownloadedArchive(const std::string& folder);

class ProxyLookups;

// Adds the query parameter that makes the server send the file itself.
std::string toDirectDownloadLink(const std::string& link);

class Downloader {
 public:
  // Result codes of download().
  enum Result {
    Success = 0,
    NoCurlHandle = 1,
    FolderOrFileNotCreated = 2,
    TransferFailed = 3,
    HttpStatusNotOk = 4,
    Stopped = 5,
  };

  Downloader();
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Blocks until the transfer has ended; every failure (a stop is none) has
  // been shown in a message box by the time it returns.
  int download(const std::string& url, const std::string& folder, ProgressCallback progress);

  // Ends the download() running on another thread within a second, or the
  // next one to start, with Stopped and no box: the archive and its resume
  // record stay as a dropped connection leaves them, so the next download
  // continues where this one stopped. Callable from any thread.
  void requestStop();

  void setRetryWaitCallback(RetryWaitCallback callback) { retryWaitCallback = std::move(callback); }

  // A transfer slower than 1 byte a second for this many seconds fails.
  void setStallTimeout(long seconds) { stallTimeoutSeconds = seconds; }

  // The waits between attempts are 1, 2, 4, 8 and then 16 of these, and the
  // download gives up when 120 of them passed without a new byte; tests
  // shorten them. A wait a server asks for (at most a minute) is its own.
  void setRetryWaitUnit(long milliseconds) { retryWaitUnitMs = milliseconds; }

  // The buffers of 1 MiB between the network and the disk; the benchmark
  // that chose the default tries others. False, changing nothing, for 0.
  bool setWriteBuffers(size_t count);

 private:
  class Run;  // one download() call

  int startRun(const std::string& url, const std::string& folder, ProgressCallback progress);
  // True when a stop is asked for before the time is up (at once when it was already).
  bool waitForStop(DWORD milliseconds) const;
  bool stopRequested() const;

  void* curlHandle;  // libcurl's handle, kept between calls for its connections
  // Both set by requestStop and cleared when download() returns: the flag for
  // the transfer's callbacks, where a look at the event would be a call into
  // Wine's server every time; the event for the waits between attempts.
  std::atomic<bool> stopAsked{false};
  HANDLE stopEvent;  // manual reset
  RetryWaitCallback retryWaitCallback;
  long stallTimeoutSeconds = 60;
  long retryWaitUnitMs = 1000;
  size_t writeBufferCount = 4;
  // One WinHTTP session for every proxy lookup, so that WinHTTP keeps what
  // automatic detection found and the scripts it fetched.
  std::unique_ptr<ProxyLookups> proxyLookups;
};
