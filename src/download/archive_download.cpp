#include "archive_download.h"

#include <curl/curl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>

#include "archive_writer.h"
#include "free_space.h"
#include "message_box.h"
#include "narrow_path.h"
#include "proxy_route.h"
#include "response_headers.h"
#include "resume_record.h"
#include "retry_policy.h"
#include "trust.h"
#include "url_parts.h"
#include "zip_directory.h"

namespace {

const char* const userAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";

// Each socket read is costly under Wine: a large receive buffer gives four to
// five times the throughput of libcurl's 16 KiB default there.
const long receiveBufferBytes = 512 * 1024;

const char* const adminRightsNotice =
    "\nThis usually happens when you try to install Marlowvane into folders that require admin rights, "
    "but you didn't select the admin installer during the download. "
    "Please make sure you have the correct installer and download it again if necessary.";

void showFatalError(const std::string& text) { showMessageBox(text, "FATAL ERROR", MB_ICONERROR); }

void showTransferError(CURLcode code) { showFatalError(std::string("Download failed: ") + curl_easy_strerror(code)); }

bool createFolder(const std::string& folder) {
  try {
    std::filesystem::create_directories(pathFromNarrow(folder));
    return true;
  } catch (const std::filesystem::filesystem_error& error) {
    if (error.code() == std::errc::permission_denied) {
      showFatalError("Permission denied while creating directory:\n" + folder + adminRightsNotice);
    } else {
      showFatalError("Failed to create directory:\n" + folder + "\nReason: " + error.what());
    }
  } catch (const std::exception& error) {
    showFatalError("Unexpected error while creating directory:\n" + folder + "\nReason: " + error.what());
  }
  return false;
}

// "wb" for a new archive, "ab" to continue one.
FILE* openArchiveFile(const std::string& archivePath, const char* mode) {
  FILE* file = nullptr;
  errno_t error = fopen_s(&file, archivePath.c_str(), mode);
  if (error == 0 && file) return file;
  if (error == EACCES) {
    showFatalError("Permission denied while accessing file:\n" + archivePath + adminRightsNotice);
  } else {
    showFatalError("Failed to create file:\n" + archivePath + "\nReason: " + std::strerror(error));
  }
  return nullptr;
}

// How an attempt, and then the whole transfer, ended.
struct Outcome {
  enum class Kind {
    Complete,
    Unchanged,  // the whole archive on the disk is the server's file
    TailRead,   // the archive's tail is in memory; the transfer goes on
    Stopped,
    NoRoom,
    ProxyRefused,
    PeerRefused,
    HttpStatus,
    TransferFailed,
    CallbackFailed,  // an exception inside a callback of this program
  };
  Kind kind = Kind::Complete;
  long httpStatus = 0;                          // HttpStatus
  std::int64_t retryAfterMs = -1;               // HttpStatus: the wait the server asked for
  CURLcode code = CURLE_OK;                     // TransferFailed
  bool cutInHandshake = false;                  // TransferFailed: the network, not a verdict, ended the handshake
  std::int64_t bytesNeeded = 0, bytesFree = 0;  // NoRoom
  bool wholeInstall = false;                    // NoRoom: counted with the unpacked files
  std::exception_ptr failure;                   // CallbackFailed
};

Outcome ofKind(Outcome::Kind kind) {
  Outcome outcome;
  outcome.kind = kind;
  return outcome;
}

Outcome httpStatus(long status, std::int64_t retryAfterMs = -1) {
  Outcome outcome = ofKind(Outcome::Kind::HttpStatus);
  outcome.httpStatus = status;
  outcome.retryAfterMs = retryAfterMs;
  return outcome;
}

Outcome transferFailure(CURLcode code) {
  Outcome outcome = ofKind(Outcome::Kind::TransferFailed);
  outcome.code = code;
  return outcome;
}

Outcome noRoom(std::int64_t bytesNeeded, std::int64_t bytesFree, bool wholeInstall = false) {
  Outcome outcome = ofKind(Outcome::Kind::NoRoom);
  outcome.bytesNeeded = bytesNeeded;
  outcome.bytesFree = bytesFree;
  outcome.wholeInstall = wholeInstall;
  return outcome;
}

// Copies no text, so that it cannot fail where memory has run out.
Outcome callbackFailure() noexcept {
  Outcome outcome;
  outcome.kind = Outcome::Kind::CallbackFailed;
  outcome.failure = std::current_exception();
  return outcome;
}

bool mayRetry(const Outcome& outcome) {
  if (outcome.kind == Outcome::Kind::HttpStatus) return mayRetry(AttemptFailure{CURLE_OK, outcome.httpStatus});
  // Schannel on Windows reports some certificate refusals as a connect error
  // too; those ended the handshake with a verdict, not with the network.
  if (outcome.cutInHandshake) return true;
  if (outcome.kind == Outcome::Kind::TransferFailed) return mayRetry(AttemptFailure{outcome.code, 0});
  return false;
}

// libcurl 7.88 names the failed step of a handshake in its error text (the
// first failure of a transfer stays there): the socket's own error ("Recv
// failure: ...", "Send failure: ..."), a socket that closed ("schannel:
// failed to receive handshake", "schannel: failed to send"), or Schannel's
// verdict ("InitializeSecurityContext failed", "SNI or certificate check
// failed"). CURLINFO_OS_ERRNO cannot tell: it keeps the socket error of an
// earlier transfer, and a close during the handshake has none.
bool handshakeCutByNetwork(const std::string& errorText) {
  for (const char* socketFailure :
       {"Recv failure:", "Send failure:", "schannel: failed to receive handshake", "schannel: failed to send"}) {
    if (errorText.rfind(socketFailure, 0) == 0) return true;
  }
  return false;
}

// What the user is told of an exception that ended the transfer.
std::string callbackFailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return curl_easy_strerror(CURLE_OUT_OF_MEMORY);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an unexpected error";
  }
}

