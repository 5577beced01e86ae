#include "archive_download.h"

#include <windows.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "free_space.h"
#include "message_box.h"
#include "narrow_path.h"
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

size_t writeCallback(char* data, size_t size, size_t count, void* writer) {
  return static_cast<ArchiveWriter*>(writer)->write(data, size * count) ? size * count : 0;
}

bool isFailure(const AttemptFailure& failure) { return failure.code != CURLE_OK || failure.httpStatus != 0; }

// A body with neither a length nor chunked encoding ends when the server
// closes the connection.
bool endsAtClose(const ResponseHeaders& headers) { return headers.contentLength < 0 && !headers.chunked; }

// -1 when the file does not exist.
std::int64_t fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string describeBytes(std::int64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f MB (%lld bytes)", bytes / 1048576.0, static_cast<long long>(bytes));
  return text;
}

}  // namespace

int transferInfoCallback(void* downloader, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t) {
  auto* self = static_cast<Downloader*>(downloader);
  if (!self || !self->progressCallback) return 0;
  const Downloader::Attempt& attempt = self->attempt;
  // Until a resumed attempt's response is accepted, the wait's notice stays.
  if (!attempt.accepted && attempt.keptBytes > 0) return 0;
  // An accepted resume continues a file of a known size, with or without a length.
  const std::int64_t total = attempt.keptBytes > 0 ? self->run.fullSize : std::max<std::int64_t>(downloadTotal, 0);
  self->progressCallback(total, attempt.keptBytes + downloadNow);
  return 0;
}

// Each header line of each response; at the end of the final response's
// headers, decides what its body is before a byte of it is written.
size_t headerCallback(char* data, size_t size, size_t count, void* downloader) {
  auto* self = static_cast<Downloader*>(downloader);
  self->proxyRoute.onHeaderLine(data, size * count);
  // Trailers of a chunked body come here too, after the body has been accepted.
  if (self->attempt.accepted) return size * count;
  const std::string line(data, size * count);
  if (line != "\r\n" && line != "\n") {
    readHeaderLine(self->attempt.headers, line);
    return size * count;
  }
  return self->acceptResponse() ? size * count : 0;
}

