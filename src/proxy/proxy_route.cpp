#include "proxy_route.h"

#include <windows.h>
#include <winhttp.h>

#include <initializer_list>
#include <vector>

#include "text.h"
#include "url_parts.h"
#include "windows_proxies.h"

namespace {

// A proxy that has not accepted a connection by then counts as not answering.
const long proxyProbeTimeoutMs = 3000;

// The first of the variables that is set; like libcurl on Windows, read
// with GetEnvironmentVariableA, empty meaning unset.
std::string environmentValue(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size <= 1) continue;
    std::string value(size, '\0');
    value.resize(GetEnvironmentVariableA(name, value.data(), size));
    if (!value.empty()) return value;
  }
  return "";
}

// The variables libcurl reads for an HTTPS address, in its order.
std::string environmentProxy() { return environmentValue({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}); }

// libcurl goes direct, whatever the proxy, to the hosts no_proxy names.
std::string exemptionNote() {
  const std::string exempted = environmentValue({"no_proxy", "NO_PROXY"});
  return exempted.empty() ? "" : " (no_proxy: " + exempted + ")";
}

bool acceptsConnection(const std::string& proxyUrl) {
  CURL* probe = curl_easy_init();
  if (!probe) return false;
  curl_easy_setopt(probe, CURLOPT_URL, proxyUrl.c_str());
  curl_easy_setopt(probe, CURLOPT_PROXY, "");
  curl_easy_setopt(probe, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(probe, CURLOPT_CONNECTTIMEOUT_MS, proxyProbeTimeoutMs);
  bool accepted = curl_easy_perform(probe) == CURLE_OK;
  curl_easy_cleanup(probe);
  return accepted;
}

// The first entry that accepts a connection ("" for a direct one); with no
// entry answering, the first is used, so the failure names it.
std::string firstAnsweringProxy(const std::vector<std::string>& entries) {
  if (entries.size() <= 1) return entries.empty() ? "" : entries.front();
  for (const std::string& entry : entries) {
    if (entry.empty() || acceptsConnection(entry)) return entry;
  }
  return entries.front();
}

// Host and port only: a proxy address from the environment may carry a password.
std::string shownProxyName(const std::string& proxy) {
  const UrlParts url(proxy, "", CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  std::string name = url.part(CURLUPART_HOST);
  const std::string port = url.part(CURLUPART_PORT);
  if (!port.empty()) name += ":" + port;
  return name;
}

// For the log: the scheme too, which tells a SOCKS proxy from an HTTP one.
std::string loggedProxy(const std::string& proxy) {
  if (proxy.empty()) return "direct";
  const UrlParts url(proxy, "", CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  return url.part(CURLUPART_SCHEME) + "://" + shownProxyName(proxy);
}

}  // namespace

ProxyLookups::~ProxyLookups() {
  if (handle) WinHttpCloseHandle(static_cast<HINTERNET>(handle));
}

void* ProxyLookups::session() {
  if (!handle) {
    handle = WinHttpOpen(L"Marlowvane installer", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, 0);
  }
  return handle;
}

void ProxyRoute::apply(CURL* curlHandle, const std::string& url, const LogLine& lines) {
  handle = curlHandle;
  log = lines;
  proxy = environmentProxy();
  fromEnvironment = !proxy.empty();
  // HTTPS through a proxy is always a tunnel: the certificate checked is the
  // server's own and nothing of the transfer passes the proxy in the clear.
  curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
  if (fromEnvironment) {
    // libcurl's own handling of the variables, with its default authentication.
    curl_easy_setopt(handle, CURLOPT_PROXY, nullptr);
    curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, nullptr);
    curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    if (log) {
      log("proxy for " + UrlParts(url).origin() + ": " + loggedProxy(proxy) + ", from the environment" + exemptionNote());
    }
    return;
  }
  // Only Windows sign-ins, made by SSPI with the logged-on user's
  // credentials (the empty user name); never a password in the clear.
  curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
  curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, ":");
  routeTo(url);
}

void ProxyRoute::continueTo(const std::string& url, const LogLine& lines) {
  log = lines;
  if (fromEnvironment || UrlParts(url).origin() == origin) return;
  routeTo(url);
}

void ProxyRoute::routeTo(const std::string& url) {
  origin = UrlParts(url).origin();
  const std::vector<std::string> entries = windowsProxiesFor(url, lookups.session());
  proxy = firstAnsweringProxy(entries);
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
  if (!log) return;
  const std::string choice = entries.size() > 1 ? " of " + std::to_string(entries.size()) + " named" : "";
  log("proxy for " + origin + ": " + loggedProxy(proxy) + ", by the Windows settings" + choice + exemptionNote());
}

// libcurl follows redirects itself and opens the next connection with the
// proxy option as it stands once the redirect's headers are read.
void ProxyRoute::onHeaderLine(const char* data, size_t length) {
  const std::string line(data, length);
  if (startsWithNoCase(line, "http/")) locationSeen = false;
  if (fromEnvironment || locationSeen || !startsWithNoCase(line, "location:")) return;
  // libcurl follows the first Location of a response only.
  locationSeen = true;
  long status = 0;
  char* current = nullptr;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &current);
  if (status / 100 != 3 || !current) return;
  const UrlParts target(trimmed(line.substr(9)), current);
  const std::string targetOrigin = target.origin();
  if (!targetOrigin.empty() && targetOrigin != origin) routeTo(target.part(CURLUPART_URL));
}

long ProxyRoute::tunnelStatus() const {
  long connectStatus = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  return connectStatus;
}

bool ProxyRoute::refusedTunnel() const {
  const long connectStatus = tunnelStatus();
  return !proxy.empty() && connectStatus != 0 && connectStatus / 100 != 2;
}

std::optional<ProxyFailure> ProxyRoute::failure(CURLcode result) const {
  if (result == CURLE_OK || proxy.empty()) return std::nullopt;
  if (refusedTunnel()) return ProxyFailure{true, shownProxyName(proxy), tunnelStatus()};
  if (result == CURLE_COULDNT_CONNECT && !fromEnvironment) return ProxyFailure{false, shownProxyName(proxy), 0};
  return std::nullopt;
}