// Milliseconds since 1970, for a Retry-After date.
std::int64_t nowMs() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000) - 11644473600000LL;
}

std::int64_t askedWaitMs(const ResponseHeaders& headers) {
  return retryAfterMs(headers.retryAfter, nowMs()).value_or(-1);
}

// The archive's tail, asked for before its body: whether it still is, and
// where its request starts (0: the last zipTailBytes).
struct TailCheck {
  bool wanted = true;
  std::uint64_t from = 0;
};

// Whether a whole ZIP directory ends a file.
bool endsInZipDirectory(const std::string& path) {
  const std::filesystem::path archive(decodeText(path, CP_ACP, false));
  return readZipDirectory(archive).result == ZipDirectoryReading::Result::Read;
}

// What a run that wrote nothing made: it leaves no file.
void removeEmptyFile(const std::string& path) {
  const std::wstring wide = decodeText(path, CP_ACP, false);
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow == 0 &&
      data.nFileSizeHigh == 0) {
    DeleteFileW(wide.c_str());
  }
}

// The archive is opened by the C runtime, for its error texts, and written
// through the Windows handle beneath by the writer: the stream itself never
// holds a byte.
HANDLE handleOf(FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

// A body with neither a length nor chunked encoding ends when the server
// closes the connection.
bool endsAtClose(const ResponseHeaders& headers) { return headers.contentLength < 0 && !headers.chunked; }

}  // namespace

// The state of one download() call, and what decides its outcome.
class Downloader::Run {
 public:
  Run(const Downloader& downloader, const std::string& folder, const std::string& url, ProgressCallback progress);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  int perform();

 private:
  // What a request asks for.
  enum class Ask {
    Whole,      // the file
    Rest,       // the file from keptBytes on, if it is the same file
    Tail,       // the file's last bytes, to learn what its unpacking needs
    IfChanged,  // the file, if it is no longer the whole archive on the disk
  };

  // One request and its response.
  struct Attempt {
    std::int64_t keptBytes = 0;  // archive bytes that come before this response's body
    Ask ask = Ask::Whole;
    bool accepted = false;      // the response's body is the archive's
    bool tailAccepted = false;  // the response's body is the archive's tail
    ResponseHeaders headers;
    std::optional<Outcome> refusal;  // why a callback of this program ended the attempt
  };

  static size_t onBody(char* data, size_t size, size_t count, void* run);
  static size_t onHeaderLine(char* data, size_t size, size_t count, void* run);
  static int onTransferInfo(void* run, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t);
  static int onConnected(void* run, char*, char*, int, int);

