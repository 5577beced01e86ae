/*
 * Lists the files and folders of an extraction and adds up its bytes, either from what the writes
 * did or, beforehand, from the directory's declared sizes. Both functions walk the entries in
 * archive order, skip those not to be written and feed one UnpackedRecord, which fills the
 * result's lists as it goes. The byte total is set only by finish, so that call must follow the
 * last addFile.
 */
#include "unpacked_files.h"

#include <numeric>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "entry_names.h"
#include "narrow_path.h"

namespace {

class UnpackedRecord {
 public:
  // destFolder empty: every folder counts, made or not.
  UnpackedRecord(UnpackedFiles& unpacked, const std::filesystem::path& destFolder)
      : unpacked(unpacked), destFolder(destFolder) {}

  // Every folder on the way to the output name, and the name itself when it is a folder.
  void addFolders(const std::wstring& name, bool isFolder) {
    // Parents come before children: a\b\c.txt gives a, then a\b.
    for (size_t end = name.find(L'\\'); end != std::wstring::npos; end = name.find(L'\\', end + 1)) {
      addFolder(name.substr(0, end));
    }
    if (isFolder && !name.empty()) addFolder(name);
  }

  void addFile(const std::wstring& name, std::uint64_t bytes) {
    const auto [found, added] = fileOfKey.emplace(outputKey(name), fileBytes.size());
    if (added) {
      unpacked.files.push_back(narrowFromPath(name));
      fileBytes.push_back(0);
    }
    // A later entry with the same key replaces the size and keeps the first name: 10 bytes, then
    // 4, leave one file counted as 4.
    fileBytes[found->second] = bytes;
  }

  void finish() { unpacked.bytes = std::accumulate(fileBytes.begin(), fileBytes.end(), std::uint64_t(0)); }

 private:
  void addFolder(const std::wstring& name) {
    // Marked as seen before the disk is asked, so a folder that several entries share is checked
    // and listed at most once.
    if (!seenFolders.insert(outputKey(name)).second) return;
    std::error_code error;
    if (destFolder.empty() || std::filesystem::is_directory(outputPath(destFolder, name), error)) {
      unpacked.folders.push_back(narrowFromPath(name));
    }
  }

  UnpackedFiles& unpacked;
  const std::filesystem::path& destFolder;
  std::unordered_set<std::wstring> seenFolders;
  std::unordered_map<std::wstring, size_t> fileOfKey;
  std::vector<std::uint64_t> fileBytes;
};

}  // namespace

UnpackedFiles unpackedFiles(const std::vector<ListedEntry>& entries, size_t prepared,
                            const std::vector<EntryWrite>& writes, const std::filesystem::path& folder) {
  UnpackedFiles unpacked;
  UnpackedRecord record(unpacked, folder);
  for (size_t index = 0; index < entries.size(); ++index) {
    const ListedEntry& entry = entries[index];
    if (!entry.toWrite()) continue;
    const std::wstring name = outputName(entry.name);
    if (index < prepared) record.addFolders(name, isFolderName(entry.name));
    if (writes[index].opened) {
      // Entries from prepared on have had no folders added yet; for earlier ones seenFolders drops
      // the repeats.
      record.addFolders(name, false);
      record.addFile(name, writes[index].bytes);
    }
  }
  record.finish();
  return unpacked;
}

UnpackedFiles filesToUnpack(const ZipDirectory& directory) {
  const std::vector<ListedEntry> entries = listEntries(directory.entries);
  UnpackedFiles unpacked;
  // A named variable, because the record keeps a reference to it.
  const std::filesystem::path anyFolder;
  UnpackedRecord record(unpacked, anyFolder);
  for (const ListedEntry& entry : entries) {
    if (!entry.toWrite()) continue;
    const std::wstring name = outputName(entry.name);
    record.addFolders(name, isFolderName(entry.name));
    if (!isFolderName(entry.name)) record.addFile(name, entry.stored->unpackedSize);
  }
  record.finish();
  return unpacked;
}
