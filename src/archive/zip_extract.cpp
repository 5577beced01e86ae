#include "zip_extract.h"

#include <windows.h>

#include <minizip/unzip.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "end_record.h"
#include "entry_listing.h"
#include "entry_names.h"
#include "entry_writer.h"
#include "failed_entries.h"
#include "free_space.h"
#include "message_box.h"
#include "narrow_path.h"
#include "parallel_writes.h"
#include "unpacked_files.h"
#include "write_plan.h"

namespace {

const unsigned mostWriters = 8;
const std::chrono::milliseconds reportInterval(250);

unsigned writersForTests = 0;

void showError(const std::string& text) { showMessageBox(text, "Error", MB_ICONERROR); }

// The app's sizeText and noRoomText, worded here until the unpacking returns
// its outcome for the app to word.
std::string sizeText(std::uint64_t bytes) {
  const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  for (; value >= 1024 && unit + 1 < std::size(units); ++unit) value /= 1024;
  if (unit == 0) return std::to_string(bytes) + " bytes";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s (%llu bytes)", value, units[unit], static_cast<unsigned long long>(bytes));
  return text;
}

std::string noRoomText(const std::string& folder, std::uint64_t bytesNeeded, std::uint64_t bytesFree) {
  return "Not enough free space to unpack the archive into:\n" + folder + "\nSpace needed: " + sizeText(bytesNeeded) +
         "\nSpace free: " + sizeText(bytesFree) + "\nFree some space or choose another folder.";
}

unsigned writerCount() {
  if (writersForTests > 0) return writersForTests;
  return std::clamp(std::thread::hardware_concurrency(), 1u, mostWriters);
}

// Calls the callback at most a few times a second, and once at the end.
class ProgressReport {
 public:
  ProgressReport(const ExtractProgress& callback, std::uint64_t entries) : callback(callback), entries(entries) {}

  void update(std::uint64_t done) {
    if (!callback) return;
    const auto now = std::chrono::steady_clock::now();
    if (reported && now - last < reportInterval) return;
    reported = true;
    last = now;
    callback(entries, done);
  }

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
  std::string zipPath;
  EndRecord end;
  std::string destFolder;
  DestPath destPath;
  const std::atomic<bool>* stop;
  std::vector<ListedEntry> entries = {};
  std::vector<EntryWrite> writes = {};  // by index into entries
  size_t prepared = 0;                  // entries, in archive order, whose folders were made
  std::vector<size_t> failed = {};      // indices into entries

  bool stopRequested() const { return stop && stop->load(std::memory_order_relaxed); }
};

// False, after saying so, when the entries cannot fit on the folder's volume.
bool roomFor(ZPOS64_T bytesNeeded, const std::string& destFolder) {
  const std::optional<std::uint64_t> available = freeSpaceFor(destFolder);
  if (!available || bytesNeeded <= *available) return true;
  showError(noRoomText(destFolder, bytesNeeded, *available));
  return false;
}

// Creates the folder that holds the output (for a directory entry, the folder itself).
void prepareOutput(const std::string& destFolder, const std::wstring& name) {
  try {
    const std::wstring output = outputPath(pathFromNarrow(destFolder), name).native();
    std::filesystem::create_directories(std::filesystem::path(output.substr(0, output.find_last_of(L'\\'))));
  } catch (const std::filesystem::filesystem_error& error) {
    showError(std::string("Failed to create directory when extracting zip:\n") + error.what());
  }
}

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
  prepareOutput(extraction.destFolder, entry.name);
  if (!isFolderName(entry.name)) return true;
  std::error_code error;
  if (!extraction.destPath || !std::filesystem::is_directory(outputPath(*extraction.destPath, entry.name), error)) {
    noteFailure(extraction, index, EntryFailure::folderNotCreated);
  }
  return false;
}

void writeInArchiveOrder(Extraction& extraction, EntryWriter& writer, ProgressReport& progress) {
  for (size_t index = 0; index < extraction.entries.size() && !extraction.stopRequested(); ++index) {
    if (prepareEntry(extraction, index)) {
      noteWrite(extraction, index, writer.writeFileEntry(extraction.entries[index], extraction.destPath));
    }
    progress.update(index + 1);
  }
}

