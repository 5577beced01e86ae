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
#include <unordered_map>
#include <vector>

#include "entry_names.h"
#include "entry_writer.h"
#include "free_space.h"
#include "message_box.h"
#include "narrow_path.h"
#include "parallel_writes.h"
#include "unpacked_files.h"

namespace {

const size_t listedFailures = 20;
const unsigned mostWriters = 8;
// General-purpose flag bit 11 (APPNOTE 4.4.4): the name is UTF-8, not code page 437.
const uLong utf8NameFlag = 1 << 11;
const std::chrono::milliseconds reportInterval(250);

unsigned writersForTests = 0;

void showError(const std::string& text) { showMessageBox(text, "Error", MB_ICONERROR); }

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
  std::string destFolder;
  DestPath destPath;
  const std::atomic<bool>* stop;
  std::vector<ListedEntry> entries;
  std::vector<EntryWrite> writes;  // by index into entries
  size_t prepared = 0;             // entries, in archive order, whose folders were made
  std::vector<size_t> failed;      // indices into entries

  bool stopRequested() const { return stop && stop->load(std::memory_order_relaxed); }
};

// The entry's information and its whole name, however long.
bool readEntryHeader(unzFile zip, std::vector<char>& nameBuffer, unz_file_info64& info, std::string& storedName) {
  if (unzGetCurrentFileInfo64(zip, &info, nameBuffer.data(), nameBuffer.size(), nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  if (info.size_filename >= nameBuffer.size()) {
    nameBuffer.resize(info.size_filename + 1);
    if (unzGetCurrentFileInfo64(zip, &info, nameBuffer.data(), nameBuffer.size(), nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      return false;
    }
  }
  storedName.assign(nameBuffer.data(), info.size_filename);
  return true;
}

// Lists the entries the archive declares; false when the central directory
// ends or breaks before its entry count.
bool listEntries(unzFile zip, ZPOS64_T entryCount, std::vector<ListedEntry>& entries) {
  std::vector<char> nameBuffer(256);
  unz_file_info64 info;
  std::string storedName;
  for (ZPOS64_T index = 0; index < entryCount; ++index) {
    if (index > 0 && unzGoToNextFile(zip) != UNZ_OK) return false;
    if (!readEntryHeader(zip, nameBuffer, info, storedName)) return false;
    ListedEntry entry;
    if (unzGetFilePos64(zip, &entry.position) != UNZ_OK) return false;
    entry.declaredSize = info.uncompressed_size;
    entry.decoded = decodeName(storedName, (info.flag & utf8NameFlag) != 0, entry.name);
    entry.skipped = entry.decoded && isUnsafeName(entry.name);
    entries.push_back(std::move(entry));
  }
  return true;
}

struct WritePlan {
  std::vector<WriteGroup> groups;
  // The entries must be written one after another, folders and files
  // interleaved, for the same outcome as the archive's order.
  bool inArchiveOrder = false;
  ZPOS64_T bytesNeeded = 0;
};

// Folder uses are kept by an FNV-1a hash of the folder's key, so that a
// name of many folders costs memory in its length, not in its square. Two
// keys of one hash can only make the plan write in archive order.
using KeyHash = std::uint64_t;
const KeyHash emptyKeyHash = 14695981039346656037ull;
KeyHash extendedHash(KeyHash hash, wchar_t c) { return (hash ^ static_cast<KeyHash>(c)) * 1099511628211ull; }

KeyHash hashOf(const std::wstring& key) {
  KeyHash hash = emptyKeyHash;
  for (wchar_t c : key) hash = extendedHash(hash, c);
  return hash;
}

// Notes that the entry at index needs the folders of its key (and the key
// itself for a folder entry).
void noteFolders(const std::wstring& key, bool isFolder, size_t index,
                 std::unordered_map<KeyHash, size_t>& lastFolderUse) {
  KeyHash hash = emptyKeyHash;
  for (wchar_t c : key) {
    if (c == L'\\') lastFolderUse[hash] = index;
    hash = extendedHash(hash, c);
  }
  if (isFolder && !key.empty()) lastFolderUse[hash] = index;
}

// A file written where a later entry needs a folder fails that folder only
// when it is written first; so does a short alias of another name.
bool needsArchiveOrder(const std::unordered_map<std::wstring, size_t>& groupOfKey,
                       const std::vector<WriteGroup>& groups,
                       const std::unordered_map<KeyHash, size_t>& lastFolderUse) {
  for (const auto& [key, group] : groupOfKey) {
    const auto folderUse = lastFolderUse.find(hashOf(key));
    if (folderUse != lastFolderUse.end() && folderUse->second > groups[group].entries.front()) return true;
  }
  return false;
}

// Ties the entries that write the same file into one group, biggest groups first.
WritePlan planWrites(const std::vector<ListedEntry>& entries) {
  WritePlan plan;
  std::unordered_map<std::wstring, size_t> groupOfKey;
  std::unordered_map<KeyHash, size_t> lastFolderUse;
  for (size_t index = 0; index < entries.size(); ++index) {
    const ListedEntry& entry = entries[index];
    if (!entry.decoded || entry.skipped) continue;
    if (mayBeShortAlias(entry.name)) plan.inArchiveOrder = true;
    const std::wstring key = outputKey(entry.name);
    noteFolders(key, isFolderName(entry.name), index, lastFolderUse);
    if (isFolderName(entry.name)) continue;
    const auto [found, added] = groupOfKey.emplace(key, plan.groups.size());
    if (added) plan.groups.emplace_back();
    WriteGroup& group = plan.groups[found->second];
    group.entries.push_back(index);
    group.largest = std::max(group.largest, entry.declaredSize);
  }
  if (needsArchiveOrder(groupOfKey, plan.groups, lastFolderUse)) plan.inArchiveOrder = true;
  // Saturating: declared sizes near 2^64 must not add up to a small total.
  for (const WriteGroup& group : plan.groups) {
    plan.bytesNeeded = group.largest > ~plan.bytesNeeded ? ~ZPOS64_T(0) : plan.bytesNeeded + group.largest;
  }
  std::stable_sort(plan.groups.begin(), plan.groups.end(),
                   [](const WriteGroup& a, const WriteGroup& b) { return a.largest > b.largest; });
  return plan;
}

std::string sizeText(ULONGLONG bytes) {
  const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  if (unit == 0) return std::to_string(bytes) + " bytes";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s (%llu bytes)", value, units[unit], bytes);
  return text;
}

// False, after saying so, when the entries cannot fit on the folder's volume.
bool roomFor(ZPOS64_T bytesNeeded, const std::string& destFolder) {
  const std::optional<std::uint64_t> available = freeSpaceFor(destFolder);
  if (!available || bytesNeeded <= *available) return true;
  showError("Not enough free space to unpack the archive into:\n" + destFolder + "\nSpace needed: " +
            sizeText(bytesNeeded) + "\nSpace free: " + sizeText(*available) +
            "\nFree some space or choose another folder.");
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

// Makes the entry's folder and finishes a folder entry; true when a file is
// left to write.
bool prepareEntry(Extraction& extraction, size_t index) {
  extraction.prepared = index + 1;
  ListedEntry& entry = extraction.entries[index];
  if (entry.skipped) return false;
  if (!entry.decoded) {
    extraction.failed.push_back(index);
    return false;
  }
  prepareOutput(extraction.destFolder, entry.name);
  if (!isFolderName(entry.name)) return true;
  std::error_code error;
  if (!extraction.destPath || !std::filesystem::is_directory(outputPath(*extraction.destPath, entry.name), error)) {
    extraction.failed.push_back(index);
  }
  return false;
}

void noteWrite(Extraction& extraction, size_t index, const EntryWrite& write) {
  extraction.writes[index] = write;
  if (!write.whole) extraction.failed.push_back(index);
}

void writeInArchiveOrder(Extraction& extraction, EntryReader& reader, ProgressReport& progress) {
  for (size_t index = 0; index < extraction.entries.size() && !extraction.stopRequested(); ++index) {
    if (prepareEntry(extraction, index)) {
      noteWrite(extraction, index, reader.writeFileEntry(extraction.entries[index], extraction.destPath));
    }
    progress.update(index + 1);
  }
}

// Every folder first, in archive order, with its messages; then the files
// by several writers.
void writeInParallel(Extraction& extraction, const std::string& zipPath, const WritePlan& plan,
                     ProgressReport& progress) {
  std::uint64_t done = 0;
  for (size_t index = 0; index < extraction.entries.size() && !extraction.stopRequested(); ++index) {
    if (!prepareEntry(extraction, index)) progress.update(++done);
  }
  if (extraction.stopRequested()) return;
  const std::vector<EntryWrite> writes =
      writeGroups(zipPath, extraction.destPath, extraction.entries, plan.groups, writerCount(), extraction.stop,
                  [&](std::uint64_t written) { progress.update(done + written); });
  for (const WriteGroup& group : plan.groups) {
    for (size_t index : group.entries) noteWrite(extraction, index, writes[index]);
  }
  std::sort(extraction.failed.begin(), extraction.failed.end());
}

void showFailedEntries(const Extraction& extraction) {
  std::string text = "Some files could not be extracted:";
  const size_t listed = std::min(extraction.failed.size(), listedFailures);
  for (size_t i = 0; i < listed; ++i) text += "\n" + narrowFromPath(extraction.entries[extraction.failed[i]].name);
  if (extraction.failed.size() > listed) {
    text += "\n... and " + std::to_string(extraction.failed.size() - listed) + " more";
  }
  showError(text);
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
  auto archive = std::make_unique<EntryReader>(zipPath, options.stop);
  if (!archive->handle()) {
    showError("Failed to open ZIP: " + zipPath);
    return false;
  }
  unz_global_info64 globalInfo;
  if (unzGetGlobalInfo64(archive->handle(), &globalInfo) != UNZ_OK) {
    showError("ZIP file is corrupted");
    return false;
  }
  Extraction extraction{destFolder, destPathOf(destFolder), options.stop};
  const bool complete = listEntries(archive->handle(), globalInfo.number_entry, extraction.entries);
  extraction.writes.resize(extraction.entries.size());
  const WritePlan plan = planWrites(extraction.entries);
  if (!roomFor(plan.bytesNeeded, destFolder)) return false;
  createDestFolder(destFolder);

  ProgressReport report(progress, extraction.entries.size());
  report.update(0);
  if (plan.inArchiveOrder) {
    writeInArchiveOrder(extraction, *archive, report);
  } else {
    writeInParallel(extraction, zipPath, plan, report);
  }
  archive.reset();
  if (options.unpacked) {
    *options.unpacked = unpackedFiles(extraction.entries, extraction.prepared, extraction.writes, extraction.destPath);
  }
  if (extraction.stopRequested()) return false;
  report.finish();
  if (!extraction.failed.empty()) showFailedEntries(extraction);
  if (!complete) showError("ZIP file is corrupted");
  return complete && extraction.failed.empty();
}

void useExtractionWriters(unsigned count) { writersForTests = count; }
