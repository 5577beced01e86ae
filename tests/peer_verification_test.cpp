// The Downloader's certificate check and its redirect limit: the host-name
// rules and the chain rules as tables, then the real Downloader against
// servers whose certificates openssl made for each rule (tests/server/testenv.sh).
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "archive_download.h"
#include "chain_rules.h"
#include "host_name_match.h"
#include "message_boxes.h"
#include "test_environment.h"

namespace {

MessageBoxRecord transferError(CURLcode code) {
  return {"FATAL ERROR", std::string("Download failed: ") + curl_easy_strerror(code), BoxIcon::Error};
}

const MessageBoxRecord peerRefused = transferError(CURLE_PEER_FAILED_VERIFICATION);

std::string servedFile(const std::string& name) { return readFileBytes(testSetting("MARLOWVANE_TEST_WWW") + "\\files\\" + name); }

std::string archiveIn(const std::string& folder) { return folder + "\\Marlowvane.zip"; }

std::string ipv4(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
}

std::string windowsPath(std::string unixPath) {
  for (char& c : unixPath) {
    if (c == '/') c = '\\';
  }
  return "Z:" + unixPath;
}

std::string ipv6Loopback() { return std::string(15, '\0') + '\x01'; }

class PeerVerificationTest : public ::testing::Test {
 protected:
  Downloader downloader;
  MessageBoxObserver boxes;
  std::string folder = freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

// A certificate file made by the test environment, as Windows reads it.
class CertificateFile {
 public:
  explicit CertificateFile(const std::string& name) {
    std::string pem = readFileBytes(testSetting("MARLOWVANE_TEST_STRICT_CERTIFICATES") + "\\" + name + ".pem");
    DWORD size = 0;
    CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
      throw std::runtime_error(name + ".pem holds no certificate");
    }
    context = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    if (!context) throw std::runtime_error(name + ".pem cannot be read");
  }
  ~CertificateFile() { CertFreeCertificateContext(context); }
  CertificateFile(const CertificateFile&) = delete;
  CertificateFile& operator=(const CertificateFile&) = delete;
  PCCERT_CONTEXT context;
};

}  // namespace

TEST(HostNameMatch, FollowsTheBrowsersRules) {
  struct Case {
    const char* host;
    std::vector<std::string> dnsNames;
    std::vector<std::string> ipAddresses;
    bool matches;
  };
  const Case cases[] = {
      {"localhost", {"localhost"}, {}, true},
      {"LocalHost", {"lOCALHOST"}, {}, true},
      {"download.example.com", {"other.example", "DOWNLOAD.Example.COM"}, {}, true},
      {"localhost", {}, {}, false},
      {"localhost", {"localhost2", "ocalhost", "local"}, {}, false},
      // Wildcards: the whole leftmost label, two labels or more after it, one label matched.
      {"a.example.com", {"*.example.com"}, {}, true},
      {"A.EXAMPLE.com", {"*.Example.Com"}, {}, true},
      {"example.com", {"*.example.com"}, {}, false},
      {"a.b.example.com", {"*.example.com"}, {}, false},
      {"www.localhost", {"*.localhost"}, {}, false},
      {"localhost", {"*"}, {}, false},
      {"localhost", {"l*"}, {}, false},
      {"www.localhost", {"*.*"}, {}, false},
      {"a.b.example", {"*.*.*"}, {}, false},
      {"a.b.example", {"*.*.example"}, {}, false},
      {"foo.example.com", {"f*.example.com"}, {}, false},
      {"foo.example.com", {"*o.example.com"}, {}, false},
      {"foo.example.com", {"foo.*.com"}, {}, false},
      {"foo.example.com", {"foo.example.*"}, {}, false},
      {"xn--bcher-kva.example.com", {"xn--*.example.com"}, {}, false},
      // A trailing dot on the host names the same host; a name in the
      // certificate is used as written.
      {"localhost.", {"localhost"}, {}, true},
      {"a.example.com.", {"*.example.com"}, {}, true},
      {"localhost", {"localhost."}, {}, false},
      {"localhost..", {"localhost"}, {}, false},
      {".", {"."}, {}, false},
      {"a..example.com", {"a..example.com"}, {}, false},
      {"", {""}, {}, false},
      // IP addresses match iPAddress entries only, never a DNS name or a wildcard.
      {"127.0.0.1", {}, {ipv4(127, 0, 0, 1)}, true},
      {"127.0.0.1", {"127.0.0.1"}, {}, false},
      {"127.0.0.1", {"*.0.0.1"}, {}, false},
      {"127.0.0.1", {}, {ipv4(127, 0, 0, 2)}, false},
      {"127.0.0.1", {}, {std::string(10, '\0') + "\xff\xff" + ipv4(127, 0, 0, 1)}, false},
      {"127.1", {"127.1"}, {}, false},
      {"[::1]", {}, {ipv6Loopback()}, true},
      {"[0:0:0:0:0:0:0:1]", {}, {ipv6Loopback()}, true},
      {"[::1]", {"::1", "[::1]"}, {ipv4(0, 0, 0, 1)}, false},
      {"[::2]", {}, {ipv6Loopback()}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostMatchesCertificateNames(c.host, {c.dnsNames, c.ipAddresses}), c.matches) << "host " << c.host;
  }
}

