#include "windows_proxies.h"

#include <windows.h>
#include <winhttp.h>

#include <cstdlib>

#include "narrow_path.h"
#include "text.h"
#include "url_parts.h"

namespace {

struct UserSettings {
  bool autoDetect = false;
  std::wstring scriptUrl;
  std::wstring proxyList;
  std::wstring bypassList;
};

// Keeps a script that chose a direct connection apart from one that could not be run: proxyList is
// empty in both cases, and only answered tells them apart.
struct ScriptAnswer {
  bool answered = false;
  std::wstring proxyList;  // empty: direct
  std::wstring bypassList;
};

// Takes ownership: WinHTTP leaves these strings to its caller, who must release them with
// GlobalFree, so a text may be passed here only once.
std::wstring takeGlobalText(LPWSTR text) {
  if (!text) return {};
  std::wstring copy = text;
  GlobalFree(text);
  return copy;
}

const char* const listSeparators = ";, \t\r\n";

// Removes a leading "scheme://"; false when it names a scheme other than wanted.
bool stripScheme(std::string& entry, const std::string& wanted) {
  size_t separator = entry.find("://");
  if (separator == std::string::npos) return true;
  if (lowerCase(entry.substr(0, separator)) != wanted) return false;
  entry.erase(0, separator + 3);
  return true;
}

bool hasPort(const std::string& hostAndPort) {
  size_t colon = hostAndPort.rfind(':');
  // A ']' after the last colon means that the colon is part of an IPv6 address: "[::1]" has no
  // port, "[::1]:8080" has one.
  return colon != std::string::npos && hostAndPort.find(']', colon) == std::string::npos;
}

// '*' stands for any run of characters; the comparison ignores case.
bool wildcardMatches(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0, starAt = std::string::npos, resumeAt = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = t;
    } else if (p < pattern.size() && asciiLower(pattern[p]) == asciiLower(text[t])) {
      ++p, ++t;
    } else if (starAt != std::string::npos) {
      // On a mismatch the last '*' takes one more character and matching resumes behind it. For
      // "a*c" and "abcc" the star first takes nothing, then "b", then "bc", and the final "c"
      // matches.
      p = starAt + 1;
      t = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

UserSettings currentUserSettings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  UserSettings settings;
  settings.autoDetect = config.fAutoDetect;
  settings.scriptUrl = takeGlobalText(config.lpszAutoConfigUrl);
  settings.proxyList = takeGlobalText(config.lpszProxy);
  settings.bypassList = takeGlobalText(config.lpszProxyBypass);
  return settings;
}

WINHTTP_AUTOPROXY_OPTIONS detectionOptions() {
  WINHTTP_AUTOPROXY_OPTIONS options = {};
  options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
  options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  options.fAutoLogonIfChallenged = TRUE;
  return options;
}

WINHTTP_AUTOPROXY_OPTIONS scriptOptions(const std::wstring& scriptUrl) {
  WINHTTP_AUTOPROXY_OPTIONS options = {};
  options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
  // Only the pointer is kept, so scriptUrl must outlive the use of the returned options.
  options.lpszAutoConfigUrl = scriptUrl.c_str();
  options.fAutoLogonIfChallenged = TRUE;
  return options;
}

ScriptAnswer askWinHttp(HINTERNET session, const std::wstring& url, WINHTTP_AUTOPROXY_OPTIONS options) {
  ScriptAnswer answer;
  WINHTTP_PROXY_INFO info = {};
  if (!WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) return answer;
  answer.answered = true;
  // Both texts are taken before the access type is looked at, so that they are released for a
  // direct answer too.
  std::wstring proxyList = takeGlobalText(info.lpszProxy);
  std::wstring bypassList = takeGlobalText(info.lpszProxyBypass);
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    answer.proxyList = proxyList;
    answer.bypassList = bypassList;
  }
  return answer;
}

