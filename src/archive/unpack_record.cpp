#include "unpack_record.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include <zlib.h>

#include "entry_names.h"
#include "entry_writer.h"
#include "text.h"

namespace {

const std::string heading = "Marlowvane unpacking record 1";
const std::string archivePrefix = "archive ";

// Names go in as hexadecimal UTF-16 units: any character, no line break.
std::string hexName(const std::wstring& name) {
  std::string hex;
  char unit[5];
  for (wchar_t c : name) {
    std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(c));
    hex += unit;
  }
  return hex;
}

bool nameFromHex(const std::string& hex, std::wstring& name) {
  if (hex.empty() || hex.size() % 4 != 0) return false;
  for (size_t at = 0; at < hex.size(); at += 4) {
    char* end = nullptr;
    const std::string digits = hex.substr(at, 4);
    const unsigned long unit = std::strtoul(digits.c_str(), &end, 16);
    if (*end != '\0' || digits.find_first_of("+- ") != std::string::npos) return false;
    name += static_cast<wchar_t>(unit);
  }
  return true;
}

// What an earlier unpacking recorded: the archive it was of, every file it
// began and the entries it verified. Lines cut by a kill are left out.
struct EarlierRecord {
  bool read = false;
  std::string identity;
  std::set<std::wstring> files;
  std::map<std::pair<std::uint64_t, std::wstring>, std::pair<std::uint32_t, std::uint64_t>> verified;
};

// "writing OFFSET NAME" or "written OFFSET CRC SIZE NAME"; any other line is left out.
void readLine(const std::string& line, EarlierRecord& record) {
  const std::vector<std::string> fields = splitAt(line, " ");
  std::wstring name;
  if (fields.size() < 3 || !nameFromHex(fields.back(), name) || parseDecimal(fields[1]) < 0) return;
  const std::uint64_t offset = static_cast<std::uint64_t>(parseDecimal(fields[1]));
  if (fields.size() == 3 && fields[0] == "writing") {
    record.files.insert(name);
    return;
  }
  if (fields.size() != 5 || fields[0] != "written" || fields[2].size() != 8 || parseDecimal(fields[3]) < 0) return;
  char* end = nullptr;
  const unsigned long crc = std::strtoul(fields[2].c_str(), &end, 16);
  if (*end != '\0') return;
  record.files.insert(name);
  const std::uint64_t size = static_cast<std::uint64_t>(parseDecimal(fields[3]));
  record.verified[{offset, name}] = {static_cast<std::uint32_t>(crc), size};
}

EarlierRecord readEarlier(const std::filesystem::path& path) {
  EarlierRecord record;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(all.substr(start, end - start));
  }
  if (lines.size() < 2 || lines[0] != heading || lines[1].rfind(archivePrefix, 0) != 0) return record;
  record.read = true;
  record.identity = lines[1].substr(archivePrefix.size());
  for (size_t index = 2; index < lines.size(); ++index) readLine(lines[index], record);
  return record;
}

// A name that would land outside the folder was never written there.
void removeFiles(const std::set<std::wstring>& names, const std::filesystem::path& folder) {
  for (const std::wstring& name : names) {
    if (!isUnsafeName(name) && !isFolderName(name)) DeleteFileW(outputPath(folder, name).c_str());
  }
}

// The record is not flushed to the disk, nor are the files it names: after
// a power loss it may name a file whose data never landed. What it says is
// taken only from a file that still reads back to the entry's CRC.
bool readsBackTo(const std::filesystem::path& file, std::uint32_t expectedCrc) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::vector<unsigned char> buffer(256 * 1024);
  uLong crc = crc32(0, Z_NULL, 0);
  DWORD got = 0;
  BOOL read;
  while ((read = ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) && got > 0) {
    crc = crc32(crc, buffer.data(), got);
  }
  CloseHandle(handle);
  return read && static_cast<std::uint32_t>(crc) == expectedCrc;
}

std::string entryPlace(const ListedEntry& entry) {
  return std::to_string(entry.stored->localHeaderOffset) + " ";
}

}  // namespace

UnpackRecord::UnpackRecord(const std::filesystem::path& path, const std::string& identity,
                           const std::filesystem::path& folder)
    : path(path), identity(identity), folder(folder) {}

void UnpackRecord::open() {
  EarlierRecord record = readEarlier(path);
  const bool sameArchive = record.read && !identity.empty() && record.identity == identity;
  if (sameArchive) {
    earlier = std::move(record.verified);
    file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    return;
  }
  removeFiles(record.files, folder);
  file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
  append(heading + "\n" + archivePrefix + identity + "\n");
}

UnpackRecord::~UnpackRecord() {
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

bool UnpackRecord::verifiedBefore(const ListedEntry& entry) const {
  const auto found = earlier.find({entry.stored->localHeaderOffset, entry.name});
  if (found == earlier.end()) return false;
  if (found->second != std::make_pair(entry.stored->crc, entry.stored->unpackedSize)) return false;
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExW(outputPath(folder, entry.name).c_str(), GetFileExInfoStandard, &data)) return false;
  const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || size != entry.stored->unpackedSize) return false;
  return readsBackTo(outputPath(folder, entry.name), entry.stored->crc);
}

void UnpackRecord::writing(const ListedEntry& entry) {
  append("writing " + entryPlace(entry) + hexName(entry.name) + "\n");
}

void UnpackRecord::verified(const ListedEntry& entry) {
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(entry.stored->crc));
  append("written " + entryPlace(entry) + crc + " " + std::to_string(entry.stored->unpackedSize) + " " +
         hexName(entry.name) + "\n");
}

// One write a line, so that a kill cuts at most the last one.
void UnpackRecord::append(const std::string& line) {
  if (file == INVALID_HANDLE_VALUE) return;
  AcquireSRWLockExclusive(&lock);
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ReleaseSRWLockExclusive(&lock);
}