// Runs after every TLS handshake, before the request goes out.
int verifyPeerCallback(void* downloader, char*, char*, int, int) {
  auto* self = static_cast<Downloader*>(downloader);
  curl_tlssessioninfo* session = nullptr;
  char* url = nullptr;
  curl_easy_getinfo(self->curlHandle, CURLINFO_TLS_SSL_PTR, &session);
  curl_easy_getinfo(self->curlHandle, CURLINFO_EFFECTIVE_URL, &url);
  bool trusted = session && session->backend == CURLSSLBACKEND_SCHANNEL && url &&
                 isTrustedServer(session->internals, UrlParts(url).part(CURLUPART_HOST));
  self->peerRejected = !trusted;
  return trusted ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

std::string toDirectDownloadLink(const std::string& link) {
  std::string direct = link;
  size_t disabled = direct.find("dl=0");
  if (disabled != std::string::npos) return direct.replace(disabled, 4, "dl=1");
  if (direct.find("dl=1") != std::string::npos) return direct;
  return direct + (direct.find('?') == std::string::npos ? "?dl=1" : "&dl=1");
}

Downloader::Downloader() : curlHandle(curl_easy_init()), archiveFile(nullptr) {}

Downloader::~Downloader() {
  if (curlHandle) curl_easy_cleanup(curlHandle);
  if (archiveFile) fclose(archiveFile);
  curl_slist_free_all(rangeHeaders);
}

int Downloader::download(const std::string& url, const std::string& folder, ProgressCallback progress) {
  progressCallback = std::move(progress);
  if (!curlHandle) {
    showFatalError("Failed to initialize CURL");
    return NoCurlHandle;
  }
  if (!createFolder(folder)) return FolderOrFileNotCreated;

  run = Run{folder, toDirectDownloadLink(url), folder + "\\Marlowvane.zip", 0, ""};
  const bool resuming = loadResumeRecord();
  archiveFile = openArchiveFile(run.archivePath, resuming ? "ab" : "wb");
  if (!archiveFile) return FolderOrFileNotCreated;

  return finishTransfer(transferThroughWriter());
}

// The writer thread lives for the transfer and is joined before the archive is closed.
AttemptFailure Downloader::transferThroughWriter() {
  ArchiveWriter archiveWriter(archiveFile, writeBufferCount);
  writer = &archiveWriter;
  setTransferOptions(run.link);
  const AttemptFailure failure = transferWithRetries();
  writer = nullptr;
  return failure;
}

// True when the archive left by an earlier run can be continued.
bool Downloader::loadResumeRecord() {
  const std::string recordPath = resumeRecordPath(run.archivePath);
  const std::optional<ResumeRecord> record = readResumeRecord(recordPath);
  const std::int64_t kept = fileSize(run.archivePath);
  if (record && record->link == run.link && kept > 0 && kept < record->fullSize) {
    run.fullSize = record->fullSize;
    run.validator = record->validator;
    return true;
  }
  // A record that no longer describes the archive must not outlive it; if it
  // cannot be removed, If-Range still keeps other bytes from being appended.
  removeResumeRecord(recordPath);
  return false;
}

void Downloader::setTransferOptions(const std::string& link) {
  curl_easy_setopt(curlHandle, CURLOPT_URL, link.c_str());
  curl_easy_setopt(curlHandle, CURLOPT_WRITEFUNCTION, writeCallback);
  curl_easy_setopt(curlHandle, CURLOPT_WRITEDATA, writer);
  curl_easy_setopt(curlHandle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curlHandle, CURLOPT_XFERINFOFUNCTION, transferInfoCallback);
  curl_easy_setopt(curlHandle, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curlHandle, CURLOPT_FOLLOWLOCATION, 1L);
  // libcurl 7.88 follows redirects without end by default; later releases stop at 30.
  curl_easy_setopt(curlHandle, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(curlHandle, CURLOPT_USERAGENT, userAgent);
  // The archive is code the user will run: never fetch it, or follow a
  // redirect to it, over anything but HTTPS.
  curl_easy_setopt(curlHandle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curlHandle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curlHandle, CURLOPT_PREREQFUNCTION, verifyPeerCallback);
  curl_easy_setopt(curlHandle, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(curlHandle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curlHandle, CURLOPT_LOW_SPEED_TIME, stallTimeoutSeconds);
  curl_easy_setopt(curlHandle, CURLOPT_BUFFERSIZE, receiveBufferBytes);
  curl_easy_setopt(curlHandle, CURLOPT_HEADERFUNCTION, headerCallback);
  curl_easy_setopt(curlHandle, CURLOPT_HEADERDATA, this);
  // A proxy's answer to CONNECT would otherwise look like the final response.
  curl_easy_setopt(curlHandle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

AttemptFailure Downloader::transferWithRetries() {
  int attemptsWithoutNewBytes = 0;
  for (int attemptNumber = 1;; ++attemptNumber) {
    const std::int64_t before = bytesOnDisk();
    const AttemptFailure failure = before < 0 ? AttemptFailure{CURLE_WRITE_ERROR, 0} : runAttempt(before);
    const std::int64_t after = bytesOnDisk();
    if (after < 0) return {CURLE_WRITE_ERROR, 0};
    if (!isFailure(failure) || !mayRetry(failure)) return failure;
    attemptsWithoutNewBytes = after > before ? 0 : attemptsWithoutNewBytes + 1;
    const int waitUnits = retryWaitUnits(attemptsWithoutNewBytes);
    if (waitUnits == 0) return failure;
    waitBeforeAttempt(waitUnits, attemptNumber + 1, failure.httpStatus);
  }
}

AttemptFailure Downloader::runAttempt(std::int64_t keptBytes) {
  // Each attempt starts again at the first address, maybe through another proxy.
  proxyRoute.apply(curlHandle, run.link);
  requestFrom(keptBytes);
  peerRejected = false;
  return outcomeOf(curl_easy_perform(curlHandle));
}

// Asks for the rest of the archive when what is on disk can be continued,
// else for all of it, as the first request of a fresh run does.
void Downloader::requestFrom(std::int64_t keptBytes) {
  attempt = Attempt();
  attempt.keptBytes = keptBytes;
  attempt.rangeRequested = keptBytes > 0 && keptBytes < run.fullSize && !run.validator.empty();
  curl_slist_free_all(rangeHeaders);
  rangeHeaders = nullptr;
  if (attempt.rangeRequested) rangeHeaders = curl_slist_append(nullptr, ("If-Range: " + run.validator).c_str());
  const std::string range = std::to_string(keptBytes) + "-";
  curl_easy_setopt(curlHandle, CURLOPT_RANGE, attempt.rangeRequested ? range.c_str() : nullptr);
  curl_easy_setopt(curlHandle, CURLOPT_HTTPHEADER, rangeHeaders);
}

AttemptFailure Downloader::outcomeOf(CURLcode code) {
  if (peerRejected) return {CURLE_PEER_FAILED_VERIFICATION, 0};
  // A proxy that refused the tunnel will refuse it again: no retry.
  if (proxyRoute.refusedTunnel()) return {CURLE_PROXY, 0};
  if (attempt.refusal == Refusal::Status) return {CURLE_OK, attempt.headers.status};
  if (attempt.refusal != Refusal::None) return {CURLE_WRITE_ERROR, 0};
  // Wine's Schannel reports the close that ends such a body as a receive
  // failure even when all of it arrived; the extraction checks the archive.
  if (code == CURLE_RECV_ERROR && attempt.accepted && endsAtClose(attempt.headers)) code = CURLE_OK;
  if (code != CURLE_OK) return {code, 0};
  // libcurl holds a 206 to no length, and a body that ends at the close may
  // end early: only the whole archive is a success.
  if (attempt.accepted && run.fullSize > 0 && bytesOnDisk() != run.fullSize) return {CURLE_PARTIAL_FILE, 0};
  if (attempt.accepted) return {};
  long status = 0;
  curl_easy_getinfo(curlHandle, CURLINFO_RESPONSE_CODE, &status);
  return {CURLE_OK, status};
}

void Downloader::waitBeforeAttempt(int units, int nextAttempt, long httpStatus) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(units) * retryWaitUnitMs;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    if (retryWaitCallback) retryWaitCallback({httpStatus, static_cast<long>((end - now + 999) / 1000), nextAttempt});
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(end - now, 100)));
  }
}

bool Downloader::acceptResponse() {
  const ResponseHeaders& headers = attempt.headers;
  const bool followedRedirect = headers.status >= 300 && headers.status < 400 && headers.location;
  if (headers.status < 200 || followedRedirect) return true;
  if (headers.status == 200) return acceptWholeFile();
  if (headers.status == 206 && attempt.rangeRequested && headers.rangeStart == attempt.keptBytes &&
      headers.rangeTotal == run.fullSize && headers.rangeEnd == run.fullSize - 1) {
    return acceptRest();
  }
  // A range the server will not give as asked would be asked for again by
  // every later run: the next one starts from the first byte.
  const bool retried = mayRetry({CURLE_OK, headers.status});
  if (attempt.rangeRequested && !retried) removeResumeRecord(resumeRecordPath(run.archivePath));
  // The body of any other status goes into the archive, as ever, only when
  // there is nothing there to lose and no retry will follow.
  if (attempt.keptBytes > 0 || retried) return refuse(Refusal::Status);
  return true;
}

// A 200: the archive starts again from its first byte.
bool Downloader::acceptWholeFile() {
  const ResponseHeaders& headers = attempt.headers;
  if (!haveRoomFor(headers.contentLength, attempt.keptBytes)) return false;
  if (attempt.keptBytes > 0 && !restartArchive()) return refuse(Refusal::WriteFailed);
  attempt.keptBytes = 0;
  run.fullSize = headers.contentLength > 0 ? headers.contentLength : 0;
  run.validator = rangeValidator(headers);
  if (!saveResumeRecord()) return refuse(Refusal::WriteFailed);
  attempt.accepted = true;
  return true;
}

// A 206 that continues the archive where it ends.
bool Downloader::acceptRest() {
  if (!haveRoomFor(run.fullSize - attempt.keptBytes, 0)) return false;
  attempt.accepted = true;
  return true;
}

bool Downloader::refuse(Refusal refusal) {
  attempt.refusal = refusal;
  return false;
}

bool Downloader::haveRoomFor(std::int64_t bytesToCome, std::int64_t bytesFreed) {
  // Where the free space cannot be told, the writes themselves will tell.
  const std::optional<std::uint64_t> available = bytesToCome > 0 ? freeSpaceFor(run.folder) : std::nullopt;
  if (!available) return true;
  const std::int64_t bytesFree = static_cast<std::int64_t>(*available) + bytesFreed;
  if (bytesFree >= bytesToCome) return true;
  attempt.bytesNeeded = bytesToCome;
  attempt.bytesFree = bytesFree;
  return refuse(Refusal::NoRoom);
}

// Empties the archive, on the disk too, before a new record can describe it.
// Win32 calls: the C runtime's _chsize works with 32-bit offsets.
bool Downloader::restartArchive() {
  if (!writer->drain() || fflush(archiveFile) != 0) return false;
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(archiveFile)));
  const LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) return false;
  return fseek(archiveFile, 0, SEEK_SET) == 0 && FlushFileBuffers(file);
}

