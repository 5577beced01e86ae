// The certificate check on chains made for each way a chain can break the
// rules of RFC 5280 and of the web (tests/server/trust_chains.sh), judged by
// isTrustedChain without a server; the chains that crash Wine's chain engine
// are judged in a process of their own (chain_probe). Then the name rules
// and the DER readers that the check uses, as tables.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "chain_files.h"
#include "child_process.h"
#include "name_constraints.h"
#include "test_environment.h"
#include "trust.h"

namespace {

// Runs prepared certificate chains and hand-written inputs through the trust checks as tables of
// expected verdicts. Chains are judged in two ways: trusted() does it in this process, while
// probeExitCode() starts chain_probe for those that may fault and reads the outcome from its exit
// code. Both find a chain by its folder name under the configured test folder. The later tests
// call the name rules and the DER reader directly and need no chain files.
const char* const host = "www.example.com";

std::string caseFolder(const std::string& name) { return testSetting("MARLOWVANE_TEST_TRUST_CHAINS") + "\\" + name; }

TrustVerdict verdict(const std::string& name, const std::string& serverName = host) {
  ChainCase chain(caseFolder(name));
  return isTrustedChain(chain.leaf.context, chain.sent.store, serverName, chain.engine());
}

// The probe's exit code; what it printed goes to output.
DWORD probeExitCode(const std::string& arguments, std::string* output = nullptr) {
  const std::string outputFile = freshFolder("chain_probe") + "\\output.txt";
  const DWORD exitCode = exitCodeOf("\"" + windowsPath(CHAIN_PROBE_EXE) + "\" " + arguments, outputFile);
  if (output) *output = readFileBytes(outputFile);
  return exitCode;
}

// Wine's ntdll exports wine_get_version and the one in Windows does not.
bool underWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

// The refusals a case can end in; "" is trusted.
const char* const trustedChain = "";
const char* const untrustedRoot = "chain ends at an untrusted root";
const char* const wrongHost = "host name does not match";
const char* const malformed = "malformed certificate";
const char* const excludedName = "name constraint excludes a name of the certificate";
const char* const unpermittedName = "name constraint does not permit a name of the certificate";
const char* const malformedConstraints = "malformed name constraints";
const char* const tooManyConstraints = "too many name constraints to compare";
const char* const noHostName = "a name of the certificate is no host name";
const char* const caMayNotSign = "a CA may not sign certificates";
const char* const weak = "weak signature or key";

}  // namespace

TEST(TrustedChain, JudgesEachClassOfChain) {
  struct Case {
    const char* name;
    const char* refusal;
  };
  const Case cases[] = {
      {"good", trustedChain},
      // Name constraints: a wildcard below an exclusion of one of its names,
      // names beside an exclusion, within and outside permitted subtrees.
      {"excluded-name-under-wildcard", excludedName},
      {"beside-an-exclusion", trustedChain},
      {"within-permitted", trustedChain},
      {"wildcard-wider-than-permitted", unpermittedName},
      {"outside-permitted", unpermittedName},
      {"address-outside-permitted", unpermittedName},
      {"excluded-address", excludedName},
      {"constraints-in-leaf", "name constraints in the server certificate"},
      {"constraints-without-subtrees", malformedConstraints},
      {"constraints-with-an-empty-subtree", malformedConstraints},
      {"constraints-not-critical", trustedChain},
      {"too-many-constraints", tooManyConstraints},
      // The trust anchor's own constraints, and its subtrees in the count.
      {"root-excludes-the-host", excludedName},
      {"root-permits-another-name", unpermittedName},
      {"root-excludes-the-address", excludedName},
      {"root-permits-other-addresses", unpermittedName},
      {"root-permits-the-names", trustedChain},
      {"root-with-too-many-constraints", tooManyConstraints},
      // A subtree of a type the program does not compare is the engine's to judge.
      {"other-name-beside-a-dns-name", trustedChain},
      // DNS names that are no host names.
      {"leading-dot", noHostName},
      {"underscore", noHostName},
      {"empty-label", noHostName},
      // Structure.
      {"server-certificate-is-a-ca", "server certificate is a CA"},
      {"duplicate-extension", malformed},
      {"empty-issuer", malformed},
      {"malformed-authority-information-access", malformed},
      {"weak-anchor", weak},
      {"root-without-basic-constraints", trustedChain},
      {"root-constraints-not-critical", trustedChain},
      {"ca-without-certificate-signing", caMayNotSign},
      // Valid chains that Wine's engine refuses on its own.
      {"short-ecdsa-signature", trustedChain},
      {"short-signed-root", trustedChain},
      {"bad-ecdsa-signature", "signature does not verify"},
      {"cross-signed", trustedChain},
      {"trusted-intermediate", trustedChain},
      {"untrusted-intermediate", untrustedRoot},
      {"no-trusted-path", untrustedRoot},
      // The path the engine builds first breaks a rule; another one through
      // what the server sent keeps them all.
      {"first-path-ca-without-certificate-signing", trustedChain},
      {"first-path-excludes-the-host", trustedChain},
      {"first-path-for-code-signing", trustedChain},
      {"first-path-without-basic-constraints", trustedChain},
      {"first-path-signed-with-sha1", trustedChain},
      {"every-path-breaks-a-rule", caMayNotSign},
  };
  for (const Case& c : cases) {
    const TrustVerdict judged = verdict(c.name);
    EXPECT_EQ(judged.trusted, *c.refusal == '\0') << c.name;
    EXPECT_EQ(judged.refusal, c.refusal) << c.name;
  }
}