// Every folder first, in archive order, with its messages; then the files
// by several writers.
void writeInParallel(Extraction& extraction, const WritePlan& plan, ProgressReport& progress) {
  std::uint64_t done = 0;
  for (size_t index = 0; index < extraction.entries.size() && !extraction.stopRequested(); ++index) {
    if (!prepareEntry(extraction, index)) progress.update(++done);
  }
  if (extraction.stopRequested()) return;
  const std::vector<EntryWrite> writes =
      writeGroups(extraction.zipPath, extraction.end, extraction.destPath, extraction.entries, plan.groups,
                  writerCount(), extraction.stop,
                  [&](std::uint64_t written) { progress.update(done + written); });
  for (const WriteGroup& group : plan.groups) {
    for (size_t index : group.entries) noteWrite(extraction, index, writes[index]);
  }
  std::sort(extraction.failed.begin(), extraction.failed.end());
}

// A ZIP64 record holds the whole count; the end record only its lowest 16
// bits, which some tools write for archives of more entries.
bool countAgrees(const EndRecord& end, size_t listed) {
  return end.zip64 ? end.declaredEntries == listed : end.declaredEntries == (listed & 0xFFFF);
}

// Shows what went wrong once the writing is done; true when nothing did.
bool reportOutcome(const Extraction& extraction, bool directoryComplete) {
  if (!extraction.failed.empty()) showFailedEntries(extraction.entries, extraction.writes, extraction.failed);
  if (!directoryComplete) {
    showError("ZIP file is corrupted");
    return false;
  }
  const size_t listed = extraction.entries.size();
  if (!countAgrees(extraction.end, listed)) {
    showError("ZIP file is corrupted: its central directory holds " + std::to_string(listed) +
              " entries, its end record declares " + std::to_string(extraction.end.declaredEntries) + ".");
    return false;
  }
  return extraction.failed.empty();
}

DestPath destPathOf(const std::string& destFolder) {
  try {
    return pathFromNarrow(destFolder);
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
}

void createDestFolder(const std::string& destFolder) {
  try {
    std::filesystem::create_directories(pathFromNarrow(destFolder));
  } catch (const std::filesystem::filesystem_error& error) {
    showError(std::string("Failed to create directory:\n") + error.what());
  }
}

}  // namespace

bool extractZip(const std::string& zipPath, const std::string& destFolder) {
  return extractZip(zipPath, destFolder, ExtractProgress());
}

bool extractZip(const std::string& zipPath, const std::string& destFolder, const ExtractProgress& progress) {
  return extractZip(zipPath, destFolder, progress, ExtractOptions());
}

bool extractZip(const std::string& zipPath, const std::string& destFolder, const ExtractProgress& progress,
                const ExtractOptions& options) {
  if (options.unpacked) *options.unpacked = UnpackedFiles();
  const std::optional<EndRecord> end = findEndRecord(zipPath);
  if (!end) {
    showError("Failed to open ZIP: " + zipPath);
    return false;
  }
  Extraction extraction{zipPath, *end, destFolder, destPathOf(destFolder), options.stop};
  // An archive without entries is only its end record, which minizip takes for none.
  std::unique_ptr<EntryWriter> archive;
  if (end->directorySize > 0) {
    archive = std::make_unique<EntryWriter>(zipPath, *end, options.stop);
    if (!archive->handle()) {
      showError("Failed to open ZIP: " + zipPath);
      return false;
    }
  }
  const bool complete = !archive || listEntries(archive->handle(), *end, extraction.entries);
  extraction.writes.resize(extraction.entries.size());
  const WritePlan plan = planWrites(extraction.entries);
  if (!roomFor(plan.bytesNeeded, destFolder)) return false;
  createDestFolder(destFolder);

  ProgressReport report(progress, extraction.entries.size());
  report.update(0);
  if (plan.inArchiveOrder) {
    writeInArchiveOrder(extraction, *archive, report);
  } else {
    writeInParallel(extraction, plan, report);
  }
  archive.reset();
  if (options.unpacked) {
    *options.unpacked = unpackedFiles(extraction.entries, extraction.prepared, extraction.writes, extraction.destPath);
  }
  if (extraction.stopRequested()) return false;
  report.finish();
  return reportOutcome(extraction, complete);
}

void useExtractionWriters(unsigned count) { writersForTests = count; }
