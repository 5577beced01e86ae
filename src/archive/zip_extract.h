#pragma once
// Unpacks every entry of a ZIP archive into a folder, and tells what happened.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive_arrival.h"
#include "stop_token.h"
#include "zip_directory.h"

// Called with the number of entries in the archive and the number unpacked so far.
using ExtractProgress = std::function<void(std::uint64_t entries, std::uint64_t entriesDone)>;

// What an extraction wrote, relative to its folder ('\\' separators, narrow
// text in the process code page): every file it created or overwrote, and
// every folder that holds one of them or that the archive names; their bytes.
// Both lists are in archive order, each name once, a folder before what it holds.
struct UnpackedFiles {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::uint64_t bytes = 0;
};

// Why an entry was not written whole.
enum class EntryFailure {
  none,
  // Known from the central directory: nothing is written for the entry.
  encrypted,
  unsupportedMethod,
  emptyName,
  zeroInName,
  notUtf8Name,
  // Found while writing.
  folderNotCreated,
  damaged,
  damagedCrc,
  cutShort,
  longerThanDeclared,
  noSpace,
  notWritten,
};

struct FailedEntry {
  std::wstring name;  // as decoded; may hold U+FFFD for bytes that were no UTF-8, or a NUL
  EntryFailure failure = EntryFailure::none;
  std::uint16_t method = 0;       // its compression method, for unsupportedMethod
  unsigned long systemError = 0;  // the system's error code, for noSpace and notWritten
};

// A folder that could not be created, with std::filesystem's words for why.
struct FolderNotice {
  bool isDestination = false;  // the folder unpacked into; else one that an entry needs
  std::string reason;
};

struct ExtractOutcome {
  enum class Kind {
    Unpacked,          // each entry written, or in failed
    Stopped,           // a stop ended the writing between two buffers
    NotOpened,         // no ZIP directory ends the file, or it cannot be read
    NoRoom,            // the entries need more space than the volume has free: nothing was written
    DirectoryDamaged,  // a header in the directory cannot be read: the entries before it were unpacked
    CountDisagrees,    // every entry the directory holds was unpacked, but its end record declares another count
  };
  Kind kind = Kind::Unpacked;
  std::uint64_t bytesNeeded = 0;  // NoRoom
  std::uint64_t bytesFree = 0;
  std::uint64_t listedEntries = 0;  // CountDisagrees
  std::uint64_t declaredEntries = 0;
  // Met while writing, in that order (the folders first).
  std::vector<FolderNotice> notices;
  std::vector<FailedEntry> failed;  // in archive order
  UnpackedFiles unpacked;           // what was written, whatever the kind (kept files too)
  std::uint64_t entriesWritten = 0;  // files written by this call
  std::uint64_t entriesKept = 0;     // verified by an earlier call, as its record says, and not written again

  bool whole() const { return kind == Kind::Unpacked && failed.empty(); }
};

// Unpacks the archive into the folder, which it creates. Encrypted entries
// and those in a method other than stored and deflate are not written at
// all; entries whose names would land outside the folder or on a device are
// skipped without a failure. An archive without entries unpacks nothing and
// is whole. Progress is reported on the calling thread a few times a second.
ExtractOutcome extractZip(const std::filesystem::path& archive, const std::filesystem::path& folder,
                          const ExtractProgress& progress = {}, StopToken stop = {});

// An unpacking from a directory read before the archive's body, while the
// archive may still be being written, keeping a record of what it wrote.
struct UnpackJob {
  std::filesystem::path archive;
  const ZipDirectory* directory = nullptr;  // the archive's, read whole (Read), in its order
  std::filesystem::path folder;
  // Each entry is read only as its bytes land; null: the archive is whole.
  const ArchiveArrival* arrival = nullptr;
  // The record of what was unpacked (empty: none), for the archive that
  // identity names (its validator and size, say). A record of another
  // archive first has every file it names removed; one of the same archive
  // spares the entries it verified that are still of their size.
  std::filesystem::path record;
  std::string identity;
};

// As extractZip, but from the job's directory: the writers take the entries
// in the order of their offsets, each as soon as its bytes are on the disk,
// and write it as the rest lands; with an arrival, nothing is made before
// the first write lands in the archive (when none ever does: an outcome of
// nothing written, Stopped when a stop came). The outcome is never NotOpened,
// DirectoryDamaged or CountDisagrees.
ExtractOutcome unpackZip(const UnpackJob& job, const ExtractProgress& progress = {}, StopToken stop = {});

// What unpackZip writes when every entry is written: its files and folders
// as ExtractOutcome::unpacked lists them, known before the first byte lands.
UnpackedFiles filesToUnpack(const ZipDirectory& directory);

// For tests, which run the same archives with one writer and with eight;
// 0, the default, means the machine's hardware threads, at most 8.
void useExtractionWriters(unsigned count);
