#pragma once
// What every call of the Downloader does: its requests over one libcurl
// handle, each attempt retried within one budget, the certificate check after
// each handshake, and what decides how the call ended. ArchiveRun and
// RangeRun say what each request asks for and where its body goes.

#include <curl/curl.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "archive_download.h"
#include "response_headers.h"
#include "retry_policy.h"
#include "trust.h"

// How an attempt ended, with what the retries and the log need besides the outcome.
struct AttemptEnd {
  DownloadOutcome outcome;
  std::int64_t retryAfterMs = -1;  // HttpStatus: the wait the server asked for; -1: none
  AttemptStep step = AttemptStep::Exchange;  // TransferFailed: how far the attempt got
  bool connectionLost = false;               // TransferFailed: the other end closed or reset the connection
  std::exception_ptr failure;                // CallbackFailed
};

AttemptEnd endedAs(DownloadOutcome::Kind kind);
// A call that ends before its first request: no libcurl, or a stop; logged.
DownloadOutcome endedBeforeARequest(DownloadOutcome::Kind kind, const DownloadReports& reports);
AttemptEnd transferFailure(CURLcode code);
AttemptEnd httpStatus(long status, std::int64_t retryAfterMs = -1);

// A whole file that a fetchRange() received, for the download() right after it.
struct WholeFile {
  ResponseHeaders headers;
  std::string bytes;
};

// What a fetchRange() that ended well leaves for the call right after it, if
// that call is for the same address: the way the request went (no second
// proxy lookup), the verdicts on the server's certificates (no second check
// of the same ones), whether bytes came, and the whole file when the server
// sent it. A fetchRange() of a file's last bytes starts a new look at the
// file and takes nothing over.
struct Downloader::Handover {
  std::string link;
  std::unique_ptr<TrustVerdicts> verdicts;
  bool bytesReceived = false;
  std::optional<WholeFile> wholeFile;
};

class Downloader::Transfer {
 public:
  Transfer(Downloader& downloader, const std::string& link, const StopToken& stop, const DownloadReports& reports,
           std::unique_ptr<Handover> previous);
  virtual ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

 protected:
  // One request and its response.
  struct Attempt {
    bool checked = false;   // the certificate check ran: the connection's handshake had completed
    bool accepted = false;  // the response's body is what was asked for
    ResponseHeaders headers;
    std::optional<AttemptEnd> refusal;  // why a callback of this program ended the attempt
  };

  // The attempts, within the budget; the outcome as the caller gets it.
  DownloadOutcome transferWithRetries();
  // The outcome of the call, once it is known, with its line in the log.
  DownloadOutcome ended(const DownloadOutcome& outcome) const;
  // What this call leaves for the next one.
  std::unique_ptr<Handover> handOver();

  // Before each request: its Range (empty: none) and condition header (empty: none).
  virtual void prepareRequest() = 0;
  // At the end of a final response's headers: false ends the attempt, after refuse().
  virtual bool acceptResponse() = 0;
  // Each piece of a body; false ends the attempt.
  virtual bool takeBody(const char* data, size_t size) = 0;
  // The outcome of an accepted body that ended without a transfer error.
  virtual AttemptEnd bodyEnded() = 0;
  // What this call holds of the file: more after an attempt counts as new
  // bytes for the budget; -1 when it cannot be told (and the call fails).
  virtual std::int64_t heldBytes() = 0;
  // What ends the call when heldBytes() cannot be told: what came could not be written.
  virtual AttemptEnd notWritten() { return transferFailure(CURLE_WRITE_ERROR); }
  virtual void reportProgress(std::int64_t downloadTotal, std::int64_t downloadNow) = 0;

  void setRequest(const std::string& range, const std::string& condition);
  // Keeps the first reason a callback ended the attempt; false, for the callback to return.
  bool refuse(const AttemptEnd& refusal);
  // A refusal of a response with a status that is no answer to what was asked.
  AttemptEnd unexpectedStatus() const;
  // The outcome as the caller gets it: the texts that tell it, and the proxy
  // that a failure was the proxy's.
  DownloadOutcome described(const AttemptEnd& ended) const;
  void log(const std::string& line) const;

  Downloader& downloader;
  CURL* const curl;
  const std::string link;
  const StopToken stop;
  const DownloadReports reports;
  Attempt attempt;
  bool anyBytesReceived = false;  // of the file, in this call or the one it continues

 private:
  static size_t onBody(char* data, size_t size, size_t count, void* transfer);
  static size_t onHeaderLine(char* data, size_t size, size_t count, void* transfer);
  static int onTransferInfo(void* transfer, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t);
  static int onConnected(void* transfer, char*, char*, int, int);
  static int onSocketClosed(void* downloader, curl_socket_t socket);

  void setTransferOptions();
  AttemptEnd attemptsWithinBudget();
  AttemptEnd runAttempt(std::int64_t budgetLeftMs, int attemptNumber);
  AttemptEnd outcomeOf(CURLcode code);
  AttemptStep stepReached(CURLcode code) const;
  void logResponse() const;
  void logAttemptEnd(int attemptNumber) const;
  bool waitBeforeAttempt(std::int64_t milliseconds, int nextAttempt, const AttemptEnd& failed);
  void announceGivingUp(int attemptNumber) const;

  const bool continued;  // the first request goes the way the call before it went
  std::unique_ptr<TrustVerdicts> verdicts;  // a reconnection to the same server is not checked twice
  char errorText[CURL_ERROR_SIZE] = {};
  curl_slist* requestHeaders = nullptr;
  std::string requestRange, requestCondition;  // of the attempt, for its line in the log
  AttemptStep lastStep = AttemptStep::Exchange;  // of the attempt that ended the call
};
