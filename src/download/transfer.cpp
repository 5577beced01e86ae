#include "transfer.h"

#include <windows.h>

#include <algorithm>
#include <new>

#include "download_log.h"
#include "proxy_route.h"
#include "retry_policy.h"
#include "trust.h"
#include "url_parts.h"

namespace {

const char* const userAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";

// Each socket read is costly under Wine: a large receive buffer gives four to
// five times the throughput of libcurl's 16 KiB default there.
const long receiveBufferBytes = 512 * 1024;

// Copies no text, so that it cannot fail where memory has run out.
AttemptEnd callbackFailure() noexcept {
  AttemptEnd ended;
  ended.outcome.kind = DownloadOutcome::Kind::CallbackFailed;
  ended.failure = std::current_exception();
  return ended;
}

bool mayRetry(const AttemptEnd& ended) {
  const DownloadOutcome& outcome = ended.outcome;
  if (outcome.kind == DownloadOutcome::Kind::HttpStatus) return mayRetry(AttemptFailure{CURLE_OK, outcome.httpStatus});
  if (outcome.kind != DownloadOutcome::Kind::TransferFailed) return false;
  return mayRetry(
      AttemptFailure{static_cast<CURLcode>(outcome.transferCode), 0, ended.step, ended.connectionLost});
}

// Whether the other end has closed or reset the connection. libcurl's
// sockets do not block: on a connection still open a look at what came
// would have to wait, whatever ended the transfer on this side. (Wine
// answers 0 for a socket that never connected, where Windows fails with
// WSAENOTCONN; only a handshake's failure, after a connection, asks.)
bool endedByOtherEnd(curl_socket_t socket) {
  char byte = 0;
  const int received = recv(socket, &byte, 1, MSG_PEEK);
  if (received >= 0) return received == 0;
  const int error = WSAGetLastError();
  return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENETRESET || error == WSAESHUTDOWN;
}

// What an exception that ended the transfer said.
std::string callbackFailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return curl_easy_strerror(CURLE_OUT_OF_MEMORY);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an unexpected error";
  }
}

// A body with neither a length nor chunked encoding ends when the server
// closes the connection.
bool endsAtClose(const ResponseHeaders& headers) { return headers.contentLength < 0 && !headers.chunked; }

}  // namespace

DownloadOutcome endedBeforeARequest(DownloadOutcome::Kind kind, const DownloadReports& reports) {
  return loggedEnd(reports.log, endedAs(kind).outcome, AttemptStep::Connect);
}

AttemptEnd endedAs(DownloadOutcome::Kind kind) {
  AttemptEnd ended;
  ended.outcome.kind = kind;
  return ended;
}

AttemptEnd transferFailure(CURLcode code) {
  AttemptEnd ended = endedAs(DownloadOutcome::Kind::TransferFailed);
  ended.outcome.transferCode = code;
  return ended;
}

AttemptEnd httpStatus(long status, std::int64_t retryAfterMs) {
  AttemptEnd ended = endedAs(DownloadOutcome::Kind::HttpStatus);
  ended.outcome.httpStatus = status;
  ended.retryAfterMs = retryAfterMs;
  return ended;
}

Downloader::Transfer::Transfer(Downloader& downloader, const std::string& link, const StopToken& stop,
                               const DownloadReports& reports, std::unique_ptr<Handover> previous)
    : downloader(downloader),
      curl(downloader.curlHandle),
      link(link),
      stop(stop),
      reports(reports),
      continued(previous != nullptr),
      verdicts(previous ? std::move(previous->verdicts) : std::make_unique<TrustVerdicts>(nullptr)) {
  anyBytesReceived = previous && previous->bytesReceived;
  setTransferOptions();
}

// The handle outlives the call and keeps its options, the proxy's among them,
// for the next one: none of them may point into this call.
Downloader::Transfer::~Transfer() {
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  for (CURLoption data : {CURLOPT_WRITEDATA, CURLOPT_HEADERDATA, CURLOPT_XFERINFODATA, CURLOPT_PREREQDATA}) {
    curl_easy_setopt(curl, data, nullptr);
  }
  curl_slist_free_all(requestHeaders);
}