  void setTransferOptions();
  Outcome transferWithRetries();
  Outcome runAttempt(std::int64_t keptBytes, std::int64_t budgetLeftMs, bool afterTail);
  void requestFrom(std::int64_t keptBytes);
  Ask askFor(std::int64_t keptBytes) const;
  Outcome outcomeOf(CURLcode code);
  std::optional<Outcome> judgeTail(std::int64_t keptBytes);
  bool waitBeforeAttempt(std::int64_t milliseconds, int nextAttempt, long status);
  void announceGivingUp(int attemptNumber) const;
  void reportProgress(std::int64_t downloadTotal, std::int64_t downloadNow);
  bool acceptResponse();
  bool acceptWholeFile();
  bool acceptRest();
  bool acceptTail();
  bool refuse(const Outcome& refusal);
  bool haveRoomFor(std::int64_t bytesToCome, std::int64_t bytesFreed);
  bool restartArchive();
  std::int64_t bytesOnDisk();
  int finish(const Outcome& outcome);
  bool closeArchive();

  const Downloader& downloader;
  CURL* const curl;
  const std::string folder, link, archivePath;
  const ProgressCallback progress;
  ResumeRecord record;
  FILE* archive = nullptr;
  bool archiveCreated = false;          // this run made the archive file
  std::optional<ArchiveWriter> writer;  // while the transfer runs
  Attempt attempt;
  TailCheck tailCheck;
  std::string tail;                    // the tail's bytes
  std::int64_t tailFileSize = 0;       // the whole file's, from the tail's range
  std::string tailValidator;           // the tail response's
  bool anyBytesReceived = false;       // of the archive, in this run
  char errorText[CURL_ERROR_SIZE] = {};
  curl_slist* rangeHeaders = nullptr;
  ProxyRoute proxyRoute;
  TrustVerdicts verdicts{nullptr};  // a reconnection to the same server is not checked twice
};

std::string archivePathIn(const std::string& folder) { return folder + "\\Marlowvane.zip"; }

void forgetDownloadedArchive(const std::string& folder) {
  const std::string archivePath = archivePathIn(folder);
  ResumeRecord(archivePath, "").remove();
}

std::string toDirectDownloadLink(const std::string& link) {
  std::string direct = link;
  size_t disabled = direct.find("dl=0");
  if (disabled != std::string::npos) return direct.replace(disabled, 4, "dl=1");
  if (direct.find("dl=1") != std::string::npos) return direct;
  return direct + (direct.find('?') == std::string::npos ? "?dl=1" : "&dl=1");
}

Downloader::Downloader()
    : curlHandle(curl_easy_init()),
      stopEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      proxyLookups(std::make_unique<ProxyLookups>()) {}

Downloader::~Downloader() {
  if (curlHandle) curl_easy_cleanup(curlHandle);
  if (stopEvent) CloseHandle(stopEvent);
}

int Downloader::download(const std::string& url, const std::string& folder, ProgressCallback progress) {
  const int result = startRun(url, folder, std::move(progress));
  stopAsked = false;
  if (stopEvent) ResetEvent(stopEvent);
  return result;
}

bool Downloader::setWriteBuffers(size_t count) {
  if (count == 0) return false;
  writeBufferCount = count;
  return true;
}

void Downloader::requestStop() {
  stopAsked = true;
  if (stopEvent) SetEvent(stopEvent);
}

bool Downloader::waitForStop(DWORD milliseconds) const {
  if (stopEvent) return WaitForSingleObject(stopEvent, milliseconds) == WAIT_OBJECT_0;
  Sleep(milliseconds);
  return false;
}

bool Downloader::stopRequested() const { return stopAsked; }

int Downloader::startRun(const std::string& url, const std::string& folder, ProgressCallback progress) {
  if (!curlHandle) {
    showFatalError("Failed to initialize CURL");
    return NoCurlHandle;
  }
  if (stopRequested()) return Stopped;
  if (!createFolder(folder)) return FolderOrFileNotCreated;
  Run run(*this, folder, url, std::move(progress));
  return run.perform();
}