// The program's own rules, read from certificates openssl made, including
// ones that no test server can send: Wine's chain engine cannot verify an
// RSA-PSS signature, so a served RSA-PSS chain would fail before the rules.
TEST(ChainRules, WantStrongSignaturesAndKeysBelowTheAnchor) {
  const std::pair<const char*, bool> leaves[] = {
      {"several-names", true}, {"ecdsa-leaf", true},   {"ec-p384", true},    {"pss-sha256", true},
      {"pss-sha1", false},     {"sha1-leaf", false},   {"md5-leaf", false},  {"ecdsa-sha1", false},
      {"rsa1024-leaf", false}, {"rsa512", false},      {"ec-p192", false},
  };
  CertificateFile anchor("../ca");
  for (const auto& [name, strong] : leaves) {
    CertificateFile leaf(name);
    EXPECT_EQ(signaturesAndKeysAreStrong({leaf.context, anchor.context}), strong) << name;
  }
  CertificateFile weakIntermediate("sha1-ca"), leafBelowIt("under-sha1-ca");
  EXPECT_FALSE(signaturesAndKeysAreStrong({leafBelowIt.context, weakIntermediate.context, anchor.context}));
  EXPECT_TRUE(signaturesAndKeysAreStrong({weakIntermediate.context})) << "the anchor itself is not judged";
}

TEST(ChainRules, WantEveryKeyUsageToAllowServers) {
  CertificateFile anchor("../ca"), serverLeaf("several-names"), anyPurpose("any-purpose"),
      codeSigningLeaf("code-signing-leaf"), codeSigningCa("code-signing-ca"), leafBelowIt("under-code-signing-ca");
  EXPECT_TRUE(everyKeyUsageAllowsServers({serverLeaf.context, anchor.context}));
  EXPECT_TRUE(everyKeyUsageAllowsServers({anyPurpose.context, anchor.context}));
  EXPECT_FALSE(everyKeyUsageAllowsServers({codeSigningLeaf.context, anchor.context}));
  EXPECT_FALSE(everyKeyUsageAllowsServers({leafBelowIt.context, codeSigningCa.context, anchor.context}));
}

// Fetches the lists from the test server, as a download would.
TEST(ChainRules, CountARevocationOnlyFromTheIssuersOwnList) {
  const std::pair<const char*, bool> leaves[] = {
      {"revoked", true},             // listed by the CA
      {"forged-list", false},        // listed by an impostor with the CA's name
      {"several-names", false},      // the CA's list does not name it
      {"unreachable-list", false},   // nothing answers at its list's address
      {"ecdsa-leaf", false},         // names no list
  };
  CertificateFile anchor("../ca");
  for (const auto& [name, revoked] : leaves) {
    CertificateFile leaf(name);
    EXPECT_EQ(anyCertificateIsRevoked({leaf.context, anchor.context}), revoked) << name;
  }
  CertificateFile revokedLeaf("revoked"), impostor("impostor-ca");
  EXPECT_FALSE(anyCertificateIsRevoked({revokedLeaf.context, impostor.context})) << "the list is checked against the issuer";
}