// An address is the server's only by an IP entry of its certificate, with
// or without a short ECDSA signature (which Wine's engine refuses) in the path.
TEST(TrustedChain, TakesAnAddressHostOnlyFromTheAddressEntries) {
  const std::pair<const char*, const char*> hosts[] = {
      {"192.0.2.7", trustedChain},    {"[2001:db8::7]", trustedChain}, {"www.example.com", trustedChain},
      {"198.51.100.9", wrongHost},    // named only by a DNS name
      {"192.0.2.8", wrongHost},       {"[2001:db8::8]", wrongHost},
  };
  for (const char* chain : {"address-names", "short-signed-address-names"}) {
    for (const auto& [serverName, refusal] : hosts) {
      const TrustVerdict judged = verdict(chain, serverName);
      EXPECT_EQ(judged.trusted, *refusal == '\0') << chain << " for " << serverName;
      EXPECT_EQ(judged.refusal, refusal) << chain << " for " << serverName;
    }
  }
}

TEST(TrustedChain, RefusesAWildcardForAnyHostBelowAnExclusion) {
  for (const char* serverName : {"bar.example.com", "foo.example.com"}) {
    EXPECT_EQ(verdict("excluded-name-under-wildcard", serverName).refusal, excludedName) << serverName;
  }
}

// The chain engine is never given these chains: the process lives and refuses them.
TEST(TrustedChain, RefusesCertificatesThatCrashTheChainEngine) {
  for (const char* name : {"crashing-ca", "crashing-ca-sent-beside", "crashing-leaf"}) {
    std::string output;
    EXPECT_EQ(probeExitCode("\"" + caseFolder(name) + "\" " + host, &output), 1u) << name;
    EXPECT_NE(output.find(std::string("refused: ") + malformed), std::string::npos) << name << ": " << output;
  }
  EXPECT_EQ(probeExitCode("\"" + caseFolder("good") + "\" " + host), 0u) << "the probe can say yes";
}

// Given them anyway, Wine's engine faults; the guard around it keeps the process.
TEST(TrustedChain, SurvivesAFaultInsideTheChainEngine) {
  for (const char* name : {"crashing-ca", "crashing-ca-sent-beside", "crashing-leaf"}) {
    const DWORD exitCode = probeExitCode("--engine-only \"" + caseFolder(name) + "\"");
    if (underWine()) {
      EXPECT_EQ(exitCode, 2u) << name << ": the guard caught the fault";
    } else {
      // Outside Wine the engine may cope with the chain, so 0 is accepted beside the guard's 2;
      // anything else counts as a crash.
      EXPECT_TRUE(exitCode == 0 || exitCode == 2) << name << " ended the process: " << exitCode;
    }
  }
}

TEST(NameConstraints, FitWildcardsAndAddresses) {
  struct Case {
    std::vector<std::string> permitted, excluded, names;
    const char* refusal;
  };
  auto constraints = [](const std::vector<std::string>& permitted, const std::vector<std::string>& excluded) {
    NameConstraints each;
    each.permitted.dnsNames = permitted;
    each.excluded.dnsNames = excluded;
    return std::vector<NameConstraints>{each};
  };
  const char* const fits = "";
  const Case cases[] = {
      {{"example.com"}, {}, {"example.com", "www.example.com", "a.b.example.com", "*.example.com"}, fits},
      {{"example.com"}, {}, {"www.example.org"}, unpermittedName},
      {{"example.com"}, {}, {"wwwexample.com"}, unpermittedName},
      {{"example.com"}, {}, {"*.com"}, unpermittedName},
      {{".example.com"}, {}, {"www.example.com", "*.example.com"}, fits},
      {{".example.com"}, {}, {"example.com"}, unpermittedName},
      {{"www.example.com"}, {}, {"*.example.com"}, unpermittedName},
      {{""}, {}, {"anything.example"}, fits},
      {{}, {"bar.example.com"}, {"*.example.com"}, excludedName},
      {{}, {"bar.example.com"}, {"*.bar.example.com"}, excludedName},
      {{}, {"a.bar.example.com"}, {"*.example.com"}, fits},
      {{}, {".example.com"}, {"*.example.com"}, excludedName},
      {{}, {".example.com"}, {"example.com"}, fits},
      {{}, {"example.com"}, {"www.example.org", "example.net"}, fits},
      {{}, {""}, {"www.example.org"}, excludedName},
  };
  for (const Case& c : cases) {
    CertificateNames names;
    names.dnsNames = c.names;
    EXPECT_EQ(namesRefusal(names, constraints(c.permitted, c.excluded)), c.refusal)
        << c.names[0] << " permitted " << (c.permitted.empty() ? "-" : c.permitted[0]) << " excluded "
        << (c.excluded.empty() ? "-" : c.excluded[0]);
  }

  NameConstraints addresses;
  addresses.permitted.ipRanges = {bytes({192, 0, 2, 0, 255, 255, 255, 0})};
  addresses.excluded.ipRanges = {bytes({192, 0, 2, 128, 255, 255, 255, 128})};
  CertificateNames inside, excluded, outside, dnsOnly;
  inside.ipAddresses = {bytes({192, 0, 2, 5})};
  excluded.ipAddresses = {bytes({192, 0, 2, 200})};
  outside.ipAddresses = {bytes({198, 51, 100, 1})};
  dnsOnly.dnsNames = {"www.example.com"};
  EXPECT_EQ(namesRefusal(inside, {addresses}), fits);
  EXPECT_EQ(namesRefusal(excluded, {addresses}), excludedName);
  EXPECT_EQ(namesRefusal(outside, {addresses}), unpermittedName);
  EXPECT_EQ(namesRefusal(dnsOnly, {addresses}), fits) << "address subtrees leave DNS names alone";
}

