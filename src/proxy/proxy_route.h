#pragma once
// Sends a transfer through the proxy named for each host it reaches: by the
// proxy environment variables where they are set (libcurl reads them), else
// by the user's Windows settings, chosen again when a redirect leaves the host.
// Of several proxies named, the first that accepts a connection is taken.

#include <curl/curl.h>

#include <optional>
#include <string>

#include "run_log.h"

// One WinHTTP session for the proxy lookups of many transfers, so that
// WinHTTP keeps what automatic detection found and the scripts it fetched
// (Wine's WinHTTP keeps neither: there each lookup costs the same).
class ProxyLookups {
 public:
  ProxyLookups() = default;
  ~ProxyLookups();
  ProxyLookups(const ProxyLookups&) = delete;
  ProxyLookups& operator=(const ProxyLookups&) = delete;

  // The session (an HINTERNET), opened at the first call; null when WinHTTP cannot open one.
  void* session();

 private:
  void* handle = nullptr;
};

// What a proxy had to do with a failed transfer.
struct ProxyFailure {
  bool refused = false;    // it answered the tunnel's CONNECT with a refusal; else it could not be reached
  std::string proxy;       // its host and port as shown to a user: never a password
  long connectStatus = 0;  // refused: its answer to CONNECT
};

class ProxyRoute {
 public:
  explicit ProxyRoute(ProxyLookups& lookups) : lookups(lookups) {}

  // Sets the proxy options of handle for a transfer of url. Each proxy
  // chosen, for url and for the hosts its redirects lead to, is a line of
  // the log, shown without credentials.
  void apply(CURL* handle, const std::string& url, const LogLine& log);

  // For the next transfer of url on the same handle, right after one that
  // ended well: the proxy stays when it was chosen for url's host, and is
  // chosen again only when a redirect had moved the route elsewhere.
  void continueTo(const std::string& url, const LogLine& log);

  // Re-chooses the proxy when a redirect leaves the host; the transfer's
  // header callback passes every line on to it.
  void onHeaderLine(const char* data, size_t length);

  // The proxy answered the tunnel's CONNECT with a refusal.
  bool refusedTunnel() const;

  // For a transfer that the proxy refused or that could not reach a proxy
  // of the Windows settings; none for any other outcome.
  std::optional<ProxyFailure> failure(CURLcode result) const;

 private:
  void routeTo(const std::string& url);
  long tunnelStatus() const;

  ProxyLookups& lookups;
  LogLine log;
  CURL* handle = nullptr;
  std::string origin;  // scheme, host and port the proxy was chosen for
  std::string proxy;   // "" for a direct connection
  bool fromEnvironment = false;
  bool locationSeen = false;
};