std::unique_ptr<Downloader::Handover> Downloader::Transfer::handOver() {
  auto handover = std::make_unique<Handover>();
  handover->link = link;
  handover->verdicts = std::move(verdicts);
  handover->bytesReceived = anyBytesReceived;
  return handover;
}

// The callbacks let no exception into libcurl: each one ends the transfer
// with what happened.
size_t Downloader::Transfer::onBody(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  try {
    if (transfer->attempt.accepted) transfer->anyBytesReceived = true;
    return transfer->takeBody(data, size * count) ? size * count : 0;
  } catch (...) {
    transfer->refuse(callbackFailure());
    return 0;
  }
}

// Each header line of each response; at the end of the final response's
// headers, decides what its body is before a byte of it is taken.
size_t Downloader::Transfer::onHeaderLine(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  try {
    transfer->downloader.proxyRoute->onHeaderLine(data, size * count);
    // Trailers of a chunked body come here too, after the body has been accepted.
    const bool endOfHeaders = (size * count == 2 && data[0] == '\r') || (size * count == 1 && data[0] == '\n');
    if (transfer->attempt.accepted || !endOfHeaders) return size * count;
    transfer->attempt.headers = readResponseHeaders(transfer->curl);
    const ResponseHeaders& headers = transfer->attempt.headers;
    if (headers.status < 200) return size * count;
    transfer->logResponse();
    if (headers.status >= 300 && headers.status < 400 && headers.location) {
      // The next request goes over a connection whose handshake may be still to come.
      transfer->attempt.checked = false;
      return size * count;
    }
    return transfer->acceptResponse() ? size * count : 0;
  } catch (...) {
    transfer->refuse(callbackFailure());
    return 0;
  }
}

// libcurl calls it at least once a second, also while nothing arrives.
int Downloader::Transfer::onTransferInfo(void* context, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t,
                                         curl_off_t) {
  auto* transfer = static_cast<Transfer*>(context);
  try {
    if (transfer->stop.stopRequested()) {
      transfer->refuse(endedAs(DownloadOutcome::Kind::Stopped));
      return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
    }
    transfer->reportProgress(downloadTotal, downloadNow);
    return 0;
  } catch (...) {
    transfer->refuse(callbackFailure());
    return 1;
  }
}

// Runs before every request, on a new connection after its TLS handshake.
int Downloader::Transfer::onConnected(void* context, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(context);
  try {
    transfer->attempt.checked = true;
    curl_tlssessioninfo* session = nullptr;
    char* url = nullptr;
    curl_easy_getinfo(transfer->curl, CURLINFO_TLS_SSL_PTR, &session);
    curl_easy_getinfo(transfer->curl, CURLINFO_EFFECTIVE_URL, &url);
    const std::string host = url ? UrlParts(url).part(CURLUPART_HOST) : "";
    TrustVerdict verdict;
    verdict.refusal = "the connection shows no certificate";
    if (session && session->backend == CURLSSLBACKEND_SCHANNEL && url) {
      verdict = transfer->verdicts->isTrustedServer(session->internals, host);
    }
    transfer->log(certificatesLine(host, verdict));
    if (verdict) return CURL_PREREQFUNC_OK;
    AttemptEnd refusal = endedAs(DownloadOutcome::Kind::PeerRefused);
    refusal.outcome.transferCode = CURLE_PEER_FAILED_VERIFICATION;
    refusal.outcome.trustRefusal = verdict.refusal;
    transfer->refuse(refusal);
  } catch (...) {
    transfer->refuse(callbackFailure());
  }
  return CURL_PREREQFUNC_ABORT;
}

// libcurl closes a connection that failed, and the sockets of its attempts
// to connect, before the transfer returns; a connection kept for later is
// closed in a later call, or when the handle is cleaned up.
int Downloader::Transfer::onSocketClosed(void* context, curl_socket_t socket) {
  static_cast<Downloader*>(context)->lastConnectionLost = endedByOtherEnd(socket);
  return closesocket(socket) == 0 ? 0 : 1;
}

