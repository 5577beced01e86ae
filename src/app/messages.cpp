#include "messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <system_error>

#include "failure_class.h"
#include "folder_check.h"
#include "install_layout.h"
#include "narrow_path.h"
#include "shortcut.h"
#include "system_error_text.h"
#include "uninstall.h"
#include "zip_extract.h"

namespace {

// "the characters < > ?", and "control characters" for those that show nothing.
std::string refusedCharactersText(const std::wstring& characters) {
  std::string shown;
  bool control = false;
  for (wchar_t c : characters) {
    if (c < 32) {
      control = true;
      continue;
    }
    shown += (shown.empty() ? "" : " ") + std::string(1, static_cast<char>(c));
  }
  if (shown.empty()) return "control characters";
  return (characters.size() == 1 ? "the character " : "the characters ") + shown + (control ? " or control characters" : "");
}

// What happened and what to do, for each class of failure; empty: today's text says it.
std::string adviceFor(FailureClass failure) {
  switch (failure) {
    case FailureClass::Unreachable:
      return "The download server could not be reached. Check that this computer is connected to the internet, "
             "then press Download again.";
    case FailureClass::ConnectionLost:
      return "The connection to the download server was lost, and trying again did not help. What was downloaded is "
             "kept: press Download to continue from there.";
    case FailureClass::IdentityNotConfirmed:
      return "The installer could not confirm that it is talking to the real download server, so nothing was "
             "downloaded. A wrong date or time on this computer, or a network that intercepts secure connections, "
             "are the usual causes: check the clock, or try another network.";
    case FailureClass::Proxy:
      return "The proxy server between this computer and the internet refused the connection or asks for a "
             "sign-in. Check the proxy settings, or ask your network administrator.";
    case FailureClass::NoDownload:
      return "The download server has no download of Marlowvane for now. Please try again later.";
    case FailureClass::ServerProblem:
      return "The download server has a problem of its own. Please try again later: what was downloaded is kept.";
    case FailureClass::NoRoom:
      return "What was downloaded is kept: press Download again once there is room.";
    case FailureClass::FolderNotWritable:
      return "Windows does not let the installer write to that folder. Choose another folder, such as one in "
             "your own user folder, or use the installer for all users.";
    case FailureClass::ArchiveDamaged:
      return "The downloaded archive is damaged, so it was deleted: press Download again to fetch it anew.";
    case FailureClass::Unknown: break;
  }
  return {};
}

// The download's words.

const char* const adminRightsNotice =
    "\nThis usually happens when you try to install Marlowvane into folders that require admin rights, "
    "but you didn't select the admin installer during the download. "
    "Please make sure you have the correct installer and download it again if necessary.";

const char* const proxyAdvice = "\nCheck the proxy settings, or ask your network administrator.";

Box fatalError(const std::string& text) { return {text, "FATAL ERROR", MB_ICONERROR}; }

std::string noRoomWords(const std::string& action, const std::string& folder, const std::string& needed,
                        std::uint64_t bytesFree) {
  return "Not enough free space to " + action + " into:\n" + folder + "\nSpace needed: " + needed +
         "\nSpace free: " + sizeText(bytesFree) + "\nFree some space or choose another folder.";
}

// A volume that filled up under a body of no length: what is still to come is not known.
std::string downloadNoRoomText(const DownloadOutcome& outcome, const std::string& folder) {
  const std::string needed =
      outcome.bytesNeeded > 0 ? sizeText(outcome.bytesNeeded) : "not known (the server did not tell the download's size)";
  return noRoomWords("download Marlowvane", folder, needed, outcome.bytesFree);
}

std::string fileFailureText(const DownloadOutcome& outcome, const std::string& archive) {
  if (outcome.fileError == EACCES) return "Permission denied while accessing file:\n" + archive + adminRightsNotice;
  return "Failed to create file:\n" + archive + "\nReason: " + std::strerror(outcome.fileError);
}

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

Box shortcutError(const char* text) { return {text, "Error", MB_OK | MB_ICONERROR}; }

// The uninstall's words.

const char* const uninstallCaption = "Uninstall Marlowvane";
const std::size_t namesShown = 10;

std::string listOf(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < namesShown; ++i) list += "\n  " + names[i];
  if (names.size() > namesShown) list += "\n  and " + std::to_string(names.size() - namesShown) + " more";
  return list;
}