Downloader::Run::Run(const Downloader& downloader, const std::string& folder, const std::string& url,
                     ProgressCallback progress)
    : downloader(downloader),
      curl(downloader.curlHandle),
      folder(folder),
      link(toDirectDownloadLink(url)),
      archivePath(archivePathIn(folder)),
      progress(std::move(progress)),
      record(archivePath, link),
      proxyRoute(*downloader.proxyLookups) {}

// The handle outlives the run: none of its options may point into it.
Downloader::Run::~Run() {
  writer.reset();
  curl_easy_reset(curl);
  curl_slist_free_all(rangeHeaders);
  if (archive) fclose(archive);
}

int Downloader::Run::perform() {
  const bool kept = record.load();
  archiveCreated = !kept;
  archive = openArchiveFile(archivePath, kept ? "ab" : "wb");
  if (!archive) return FolderOrFileNotCreated;
  // The writer thread lives for the transfer and is joined before the archive is closed.
  writer.emplace(handleOf(archive), downloader.writeBufferCount);
  setTransferOptions();
  const Outcome outcome = transferWithRetries();
  writer.reset();
  return finish(outcome);
}

// The callbacks let no exception into libcurl: each one ends the transfer
// with what happened, for finish() to show.
size_t Downloader::Run::onBody(char* data, size_t size, size_t count, void* context) {
  auto* run = static_cast<Run*>(context);
  try {
    if (run->attempt.accepted || run->attempt.tailAccepted) run->anyBytesReceived = true;
    if (run->attempt.tailAccepted) {
      run->tail.append(data, size * count);
      return size * count;
    }
    return run->writer->write(data, size * count) ? size * count : 0;
  } catch (...) {
    run->refuse(callbackFailure());
    return 0;
  }
}

// Each header line of each response; at the end of the final response's
// headers, decides what its body is before a byte of it is written.
size_t Downloader::Run::onHeaderLine(char* data, size_t size, size_t count, void* context) {
  auto* run = static_cast<Run*>(context);
  try {
    run->proxyRoute.onHeaderLine(data, size * count);
    // Trailers of a chunked body come here too, after the body has been accepted.
    if (run->attempt.accepted || run->attempt.tailAccepted) return size * count;
    const std::string line(data, size * count);
    if (line != "\r\n" && line != "\n") {
      readHeaderLine(run->attempt.headers, line);
      return size * count;
    }
    return run->acceptResponse() ? size * count : 0;
  } catch (...) {
    run->refuse(callbackFailure());
    return 0;
  }
}

// libcurl calls it at least once a second, also while nothing arrives.
int Downloader::Run::onTransferInfo(void* context, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t,
                                    curl_off_t) {
  auto* run = static_cast<Run*>(context);
  try {
    if (run->downloader.stopRequested()) {
      run->refuse(ofKind(Outcome::Kind::Stopped));
      return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
    }
    run->reportProgress(downloadTotal, downloadNow);
    return 0;
  } catch (...) {
    run->refuse(callbackFailure());
    return 1;
  }
}

// Runs after every TLS handshake, before the request goes out.
int Downloader::Run::onConnected(void* context, char*, char*, int, int) {
  auto* run = static_cast<Run*>(context);
  try {
    curl_tlssessioninfo* session = nullptr;
    char* url = nullptr;
    curl_easy_getinfo(run->curl, CURLINFO_TLS_SSL_PTR, &session);
    curl_easy_getinfo(run->curl, CURLINFO_EFFECTIVE_URL, &url);
    const bool trusted = session && session->backend == CURLSSLBACKEND_SCHANNEL && url &&
                         run->verdicts.isTrustedServer(session->internals, UrlParts(url).part(CURLUPART_HOST));
    if (trusted) return CURL_PREREQFUNC_OK;
    run->refuse(ofKind(Outcome::Kind::PeerRefused));
  } catch (...) {
    run->refuse(callbackFailure());
  }
  return CURL_PREREQFUNC_ABORT;
}

