#pragma once
// Writing one file entry of the archive to disk, with a handle and buffers of
// its own, so that several writers can each hold one.

#include <minizip/unzip.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "end_record.h"
#include "entry_listing.h"

// The folder to write into; none when its text makes no path.
using DestPath = std::optional<std::filesystem::path>;

// What writing one file entry did.
struct EntryWrite {
  EntryFailure failure = EntryFailure::none;
  unsigned long systemError = 0;  // the system's error code, for noSpace and notWritten
  bool opened = false;            // its output file was created or truncated
  bool stopped = false;           // a stop was asked for before it was whole
  ZPOS64_T bytes = 0;             // written to the output file
};

// The file or folder an entry names inside the folder: either separator
// becomes a backslash.
std::filesystem::path outputPath(const std::filesystem::path& destFolder, const std::wstring& name);

// Writes the archive's file entries to disk, one at a time, through a
// handle on the archive and buffers of its own.
class EntryWriter {
 public:
  // Opens the archive; handle() is null when it cannot be opened. Writes
  // stop between buffers once *stop is true (never when stop is null).
  EntryWriter(const std::string& zipPath, const EndRecord& end, const std::atomic<bool>* stop);
  ~EntryWriter();
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;

  unzFile handle() const { return zip; }
  // Writes a stored or deflated entry to its output in the folder: a
  // failure when it is missing, damaged, shorter or longer than it declares,
  // or cannot be written; stopped when a stop came first.
  EntryWrite writeFileEntry(const ListedEntry& entry, const DestPath& destFolder);

 private:
  unzFile zip;
  const std::atomic<bool>* stop;
  std::vector<unsigned char> readBuffer;
  std::vector<unsigned char> writeBuffer;
};
