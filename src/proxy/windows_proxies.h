#pragma once
// The proxies that Windows' own HTTP stack would choose from for an address:
// the current user's Internet settings (a fixed proxy with its bypass list, an
// automatic configuration script, automatic detection), read and resolved
// through WinHTTP.

#include <string>
#include <vector>

// The proxies the settings name for url, in their order, each
// "http://host:port" ("" where a script says DIRECT); none when the
// connection is direct. A script is found and run in the WinHTTP session
// given (an HINTERNET; null: no script is asked).
std::vector<std::string> windowsProxiesFor(const std::string& url, void* session);

// The entries of a Windows proxy list ("a:8080;https=b:3128") that serve
// HTTPS, each as "http://host:port" (port 80 when none is given).
std::vector<std::string> httpsProxyEntries(const std::string& proxyList);

// Whether a Windows bypass list ("<local>;*.example.com;10.*") covers the
// host (and port) of an HTTPS address.
bool bypassListCovers(const std::string& bypassList, const std::string& host, int port);
