#include "room_check.h"

#include <algorithm>
#include <cstdint>

#include "free_space.h"
#include "narrow_path.h"
#include "zip_directory.h"

namespace {

// The most of the archive's end that is read before its body.
const std::uint64_t tailLimitBytes = zipTailLimitBytes + zipTailBytes;

// None when the reply tells nothing of the unpacking: a failure, a body over
// the limit, or the whole file, which a server without ranges sends.
std::optional<ZipDirectoryReading> readTail(const Downloader::RangeReply& reply) {
  if (reply.outcome.kind != DownloadOutcome::Kind::Complete || reply.range.wholeFile) return std::nullopt;
  return readZipDirectory(reply.range.bytes, reply.range.fileSize);
}

bool endsTheRun(const DownloadOutcome& outcome) {
  switch (outcome.kind) {
    case DownloadOutcome::Kind::Complete:
    case DownloadOutcome::Kind::OverLimit:
      return false;
    case DownloadOutcome::Kind::HttpStatus:
      return outcome.gaveUp;
    default:
      return true;
  }
}

// A resume asks by offsets from the size its record knows: a server that
// answers no suffix range sends the whole file for one, and a small archive
// would then come whole again over the bytes kept.
Downloader::RangeReply fetchTail(Downloader& downloader, const std::string& url, const Downloader::KeptArchive& kept,
                                 const StopToken& stop, const DownloadReports& reports) {
  const bool resuming = kept.bytes > 0 && kept.fullSize > 0 && !kept.validator.empty();
  if (!resuming) {
    return downloader.fetchRange(url, -static_cast<std::int64_t>(zipTailBytes), kept.validator, tailLimitBytes, stop,
                                 reports);
  }
  const std::uint64_t size = static_cast<std::uint64_t>(kept.fullSize);
  const std::uint64_t from = size > zipTailBytes ? size - zipTailBytes : 0;
  return downloader.fetchRange(url, static_cast<std::int64_t>(from), kept.validator, tailLimitBytes, stop, reports,
                               size);
}

}  // namespace

TailCheck checkRoomForInstall(Downloader& downloader, const std::string& url, const InstallLayout& layout,
                              const StopToken& stop, const DownloadReports& reports) {
  TailCheck check;
  const Downloader::KeptArchive kept = Downloader::keptArchive(layout.archive(), layout.resumeRecord(), url);
  // A whole archive kept is asked for again only if it changed.
  if (!kept.validator.empty() && kept.bytes == kept.fullSize) return check;
  // The tail of an archive kept, and the second part of a tail, must be of the same file.
  Downloader::RangeReply reply = fetchTail(downloader, url, kept, stop, reports);
  std::optional<ZipDirectoryReading> reading = readTail(reply);
  if (reading && reading->result == ZipDirectoryReading::Result::NeedsMore) {
    reply = downloader.fetchRange(url, static_cast<std::int64_t>(reading->neededFrom), reply.range.validator,
                                  tailLimitBytes, stop, reports, reply.range.fileSize);
    reading = readTail(reply);
  }
  if (endsTheRun(reply.outcome)) {
    check.refused = reply.outcome;
    return check;
  }
  if (!reading || reading->result != ZipDirectoryReading::Result::Read) return check;
  const std::uint64_t unpackedBytes = bytesToUnpack(reading->directory);
  // Where the free space cannot be told, the writes themselves will tell.
  const std::optional<std::uint64_t> available = freeSpaceFor(narrowFromPath(layout.folder));
  const std::uint64_t archiveToCome = static_cast<std::uint64_t>(
      std::max<std::int64_t>(static_cast<std::int64_t>(reply.range.fileSize) - kept.bytes, 0));
  const std::uint64_t needed =
      unpackedBytes > ~archiveToCome ? ~std::uint64_t(0) : archiveToCome + unpackedBytes;
  if (reports.log) {
    reports.log("space for the install: " + std::to_string(needed) + " bytes needed, " +
                (available ? std::to_string(*available) + " free" : "free space unknown"));
  }
  if (available && needed > *available) {
    DownloadOutcome noRoom;
    noRoom.kind = DownloadOutcome::Kind::NoRoom;
    noRoom.bytesNeeded = needed;
    noRoom.bytesFree = *available;
    check.refused = noRoom;
    return check;
  }
  check.directory = std::move(reading->directory);
  check.validator = reply.range.validator;
  check.archiveSize = reply.range.fileSize;
  return check;
}

// What else came (an error page) would fail every later run's unpacking.
void forgetUnlessZip(const InstallLayout& layout) {
  if (readZipDirectory(layout.archive()).result != ZipDirectoryReading::Result::Read) {
    Downloader::forgetArchive(layout.resumeRecord());
  }
}
