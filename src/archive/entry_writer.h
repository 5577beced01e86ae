#pragma once
// Writing one file entry of the archive to disk, with a handle and buffer of
// its own, so that several writers can each hold one.

#include <minizip/unzip.h>

#include <atomic>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// The folder to write into; none when its text makes no path.
using DestPath = std::optional<std::filesystem::path>;

// One entry as the listing of the central directory found it.
struct ListedEntry {
  unz64_file_pos position = {};
  ZPOS64_T declaredSize = 0;
  std::wstring name;
  bool decoded = true;   // false: flagged UTF-8 but not, so it cannot be written
  bool skipped = false;  // its output would land outside the folder
};

// What writing one file entry did.
struct EntryWrite {
  bool whole = false;    // every byte it declares, and no more, written and checked
  bool opened = false;   // its output file was created or truncated
  bool stopped = false;  // a stop was asked for before it was whole
  ZPOS64_T bytes = 0;    // written to the output file
};

// The file or folder an entry names inside the folder: either separator
// becomes a backslash.
std::filesystem::path outputPath(const std::filesystem::path& destFolder, const std::wstring& name);

// An open handle on the archive and the buffer its reads land in.
class EntryReader {
 public:
  // Opens the archive; handle() is null when it cannot be opened. Writes
  // stop between buffers once *stop is true (never when stop is null).
  EntryReader(const std::string& zipPath, const std::atomic<bool>* stop);
  ~EntryReader();
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  unzFile handle() const { return zip; }
  // Writes the entry to its output in the folder; not whole when it is
  // missing, damaged, shorter or longer than it declares, or stopped.
  EntryWrite writeFileEntry(const ListedEntry& entry, const DestPath& destFolder);

 private:
  void copyEntryData(std::ofstream& out, ZPOS64_T declaredSize, EntryWrite& write);
  unzFile zip;
  const std::atomic<bool>* stop;
  std::vector<char> writeBuffer;
};
