/*
 * Walks the central directory header by header and turns each into a ListedEntry that is to be
 * written, is skipped or has a failure. listEntries computes every position itself from the
 * lengths in the previous header, so the declared count plays no part. At each position
 * readEntryHeader fetches the header through minizip, and listedEntry judges it, with nameEntry
 * settling the name first. One set of buffers serves the whole walk and only grows.
 */
#include "entry_listing.h"

#include <algorithm>
#include <optional>

#include "entry_names.h"

namespace {

// The fixed part of a directory header; the name, extra field and comment follow it.
const ZPOS64_T centralHeaderSize = 46;
// General-purpose flag bits (APPNOTE 4.4.4): 0, the data is encrypted; 11, the
// name is UTF-8, not code page 437.
const uLong encryptedFlag = 1 << 0;
const uLong utf8NameFlag = 1 << 11;
const uLong aesMethod = 99;

struct HeaderBuffers {
  std::vector<char> name = std::vector<char>(256);
  std::vector<char> extra = std::vector<char>(256);
};

// minizip copies no more than the buffers hold, but info gives the full lengths, which is how the
// caller notices a cut.
bool fetchHeader(unzFile zip, HeaderBuffers& buffers, unz_file_info64& info) {
  return unzGetCurrentFileInfo64(zip, &info, buffers.name.data(), buffers.name.size(), buffers.extra.data(),
                                 buffers.extra.size(), nullptr, 0) == UNZ_OK;
}

// The current entry's information, and its whole name and extra field, however long.
bool readEntryHeader(unzFile zip, HeaderBuffers& buffers, unz_file_info64& info, std::string& storedName,
                     std::string& extra) {
  if (!fetchHeader(zip, buffers, info)) return false;
  // The name buffer keeps a byte for the terminator, so a 256-byte name makes it grow to 257; the
  // extra field has none and may fill its buffer exactly.
  if (info.size_filename >= buffers.name.size() || info.size_file_extra > buffers.extra.size()) {
    buffers.name.resize(std::max<size_t>(buffers.name.size(), info.size_filename + 1));
    buffers.extra.resize(std::max<size_t>(buffers.extra.size(), info.size_file_extra));
    if (!fetchHeader(zip, buffers, info)) return false;
  }
  // Assigned by length, so that a NUL inside the name survives for nameEntry to find.
  storedName.assign(buffers.name.data(), info.size_filename);
  extra.assign(buffers.extra.data(), info.size_file_extra);
  return true;
}

// The name from the Unicode Path field when it holds one for these bytes,
// else the stored name as its flag says.
void nameEntry(const unz_file_info64& info, const std::string& storedName, const std::string& extra,
               ListedEntry& entry) {
  if (storedName.empty()) {
    entry.failure = EntryFailure::emptyName;
    return;
  }
  const bool utf8 = (info.flag & utf8NameFlag) != 0;
  if (storedName.find('\0') != std::string::npos) {
    // Decoded only for the failure message; the result does not matter.
    decodeName(storedName, utf8, entry.name);
    entry.failure = EntryFailure::zeroInName;
    return;
  }
  // A Unicode name that is empty, holds a NUL or is not valid UTF-8 is passed over; the stored
  // name then overwrites whatever decodeName left.
  const std::optional<std::string> unicodeName = unicodePathName(storedName, extra);
  if (unicodeName && !unicodeName->empty() && unicodeName->find('\0') == std::string::npos &&
      decodeName(*unicodeName, true, entry.name)) {
    return;
  }
  if (!decodeName(storedName, utf8, entry.name)) entry.failure = EntryFailure::notUtf8Name;
}

ListedEntry listedEntry(const unz_file_info64& info, const std::string& storedName, const std::string& extra,
                        const unz64_file_pos& position) {
  ListedEntry entry;
  entry.position = position;
  entry.declaredSize = info.uncompressed_size;
  entry.crc = info.crc;
  entry.method = info.compression_method;
  nameEntry(info, storedName, extra, entry);
  if (entry.failure != EntryFailure::none) return entry;
  // Comes before the encryption and method checks, so an encrypted "../x" is skipped, not reported
  // as a failure.
  entry.skipped = isUnsafeName(entry.name);
  if (entry.skipped) return entry;
  if ((info.flag & encryptedFlag) != 0 || entry.method == aesMethod) {
    entry.failure = EntryFailure::encrypted;
  } else if (entry.method != storedMethod && entry.method != Z_DEFLATED) {
    entry.failure = EntryFailure::unsupportedMethod;
  }
  return entry;
}

}  // namespace

bool listEntries(unzFile zip, const EndRecord& end, std::vector<ListedEntry>& entries) {
  HeaderBuffers buffers;
  unz_file_info64 info;
  std::string storedName;
  std::string extra;
  // Cannot overflow for a record from findEndRecord, which has checked that the directory ends
  // before it.
  const ZPOS64_T directoryEnd = end.directoryOffset + end.directorySize;
  unz64_file_pos position = {end.directoryOffset, 0};
  while (position.pos_in_zip_directory < directoryEnd) {
    if (unzGoToFilePos64(zip, &position) != UNZ_OK) return false;
    if (!readEntryHeader(zip, buffers, info, storedName, extra)) return false;
    entries.push_back(listedEntry(info, storedName, extra, position));
    // At least 46 bytes each time, so the loop ends. A header with a 9-byte name and nothing else
    // moves it by 55.
    position.pos_in_zip_directory +=
        centralHeaderSize + info.size_filename + info.size_file_extra + info.size_file_comment;
    ++position.num_of_file;
  }
  // False also when the last header runs past the end: with a directory of 100 bytes, two headers
  // of 55 reach 110. Both are listed by then.
  return position.pos_in_zip_directory == directoryEnd;
}
