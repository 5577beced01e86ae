/*
 * Builds each log line as a string and leaves the writing to the caller, except in loggedEnd(),
 * which passes its line to the log itself. The functions keep no state, so they can be called in
 * any order. The requested link and a redirect's target both go through UrlParts::forLog() before
 * they enter a line. Optional details are appended only when their field differs from its unset
 * value, such as -1, 0 or an empty string.
 */
#include "download_log.h"

#include <cstdio>

#include "url_parts.h"

namespace {

const char* stepText(AttemptStep step) {
  switch (step) {
    case AttemptStep::Connect: return "while connecting";
    case AttemptStep::Handshake: return "in the TLS handshake";
    case AttemptStep::Exchange: return "in the request";
  }
  // Reached only by a value outside the three steps; the line then names no step.
  return "";
}

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// Any kind other than HttpStatus is explained by its curl code, so transferCode must hold a
// CURLcode here.
std::string waitReason(const AttemptEnd& failed) {
  const DownloadOutcome& outcome = failed.outcome;
  if (outcome.kind == DownloadOutcome::Kind::HttpStatus) {
    return "the server answered " + std::to_string(outcome.httpStatus) +
           (failed.retryAfterMs >= 0 ? " and asked for the wait" : "");
  }
  return std::string(curl_easy_strerror(static_cast<CURLcode>(outcome.transferCode))) + " " + stepText(failed.step) +
         (failed.connectionLost ? ", the connection closed by the other end" : "");
}

std::string rangeText(const ResponseHeaders& headers) {
  return std::to_string(headers.rangeStart) + "-" + std::to_string(headers.rangeEnd) + "/" +
         (headers.rangeTotal >= 0 ? std::to_string(headers.rangeTotal) : "*");
}

// A refused certificate is told by the outcome's kind, since AttemptStep has no value for it; the
// kind therefore overrides the step.
std::string failureText(const DownloadOutcome& outcome, AttemptStep step) {
  const bool refused = outcome.kind == DownloadOutcome::Kind::PeerRefused;
  std::string text = ", curl " + std::to_string(outcome.transferCode) + " (" + outcome.transferText + ") " +
                     (refused ? "in the certificate check" : stepText(step));
  if (!outcome.transferStep.empty()) text += ": " + outcome.transferStep;
  return text;
}

}  // namespace

// range comes without its unit, as in "1000-", while condition is a complete header.
std::string requestLine(int number, const std::string& link, const std::string& range, const std::string& condition) {
  return "request " + std::to_string(number) + ": " + UrlParts(link).forLog() +
         (range.empty() ? "" : ", Range bytes=" + range) + (condition.empty() ? "" : ", " + condition);
}

std::string certificatesLine(const std::string& host, const TrustVerdict& verdict) {
  return "certificates of " + host + (verdict ? ": trusted" : ": refused, " + verdict.refusal);
}

std::string responseLine(const ResponseHeaders& headers, const char* redirectTarget) {
  std::string line = "response " + std::to_string(headers.status);
  // The line of a followed redirect stops here, because the details below describe a body that is
  // not the file's.
  if (redirectTarget) return line + ", redirect to " + UrlParts(redirectTarget).forLog();
  if (headers.contentLength >= 0) line += ", " + std::to_string(headers.contentLength) + " bytes";
  if (headers.contentLength < 0) line += headers.chunked ? ", chunked" : ", no length";
  if (headers.rangeStart >= 0) line += ", bytes " + rangeText(headers);
  if (!headers.etag.empty()) line += ", ETag " + headers.etag;
  if (!headers.lastModified.empty()) line += ", Last-Modified " + headers.lastModified;
  // readResponseHeaders() stores whole seconds times 1000, so the division loses nothing: 120000
  // gives "120 s".
  if (headers.retryAfterMs >= 0) line += ", Retry-After " + std::to_string(headers.retryAfterMs / 1000) + " s";
  return line;
}

std::string requestEndLine(int number, curl_off_t bytesReceived, curl_off_t microseconds) {
  return "request " + std::to_string(number) + " ended: " + std::to_string(bytesReceived) + " bytes received in " +
         secondsText(static_cast<double>(microseconds) / 1e6);
}

std::string waitLine(std::int64_t milliseconds, int nextAttempt, const AttemptEnd& failed) {
  // The cast comes before the division to keep the fraction: 1500 gives "1.50 s", not "1.00 s".
  return "waiting " + secondsText(static_cast<double>(milliseconds) / 1000) + " before request " +
         std::to_string(nextAttempt) + ": " + waitReason(failed);
}

std::string handedOverLine(size_t bytes) {
  return "the whole file came with the range read before: " + std::to_string(bytes) + " bytes";
}

// Returns the outcome unchanged, with or without a log, so a caller can wrap its return value in
// this call.
DownloadOutcome loggedEnd(const LogLine& log, const DownloadOutcome& outcome, AttemptStep step) {
  if (!log) return outcome;
  std::string line = std::string("ended: ") + kindName(outcome.kind);
  if (outcome.httpStatus != 0) line += ", HTTP " + std::to_string(outcome.httpStatus);
  if (!outcome.proxy.empty()) line += ", proxy " + outcome.proxy;
  if (outcome.kind == DownloadOutcome::Kind::NoRoom) {
    line += ", " + std::to_string(outcome.bytesNeeded) + " bytes needed, " + std::to_string(outcome.bytesFree) + " free";
  }
  // The step matters only with a curl error; for other ends it is left out.
  if (outcome.transferCode != CURLE_OK) line += failureText(outcome, step);
  if (!outcome.trustRefusal.empty()) line += ", " + outcome.trustRefusal;
  if (!outcome.failureText.empty()) line += ", " + outcome.failureText;
  if (outcome.fileError != 0) line += ", errno " + std::to_string(outcome.fileError);
  if (outcome.gaveUp) line += ", gave up after the retries";
  log(line);
  return outcome;
}