void Downloader::Run::setTransferOptions() {
  curl_easy_setopt(curl, CURLOPT_URL, link.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // libcurl 7.88 follows redirects without end by default; later releases stop at 30.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent);
  // The archive is code the user will run: never fetch it, or follow a
  // redirect to it, over anything but HTTPS.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, onConnected);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
  // Wine's Schannel hands libcurl a TLS close_notify as an empty decrypted
  // buffer with SEC_E_OK (never SEC_I_CONTEXT_EXPIRED), which libcurl cannot
  // tell from no data yet: a body without a length that a server ends so,
  // leaving the connection open, ends at this stall limit and is retried.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receiveBufferBytes);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  // A reconnection resumes the TLS session where Schannel offers it (libcurl's
  // default, kept on purpose): the handshake after a drop is then shorter.
  curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  // A proxy's answer to CONNECT would otherwise look like the final response.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

// The waits and the attempts that bring no new byte spend one budget;
// reading the archive's tail is no attempt of its own.
Outcome Downloader::Run::transferWithRetries() {
  const std::int64_t unitMs = downloader.retryWaitUnitMs;
  int attemptsWithoutNewBytes = 0;
  ULONGLONG lastNewBytes = GetTickCount64();
  bool tailRead = false;
  for (int attemptNumber = 1;;) {
    const std::int64_t before = bytesOnDisk();
    const std::int64_t spentMs = static_cast<std::int64_t>(GetTickCount64() - lastNewBytes);
    const Outcome ended = before < 0 ? transferFailure(CURLE_WRITE_ERROR)
                                     : runAttempt(before, retryBudgetLeftMs(spentMs, unitMs), tailRead);
    const std::int64_t after = bytesOnDisk();
    if (after < 0) return transferFailure(CURLE_WRITE_ERROR);
    tailRead = ended.kind == Outcome::Kind::TailRead;
    if (tailRead) {
      const std::optional<Outcome> verdict = judgeTail(before);
      if (verdict) return *verdict;
      continue;
    }
    if (!mayRetry(ended)) return ended;
    if (after > before) lastNewBytes = GetTickCount64();
    attemptsWithoutNewBytes = after > before ? 0 : attemptsWithoutNewBytes + 1;
    const std::optional<std::int64_t> waitMs =
        retryWaitMs(static_cast<std::int64_t>(GetTickCount64() - lastNewBytes), attemptsWithoutNewBytes,
                    ended.retryAfterMs, unitMs);
    if (!waitMs) {
      if (attemptNumber > 1) announceGivingUp(attemptNumber);
      return ended;
    }
    if (!waitBeforeAttempt(*waitMs, ++attemptNumber, ended.httpStatus)) return ofKind(Outcome::Kind::Stopped);
  }
}

Outcome Downloader::Run::runAttempt(std::int64_t keptBytes, std::int64_t budgetLeftMs, bool afterTail) {
  if (downloader.stopRequested()) return ofKind(Outcome::Kind::Stopped);
  // Each attempt starts again at the first address, maybe through another
  // proxy; but the request that follows a tail read well goes the same way.
  if (afterTail) {
    proxyRoute.continueTo(link);
  } else {
    proxyRoute.apply(curl, link);
  }
  requestFrom(keptBytes);
  // No stall outlasts the budget, nor the stall limit; a connection that
  // nobody answers ends with the budget too, but has at least ten seconds,
  // so that the last attempt fails for its own reason, not for lack of time.
  const long stallSeconds = static_cast<long>(std::clamp<std::int64_t>((budgetLeftMs + 999) / 1000, 1,
                                                                       downloader.stallTimeoutSeconds));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(budgetLeftMs, 10000)));
  errorText[0] = '\0';
  return outcomeOf(curl_easy_perform(curl));
}

Downloader::Run::Ask Downloader::Run::askFor(std::int64_t keptBytes) const {
  const bool validated = keptBytes > 0 && !record.validator().empty();
  if (validated && keptBytes == record.fullSize()) return Ask::IfChanged;
  if (tailCheck.wanted) return Ask::Tail;
  if (validated && keptBytes < record.fullSize()) return Ask::Rest;
  return Ask::Whole;
}