void Downloader::Transfer::setTransferOptions() {
  curl_easy_setopt(curl, CURLOPT_URL, link.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // libcurl 7.88 follows redirects without end by default; later releases stop at 30.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent);
  // The archive is code the user will run: never fetch it, or follow a
  // redirect to it, over anything but HTTPS.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, onConnected);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
  // Each connection keeps these from its start, and may outlive this call:
  // the Downloader outlives its handle's connections.
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, onSocketClosed);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &downloader);
  // Wine's Schannel hands libcurl a TLS close_notify as an empty decrypted
  // buffer with SEC_E_OK (never SEC_I_CONTEXT_EXPIRED), which libcurl cannot
  // tell from no data yet: a body without a length that a server ends so,
  // leaving the connection open, ends at this stall limit and is retried.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receiveBufferBytes);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  // A reconnection resumes the TLS session where Schannel offers it (libcurl's
  // default, kept on purpose): the handshake after a drop is then shorter.
  curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  // A proxy's answer to CONNECT would otherwise look like the final response.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

DownloadOutcome Downloader::Transfer::transferWithRetries() { return described(attemptsWithinBudget()); }

// The waits and the attempts that bring no new byte spend one budget.
AttemptEnd Downloader::Transfer::attemptsWithinBudget() {
  const std::int64_t unitMs = downloader.retryWaitUnitMs;
  int attemptsWithoutNewBytes = 0;
  ULONGLONG lastNewBytes = GetTickCount64();
  for (int attemptNumber = 1;;) {
    const std::int64_t before = heldBytes();
    const std::int64_t spentMs = static_cast<std::int64_t>(GetTickCount64() - lastNewBytes);
    AttemptEnd ended = before < 0 ? notWritten() : runAttempt(retryBudgetLeftMs(spentMs, unitMs), attemptNumber);
    const std::int64_t after = heldBytes();
    if (after < 0) return notWritten();
    if (!mayRetry(ended)) return ended;
    if (after > before) lastNewBytes = GetTickCount64();
    attemptsWithoutNewBytes = after > before ? 0 : attemptsWithoutNewBytes + 1;
    const std::optional<std::int64_t> waitMs =
        retryWaitMs(static_cast<std::int64_t>(GetTickCount64() - lastNewBytes), attemptsWithoutNewBytes,
                    ended.retryAfterMs, unitMs);
    if (!waitMs) {
      if (attemptNumber > 1) announceGivingUp(attemptNumber);
      ended.outcome.gaveUp = true;
      return ended;
    }
    if (!waitBeforeAttempt(*waitMs, ++attemptNumber, ended)) return endedAs(DownloadOutcome::Kind::Stopped);
  }
}

AttemptEnd Downloader::Transfer::runAttempt(std::int64_t budgetLeftMs, int attemptNumber) {
  if (stop.stopRequested()) return endedAs(DownloadOutcome::Kind::Stopped);
  // Each attempt starts again at the first address, maybe through another
  // proxy; but the request that continues a range read well goes the same way.
  if (attemptNumber == 1 && continued) {
    downloader.proxyRoute->continueTo(link, reports.log);
  } else {
    downloader.proxyRoute->apply(curl, link, reports.log);
  }
  attempt = Attempt();
  prepareRequest();
  // No stall outlasts the budget, nor the stall limit; a connection that
  // nobody answers ends with the budget too, but has at least ten seconds,
  // so that the last attempt fails for its own reason, not for lack of time.
  const long stallSeconds = static_cast<long>(std::clamp<std::int64_t>((budgetLeftMs + 999) / 1000, 1,
                                                                       downloader.stallTimeoutSeconds));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(budgetLeftMs, 10000)));
  errorText[0] = '\0';
  downloader.lastConnectionLost = false;
  log(requestLine(attemptNumber, link, requestRange, requestCondition));
  const CURLcode code = curl_easy_perform(curl);
  logAttemptEnd(attemptNumber);
  return outcomeOf(code);
}

void Downloader::Transfer::setRequest(const std::string& range, const std::string& condition) {
  requestRange = range;
  requestCondition = condition;
  curl_slist_free_all(requestHeaders);
  requestHeaders = condition.empty() ? nullptr : curl_slist_append(nullptr, condition.c_str());
  curl_easy_setopt(curl, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, requestHeaders);
}

