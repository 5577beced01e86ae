#include "messages.h"

#include <algorithm>

#include "free_space.h"
#include "narrow_path.h"
#include "system_error_text.h"

namespace {

// The download's words.

// The unpacking's words.

const size_t listedFailures = 20;

Box unpackingError(const std::string& text) { return {text, "Error", MB_ICONERROR}; }

// The methods of APPNOTE 4.4.5 that archivers write.
std::string methodName(std::uint16_t method) {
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

std::string failureText(const FailedEntry& entry) {
  switch (entry.failure) {
    case EntryFailure::encrypted: return "encrypted";
    case EntryFailure::unsupportedMethod:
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
    case EntryFailure::notWritten: return "could not be written: " + systemErrorText(entry.systemError);
    case EntryFailure::none: break;
  }
  return {};
}

// The name as the box can show it: a NUL byte as \0, an empty name as "".
std::string shownName(const std::wstring& name) {
  if (name.empty()) return "\"\"";
  std::wstring shown;
  for (wchar_t c : name) shown += c == L'\0' ? std::wstring(L"\\0") : std::wstring(1, c);
  return narrowFromPath(shown);
}

// The first 20 of the failed entries, each with its reason in a few words,
// and how many more there are.
std::string failedEntriesText(const std::vector<FailedEntry>& failed) {
  std::string text = "Some files could not be extracted:";
  const size_t listed = std::min(failed.size(), listedFailures);
  for (size_t i = 0; i < listed; ++i) text += "\n" + shownName(failed[i].name) + ": " + failureText(failed[i]);
  if (failed.size() > listed) text += "\n... and " + std::to_string(failed.size() - listed) + " more";
  return text;
}

std::string folderNoticeText(const FolderNotice& notice) {
  const char* const what =
      notice.isDestination ? "Failed to create directory:\n" : "Failed to create directory when extracting zip:\n";
  return what + notice.reason;
}

// The shortcuts' words.

// The uninstall's words.

}  // namespace

// The download's messages.

// The unpacking's messages.

std::vector<Box> unpackingBoxes(const ExtractOutcome& outcome, const std::filesystem::path& archive,
                                const std::filesystem::path& folder) {
  using Kind = ExtractOutcome::Kind;
  if (outcome.kind == Kind::NotOpened) return {unpackingError("Failed to open ZIP: " + narrowFromPath(archive))};
  if (outcome.kind == Kind::NoRoom) {
    return {unpackingError(
        noRoomText("unpack the archive", narrowFromPath(folder), outcome.bytesNeeded, outcome.bytesFree))};
  }
  std::vector<Box> boxes;
  for (const FolderNotice& notice : outcome.notices) boxes.push_back(unpackingError(folderNoticeText(notice)));
  if (outcome.kind == Kind::Stopped) return boxes;
  if (!outcome.failed.empty()) boxes.push_back(unpackingError(failedEntriesText(outcome.failed)));
  if (outcome.kind == Kind::DirectoryDamaged) boxes.push_back(unpackingError("ZIP file is corrupted"));
  if (outcome.kind == Kind::CountDisagrees) {
    boxes.push_back(unpackingError("ZIP file is corrupted: its central directory holds " +
                                   std::to_string(outcome.listedEntries) + " entries, its end record declares " +
                                   std::to_string(outcome.declaredEntries) + "."));
  }
  return boxes;
}

// The shortcuts' messages.

// The uninstall's messages.