// Asks for the rest of the archive when what is on disk can be continued,
// else for all of it, as the first request of a fresh run does; first for
// its tail, and for a whole archive on the disk only if it changed.
void Downloader::Run::requestFrom(std::int64_t keptBytes) {
  attempt = Attempt();
  attempt.keptBytes = keptBytes;
  attempt.ask = askFor(keptBytes);
  curl_slist_free_all(rangeHeaders);
  rangeHeaders = nullptr;
  std::string range;
  std::string condition;
  if (attempt.ask == Ask::IfChanged) condition = unchangedCondition(record.validator());
  if (attempt.ask == Ask::Rest) {
    range = std::to_string(keptBytes) + "-";
    condition = "If-Range: " + record.validator();
  }
  if (attempt.ask == Ask::Tail) {
    range = tailCheck.from > 0 ? std::to_string(tailCheck.from) + "-" : "-" + std::to_string(zipTailBytes);
    // The second part of the tail, or a tail of the archive kept, must be of the same file.
    const std::string validator = tailCheck.from > 0 ? tailValidator : keptBytes > 0 ? record.validator() : "";
    if (!validator.empty()) condition = "If-Range: " + validator;
  }
  if (!condition.empty()) rangeHeaders = curl_slist_append(nullptr, condition.c_str());
  curl_easy_setopt(curl, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, rangeHeaders);
}

Outcome Downloader::Run::outcomeOf(CURLcode code) {
  if (attempt.refusal) return *attempt.refusal;
  // A proxy that refused the tunnel will refuse it again: no retry.
  if (proxyRoute.refusedTunnel()) return ofKind(Outcome::Kind::ProxyRefused);
  // Wine's Schannel reports the close that ends such a body as a receive
  // failure even when all of it arrived; the extraction checks the archive.
  if (code == CURLE_RECV_ERROR && attempt.accepted && endsAtClose(attempt.headers)) code = CURLE_OK;
  if (code == CURLE_SSL_CONNECT_ERROR) {
    Outcome failure = transferFailure(code);
    failure.cutInHandshake = handshakeCutByNetwork(errorText);
    return failure;
  }
  if (code != CURLE_OK) return transferFailure(code);
  if (attempt.tailAccepted) return ofKind(Outcome::Kind::TailRead);
  // libcurl holds a 206 to no length, and a body that ends at the close may
  // end early: only the whole archive is a success.
  if (attempt.accepted && record.fullSize() > 0 && bytesOnDisk() != record.fullSize()) {
    return transferFailure(CURLE_PARTIAL_FILE);
  }
  if (attempt.accepted) return ofKind(Outcome::Kind::Complete);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return httpStatus(status);
}

// After a tail has come: asks for more of it, or checks the room for the
// whole install and leaves the tail; an outcome when that ends the transfer.
std::optional<Outcome> Downloader::Run::judgeTail(std::int64_t keptBytes) {
  const ZipDirectoryReading reading = readZipDirectory(tail, static_cast<std::uint64_t>(tailFileSize));
  tail.clear();
  if (reading.result == ZipDirectoryReading::Result::NeedsMore && tailCheck.from == 0) {
    tailCheck.from = reading.neededFrom;
    return std::nullopt;
  }
  tailCheck.wanted = false;
  if (reading.result != ZipDirectoryReading::Result::Read) return std::nullopt;
  // Where the free space cannot be told, the writes themselves will tell.
  const std::optional<std::uint64_t> available = freeSpaceFor(folder);
  const std::uint64_t archiveToCome = static_cast<std::uint64_t>(std::max<std::int64_t>(tailFileSize - keptBytes, 0));
  const std::uint64_t unpackedBytes = bytesToUnpack(reading.directory);
  const std::uint64_t needed = unpackedBytes > ~archiveToCome ? ~std::uint64_t(0) : archiveToCome + unpackedBytes;
  if (!available || needed <= *available) return std::nullopt;
  return noRoom(static_cast<std::int64_t>(std::min<std::uint64_t>(needed, INT64_MAX)),
                static_cast<std::int64_t>(*available), true);
}

// False when a stop was asked for, which ends the wait at once.
bool Downloader::Run::waitBeforeAttempt(std::int64_t milliseconds, int nextAttempt, long status) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    if (downloader.retryWaitCallback) {
      downloader.retryWaitCallback(
          {status, static_cast<long>((end - now + 999) / 1000), nextAttempt, anyBytesReceived, false});
    }
    if (downloader.waitForStop(static_cast<DWORD>(std::min<ULONGLONG>(end - now, 100)))) return false;
  }
  return true;
}