// Finds a configuration script by detection, else takes the configured one,
// and runs it for url. Asked for both at once, Wine gives up when detection
// fails where Windows goes on to the configured script: one after the other
// behaves the same on both.
ScriptAnswer askConfigurationScript(HINTERNET session, const UserSettings& settings, const std::string& url) {
  if (!session) return {};
  const std::wstring wideUrl = decodeText(url, CP_ACP, false);
  ScriptAnswer answer;
  if (settings.autoDetect) answer = askWinHttp(session, wideUrl, detectionOptions());
  // A detected script that answered, even with a direct connection, keeps the configured one from
  // being asked.
  if (!answer.answered && !settings.scriptUrl.empty()) answer = askWinHttp(session, wideUrl, scriptOptions(settings.scriptUrl));
  return answer;
}

// A Windows entry: "host[:port]", "scheme=host[:port]" or "http://host[:port]".
void addHttpsEntry(std::vector<std::string>& entries, std::string entry) {
  size_t equals = entry.find('=');
  if (equals != std::string::npos) {
    if (lowerCase(entry.substr(0, equals)) != "https") return;
    entry.erase(0, equals + 1);
  }
  if (!stripScheme(entry, "http") || entry.empty()) return;
  entries.push_back("http://" + entry + (hasPort(entry) ? "" : ":80"));
}

// A script's own words ("PROXY host:port", "DIRECT"), should a resolver pass
// them through: only PROXY names an HTTP proxy.
bool addScriptEntry(std::vector<std::string>& entries, const std::vector<std::string>& words) {
  // Needs at least one word. True means the item is dealt with, not that an entry was added:
  // "SOCKS gate:1080" is dropped here, so that its words are not taken for two Windows entries.
  const std::string keyword = lowerCase(words[0]);
  if (keyword == "direct" && words.size() == 1) {
    entries.emplace_back();
    return true;
  }
  if (words.size() != 2) return false;
  if (keyword == "proxy") addHttpsEntry(entries, words[1]);
  return keyword == "proxy" || keyword == "https" || keyword == "socks" || keyword == "socks4" || keyword == "socks5";
}

}  // namespace

std::vector<std::string> httpsProxyEntries(const std::string& proxyList) {
  std::vector<std::string> entries;
  for (const std::string& item : splitAt(proxyList, ";,")) {
    const std::vector<std::string> words = splitAt(item, " \t\r\n");
    if (words.empty() || addScriptEntry(entries, words)) continue;
    for (const std::string& word : words) addHttpsEntry(entries, word);
  }
  return entries;
}

bool bypassListCovers(const std::string& bypassList, const std::string& host, int port) {
  const std::string hostAndPort = host + ":" + std::to_string(port);
  for (std::string entry : splitAt(bypassList, listSeparators)) {
    if (lowerCase(entry) == "<local>") {
      // Local names have no dot; the colon rules out IPv6 addresses, which have none either.
      if (host.find_first_of(".:") == std::string::npos) return true;
      continue;
    }
    if (!stripScheme(entry, "https")) continue;
    // An entry with a port is held against host and port, one without covers every port:
    // "intra*:443" covers "intranet" on 443 but not on 8443.
    if (wildcardMatches(entry, hasPort(entry) ? hostAndPort : host)) return true;
  }
  return false;
}

std::vector<std::string> windowsProxiesFor(const std::string& url, void* session) {
  const UrlParts parts(url);
  if (!parts.valid()) return {};
  const std::string host = parts.part(CURLUPART_HOST);
  // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, so a bypass entry
  // ending in ":443" also covers a plain https address.
  const int port = std::atoi(parts.part(CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
  UserSettings settings = currentUserSettings();
  std::wstring proxyList = settings.proxyList;
  std::wstring bypassList = settings.bypassList;
  // As in Windows, the fixed proxy is the fallback when no script answers.
  if (settings.autoDetect || !settings.scriptUrl.empty()) {
    ScriptAnswer answer = askConfigurationScript(static_cast<HINTERNET>(session), settings, url);
    // Both lists are replaced together, even by empty ones, so the fixed bypass list is not
    // applied to a script's proxies.
    if (answer.answered) {
      proxyList = answer.proxyList;
      bypassList = answer.bypassList;
    }
  }
  if (bypassListCovers(narrowAscii(bypassList), host, port)) return {};
  return httpsProxyEntries(narrowAscii(proxyList));
}