bool Downloader::saveResumeRecord() {
  const std::string recordPath = resumeRecordPath(run.archivePath);
  if (run.fullSize == 0 || run.validator.empty()) return removeResumeRecord(recordPath);
  return writeResumeRecord(recordPath, {run.link, run.fullSize, run.validator});
}

// What the archive holds once everything received is written; -1 when it cannot be written.
std::int64_t Downloader::bytesOnDisk() {
  if (!writer->drain() || fflush(archiveFile) != 0 || ferror(archiveFile)) return -1;
  return _filelengthi64(_fileno(archiveFile));
}

int Downloader::finishTransfer(const AttemptFailure& failure) {
  if (attempt.refusal == Refusal::NoRoom) {
    showFatalError("Not enough free disk space to download Marlowvane into:\n" + run.folder + "\nSpace needed: " +
                   describeBytes(attempt.bytesNeeded) + "\nSpace free: " + describeBytes(attempt.bytesFree) +
                   "\nPlease free some space on the disk or choose another folder.");
    closeArchiveFile();
    return TransferFailed;
  }
  if (failure.code != CURLE_OK) {
    const std::string proxyFailure = proxyRoute.failureMessage(failure.code);
    if (proxyFailure.empty()) {
      showTransferError(failure.code);
    } else {
      showFatalError(proxyFailure);
    }
    closeArchiveFile();
    return TransferFailed;
  }
  if (failure.httpStatus != 0) {
    showFatalError("HTTP error: " + std::to_string(failure.httpStatus));
    closeArchiveFile();
    return HttpStatusNotOk;
  }
  // Data still buffered is written only now; a failure here is a broken archive.
  if (!closeArchiveFile()) {
    showTransferError(CURLE_WRITE_ERROR);
    return TransferFailed;
  }
  // What is left of the record, if anything, describes no archive and is removed by the next run.
  removeResumeRecord(resumeRecordPath(run.archivePath));
  std::cout << "\nDownload successful: " << run.archivePath << std::endl;
  return Success;
}

bool Downloader::closeArchiveFile() {
  // Flushed apart because Wine's fclose does not report a failed final flush.
  bool written = fflush(archiveFile) == 0 && !ferror(archiveFile);
  bool closed = fclose(archiveFile) == 0;
  archiveFile = nullptr;
  return written && closed;
}