// So that no wait is shown while the download's failure is.
void Downloader::Run::announceGivingUp(int attemptNumber) const {
  if (downloader.retryWaitCallback) downloader.retryWaitCallback({0, 0, attemptNumber, anyBytesReceived, true});
}

void Downloader::Run::reportProgress(std::int64_t downloadTotal, std::int64_t downloadNow) {
  // The tail is no part of the progress; until a resumed attempt's response
  // is accepted, the wait's notice stays.
  if (!progress || attempt.tailAccepted) return;
  if (!attempt.accepted && attempt.keptBytes > 0) return;
  // An accepted resume continues a file of a known size, with or without a length.
  const std::int64_t total = attempt.keptBytes > 0 ? record.fullSize() : std::max<std::int64_t>(downloadTotal, 0);
  progress(total, attempt.keptBytes + downloadNow);
}

bool Downloader::Run::acceptResponse() {
  const ResponseHeaders& headers = attempt.headers;
  const bool followedRedirect = headers.status >= 300 && headers.status < 400 && headers.location;
  if (headers.status < 200 || followedRedirect) return true;
  if (headers.status == 304 && attempt.ask == Ask::IfChanged) return refuse(ofKind(Outcome::Kind::Unchanged));
  if (headers.status == 200) return acceptWholeFile();
  if (headers.status == 206 && attempt.ask == Ask::Tail) return acceptTail();
  // The server's range is the truth: a rest that starts where the archive
  // ends, of the same file as If-Range asked, gives the file's size.
  const std::string validator = rangeValidator(headers);
  if (headers.status == 206 && attempt.ask == Ask::Rest && headers.rangeStart == attempt.keptBytes &&
      headers.rangeTotal > attempt.keptBytes && headers.rangeEnd == headers.rangeTotal - 1 &&
      (validator.empty() || validator == record.validator())) {
    return acceptRest();
  }
  // A range the server will not give as asked would be asked for again by
  // every later run: the next one starts from the first byte.
  const Outcome refusal = httpStatus(headers.status, askedWaitMs(headers));
  const bool retried = mayRetry(refusal);
  if (attempt.ask == Ask::Rest && !retried) record.remove();
  // The body of any other status goes into the archive, as ever, only when
  // there is nothing there to lose and no retry will follow.
  if (attempt.keptBytes > 0 || retried) return refuse(refusal);
  return true;
}

// A 200: the archive starts again from its first byte. A record that
// cannot be written leaves the download to go on: it can then not be
// continued by a later run.
bool Downloader::Run::acceptWholeFile() {
  const ResponseHeaders& headers = attempt.headers;
  if (!haveRoomFor(headers.contentLength, attempt.keptBytes)) return false;
  if (attempt.keptBytes > 0 && !restartArchive()) return refuse(transferFailure(CURLE_WRITE_ERROR));
  attempt.keptBytes = 0;
  tailCheck.wanted = false;
  record.describe(headers.contentLength > 0 ? headers.contentLength : 0, rangeValidator(headers));
  writer->reserve(record.fullSize());
  attempt.accepted = true;
  return true;
}

// A 206 that continues the archive where it ends.
bool Downloader::Run::acceptRest() {
  const ResponseHeaders& headers = attempt.headers;
  if (headers.rangeTotal != record.fullSize()) record.describe(headers.rangeTotal, record.validator());
  if (!haveRoomFor(record.fullSize() - attempt.keptBytes, 0)) return false;
  writer->reserve(record.fullSize());
  attempt.accepted = true;
  return true;
}

// A 206 for the tail: its bytes go to memory, when they are few enough.
bool Downloader::Run::acceptTail() {
  const ResponseHeaders& headers = attempt.headers;
  const std::int64_t start = tailCheck.from > 0 ? static_cast<std::int64_t>(tailCheck.from) : headers.rangeStart;
  const bool whole =
      headers.rangeStart == start && headers.rangeTotal > 0 && headers.rangeEnd == headers.rangeTotal - 1;
  if (!whole || headers.rangeTotal - start > static_cast<std::int64_t>(zipTailLimitBytes + zipTailBytes)) {
    // A tail that cannot be read: the download goes on as if there were none.
    tailCheck.wanted = false;
    return refuse(ofKind(Outcome::Kind::TailRead));
  }
  tailFileSize = headers.rangeTotal;
  tailValidator = rangeValidator(headers);
  attempt.tailAccepted = true;
  return true;
}

