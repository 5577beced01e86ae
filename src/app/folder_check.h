#pragma once
// Whether the text in the folder box names a folder the install can be made
// in, judged when Download is pressed, before anything is created.

#include <optional>
#include <string>

struct FolderProblem {
  enum class Kind { Empty, Relative, RefusedCharacters, RefusedName, NoSuchDrive, IsAFile, TooLong };
  Kind kind;
  std::wstring detail;  // the characters, the name, the drive or the file that is in the way
};

// The longest folder text the install takes.
const size_t longestFolderText = 2047;

// None when the folder can be tried: its own writing tells the rest.
std::optional<FolderProblem> checkInstallFolder(const std::wstring& folderText);