TEST_F(PeerVerificationTest, RefusesCertificatesThatBreakARule) {
  const char* const ports[] = {
      "MARLOWVANE_TEST_CN_WILDCARD_PORT",        // common name "*", no subjectAltName
      "MARLOWVANE_TEST_CN_ONLY_PORT",            // common name "localhost", no subjectAltName
      "MARLOWVANE_TEST_WRONG_HOST_PORT",         // subjectAltName for another host
      "MARLOWVANE_TEST_SHA1_LEAF_PORT",
      "MARLOWVANE_TEST_MD5_LEAF_PORT",
      "MARLOWVANE_TEST_RSA1024_LEAF_PORT",
      "MARLOWVANE_TEST_SHA1_INTERMEDIATE_PORT",  // a SHA-256 leaf below a SHA-1 intermediate
      "MARLOWVANE_TEST_CODE_SIGNING_INTERMEDIATE_PORT",
  };
  for (const char* port : ports) {
    boxes.clear();
    EXPECT_EQ(downloader.download(serverUrl("/files/small.bin", port), folder, {}), 3) << port;
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{peerRefused}) << port;
    EXPECT_EQ(readFileBytes(archiveIn(folder)).size(), 0u) << port << ": nothing was sent beyond the handshake";
  }
}

TEST_F(PeerVerificationTest, AcceptsSoundCertificates) {
  const char* const ports[] = {
      "MARLOWVANE_TEST_HTTPS_PORT",               // RSA-2048
      "MARLOWVANE_TEST_ECDSA_LEAF_PORT",          // ECDSA P-256 key
      "MARLOWVANE_TEST_SEVERAL_NAMES_PORT",       // the host, in other case, among other names; a list without it
      "MARLOWVANE_TEST_GOOD_INTERMEDIATE_PORT",   // a leaf signed with ECDSA by an intermediate
      "MARLOWVANE_TEST_UNREACHABLE_LIST_PORT",    // its revocation list cannot be fetched
  };
  for (const char* port : ports) {
    boxes.clear();
    EXPECT_EQ(downloader.download(serverUrl("/files/small.bin", port), folder, {}), 0) << port;
    EXPECT_TRUE(boxes.boxes().empty()) << port;
    EXPECT_TRUE(readFileBytes(archiveIn(folder)) == servedFile("small.bin")) << port;
  }
}

// Wine fetches the list on the first run, and then caches the certificate's
// status as good: without a check of its own the second run would pass.
TEST_F(PeerVerificationTest, RefusesARevokedCertificateOnEveryRun) {
  const std::string url = serverUrl("/files/small.bin", "MARLOWVANE_TEST_REVOKED_PORT");
  for (int run = 1; run <= 2; ++run) {
    boxes.clear();
    EXPECT_EQ(downloader.download(url, folder, {}), 3) << "run " << run;
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{peerRefused}) << "run " << run;
    EXPECT_EQ(readFileBytes(archiveIn(folder)).size(), 0u) << "run " << run;
  }
  const std::string listName = readFileBytes(testSetting("MARLOWVANE_TEST_STRICT_CERTIFICATES") + "\\list-name");
  EXPECT_NE(readFileBytes(testSetting("MARLOWVANE_TEST_NGINX_ACCESS_LOG")).find("GET /crl/" + listName + ".crl"),
            std::string::npos)
      << "the list was served";

  // A new process starts with nothing but Wine's caches in the prefix.
  std::string command = "\"" + windowsPath(DOWNLOAD_ONCE_EXE) + "\" " + url + " \"" + folder + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(exitCode, 3u) << "a fresh run";
}

TEST_F(PeerVerificationTest, FollowsThirtyRedirectsAndNoMore) {
  ASSERT_EQ(downloader.download(serverUrl("/redirect/hop/30"), folder, {}), 0);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_TRUE(readFileBytes(archiveIn(folder)) == servedFile("small.bin"));

  for (const char* path : {"/redirect/hop/31", "/redirect/loop"}) {
    boxes.clear();
    EXPECT_EQ(downloader.download(serverUrl(path), folder, {}), 3) << path;
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{transferError(CURLE_TOO_MANY_REDIRECTS)}) << path;
    EXPECT_EQ(readFileBytes(archiveIn(folder)).size(), 0u) << path;
  }
}

TEST_F(PeerVerificationTest, RefusesARedirectToAServerWithAnotherName) {
  EXPECT_EQ(downloader.download(serverUrl("/redirect/to-wrong-host"), folder, {}), 3);
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{peerRefused});
  EXPECT_EQ(readFileBytes(archiveIn(folder)).size(), 0u);
}
