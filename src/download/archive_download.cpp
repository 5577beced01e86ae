#include "archive_download.h"

#include <windows.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "archive_writer.h"
#include "download_log.h"
#include "free_space.h"
#include "narrow_path.h"
#include "proxy_route.h"
#include "resume_record.h"
#include "retry_policy.h"
#include "transfer.h"
#include "whole_file.h"

namespace {

// The archive is opened by the C runtime, for its error numbers, and written
// through the Windows handle beneath by the writer: the stream itself never
// holds a byte.
HANDLE handleOf(FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

// What a call that wrote nothing made: it leaves no file.
void removeEmptyFile(const std::filesystem::path& path) {
  if (fileSize(path) == 0) DeleteFileW(path.c_str());
}

AttemptEnd noRoom(std::int64_t bytesNeeded, std::int64_t bytesFree) {
  AttemptEnd ended = endedAs(DownloadOutcome::Kind::NoRoom);
  ended.outcome.bytesNeeded = static_cast<std::uint64_t>(bytesNeeded);
  ended.outcome.bytesFree = static_cast<std::uint64_t>(bytesFree);
  return ended;
}

}  // namespace

// One download() call: its requests for the archive and where their bodies go.
class Downloader::ArchiveRun : public Transfer {
 public:
  ArchiveRun(Downloader& downloader, const std::string& link, const std::filesystem::path& archive,
             const std::filesystem::path& resumeRecord, const StopToken& stop, const DownloadReports& reports,
             std::unique_ptr<Handover> previous, std::optional<WholeFile> handedOver);
  ~ArchiveRun() override;

  DownloadOutcome perform();

 private:
  // What a request asks for.
  enum class Ask {
    Whole,      // the file
    Rest,       // the file from keptBytes on, if it is the same file
    IfChanged,  // the file, if it is no longer the whole archive on the disk
  };

  void prepareRequest() override;
  bool acceptResponse() override;
  bool takeBody(const char* data, size_t size) override;
  AttemptEnd bodyEnded() override;
  std::int64_t heldBytes() override { return bytesOnDisk(); }
  AttemptEnd notWritten() override;
  void reportProgress(std::int64_t downloadTotal, std::int64_t downloadNow) override;

  DownloadOutcome writeHandedOver(const WholeFile& file);
  bool acceptWholeFile();
  bool acceptRest();
  bool haveRoomFor(std::int64_t bytesToCome, std::int64_t bytesFreed);
  bool restartArchive();
  std::int64_t bytesOnDisk();
  DownloadOutcome finish(const DownloadOutcome& outcome);
  bool closeArchive();