// Files, then shortcuts, then the entry, as the uninstall tried them.
std::vector<std::string> notRemovedNames(const UninstallOutcome& outcome) {
  std::vector<std::string> names = outcome.filesNotRemoved;
  for (const std::filesystem::path& shortcut : outcome.shortcutsNotRemoved) names.push_back(narrowFromPath(shortcut));
  if (outcome.entryNotRemoved) {
    names.push_back("the entry in the list of installed programs (" + systemErrorText(*outcome.entryNotRemoved) + ")");
  }
  return names;
}

std::vector<std::string> sortedNames(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> names;
  for (const std::filesystem::path& file : files) names.push_back(narrowFromPath(file));
  std::sort(names.begin(), names.end());
  return names;
}

Box removedBox(const std::filesystem::path& folder, const UninstallOutcome& outcome) {
  const std::string shownFolder = narrowFromPath(folder);
  std::string text = outcome.record == UninstallOutcome::Record::Missing
                         ? "Marlowvane had already been removed from\n" + shownFolder +
                               "\nIts shortcuts and its entry in the installed programs are removed now."
                         : std::string("Marlowvane was removed.");
  if (!outcome.filesKept.empty()) {
    text += "\nThese files were not installed with it and are kept in\n" + shownFolder + ":" +
            listOf(sortedNames(outcome.filesKept));
  }
  return {text, uninstallCaption, MB_ICONINFORMATION};
}

}  // namespace

Box folderProblemBox(const FolderProblem& problem) {
  const std::string detail = narrowFromPath(problem.detail);
  const char* const example = "for example C:\\Games\\Marlowvane.";
  std::string text;
  switch (problem.kind) {
    case FolderProblem::Kind::Empty: text = std::string("Please enter the folder to install Marlowvane into, ") + example; break;
    case FolderProblem::Kind::Relative:
      text = std::string("Please enter the full path of the folder to install Marlowvane into, ") + example;
      break;
    case FolderProblem::Kind::RefusedCharacters:
      text = "A folder name cannot contain " + refusedCharactersText(problem.detail) + ".\nPlease choose another name.";
      break;
    case FolderProblem::Kind::RefusedName:
      text = "Windows does not allow \"" + detail + "\" as a folder name.\nPlease choose another name.";
      break;
    case FolderProblem::Kind::NoSuchDrive:
      text = "There is no drive " + detail + " on this computer.\nPlease choose a folder on another drive.";
      break;
    case FolderProblem::Kind::IsAFile: text = detail + "\nis a file, not a folder.\nPlease choose another folder."; break;
    case FolderProblem::Kind::TooLong:
      text = "The folder's path is too long: it may have at most " + std::to_string(longestFolderText) +
             " characters.\nPlease choose a shorter one.";
      break;
  }
  return {text, "Marlowvane Installer", MB_ICONWARNING};
}

const char* const logLinePrefix = "The installer's log of this run, for support: ";

Box withAdvice(Box box, FailureClass failure, const std::filesystem::path& log) {
  const std::string advice = adviceFor(failure);
  if (!advice.empty()) box.text += "\n\n" + advice;
  if (!log.empty()) box.text += "\n\n" + std::string(logLinePrefix) + narrowFromPath(log);
  return box;
}

std::string failedRunText(FailureClass failure) {
  const char* const start = "Installation did not complete: ";
  switch (failure) {
    case FailureClass::Unreachable: return std::string(start) + "the download server could not be reached.";
    case FailureClass::ConnectionLost: return std::string(start) + "the connection to the download server was lost.";
    case FailureClass::IdentityNotConfirmed:
      return std::string(start) + "the download server's identity could not be confirmed.";
    case FailureClass::Proxy: return std::string(start) + "the proxy refused the connection.";
    case FailureClass::NoDownload: return std::string(start) + "the server has no download for now.";
    case FailureClass::ServerProblem: return std::string(start) + "the download server has a problem.";
    case FailureClass::NoRoom: return std::string(start) + "there is not enough free space.";
    case FailureClass::FolderNotWritable: return std::string(start) + "the folder cannot be written.";
    case FailureClass::ArchiveDamaged: return std::string(start) + "the downloaded archive was damaged.";
    case FailureClass::Unknown: break;
  }
  return "Installation did not complete.";
}

