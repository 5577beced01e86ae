// The download's decisions that need no server: how long it goes on trying,
// and what an archive's tail says the unpacking needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "retry_policy.h"
#include "test_environment.h"
#include "zip_tail.h"

namespace {

const std::int64_t second = 1000;

}  // namespace

TEST(RetryBudget, WaitsLongerAfterEachAttemptWithoutNewBytesUntilTheBudgetIsSpent) {
  const struct {
    std::int64_t spentMs;
    int attemptsWithoutNewBytes;
    std::optional<std::int64_t> waitMs;
  } cases[] = {
      {200, 0, 1 * second},   // the attempt brought new bytes
      {200, 1, 1 * second},
      {5 * second, 2, 2 * second},
      {10 * second, 3, 4 * second},
      {20 * second, 4, 8 * second},
      {30 * second, 5, 16 * second},
      {50 * second, 9, 16 * second},
      {60 * second, 1, 1 * second},  // a first attempt that stalled for the whole stall limit
      {103 * second, 6, 16 * second},
      {104 * second, 6, std::nullopt},  // the wait would end as the budget does
      {119 * second, 1, std::nullopt},
      {120 * second, 1, std::nullopt},
      {500 * second, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retryWaitMs(c.spentMs, c.attemptsWithoutNewBytes, -1, second), c.waitMs)
        << c.spentMs << " ms, " << c.attemptsWithoutNewBytes << " attempts";
  }
}

TEST(RetryBudget, TakesTheWaitTheServerAsksForUpToAMinuteWithinTheBudget) {
  const struct {
    std::int64_t spentMs, askedMs;
    std::optional<std::int64_t> waitMs;
  } cases[] = {
      {0, 3 * second, 3 * second},
      {0, 0, 0},
      {0, 30 * second, 30 * second},
      {0, 60 * second, 60 * second},
      {0, 3600 * second, 60 * second},
      {59 * second, 60 * second, 60 * second},
      {60 * second, 60 * second, std::nullopt},
      {100 * second, 30 * second, std::nullopt},
      {100 * second, 19 * second, 19 * second},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retryWaitMs(c.spentMs, 3, c.askedMs, second), c.waitMs) << c.spentMs << " ms, asked " << c.askedMs;
  }
}

TEST(RetryBudget, ShorterUnitsShortenTheBudgetToo) {
  EXPECT_EQ(retryWaitMs(0, 1, -1, 20), 20);
  EXPECT_EQ(retryWaitMs(2000, 5, -1, 20), 320);
  EXPECT_EQ(retryWaitMs(2100, 5, -1, 20), std::nullopt);
  EXPECT_EQ(retryBudgetLeftMs(2000, 20), 400);
  EXPECT_EQ(retryBudgetLeftMs(3000, 20), 0);
  EXPECT_EQ(retryBudgetLeftMs(0, second), 120 * second);
}

namespace {

std::uint64_t sizeOf(const std::string& path) { return std::filesystem::file_size(std::filesystem::path(path)); }

std::string bytesFrom(const std::string& path, std::uint64_t offset) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads the tail as the Downloader asks for it: first zipTailBytes (or the
// whole archive), then from where the reading says.
struct TailRead {
  ZipTailReading reading;
  int reads = 0;
};

TailRead readTailOf(const std::string& path) {
  const std::uint64_t size = sizeOf(path);
  TailRead read;
  std::uint64_t from = size > zipTailBytes ? size - zipTailBytes : 0;
  for (read.reads = 1; read.reads <= 2; ++read.reads) {
    read.reading = readZipTail(bytesFrom(path, from), size);
    if (read.reading.result != ZipTailReading::Result::NeedsMore) break;
    from = read.reading.neededFrom;
  }
  return read;
}

std::string tailFixture(const std::string& name) { return testSetting("MARLOWVANE_TEST_FIXTURES") + "\\tail\\" + name; }

}  // namespace

TEST(ZipTail, AddsUpTheDeclaredSizesOfArchivesMadeByRealTools) {
  const struct {
    const char* name;
    int reads;
  } cases[] = {
      {"infozip", 1}, {"infozip-zip64", 1}, {"7z", 1}, {"empty", 1}, {"end-record-in-comment", 1},
      // The first tail holds only the end record and its comment.
      {"longest-comment", 2},
      {"many-entries", 2},
  };
  for (const auto& c : cases) {
    const TailRead read = readTailOf(tailFixture(std::string(c.name) + ".zip"));
    ASSERT_EQ(read.reading.result, ZipTailReading::Result::Sized) << c.name;
    EXPECT_EQ(std::to_string(read.reading.unpackedBytes), readFileBytes(tailFixture(std::string(c.name) + ".unpacked")))
        << c.name;
    EXPECT_EQ(read.reads, c.reads) << c.name;
  }
}

TEST(ZipTail, ReadsZip64SizesAndOffsetsOfLargeArchives) {
  // Made by tests/fixtures/make-zip-fixtures: an entry of 4.5 GiB and a
  // 20-byte one; a stored file of 2.25 GiB and a 21-byte one.
  const std::string large = testSetting("MARLOWVANE_TEST_FIXTURES") + "\\zip-large\\";
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"zip64-entry.zip", (4ull << 30) + (512ull << 20) + 20},
      {"big-archive.zip", (2ull << 30) + (256ull << 20) + 21},
  };
  for (const auto& [name, unpacked] : cases) {
    const TailRead read = readTailOf(large + name);
    ASSERT_EQ(read.reading.result, ZipTailReading::Result::Sized) << name;
    EXPECT_EQ(read.reading.unpackedBytes, unpacked) << name;
  }
}

