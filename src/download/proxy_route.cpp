#include "proxy_route.h"

#include <windows.h>

#include <cctype>

#include "proxy_settings.h"

namespace {

const char* const proxyAdvice = "\nCheck the proxy settings, or ask your network administrator.";

// The variables libcurl reads for an HTTPS address, in its order; like
// libcurl on Windows, read with GetEnvironmentVariableA, empty meaning unset.
std::string environmentProxy() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size <= 1) continue;
    std::string value(size, '\0');
    value.resize(GetEnvironmentVariableA(name, value.data(), size));
    if (!value.empty()) return value;
  }
  return "";
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return "";
  std::string copy = text;
  curl_free(text);
  return copy;
}

// "scheme://host:port" of link, resolved against base when it is relative.
std::string originOf(const std::string& base, const std::string& link, std::string* absolute = nullptr) {
  CURLU* url = curl_url();
  std::string origin;
  if ((base.empty() || curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK) &&
      curl_url_set(url, CURLUPART_URL, link.c_str(), 0) == CURLUE_OK) {
    origin = urlPart(url, CURLUPART_SCHEME) + "://" + urlPart(url, CURLUPART_HOST) + ":" +
             urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (absolute) *absolute = urlPart(url, CURLUPART_URL);
  }
  curl_url_cleanup(url);
  return origin;
}

// Host and port only: a proxy address from the environment may carry a password.
std::string shownProxyName(const std::string& proxy) {
  CURLU* url = curl_url();
  std::string name;
  if (curl_url_set(url, CURLUPART_URL, proxy.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    name = urlPart(url, CURLUPART_HOST);
    const std::string port = urlPart(url, CURLUPART_PORT);
    if (!port.empty()) name += ":" + port;
  }
  curl_url_cleanup(url);
  return name;
}

}  // namespace

void ProxyRoute::apply(CURL* curlHandle, const std::string& url) {
  handle = curlHandle;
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
    return;
  }
  // Only Windows sign-ins, made by SSPI with the logged-on user's
  // credentials (the empty user name); never a password in the clear.
  curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
  curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, ":");
  routeTo(url);
}

void ProxyRoute::routeTo(const std::string& url) {
  origin = originOf("", url);
  proxy = windowsProxyFor(url);
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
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
  std::string target;
  const std::string targetOrigin = originOf(current, trimmed(line.substr(9)), &target);
  if (!targetOrigin.empty() && targetOrigin != origin) routeTo(target);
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

std::string ProxyRoute::failureMessage(CURLcode result) const {
  if (result == CURLE_OK || proxy.empty()) return "";
  const std::string shown = shownProxyName(proxy);
  if (refusedTunnel()) {
    return "Download failed: the proxy " + shown + " refused the connection (HTTP " + std::to_string(tunnelStatus()) +
           ")." + proxyAdvice;
  }
  if (result == CURLE_COULDNT_CONNECT && !fromEnvironment) {
    return "Download failed: the proxy " + shown + " could not be reached." + proxyAdvice;
  }
  return "";
}
