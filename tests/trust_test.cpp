// The certificate check without a connection: the host-name rules and the
// chain rules as tables, then whole chains that openssl made for each rule
// (tests/server/testenv.sh), judged as a server sending them would be. This
// executable links the trust library alone.
#include <gtest/gtest.h>
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <wincrypt.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chain_files.h"
#include "chain_rules.h"
#include "host_name_match.h"
#include "server_certificates.h"
#include "test_environment.h"
#include "trust.h"

namespace {

std::string ipv4(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
}

std::string ipv6Loopback() { return std::string(15, '\0') + '\x01'; }

// The certificates of a PEM file made by the test environment (named
// without ".pem"), as Windows reads them, in a store of their own: the first
// one, and the others as a server would send them after it.
class CertificateFile : public PemCertificates {
 public:
  explicit CertificateFile(const std::string& name)
      : PemCertificates(testSetting("MARLOWVANE_TEST_STRICT_CERTIFICATES") + "\\" + name + ".pem") {
    if (!context) throw std::runtime_error(name + " holds no certificate");
  }
};

// A chain engine whose only trusted root is the certificate of a file.
class TestEngine {
 public:
  explicit TestEngine(const std::string& rootFile) : root(rootFile), engine(exclusiveRootEngine(root.store)) {}
  ~TestEngine() { CertFreeCertificateChainEngine(engine); }
  TestEngine(const TestEngine&) = delete;
  TestEngine& operator=(const TestEngine&) = delete;
  const CertificateFile root;  // before the engine, which is made from it
  const HCERTCHAINENGINE engine;
};

TrustVerdict verdictForLocalhost(const std::string& chainFile, HCERTCHAINENGINE engine = nullptr) {
  CertificateFile chain(chainFile);
  return isTrustedChain(chain.context, chain.store, "localhost", engine);
}

bool trustedForLocalhost(const std::string& chainFile, HCERTCHAINENGINE engine = nullptr) {
  return verdictForLocalhost(chainFile, engine).trusted;
}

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


// The chains the live tests download from their servers, with the decisions
// those tests expect.
TEST(TrustedChain, DecidesAsForTheServersThatSendIt) {
  for (const ServerCertificate& server : serverCertificates) {
    const TrustVerdict verdict = verdictForLocalhost(server.chainFile);
    EXPECT_EQ(verdict.trusted, server.trusted()) << server.chainFile;
    EXPECT_EQ(verdict.refusal, server.refusal) << server.chainFile;
  }
}

TEST(TrustedChain, RefusesWhatNoServerOfTheRuleTablesSends) {
  const std::pair<const char*, const char*> chains[] = {
      {"../untrusted", "chain ends at an untrusted root"},
      {"../expired", "certificate expired or not yet valid"},
      {"revoked.served", "revoked"},
  };
  for (const auto& [chainFile, refusal] : chains) {
    const TrustVerdict verdict = verdictForLocalhost(chainFile);
    EXPECT_FALSE(verdict) << chainFile;
    EXPECT_EQ(verdict.refusal, refusal) << chainFile;
  }
  CertificateFile good("../good");
  const TrustVerdict upperCase = isTrustedChain(good.context, good.store, "LOCALHOST", nullptr);
  EXPECT_TRUE(upperCase);
  EXPECT_EQ(upperCase.refusal, "");
  const std::pair<const char*, const char*> hosts[] = {
      {"wrong-host.example", "host name does not match"},
      {"www.localhost", "host name does not match"},
      {"127.0.0.1", "host name does not match"},
      {"", "no host name"},
  };
  for (const auto& [host, refusal] : hosts) {
    const TrustVerdict verdict = isTrustedChain(good.context, good.store, host, nullptr);
    EXPECT_FALSE(verdict) << host;
    EXPECT_EQ(verdict.refusal, refusal) << host;
  }
}

// The test CA is trusted in the prefix's Root store; the other CA only by an
// engine that takes it as its root.
TEST(TrustedChain, TrustsTheRootsOfTheEngineItIsGiven) {
  TestEngine testCaOnly("../ca"), rogueCaOnly("../rogue-ca");
  EXPECT_TRUE(trustedForLocalhost("../good", testCaOnly.engine));
  EXPECT_FALSE(trustedForLocalhost("../untrusted", testCaOnly.engine));
  EXPECT_TRUE(trustedForLocalhost("../untrusted", rogueCaOnly.engine));
  EXPECT_FALSE(trustedForLocalhost("../good", rogueCaOnly.engine));
  EXPECT_FALSE(trustedForLocalhost("under-sha1-ca.served", testCaOnly.engine)) << "the rules hold with any engine";
}

// One download's verdicts: the same certificates for the same host again
// build no chain; other certificates for that host, or another host, get the
// whole check, and its refusal.
TEST(TrustVerdicts, SkipTheCheckOnlyForCertificatesTrustedBeforeForTheSameHost) {
  CertificateFile good("../good"), goodReadAgain("../good"), renewed("../renewed"), untrusted("../untrusted"),
      sha1Leaf("sha1-leaf.served");
  const struct {
    const CertificateFile& chain;
    const char* host;
    bool trusted;
    int chainsBuilt;  // after this connection
  } connections[] = {
      {good, "localhost", true, 1},
      {goodReadAgain, "localhost", true, 1},  // the same bytes, read into other contexts
      {untrusted, "localhost", false, 2},
      {untrusted, "localhost", false, 3},  // a refusal is not kept: checked again
      {sha1Leaf, "localhost", false, 4},
      {renewed, "localhost", true, 5},
      {good, "wrong-host.example", false, 6},
      {good, "localhost", true, 6},
      {renewed, "localhost", true, 6},
  };
  TrustVerdicts verdicts(nullptr);
  int connection = 0;
  for (const auto& c : connections) {
    SCOPED_TRACE(++connection);
    EXPECT_EQ(verdicts.isTrustedChain(c.chain.context, c.chain.store, c.host).trusted, c.trusted);
    EXPECT_EQ(verdicts.chainsBuilt(), c.chainsBuilt);
  }
}

TEST(TrustVerdicts, BuildWithTheEngineTheyAreGiven) {
  TestEngine rogueCaOnly("../rogue-ca");
  CertificateFile good("../good"), untrusted("../untrusted");
  TrustVerdicts verdicts(rogueCaOnly.engine);
  EXPECT_TRUE(verdicts.isTrustedChain(untrusted.context, untrusted.store, "localhost"));
  const TrustVerdict refused = verdicts.isTrustedChain(good.context, good.store, "localhost");
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.refusal, "chain ends at an untrusted root");
}

// A connection whose security context holds no server certificate.
TEST(TrustVerdicts, RefuseAServerThatShowsNoCertificate) {
  CtxtHandle noConnection = {};
  const TrustVerdict verdict = TrustVerdicts(nullptr).isTrustedServer(&noConnection, "localhost");
  EXPECT_FALSE(verdict);
  EXPECT_EQ(verdict.refusal, "no server certificate");
}
