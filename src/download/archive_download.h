#pragma once
// Fetches the game's archive over HTTPS into a file the caller names, and
// one byte range of a file into memory. A transfer cut short by the network
// is resumed where it stopped, within the call and in a later call for the
// same file; a whole archive that the server says is unchanged is not
// fetched again. Shows nothing and words nothing: each call returns what
// happened, for the caller to tell.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "run_log.h"
#include "stop_token.h"

// (total bytes expected, 0 while unknown; bytes received so far), both for
// the whole archive, across every attempt.
using ProgressCallback = std::function<void(std::int64_t total, std::int64_t received)>;

// The state of a wait before the next attempt.
struct RetryWait {
  long httpStatus;        // the status that ended the last attempt; 0 when the connection failed
  long secondsLeft;       // rounded up
  int nextAttempt;        // 2 for the first retry
  bool anyBytesReceived;  // a byte of the file has come in this call (or in the fetchRange it continues)
  bool givenUp;           // no attempt follows: the call gave up after waiting
};

// Called again and again while the Downloader waits (at least ten times a
// second), and once more with givenUp when the call gives up after a wait,
// before it returns; on the thread that made the call.
using RetryWaitCallback = std::function<void(const RetryWait&)>;

// The archive file's length once a write has landed in it: after each
// buffer written, and 0 when the archive starts again from its first byte.
// Called on the thread that writes the archive, which is not the caller's.
using ArchiveWrittenCallback = std::function<void(std::int64_t bytesOnDisk)>;

// Each may be empty. The log gets a line for each proxy chosen, request,
// response, certificate check, wait and end of a call.
struct DownloadReports {
  ProgressCallback progress;
  RetryWaitCallback retryWait;
  LogLine log = {};  // initialised, so that callers that name the other two need not name it
  ArchiveWrittenCallback archiveWritten = nullptr;
};

// Today's numbers, kept: they are the values callers and tools already know.
enum class DownloadResult {
  Success = 0,
  NoCurlHandle = 1,
  FolderOrFileNotCreated = 2,
  TransferFailed = 3,
  HttpStatusNotOk = 4,
  Stopped = 5,
};

// How a call ended, with what a message or a log needs to tell it.
struct DownloadOutcome {
  enum class Kind {
    Complete,          // download(): the whole archive is on the disk; fetchRange(): the range is in memory
    Unchanged,         // download(): the whole archive on the disk is the server's file
    Stopped,           // the StopToken asked for it
    NoCurlHandle,      // libcurl could not be started
    FileNotCreated,    // the archive file could not be opened
    NoRoom,            // the volume has no room for the rest of the archive: the announced body
                       // does not fit (nothing of it was written), or the volume filled up while
                       // it came (what was written stays, and a later call continues from there)
    ProxyRefused,      // the proxy refused the tunnel
    ProxyUnreachable,  // the proxy named by the Windows settings could not be reached
    PeerRefused,       // the server's certificates are not trusted
    HttpStatus,        // a status that is no answer to what was asked
    TransferFailed,    // libcurl's transfer failed, or the archive could not be written
    CallbackFailed,    // an exception in a callback of this program
    OverLimit,         // fetchRange(): the body is longer than the limit; none of it is kept
  };
  Kind kind = Kind::Complete;
  DownloadResult result() const;  // the number callers and tools know for it
  long httpStatus = 0;            // HttpStatus; ProxyRefused: the proxy's answer to CONNECT
  int transferCode = 0;           // TransferFailed, PeerRefused, ProxyUnreachable: the CURLcode
  std::string transferText;       // curl_easy_strerror of it, for the wording
  std::string transferStep;       // libcurl's own account of what failed (e.g. in the TLS handshake), for a log
  std::string proxy;              // ProxyRefused/ProxyUnreachable: the proxy as shown to a user (no credentials)
  // NoRoom: the archive's bytes still to come (0 when the server did not
  // tell the archive's size) and the bytes the volume has free.
  std::uint64_t bytesNeeded = 0, bytesFree = 0;
  int fileError = 0;              // FileNotCreated: the errno; EACCES words the admin-rights notice
  std::string failureText;        // CallbackFailed: what the exception said ("Out of memory" for bad_alloc)
  std::string trustRefusal;       // PeerRefused: why, when the trust check says, for a log
  bool gaveUp = false;            // HttpStatus, TransferFailed: it outlasted the retries
};

