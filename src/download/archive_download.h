#pragma once
// Fetches the game's archive over HTTPS into "Marlowvane.zip" inside the
// install folder, reporting progress and showing its own failures.

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "proxy_route.h"

// (total bytes expected, 0 while unknown; bytes received so far)
using ProgressCallback = std::function<void(std::int64_t total, std::int64_t received)>;

// Adds the query parameter that makes the server send the file itself.
std::string toDirectDownloadLink(const std::string& link);

class Downloader {
 public:
  // Result codes of download().
  enum Result { Success = 0, NoCurlHandle = 1, FolderOrFileNotCreated = 2, TransferFailed = 3, HttpStatusNotOk = 4 };

  Downloader();
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Blocks until the transfer has ended; every failure has been shown in a
  // message box by the time it returns.
  int download(const std::string& url, const std::string& folder, ProgressCallback progress);

  // A transfer slower than 1 byte a second for this many seconds fails.
  void setStallTimeout(long seconds) { stallTimeoutSeconds = seconds; }

 private:
  friend int transferInfoCallback(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  friend int verifyPeerCallback(void*, char*, char*, int, int);

  void setTransferOptions(const std::string& link);
  int finishTransfer(CURLcode result, const std::string& archivePath);
  bool closeArchiveFile();

  CURL* curlHandle;
  FILE* archiveFile;
  ProgressCallback progressCallback;
  long stallTimeoutSeconds = 60;
  bool peerRejected = false;
  ProxyRoute proxyRoute;
};
