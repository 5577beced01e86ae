// The certificate check on chains made for each way a chain can break the
// rules of RFC 5280 and of the web (tests/server/trust_chains.sh), judged by
// isTrustedChain without a server; the chains that crash Wine's chain engine
// are judged in a process of their own (chain_probe). Then the name rules
// and the DER readers that the check uses, as tables.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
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

// The ChainCase stays alive until the verdict is in, since the leaf, the sent certificates and the
// engine passed on all come from it.
bool trusted(const std::string& name, const std::string& serverName = host) {
  ChainCase chain(caseFolder(name));
  return isTrustedChain(chain.leaf.context, chain.sent.store, serverName, chain.engine());
}

// The quotes keep a probe path with spaces in one piece; callers quote the chain folder in the
// arguments themselves.
DWORD probeExitCode(const std::string& arguments) {
  return exitCodeOf("\"" + windowsPath(CHAIN_PROBE_EXE) + "\" " + arguments);
}

// Wine's ntdll exports wine_get_version and the one in Windows does not.
bool underWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

}  // namespace

TEST(TrustedChain, JudgesEachClassOfChain) {
  struct Case {
    const char* name;
    bool trusted;
  };
  const Case cases[] = {
      {"good", true},
      // Name constraints: a wildcard below an exclusion of one of its names,
      // names beside an exclusion, within and outside permitted subtrees.
      {"excluded-name-under-wildcard", false},
      {"beside-an-exclusion", true},
      {"within-permitted", true},
      {"wildcard-wider-than-permitted", false},
      {"outside-permitted", false},
      {"address-outside-permitted", false},
      {"excluded-address", false},
      {"constraints-in-leaf", false},
      {"constraints-without-subtrees", false},
      {"constraints-with-an-empty-subtree", false},
      {"constraints-not-critical", true},
      {"too-many-constraints", false},
      // DNS names that are no host names.
      {"leading-dot", false},
      {"underscore", false},
      {"empty-label", false},
      // Structure.
      {"server-certificate-is-a-ca", false},
      {"duplicate-extension", false},
      {"empty-issuer", false},
      {"malformed-authority-information-access", false},
      {"weak-anchor", false},
      {"root-without-basic-constraints", true},
      {"root-constraints-not-critical", true},
      {"ca-without-certificate-signing", false},
      // Valid chains that Wine's engine refuses on its own.
      {"short-ecdsa-signature", true},
      {"bad-ecdsa-signature", false},
      {"cross-signed", true},
      {"trusted-intermediate", true},
      {"untrusted-intermediate", false},
      {"no-trusted-path", false},
  };
  for (const Case& c : cases) EXPECT_EQ(trusted(c.name), c.trusted) << c.name;
}

TEST(TrustedChain, RefusesAWildcardForAnyHostBelowAnExclusion) {
  // The certificate is refused as a whole: its wildcard could stand for the excluded name, so it
  // makes no difference which host was asked for.
  for (const char* serverName : {"bar.example.com", "foo.example.com"}) {
    EXPECT_FALSE(trusted("excluded-name-under-wildcard", serverName)) << serverName;
  }
}

// The chain engine is never given these chains: the process lives and refuses them.
TEST(TrustedChain, RefusesCertificatesThatCrashTheChainEngine) {
  // Exit code 1 is the probe's refusal. A crash would end it with another code, such as 0xC0000005
  // for an access violation, so the exact value also shows that the process lived.
  for (const char* name : {"crashing-ca", "crashing-ca-sent-beside", "crashing-leaf"}) {
    EXPECT_EQ(probeExitCode("\"" + caseFolder(name) + "\" " + host), 1u) << name;
  }
  // A probe that answered 1 to everything would pass the loop above; the good chain rules that
  // out.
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
    bool fits;
  };
  // Wraps one pair of lists as a single set of constraints, with the address ranges left empty so
  // that DNS names alone decide.
  auto constraints = [](const std::vector<std::string>& permitted, const std::vector<std::string>& excluded) {
    NameConstraints each;
    each.permitted.dnsNames = permitted;
    each.excluded.dnsNames = excluded;
    return std::vector<NameConstraints>{each};
  };
  const Case cases[] = {
      {{"example.com"}, {}, {"example.com", "www.example.com", "a.b.example.com", "*.example.com"}, true},
      {{"example.com"}, {}, {"www.example.org"}, false},
      {{"example.com"}, {}, {"wwwexample.com"}, false},
      {{"example.com"}, {}, {"*.com"}, false},
      {{".example.com"}, {}, {"www.example.com", "*.example.com"}, true},
      {{".example.com"}, {}, {"example.com"}, false},
      {{"www.example.com"}, {}, {"*.example.com"}, false},
      {{""}, {}, {"anything.example"}, true},
      {{}, {"bar.example.com"}, {"*.example.com"}, false},
      {{}, {"bar.example.com"}, {"*.bar.example.com"}, false},
      {{}, {"a.bar.example.com"}, {"*.example.com"}, true},
      {{}, {".example.com"}, {"*.example.com"}, false},
      {{}, {".example.com"}, {"example.com"}, true},
      {{}, {"example.com"}, {"www.example.org", "example.net"}, true},
      {{}, {""}, {"www.example.org"}, false},
  };
  for (const Case& c : cases) {
    CertificateNames names;
    names.dnsNames = c.names;
    EXPECT_EQ(namesFitConstraints(names, constraints(c.permitted, c.excluded)), c.fits)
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
  EXPECT_TRUE(namesFitConstraints(inside, {addresses}));
  EXPECT_FALSE(namesFitConstraints(excluded, {addresses}));
  EXPECT_FALSE(namesFitConstraints(outside, {addresses}));
  EXPECT_TRUE(namesFitConstraints(dnsOnly, {addresses})) << "address subtrees leave DNS names alone";
}

TEST(NameConstraints, ReadOnlyWellFormedExtensions) {
  struct Case {
    const char* what;
    std::string der;
    bool wellFormed;
  };
  // SEQUENCE { [0] { SEQUENCE { dNSName "a.example" } } }, and variations.
  const std::string subtree = bytes({0x30, 0x0b, 0x82, 0x09}) + "a.example";
  // The lengths grow outwards: 9 bytes of name, then 0x0b, 0x0d and 0x0f as each two-byte header
  // is added. Rows with further fields raise the enclosing lengths to match, so the defect named
  // is the only one; a minimum adds three bytes and gives 0x0e, 0x10 and 0x12.
  const Case cases[] = {
      {"permitted", bytes({0x30, 0x0f, 0xa0, 0x0d}) + subtree, true},
      {"excluded", bytes({0x30, 0x0f, 0xa1, 0x0d}) + subtree, true},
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
