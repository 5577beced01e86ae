#include "archive_download.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "narrow_path.h"
#include "peer_verification.h"

namespace {

const char* const userAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";

// Each socket read is costly under Wine: a large receive buffer gives four to
// five times the throughput of libcurl's 16 KiB default there.
const long receiveBufferBytes = 512 * 1024;

const char* const adminRightsNotice =
    "\nThis usually happens when you try to install Marlowvane into folders that require admin rights, "
    "but you didn't select the admin installer during the download. "
    "Please make sure you have the correct installer and download it again if necessary.";

void showFatalError(const std::string& text) { MessageBoxA(nullptr, text.c_str(), "FATAL ERROR", MB_ICONERROR); }

void showTransferError(CURLcode code) { showFatalError(std::string("Download failed: ") + curl_easy_strerror(code)); }

bool createFolder(const std::string& folder) {
  try {
    std::filesystem::create_directories(pathFromNarrow(folder));
    return true;
  } catch (const std::filesystem::filesystem_error& error) {
    if (error.code() == std::errc::permission_denied) {
      showFatalError("Permission denied while creating directory:\n" + folder + adminRightsNotice);
    } else {
      showFatalError("Failed to create directory:\n" + folder + "\nReason: " + error.what());
    }
  } catch (const std::exception& error) {
    showFatalError("Unexpected error while creating directory:\n" + folder + "\nReason: " + error.what());
  }
  return false;
}

FILE* openArchiveFile(const std::string& archivePath) {
  FILE* file = nullptr;
  errno_t error = fopen_s(&file, archivePath.c_str(), "wb");
  if (error == 0 && file) return file;
  if (error == EACCES) {
    showFatalError("Permission denied while accessing file:\n" + archivePath + adminRightsNotice);
  } else {
    showFatalError("Failed to create file:\n" + archivePath + "\nReason: " + std::strerror(error));
  }
  return nullptr;
}

std::string hostOf(const std::string& url) {
  std::string host;
  CURLU* parsed = curl_url();
  char* part = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
    curl_free(part);
  }
  curl_url_cleanup(parsed);
  return host;
}

size_t writeCallback(char* data, size_t size, size_t count, void* stream) {
  return fwrite(data, size, count, static_cast<FILE*>(stream));
}

}  // namespace

int transferInfoCallback(void* downloader, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t) {
  auto* self = static_cast<Downloader*>(downloader);
  if (self && self->progressCallback) self->progressCallback(downloadTotal, downloadNow);
  return 0;
}

// Runs after every TLS handshake, before the request goes out.
int verifyPeerCallback(void* downloader, char*, char*, int, int) {
  auto* self = static_cast<Downloader*>(downloader);
  curl_tlssessioninfo* session = nullptr;
  char* url = nullptr;
  curl_easy_getinfo(self->curlHandle, CURLINFO_TLS_SSL_PTR, &session);
  curl_easy_getinfo(self->curlHandle, CURLINFO_EFFECTIVE_URL, &url);
  bool trusted = session && session->backend == CURLSSLBACKEND_SCHANNEL && url &&
                 isTrustedServer(session->internals, hostOf(url));
  self->peerRejected = !trusted;
  return trusted ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

std::string toDirectDownloadLink(const std::string& link) {
  std::string direct = link;
  size_t disabled = direct.find("dl=0");
  if (disabled != std::string::npos) return direct.replace(disabled, 4, "dl=1");
  if (direct.find("dl=1") != std::string::npos) return direct;
  return direct + (direct.find('?') == std::string::npos ? "?dl=1" : "&dl=1");
}

Downloader::Downloader() : curlHandle(curl_easy_init()), archiveFile(nullptr) {}

Downloader::~Downloader() {
  if (curlHandle) curl_easy_cleanup(curlHandle);
  if (archiveFile) fclose(archiveFile);
}

int Downloader::download(const std::string& url, const std::string& folder, ProgressCallback progress) {
  progressCallback = std::move(progress);
  if (!curlHandle) {
    showFatalError("Failed to initialize CURL");
    return NoCurlHandle;
  }
  if (!createFolder(folder)) return FolderOrFileNotCreated;

  const std::string link = toDirectDownloadLink(url);
  const std::string archivePath = folder + "\\Marlowvane.zip";
  archiveFile = openArchiveFile(archivePath);
  if (!archiveFile) return FolderOrFileNotCreated;

  setTransferOptions(link);
  peerRejected = false;
  return finishTransfer(curl_easy_perform(curlHandle), archivePath);
}

void Downloader::setTransferOptions(const std::string& link) {
  curl_easy_setopt(curlHandle, CURLOPT_URL, link.c_str());
  curl_easy_setopt(curlHandle, CURLOPT_WRITEFUNCTION, writeCallback);
  curl_easy_setopt(curlHandle, CURLOPT_WRITEDATA, archiveFile);
  curl_easy_setopt(curlHandle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curlHandle, CURLOPT_XFERINFOFUNCTION, transferInfoCallback);
  curl_easy_setopt(curlHandle, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curlHandle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curlHandle, CURLOPT_USERAGENT, userAgent);
  // The archive is code the user will run: never fetch it, or follow a
  // redirect to it, over anything but HTTPS.
  curl_easy_setopt(curlHandle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curlHandle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curlHandle, CURLOPT_PREREQFUNCTION, verifyPeerCallback);
  curl_easy_setopt(curlHandle, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(curlHandle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curlHandle, CURLOPT_LOW_SPEED_TIME, stallTimeoutSeconds);
  curl_easy_setopt(curlHandle, CURLOPT_BUFFERSIZE, receiveBufferBytes);
  proxyRoute.apply(curlHandle, link);
}

int Downloader::finishTransfer(CURLcode result, const std::string& archivePath) {
  if (peerRejected) result = CURLE_PEER_FAILED_VERIFICATION;
  if (result != CURLE_OK) {
    const std::string proxyFailure = proxyRoute.failureMessage(result);
    if (proxyFailure.empty()) {
      showTransferError(result);
    } else {
      showFatalError(proxyFailure);
    }
    closeArchiveFile();
    return TransferFailed;
  }
  long status = 0;
  curl_easy_getinfo(curlHandle, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    showFatalError("HTTP error: " + std::to_string(status));
    closeArchiveFile();
    return HttpStatusNotOk;
  }
  // Data still buffered is written only now; a failure here is a broken archive.
  if (!closeArchiveFile()) {
    showTransferError(CURLE_WRITE_ERROR);
    return TransferFailed;
  }
  std::cout << "\nDownload successful: " << archivePath << std::endl;
  return Success;
}

bool Downloader::closeArchiveFile() {
  // Flushed apart because Wine's fclose does not report a failed final flush.
  bool written = fflush(archiveFile) == 0 && !ferror(archiveFile);
  bool closed = fclose(archiveFile) == 0;
  archiveFile = nullptr;
  return written && closed;
}
