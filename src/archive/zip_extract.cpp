#include "zip_extract.h"

#include <windows.h>

#include <minizip/unzip.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <vector>

#include "narrow_path.h"

namespace {

const unsigned readBufferBytes = 8192;
// Each write is a system call through Wine: gathering the 8 KiB reads into
// large writes keeps extraction close to a native unzip (bench/extract_bench.sh).
const size_t writeBufferBytes = 1024 * 1024;
const size_t listedFailures = 20;
// General-purpose flag bit 11 (APPNOTE 4.4.4): the name is UTF-8, not code page 437.
const uLong utf8NameFlag = 1 << 11;
const UINT ibmPcCodePage = 437;

void showError(const std::string& text) { MessageBoxA(nullptr, text.c_str(), "Error", MB_ICONERROR); }

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Decodes the stored name as the ZIP format says. False for a name flagged
// UTF-8 that is not; its name then has U+FFFD for the bad bytes, for the message.
bool decodeName(const std::string& stored, bool utf8, std::wstring& name) {
  const UINT codePage = utf8 ? CP_UTF8 : ibmPcCodePage;
  name = decodeText(stored, codePage, true);
  if (!name.empty() || stored.empty()) return true;
  name = decodeText(stored, codePage, false);
  return false;
}

// Windows opens a device for these names in any folder, with any extension
// (https://learn.microsoft.com/windows/win32/fileio/naming-a-file); the
// superscript digits count as digits there.
bool isDeviceName(std::wstring component) {
  component = component.substr(0, component.find(L'.'));
  component.erase(component.find_last_not_of(L' ') + 1);
  std::transform(component.begin(), component.end(), component.begin(), ::towupper);
  static const wchar_t* const devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : devices) {
    if (component == device) return true;
  }
  if (component.size() != 4) return false;
  const std::wstring stem = component.substr(0, 3);
  const wchar_t digit = component[3];
  return (stem == L"COM" || stem == L"LPT") &&
         ((digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3');
}

// Windows drops trailing dots and spaces, so ".. " or ". ." climbs like "..".
bool isUnsafeComponent(const std::wstring& component) {
  if (component.empty() || component == L".") return false;
  if (component.find_first_not_of(L". ") == std::wstring::npos) return true;
  return isDeviceName(component);
}

// True for a name whose output would land outside the folder, on a device,
// or (cut at an embedded zero by the file API) under another name.
bool isUnsafeName(const std::wstring& name) {
  if (name.empty() || isSeparator(name[0]) || name.find_first_of(std::wstring(L":\0", 2)) != std::wstring::npos) {
    return true;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    if (isUnsafeComponent(name.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

struct Walk {
  unzFile zip = nullptr;
  std::string destFolder;
  std::vector<char> nameBuffer = std::vector<char>(256);
  std::vector<char> writeBuffer = std::vector<char>(writeBufferBytes);
  // The first names of the failed entries, for the message, and their number.
  std::vector<std::string> failed;
  size_t failedCount = 0;
};

// The entry's information and its whole name, however long.
bool readEntryHeader(Walk& walk, unz_file_info64& info, std::string& storedName) {
  if (unzGetCurrentFileInfo64(walk.zip, &info, walk.nameBuffer.data(), walk.nameBuffer.size(), nullptr, 0,
                              nullptr, 0) != UNZ_OK) {
    return false;
  }
  if (info.size_filename >= walk.nameBuffer.size()) {
    walk.nameBuffer.resize(info.size_filename + 1);
    if (unzGetCurrentFileInfo64(walk.zip, &info, walk.nameBuffer.data(), walk.nameBuffer.size(), nullptr, 0,
                                nullptr, 0) != UNZ_OK) {
      return false;
    }
  }
  storedName.assign(walk.nameBuffer.data(), info.size_filename);
  return true;
}

// Creates the folder that holds the output (for a directory entry, the folder
// itself); an empty path when the folder text cannot be converted.
std::filesystem::path prepareOutput(const std::string& destFolder, const std::wstring& name) {
  std::wstring relative = name;
  std::replace(relative.begin(), relative.end(), L'/', L'\\');
  std::filesystem::path output;
  try {
    output = pathFromNarrow(destFolder).native() + L'\\' + relative;
    const std::wstring& text = output.native();
    std::filesystem::create_directories(std::filesystem::path(text.substr(0, text.find_last_of(L'\\'))));
  } catch (const std::filesystem::filesystem_error& error) {
    showError(std::string("Failed to create directory when extracting zip:\n") + error.what());
  }
  return output;
}

// Streams the open entry into the file; true when every byte the entry
// declares was decoded and written. Each read lands straight in the write
// buffer, which goes out when the next read might not fit.
bool copyEntryData(Walk& walk, std::ofstream& out, ZPOS64_T declaredSize) {
  ZPOS64_T total = 0;
  size_t pending = 0;
  int count;
  while ((count = unzReadCurrentFile(walk.zip, walk.writeBuffer.data() + pending, readBufferBytes)) > 0) {
    pending += count;
    total += count;
    if (pending + readBufferBytes > walk.writeBuffer.size()) {
      out.write(walk.writeBuffer.data(), pending);
      pending = 0;
    }
  }
  out.write(walk.writeBuffer.data(), pending);
  out.close();
  return count == 0 && total == declaredSize && !out.fail();
}

// Writes one file entry; false when it is missing or not whole.
bool writeFileEntry(Walk& walk, const std::filesystem::path& output, ZPOS64_T declaredSize) {
  if (unzOpenCurrentFile(walk.zip) != UNZ_OK) return false;
  std::ofstream out;
  bool written = false;
  if (!output.empty()) out.open(output, std::ios::binary);
  if (out.is_open()) written = copyEntryData(walk, out, declaredSize);
  // A CRC mismatch is only reported here.
  const bool closed = unzCloseCurrentFile(walk.zip) == UNZ_OK;
  return written && closed;
}

void extractEntry(Walk& walk, const unz_file_info64& info, const std::string& storedName) {
  std::wstring name;
  const bool decoded = decodeName(storedName, (info.flag & utf8NameFlag) != 0, name);
  if (decoded && isUnsafeName(name)) return;
  const std::filesystem::path output = decoded ? prepareOutput(walk.destFolder, name) : std::filesystem::path();
  const bool isFolder = !name.empty() && isSeparator(name.back());
  bool ok;
  if (isFolder) {
    std::error_code error;
    ok = !output.empty() && std::filesystem::is_directory(output, error);
  } else {
    ok = writeFileEntry(walk, output, info.uncompressed_size);
  }
  if (ok) return;
  if (walk.failed.size() < listedFailures) walk.failed.push_back(narrowFromPath(name));
  ++walk.failedCount;
}

void showFailedEntries(const Walk& walk) {
  std::string text = "Some files could not be extracted:";
  for (const std::string& name : walk.failed) text += "\n" + name;
  if (walk.failedCount > walk.failed.size()) {
    text += "\n... and " + std::to_string(walk.failedCount - walk.failed.size()) + " more";
  }
  showError(text);
}

// Visits every entry the archive declares; false when the archive ends or
// breaks before its entry count.
bool walkEntries(Walk& walk, ZPOS64_T entryCount) {
  unz_file_info64 info;
  std::string storedName;
  for (ZPOS64_T index = 0; index < entryCount; ++index) {
    if (index > 0 && unzGoToNextFile(walk.zip) != UNZ_OK) return false;
    if (!readEntryHeader(walk, info, storedName)) return false;
    extractEntry(walk, info, storedName);
  }
  return true;
}

}  // namespace

bool extractZip(const std::string& zipPath, const std::string& destFolder) {
  // unzOpen's offsets are 32-bit longs on Windows: archives over 2 GiB need the 64-bit forms.
  unzFile zip = unzOpen64(zipPath.c_str());
  if (!zip) {
    showError("Failed to open ZIP: " + zipPath);
    return false;
  }
  unz_global_info64 globalInfo;
  if (unzGetGlobalInfo64(zip, &globalInfo) != UNZ_OK) {
    showError("ZIP file is corrupted");
    unzClose(zip);
    return false;
  }
  try {
    std::filesystem::create_directories(pathFromNarrow(destFolder));
  } catch (const std::filesystem::filesystem_error& error) {
    showError(std::string("Failed to create directory:\n") + error.what());
  }

  Walk walk;
  walk.zip = zip;
  walk.destFolder = destFolder;
  const bool complete = walkEntries(walk, globalInfo.number_entry);
  unzClose(zip);
  if (walk.failedCount > 0) showFailedEntries(walk);
  if (!complete) showError("ZIP file is corrupted");
  return complete && walk.failedCount == 0;
}
