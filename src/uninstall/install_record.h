#pragma once
// The record of what an install wrote, kept in the install folder
// (InstallLayout::installRecord): the files and folders the uninstaller
// removes, by names relative to that folder ('\\' separators, narrow text in
// the process code page).

#include <optional>
#include <set>
#include <string>

struct InstallRecord {
  std::set<std::string> files;
  std::set<std::string> folders;
};

// A name the record may hold: relative, inside the folder, no stream or drive.
bool isNameInsideFolder(const std::string& name);

std::string recordText(const InstallRecord& record);

// Empty when the text is not a whole, unchanged record: a damaged record
// must not decide what is deleted.
std::optional<InstallRecord> parseRecord(const std::string& text);
