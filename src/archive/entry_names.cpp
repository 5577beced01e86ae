/*
 * Turns stored name bytes into text, judges whether that text may be used as a path, and gives the
 * form Windows would create. decodeName and unicodePathName produce the text; the other functions
 * work on it and keep no state. isUnsafeName and outputName split names with the same
 * everyComponent, so both see the same components. The safety check has to see the decoded name,
 * because outputName drops a ".." instead of climbing.
 */
#include "entry_names.h"

#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>

#include "little_endian.h"
#include "narrow_path.h"

namespace {

const UINT ibmPcCodePage = 437;
const std::uint32_t unicodePathTag = 0x7075;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Windows opens a device for these names in any folder, with any extension
// (https://learn.microsoft.com/windows/win32/fileio/naming-a-file); the
// superscript digits count as digits there.
bool isDeviceName(std::wstring component) {
  // Cut at the first dot, then trimmed: "nul .tar.gz" becomes "nul " and then "nul".
  component = component.substr(0, component.find(L'.'));
  component.erase(component.find_last_not_of(L' ') + 1);
  std::transform(component.begin(), component.end(), component.begin(), ::towupper);
  static const wchar_t* const devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : devices) {
    if (component == device) return true;
  }
  // COM1 matches, while COM10 is too long and COM0 fails the digit test.
  if (component.size() != 4) return false;
  const std::wstring stem = component.substr(0, 3);
  const wchar_t digit = component[3];
  return (stem == L"COM" || stem == L"LPT") &&
         ((digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3');
}

// Windows drops trailing dots and spaces, so ".. " or ". ." climbs like "..".
bool isUnsafeComponent(const std::wstring& component) {
  // These add nothing to the path: outputName drops them.
  if (component.empty() || component == L".") return false;
  if (component.find_first_not_of(L". ") == std::wstring::npos) return true;
  return isDeviceName(component);
}

// Calls visit with each component between separators, empty ones included.
template <typename Visit>
bool everyComponent(const std::wstring& name, Visit visit) {
  size_t start = 0;
  // The <= lets a trailing separator give a last empty component: "a/" is visited as "a" and "".
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    if (!visit(name.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool decodeName(const std::string& stored, bool utf8, std::wstring& name) {
  const UINT codePage = utf8 ? CP_UTF8 : ibmPcCodePage;
  name = decodeText(stored, codePage, true);
  // An empty result from non-empty bytes is the sign of failure; the second call then fills the
  // name for display.
  if (!name.empty() || stored.empty()) return true;
  name = decodeText(stored, codePage, false);
  return false;
}

std::optional<std::string> unicodePathName(const std::string& stored, const std::string& extra) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(extra.data());
  // Each field is a 2-byte tag, a 2-byte size and the data. Fewer than 4 bytes left over are
  // ignored.
  for (size_t at = 0; at + 4 <= extra.size();) {
    const std::uint64_t tag = littleEndian(bytes + at, 2);
    const size_t size = static_cast<size_t>(littleEndian(bytes + at + 2, 2));
    const size_t data = at + 4;
    if (data + size > extra.size()) break;
    // The data is a version byte, a 4-byte CRC and the name, so a size of 14 leaves 9 bytes of
    // name. On a CRC mismatch the search goes on to later fields.
    if (tag == unicodePathTag && size >= 5 && bytes[data] == 1) {
      const uLong nameCrc = crc32(0, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size()));
      if (littleEndian(bytes + data + 1, 4) == nameCrc) return extra.substr(data + 5, size - 5);
    }
    at = data + size;
  }
  return std::nullopt;
}

bool isUnsafeName(const std::wstring& name) {
  // A leading separator starts from the root, and a colon names a drive or an alternate stream.
  if (name.empty() || isSeparator(name[0]) || name.find(L':') != std::wstring::npos) return true;
  return !everyComponent(name, [](const std::wstring& component) { return !isUnsafeComponent(component); });
}

// Ask this of the decoded name: outputName turns "docs/" into "docs".
bool isFolderName(const std::wstring& name) { return !name.empty() && isSeparator(name.back()); }

std::wstring outputName(const std::wstring& name) {
  std::wstring output;
  everyComponent(name, [&output](std::wstring component) {
    // A component of dots and spaces alone becomes empty and is left out: "a//./b. /" gives "a\b".
    component.erase(component.find_last_not_of(L". ") + 1);
    if (component.empty()) return true;
    if (!output.empty()) output += L'\\';
    output += component;
    return true;
  });
  return output;
}

std::wstring outputKey(const std::wstring& name) {
  std::wstring key = outputName(name);
  // Converts in place, one character for one, so the length stays: "Docs/Read.txt " and
  // "docs\READ.TXT" both give "DOCS\READ.TXT".
  CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

bool mayBeShortAlias(const std::wstring& name) { return name.find(L'~') != std::wstring::npos; }
