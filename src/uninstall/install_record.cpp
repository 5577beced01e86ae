/*
 * Turns the names of an install into text (a header, one line for each name, a closing digest
 * line) and back. parseRecord checks header and digest before it takes any line, and one refused
 * line refuses the whole record. recordText checks no names, so its caller must pass only those
 * that isNameInsideFolder accepts, or the record cannot be read back.
 */
#include "install_record.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

const std::string header = "Marlowvane install record 1\n";
const std::string filePrefix = "file ";
const std::string folderPrefix = "folder ";
const std::string endPrefix = "end ";

// FNV-1a: enough to tell a cut or edited record from the one written.
std::string digestOf(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  // Sixteen hex digits and the terminating null.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// The pieces of text between separators, empty ones included.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
    pieces.push_back(text.substr(start, end - start));
  }
  // Added even when empty: "a\" gives "a" and "", and an empty text gives one empty piece, so
  // isNameInsideFolder refuses both.
  pieces.push_back(text.substr(start));
  return pieces;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// False for a line that is neither a file nor a folder of the folder.
bool addLine(const std::string& line, InstallRecord& record) {
  if (startsWith(line, filePrefix) && isNameInsideFolder(line.substr(filePrefix.size()))) {
    record.files.insert(line.substr(filePrefix.size()));
    return true;
  }
  if (startsWith(line, folderPrefix) && isNameInsideFolder(line.substr(folderPrefix.size()))) {
    record.folders.insert(line.substr(folderPrefix.size()));
    return true;
  }
  return false;
}

}  // namespace

bool isNameInsideFolder(const std::string& name) {
  // A colon would name a drive or a stream, and a line break would split the name's line in the
  // record.
  if (name.find_first_of(":/\n\r") != std::string::npos) return false;
  for (const std::string& part : split(name, '\\')) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

std::string recordText(const InstallRecord& record) {
  std::string text = header;
  for (const std::string& file : record.files) text += filePrefix + file + "\n";
  for (const std::string& folder : record.folders) text += folderPrefix + folder + "\n";
  // The digest covers the header and the name lines, up to and including the last line break
  // before the end line.
  return text + endPrefix + digestOf(text) + "\n";
}

std::optional<InstallRecord> parseRecord(const std::string& text) {
  const std::string::size_type endLine = text.rfind("\n" + endPrefix);
  if (!startsWith(text, header) || endLine == std::string::npos) return std::nullopt;
  // The match begins at the line break before the end line; the + 1 keeps that break in body, as
  // it was when the digest was made.
  const std::string body = text.substr(0, endLine + 1);
  if (text.substr(endLine + 1) != endPrefix + digestOf(body) + "\n") return std::nullopt;

  InstallRecord record;
  std::vector<std::string> lines = split(body.substr(header.size()), '\n');
  lines.pop_back();  // what follows the last line break: nothing
  for (const std::string& line : lines) {
    if (!addLine(line, record)) return std::nullopt;
  }
  return record;
}
