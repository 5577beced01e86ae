/*
 * Builds one error message from the entries that failed and shows it in a box. showFailedEntries
 * takes indices into two parallel lists, and for each writes a line from shownName and
 * failureText. The entry supplies the name and method, the write supplies the reason and the
 * system's error code.
 */
#include "failed_entries.h"

#include <windows.h>

#include <algorithm>

#include "message_box.h"
#include "narrow_path.h"
#include "system_error_text.h"

namespace {

// Keeps the box to a readable height; the rest are only counted.
const size_t listedFailures = 20;

// The methods of APPNOTE 4.4.5 that archivers write.
std::string methodName(uLong method) {
  switch (method) {
    case 1: return "shrink";
    case 2:
    case 3:
    case 4:
    case 5: return "reduce";
    case 6: return "implode";
    case 9: return "Deflate64";
    case 10: return "PKWARE DCL implode";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 20:
    case 93: return "Zstandard";
    case 95: return "XZ";
    case 98: return "PPMd";
    default: return "an unknown method";
  }
}

// The reason comes from write.failure, not entry.failure, so one found while listing appears only
// if the write carries it too.
std::string failureText(const ListedEntry& entry, const EntryWrite& write) {
  switch (write.failure) {
    case EntryFailure::encrypted: return "encrypted";
    case EntryFailure::unsupportedMethod:
      // Method 14 reads "compressed with LZMA (method 14)"; the number still identifies a method
      // that has no name here.
      return "compressed with " + methodName(entry.method) + " (method " + std::to_string(entry.method) + ")";
    case EntryFailure::emptyName: return "empty name";
    case EntryFailure::zeroInName: return "name holds a NUL byte";
    case EntryFailure::notUtf8Name: return "name is not valid UTF-8";
    case EntryFailure::folderNotCreated: return "folder could not be created";
    case EntryFailure::damaged: return "data damaged";
    case EntryFailure::damagedCrc: return "data damaged (CRC)";
    case EntryFailure::cutShort: return "cut short";
    case EntryFailure::longerThanDeclared: return "more data than declared";
    case EntryFailure::noSpace: return "not enough space";
    case EntryFailure::notWritten: return "could not be written: " + systemErrorText(write.systemError);
    // There is no default case, so a compiler can warn when a new failure has no text.
    case EntryFailure::none: break;
  }
  return {};
}

// The name as the box can show it: a NUL byte as \0, an empty name as "".
std::string shownName(const std::wstring& name) {
  if (name.empty()) return "\"\"";
  std::wstring shown;
  // A raw NUL would end a C string early and hide the rest of the message.
  for (wchar_t c : name) shown += c == L'\0' ? std::wstring(L"\\0") : std::wstring(1, c);
  return narrowFromPath(shown);
}

}  // namespace

// Each index in failed must be valid in both entries and writes. An empty failed still shows the
// box, with the heading alone.
void showFailedEntries(const std::vector<ListedEntry>& entries, const std::vector<EntryWrite>& writes,
                       const std::vector<size_t>& failed) {
  std::string text = "Some files could not be extracted:";
  const size_t listed = std::min(failed.size(), listedFailures);
  for (size_t i = 0; i < listed; ++i) {
    const ListedEntry& entry = entries[failed[i]];
    text += "\n" + shownName(entry.name) + ": " + failureText(entry, writes[failed[i]]);
  }
  // With 25 failures, 20 are listed and the last line says "... and 5 more"; with exactly 20 there
  // is no such line.
  if (failed.size() > listed) text += "\n... and " + std::to_string(failed.size() - listed) + " more";
  showMessageBox(text, "Error", MB_ICONERROR);
}
