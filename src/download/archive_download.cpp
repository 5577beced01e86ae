#include "archive_download.h"

#include <curl/curl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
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
  enum class Kind { Complete, Stopped, NoRoom, ProxyRefused, PeerRefused, HttpStatus, TransferFailed };
  Kind kind = Kind::Complete;
  long httpStatus = 0;                          // HttpStatus
  CURLcode code = CURLE_OK;                     // TransferFailed
  std::int64_t bytesNeeded = 0, bytesFree = 0;  // NoRoom
};

Outcome ofKind(Outcome::Kind kind) { return {kind}; }
Outcome httpStatus(long status) { return {Outcome::Kind::HttpStatus, status}; }
Outcome transferFailure(CURLcode code) { return {Outcome::Kind::TransferFailed, 0, code}; }
Outcome noRoom(std::int64_t bytesNeeded, std::int64_t bytesFree) {
  return {Outcome::Kind::NoRoom, 0, CURLE_OK, bytesNeeded, bytesFree};
}

bool mayRetry(const Outcome& outcome) {
  if (outcome.kind == Outcome::Kind::HttpStatus) return mayRetry(AttemptFailure{CURLE_OK, outcome.httpStatus});
  if (outcome.kind == Outcome::Kind::TransferFailed) return mayRetry(AttemptFailure{outcome.code, 0});
  return false;
}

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
  // One request and its response.
  struct Attempt {
    std::int64_t keptBytes = 0;  // archive bytes that come before this response's body
    bool rangeRequested = false;
    bool accepted = false;  // the response's body is the archive's
    ResponseHeaders headers;
    std::optional<Outcome> refusal;  // why a callback of this program ended the attempt
  };

  static size_t onBody(char* data, size_t size, size_t count, void* run);
  static size_t onHeaderLine(char* data, size_t size, size_t count, void* run);
  static int onTransferInfo(void* run, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t);
  static int onConnected(void* run, char*, char*, int, int);

  void setTransferOptions();
  Outcome transferWithRetries();
  Outcome runAttempt(std::int64_t keptBytes);
  void requestFrom(std::int64_t keptBytes);
  Outcome outcomeOf(CURLcode code);
  bool waitBeforeAttempt(int units, int nextAttempt, long status);
  void reportProgress(std::int64_t downloadTotal, std::int64_t downloadNow);
  bool acceptResponse();
  bool acceptWholeFile();
  bool acceptRest();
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
  std::optional<ArchiveWriter> writer;  // while the transfer runs
  Attempt attempt;
  curl_slist* rangeHeaders = nullptr;
  ProxyRoute proxyRoute;
};

std::string archivePathIn(const std::string& folder) { return folder + "\\Marlowvane.zip"; }

std::string toDirectDownloadLink(const std::string& link) {
  std::string direct = link;
  size_t disabled = direct.find("dl=0");
  if (disabled != std::string::npos) return direct.replace(disabled, 4, "dl=1");
  if (direct.find("dl=1") != std::string::npos) return direct;
  return direct + (direct.find('?') == std::string::npos ? "?dl=1" : "&dl=1");
}

Downloader::Downloader() : curlHandle(curl_easy_init()), stopEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

Downloader::~Downloader() {
  if (curlHandle) curl_easy_cleanup(curlHandle);
  if (stopEvent) CloseHandle(stopEvent);
}

int Downloader::download(const std::string& url, const std::string& folder, ProgressCallback progress) {
  const int result = startRun(url, folder, std::move(progress));
  if (stopEvent) ResetEvent(stopEvent);
  return result;
}

void Downloader::requestStop() {
  if (stopEvent) SetEvent(stopEvent);
}

bool Downloader::waitForStop(DWORD milliseconds) const {
  if (stopEvent) return WaitForSingleObject(stopEvent, milliseconds) == WAIT_OBJECT_0;
  Sleep(milliseconds);
  return false;
}

bool Downloader::stopRequested() const { return waitForStop(0); }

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
      record(archivePath, link) {}

// The handle outlives the run: none of its options may point into it.
Downloader::Run::~Run() {
  writer.reset();
  curl_easy_reset(curl);
  curl_slist_free_all(rangeHeaders);
  if (archive) fclose(archive);
}

