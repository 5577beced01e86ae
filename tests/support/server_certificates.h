#pragma once
// The test servers that each send a chain made for one rule of the
// certificate check (tests/server/testenv.sh), with what the check must
// decide: the live tests download from them, the trust tests judge the same
// chains read from their files.

struct ServerCertificate {
  const char* portSetting;
  const char* chainFile;  // what the server sends: a PEM file under MARLOWVANE_TEST_STRICT_CERTIFICATES, without ".pem"
  const char* refusal;    // why the check refuses it; "" when it is trusted
  bool trusted() const { return *refusal == '\0'; }
};

inline const ServerCertificate serverCertificates[] = {
    {"MARLOWVANE_TEST_HTTPS_PORT", "../good", ""},                       // RSA-2048
    {"MARLOWVANE_TEST_ECDSA_LEAF_PORT", "ecdsa-leaf.served", ""},        // ECDSA P-256 key
    // The host, in other case, among other names; a revocation list without it.
    {"MARLOWVANE_TEST_SEVERAL_NAMES_PORT", "several-names.served", ""},
    // A leaf signed with ECDSA by an intermediate.
    {"MARLOWVANE_TEST_GOOD_INTERMEDIATE_PORT", "under-good-ca.served", ""},
    // Its revocation list cannot be fetched.
    {"MARLOWVANE_TEST_UNREACHABLE_LIST_PORT", "unreachable-list.served", ""},
    {"MARLOWVANE_TEST_CN_WILDCARD_PORT", "cn-wildcard.served", "host name does not match"},  // common name "*", no subjectAltName
    {"MARLOWVANE_TEST_CN_ONLY_PORT", "cn-only.served", "host name does not match"},  // common name "localhost", no subjectAltName
    {"MARLOWVANE_TEST_WRONG_HOST_PORT", "../wronghost", "host name does not match"},  // subjectAltName for another host
    {"MARLOWVANE_TEST_SHA1_LEAF_PORT", "sha1-leaf.served", "weak signature or key"},
    {"MARLOWVANE_TEST_MD5_LEAF_PORT", "md5-leaf.served", "weak signature or key"},
    {"MARLOWVANE_TEST_RSA1024_LEAF_PORT", "rsa1024-leaf.served", "weak signature or key"},
    // A SHA-256 leaf below a SHA-1 intermediate.
    {"MARLOWVANE_TEST_SHA1_INTERMEDIATE_PORT", "under-sha1-ca.served", "weak signature or key"},
    {"MARLOWVANE_TEST_CODE_SIGNING_INTERMEDIATE_PORT", "under-code-signing-ca.served", "key usage does not allow servers"},
};
