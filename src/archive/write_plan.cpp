#include "write_plan.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "entry_names.h"

namespace {

// Folder uses are kept by an FNV-1a hash of the folder's key, so that a
// name of many folders costs memory in its length, not in its square. Two
// keys of one hash can only make the plan write in archive order.
using KeyHash = std::uint64_t;
const KeyHash emptyKeyHash = 14695981039346656037ull;
KeyHash extendedHash(KeyHash hash, wchar_t c) { return (hash ^ static_cast<KeyHash>(c)) * 1099511628211ull; }

KeyHash hashOf(const std::wstring& key) {
  KeyHash hash = emptyKeyHash;
  for (wchar_t c : key) hash = extendedHash(hash, c);
  return hash;
}

// Notes that the entry at index needs the folders of its key (and the key
// itself for a folder entry).
void noteFolders(const std::wstring& key, bool isFolder, size_t index,
                 std::unordered_map<KeyHash, size_t>& lastFolderUse) {
  KeyHash hash = emptyKeyHash;
  for (wchar_t c : key) {
    if (c == L'\\') lastFolderUse[hash] = index;
    hash = extendedHash(hash, c);
  }
  if (isFolder && !key.empty()) lastFolderUse[hash] = index;
}

// A file written where a later entry needs a folder fails that folder only
// when it is written first.
bool needsArchiveOrder(const std::unordered_map<std::wstring, size_t>& groupOfKey,
                       const std::vector<WriteGroup>& groups,
                       const std::unordered_map<KeyHash, size_t>& lastFolderUse) {
  for (const auto& [key, group] : groupOfKey) {
    const auto folderUse = lastFolderUse.find(hashOf(key));
    if (folderUse != lastFolderUse.end() && folderUse->second > groups[group].entries.front()) return true;
  }
  return false;
}

}  // namespace

// The rule: groups written in an order other than the archive's, and at
// the same time, give the archive order's result only when nothing depends
// on that order. So every folder is made first, in archive order; no two
// groups may reach the same file (distinct keys name distinct files, except
// through a short alias, so any tilde keeps archive order); and no file may
// stand where a later entry needs a folder. Where that cannot be shown, one
// writer writes every entry in archive order.
WritePlan planWrites(const std::vector<ListedEntry>& entries) {
  WritePlan plan;
  std::unordered_map<std::wstring, size_t> groupOfKey;
  std::unordered_map<KeyHash, size_t> lastFolderUse;
  for (size_t index = 0; index < entries.size(); ++index) {
    const ListedEntry& entry = entries[index];
    if (!entry.toWrite()) continue;
    if (mayBeShortAlias(entry.name)) plan.inArchiveOrder = true;
    const std::wstring key = outputKey(entry.name);
    noteFolders(key, isFolderName(entry.name), index, lastFolderUse);
    if (isFolderName(entry.name)) continue;
    const auto [found, added] = groupOfKey.emplace(key, plan.groups.size());
    if (added) plan.groups.emplace_back();
    WriteGroup& group = plan.groups[found->second];
    group.entries.push_back(index);
    group.largest = std::max(group.largest, entry.stored->unpackedSize);
  }
  if (needsArchiveOrder(groupOfKey, plan.groups, lastFolderUse)) plan.inArchiveOrder = true;
  // Saturating: declared sizes near 2^64 must not add up to a small total.
  for (const WriteGroup& group : plan.groups) {
    plan.bytesNeeded = group.largest > ~plan.bytesNeeded ? ~std::uint64_t(0) : plan.bytesNeeded + group.largest;
  }
  std::stable_sort(plan.groups.begin(), plan.groups.end(),
                   [](const WriteGroup& a, const WriteGroup& b) { return a.largest > b.largest; });
  return plan;
}