int Downloader::Run::perform() {
  archive = openArchiveFile(archivePath, record.load() ? "ab" : "wb");
  if (!archive) return FolderOrFileNotCreated;
  // The writer thread lives for the transfer and is joined before the archive is closed.
  writer.emplace(archive, downloader.writeBufferCount);
  setTransferOptions();
  const Outcome outcome = transferWithRetries();
  writer.reset();
  return finish(outcome);
}

size_t Downloader::Run::onBody(char* data, size_t size, size_t count, void* run) {
  return static_cast<Run*>(run)->writer->write(data, size * count) ? size * count : 0;
}

// Each header line of each response; at the end of the final response's
// headers, decides what its body is before a byte of it is written.
size_t Downloader::Run::onHeaderLine(char* data, size_t size, size_t count, void* context) {
  auto* run = static_cast<Run*>(context);
  run->proxyRoute.onHeaderLine(data, size * count);
  // Trailers of a chunked body come here too, after the body has been accepted.
  if (run->attempt.accepted) return size * count;
  const std::string line(data, size * count);
  if (line != "\r\n" && line != "\n") {
    readHeaderLine(run->attempt.headers, line);
    return size * count;
  }
  return run->acceptResponse() ? size * count : 0;
}

// libcurl calls it at least once a second, also while nothing arrives.
int Downloader::Run::onTransferInfo(void* context, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t,
                                    curl_off_t) {
  auto* run = static_cast<Run*>(context);
  if (run->downloader.stopRequested()) {
    run->refuse(ofKind(Outcome::Kind::Stopped));
    return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
  }
  run->reportProgress(downloadTotal, downloadNow);
  return 0;
}

// Runs after every TLS handshake, before the request goes out.
int Downloader::Run::onConnected(void* context, char*, char*, int, int) {
  auto* run = static_cast<Run*>(context);
  curl_tlssessioninfo* session = nullptr;
  char* url = nullptr;
  curl_easy_getinfo(run->curl, CURLINFO_TLS_SSL_PTR, &session);
  curl_easy_getinfo(run->curl, CURLINFO_EFFECTIVE_URL, &url);
  const bool trusted = session && session->backend == CURLSSLBACKEND_SCHANNEL && url &&
                       isTrustedServer(session->internals, UrlParts(url).part(CURLUPART_HOST));
  if (trusted) return CURL_PREREQFUNC_OK;
  run->refuse(ofKind(Outcome::Kind::PeerRefused));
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
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, downloader.stallTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receiveBufferBytes);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  // A proxy's answer to CONNECT would otherwise look like the final response.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

Outcome Downloader::Run::transferWithRetries() {
  int attemptsWithoutNewBytes = 0;
  for (int attemptNumber = 1;; ++attemptNumber) {
    const std::int64_t before = bytesOnDisk();
    const Outcome ended = before < 0 ? transferFailure(CURLE_WRITE_ERROR) : runAttempt(before);
    const std::int64_t after = bytesOnDisk();
    if (after < 0) return transferFailure(CURLE_WRITE_ERROR);
    if (!mayRetry(ended)) return ended;
    attemptsWithoutNewBytes = after > before ? 0 : attemptsWithoutNewBytes + 1;
    const int waitUnits = retryWaitUnits(attemptsWithoutNewBytes);
    if (waitUnits == 0) return ended;
    if (!waitBeforeAttempt(waitUnits, attemptNumber + 1, ended.httpStatus)) return ofKind(Outcome::Kind::Stopped);
  }
}

Outcome Downloader::Run::runAttempt(std::int64_t keptBytes) {
  if (downloader.stopRequested()) return ofKind(Outcome::Kind::Stopped);
  // Each attempt starts again at the first address, maybe through another proxy.
  proxyRoute.apply(curl, link);
  requestFrom(keptBytes);
  return outcomeOf(curl_easy_perform(curl));
}

// Asks for the rest of the archive when what is on disk can be continued,
// else for all of it, as the first request of a fresh run does.
void Downloader::Run::requestFrom(std::int64_t keptBytes) {
  attempt = Attempt();
  attempt.keptBytes = keptBytes;
  attempt.rangeRequested = keptBytes > 0 && keptBytes < record.fullSize() && !record.validator().empty();
  curl_slist_free_all(rangeHeaders);
  rangeHeaders = nullptr;
  if (attempt.rangeRequested) rangeHeaders = curl_slist_append(nullptr, ("If-Range: " + record.validator()).c_str());
  const std::string range = std::to_string(keptBytes) + "-";
  curl_easy_setopt(curl, CURLOPT_RANGE, attempt.rangeRequested ? range.c_str() : nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, rangeHeaders);
}