Box silentInstallHelpBox() {
  return {"Install Marlowvane with no window and no box:\n"
          "MarlowvaneInstaller.exe /quiet [/dir=FOLDER] [/noshortcuts] [/log=FILE]\n\n"
          "/dir=FOLDER\tinto FOLDER, a full path (else the usual folder)\n"
          "/noshortcuts\tno shortcuts on the desktop or in the Start menu\n"
          "/log=FILE\tthe run's log in FILE (else in the temporary folder)\n\n"
          "Exit codes:\n"
          "0\tinstalled\n1\tstopped\n2\tno network\n3\tthe server refused (HTTP)\n"
          "4\tthe server's identity not confirmed\n5\tnot enough space\n6\tthe folder not writable\n"
          "7\tthe archive damaged\n8\tanother installer running\n9\ta bad command line\n10\tanother failure",
          "Marlowvane Installer", MB_ICONINFORMATION};
}

Box unexpectedErrorBox() {
  return {"The installer ran into an unexpected error and stopped what it was doing.\nPlease try again.", "FATAL ERROR",
          MB_ICONERROR};
}

Box stopQuestionBox() {
  return {"Stop installing Marlowvane?\n\nWhat was downloaded is kept: the next Download continues from there.",
          "Marlowvane Installer", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2};
}

Box completedBox() { return {"Installation completed!", "Success", MB_OK}; }

Box lookupFailedBox(const std::filesystem::path& path, const std::string& reason) {
  return {"Failed to look for file:\n" + narrowFromPath(path) + "\nReason: " + reason, "Error", MB_ICONERROR};
}

Box archiveNotRemovedBox(const std::string& reason) { return {"Failed to delete zip:\n" + reason, "Error", MB_ICONERROR}; }

std::string installedText(const std::filesystem::path& folder) {
  return "Marlowvane is installed in " + narrowFromPath(folder) + ".";
}

Box gameNotStartedBox(unsigned long systemError, long shellError) {
  const std::string reason =
      systemError != 0 ? systemErrorText(systemError) : systemErrorText(static_cast<unsigned long>(shellError));
  return {"Marlowvane could not be started:\n" + reason + "\nStart it from its shortcut or its folder.", "Error",
          MB_ICONERROR};
}

// The download's messages.

Box downloadFailureBox(const DownloadOutcome& outcome, const std::string& folder, const std::string& archive) {
  using Kind = DownloadOutcome::Kind;
  switch (outcome.kind) {
    case Kind::NoCurlHandle:
      return fatalError("Failed to initialize CURL");
    case Kind::FileNotCreated:
      return fatalError(fileFailureText(outcome, archive));
    case Kind::NoRoom:
      return fatalError(downloadNoRoomText(outcome, folder));
    case Kind::ProxyRefused:
      return fatalError("Download failed: the proxy " + outcome.proxy + " refused the connection (HTTP " +
                        std::to_string(outcome.httpStatus) + ")." + proxyAdvice);
    case Kind::ProxyUnreachable:
      return fatalError("Download failed: the proxy " + outcome.proxy + " could not be reached." + proxyAdvice);
    case Kind::HttpStatus:
      return fatalError("HTTP error: " + std::to_string(outcome.httpStatus));
    case Kind::CallbackFailed:
      return fatalError("Download failed: " + outcome.failureText);
    default:  // TransferFailed, PeerRefused
      return fatalError("Download failed: " + outcome.transferText);
  }
}

Box installNoRoomBox(const DownloadOutcome& outcome, const std::string& folder) {
  return fatalError(noRoomText("install Marlowvane", folder, outcome.bytesNeeded, outcome.bytesFree));
}

Box folderNotCreatedBox(const std::string& folder, const std::filesystem::filesystem_error& error) {
  if (error.code() == std::errc::permission_denied) {
    return fatalError("Permission denied while creating directory:\n" + folder + adminRightsNotice);
  }
  return fatalError("Failed to create directory:\n" + folder + "\nReason: " + error.what());
}