// The kind's name as a log shows it: "NoRoom".
const char* kindName(DownloadOutcome::Kind kind);

class ProxyLookups;
class ProxyRoute;

// Adds the query parameter that makes the server send the file itself.
std::string toDirectDownloadLink(const std::string& link);

class Downloader {
 public:
  Downloader();
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Blocks until the transfer has ended; shows nothing. The archive and its
  // resume record are given as paths; their folder exists already. A stop
  // leaves the archive and its record as a dropped connection leaves them,
  // so that the next call continues where this one stopped. The record stays
  // after a complete download, until forgetArchive.
  DownloadOutcome download(const std::string& url, const std::filesystem::path& archive,
                           const std::filesystem::path& resumeRecord, const StopToken& stop,
                           const DownloadReports& reports);

  // One byte range of the file at url, into memory, with the same proxy,
  // certificate check, retries, budget and stop as download(). from >= 0:
  // from that offset to the end, asked up to its last byte ("A-B") when the
  // caller knows the file's size; from < 0: the last -from bytes. validator:
  // sent as If-Range (empty: none). A body longer than limit is not kept
  // (OverLimit). A 200 (the whole file) small enough is kept whole and said
  // so; the download() of the same url right after it writes those bytes
  // without asking for them again.
  struct Range {
    std::string bytes;
    std::uint64_t start = 0;     // the offset of the first byte
    std::uint64_t fileSize = 0;  // the whole file's
    std::string validator;       // for If-Range; empty: none
    bool wholeFile = false;
  };
  struct RangeReply {
    DownloadOutcome outcome;
    Range range;  // when the outcome is Complete
  };
  RangeReply fetchRange(const std::string& url, std::int64_t from, const std::string& validator, std::uint64_t limit,
                        const StopToken& stop, const DownloadReports& reports, std::uint64_t knownFileSize = 0);

  // What a later download() into these paths would continue or reuse: bytes
  // on disk, full size (0 when the server did not tell it), validator; all
  // empty when nothing is kept.
  struct KeptArchive {
    std::int64_t bytes = 0;
    std::int64_t fullSize = 0;
    std::string validator;
  };
  static KeptArchive keptArchive(const std::filesystem::path& archive, const std::filesystem::path& resumeRecord,
                                 const std::string& url);

  // Once the archive is unpacked, or when it is no archive: a later download
  // must not take what is left of it for the game's archive.
  static void forgetArchive(const std::filesystem::path& resumeRecord);

  // A transfer slower than 1 byte a second for this many seconds fails.
  void setStallTimeout(long seconds) { stallTimeoutSeconds = seconds; }

  // The waits between attempts are 1, 2, 4, 8 and then 16 of these, and a
  // call gives up when 120 of them passed without a new byte; tests shorten
  // them. A wait a server asks for (at most a minute) is its own.
  void setRetryWaitUnit(long milliseconds) { retryWaitUnitMs = milliseconds; }

  // The buffers of 1 MiB between the network and the disk; the benchmark
  // that chose the default tries others. False, changing nothing, for 0.
  bool setWriteBuffers(size_t count);

 private:
  class Transfer;    // what every call does: requests, retries, outcomes
  class ArchiveRun;  // one download()
  class RangeRun;    // one fetchRange()
  struct Handover;

  void* curlHandle;  // libcurl's handle, kept between calls for its connections
  // Whether the other end had closed or reset the connection that libcurl
  // closed last, as its socket told when it was closed. Kept here, not in a
  // call: a connection reports to the place it was given when it was made,
  // and may outlive the call that made it.
  bool lastConnectionLost = false;
  long stallTimeoutSeconds = 60;
  long retryWaitUnitMs = 1000;
  size_t writeBufferCount = 4;
  // One WinHTTP session for every proxy lookup, so that WinHTTP keeps what
  // automatic detection found and the scripts it fetched.
  std::unique_ptr<ProxyLookups> proxyLookups;
  // The proxy of the last request, which the request after a range read
  // well takes again without a lookup.
  std::unique_ptr<ProxyRoute> proxyRoute;
  // What a fetchRange() that ended well leaves for the call right after it; null otherwise.
  std::unique_ptr<Handover> handover;
};
