#include "entry_listing.h"

#include <optional>

#include "entry_names.h"

namespace {

// General-purpose flag bits (APPNOTE 4.4.4): 0, the data is encrypted; 11, the
// name is UTF-8, not code page 437.
const std::uint16_t encryptedFlag = 1 << 0;
const std::uint16_t utf8NameFlag = 1 << 11;
const std::uint16_t aesMethod = 99;

// The name from the Unicode Path field when it holds one for these bytes,
// else the stored name as its flag says.
void nameEntry(const ZipEntry& stored, ListedEntry& entry) {
  if (stored.name.empty()) {
    entry.failure = EntryFailure::emptyName;
    return;
  }
  const bool utf8 = (stored.flags & utf8NameFlag) != 0;
  if (stored.name.find('\0') != std::string::npos) {
    decodeName(stored.name, utf8, entry.name);
    entry.failure = EntryFailure::zeroInName;
    return;
  }
  const std::optional<std::string> unicodeName = unicodePathName(stored.name, stored.extra);
  if (unicodeName && !unicodeName->empty() && unicodeName->find('\0') == std::string::npos &&
      decodeName(*unicodeName, true, entry.name)) {
    return;
  }
  if (!decodeName(stored.name, utf8, entry.name)) entry.failure = EntryFailure::notUtf8Name;
}

ListedEntry listedEntry(const ZipEntry& stored) {
  ListedEntry entry;
  entry.stored = &stored;
  nameEntry(stored, entry);
  if (entry.failure != EntryFailure::none) return entry;
  entry.skipped = isUnsafeName(entry.name);
  if (entry.skipped) return entry;
  if ((stored.flags & encryptedFlag) != 0 || stored.method == aesMethod) {
    entry.failure = EntryFailure::encrypted;
  } else if (stored.method != storedMethod && stored.method != deflatedMethod) {
    entry.failure = EntryFailure::unsupportedMethod;
  }
  return entry;
}

}  // namespace

std::vector<ListedEntry> listEntries(const std::vector<ZipEntry>& entries) {
  std::vector<ListedEntry> listed;
  listed.reserve(entries.size());
  for (const ZipEntry& stored : entries) listed.push_back(listedEntry(stored));
  return listed;
}
