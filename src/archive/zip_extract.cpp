#include "zip_extract.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "entry_listing.h"
#include "entry_names.h"
#include "entry_writer.h"
#include "free_space.h"
#include "narrow_path.h"
#include "parallel_writes.h"
#include "unpack_record.h"
#include "unpacked_files.h"
#include "write_plan.h"
#include "zip_directory.h"

namespace {

const unsigned mostWriters = 8;
// While the archive is still arriving the writers wait on the download:
// four keep up with a gigabyte a second of it (bench/install_bench.sh), and
// each one more holds about 2.5 MiB.
const unsigned mostWritersWhileArriving = 4;
const std::chrono::milliseconds reportInterval(250);

// Nonzero replaces the machine's count, without the limit of mostWriters. It is not atomic, so it
// must not change while another thread extracts.
unsigned writersForTests = 0;

unsigned writerCount(const WriteSetup& setup) {
  if (writersForTests > 0) return writersForTests;
  return std::clamp(std::thread::hardware_concurrency(), 1u, setup.arrival ? mostWritersWhileArriving : mostWriters);
}

// Calls the callback at most a few times a second, and once at the end.
class ProgressReport {
 public:
  ProgressReport(const ExtractProgress& callback, std::uint64_t entries) : callback(callback), entries(entries) {}

  void update(std::uint64_t done) {
    if (!callback) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call passes whatever the clock says. After a report at 0 ms, one at 100 ms is
    // dropped and one at 250 ms goes through.
    if (reported && now - last < reportInterval) return;
    reported = true;
    last = now;
    callback(entries, done);
  }

  // Skips the interval check, since update may have dropped the last count.
  void finish() {
    if (callback) callback(entries, entries);
  }

 private:
  const ExtractProgress& callback;
  const std::uint64_t entries;
  bool reported = false;
  std::chrono::steady_clock::time_point last;
};

struct Extraction {
  WriteSetup setup;
  std::vector<ListedEntry> entries;
  ExtractOutcome& outcome;
  std::vector<EntryWrite> writes = std::vector<EntryWrite>(entries.size());  // by index into entries
  size_t prepared = 0;              // entries, in archive order, whose folders were made
  std::vector<size_t> failed = {};  // indices into entries