TEST(NameConstraints, ReadOnlyWellFormedExtensions) {
  struct Case {
    const char* what;
    std::string der;
    bool wellFormed;
  };
  // SEQUENCE { [0] { SEQUENCE { dNSName "a.example" } } }, and variations.
  const std::string subtree = bytes({0x30, 0x0b, 0x82, 0x09}) + "a.example";
  // SEQUENCE { otherName { user principal name, [0] { UTF8String "@a.example" } } }
  const std::string otherNameSubtree =
      bytes({0x30, 0x1c, 0xa0, 0x1a, 0x06, 0x0a, 0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x14, 0x02, 0x03, 0xa0, 0x0c,
             0x0c, 0x0a}) +
      "@a.example";
  const Case cases[] = {
      {"permitted", bytes({0x30, 0x0f, 0xa0, 0x0d}) + subtree, true},
      {"excluded", bytes({0x30, 0x0f, 0xa1, 0x0d}) + subtree, true},
      {"an otherName beside it", bytes({0x30, 0x2d, 0xa0, 0x2b}) + subtree + otherNameSubtree, true},
      {"no subtrees", bytes({0x30, 0x00}), false},
      {"an empty permitted list", bytes({0x30, 0x02, 0xa0, 0x00}), false},
      {"an empty excluded list", bytes({0x30, 0x11, 0xa0, 0x0d}) + subtree + bytes({0xa1, 0x00}), false},
      {"a name with an underscore", bytes({0x30, 0x0f, 0xa0, 0x0d, 0x30, 0x0b, 0x82, 0x09}) + "a_example", false},
      {"a minimum of one", bytes({0x30, 0x12, 0xa0, 0x10, 0x30, 0x0e, 0x82, 0x09}) + "a.example" + bytes({0x80, 0x01, 0x01}),
       false},
      {"a maximum", bytes({0x30, 0x12, 0xa0, 0x10, 0x30, 0x0e, 0x82, 0x09}) + "a.example" + bytes({0x81, 0x01, 0x05}),
       false},
      {"an address without a mask", bytes({0x30, 0x0a, 0xa0, 0x08, 0x30, 0x06, 0x87, 0x04, 192, 0, 2, 0}), false},
      {"a mask with a gap", bytes({0x30, 0x0e, 0xa0, 0x0c, 0x30, 0x0a, 0x87, 0x08, 192, 0, 2, 0, 255, 0, 255, 0}), false},
      {"a length past the end", bytes({0x30, 0x10, 0xa0, 0x0d}) + subtree, false},
      {"a long form for a short length", bytes({0x30, 0x81, 0x0f, 0xa0, 0x0d}) + subtree, false},
  };
  for (const Case& c : cases) {
    NameConstraints constraints;
    EXPECT_EQ(readNameConstraints(c.der, constraints), c.wellFormed) << c.what;
  }
}

TEST(NameConstraints, KnowHostNames) {
  const std::pair<const char*, bool> names[] = {
      {"www.example.com", true}, {"localhost", true},       {"a-b.example", true},   {"*.example.com", true},
      {".example.com", false},   {"a..example.com", false}, {"example.com.", false}, {"my_host.example", false},
      {"a.*.example", false},    {"f*.example.com", false}, {"*", false},           {"", false},
      {"a b.example", false},
  };
  // The second argument allows a wildcard, and then only as the whole leftmost label with a name
  // after it: *.example.com passes, but f*.example.com, a.*.example and a lone * do not.
  for (const auto& [name, valid] : names) EXPECT_EQ(isHostName(name, true), valid) << name;
  EXPECT_FALSE(isHostName("*.example.com", false)) << "no wildcard in a constraint";
  // DNS labels hold at most 63 characters, so 64 is the shortest length that must fail.
  EXPECT_FALSE(isHostName(std::string(64, 'a') + ".example", true)) << "a label of 64 characters";
}