// Keeps the first reason a callback ended the attempt; false, for the callback to return.
bool Downloader::Run::refuse(const Outcome& refusal) {
  if (!attempt.refusal) attempt.refusal = refusal;
  return false;
}

bool Downloader::Run::haveRoomFor(std::int64_t bytesToCome, std::int64_t bytesFreed) {
  // Where the free space cannot be told, the writes themselves will tell.
  const std::optional<std::uint64_t> available = bytesToCome > 0 ? freeSpaceFor(folder) : std::nullopt;
  if (!available) return true;
  const std::int64_t bytesFree = static_cast<std::int64_t>(*available) + bytesFreed;
  if (bytesFree >= bytesToCome) return true;
  return refuse(noRoom(bytesToCome, bytesFree));
}

// Empties the archive, on the disk too, before a new record can describe it.
// Win32 calls: the C runtime's _chsize works with 32-bit offsets.
bool Downloader::Run::restartArchive() {
  if (!writer->drain() || fflush(archive) != 0) return false;
  HANDLE file = handleOf(archive);
  const LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) return false;
  return fseek(archive, 0, SEEK_SET) == 0 && FlushFileBuffers(file);
}

// What the archive holds once everything received is written; -1 when it cannot be written.
std::int64_t Downloader::Run::bytesOnDisk() {
  if (!writer->drain() || fflush(archive) != 0 || ferror(archive)) return -1;
  return _filelengthi64(_fileno(archive));
}

int Downloader::Run::finish(const Outcome& outcome) {
  // Data still buffered is written only now; a failure there is a broken archive.
  const bool closed = closeArchive();
  switch (outcome.kind) {
    case Outcome::Kind::Unchanged:
      if (progress) progress(record.fullSize(), record.fullSize());
      [[fallthrough]];
    case Outcome::Kind::Complete:
      if (!closed) {
        showTransferError(CURLE_WRITE_ERROR);
        return TransferFailed;
      }
      // The record stays until the archive is installed, so that a run that
      // fails after the download can take the archive again; but only when a
      // ZIP directory ends it: what else came (an error page) would fail
      // every run's unpacking.
      if (!endsInZipDirectory(archivePath)) record.remove();
      // C's stream rather than std::cout, which alone would bring the C++
      // streams into the installer.
      std::printf("\nDownload successful: %s\n", archivePath.c_str());
      std::fflush(stdout);
      return Success;
    case Outcome::Kind::Stopped:
      return Stopped;
    case Outcome::Kind::NoRoom:
      if (archiveCreated) removeEmptyFile(archivePath);
      showFatalError(noRoomText(outcome.wholeInstall ? "install Marlowvane" : "download Marlowvane", folder,
                                outcome.bytesNeeded, outcome.bytesFree));
      return TransferFailed;
    case Outcome::Kind::CallbackFailed:
      showFatalError("Download failed: " + callbackFailureText(outcome.failure));
      return TransferFailed;
    case Outcome::Kind::ProxyRefused:
      showFatalError(proxyRoute.failureMessage(CURLE_PROXY));
      return TransferFailed;
    case Outcome::Kind::PeerRefused:
      showTransferError(CURLE_PEER_FAILED_VERIFICATION);
      return TransferFailed;
    case Outcome::Kind::HttpStatus:
      showFatalError("HTTP error: " + std::to_string(outcome.httpStatus));
      return HttpStatusNotOk;
    case Outcome::Kind::TailRead:  // never the end of a transfer
    case Outcome::Kind::TransferFailed:
      break;
  }
  const std::string proxyFailure = proxyRoute.failureMessage(outcome.code);
  if (proxyFailure.empty()) {
    showTransferError(outcome.code);
  } else {
    showFatalError(proxyFailure);
  }
  return TransferFailed;
}

bool Downloader::Run::closeArchive() {
  // Flushed apart because Wine's fclose does not report a failed final flush.
  const bool written = fflush(archive) == 0 && !ferror(archive);
  const bool closed = fclose(archive) == 0;
  archive = nullptr;
  return written && closed;
}
