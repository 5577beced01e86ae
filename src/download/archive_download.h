#pragma once
// Fetches the game's archive over HTTPS into "Marlowvane.zip" inside the
// install folder, reporting progress and showing its own failures. A transfer
// cut short by the network is resumed where it stopped, within the run and in
// a later run for the same folder.

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "archive_writer.h"
#include "proxy_route.h"
#include "resume_record.h"
#include "retry_policy.h"

// (total bytes expected, 0 while unknown; bytes received so far), both for
// the whole archive, across every attempt.
using ProgressCallback = std::function<void(std::int64_t total, std::int64_t received)>;

// The state of a wait before the next attempt.
struct RetryWait {
  long httpStatus;   // the status that ended the last attempt; 0 when the connection failed
  long secondsLeft;  // rounded up
  int nextAttempt;   // 2 for the first retry
};

// Called again and again while the Downloader waits (at least ten times a
// second), on the thread that called download().
using RetryWaitCallback = std::function<void(const RetryWait&)>;

// Adds the query parameter that makes the server send the file itself.
std::string toDirectDownloadLink(const std::string& link);

class Downloader {
 public:
  // Result codes of download().
  enum Result { Success = 0, NoCurlHandle = 1, FolderOrFileNotCreated = 2, TransferFailed = 3, HttpStatusNotOk = 4 };

  Downloader();
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Blocks until the transfer has ended; every failure has been shown in a
  // message box by the time it returns.
  int download(const std::string& url, const std::string& folder, ProgressCallback progress);

  void setRetryWaitCallback(RetryWaitCallback callback) { retryWaitCallback = std::move(callback); }

  // A transfer slower than 1 byte a second for this many seconds fails.
  void setStallTimeout(long seconds) { stallTimeoutSeconds = seconds; }

  // The waits between attempts are 1, 2, 4 and 8 of these; tests shorten them.
  void setRetryWaitUnit(long milliseconds) { retryWaitUnitMs = milliseconds; }

  // The buffers of 1 MiB between the network and the disk; the benchmark
  // that chose the default tries others.
  void setWriteBuffers(size_t count) { writeBufferCount = count; }

 private:
  friend int transferInfoCallback(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  friend int verifyPeerCallback(void*, char*, char*, int, int);
  friend size_t headerCallback(char*, size_t, size_t, void*);

  // Why this program itself stopped an attempt at its response's headers.
  enum class Refusal { None, Status, NoRoom, WriteFailed };

  // The run of one download() call.
  struct Run {
    std::string folder, link, archivePath;
    std::int64_t fullSize = 0;  // 0 while unknown
    std::string validator;      // empty: the archive cannot be resumed
  };

  // One request and its response.
  struct Attempt {
    std::int64_t keptBytes = 0;  // archive bytes that come before this response's body
    bool rangeRequested = false;
    bool accepted = false;  // the response's body is the archive's
    ResponseHeaders headers;
    Refusal refusal = Refusal::None;
    std::int64_t bytesNeeded = 0, bytesFree = 0;  // with Refusal::NoRoom
  };

  bool loadResumeRecord();
  AttemptFailure transferThroughWriter();
  void setTransferOptions(const std::string& link);
  AttemptFailure transferWithRetries();
  AttemptFailure runAttempt(std::int64_t keptBytes);
  void requestFrom(std::int64_t keptBytes);
  AttemptFailure outcomeOf(CURLcode code);
  void waitBeforeAttempt(int units, int nextAttempt, long httpStatus);
  bool acceptResponse();
  bool acceptWholeFile();
  bool acceptRest();
  bool refuse(Refusal refusal);
  bool haveRoomFor(std::int64_t bytesToCome, std::int64_t bytesFreed);
  bool restartArchive();
  bool saveResumeRecord();
  std::int64_t bytesOnDisk();
  int finishTransfer(const AttemptFailure& failure);
  bool closeArchiveFile();

  CURL* curlHandle;
  FILE* archiveFile;
  ProgressCallback progressCallback;
  RetryWaitCallback retryWaitCallback;
  long stallTimeoutSeconds = 60;
  long retryWaitUnitMs = 1000;
  size_t writeBufferCount = 4;
  ArchiveWriter* writer = nullptr;  // while the transfer runs
  bool peerRejected = false;
  Run run;
  Attempt attempt;
  curl_slist* rangeHeaders = nullptr;
  ProxyRoute proxyRoute;
};