Box folderFailureBox(const std::string& folder, const std::exception& error) {
  return fatalError("Unexpected error while creating directory:\n" + folder + "\nReason: " + error.what());
}

std::string downloadedLine(const std::string& archive) { return "\nDownload successful: " + archive + "\n"; }

std::string sizeText(std::uint64_t bytes) {
  const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  if (unit == 0) return std::to_string(bytes) + " bytes";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s (%llu bytes)", value, units[unit], static_cast<unsigned long long>(bytes));
  return text;
}

std::string noRoomText(const std::string& action, const std::string& folder, std::uint64_t bytesNeeded,
                       std::uint64_t bytesFree) {
  return noRoomWords(action, folder, sizeText(bytesNeeded), bytesFree);
}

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

std::optional<Box> shortcutStepBox(const ShortcutOutcome& outcome) {
  if (outcome.failedStep == ShortcutOutcome::Step::SetUpCom) return shortcutError("Failed to initialize COM");
  if (outcome.failedStep == ShortcutOutcome::Step::MakeLink) return shortcutError("Failed to create ShellLink");
  return std::nullopt;
}

Box desktopShortcutBox(bool saved) {
  if (saved) return {"Desktop shortcut created!", "Success", MB_OK};
  return {"Failed to create shortcut", "Warning", MB_ICONWARNING};
}

Box startMenuShortcutWarning() { return {"Failed to create Start menu shortcut", "Warning", MB_ICONWARNING}; }

// The uninstall's messages.

Box notRecordedBox(const std::filesystem::path& folder, const RecordFailure& failure) {
  return notRecordedBox(narrowFromPath(folder), systemErrorText(failure.error));
}

Box notRecordedBox(const std::string& folderText, const std::string& reason) {
  return {"Marlowvane is installed, but it could not be added to the installed programs:\n" + folderText +
              "\nReason: " + reason,
          "Warning", MB_ICONWARNING};
}

Box uninstallQuestion(const std::filesystem::path& folder) {
  return {"Remove Marlowvane and the files it installed from\n" + narrowFromPath(folder) +
              "?\nFiles made there since, such as saved games, are kept.",
          uninstallCaption, MB_YESNO | MB_ICONQUESTION};
}

Box uninstallOutcomeBox(const std::filesystem::path& folder, const UninstallOutcome& outcome) {
  if (outcome.record == UninstallOutcome::Record::Damaged) {
    return {"The record of the installed files is damaged, so nothing was removed:\n" +
                narrowFromPath(InstallLayout{folder}.installRecord()) +
                "\nDelete the folder yourself once you have kept what you need from it.",
            "Error", MB_ICONERROR};
  }
  if (!outcome.everythingRemoved()) {
    return {"These could not be removed, perhaps because the game is running:" + listOf(notRemovedNames(outcome)) +
                "\nClose the game and uninstall Marlowvane again; everything else was removed.",
            "Warning", MB_ICONWARNING};
  }
  return removedBox(folder, outcome);
}

Box uninstallCommandBox() {
  return {"Uninstall with: Uninstall.exe /uninstall [/quiet] FOLDER", "Error", MB_ICONERROR};
}

// The install already there.

Box secondCopyQuestion(const std::filesystem::path& installed, const std::filesystem::path& folder) {
  return {"Marlowvane is already installed in\n" + narrowFromPath(installed) + "\nInstall a second copy in\n" +
              narrowFromPath(folder) + "?\nEach copy has an entry of its own in the installed programs.",
          "Marlowvane Installer", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2};
}

Box installFolderInUseBox(const std::filesystem::path& folder) {
  return {"Marlowvane cannot be installed in\n" + narrowFromPath(folder) +
              "\nwhile another program installs or uninstalls it there.\nPress Download again once that has finished.",
          "Error", MB_ICONERROR};
}

Box uninstallFolderInUseBox(const std::filesystem::path& folder) {
  return {"Marlowvane cannot be uninstalled from\n" + narrowFromPath(folder) +
              "\nwhile another program installs or uninstalls it there.\nTry again once that has finished.",
          uninstallCaption, MB_ICONWARNING};
}
