#include "room_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "free_space.h"
#include "narrow_path.h"
#include "zip_tail.h"

namespace {

// The most of the archive's end that is read before its body.
const std::uint64_t tailLimitBytes = zipTailLimitBytes + zipTailBytes;

// None when the reply tells nothing of the unpacking: a failure, a body over
// the limit, or the whole file, which a server without ranges sends.
std::optional<ZipTailReading> readTail(const Downloader::RangeReply& reply) {
  if (reply.outcome.kind != DownloadOutcome::Kind::Complete || reply.range.wholeFile) return std::nullopt;
  return readZipTail(reply.range.bytes, reply.range.fileSize);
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

// Whether a ZIP directory ends a file, read as the tail a server sends.
bool endsInZipDirectory(const std::filesystem::path& path) {
  FILE* file = nullptr;
  if (_wfopen_s(&file, path.c_str(), L"rb") != 0 || !file) return false;
  const std::int64_t size = _fseeki64(file, 0, SEEK_END) == 0 ? _ftelli64(file) : -1;
  ZipTailReading reading;
  std::int64_t from = std::max<std::int64_t>(size - static_cast<std::int64_t>(zipTailBytes), 0);
  for (int read = 0; read < 2 && size >= 0 && _fseeki64(file, from, SEEK_SET) == 0; ++read) {
    std::string tail(static_cast<size_t>(size - from), '\0');
    tail.resize(fread(tail.data(), 1, tail.size(), file));
    reading = readZipTail(tail, static_cast<std::uint64_t>(size));
    if (reading.result != ZipTailReading::Result::NeedsMore) break;
    from = static_cast<std::int64_t>(reading.neededFrom);
  }
  fclose(file);
  return reading.result == ZipTailReading::Result::Sized;
}

}  // namespace

std::optional<DownloadOutcome> checkRoomForInstall(Downloader& downloader, const std::string& url,
                                                   const InstallLayout& layout, const StopToken& stop,
                                                   const DownloadReports& reports) {
  const Downloader::KeptArchive kept = Downloader::keptArchive(layout.archive(), layout.resumeRecord(), url);
  // A whole archive kept is asked for again only if it changed.
  if (!kept.validator.empty() && kept.bytes == kept.fullSize) return std::nullopt;
  // The tail of an archive kept, and the second part of a tail, must be of the same file.
  Downloader::RangeReply reply = downloader.fetchRange(url, -static_cast<std::int64_t>(zipTailBytes), kept.validator,
                                                       tailLimitBytes, stop, reports);
  std::optional<ZipTailReading> reading = readTail(reply);
  if (reading && reading->result == ZipTailReading::Result::NeedsMore) {
    reply = downloader.fetchRange(url, static_cast<std::int64_t>(reading->neededFrom), reply.range.validator,
                                  tailLimitBytes, stop, reports);
    reading = readTail(reply);
  }
  if (endsTheRun(reply.outcome)) return reply.outcome;
  if (!reading || reading->result != ZipTailReading::Result::Sized) return std::nullopt;
  // Where the free space cannot be told, the writes themselves will tell.
  const std::optional<std::uint64_t> available = freeSpaceFor(narrowFromPath(layout.folder));
  const std::uint64_t archiveToCome = static_cast<std::uint64_t>(
      std::max<std::int64_t>(static_cast<std::int64_t>(reply.range.fileSize) - kept.bytes, 0));
  const std::uint64_t needed =
      reading->unpackedBytes > ~archiveToCome ? ~std::uint64_t(0) : archiveToCome + reading->unpackedBytes;
  if (!available || needed <= *available) return std::nullopt;
  DownloadOutcome noRoom;
  noRoom.kind = DownloadOutcome::Kind::NoRoom;
  noRoom.bytesNeeded = needed;
  noRoom.bytesFree = *available;
  return noRoom;
}

void forgetUnlessZip(const InstallLayout& layout) {
  if (!endsInZipDirectory(layout.archive())) Downloader::forgetArchive(layout.resumeRecord());
}