Outcome Downloader::Run::outcomeOf(CURLcode code) {
  if (attempt.refusal) return *attempt.refusal;
  // A proxy that refused the tunnel will refuse it again: no retry.
  if (proxyRoute.refusedTunnel()) return ofKind(Outcome::Kind::ProxyRefused);
  // Wine's Schannel reports the close that ends such a body as a receive
  // failure even when all of it arrived; the extraction checks the archive.
  if (code == CURLE_RECV_ERROR && attempt.accepted && endsAtClose(attempt.headers)) code = CURLE_OK;
  if (code != CURLE_OK) return transferFailure(code);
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

// False when a stop was asked for, which ends the wait at once.
bool Downloader::Run::waitBeforeAttempt(int units, int nextAttempt, long status) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(units) * downloader.retryWaitUnitMs;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    if (downloader.retryWaitCallback) {
      downloader.retryWaitCallback({status, static_cast<long>((end - now + 999) / 1000), nextAttempt});
    }
    if (downloader.waitForStop(static_cast<DWORD>(std::min<ULONGLONG>(end - now, 100)))) return false;
  }
  return true;
}

void Downloader::Run::reportProgress(std::int64_t downloadTotal, std::int64_t downloadNow) {
  if (!progress) return;
  // Until a resumed attempt's response is accepted, the wait's notice stays.
  if (!attempt.accepted && attempt.keptBytes > 0) return;
  // An accepted resume continues a file of a known size, with or without a length.
  const std::int64_t total = attempt.keptBytes > 0 ? record.fullSize() : std::max<std::int64_t>(downloadTotal, 0);
  progress(total, attempt.keptBytes + downloadNow);
}

bool Downloader::Run::acceptResponse() {
  const ResponseHeaders& headers = attempt.headers;
  const bool followedRedirect = headers.status >= 300 && headers.status < 400 && headers.location;
  if (headers.status < 200 || followedRedirect) return true;
  if (headers.status == 200) return acceptWholeFile();
  if (headers.status == 206 && attempt.rangeRequested && headers.rangeStart == attempt.keptBytes &&
      headers.rangeTotal == record.fullSize() && headers.rangeEnd == record.fullSize() - 1) {
    return acceptRest();
  }
  // A range the server will not give as asked would be asked for again by
  // every later run: the next one starts from the first byte.
  const Outcome refusal = httpStatus(headers.status);
  const bool retried = mayRetry(refusal);
  if (attempt.rangeRequested && !retried) record.remove();
  // The body of any other status goes into the archive, as ever, only when
  // there is nothing there to lose and no retry will follow.
  if (attempt.keptBytes > 0 || retried) return refuse(refusal);
  return true;
}

// A 200: the archive starts again from its first byte.
bool Downloader::Run::acceptWholeFile() {
  const ResponseHeaders& headers = attempt.headers;
  if (!haveRoomFor(headers.contentLength, attempt.keptBytes)) return false;
  if (attempt.keptBytes > 0 && !restartArchive()) return refuse(transferFailure(CURLE_WRITE_ERROR));
  attempt.keptBytes = 0;
  if (!record.describe(headers.contentLength > 0 ? headers.contentLength : 0, rangeValidator(headers))) {
    return refuse(transferFailure(CURLE_WRITE_ERROR));
  }
  attempt.accepted = true;
  return true;
}

// A 206 that continues the archive where it ends.
bool Downloader::Run::acceptRest() {
  if (!haveRoomFor(record.fullSize() - attempt.keptBytes, 0)) return false;
  attempt.accepted = true;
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
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(archive)));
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
    case Outcome::Kind::Complete:
      if (!closed) {
        showTransferError(CURLE_WRITE_ERROR);
        return TransferFailed;
      }
      // What is left of the record, if anything, describes no archive and is removed by the next run.
      record.remove();
      std::cout << "\nDownload successful: " << archivePath << std::endl;
      return Success;
    case Outcome::Kind::Stopped:
      return Stopped;
    case Outcome::Kind::NoRoom:
      showFatalError(noRoomText("download Marlowvane", folder, outcome.bytesNeeded, outcome.bytesFree));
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