AttemptEnd Downloader::Transfer::outcomeOf(CURLcode code) {
  lastStep = stepReached(code);
  if (attempt.refusal) return *attempt.refusal;
  // A proxy that refused the tunnel will refuse it again: no retry.
  if (downloader.proxyRoute->refusedTunnel()) return endedAs(DownloadOutcome::Kind::ProxyRefused);
  // Wine's Schannel reports the close that ends such a body as a receive
  // failure even when all of it arrived; what the body must hold is checked after.
  if (code == CURLE_RECV_ERROR && attempt.accepted && endsAtClose(attempt.headers)) code = CURLE_OK;
  if (code != CURLE_OK) {
    AttemptEnd failure = transferFailure(code);
    failure.step = lastStep;
    failure.connectionLost = downloader.lastConnectionLost;
    return failure;
  }
  if (attempt.accepted) return bodyEnded();
  return unexpectedStatus();
}

// The certificate check runs once the handshake has completed, and a TLS
// error comes only from a handshake begun. Else libcurl names the local
// port of the transfer's connection once it has connected (0 before, as
// each transfer starts anew); its connect time would count the handshake
// too, and is never there when the handshake failed.
AttemptStep Downloader::Transfer::stepReached(CURLcode code) const {
  if (attempt.checked) return AttemptStep::Exchange;
  if (code == CURLE_SSL_CONNECT_ERROR) return AttemptStep::Handshake;
  long localPort = 0;
  curl_easy_getinfo(curl, CURLINFO_LOCAL_PORT, &localPort);
  return localPort > 0 ? AttemptStep::Handshake : AttemptStep::Connect;
}

AttemptEnd Downloader::Transfer::unexpectedStatus() const {
  return httpStatus(attempt.headers.status, attempt.headers.retryAfterMs);
}

bool Downloader::Transfer::refuse(const AttemptEnd& refusal) {
  if (!attempt.refusal) attempt.refusal = refusal;
  return false;
}

DownloadOutcome Downloader::Transfer::described(const AttemptEnd& ended) const {
  using Kind = DownloadOutcome::Kind;
  DownloadOutcome outcome = ended.outcome;
  if (outcome.kind == Kind::CallbackFailed) outcome.failureText = callbackFailureText(ended.failure);
  const bool refused = outcome.kind == Kind::ProxyRefused;
  const std::optional<ProxyFailure> proxyFailure =
      refused || outcome.kind == Kind::TransferFailed
          ? downloader.proxyRoute->failure(refused ? CURLE_PROXY : static_cast<CURLcode>(outcome.transferCode))
          : std::nullopt;
  if (proxyFailure) {
    outcome.kind = proxyFailure->refused ? Kind::ProxyRefused : Kind::ProxyUnreachable;
    outcome.proxy = proxyFailure->proxy;
    outcome.httpStatus = proxyFailure->connectStatus;
  }
  if (outcome.transferCode != CURLE_OK) {
    outcome.transferText = curl_easy_strerror(static_cast<CURLcode>(outcome.transferCode));
    outcome.transferStep = errorText;
  }
  return outcome;
}

void Downloader::Transfer::log(const std::string& line) const {
  if (reports.log) reports.log(line);
}

void Downloader::Transfer::logResponse() const {
  char* target = nullptr;
  if (attempt.headers.location) curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target);
  log(responseLine(attempt.headers, target));
}

void Downloader::Transfer::logAttemptEnd(int attemptNumber) const {
  if (!reports.log) return;
  curl_off_t received = 0, microseconds = 0;
  curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &microseconds);
  log(requestEndLine(attemptNumber, received, microseconds));
}

DownloadOutcome Downloader::Transfer::ended(const DownloadOutcome& outcome) const {
  return loggedEnd(reports.log, outcome, lastStep);
}

// False when a stop was asked for, which ends the wait at once.
bool Downloader::Transfer::waitBeforeAttempt(std::int64_t milliseconds, int nextAttempt, const AttemptEnd& failed) {
  const long status = failed.outcome.httpStatus;
  log(waitLine(milliseconds, nextAttempt, failed));
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    if (reports.retryWait) {
      reports.retryWait({status, static_cast<long>((end - now + 999) / 1000), nextAttempt, anyBytesReceived, false});
    }
    if (stop.waitFor(static_cast<DWORD>(std::min<ULONGLONG>(end - now, 100)))) return false;
  }
  return true;
}

// So that no wait is shown while the call's failure is.
void Downloader::Transfer::announceGivingUp(int attemptNumber) const {
  if (reports.retryWait) reports.retryWait({0, 0, attemptNumber, anyBytesReceived, true});
}