  const std::filesystem::path archivePath;
  ResumeRecord record;
  const std::optional<WholeFile> handedOver;
  FILE* archive = nullptr;
  bool archiveCreated = false;          // this call made the archive file
  std::optional<ArchiveWriter> writer;  // while the transfer runs
  std::int64_t keptBytes = 0;           // archive bytes that come before this response's body
  std::int64_t bodyBytes = 0;           // of this response's body, taken for the archive
  Ask ask = Ask::Whole;
};

DownloadResult DownloadOutcome::result() const {
  switch (kind) {
    case Kind::Complete:
    case Kind::Unchanged:
      return DownloadResult::Success;
    case Kind::Stopped:
      return DownloadResult::Stopped;
    case Kind::NoCurlHandle:
      return DownloadResult::NoCurlHandle;
    case Kind::FileNotCreated:
      return DownloadResult::FolderOrFileNotCreated;
    case Kind::HttpStatus:
      return DownloadResult::HttpStatusNotOk;
    default:
      return DownloadResult::TransferFailed;
  }
}

const char* kindName(DownloadOutcome::Kind kind) {
  using Kind = DownloadOutcome::Kind;
  switch (kind) {
    case Kind::Complete: return "Complete";
    case Kind::Unchanged: return "Unchanged";
    case Kind::Stopped: return "Stopped";
    case Kind::NoCurlHandle: return "NoCurlHandle";
    case Kind::FileNotCreated: return "FileNotCreated";
    case Kind::NoRoom: return "NoRoom";
    case Kind::ProxyRefused: return "ProxyRefused";
    case Kind::ProxyUnreachable: return "ProxyUnreachable";
    case Kind::PeerRefused: return "PeerRefused";
    case Kind::HttpStatus: return "HttpStatus";
    case Kind::TransferFailed: return "TransferFailed";
    case Kind::CallbackFailed: return "CallbackFailed";
    case Kind::OverLimit: return "OverLimit";
  }
  return "?";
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
      proxyLookups(std::make_unique<ProxyLookups>()),
      proxyRoute(std::make_unique<ProxyRoute>(*proxyLookups)) {}

Downloader::~Downloader() {
  if (curlHandle) curl_easy_cleanup(curlHandle);
}

DownloadOutcome Downloader::download(const std::string& url, const std::filesystem::path& archive,
                                     const std::filesystem::path& resumeRecord, const StopToken& stop,
                                     const DownloadReports& reports) {
  const std::string link = toDirectDownloadLink(url);
  std::unique_ptr<Handover> previous = std::move(handover);
  if (previous && previous->link != link) previous.reset();
  if (!curlHandle) return endedBeforeARequest(DownloadOutcome::Kind::NoCurlHandle, reports);
  if (stop.stopRequested()) return endedBeforeARequest(DownloadOutcome::Kind::Stopped, reports);
  std::optional<WholeFile> wholeFile = previous ? std::move(previous->wholeFile) : std::nullopt;
  ArchiveRun run(*this, link, archive, resumeRecord, stop, reports, std::move(previous), std::move(wholeFile));
  return run.perform();
}

Downloader::KeptArchive Downloader::keptArchive(const std::filesystem::path& archive,
                                                const std::filesystem::path& resumeRecord, const std::string& url) {
  ResumeRecord record(archive, resumeRecord, toDirectDownloadLink(url));
  if (!record.read()) return {};
  return {fileSize(archive), record.fullSize(), record.validator()};
}

void Downloader::forgetArchive(const std::filesystem::path& resumeRecord) { removeFileWhole(resumeRecord.native()); }

bool Downloader::setWriteBuffers(size_t count) {
  if (count == 0) return false;
  writeBufferCount = count;
  return true;
}

Downloader::ArchiveRun::ArchiveRun(Downloader& downloader, const std::string& link,
                                   const std::filesystem::path& archive, const std::filesystem::path& resumeRecord,
                                   const StopToken& stop, const DownloadReports& reports,
                                   std::unique_ptr<Handover> previous, std::optional<WholeFile> handedOver)
    : Transfer(downloader, link, stop, reports, std::move(previous)),
      archivePath(archive),
      record(archive, resumeRecord, link),
      handedOver(std::move(handedOver)) {}

Downloader::ArchiveRun::~ArchiveRun() {
  writer.reset();
  if (archive) fclose(archive);
}

DownloadOutcome Downloader::ArchiveRun::perform() {
  const bool kept = record.load();
  archiveCreated = !kept;
  // Wine empties a file that "wb" opens with ftruncate, after which ext4
  // writes all of it out when it is closed: a new archive is made anew.
  const bool removed = kept || removeFileIfPresent(archivePath.native());
  const errno_t error = _wfopen_s(&archive, archivePath.c_str(), removed ? L"ab" : L"wb");
  if (error != 0 || !archive) {
    AttemptEnd notCreated = endedAs(DownloadOutcome::Kind::FileNotCreated);
    notCreated.outcome.fileError = error;
    return ended(notCreated.outcome);
  }
  // The writer thread lives for the transfer and is joined before the archive is closed.
  writer.emplace(handleOf(archive), downloader.writeBufferCount, reports.archiveWritten);
  const DownloadOutcome outcome = handedOver ? writeHandedOver(*handedOver) : transferWithRetries();
  writer.reset();
  return ended(finish(outcome));
}

// The whole file that the fetchRange() before this call received, taken as
// the body of the 200 it came in: no request asks for it again.
DownloadOutcome Downloader::ArchiveRun::writeHandedOver(const WholeFile& file) {
  attempt = Attempt();
  attempt.headers = file.headers;
  log(handedOverLine(file.bytes.size()));
  keptBytes = bytesOnDisk();
  bodyBytes = 0;
  if (keptBytes < 0) return described(notWritten());
  if (!acceptWholeFile()) return described(*attempt.refusal);
  anyBytesReceived = true;
  if (!takeBody(file.bytes.data(), file.bytes.size())) return described(notWritten());
  reportProgress(std::max<std::int64_t>(file.headers.contentLength, 0), static_cast<std::int64_t>(file.bytes.size()));
  return described(bodyEnded());
}

// Asks for the rest of the archive when what is on disk can be continued,
// else for all of it; for a whole archive on the disk only if it changed.
void Downloader::ArchiveRun::prepareRequest() {
  keptBytes = bytesOnDisk();
  bodyBytes = 0;
  const bool validated = keptBytes > 0 && !record.validator().empty();
  const bool sizeKnown = record.fullSize() > 0;
  ask = Ask::Whole;
  if (validated && keptBytes == record.fullSize()) ask = Ask::IfChanged;
  if (validated && (keptBytes < record.fullSize() || !sizeKnown)) ask = Ask::Rest;
  if (ask == Ask::IfChanged) return setRequest("", unchangedCondition(record.validator()));
  if (ask == Ask::Rest) return setRequest(std::to_string(keptBytes) + "-", "If-Range: " + record.validator());
  setRequest("", "");
}

bool Downloader::ArchiveRun::acceptResponse() {
  const ResponseHeaders& headers = attempt.headers;
  if (headers.status == 304 && ask == Ask::IfChanged) return refuse(endedAs(DownloadOutcome::Kind::Unchanged));
  if (headers.status == 200) return acceptWholeFile();
  // The server's range is the truth: a rest that starts where the archive
  // ends, of the same file as If-Range asked, gives the file's size.
  const std::string validator = rangeValidator(headers);
  if (headers.status == 206 && ask == Ask::Rest && headers.rangeStart == keptBytes && headers.rangeTotal > keptBytes &&
      headers.rangeEnd == headers.rangeTotal - 1 && (validator.empty() || validator == record.validator())) {
    return acceptRest();
  }
  // A range the server will not give as asked would be asked for again by
  // every later call: the next one starts from the first byte.
  const bool retried = mayRetry(AttemptFailure{CURLE_OK, headers.status});
  if (ask == Ask::Rest && !retried) record.remove();
  // The body of any other status goes into the archive, as ever, only when
  // there is nothing there to lose and no retry will follow.
  if (keptBytes > 0 || retried) return refuse(unexpectedStatus());
  return true;
}

// A 200: the archive starts again from its first byte. A record that
// cannot be written leaves the download to go on: it can then not be
// continued by a later call.
bool Downloader::ArchiveRun::acceptWholeFile() {
  const ResponseHeaders& headers = attempt.headers;
  if (!haveRoomFor(headers.contentLength, keptBytes)) return false;
  if (keptBytes > 0 && !restartArchive()) return refuse(transferFailure(CURLE_WRITE_ERROR));
  keptBytes = 0;
  record.describe(headers.contentLength > 0 ? headers.contentLength : 0, rangeValidator(headers));
  writer->reserve(record.fullSize());
  attempt.accepted = true;
  return true;
}

// A 206 that continues the archive where it ends.
bool Downloader::ArchiveRun::acceptRest() {
  const ResponseHeaders& headers = attempt.headers;
  if (headers.rangeTotal != record.fullSize()) record.describe(headers.rangeTotal, record.validator());
  if (!haveRoomFor(record.fullSize() - keptBytes, 0)) return false;
  writer->reserve(record.fullSize());
  attempt.accepted = true;
  return true;
}

bool Downloader::ArchiveRun::takeBody(const char* data, size_t size) {
  bodyBytes += static_cast<std::int64_t>(size);
  return writer->write(data, size);
}

AttemptEnd Downloader::ArchiveRun::bodyEnded() {
  const std::int64_t onDisk = bytesOnDisk();
  if (onDisk < 0) return notWritten();
  // libcurl holds a 206 to no length, and a body that ends at the close may
  // end early: only the whole archive is a success.
  if (record.fullSize() > 0 && onDisk != record.fullSize()) return transferFailure(CURLE_PARTIAL_FILE);
  // A record of no size lets a body of no length that was cut, or did not
  // fit, be continued; once it ended, nothing tells that it came whole.
  if (record.fullSize() == 0) record.remove();
  return endedAs(DownloadOutcome::Kind::Complete);
}

// A volume that filled up has less room than the rest of the archive needs
// (what came and could not be written, when the size is not known); a
// failed write on a volume that shows room for it (a device that is always
// full) is a failed write.
AttemptEnd Downloader::ArchiveRun::notWritten() {
  const unsigned long error = writer ? writer->writeError() : 0;
  if (error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL) return transferFailure(CURLE_WRITE_ERROR);
  const std::int64_t written = std::max<std::int64_t>(_filelengthi64(_fileno(archive)), 0);
  const std::int64_t stillToCome = record.fullSize() > 0 ? record.fullSize() - written : 0;
  const std::int64_t unwritten = keptBytes + bodyBytes - written;
  const std::optional<std::uint64_t> available = freeSpaceFor(narrowFromPath(archivePath.parent_path()));
  const std::int64_t room = std::max<std::int64_t>(stillToCome, unwritten);
  if (!available || static_cast<std::int64_t>(*available) >= room) return transferFailure(CURLE_WRITE_ERROR);
  return noRoom(stillToCome, static_cast<std::int64_t>(*available));
}

void Downloader::ArchiveRun::reportProgress(std::int64_t downloadTotal, std::int64_t downloadNow) {
  // Until a resumed attempt's response is accepted, the wait's notice stays.
  if (!reports.progress || (!attempt.accepted && keptBytes > 0)) return;
  // An accepted resume continues a file of a known size, with or without a length.
  const std::int64_t total = keptBytes > 0 ? record.fullSize() : std::max<std::int64_t>(downloadTotal, 0);
  reports.progress(total, keptBytes + downloadNow);
}

bool Downloader::ArchiveRun::haveRoomFor(std::int64_t bytesToCome, std::int64_t bytesFreed) {
  // Where the free space cannot be told, the writes themselves will tell.
  const std::optional<std::uint64_t> available =
      bytesToCome > 0 ? freeSpaceFor(narrowFromPath(archivePath.parent_path())) : std::nullopt;
  if (!available) return true;
  const std::int64_t bytesFree = static_cast<std::int64_t>(*available) + bytesFreed;
  if (bytesFree >= bytesToCome) return true;
  return refuse(noRoom(bytesToCome, bytesFree));
}

// Empties the archive, on the disk too, before a new record can describe it.
// Win32 calls: the C runtime's _chsize works with 32-bit offsets.
bool Downloader::ArchiveRun::restartArchive() {
  if (!writer->drain() || fflush(archive) != 0) return false;
  HANDLE file = handleOf(archive);
  const LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) return false;
  writer->restarted();
  return fseek(archive, 0, SEEK_SET) == 0 && FlushFileBuffers(file);
}

// What the archive holds once everything received is written; -1 when it cannot be written.
std::int64_t Downloader::ArchiveRun::bytesOnDisk() {
  if (!writer->drain() || fflush(archive) != 0 || ferror(archive)) return -1;
  return _filelengthi64(_fileno(archive));
}

DownloadOutcome Downloader::ArchiveRun::finish(const DownloadOutcome& outcome) {
  // Data still buffered is written only now; a failure there is a broken archive.
  const bool closed = closeArchive();
  const bool whole =
      outcome.kind == DownloadOutcome::Kind::Complete || outcome.kind == DownloadOutcome::Kind::Unchanged;
  if (outcome.kind == DownloadOutcome::Kind::Unchanged && reports.progress) {
    reports.progress(record.fullSize(), record.fullSize());
  }
  if (whole && !closed) return described(transferFailure(CURLE_WRITE_ERROR));
  if (outcome.kind == DownloadOutcome::Kind::NoRoom && archiveCreated) removeEmptyFile(archivePath);
  return outcome;
}

bool Downloader::ArchiveRun::closeArchive() {
  // Flushed apart because Wine's fclose does not report a failed final flush.
  const bool written = fflush(archive) == 0 && !ferror(archive);
  const bool closed = fclose(archive) == 0;
  archive = nullptr;
  return written && closed;
}
