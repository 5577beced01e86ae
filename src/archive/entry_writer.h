#pragma once
// Writing one file entry of the archive to disk, with a handle and buffers of
// its own, so that several writers can each hold one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "archive_arrival.h"
#include "archive_file.h"
#include "entry_listing.h"
#include "stop_token.h"

class UnpackRecord;

// What every writer of one extraction reads and writes.
struct WriteSetup {
  std::filesystem::path archive;
  std::uint64_t archiveEnd = 0;  // no entry's data is read past it
  std::filesystem::path folder;
  StopToken stop;  // writes stop between buffers once it is asked
  // While the archive is still being written: no byte is read before it
  // lands. Null when the archive is whole.
  const ArchiveArrival* arrival = nullptr;
  UnpackRecord* record = nullptr;  // null: none kept
};

// What writing one file entry did.
struct EntryWrite {
  EntryFailure failure = EntryFailure::none;
  unsigned long systemError = 0;  // the system's error code, for noSpace and notWritten
  bool opened = false;            // its output file was created or truncated, or kept
  bool kept = false;              // verified by an earlier unpacking of the archive, not written again
  bool stopped = false;           // a stop was asked for before it was whole
  std::uint64_t bytes = 0;        // written to the output file
};

// The file or folder an entry names inside the folder: either separator
// becomes a backslash.
std::filesystem::path outputPath(const std::filesystem::path& folder, const std::wstring& name);

// The archive's bytes for one writer, each read only once it has landed;
// the file is opened at the first read, once it is there.
class LandedReader {
 public:
  explicit LandedReader(const WriteSetup& setup) : setup(setup) {}

  // As ArchiveFile::readAt; none when the bytes will not land.
  size_t readAt(std::uint64_t offset, unsigned char* buffer, size_t count);

 private:
  const WriteSetup& setup;
  std::unique_ptr<ArchiveFile> archive;
};

// Writes the archive's file entries to disk, one at a time.
class EntryWriter {
 public:
  explicit EntryWriter(const WriteSetup& setup);

  // Writes a stored or deflated entry to its output in the folder: a
  // failure when its local header is missing or disagrees with the
  // directory, when it is damaged, shorter or longer than it declares, or
  // cannot be written; stopped when a stop came first.
  EntryWrite writeFileEntry(const ListedEntry& entry);

 private:
  const WriteSetup& setup;
  LandedReader archive;
  std::vector<unsigned char> readBuffer;
  std::vector<unsigned char> writeBuffer;
};
