#pragma once
// What the end of a ZIP archive says the unpacking will write: its end
// record (or ZIP64 end record) points at the central directory, which
// declares every entry's unpacked size. Read before the body is fetched, so
// that the space for the whole install can be checked first.

#include <cstdint>
#include <string_view>

// The tail to ask for first: the end record with a comment of up to 64 KiB,
// and the ZIP64 locator before it.
const std::uint64_t zipTailBytes = 22 + 65535 + 20;

// A directory farther from the end than this is not read first.
const std::uint64_t zipTailLimitBytes = 16 * 1024 * 1024;

struct ZipTailReading {
  enum class Result {
    Unknown,    // no ZIP directory there, or one too far from the end
    NeedsMore,  // the tail must start at neededFrom
    Sized,      // unpackedBytes holds the files' declared sizes, added up (at most 2^64 - 1)
  };
  Result result = Result::Unknown;
  std::uint64_t neededFrom = 0;
  std::uint64_t unpackedBytes = 0;
};

// tail: the last bytes of an archive of archiveSize bytes (all of it, or at
// least zipTailBytes).
ZipTailReading readZipTail(std::string_view tail, std::uint64_t archiveSize);
