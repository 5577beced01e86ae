// The Downloader's certificate check and its redirect limit: the real
// Downloader against servers whose certificates openssl made for each rule
// (tests/server/testenv.sh); trust_test judges the same chains without them.
#include <gtest/gtest.h>
#include <windows.h>
#include <curl/curl.h>

#include <string>
#include <vector>

#include "archive_download.h"
#include "child_process.h"
#include "download_outcomes.h"
#include "server_certificates.h"
#include "test_environment.h"

namespace {

using Kind = DownloadOutcome::Kind;

std::string servedFile(const std::string& name) { return readFileBytes(testSetting("MARLOWVANE_TEST_WWW") + "\\files\\" + name); }

std::string archiveIn(const std::string& folder) { return folder + "\\Marlowvane.zip"; }

// download_once's exit code: download's result, or how the process ended.
// The outcome it prints is written to outcome.txt in the folder.
DWORD downloadOnceExitCode(const std::string& url, const std::string& folder) {
  return exitCodeOf("\"" + windowsPath(DOWNLOAD_ONCE_EXE) + "\" " + url + " \"" + folder + "\"", folder + "\\outcome.txt");
}

class PeerVerificationTest : public ::testing::Test {
 protected:
  DownloadOutcome download(const std::string& url) { return downloadInto(downloader, url, folder); }

  Downloader downloader;
  std::string folder = freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

}  // namespace

TEST_F(PeerVerificationTest, RefusesCertificatesThatBreakARule) {
  for (const ServerCertificate& server : serverCertificates) {
    if (server.trusted()) continue;
    const char* port = server.portSetting;
    EXPECT_EQ(download(serverUrl("/files/small.bin", port)).kind, Kind::PeerRefused) << port;
    EXPECT_EQ(readFileBytes(archiveIn(folder)).size(), 0u) << port << ": nothing was sent beyond the handshake";
  }
}

TEST_F(PeerVerificationTest, AcceptsSoundCertificates) {
  for (const ServerCertificate& server : serverCertificates) {
    if (!server.trusted()) continue;
    const char* port = server.portSetting;
    const DownloadOutcome outcome = download(serverUrl("/files/small.bin", port));
    EXPECT_EQ(outcome.kind, Kind::Complete) << port << ": " << outcome;
    EXPECT_TRUE(readFileBytes(archiveIn(folder)) == servedFile("small.bin")) << port;
  }
}

// Wine fetches the list on the first run, and then caches the certificate's
// status as good: without a check of its own the second run would pass.
TEST_F(PeerVerificationTest, RefusesARevokedCertificateOnEveryRun) {
  const std::string url = serverUrl("/files/small.bin", "MARLOWVANE_TEST_REVOKED_PORT");
  for (int run = 1; run <= 2; ++run) {
    EXPECT_EQ(download(url).kind, Kind::PeerRefused) << "run " << run;
    EXPECT_EQ(readFileBytes(archiveIn(folder)).size(), 0u) << "run " << run;
  }
  const std::string listName = readFileBytes(testSetting("MARLOWVANE_TEST_STRICT_CERTIFICATES") + "\\list-name");
  EXPECT_NE(readFileBytes(testSetting("MARLOWVANE_TEST_NGINX_ACCESS_LOG")).find("GET /crl/" + listName + ".crl"),
            std::string::npos)
      << "the list was served";

  // A new process starts with nothing but Wine's caches in the prefix.
  EXPECT_EQ(downloadOnceExitCode(url, folder), 3u) << "a fresh run";
}

TEST_F(PeerVerificationTest, FollowsThirtyRedirectsAndNoMore) {
  ASSERT_EQ(download(serverUrl("/redirect/hop/30")).kind, Kind::Complete);
  EXPECT_TRUE(readFileBytes(archiveIn(folder)) == servedFile("small.bin"));

  for (const char* path : {"/redirect/hop/31", "/redirect/loop"}) {
    const DownloadOutcome outcome = download(serverUrl(path));
    EXPECT_EQ(outcome.kind, Kind::TransferFailed) << path << ": " << outcome;
    EXPECT_EQ(outcome.transferCode, CURLE_TOO_MANY_REDIRECTS) << path;
    EXPECT_EQ(readFileBytes(archiveIn(folder)).size(), 0u) << path;
  }
}

// Its server sends, beside its chain, a certificate with its issuer's name
// and key that crashes Wine's chain engine (tests/server/trust_chains.sh).
// In a process of its own: a crashed process ends with its exception code,
// while under Wine a crashed test executable can end as if it had passed.
TEST_F(PeerVerificationTest, RefusesAChainThatCrashesTheChainEngine) {
  const std::string url = serverUrl("/files/small.bin", "MARLOWVANE_TEST_CRASHING_CHAIN_PORT");
  EXPECT_EQ(downloadOnceExitCode(url, folder), 3u);
  EXPECT_EQ(readFileBytes(archiveIn(folder)).size(), 0u);
  const std::string printed = readFileBytes(folder + "\\outcome.txt");
  EXPECT_EQ(printed.rfind("outcome: PeerRefused", 0), 0u) << printed;
}

TEST_F(PeerVerificationTest, RefusesARedirectToAServerWithAnotherName) {
  EXPECT_EQ(download(serverUrl("/redirect/to-wrong-host")).kind, Kind::PeerRefused);
  EXPECT_EQ(readFileBytes(archiveIn(folder)).size(), 0u);
}
