#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <system_error>

namespace {

// The download's words.

const char* const adminRightsNotice =
    "\nThis usually happens when you try to install Marlowvane into folders that require admin rights, "
    "but you didn't select the admin installer during the download. "
    "Please make sure you have the correct installer and download it again if necessary.";

const char* const proxyAdvice = "\nCheck the proxy settings, or ask your network administrator.";

Box fatalError(const std::string& text) { return {text, "FATAL ERROR", MB_ICONERROR}; }

std::string fileFailureText(const DownloadOutcome& outcome, const std::string& archive) {
  if (outcome.fileError == EACCES) return "Permission denied while accessing file:\n" + archive + adminRightsNotice;
  return "Failed to create file:\n" + archive + "\nReason: " + std::strerror(outcome.fileError);
}

// The unpacking's words.

// The shortcuts' words.

// The uninstall's words.

}  // namespace

// The download's messages.

Box downloadFailureBox(const DownloadOutcome& outcome, const std::string& folder, const std::string& archive) {
  using Kind = DownloadOutcome::Kind;
  switch (outcome.kind) {
    case Kind::NoCurlHandle:
      return fatalError("Failed to initialize CURL");
    case Kind::FileNotCreated:
      return fatalError(fileFailureText(outcome, archive));
    case Kind::NoRoom:
      return fatalError(noRoomText("download Marlowvane", folder, outcome.bytesNeeded, outcome.bytesFree));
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
  return "Not enough free space to " + action + " into:\n" + folder + "\nSpace needed: " + sizeText(bytesNeeded) +
         "\nSpace free: " + sizeText(bytesFree) + "\nFree some space or choose another folder.";
}

// The unpacking's messages.

// The shortcuts' messages.

// The uninstall's messages.
