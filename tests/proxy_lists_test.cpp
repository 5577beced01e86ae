// The proxy library's readings of Windows proxy lists, bypass lists and
// addresses, as tables. This executable links the proxy library alone.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "url_parts.h"
#include "windows_proxies.h"

TEST(ProxyList, KeepsTheEntriesThatServeHttpsInOrder) {
  // An empty string in the result means a direct connection, so {""} for "direct" differs from {},
  // where no entry serves https. A missing port becomes 80. In a list with "http=" and "https=",
  // the https entry alone counts, and its proxy is still spoken to over http. Entries marked as
  // SOCKS or as https proxies are dropped.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"proxy:8080", {"http://proxy:8080"}},
      {"proxy", {"http://proxy:80"}},
      {"a:1;b:2 c:3", {"http://a:1", "http://b:2", "http://c:3"}},
      {"http=a:1;https=b:2;ftp=c:3;socks=d:4", {"http://b:2"}},
      {"HTTPS=b:2", {"http://b:2"}},
      {"http://a:1;https://b:2;socks://c:3", {"http://a:1"}},
      {"[::1]:8080;[::1]", {"http://[::1]:8080", "http://[::1]:80"}},
      {"a:1; DIRECT", {"http://a:1", ""}},
      {"PROXY a:1; PROXY b:2; DIRECT", {"http://a:1", "http://b:2", ""}},
      {"SOCKS a:1; HTTPS b:2; PROXY c:3", {"http://c:3"}},
      {"direct", {""}},
      {"http=a:1", {}},
      {"", {}},
  };
  for (const auto& [list, entries] : cases) EXPECT_EQ(httpsProxyEntries(list), entries) << list;
}

TEST(ProxyBypassList, CoversHostsAsWindowsMatchesThem) {
  struct Case {
    const char* list;
    const char* host;
    int port;
    bool covered;
  };
  const Case cases[] = {
      {"<local>", "intranet", 443, true},
      {"<local>", "files.example.com", 443, false},
      {"<local>", "[::1]", 443, false},
      {"*.example.com", "files.example.com", 443, true},
      {"*.example.com", "example.com", 443, false},
      {"*.EXAMPLE.com", "Files.Example.COM", 443, true},
      {"10.*", "10.1.2.3", 443, true},
      {"10.*", "110.1.2.3", 443, false},
      {"files.example.com", "files.example.com.evil.test", 443, false},
      {"*host:8443", "localhost", 8443, true},
      {"*host:8443", "localhost", 443, false},
      {"https://secure.example.com", "secure.example.com", 443, true},
      {"http://plain.example.com", "plain.example.com", 443, false},
      {"a.test; b.test, c.test", "c.test", 443, true},
      {"", "localhost", 443, false},
  };
  for (const Case& c : cases) EXPECT_EQ(bypassListCovers(c.list, c.host, c.port), c.covered) << c.list << " / " << c.host;
}

TEST(UrlParts, GiveTheOriginOfAnAddressResolvedAgainstItsBase) {
  const struct {
    const char* url;
    const char* base;
    const char* origin;
    const char* absolute;
  } cases[] = {
      {"https://files.example/a/b.zip", "", "https://files.example:443", "https://files.example/a/b.zip"},
      {"HTTPS://Files.Example:8443/x", "", "https://Files.Example:8443", "https://Files.Example:8443/x"},
      {"/other.zip", "https://files.example:444/a/b.zip", "https://files.example:444", "https://files.example:444/other.zip"},
      {"c.zip", "https://files.example/a/b.zip", "https://files.example:443", "https://files.example/a/c.zip"},
      {"https://cdn.example/c.zip", "https://files.example/a/b.zip", "https://cdn.example:443", "https://cdn.example/c.zip"},
      {"/relative-without-base", "", "", ""},
      {"https://[::1]:8443/x", "", "https://[::1]:8443", "https://[::1]:8443/x"},
  };
  for (const auto& c : cases) {
    const UrlParts url(c.url, c.base);
    // An empty expected origin marks an address that cannot be resolved, such as a relative one
    // without a base; valid() must then be false and the parts empty.
    EXPECT_EQ(url.valid(), *c.origin != '\0') << c.url;
    // The origin spells out the port even where the address has none, so 443 is added for https.
    // The scheme comes out in lower case, while the host keeps its letters as given.
    EXPECT_EQ(url.origin(), c.origin) << c.url;
    // The resolved address gets no port added: "c.zip" against /a/b.zip becomes /a/c.zip on the
    // same host, still without 443.
    EXPECT_EQ(url.part(CURLUPART_URL), c.absolute) << c.url;
  }
}

TEST(UrlParts, ShowAnAddressInTheLogWithoutCredentialsOrQueryValues) {
  // Names of query parameters stay and their values go: "token=Secret&x&dl=1" becomes
  // "token&x&dl". User, password and fragment are dropped, the port is kept. A parameter without a
  // name disappears, and with it the question mark when nothing else is left.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/download/Marlowvane.zip?dl=1", "https://h/download/Marlowvane.zip?dl"},
      {"https://someone:Secret@h:8443/a?token=Secret&x&dl=1#part", "https://h:8443/a?token&x&dl"},
      {"https://h/a?&&=Secret", "https://h/a"},
      {"https://h", "https://h/"},
      {"not an address", "(an address that does not parse)"},
  };
  // Text that does not parse must give the fixed phrase, never the input itself, which could hold
  // a password.
  for (const auto& [url, shown] : cases) EXPECT_EQ(UrlParts(url).forLog(), shown) << url;
}
