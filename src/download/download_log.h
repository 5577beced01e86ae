#pragma once
// The lines the Downloader gives the run's log, a few plain words each: the
// requests with their ranges and validators, the certificates' verdicts, the
// responses, what came and how long it took, each wait and why, and how a
// call ended. No line holds a credential or a query's values.

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "archive_download.h"
#include "response_headers.h"
#include "transfer.h"
#include "trust.h"

// "request 2: https://host/path?name, Range bytes=1000-, If-Range: "v1""
std::string requestLine(int number, const std::string& link, const std::string& range, const std::string& condition);
std::string certificatesLine(const std::string& host, const TrustVerdict& verdict);
// redirectTarget: where libcurl goes next, null when it does not follow the response.
std::string responseLine(const ResponseHeaders& headers, const char* redirectTarget);
std::string requestEndLine(int number, curl_off_t bytesReceived, curl_off_t microseconds);
std::string waitLine(std::int64_t milliseconds, int nextAttempt, const AttemptEnd& failed);
// The whole file that the range read before a download received, which it takes as its body.
std::string handedOverLine(size_t bytes);

// The outcome of a call, after its line in the log: how it ended and, for a
// transfer failure, in which step of its last attempt.
DownloadOutcome loggedEnd(const LogLine& log, const DownloadOutcome& outcome, AttemptStep step);
