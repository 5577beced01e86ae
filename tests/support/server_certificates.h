#pragma once
// The test servers that each send a chain made for one rule of the
// certificate check (tests/server/testenv.sh), with what the check must
// decide: the live tests download from them, the trust tests judge the same
// chains read from their files.

struct ServerCertificate {
  const char* portSetting;
  const char* chainFile;  // what the server sends: a PEM file under MARLOWVANE_TEST_STRICT_CERTIFICATES, without ".pem"
  bool trusted;
};

inline const ServerCertificate serverCertificates[] = {
    {"MARLOWVANE_TEST_HTTPS_PORT", "../good", true},                       // RSA-2048
    {"MARLOWVANE_TEST_ECDSA_LEAF_PORT", "ecdsa-leaf.served", true},        // ECDSA P-256 key
    // The host, in other case, among other names; a revocation list without it.
    {"MARLOWVANE_TEST_SEVERAL_NAMES_PORT", "several-names.served", true},
    // A leaf signed with ECDSA by an intermediate.
    {"MARLOWVANE_TEST_GOOD_INTERMEDIATE_PORT", "under-good-ca.served", true},
    // Its revocation list cannot be fetched.
    {"MARLOWVANE_TEST_UNREACHABLE_LIST_PORT", "unreachable-list.served", true},
    {"MARLOWVANE_TEST_CN_WILDCARD_PORT", "cn-wildcard.served", false},  // common name "*", no subjectAltName
    {"MARLOWVANE_TEST_CN_ONLY_PORT", "cn-only.served", false},  // common name "localhost", no subjectAltName
    {"MARLOWVANE_TEST_WRONG_HOST_PORT", "../wronghost", false},  // subjectAltName for another host
    {"MARLOWVANE_TEST_SHA1_LEAF_PORT", "sha1-leaf.served", false},
    {"MARLOWVANE_TEST_MD5_LEAF_PORT", "md5-leaf.served", false},
    {"MARLOWVANE_TEST_RSA1024_LEAF_PORT", "rsa1024-leaf.served", false},
    // A SHA-256 leaf below a SHA-1 intermediate.
    {"MARLOWVANE_TEST_SHA1_INTERMEDIATE_PORT", "under-sha1-ca.served", false},
    {"MARLOWVANE_TEST_CODE_SIGNING_INTERMEDIATE_PORT", "under-code-signing-ca.served", false},
};
