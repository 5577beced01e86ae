#pragma once
// The record an unpacking keeps beside the archive of the entries it began
// and of those it wrote and verified, line by line as they land, so that a
// later unpacking of the same archive (after a stop or a kill) does not
// write a verified entry again, and one of another archive first removes
// every file this one wrote.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "entry_listing.h"

class UnpackRecord {
 public:
  // The record at path, for the archive that identity names, in folder.
  UnpackRecord(const std::filesystem::path& path, const std::string& identity, const std::filesystem::path& folder);
  // Before the first write: a record of another archive, or one that cannot
  // be read, has the files it names removed from the folder, and a new one
  // starts. A record that cannot be written keeps nothing for the next unpacking.
  void open();
  ~UnpackRecord();
  UnpackRecord(const UnpackRecord&) = delete;
  UnpackRecord& operator=(const UnpackRecord&) = delete;

  // Written and verified by an earlier unpacking of this archive, with the
  // entry's size and CRC, and still of that size and CRC on the disk.
  bool verifiedBefore(const ListedEntry& entry) const;
  // From any writer: before the entry's file is opened, and once it is whole.
  void writing(const ListedEntry& entry);
  void verified(const ListedEntry& entry);

 private:
  void append(const std::string& line);

  const std::filesystem::path path;
  const std::string identity;
  const std::filesystem::path folder;
  HANDLE file = INVALID_HANDLE_VALUE;
  SRWLOCK lock = SRWLOCK_INIT;
  // By the entry's local header offset and name: its CRC and size.
  std::map<std::pair<std::uint64_t, std::wstring>, std::pair<std::uint32_t, std::uint64_t>> earlier;
};