TEST(ZipTail, TellsNothingOfWhatIsNoArchive) {
  for (const char* name : {"random.zip", "cut-short.zip"}) {
    EXPECT_EQ(readTailOf(tailFixture(name)).reading.result, ZipTailReading::Result::Unknown) << name;
  }
}

namespace {

std::string le(std::uint64_t value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i) text += static_cast<char>((value >> (8 * i)) & 0xff);
  return text;
}

// A directory entry whose sizes are in a ZIP64 extra field.
std::string zip64DirectoryEntry(const std::string& name, std::uint64_t size) {
  const std::string extra = le(1, 2) + le(16, 2) + le(size, 8) + le(size, 8);
  return le(0x02014b50, 4) + le(45, 2) + le(45, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) + le(0xffffffff, 4) +
         le(0xffffffff, 4) + le(name.size(), 2) + le(extra.size(), 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
         le(0, 4) + name + extra;
}

std::string endRecord(std::uint64_t entries, std::uint64_t directorySize, std::uint64_t directoryOffset) {
  return le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(entries, 2) + le(entries, 2) + le(directorySize, 4) +
         le(directoryOffset, 4) + le(0, 2);
}

}  // namespace

// Hand-made directories: what no tool writes, but a damaged or hostile archive may say.
TEST(ZipTail, ChecksWhatTheEndRecordSaysAgainstTheDirectory) {
  const std::string huge = zip64DirectoryEntry("a.bin", ~0ull - 5) + zip64DirectoryEntry("b.bin", 100);
  const std::string two = zip64DirectoryEntry("a.bin", 7) + zip64DirectoryEntry("folder/", 9);
  const struct {
    const char* what;
    std::string archive;
    ZipTailReading::Result result;
    std::uint64_t unpacked;
  } cases[] = {
      {"sizes past 2^64 add up to the most there is", huge + endRecord(2, huge.size(), 0),
       ZipTailReading::Result::Sized, ~0ull},
      {"a folder writes no bytes", two + endRecord(2, two.size(), 0), ZipTailReading::Result::Sized, 7},
      {"more entries than the directory holds", two + endRecord(3, two.size(), 0), ZipTailReading::Result::Unknown, 0},
      {"a directory size that does not end at the end record", two + endRecord(2, two.size() - 1, 0),
       ZipTailReading::Result::Unknown, 0},
      {"a split archive", two + le(0x06054b50, 4) + le(1, 2) + endRecord(2, two.size(), 0).substr(6),
       ZipTailReading::Result::Unknown, 0},
      {"a 32-bit end record with a full field and no ZIP64 locator", two + endRecord(0xffff, two.size(), 0),
       ZipTailReading::Result::Unknown, 0},
  };
  for (const auto& c : cases) {
    const ZipTailReading reading = readZipTail(c.archive, c.archive.size());
    EXPECT_EQ(reading.result, c.result) << c.what;
    EXPECT_EQ(reading.unpackedBytes, c.unpacked) << c.what;
  }
}

TEST(ZipTail, AsksForTheDirectoryWhenTheTailDoesNotHoldItAndNotWhenItIsFarFromTheEnd) {
  const std::string two = zip64DirectoryEntry("a.bin", 7) + zip64DirectoryEntry("b.bin", 9);
  const std::string end = endRecord(2, two.size(), 1000);
  const ZipTailReading nearEnd = readZipTail(end, 1000 + two.size() + end.size());
  EXPECT_EQ(nearEnd.result, ZipTailReading::Result::NeedsMore);
  EXPECT_EQ(nearEnd.neededFrom, 1000u);
  const std::uint64_t archiveSize = 1000 + zipTailLimitBytes + end.size() + 1;
  const std::string endFarAway = endRecord(2, zipTailLimitBytes + 1, 1000);
  EXPECT_EQ(readZipTail(endFarAway, archiveSize).result, ZipTailReading::Result::Unknown);
}