  bool stopRequested() const { return setup.stop.stopRequested(); }
};

// Creates the folder that holds the output (for a directory entry, the folder itself).
void prepareOutput(Extraction& extraction, const std::wstring& name) {
  try {
    const std::wstring output = outputPath(extraction.setup.folder, name).native();
    std::filesystem::create_directories(std::filesystem::path(output.substr(0, output.find_last_of(L'\\'))));
  } catch (const std::filesystem::filesystem_error& error) {
    extraction.outcome.notices.push_back({false, error.what()});
  }
}

// Keeps failed in step with writes, which must already have a slot for the index.
void noteWrite(Extraction& extraction, size_t index, const EntryWrite& write) {
  extraction.writes[index] = write;
  if (write.failure != EntryFailure::none) extraction.failed.push_back(index);
}

void noteFailure(Extraction& extraction, size_t index, EntryFailure failure) {
  EntryWrite write;
  write.failure = failure;
  noteWrite(extraction, index, write);
}

// Makes the entry's folder and finishes a folder entry; true when a file is
// left to write.
bool prepareEntry(Extraction& extraction, size_t index) {
  extraction.prepared = index + 1;
  const ListedEntry& entry = extraction.entries[index];
  if (entry.skipped) return false;
  if (entry.failure != EntryFailure::none) {
    noteFailure(extraction, index, entry.failure);
    return false;
  }
  prepareOutput(extraction, entry.name);
  if (!isFolderName(entry.name)) return true;
  std::error_code error;
  if (!std::filesystem::is_directory(outputPath(extraction.setup.folder, entry.name), error)) {
    noteFailure(extraction, index, EntryFailure::folderNotCreated);
  }
  return false;
}

// The progress counts files: a folder is no file.
void writeInArchiveOrder(Extraction& extraction, ProgressReport& progress) {
  EntryWriter writer(extraction.setup);
  std::uint64_t files = 0;
  for (size_t index = 0; index < extraction.entries.size() && !extraction.stopRequested(); ++index) {
    if (prepareEntry(extraction, index)) noteWrite(extraction, index, writer.writeFileEntry(extraction.entries[index]));
    if (!isFolderName(extraction.entries[index].name)) progress.update(++files);
  }
}

// Every folder first, in archive order, with its notices; then the files
// by several writers.
void writeInParallel(Extraction& extraction, const WritePlan& plan, ProgressReport& progress) {
  std::uint64_t done = 0;
  for (size_t index = 0; index < extraction.entries.size() && !extraction.stopRequested(); ++index) {
    if (!prepareEntry(extraction, index) && !isFolderName(extraction.entries[index].name)) progress.update(++done);
  }
  if (extraction.stopRequested()) return;
  const std::vector<EntryWrite> writes =
      writeGroups(extraction.setup, extraction.entries, plan.groups, writerCount(extraction.setup),
                  [&](std::uint64_t written) { progress.update(done + written); });
  for (const WriteGroup& group : plan.groups) {
    for (size_t index : group.entries) noteWrite(extraction, index, writes[index]);
  }
  std::sort(extraction.failed.begin(), extraction.failed.end());
}

std::vector<FailedEntry> failedEntries(const Extraction& extraction) {
  std::vector<FailedEntry> failed;
  for (size_t index : extraction.failed) {
    const ListedEntry& entry = extraction.entries[index];
    const EntryWrite& write = extraction.writes[index];
    failed.push_back({entry.name, write.failure, entry.stored->method, write.systemError});
  }
  return failed;
}

ExtractOutcome::Kind kindOf(ZipDirectoryReading::Result result) {
  switch (result) {
    case ZipDirectoryReading::Result::Damaged: return ExtractOutcome::Kind::DirectoryDamaged;
    case ZipDirectoryReading::Result::CountDisagrees: return ExtractOutcome::Kind::CountDisagrees;
    case ZipDirectoryReading::Result::Read: return ExtractOutcome::Kind::Unpacked;
    default: return ExtractOutcome::Kind::NotOpened;
  }
}

// False, with the outcome saying so, when the folder's volume has less free
// than the entries need.
bool roomFor(std::uint64_t bytesNeeded, const std::filesystem::path& folder, ExtractOutcome& outcome) {
  const std::optional<std::uint64_t> available = freeSpaceFor(narrowFromPath(folder));
  if (!available || bytesNeeded <= *available) return true;
  outcome.kind = ExtractOutcome::Kind::NoRoom;
  outcome.bytesNeeded = bytesNeeded;
  outcome.bytesFree = *available;
  return false;
}

void createFolder(const std::filesystem::path& folder, ExtractOutcome& outcome) {
  try {
    std::filesystem::create_directories(folder);
  } catch (const std::filesystem::filesystem_error& error) {
    outcome.notices.push_back({true, error.what()});
  }
}

// Bytes that land in order are taken in that order: the group whose first
// entry starts first goes first.
void orderByOffset(const std::vector<ListedEntry>& entries, WritePlan& plan) {
  std::stable_sort(plan.groups.begin(), plan.groups.end(), [&](const WriteGroup& a, const WriteGroup& b) {
    return entries[a.entries.front()].stored->localHeaderOffset < entries[b.entries.front()].stored->localHeaderOffset;
  });
}

void countWrites(Extraction& extraction) {
  for (const EntryWrite& write : extraction.writes) {
    if (write.kept) ++extraction.outcome.entriesKept;
    if (write.opened && !write.kept) ++extraction.outcome.entriesWritten;
  }
}

void unpackEntries(Extraction& extraction, const ExtractProgress& progress) {
  WritePlan plan = planWrites(extraction.entries);
  if (extraction.setup.arrival) orderByOffset(extraction.entries, plan);
  if (!roomFor(plan.bytesNeeded, extraction.setup.folder, extraction.outcome)) return;
  createFolder(extraction.setup.folder, extraction.outcome);
  if (extraction.setup.record) extraction.setup.record->open();
  const auto files = std::count_if(extraction.entries.begin(), extraction.entries.end(),
                                   [](const ListedEntry& entry) { return !isFolderName(entry.name); });
  ProgressReport report(progress, static_cast<std::uint64_t>(files));
  report.update(0);
  if (plan.inArchiveOrder) {
    writeInArchiveOrder(extraction, report);
  } else {
    writeInParallel(extraction, plan, report);
  }
  extraction.outcome.unpacked =
      unpackedFiles(extraction.entries, extraction.prepared, extraction.writes, extraction.setup.folder);
  extraction.outcome.failed = failedEntries(extraction);
  countWrites(extraction);
  if (extraction.stopRequested()) {
    extraction.outcome.kind = ExtractOutcome::Kind::Stopped;
    return;
  }
  report.finish();
}

}  // namespace

ExtractOutcome extractZip(const std::filesystem::path& archive, const std::filesystem::path& folder,
                          const ExtractProgress& progress, StopToken stop) {
  ExtractOutcome outcome;
  const ZipDirectoryReading reading = readZipDirectory(archive);
  outcome.kind = kindOf(reading.result);
  if (outcome.kind == ExtractOutcome::Kind::NotOpened) return outcome;
  outcome.listedEntries = reading.directory.entries.size();
  outcome.declaredEntries = reading.directory.declaredEntries;
  Extraction extraction{
      {archive, reading.directory.archiveEnd, folder, stop}, listEntries(reading.directory.entries), outcome};
  unpackEntries(extraction, progress);
  return outcome;
}

ExtractOutcome unpackZip(const UnpackJob& job, const ExtractProgress& progress, StopToken stop) {
  ExtractOutcome outcome;
  const ZipDirectory& directory = *job.directory;
  outcome.listedEntries = directory.entries.size();
  outcome.declaredEntries = directory.declaredEntries;
  if (job.arrival && !job.arrival->waitForWriting(stop)) {
    if (stop.stopRequested()) outcome.kind = ExtractOutcome::Kind::Stopped;
    return outcome;
  }
  std::optional<UnpackRecord> kept;
  if (!job.record.empty()) kept.emplace(job.record, job.identity, job.folder);
  WriteSetup setup{job.archive, directory.archiveEnd, job.folder, stop, job.arrival, kept ? &*kept : nullptr};
  Extraction extraction{setup, listEntries(directory.entries), outcome};
  unpackEntries(extraction, progress);
  return outcome;
}

void useExtractionWriters(unsigned count) { writersForTests = count; }
