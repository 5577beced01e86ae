// The Downloader against the loopback servers: what each download and each
// range read returns, what it leaves on the disk and what the servers saw.
#include <gtest/gtest.h>
#include <windows.h>
#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <regex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "archive_download.h"
#include "download_outcomes.h"
#include "response_headers.h"
#include "retry_policy.h"
#include "test_environment.h"

namespace {

using Kind = DownloadOutcome::Kind;

// Reads the expected bytes from the folder the servers hand out, at the time of the check, so a
// test compares an archive with what was really served and keeps no copy of its own.
std::string servedFile(const std::string& name) { return readFileBytes(testSetting("MARLOWVANE_TEST_WWW") + "\\files\\" + name); }

std::string archiveIn(const std::string& folder) { return folder + "\\Marlowvane.zip"; }

// Records each progress call as a pair of the total first and the received count second. The
// callback holds a pointer to this object, so the object has to outlive the download it is given
// to and must not be moved meanwhile.
struct ProgressReports {
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  ProgressCallback callback() {
    return [this](std::int64_t total, std::int64_t received) { reports.emplace_back(total, received); };
  }
};

// Has to name the same file that downloadInto hands the Downloader as its record. Tests plant
// records here and also check that none is left, and a wrong path would let the second kind pass
// without having looked at anything.
std::string recordOf(const std::string& folder) { return archiveIn(folder) + ".resume"; }

// The scripted server's file service under a token of its own; see
// tests/server/scripted_server.py for the query.
std::string scriptedFile(const std::string& token, const std::string& query) {
  // The token names the server's log files and goes into the ETag, see etagOf. Tests compare a
  // token's whole log, so two cases that shared one on the same server would read each other's
  // requests.
  return serverUrl("/serve/" + token + "?" + query, "MARLOWVANE_TEST_SCRIPTED_PORT");
}

std::vector<std::string> logLines(const std::string& path) {
  // A log that does not exist leaves the stream unopened and gives an empty list. The tests that
  // expect no request at all rely on this, as a token never asked for may have no log.
  std::vector<std::string> lines;
  std::ifstream in{std::filesystem::path(path)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What the scripted server saw of each request for a token: its Range and If-Range.
std::vector<std::string> requestsFor(const std::string& token) {
  return logLines(testSetting("MARLOWVANE_TEST_SCRIPTED_LOG") + "\\" + token + ".log");
}

// Builds a line as the scripted server logs it, with a dash for a header that was not sent.
// request("bytes=1000-", "\"x\"") gives range=bytes=1000- if-range="x", and request() is a plain
// request for the whole file.
std::string request(const std::string& range = "-", const std::string& ifRange = "-") {
  return "range=" + range + " if-range=" + ifRange;
}

// What the scripted server sent for each request of a token: "STATUS BYTES", maybe with how it ended.
std::vector<std::string> responsesFor(const std::string& token) {
  return logLines(testSetting("MARLOWVANE_TEST_SCRIPTED_LOG") + "\\" + token + ".sent.log");
}

// The quotes belong to the value, as in the ETag header itself: etagOf("busy") is "busy-v1" with
// its quotes. The same text is expected back in If-Range and in the record.
std::string etagOf(const std::string& token, int version = 1) { return "\"" + token + "-v" + std::to_string(version) + "\""; }

// The date the scripted server gives its files. It is expected in If-Range when a response has no
// strong ETag, and in the log lines that list a response's validators.
const std::string firstLastModified = "Mon, 01 Jan 2024 10:00:00 GMT";

// The attempts the Downloader announced a wait for, with the status that ended the one before.
struct RetryWaits {
  // Keyed by the coming attempt, so the repeated notices of one wait fall on one entry and the
  // size is the number of waits. The first key is 2, as nothing is waited for before attempt 1. A
  // status of 0 means that the attempt ended without an HTTP error, for example by a cut body.
  std::map<int, long> statusBeforeAttempt;
  std::map<int, bool> receivedBeforeAttempt;  // whether a byte of the file had come
  // One entry for each notice, not for each wait, so a long wait adds several.
  std::vector<long> secondsLeft;
  int givenUp = 0;
  std::vector<ULONGLONG> ticks;  // when each notice came
  RetryWaitCallback callback() {
    return [this](const RetryWait& wait) {
      // The notice of giving up announces no further attempt. It is counted apart and must not
      // reach the maps, or their size would no longer be the number of requests less one, which
      // the give-up test checks.
      if (wait.givenUp) {
        ++givenUp;
        return;
      }
      statusBeforeAttempt[wait.nextAttempt] = wait.httpStatus;
      receivedBeforeAttempt[wait.nextAttempt] = wait.anyBytesReceived;
      secondsLeft.push_back(wait.secondsLeft);
      ticks.push_back(GetTickCount64());
    };
  }
};

// GoogleTest builds a new fixture for each test, so a Downloader, its notices and its folder are
// never carried into another test. Inside one test they are shared by the cases of a loop, which
// therefore reset waits themselves. The 20 ms unit also shrinks the budget, from 120 units of 1 s
// to 120 units of 20 ms, which is 2.4 s.
class DownloadTest : public ::testing::Test {
 protected:
  // The waits between attempts would add up to 15 s for every failure.
  DownloadTest() { downloader.setRetryWaitUnit(20); }

  // Adds the fixture's wait recorder to each download, so a test can look at waits afterwards
  // without asking for it. Tests that need their own wait callback or a log call downloadInto
  // instead.
  DownloadOutcome download(const std::string& url, const std::string& into, ProgressCallback progress = {},
                           const StopToken& stop = {}) {
    return downloadInto(downloader, url, into, {std::move(progress), waits.callback()}, stop);
  }

  // A negative from asks for that many bytes at the file's end, any other value for the bytes from
  // that offset on. The limit is the largest body accepted, 1 MiB unless a test says otherwise. No
  // stop token can be passed here, so the tests of a stop call the Downloader directly.
  Downloader::RangeReply fetchRange(const std::string& url, std::int64_t from, const std::string& validator = "",
                                    std::uint64_t limit = 1 << 20, ProgressCallback progress = {}) {
    return downloader.fetchRange(url, from, validator, limit, {}, {std::move(progress), waits.callback()});
  }

  Downloader downloader;
  RetryWaits waits;
  // Takes the running test's name, which GoogleTest already knows when it constructs the fixture.
  // Cases that must not see each other's archive make a further folder with freshFolder.
  std::string folder = freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

}  // namespace

TEST(DirectDownloadLink, AddsTheParameterOnlyWhereNeeded) {
  // A link without a query gets the parameter after a question mark, one with a query after an
  // ampersand. An existing dl=0 is turned into dl=1 in its place, and just the first one: in
  // ?dl=0&x=dl=0 the second is the value of another parameter and stays.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/download/download/Marlowvane.zip", "https://h/download/download/Marlowvane.zip?dl=1"},
      {"https://h/file.zip?a=b", "https://h/file.zip?a=b&dl=1"},
      {"https://h/file.zip?dl=0", "https://h/file.zip?dl=1"},
      {"https://h/file.zip?dl=0&x=dl=0", "https://h/file.zip?dl=1&x=dl=0"},
      {"https://h/file.zip?dl=1", "https://h/file.zip?dl=1"},
      {"https://h/file.zip?dl=10", "https://h/file.zip?dl=10"},
      {"https://h/file.zip?hdl=0", "https://h/file.zip?hdl=1"},
  };
  for (const auto& [link, direct] : cases) EXPECT_EQ(toDirectDownloadLink(link), direct) << link;
}

TEST(DownloadOutcomes, KeepTheResultNumbersCallersKnow) {
  // The number is coarser than the kind: six kinds share 3, and both Complete and Unchanged are 0,
  // as either leaves a usable archive. The test programs download_once and download_run exit with
  // these numbers, so a changed one changes what their callers read.
  const std::pair<Kind, int> cases[] = {
      {Kind::Complete, 0},       {Kind::Unchanged, 0},      {Kind::NoCurlHandle, 1},   {Kind::FileNotCreated, 2},
      {Kind::TransferFailed, 3}, {Kind::PeerRefused, 3},    {Kind::NoRoom, 3},         {Kind::ProxyRefused, 3},
      {Kind::ProxyUnreachable, 3}, {Kind::CallbackFailed, 3}, {Kind::HttpStatus, 4},   {Kind::Stopped, 5},
  };
  for (const auto& [kind, result] : cases) {
    DownloadOutcome outcome;
    outcome.kind = kind;
    EXPECT_EQ(static_cast<int>(outcome.result()), result) << kindName(kind);
  }
}

// Nothing on standard output, nor a box: the caller tells the user.
TEST_F(DownloadTest, FetchesTheFileReportingProgressAndSaysNothing) {
  ProgressReports progress;
  // Has to be in place before the download begins, since output.text() is checked for what was
  // printed while it ran.
  StandardOutput output;
  const DownloadOutcome outcome = download(serverUrl("/files/random-3m.bin"), folder, progress.callback());
  ASSERT_EQ(outcome.kind, Kind::Complete) << outcome;

  // The comparison is made first and its result checked, here and for the other large files, so
  // that a failure prints true and false and not megabytes of binary data.
  EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin"), true);
  EXPECT_EQ(output.text(), "");
  ASSERT_FALSE(progress.reports.empty());
  // random-3m.bin is 3 * 1024 * 1024 = 3145728 bytes. The last report must have total and received
  // both at this size, which shows that the end of the body was reported too.
  const std::int64_t size = 3145728;
  EXPECT_EQ(progress.reports.back(), std::make_pair(size, size));
  for (size_t i = 1; i < progress.reports.size(); ++i) {
    EXPECT_GE(progress.reports[i].second, progress.reports[i - 1].second);
  }
}

// Without an announced length the total stays 0 to the last report, even though the size is known
// by then. A display must therefore take 0 as unknown and must not divide by it. The received
// count still grows, here to 300 * 1024 = 307200.
TEST_F(DownloadTest, ReportsATotalOfZeroWhenTheServerAnnouncesNoLength) {
  ProgressReports progress;
  const DownloadOutcome outcome =
      download(serverUrl("/no-length", "MARLOWVANE_TEST_SCRIPTED_PORT"), folder, progress.callback());
  ASSERT_EQ(outcome.kind, Kind::Complete) << outcome;
  EXPECT_EQ(readFileBytes(archiveIn(folder)).size(), 300u * 1024);
  ASSERT_FALSE(progress.reports.empty());
  for (const auto& report : progress.reports) EXPECT_EQ(report.first, 0);
  EXPECT_EQ(progress.reports.back().second, 300 * 1024);
}

TEST_F(DownloadTest, FollowsARedirectChain) {
  ASSERT_EQ(download(serverUrl("/redirect/first"), folder).kind, Kind::Complete);
  EXPECT_EQ(readFileBytes(archiveIn(folder)), servedFile("small.bin"));
}

// The body of an error page ends up in the archive file. A file at the archive's path therefore
// says nothing about success, and callers have to go by the outcome's kind or result before they
// use it.
TEST_F(DownloadTest, KeepsTheBodyOfAnErrorStatusAndReportsTheStatus) {
  const DownloadOutcome outcome = download(serverUrl("/files/missing.bin"), folder);
  EXPECT_EQ(outcome.kind, Kind::HttpStatus) << outcome;
  EXPECT_EQ(outcome.httpStatus, 404);
  EXPECT_EQ(outcome.result(), DownloadResult::HttpStatusNotOk);
  EXPECT_FALSE(outcome.gaveUp) << "a 404 is not retried";
  EXPECT_NE(readFileBytes(archiveIn(folder)).find("404 Not Found"), std::string::npos);
}

TEST_F(DownloadTest, RefusesPlainHttpEvenThroughARedirect) {
  // The plain port serves the same small.bin, so the check at the end of the loop would notice if
  // the file had been fetched without TLS. The other address starts on HTTPS and is refused at its
  // second hop, with the same code.
  const std::string plainUrl = "http://localhost:" + testSetting("MARLOWVANE_TEST_PLAIN_PORT") + "/files/small.bin";
  for (const std::string& url : {serverUrl("/redirect/to-http"), plainUrl}) {
    const DownloadOutcome outcome = download(url, folder);
    EXPECT_EQ(outcome.kind, Kind::TransferFailed) << url << ": " << outcome;
    EXPECT_EQ(outcome.transferCode, CURLE_UNSUPPORTED_PROTOCOL) << url;
    EXPECT_EQ(outcome.transferText, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)) << url;
    EXPECT_NE(readFileBytes(archiveIn(folder)), servedFile("small.bin")) << url;
  }
}

// The three servers differ in one thing each: a certificate from an unknown issuer, one for
// another host, and one out of date. Each gives PeerRefused, which callers that know just the
// result numbers see as TransferFailed. The verdict falls during the handshake, before a body can
// come, so the archive holds no byte.
TEST_F(DownloadTest, RejectsServersWhoseCertificateDoesNotVerify) {
  for (const char* port : {"MARLOWVANE_TEST_UNTRUSTED_PORT", "MARLOWVANE_TEST_WRONG_HOST_PORT", "MARLOWVANE_TEST_EXPIRED_PORT"}) {
    const DownloadOutcome outcome = download(serverUrl("/files/small.bin", port), folder);
    EXPECT_EQ(outcome.kind, Kind::PeerRefused) << port << ": " << outcome;
    EXPECT_EQ(outcome.result(), DownloadResult::TransferFailed) << port;
    EXPECT_EQ(outcome.transferText, curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)) << port;
    EXPECT_EQ(readFileBytes(archiveIn(folder)), "") << port;
  }
}

TEST_F(DownloadTest, ReportsTransferFailuresWithLibcurlsCodeAndText) {
  // Nothing may listen on the HTTPS server's port plus nine, or the first case would not be a
  // refused connection.
  const std::string refusedUrl = "https://localhost:" + std::to_string(std::stoi(testSetting("MARLOWVANE_TEST_HTTPS_PORT")) + 9) + "/";
  const std::pair<std::string, CURLcode> cases[] = {
      {refusedUrl, CURLE_COULDNT_CONNECT},
      {serverUrl("/drop", "MARLOWVANE_TEST_SCRIPTED_PORT"), CURLE_RECV_ERROR},
      {serverUrl("/stall", "MARLOWVANE_TEST_SCRIPTED_PORT"), CURLE_OPERATION_TIMEDOUT},
  };
  // Ends each silent attempt after 2 s. By then 400 ms of the 2.4 s budget are left, so the
  // stalled address gives up soon as well.
  downloader.setStallTimeout(2);
  for (const auto& [url, code] : cases) {
    const DownloadOutcome outcome = download(url, folder);
    EXPECT_EQ(outcome.kind, Kind::TransferFailed) << url << ": " << outcome;
    EXPECT_EQ(outcome.transferCode, code) << url;
    EXPECT_EQ(outcome.transferText, curl_easy_strerror(code)) << url;
    EXPECT_TRUE(outcome.gaveUp) << url << ": each of them is tried again until the budget ends";
  }
  // Looks at the archive of the last case, since the three cases share one folder. The stalling
  // address has to stay last in the table for this check to mean anything.
  EXPECT_EQ(readFileBytes(archiveIn(folder)).substr(0, 10), "0123456789") << "what the stalled server sent stays";
}

TEST_F(DownloadTest, NeverReportsAnArchiveThatCouldNotBeWrittenAsDownloaded) {
  // Large bodies fail inside the transfer; a body small enough to sit in the
  // stream's buffer fails only when the file is closed.
  for (const char* file : {"/files/random-3m.bin", "/files/tiny.bin"}) {
    const DownloadOutcome outcome = download(serverUrl(file), testSetting("MARLOWVANE_TEST_FULL_DISK"));
    EXPECT_EQ(outcome.kind, Kind::TransferFailed) << file << ": " << outcome;
    // The failure at closing the file must carry the same code as one in the middle of the body. A
    // caller then needs a single test for an archive that was not written in full.
    EXPECT_EQ(outcome.transferCode, CURLE_WRITE_ERROR) << file;
  }
}

// The caller makes the folder: the Downloader only opens the archive in it.
TEST_F(DownloadTest, ReportsAnArchiveFileItCannotOpenWithItsError) {
  // A folder that bears the archive's own name makes opening the file fail with EACCES, while a
  // missing parent folder makes it fail with ENOENT. The two values show that fileError is the
  // error of the open itself.
  std::filesystem::create_directories(archiveIn(folder + "\\taken"));
  const std::pair<std::string, int> cases[] = {{folder + "\\taken", EACCES}, {folder + "\\missing", ENOENT}};
  for (const auto& [into, error] : cases) {
    const DownloadOutcome outcome = download(serverUrl("/files/small.bin"), into);
    EXPECT_EQ(outcome.kind, Kind::FileNotCreated) << into << ": " << outcome;
    EXPECT_EQ(outcome.result(), DownloadResult::FolderOrFileNotCreated) << into;
    EXPECT_EQ(outcome.fileError, error) << into;
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "\\missing")) << "no folder is made";
}

// The first file is longer than the second, 3145728 bytes against 65536. If the archive were
// written over without being cut to length, the tail of the first would remain and the comparison
// would fail.
TEST_F(DownloadTest, ASecondDownloadReplacesTheFirstArchive) {
  ProgressReports first, second;
  ASSERT_EQ(download(serverUrl("/files/random-3m.bin"), folder, first.callback()).kind, Kind::Complete);
  ASSERT_EQ(download(serverUrl("/files/small.bin"), folder, second.callback()).kind, Kind::Complete);
  EXPECT_EQ(readFileBytes(archiveIn(folder)), servedFile("small.bin"));
  ASSERT_FALSE(second.reports.empty());
  EXPECT_EQ(second.reports.back(), (std::pair<std::int64_t, std::int64_t>(65536, 65536)));
  EXPECT_EQ(first.reports.back().first, 3145728) << "the first callback saw none of the second download";
}

TEST_F(DownloadTest, TheArchiveAndItsRecordGoWhereTheirWidePathsSay) {
  // The euro sign is where the code page and Latin-1 part ways.
  const std::filesystem::path wideFolder = std::filesystem::path(folder) / L"Spiel-\u20ac\u00fc";
  std::filesystem::create_directories(wideFolder);
  const InstallLayout layout{wideFolder};
  const std::string url = scriptedFile("wide-paths", "file=small.bin");
  ASSERT_EQ(downloader.download(url, layout.archive(), layout.resumeRecord(), {}, {}).kind, Kind::Complete);
  EXPECT_EQ(std::filesystem::file_size(layout.archive()), 65536u);
  EXPECT_TRUE(std::filesystem::exists(layout.resumeRecord()));
  // Reads back what a later run would find. Equal values for bytes and fullSize mean that the
  // archive is complete; for an interrupted download bytes would be the smaller one.
  const Downloader::KeptArchive kept = Downloader::keptArchive(layout.archive(), layout.resumeRecord(), url);
  EXPECT_EQ(kept.bytes, 65536);
  EXPECT_EQ(kept.fullSize, 65536);
  EXPECT_EQ(kept.validator, etagOf("wide-paths"));
  // Forgetting an archive means removing its record. From then on keptArchive gives an empty
  // validator, which is how a caller sees that nothing can be continued, although the file was
  // never checked or touched here.
  Downloader::forgetArchive(layout.resumeRecord());
  EXPECT_FALSE(std::filesystem::exists(layout.resumeRecord()));
  EXPECT_EQ(Downloader::keptArchive(layout.archive(), layout.resumeRecord(), url).validator, "") << "nothing is kept";
}

TEST(RetryPolicy, RetriesOnlyWhatMayPass) {
  // Entries of two values take the default step and connectionLost of AttemptFailure. Whether the
  // connection was lost matters for one code alone, CURLE_SSL_CONNECT_ERROR during the handshake;
  // a refused certificate stays final even when the connection went with it. Of the server errors
  // 502, 503 and 504 are tried again and 500 is not.
  const std::pair<AttemptFailure, bool> cases[] = {
      {{CURLE_RECV_ERROR, 0}, true},
      {{CURLE_SEND_ERROR, 0}, true},
      {{CURLE_PARTIAL_FILE, 0}, true},
      {{CURLE_GOT_NOTHING, 0}, true},
      {{CURLE_OPERATION_TIMEDOUT, 0}, true},
      {{CURLE_COULDNT_CONNECT, 0}, true},
      {{CURLE_COULDNT_RESOLVE_HOST, 0}, true},
      {{CURLE_OK, 502}, true},
      {{CURLE_OK, 503}, true},
      {{CURLE_OK, 504}, true},
      {{CURLE_OK, 408}, true},
      {{CURLE_OK, 429}, true},
      {{CURLE_OK, 404}, false},
      {{CURLE_OK, 500}, false},
      {{CURLE_OK, 206}, false},
      {{CURLE_PEER_FAILED_VERIFICATION, 0}, false},
      {{CURLE_SSL_CONNECT_ERROR, 0}, false},
      // A handshake is tried again only when the other end cut it off; over
      // a connection still open it ended with the TLS layer's verdict.
      {{CURLE_SSL_CONNECT_ERROR, 0, AttemptStep::Handshake, true}, true},
      {{CURLE_SSL_CONNECT_ERROR, 0, AttemptStep::Handshake, false}, false},
      {{CURLE_SSL_CONNECT_ERROR, 0, AttemptStep::Exchange, true}, false},
      {{CURLE_PEER_FAILED_VERIFICATION, 0, AttemptStep::Handshake, true}, false},
      {{CURLE_RECV_ERROR, 0, AttemptStep::Handshake, false}, true},
      {{CURLE_SEND_ERROR, 0, AttemptStep::Handshake, true}, true},
      {{CURLE_COULDNT_CONNECT, 0, AttemptStep::Connect, false}, true},
      {{CURLE_UNSUPPORTED_PROTOCOL, 0}, false},
      {{CURLE_TOO_MANY_REDIRECTS, 0}, false},
      {{CURLE_WRITE_ERROR, 0}, false},
      {{CURLE_OUT_OF_MEMORY, 0}, false},
  };
  for (const auto& [failure, retried] : cases) {
    EXPECT_EQ(mayRetry(failure), retried) << curl_easy_strerror(failure.code) << " " << failure.httpStatus << " step "
                                          << static_cast<int>(failure.step) << " lost " << failure.connectionLost;
  }
}

TEST(ResponseHeaders, UseOnlyAStrongValidatorAndAWellFormedRange) {
  // A strong ETag is preferred. A weak one or one with a tab in it is passed over for
  // Last-Modified, and with neither there is no validator, so the file cannot be continued. In the
  // ranges -1 means unknown: an unknown total still leaves 5-9 usable, but a range that is not
  // understood gives up its total as well.
  const struct {
    std::string etag, lastModified, contentRange;
    std::string validator;
    std::int64_t rangeStart, rangeEnd, rangeTotal;
  } cases[] = {
      {"\"abc\"", "Mon, 01 Jan 2024 10:00:00 GMT", "bytes 1000-2999/3000", "\"abc\"", 1000, 2999, 3000},
      {"W/\"weak\"", "Tue, 02 Jan 2024 10:00:00 GMT", "", "Tue, 02 Jan 2024 10:00:00 GMT", -1, -1, -1},
      {"W/\"weak\"", "", "", "", -1, -1, -1},
      {"\"tab\there\"", "", "", "", -1, -1, -1},
      {"", "", "bytes 5-9/*", "", 5, 9, -1},
      {"", "", "bytes */3000", "", -1, -1, -1},
      {"", "", "bytes 9-5/3000", "", -1, -1, -1},
      {"", "", "items 0-5/3000", "", -1, -1, -1},
  };
  for (const auto& c : cases) {
    ResponseHeaders headers;
    headers.etag = c.etag;
    headers.lastModified = c.lastModified;
    readContentRange(headers, c.contentRange);
    EXPECT_EQ(rangeValidator(headers), c.validator) << c.etag << " " << c.contentRange;
    EXPECT_EQ(headers.rangeStart, c.rangeStart) << c.contentRange;
    EXPECT_EQ(headers.rangeEnd, c.rangeEnd) << c.contentRange;
    EXPECT_EQ(headers.rangeTotal, c.rangeTotal) << c.contentRange;
  }
}

// One scripted download and what must be seen of it on three sides: the requests the server
// logged, the waits the caller was told of and the bytes left in the archive. result differs from
// the file in the query where the server changes it halfway.
struct ResumeCase {
  const char* token;
  std::string query;
  std::vector<std::string> requests;  // as the server logged them
  const char* result;                 // the file the archive must equal
  std::map<int, long> waits;          // the attempts waited for, with the status before each
};

TEST_F(DownloadTest, ResumesAnInterruptedTransferWhereItStopped) {
  // Each number after cut is how many body bytes one response sends before the connection drops.
  // In three-drops the offsets add up: 500000, then 500000 + 700000 = 1200000, then 1200000 +
  // 300000 = 1500000, and the fourth request brings the rest. Without a validator the second
  // request is a plain one, as the kept bytes could belong to another version of the file.
  const ResumeCase cases[] = {
      {"one-drop", "file=random-3m.bin&cut=1000000", {request(), request("bytes=1000000-", etagOf("one-drop"))},
       "random-3m.bin", {{2, 0}}},
      {"three-drops", "file=random-3m.bin&cut=500000,700000,300000",
       {request(), request("bytes=500000-", etagOf("three-drops")), request("bytes=1200000-", etagOf("three-drops")),
        request("bytes=1500000-", etagOf("three-drops"))},
       "random-3m.bin", {{2, 0}, {3, 0}, {4, 0}}},
      {"last-modified", "file=random-3m.bin&cut=1000000&validator=last-modified",
       {request(), request("bytes=1000000-", firstLastModified)}, "random-3m.bin", {{2, 0}}},
      {"weak-etag", "file=random-3m.bin&cut=1000000&validator=weak-etag,last-modified",
       {request(), request("bytes=1000000-", firstLastModified)}, "random-3m.bin", {{2, 0}}},
      {"no-validator", "file=random-3m.bin&cut=1000000&validator=none", {request(), request()}, "random-3m.bin",
       {{2, 0}}},
      // The server answers the request for the rest with the whole file.
      {"ranges-ignored", "file=random-3m.bin&cut=1000000&ranges=ignore",
       {request(), request("bytes=1000000-", etagOf("ranges-ignored"))}, "random-3m.bin", {{2, 0}}},
      {"file-changed", "file=random-3m.bin&then=small.bin&cut=1000000",
       {request(), request("bytes=1000000-", etagOf("file-changed"))}, "small.bin", {{2, 0}}},
      // The rest sent without a length and cut: taken again from where it stopped.
      {"rest-without-length", "file=random-3m.bin&cut=1000000,500000&length=rest",
       {request(), request("bytes=1000000-", etagOf("rest-without-length")),
        request("bytes=1500000-", etagOf("rest-without-length"))},
       "random-3m.bin", {{2, 0}, {3, 0}}},
      {"busy", "file=small.bin&status=503,502,504", {request(), request(), request(), request()}, "small.bin",
       {{2, 503}, {3, 502}, {4, 504}}},
  };
  // The cases share one folder, so each one but the first finds a complete archive and perhaps a
  // record of another address. That the first request is still a plain one shows that such a
  // record is not used.
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.token);
    waits = RetryWaits();
    ProgressReports progress;
    const DownloadOutcome outcome = download(scriptedFile(c.token, c.query), folder, progress.callback());
    EXPECT_EQ(outcome.kind, Kind::Complete) << outcome;
    EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile(c.result), true);
    EXPECT_EQ(requestsFor(c.token), c.requests);
    EXPECT_EQ(waits.statusBeforeAttempt, c.waits);
    EXPECT_FALSE(fileExists(recordOf(folder) + ".new")) << "nothing else is left beside the archive";
    // Taken from the file that arrives in the end. In file-changed the last report must show 65536
    // of 65536 and not the 3145728 bytes first announced.
    const std::int64_t size = servedFile(c.result).size();
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.back(), std::make_pair(size, size));
  }
}

TEST_F(DownloadTest, ProgressCountsTheWholeFileAcrossAResume) {
  ProgressReports progress;
  ASSERT_EQ(download(scriptedFile("progress", "file=random-3m.bin&cut=1000000,500000&pace=2"), folder,
                     progress.callback())
                .kind,
            Kind::Complete);
  const std::int64_t size = 3145728;
  std::int64_t highest = 0;
  // Turns true once more than 1000000 bytes are counted, which the first response cannot reach as
  // it is cut there. After that a report without a total is an error, because the size is known
  // from the first response.
  bool resumed = false;
  for (const auto& [total, received] : progress.reports) {
    // Only the first response's reports come before its size is known.
    EXPECT_TRUE(total == size || (total == 0 && received == 0 && !resumed)) << total << " " << received;
    EXPECT_GE(received, highest) << "received never goes back";
    highest = std::max(highest, received);
    resumed = resumed || received > 1000000;
  }
  EXPECT_TRUE(resumed);
  EXPECT_EQ(progress.reports.back(), std::make_pair(size, size));
  EXPECT_GT(progress.reports.size(), 10u) << "the paced server gives a report for every piece";
  // The waits count down in whole seconds.
  ASSERT_FALSE(waits.secondsLeft.empty());
  // A wait of 20 ms is far below a second and still shows 1, so the remaining time is rounded up.
  // A display never shows 0 seconds while a wait goes on.
  for (long seconds : waits.secondsLeft) EXPECT_EQ(seconds, 1);
}

// The retry asks for the bytes from 2000000 on and gets the whole file, so the count has to go
// back to the start. Exactly one fall is allowed: reports that fell more often would make a
// progress bar jump, and none would mean that bytes were counted twice.
TEST_F(DownloadTest, ProgressStartsAgainOnlyWhenTheServerSendsTheWholeFile) {
  ProgressReports progress;
  ASSERT_EQ(download(scriptedFile("progress-restart", "file=random-3m.bin&cut=2000000&ranges=ignore&pace=5"), folder,
                     progress.callback())
                .kind,
            Kind::Complete);
  int fallsBack = 0;
  for (size_t i = 1; i < progress.reports.size(); ++i) {
    if (progress.reports[i].second < progress.reports[i - 1].second) ++fallsBack;
  }
  EXPECT_EQ(fallsBack, 1);
  EXPECT_EQ(progress.reports.back(), std::make_pair(std::int64_t{3145728}, std::int64_t{3145728}));
}

// A list of n copies of an item, for the server's query.
std::string repeated(const std::string& item, int n) {
  // repeated("0", 3) gives 0,0,0. The item is placed once before the loop, so the list has no
  // comma at either end, and an n below 1 still gives one item.
  std::string list = item;
  for (int i = 1; i < n; ++i) list += "," + item;
  return list;
}

// One way for a download to fail for good, with the outcome expected of it and what must remain on
// the disk for a next run.
struct GiveUpCase {
  const char* token;
  std::string query;
  Kind kind;
  long httpStatus;
  CURLcode code;
  size_t archiveBytes;  // the file's first bytes the archive keeps
  // Whether a next run may continue. Bytes without a validator, or after a response that did not
  // fit, are left without a record although they are still in the archive.
  bool recordKept;
  // Whether the budget ran out, which is what gaveUp reports. It is false for misplaced-range even
  // though its first cut was tried again, because the second response ended the download at once.
  bool retried;
};

// The waits are 20 ms a unit here, so the budget is 2.4 s; the servers fail
// more often than fits in it.
TEST_F(DownloadTest, GivesUpWhenNoNewByteCameWithinTheBudgetOrAtAResponseThatDoesNotFit) {
  // The budget is measured from the last new byte, not the last byte. In cut-every-time each
  // attempt brings the same first 65536 bytes again, as it has to start over without a validator,
  // and this counts as no progress, just like the empty bodies of no-progress.
  const GiveUpCase cases[] = {
      {"no-progress", "file=random-3m.bin&cut=65536," + repeated("0", 60), Kind::TransferFailed, 0, CURLE_RECV_ERROR,
       65536, true, true},
      // With a length announced, a cut body is never taken as complete.
      {"cut-every-time", "file=random-3m.bin&validator=none&cut=" + repeated("65536", 60), Kind::TransferFailed, 0,
       CURLE_RECV_ERROR, 65536, false, true},
      {"always-busy", "file=small.bin&status=" + repeated("503", 60), Kind::HttpStatus, 503, CURLE_OK, 0, false, true},
      // A part of the file other than the rest asked for is not appended, nor
      // retried, nor asked for again by the next call.
      {"misplaced-range", "file=random-3m.bin&cut=65536&ranges=misplaced", Kind::HttpStatus, 206, CURLE_OK, 65536,
       false, false},
  };
  for (const GiveUpCase& c : cases) {
    SCOPED_TRACE(c.token);
    waits = RetryWaits();
    const std::string caseFolder = freshFolder(std::string("give-up-") + c.token);
    // The bound is 120 units of 20 ms = 2400 ms, and 3000 ms for the attempt that is running when
    // the budget ends.
    const ULONGLONG start = GetTickCount64();
    const DownloadOutcome outcome = download(scriptedFile(c.token, c.query), caseFolder);
    EXPECT_LT(GetTickCount64() - start, 2400u + 3000u) << "the budget and one attempt";
    EXPECT_EQ(outcome.kind, c.kind) << outcome;
    EXPECT_EQ(outcome.httpStatus, c.httpStatus);
    EXPECT_EQ(outcome.transferCode, c.code);
    EXPECT_EQ(outcome.gaveUp, c.retried);
    const size_t requests = requestsFor(c.token).size();
    if (c.retried) {
      // The waits grow from 20 ms over 40, 80 and 160 to 320 ms and stay there. The first four add
      // up to 300 ms and six more of 320 ms fit into 2400, so about a dozen requests are the most
      // to expect. The 60 faults scripted for each case are never used up.
      EXPECT_GE(requests, 4u);
      EXPECT_LT(requests, 40u) << "the server's faults outlast the budget";
      EXPECT_EQ(waits.givenUp, 1);
    } else {
      // The first request is cut and the second gets the wrong part of the file; no third one may
      // follow.
      EXPECT_EQ(requests, 2u);
    }
    // A wait is announced before each request except the first, so a request sent without notice
    // would show here.
    EXPECT_EQ(waits.statusBeforeAttempt.size(), requests - 1);
    EXPECT_EQ(readFileBytes(archiveIn(caseFolder)) == servedFile("random-3m.bin").substr(0, c.archiveBytes), true);
    EXPECT_EQ(fileExists(recordOf(caseFolder)), c.recordKept);
  }
}

TEST_F(DownloadTest, ANextRunForTheSameFolderResumesWhatAFailedRunKept) {
  const struct {
    const char* token;
    std::string query;
    // What the failed run leaves in the archive. The second case leaves 0 because its retry began
    // again at the first byte, dropping the 65536 bytes it had, and then received nothing.
    std::uintmax_t keptBytes;
    std::string secondRequest;
  } cases[] = {
      {"next-run", "file=random-3m.bin&cut=65536&silent-at=1", 65536, request("bytes=65536-", etagOf("next-run"))},
      // Without a validator the kept bytes cannot be trusted to continue:
      // the retry starts again from the first byte, and so does the next run.
      {"next-run-unvalidated", "file=random-3m.bin&validator=none&cut=65536&silent-at=1", 0, request()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const std::string url = scriptedFile(c.token, c.query);
    {
      // A budget of 120 ms: a body that never comes spends it, however
      // little a connection costs.
      Downloader failing;
      failing.setRetryWaitUnit(1);
      EXPECT_EQ(downloadInto(failing, url, folder).kind, Kind::TransferFailed);
    }
    ASSERT_EQ(requestsFor(c.token).size(), 2u) << "a body cut, then one that never came";
    ASSERT_EQ(readFileBytes(archiveIn(folder)).size(), c.keptBytes);
    ProgressReports progress;
    // A Downloader that has seen nothing of the first run, so whatever it continues from was read
    // from the archive and its record on the disk.
    Downloader next;
    ASSERT_EQ(downloadInto(next, url, folder, {progress.callback(), {}}).kind, Kind::Complete);
    EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin"), true);
    EXPECT_EQ(requestsFor(c.token).back(), c.secondRequest);
    // Both cases use one folder, so the second starts beside the record that the first left. That
    // record must be gone afterwards, because it would describe an archive that is no longer
    // there.
    EXPECT_EQ(fileExists(recordOf(folder)), c.keptBytes > 0) << "a validated archive's record stays until it is forgotten";
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.back(), std::make_pair(std::int64_t{3145728}, std::int64_t{3145728}));
    // A run that starts afresh may report before the size is known, so the stricter checks below
    // hold for a resumed one alone. There the record supplies the total from the first report on.
    if (c.secondRequest == request()) continue;
    for (const auto& [total, received] : progress.reports) {
      EXPECT_EQ(total, 3145728);
      EXPECT_GE(received, 65536) << "received goes on from the kept bytes";
    }
  }
}

TEST_F(DownloadTest, APartialArchiveWhoseRecordDoesNotDescribeItIsFetchedAfresh) {
  // Each record has one defect: another address, a size of 500 below the 1000 bytes in the
  // archive, a line too many, an empty validator, or no archive beside it. Any one of them has to
  // be enough to start from the first byte, since continuing could join parts of two different
  // files.
  const struct {
    const char* token;
    std::string recordText;  // given the address
    size_t archiveBytes;
  } cases[] = {
      {"record-elsewhere", "link=https://elsewhere.example/Marlowvane.zip?dl=1\nsize=3145728\nvalidator=\"v\"\n", 1000},
      {"record-too-short", "link=URL\nsize=500\nvalidator=\"v\"\n", 1000},
      {"record-mangled", "link=URL\nsize=3145728\nvalidator=\"v\"\nmore\n", 1000},
      {"record-without-validator", "link=URL\nsize=3145728\nvalidator=\n", 1000},
      {"record-without-archive", "link=URL\nsize=3145728\nvalidator=\"v\"\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const std::string url = scriptedFile(c.token, "file=random-3m.bin");
    std::string record = "Marlowvane download resume record\n" + c.recordText;
    const size_t at = record.find("URL");
    // The record holds the address in its direct form, as toDirectDownloadLink makes it; the
    // scripted address already has a query, so that form ends in &dl=1. With a different address
    // here the other cases would be refused for the wrong reason and prove nothing.
    if (at != std::string::npos) record.replace(at, 3, url + "&dl=1");
    const std::string caseFolder = freshFolder(c.token);
    writeFileBytes(recordOf(caseFolder), record);
    // With 0 no archive is created at all, which is not the same as an empty one.
    if (c.archiveBytes > 0) writeFileBytes(archiveIn(caseFolder), servedFile("random-3m.bin").substr(0, c.archiveBytes));
    EXPECT_EQ(Downloader::keptArchive(archiveIn(caseFolder), recordOf(caseFolder), url).validator, "")
        << "nothing to continue";
    EXPECT_EQ(download(url, caseFolder).kind, Kind::Complete);
    EXPECT_EQ(readFileBytes(archiveIn(caseFolder)) == servedFile("random-3m.bin"), true);
    // The server saw one request without a range, so the planted bytes were not used even to ask
    // whether they still fit.
    EXPECT_EQ(requestsFor(c.token), std::vector<std::string>{request()});
    EXPECT_NE(readFileBytes(recordOf(caseFolder)).find("\nvalidator=" + etagOf(c.token) + "\n"), std::string::npos)
        << "the record describes the new archive";
  }
}

// The servers send the trusted test certificate on the first connection and
// another one from the second on; the first body is cut, so the resume comes
// over a new connection whose certificate must be checked in full.
TEST_F(DownloadTest, AReconnectionIsTrustedWithoutACheckOnlyForTheSameCertificates) {
  const std::string file = "file=random-3m.bin&cut=1500000";
  // Both servers are asked for the same token, which is no conflict as each logs into its own
  // folder. A refused second certificate must leave the 1500000 bytes of the first connection as
  // they are, while a renewed one that passes the full check lets the resume go on to 3145728.
  const struct {
    const char* server;  // the settings MARLOWVANE_TEST_<server>_PORT and _LOG
    Kind kind;
    std::vector<std::string> requests;
    size_t archiveBytes;
  } cases[] = {
      {"CHANGING_TO_UNTRUSTED", Kind::PeerRefused, {request()}, 1500000},
      {"CHANGING_TO_RENEWED", Kind::Complete, {request(), request("bytes=1500000-", etagOf("changing"))}, 3145728},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    const std::string setting = std::string("MARLOWVANE_TEST_") + c.server;
    const std::string url = serverUrl("/serve/changing?" + file, (setting + "_PORT").c_str());
    const std::string log = testSetting((setting + "_LOG").c_str());
    const std::string caseFolder = freshFolder(std::string("changing-") + c.server);
    EXPECT_EQ(download(url, caseFolder).kind, c.kind);
    EXPECT_EQ(logLines(log + "\\changing.log"), c.requests);
    // The second connection is counted even where its handshake fails. Together with the request
    // log this shows that the refused server was reached again but was sent no request.
    EXPECT_EQ(logLines(log + "\\connections.log").size(), 2u) << "one connection for each certificate";
    EXPECT_EQ(readFileBytes(archiveIn(caseFolder)) == servedFile("random-3m.bin").substr(0, c.archiveBytes), true);
  }
}

TEST_F(DownloadTest, NeverRetriesWhatWaitingCannotMend) {
  const std::string untrusted = serverUrl("/serve/untrusted?file=small.bin", "MARLOWVANE_TEST_UNTRUSTED_SCRIPTED_PORT");
  // The failures that end a download at the first attempt: a refused certificate, a forbidden
  // protocol, two final statuses and a write error. gaveUp stays false for them because it tells
  // of a spent budget, so a caller can tell an answer that is final from a server that may come
  // back.
  const struct {
    std::string url, folder;
    Kind kind;
    long httpStatus;
    CURLcode code;
  } cases[] = {
      {untrusted, folder, Kind::PeerRefused, 0, CURLE_PEER_FAILED_VERIFICATION},
      {serverUrl("/redirect/to-http"), folder, Kind::TransferFailed, 0, CURLE_UNSUPPORTED_PROTOCOL},
      {scriptedFile("not-found", "status=404"), folder, Kind::HttpStatus, 404, CURLE_OK},
      {scriptedFile("server-error", "status=500"), folder, Kind::HttpStatus, 500, CURLE_OK},
      {serverUrl("/files/random-3m.bin"), testSetting("MARLOWVANE_TEST_FULL_DISK"), Kind::TransferFailed, 0,
       CURLE_WRITE_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const DownloadOutcome outcome = download(c.url, c.folder);
    EXPECT_EQ(outcome.kind, c.kind) << outcome;
    EXPECT_EQ(outcome.httpStatus, c.httpStatus);
    EXPECT_EQ(outcome.transferCode, c.code);
    EXPECT_FALSE(outcome.gaveUp);
    // waits is not reset between these cases, so it has to stay empty from the first to the last.
    EXPECT_TRUE(waits.statusBeforeAttempt.empty());
  }
  EXPECT_EQ(logLines(testSetting("MARLOWVANE_TEST_UNTRUSTED_SCRIPTED_LOG") + "\\connections.log").size(), 1u)
      << "one handshake with the server whose certificate is refused";
  EXPECT_EQ(requestsFor("not-found").size(), 1u);
  EXPECT_EQ(requestsFor("server-error").size(), 1u);
}

// With no length and no cut scripted, the closing of the connection is the only mark of the end,
// so it counts as success. This is weaker than a download with a length, where a body that ends
// early is noticed and asked for again.
TEST_F(DownloadTest, ABodyWithoutALengthEndsWhenTheServerCloses) {
  ProgressReports progress;
  ASSERT_EQ(download(scriptedFile("close-delimited", "file=random-3m.bin&length=none"), folder, progress.callback()).kind,
            Kind::Complete);
  EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin"), true);
  EXPECT_EQ(requestsFor("close-delimited"), std::vector<std::string>{request()});
  ASSERT_FALSE(progress.reports.empty());
  for (const auto& report : progress.reports) EXPECT_EQ(report.first, 0);
}

TEST_F(DownloadTest, StopsBeforeWritingWhenTheVolumeHasNoRoomForTheArchive) {
  // A 1 MiB volume that tests/small_volumes.sh mounts for this test.
  const std::string smallFolder = testSetting("MARLOWVANE_TEST_SMALL_VOLUME") + "\\game";
  // Clears what an aborted earlier run may have left, which would otherwise take room on the
  // volume and change the numbers compared below.
  std::filesystem::remove_all(smallFolder);
  std::filesystem::create_directories(smallFolder);
  const DownloadOutcome outcome = download(serverUrl("/files/random-3m.bin"), smallFolder);

  ULARGE_INTEGER available = {};
  // Measured after the download and still equal to what the outcome reports, which holds because
  // nothing was written in between. The announced 3145728 bytes cannot fit on a volume of 1 MiB,
  // so the length alone settles it.
  ASSERT_TRUE(GetDiskFreeSpaceExA(smallFolder.c_str(), &available, nullptr, nullptr));
  EXPECT_EQ(outcome.kind, Kind::NoRoom) << outcome;
  EXPECT_EQ(outcome.result(), DownloadResult::TransferFailed);
  EXPECT_EQ(outcome.bytesNeeded, 3145728u);
  EXPECT_EQ(outcome.bytesFree, available.QuadPart);
  EXPECT_FALSE(fileExists(archiveIn(smallFolder))) << "nothing written";
  EXPECT_FALSE(fileExists(recordOf(smallFolder)));
  EXPECT_TRUE(waits.statusBeforeAttempt.empty());
  std::filesystem::remove_all(smallFolder);
}

std::int64_t sizeOnDisk(const std::string& path) {
  // A missing file gives -1, which compares as smaller than any minimum, so downloadAndKill keeps
  // waiting until the archive exists. Windows gives the size in two halves of 32 bits, which are
  // joined here.
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Starts a download in a process of its own and ends that process from
// outside once more than minimumBytes are on disk; true when it got so far.
bool downloadAndKill(const std::string& url, const std::string& folder, std::int64_t minimumBytes, bool& recordSeen) {
  // The build gives the program's path in Unix form. Wine shows the Unix root as drive Z:, and
  // with the slashes turned the path is one that CreateProcess accepts.
  std::string exe = "Z:" MARLOWVANE_DOWNLOAD_RUN_EXE;
  for (char& c : exe) {
    if (c == '/') c = '\\';
  }
  // Each part is quoted so that a space in a path does not split it. CreateProcess gets no
  // separate program name and takes it from the start of this line, and it is given the string's
  // own buffer because it may need to write to it.
  std::string command = "\"" + exe + "\" \"" + url + "\" \"" + folder + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  // A child that fails early would never reach the size, so the polling ends after 60 s and the
  // function returns false.
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (sizeOnDisk(archiveIn(folder)) <= minimumBytes && GetTickCount64() < deadline) Sleep(20);
  // Looked up before the process is ended, so a record that were written just at an orderly end
  // would not be seen.
  recordSeen = fileExists(recordOf(folder));
  TerminateProcess(process.hProcess, 9);
  // TerminateProcess returns before the process is gone. Once the wait is over its files are
  // closed, and the size read below no longer changes.
  WaitForSingleObject(process.hProcess, 30000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return sizeOnDisk(archiveIn(folder)) > minimumBytes;
}

TEST_F(DownloadTest, ADownloadEndedFromOutsideIsResumedByTheNextRun) {
  // nginx sends the first 256 KiB at once and the rest slowly, unless asked for a range.
  // The response has a length, so the writer asks for the whole archive's room
  // at once: the file's end must still be where the written bytes end.
  const std::string url = serverUrl("/slow/random-3m.bin");
  bool recordSeen = false;
  ASSERT_TRUE(downloadAndKill(url, folder, 300 * 1024, recordSeen));
  EXPECT_TRUE(recordSeen) << "what resuming needs is on disk while the body comes";
  const std::int64_t kept = sizeOnDisk(archiveIn(folder));
  // The process must have been ended in the middle of the body; with a complete archive the rest
  // of the test would show nothing about resuming. The comparison after it fails if the file
  // already had its full length with unwritten bytes at the end.
  ASSERT_LT(kept, 3145728);
  EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin").substr(0, kept), true);

  ProgressReports progress;
  ASSERT_EQ(download(url, folder, progress.callback()).kind, Kind::Complete);
  EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin"), true);
  // Ends inside the If-Range header, after the opening quote, since the test does not know nginx's
  // ETag. The loop then looks for the closing quote followed by status 206.
  const std::string resumed = "/slow/random-3m.bin range=bytes=" + std::to_string(kept) + "- if-range=\"";
  // The log holds the requests of both processes. The ended one accounts for the fresh request and
  // this one for the ranged request, so a second fresh one would mean that the kept bytes were
  // thrown away.
  int fresh = 0, ranged = 0;
  for (const std::string& line : logLines(testSetting("MARLOWVANE_TEST_SLOW_LOG"))) {
    if (line.rfind("/slow/random-3m.bin range= if-range= ", 0) == 0) ++fresh;
    if (line.rfind(resumed, 0) == 0 && line.find("\" status=206") != std::string::npos) ++ranged;
  }
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(ranged, 1) << "one request for the rest, with nginx's ETag";
}

TEST_F(DownloadTest, EveryRingOfWriteBuffersWritesTheSameArchive) {
  for (size_t buffers : {1, 2, 8}) {
    SCOPED_TRACE(buffers);
    const std::string token = "ring-" + std::to_string(buffers);
    // Each count of buffers gets a new Downloader, and with it the short wait unit has to be set
    // again, as the fixture sets it on its own one alone. The token carries the count, so each log
    // holds just the two requests of its run.
    Downloader ringDownloader;
    ringDownloader.setRetryWaitUnit(20);
    ringDownloader.setWriteBuffers(buffers);
    // Cut inside a buffer, so that a partly filled one is written before the resume.
    EXPECT_EQ(downloadInto(ringDownloader, scriptedFile(token, "file=random-3m.bin&cut=1500000"), folder).kind,
              Kind::Complete);
    EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin"), true);
    EXPECT_EQ(requestsFor(token), (std::vector<std::string>{request(), request("bytes=1500000-", etagOf(token))}));
  }
}

std::uint64_t freeBytes(const std::string& folder) {
  // Gives 0 when the volume cannot be asked. leaveFree then fails its first check and writes no
  // filler.
  ULARGE_INTEGER available = {};
  return GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr) ? available.QuadPart : 0;
}

// A folder on the 1 MiB volume that tests/small_volumes.sh mounts, and a
// file beside it that takes the volume's room; both go at the end.
class SmallVolumeFolder {
 public:
  explicit SmallVolumeFolder(const std::string& name)
      : volume(testSetting("MARLOWVANE_TEST_SMALL_VOLUME")), path(volume + "\\" + name), filler(volume + "\\filler") {
    // Removes what an earlier run may have left under the same name before the folder is made, so
    // a case never starts with an old archive.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~SmallVolumeFolder() {
    // Runs also when a check has ended the test early, so the next test on this small volume finds
    // its room again.
    std::filesystem::remove_all(path);
    freeTheRoom();
  }
  // The destructor deletes the folder and the filler, so a copy would delete them while the
  // original is still in use.
  SmallVolumeFolder(const SmallVolumeFolder&) = delete;
  SmallVolumeFolder& operator=(const SmallVolumeFolder&) = delete;

  // Leaves this many bytes free on the volume (a multiple of its 4 KiB pages).
  void leaveFree(std::uint64_t bytes) {
    // With 900000 bytes free and 16384 to leave, the filler gets 883616. It has to be absent at
    // the call, since an old one would give back its room when written over. A failed ASSERT here
    // leaves this function but not the test that called it.
    const std::uint64_t available = freeBytes(volume);
    ASSERT_GT(available, bytes);
    writeFileBytes(filler, std::string(available - bytes, 'f'));
    ASSERT_EQ(freeBytes(volume), bytes);
  }
  // Harmless when there is no filler: std::filesystem::remove then returns false and does not
  // throw. The destructor counts on this after a test has already freed the room.
  void freeTheRoom() { std::filesystem::remove(filler); }

  // volume has to be declared before path, and both before filler: members are set up in this
  // order, and the other two are built from volume.
  const std::string volume, path;

 private:
  const std::string filler;
};

// A body that does not fit: the check before it cannot tell when the server
// announces no length, and another program can take the room while it comes.
// What was written stays with a record that lets the next run, once there is
// room again, continue from there.
TEST_F(DownloadTest, AVolumeThatFillsUpDuringTheBodyEndsWithNoRoomAndTheNextRunContinues) {
  // small.bin needs 65536 bytes and finds 16384, four pages of 4096. At least 12288 of them must
  // reach the archive. If exactly that many do, the outcome for an announced length has to say
  // that 65536 - 12288 = 53248 bytes are still needed.
  const std::uint64_t size = 65536, room = 16384;
  const struct {
    const char* token;
    const char* query;
    std::string file;
    bool filledMeanwhile;  // the room goes once the body has begun, else before the download
  } cases[] = {
      {"fills-close-delimited", "file=small.bin&length=none", "small.bin", false},
      {"fills-chunked", "file=small.bin&length=chunked", "small.bin", false},
      {"filled-meanwhile", "file=small.bin", "small.bin", true},
      // Its first full buffer already fails, while the body goes on coming.
      {"fills-during-a-long-body", "file=random-3m.bin&length=none", "random-3m.bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    SmallVolumeFolder small(c.token);
    if (!c.filledMeanwhile) small.leaveFree(room);
    // Starts as true where the volume was filled beforehand, so the callback then does nothing. In
    // the other case it must have become true by the end of the download, or the volume was never
    // filled and the test proved nothing.
    bool filled = !c.filledMeanwhile;
    // Runs inside the download, at the first report of a received byte. By then the check for room
    // has passed with the volume still empty, so this is the one case where the announced length
    // was accepted and writing fails later.
    const ProgressCallback fillOnce = [&](std::int64_t, std::int64_t received) {
      if (received == 0 || filled) return;
      filled = true;
      small.leaveFree(room);
    };
    waits = RetryWaits();
    const std::string url = scriptedFile(c.token, c.query);
    const DownloadOutcome outcome = download(url, small.path, fillOnce);
    EXPECT_TRUE(filled);
    EXPECT_EQ(outcome.kind, Kind::NoRoom) << outcome;
    EXPECT_EQ(outcome.result(), DownloadResult::TransferFailed);
    // The number in the outcome must be the room left after the failure, the same as can be
    // measured now, and not the value from before the body.
    EXPECT_EQ(outcome.bytesFree, freeBytes(small.path));
    EXPECT_TRUE(waits.statusBeforeAttempt.empty()) << "a full volume is not retried";
    // The record beside the archive takes a page of the room.
    const std::string kept = readFileBytes(archiveIn(small.path));
    EXPECT_GE(kept.size(), room - 4096) << "what fitted was written";
    EXPECT_LE(kept.size(), room);
    EXPECT_EQ(kept == servedFile(c.file).substr(0, kept.size()), true);
    // A body of no length tells nothing of what is still to come.
    EXPECT_EQ(outcome.bytesNeeded, c.filledMeanwhile ? size - kept.size() : 0);
    if (c.file != "small.bin") continue;  // the rest would not fit on the volume
    EXPECT_EQ(Downloader::keptArchive(archiveIn(small.path), recordOf(small.path), url).validator, etagOf(c.token));

    // Gives the volume its room back, so that the second run can finish the same archive. Its
    // request has to start at exactly the size of the file on the disk, or bytes would be missing
    // or doubled at the joint.
    small.freeTheRoom();
    ASSERT_EQ(download(url, small.path).kind, Kind::Complete);
    EXPECT_EQ(readFileBytes(archiveIn(small.path)), servedFile("small.bin"));
    EXPECT_EQ(requestsFor(c.token),
              (std::vector<std::string>{request(), request("bytes=" + std::to_string(kept.size()) + "-", etagOf(c.token))}))
        << "the next run asked for the rest alone";
  }
}

// The record stays after the download too, for a later call to take the
// archive again until the caller forgets it.
TEST_F(DownloadTest, AStopFromAnotherThreadKeepsWhatResumingNeeds) {
  // 64 KiB every 100 ms: the whole file would take five seconds.
  const std::string url = scriptedFile("stopped", "file=random-3m.bin&pace=100");
  StopSource stop;
  // Atomic because the download's progress callback writes it while the stopper thread reads it.
  std::atomic<std::int64_t> received{0};
  std::thread stopper([&] {
    while (received < 256 * 1024) Sleep(10);
    stop.requestStop();
  });
  const DownloadOutcome outcome =
      download(url, folder, [&](std::int64_t, std::int64_t now) { received = now; }, stop.token());
  // Joined before the first check. An ASSERT that returned with the thread still joinable would
  // end the whole test program when the thread object is destroyed.
  stopper.join();
  EXPECT_EQ(outcome.kind, Kind::Stopped) << outcome;
  EXPECT_EQ(outcome.result(), DownloadResult::Stopped);
  const std::string kept = readFileBytes(archiveIn(folder));
  EXPECT_GE(kept.size(), 256u * 1024) << "what was received is on disk";
  ASSERT_LT(kept.size(), 3145728u);
  EXPECT_EQ(servedFile("random-3m.bin").substr(0, kept.size()) == kept, true);
  EXPECT_TRUE(fileExists(recordOf(folder)));
  EXPECT_TRUE(waits.statusBeforeAttempt.empty()) << "a stop is no failure to retry";

  ProgressReports progress;
  // The same Downloader is used without a token and runs to the end, taking up the archive where
  // the stop left it.
  ASSERT_EQ(download(url, folder, progress.callback()).kind, Kind::Complete);
  EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin"), true);
  EXPECT_EQ(requestsFor("stopped"),
            (std::vector<std::string>{request(), request("bytes=" + std::to_string(kept.size()) + "-", etagOf("stopped"))}));
  EXPECT_TRUE(fileExists(recordOf(folder)));
}

// A stop belongs to the call that was given its token: the Downloader keeps none.
TEST_F(DownloadTest, AStopAskedForBeforeACallEndsItBeforeItsFirstRequest) {
  const std::string url = scriptedFile("stopped-early", "file=small.bin");
  // Both kinds of call are given a token that is already stopped. The empty log and the absent
  // archive show that the token is looked at before anything is opened or sent, so a stop cannot
  // damage an archive that is already there.
  StopSource stop;
  stop.requestStop();
  EXPECT_EQ(download(url, folder, {}, stop.token()).kind, Kind::Stopped);
  EXPECT_EQ(downloader.fetchRange(url, -100, "", 1000, stop.token(), {}).outcome.kind, Kind::Stopped);
  EXPECT_TRUE(requestsFor("stopped-early").empty()) << "nothing was asked for";
  EXPECT_FALSE(fileExists(archiveIn(folder))) << "nor the archive opened";
  // The same Downloader, now without the stopped token, completes as usual.
  EXPECT_EQ(download(url, folder).kind, Kind::Complete);
  EXPECT_EQ(readFileBytes(archiveIn(folder)), servedFile("small.bin"));
}

TEST_F(DownloadTest, AStopEndsTheWaitBeforeTheNextAttemptAtOnce) {
  // A wait of ten minutes, had the stop not ended it.
  downloader.setRetryWaitUnit(600000);
  // The unit of 600000 ms makes the budget 120 * 600000 ms = 20 hours, so neither the budget nor
  // the end of the wait can be what ends this call.
  StopSource stop;
  int reports = 0;
  const RetryWaitCallback stopAtTheFirstReport = [&](const RetryWait&) {
    // The stop is asked for on another thread, as a user interface would do, and the join makes
    // sure that it has arrived before the callback returns. The count of reports is then exact and
    // does not depend on timing.
    if (++reports == 1) std::thread([&] { stop.requestStop(); }).join();
  };
  const std::string url = scriptedFile("stopped-waiting", "file=small.bin&status=503");
  const DownloadOutcome outcome =
      downloadInto(downloader, url, folder, {{}, stopAtTheFirstReport}, stop.token());
  EXPECT_EQ(outcome.kind, Kind::Stopped) << outcome;
  EXPECT_EQ(reports, 1) << "the wait ended at the stop, before its next report";
  EXPECT_EQ(requestsFor("stopped-waiting"), std::vector<std::string>{request()});
}

// The real budget and stall limit: a server that answers with headers and
// then sends nothing is given up after 120 s without a new byte in all.
TEST(DownloadBudget, AServerThatSendsHeadersAndThenNothingIsGivenUpWithinTheBudget) {
  // Does without the fixture, whose 20 ms unit would shorten the budget to 2.4 s, and so takes two
  // minutes of real time.
  RetryWaits waits;
  Downloader downloader;
  const std::string folder = freshFolder("headers-then-silence");
  const ULONGLONG start = GetTickCount64();
  const DownloadOutcome outcome = downloadInto(
      downloader, scriptedFile("headers-then-silence", "file=random-3m.bin&silent=99"), folder, {{}, waits.callback()});
  const ULONGLONG elapsed = GetTickCount64() - start;
  // The first attempt stalls for its limit of 60 s, one wait of 1 s follows, and the second
  // attempt gets the 59 s that are left, not another 60. Stalls that each ran their full limit
  // would go past the upper bound as soon as there were more waits or attempts.
  EXPECT_GE(elapsed, 118000u);
  EXPECT_LT(elapsed, 126000u) << "120 s and a margin";
  EXPECT_EQ(outcome.kind, Kind::TransferFailed) << outcome;
  EXPECT_EQ(outcome.transferCode, CURLE_OPERATION_TIMEDOUT);
  EXPECT_TRUE(outcome.gaveUp);
  ASSERT_FALSE(waits.statusBeforeAttempt.empty()) << "a wait came between the stalled attempts";
  EXPECT_EQ(waits.statusBeforeAttempt.begin()->first, 2);
  EXPECT_EQ(waits.givenUp, 1) << "the wait's notice is taken back before the call returns";
}

TEST_F(DownloadTest, AServerThatCannotBeReachedIsToldApartFromALostConnection) {
  // Nothing listens on the port of the first address, and the second host cannot be found, as
  // names under .invalid are reserved never to resolve.
  const std::pair<std::string, CURLcode> cases[] = {
      {"https://localhost:" + std::to_string(std::stoi(testSetting("MARLOWVANE_TEST_HTTPS_PORT")) + 9) + "/",
       CURLE_COULDNT_CONNECT},
      {"https://marlowvane.invalid/Marlowvane.zip", CURLE_COULDNT_RESOLVE_HOST},
  };
  for (const auto& [url, code] : cases) {
    SCOPED_TRACE(url);
    waits = RetryWaits();
    const ULONGLONG start = GetTickCount64();
    const DownloadOutcome outcome = download(url, folder);
    EXPECT_LT(GetTickCount64() - start, 2400u + 2000u);
    EXPECT_EQ(outcome.kind, Kind::TransferFailed) << outcome;
    EXPECT_EQ(outcome.transferCode, code);
    EXPECT_GE(waits.receivedBeforeAttempt.size(), 5u);
    // No wait may claim that a byte had come, in all attempts of the call, so a caller can tell
    // the user that the server cannot be reached.
    for (const auto& [attempt, received] : waits.receivedBeforeAttempt) EXPECT_FALSE(received) << attempt;
    EXPECT_EQ(waits.givenUp, 1);
  }
  // Once a byte of the archive has come, a wait is for a lost connection.
  waits = RetryWaits();
  // The first body brings 100000 bytes and the second none. The flag is still true before attempt
  // 3, because it tells about the download so far and not about the last attempt.
  ASSERT_EQ(download(scriptedFile("reached", "file=random-3m.bin&cut=100000,0"), folder).kind, Kind::Complete);
  EXPECT_EQ(waits.receivedBeforeAttempt, (std::map<int, bool>{{2, true}, {3, true}}));
  EXPECT_EQ(waits.givenUp, 0);
}

// libcurl reads the wait in either form.
TEST(DownloadRetryAfter, AServerThatAsksForAWaitGetsIt) {
  // Works with the real unit of 1 s. With the fixture's 2.4 s budget a wait of 3 s would not fit,
  // and the download would give up where it should wait.
  const struct {
    const char* token;
    const char* query;
    long status;
    ULONGLONG shortestMs, longestMs;
  } cases[] = {
      {"too-many-requests", "file=small.bin&status=429&retry-after=3", 429, 3000, 3400},
      {"request-timeout", "file=small.bin&status=408&retry-after=3", 408, 3000, 3400},
      // A date 3 s ahead, rounded up to the second.
      {"too-many-requests-date", "file=small.bin&status=429&retry-after=date:3", 429, 3000, 4400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    RetryWaits waits;
    Downloader downloader;
    const std::string folder = freshFolder(c.token);
    EXPECT_EQ(downloadInto(downloader, scriptedFile(c.token, c.query), folder, {{}, waits.callback()}).kind,
              Kind::Complete);
    EXPECT_EQ(readFileBytes(archiveIn(folder)), servedFile("small.bin"));
    EXPECT_EQ(waits.statusBeforeAttempt, (std::map<int, long>{{2, c.status}}));
    ASSERT_GE(waits.ticks.size(), 2u);
    // Runs from the first to the last notice and so can fall short of the real wait by up to one
    // interval between notices. The 150 ms added below make up for it.
    const ULONGLONG waited = waits.ticks.back() - waits.ticks.front();
    EXPECT_GE(waited + 150, c.shortestMs) << "notices come at least ten times a second";
    EXPECT_LE(waited, c.longestMs);
    EXPECT_GE(waits.secondsLeft.front(), 3);
    // A date is given in whole seconds and may come out as 4 s, while the plain number gives 3.
    EXPECT_LE(waits.secondsLeft.front(), 4);
  }
}

TEST_F(DownloadTest, ARecordThatCannotBeWrittenDoesNotFailTheDownload) {
  // Where the record would go stands a folder: the rights of a read-only
  // folder cannot be made here, as the tests run as an administrator.
  std::filesystem::create_directories(std::filesystem::path(recordOf(folder) + ".new"));
  // With folders at both names neither the record nor its .new file can be created. The cut makes
  // a second request necessary as well, so the lack of a record must not disturb a retry within
  // the same call.
  std::filesystem::create_directories(std::filesystem::path(recordOf(folder)));
  ASSERT_EQ(download(scriptedFile("record-unwritable", "file=random-3m.bin&cut=1000000"), folder).kind, Kind::Complete);
  EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin"), true);
}

TEST_F(DownloadTest, AFolderOfTheLongestNameTheWindowGivesIsDownloadedInto) {
  const std::string longest = longestFolder("download");
  // Guards the test itself: with a shorter folder it would pass without having tried the longest
  // one. The names of the archive and the record come on top of these 2047 characters, far beyond
  // the classic Windows limit of 260 for a path.
  ASSERT_EQ(longest.size(), 2047u);
  std::filesystem::create_directories(pathFromNarrow(longest));
  const DownloadOutcome outcome = download(scriptedFile("longest-folder", "file=random-3m.zip&cut=1000000"), longest);
  EXPECT_EQ(outcome.kind, Kind::Complete) << outcome;
  EXPECT_EQ(readFileBytes(archiveIn(longest)) == servedFile("random-3m.zip"), true);
  EXPECT_TRUE(fileExists(recordOf(longest))) << "the record is written where the archive is";
}

// The Downloader judges no file's format: what its caller has not forgotten
// is reused whatever it holds.
TEST_F(DownloadTest, ACompleteArchiveIsReusedWhenTheServerSaysItIsUnchanged) {
  const struct {
    const char* token;
    const char* query;
    const char* result;
    // The responses to the second run alone, each as a status and the number of body bytes. 304 0
    // means that the server confirmed the archive and sent nothing, 200 65536 that it sent the
    // changed file whole.
    std::vector<std::string> secondRunResponses;
  } cases[] = {
      {"complete-unchanged", "file=unpacks-to-3m.zip", "unpacks-to-3m.zip", {"304 0"}},
      {"complete-unchanged-date", "file=unpacks-to-3m.zip&validator=last-modified", "unpacks-to-3m.zip", {"304 0"}},
      {"complete-changed", "file=unpacks-to-3m.zip&then=small.bin", "small.bin", {"200 65536"}},
      {"complete-any-file", "file=random-3m.bin", "random-3m.bin", {"304 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const std::string url = scriptedFile(c.token, c.query);
    const std::string caseFolder = freshFolder(c.token);
    ASSERT_EQ(download(url, caseFolder).kind, Kind::Complete);
    ASSERT_TRUE(fileExists(recordOf(caseFolder)));
    // The log goes on growing over both runs, so the number of lines before the second run marks
    // where its responses begin.
    const size_t firstRun = responsesFor(c.token).size();

    ProgressReports progress;
    Downloader next;
    const DownloadOutcome outcome = downloadInto(next, url, caseFolder, {progress.callback(), {}});
    // Unchanged tells the caller that the archive is the one from before, Complete that its bytes
    // are new. Both have the result Success.
    EXPECT_EQ(outcome.kind, c.secondRunResponses[0] == "304 0" ? Kind::Unchanged : Kind::Complete) << outcome;
    EXPECT_EQ(outcome.result(), DownloadResult::Success);
    EXPECT_EQ(readFileBytes(archiveIn(caseFolder)) == servedFile(c.result), true);
    const std::vector<std::string> responses = responsesFor(c.token);
    EXPECT_EQ(std::vector<std::string>(responses.begin() + firstRun, responses.end()), c.secondRunResponses);
    const std::int64_t size = servedFile(c.result).size();
    ASSERT_FALSE(progress.reports.empty());
    // The last report shows the full size even after a 304, when no body came, so a progress
    // display ends at its full length either way.
    EXPECT_EQ(progress.reports.back(), std::make_pair(size, size));
  }
}

// What the resetting server did to the handshakes after a token's cuts: "reset at hello".
std::vector<std::string> handshakeFaultsFor(const std::string& token) {
  // This log is shared by all tokens of the resetting server. The space after the token keeps a
  // longer token with the same beginning from matching, and the line handshake-reset-hello reset
  // at hello becomes reset at hello.
  std::vector<std::string> faults;
  for (const std::string& line :
       logLines(testSetting("MARLOWVANE_TEST_RESETTING_SCRIPTED_LOG") + "\\handshake-faults.log")) {
    if (line.rfind(token + " ", 0) == 0) faults.push_back(line.substr(token.size() + 1));
  }
  return faults;
}

// After the first body is cut, the server breaks the next two handshakes at
// one of their moments: right after it accepts the connection (libcurl's
// words then often say that the socket "is not connected"), after the
// client's first message, and after half of the server's answer; then it
// serves the rest.
TEST_F(DownloadTest, AConnectionResetOrClosedDuringTheHandshakeIsRetried) {
  for (const std::string fault : {"reset", "close"}) {
    for (const std::string moment : {"accept", "hello", "middle"}) {
      SCOPED_TRACE(fault + " at " + moment);
      const std::string token = "handshake-" + fault + "-" + moment;
      const std::string url = serverUrl("/serve/" + token + "?file=random-3m.bin&cut=400000&" + fault +
                                            "-handshake=2&handshake-at=" + moment,
                                        "MARLOWVANE_TEST_RESETTING_SCRIPTED_PORT");
      waits = RetryWaits();
      const std::string caseFolder = freshFolder(token);
      const DownloadOutcome outcome = download(url, caseFolder);
      EXPECT_EQ(outcome.kind, Kind::Complete) << outcome;
      EXPECT_EQ(readFileBytes(archiveIn(caseFolder)) == servedFile("random-3m.bin"), true);
      // Attempt 1 is cut at 400000 bytes, attempts 2 and 3 meet the two broken handshakes and
      // attempt 4 brings the rest. None of them ended with an HTTP status, so each wait shows 0.
      EXPECT_EQ(waits.statusBeforeAttempt, (std::map<int, long>{{2, 0}, {3, 0}, {4, 0}}));
      // Makes sure that the server really broke two handshakes at the moment asked for. Without
      // this check a server that ignored the option could pass as a client that copes with it.
      EXPECT_EQ(handshakeFaultsFor(token), std::vector<std::string>(2, fault + " at " + moment));
      EXPECT_EQ(logLines(testSetting("MARLOWVANE_TEST_RESETTING_SCRIPTED_LOG") + "\\" + token + ".log"),
                (std::vector<std::string>{request(), request("bytes=400000-", etagOf(token))}))
          << "the broken handshakes sent no request";
    }
  }
}

// As Schannel on Windows refuses a certificate it does not trust: the
// client's TLS layer ends the handshake over a connection that the server
// keeps open. Waiting cannot mend it; what came before stays for a later call.
TEST_F(DownloadTest, AHandshakeRefusedOverAConnectionStillOpenIsNotRetried) {
  const std::string token = "handshake-refused";
  const std::string url = serverUrl("/serve/" + token + "?file=random-3m.bin&cut=400000&refuse-handshake=1",
                                    "MARLOWVANE_TEST_RESETTING_SCRIPTED_PORT");
  const DownloadOutcome outcome = download(url, folder);
  EXPECT_EQ(outcome.kind, Kind::TransferFailed) << outcome;
  // The same curl code as for a broken handshake, which is retried. What sets the two apart is
  // whether the connection was lost, the case that mayRetry decides by connectionLost.
  EXPECT_EQ(outcome.transferCode, CURLE_SSL_CONNECT_ERROR);
  EXPECT_FALSE(outcome.gaveUp);
  EXPECT_EQ(waits.statusBeforeAttempt, (std::map<int, long>{{2, 0}})) << "the cut alone was retried";
  EXPECT_EQ(handshakeFaultsFor(token), std::vector<std::string>{"refuse at hello"});
  EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin").substr(0, 400000), true);
  // The failed handshake must not cost the bytes of the first connection: the archive and a record
  // that fits it remain, so a later call can go on from 400000.
  EXPECT_EQ(Downloader::keptArchive(archiveIn(folder), recordOf(folder), url).validator, etagOf(token));
}

TEST_F(DownloadTest, TheServersRangeIsTheTruthWhenTheRecordsSizeIsWrong) {
  const std::string token = "wrong-size";
  const std::string url = scriptedFile(token, "file=random-3m.zip");
  const std::int64_t size = servedFile("random-3m.zip").size();
  const std::string kept = servedFile("random-3m.zip").substr(0, 1000000);
  // Plants an archive of 1000000 correct bytes and a record that is right in its address and
  // validator but claims 4000000 bytes in all. That is more than the archive holds, so the record
  // is not refused and the wrong size is first taken as it stands.
  writeFileBytes(archiveIn(folder), kept);
  writeFileBytes(recordOf(folder), "Marlowvane download resume record\nlink=" + url + "&dl=1\nsize=4000000\nvalidator=" +
                                       etagOf(token) + "\n");
  const Downloader::KeptArchive keptArchive = Downloader::keptArchive(archiveIn(folder), recordOf(folder), url);
  EXPECT_EQ(keptArchive.bytes, 1000000);
  EXPECT_EQ(keptArchive.fullSize, 4000000);
  EXPECT_EQ(keptArchive.validator, etagOf(token));
  ProgressReports progress;
  ASSERT_EQ(download(url, folder, progress.callback()).kind, Kind::Complete);
  EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.zip"), true);
  EXPECT_EQ(requestsFor(token), std::vector<std::string>{request("bytes=1000000-", etagOf(token))})
      << "no kept byte is fetched again";
  // The Content-Range of the 206 response names the true total, which replaces the 4000000 in the
  // record and in the progress reports.
  EXPECT_NE(readFileBytes(recordOf(folder)).find("\nsize=" + std::to_string(size) + "\n"), std::string::npos)
      << "the record is corrected";
  ASSERT_FALSE(progress.reports.empty());
  EXPECT_EQ(progress.reports.back(), (std::pair<std::int64_t, std::int64_t>(size, size)));
}

TEST_F(DownloadTest, AnExceptionInTheCallerCallbackEndsTheDownloadWithWhatItSaid) {
  const struct {
    // Each case throws in the caller's code and names the text that the outcome must carry. For a
    // std::runtime_error this is its own message, while std::bad_alloc gets a fixed wording in
    // place of its what().
    std::function<void()> thrower;
    std::string text;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, "Out of memory"},
      {[] { throw std::runtime_error("the progress display broke"); }, "the progress display broke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The distance from the start of the array is the case's index, so the folders are callback-0
    // and callback-1.
    const std::string caseFolder = freshFolder("callback-" + std::to_string(&c - cases));
    // Throws once a byte has come, which is while libcurl is at work. libcurl is C code that an
    // exception must not pass through, so the Downloader has to catch it, end the transfer and
    // return an outcome; the test would fail if download() threw.
    const ProgressCallback throwing = [&c](std::int64_t, std::int64_t received) {
      if (received > 0) c.thrower();
    };
    const DownloadOutcome outcome = download(serverUrl("/files/random-3m.bin"), caseFolder, throwing);
    EXPECT_EQ(outcome.kind, Kind::CallbackFailed) << outcome;
    EXPECT_EQ(outcome.result(), DownloadResult::TransferFailed);
    EXPECT_EQ(outcome.failureText, c.text);
  }
}

TEST_F(DownloadTest, ARingOfNoWriteBuffersIsRefused) {
  // Zero is refused by the return value, without an exception, and the Downloader can still be set
  // up and used afterwards. A ring without a buffer would have no place for the first byte.
  EXPECT_FALSE(downloader.setWriteBuffers(0));
  EXPECT_TRUE(downloader.setWriteBuffers(2));
  ASSERT_EQ(download(serverUrl("/files/random-3m.bin"), folder).kind, Kind::Complete);
  EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin"), true);
}

// The last bytes of a file and the bytes from an offset, as nginx gives them,
// with its ETag for the next range of the same file.
TEST_F(DownloadTest, FetchesTheLastBytesOfAFileOrTheBytesFromAnOffset) {
  const std::string served = servedFile("random-3m.bin");
  const std::string url = serverUrl("/files/random-3m.bin");
  // Asks for the last 65577 bytes, which in a file of 3145728 begin at 3080151. The caller does
  // not need to know the size beforehand; it comes back in fileSize.
  const Downloader::RangeReply last = fetchRange(url, -65577);
  ASSERT_EQ(last.outcome.kind, Kind::Complete) << last.outcome;
  EXPECT_EQ(last.range.bytes == served.substr(served.size() - 65577), true);
  EXPECT_EQ(last.range.start, served.size() - 65577);
  EXPECT_EQ(last.range.fileSize, served.size());
  EXPECT_FALSE(last.range.wholeFile);
  ASSERT_FALSE(last.range.validator.empty());
  EXPECT_EQ(last.range.validator.front(), '"') << "nginx's ETag";

  ProgressReports progress;
  // Passes on the validator of the first read, so the server gives a part only if the file is
  // still the same. Two ranges read this way can be put together safely as parts of one version.
  const Downloader::RangeReply rest = fetchRange(url, 3000000, last.range.validator, 1 << 20, progress.callback());
  ASSERT_EQ(rest.outcome.kind, Kind::Complete) << rest.outcome;
  EXPECT_EQ(rest.range.bytes == served.substr(3000000), true);
  EXPECT_EQ(rest.range.start, 3000000u);
  EXPECT_EQ(rest.range.validator, last.range.validator);
  ASSERT_FALSE(progress.reports.empty());
  // 3145728 - 3000000 = 145728. Progress of a range counts against its own length, unlike a
  // resumed download, which counts the whole file.
  const std::int64_t length = served.size() - 3000000;
  EXPECT_EQ(progress.reports.back(), std::make_pair(length, length)) << "the range's own bytes";

  // More than the file holds: all of it, from its first byte.
  const Downloader::RangeReply all = fetchRange(serverUrl("/files/small.bin"), -65577);
  ASSERT_EQ(all.outcome.kind, Kind::Complete) << all.outcome;
  EXPECT_EQ(all.range.bytes == servedFile("small.bin"), true);
  EXPECT_EQ(all.range.start, 0u);
  EXPECT_FALSE(all.range.wholeFile) << "a range, as asked";
}

// A file that no longer has the validator comes whole, with its own; the
// download() of the same file right after it writes those bytes and asks for
// nothing, and only that call does.
TEST_F(DownloadTest, ARangeOfAChangedFileComesWholeAndTheDownloadRightAfterItTakesIt) {
  const std::string url = scriptedFile("range-changed", "file=small.bin");
  // The validator does not match, so the server answers with the whole file in place of the range.
  // wholeFile and a start of 0 tell the caller so; one that took the bytes as starting at 1000
  // would misplace them.
  const Downloader::RangeReply reply = fetchRange(url, 1000, "\"an-older-version\"");
  ASSERT_EQ(reply.outcome.kind, Kind::Complete) << reply.outcome;
  EXPECT_TRUE(reply.range.wholeFile);
  EXPECT_EQ(reply.range.start, 0u);
  EXPECT_EQ(reply.range.fileSize, 65536u);
  EXPECT_EQ(reply.range.bytes == servedFile("small.bin"), true);
  EXPECT_EQ(reply.range.validator, etagOf("range-changed"));

  ProgressReports progress;
  ASSERT_EQ(download(url, folder, progress.callback()).kind, Kind::Complete);
  EXPECT_EQ(readFileBytes(archiveIn(folder)), servedFile("small.bin"));
  EXPECT_EQ(requestsFor("range-changed"), std::vector<std::string>{request("bytes=1000-", "\"an-older-version\"")})
      << "the body is not asked for again";
  ASSERT_FALSE(progress.reports.empty());
  EXPECT_EQ(progress.reports.back(), (std::pair<std::int64_t, std::int64_t>(65536, 65536)));
  EXPECT_EQ(Downloader::keptArchive(archiveIn(folder), recordOf(folder), url).validator, etagOf("range-changed"))
      << "the record describes it as a download of it would";

  // A call of another address in between: the download asks for itself.
  const std::string other = scriptedFile("range-changed-other", "file=tiny.bin");
  const std::string otherFolder = freshFolder("range-changed-other");
  // Fetches the whole body once more, so there is one to take again. The download of the other
  // address comes in between and drops it, and the last download has to ask the server, which
  // confirms the archive in folder. The token's log thus has three requests: two range reads and
  // this question.
  ASSERT_TRUE(fetchRange(url, 1000, "\"an-older-version\"").range.wholeFile);
  ASSERT_EQ(download(other, otherFolder).kind, Kind::Complete);
  ASSERT_EQ(download(url, folder).kind, Kind::Unchanged);
  EXPECT_EQ(requestsFor("range-changed").size(), 3u);
}

TEST_F(DownloadTest, ABodyOverTheLimitIsNotKept) {
  // The first case allows one byte less than the 65577 asked for. The others allow exactly that
  // many, but the server ignores the range and sends the whole file, once with its length and once
  // without, so the limit has to hold for what comes and not for what was asked.
  const struct {
    std::string url;
    std::uint64_t limit;
  } cases[] = {
      {serverUrl("/files/random-3m.bin"), 65576},  // a range that says its length
      {scriptedFile("over-limit-whole", "file=random-3m.bin&ranges=ignore"), 65577},  // the whole file with its length
      // Counted as it comes.
      {scriptedFile("over-limit-no-length", "file=random-3m.bin&ranges=ignore&length=none"), 65577},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Downloader::RangeReply reply = fetchRange(c.url, -65577, "", c.limit);
    EXPECT_EQ(reply.outcome.kind, Kind::OverLimit) << reply.outcome;
    EXPECT_TRUE(reply.range.bytes.empty());
    EXPECT_TRUE(waits.statusBeforeAttempt.empty()) << "nothing to retry";
  }
}

// From an offset: the scripted server's faults spare a request for a file's last bytes.
TEST_F(DownloadTest, ARangeIsAskedForAgainWithinTheBudget) {
  // The range from 3000000 is 145728 bytes long, so a cut at 100000 falls inside it. Two busy
  // answers and the cut use up three attempts, and the fourth brings the range.
  const std::string url = scriptedFile("range-retries", "file=random-3m.bin&status=503,502&cut=100000");
  const Downloader::RangeReply reply = fetchRange(url, 3000000);
  ASSERT_EQ(reply.outcome.kind, Kind::Complete) << reply.outcome;
  EXPECT_EQ(reply.range.bytes == servedFile("random-3m.bin").substr(3000000), true);
  EXPECT_EQ(waits.statusBeforeAttempt, (std::map<int, long>{{2, 503}, {3, 502}, {4, 0}}));
  // Unlike a download, a range read keeps nothing of a cut body, so the four requests are the
  // same.
  EXPECT_EQ(requestsFor("range-retries"), std::vector<std::string>(4, request("bytes=3000000-")))
      << "a cut range is asked for whole again";

  waits = RetryWaits();
  const ULONGLONG start = GetTickCount64();
  const Downloader::RangeReply busy = fetchRange(scriptedFile("range-busy", "file=small.bin&status=" + repeated("503", 60)), 1000);
  EXPECT_LT(GetTickCount64() - start, 2400u + 3000u) << "the budget and one attempt";
  EXPECT_EQ(busy.outcome.kind, Kind::HttpStatus) << busy.outcome;
  EXPECT_EQ(busy.outcome.httpStatus, 503);
  EXPECT_TRUE(busy.outcome.gaveUp);
  EXPECT_EQ(waits.givenUp, 1);
}

TEST_F(DownloadTest, AStopEndsARangeReadInItsWait) {
  downloader.setRetryWaitUnit(600000);
  StopSource stop;
  // Stops on the thread that reports the wait, from inside the callback. The stop must be noticed
  // there as well, or the test would hang for ten minutes.
  const RetryWaitCallback stopAtTheFirstReport = [&](const RetryWait&) { stop.requestStop(); };
  const Downloader::RangeReply reply = downloader.fetchRange(scriptedFile("range-stopped", "file=small.bin&status=503"),
                                                             1000, "", 1 << 20, stop.token(), {{}, stopAtTheFirstReport});
  EXPECT_EQ(reply.outcome.kind, Kind::Stopped) << reply.outcome;
  EXPECT_EQ(requestsFor("range-stopped").size(), 1u);
}

// The server answered the range: a download right after it that loses its
// first connection has lost a connection, not failed to reach the server.
TEST_F(DownloadTest, ADownloadRightAfterARangeReadKnowsTheServerWasReached) {
  // Runs the same download with and without a range read before it, so the second pass shows that
  // the flag really comes from the read.
  for (bool rangeFirst : {true, false}) {
    SCOPED_TRACE(rangeFirst);
    const std::string token = rangeFirst ? "reached-by-range" : "reached-by-nothing";
    // The first download response is cut before its first byte, so the download by itself has
    // received nothing when it waits for attempt 2.
    const std::string url = scriptedFile(token, "file=random-3m.bin&cut=0");
    if (rangeFirst) {
      ASSERT_EQ(fetchRange(url, -65577).outcome.kind, Kind::Complete);
    }
    waits = RetryWaits();
    ASSERT_EQ(download(url, freshFolder(token)).kind, Kind::Complete);
    EXPECT_EQ(waits.receivedBeforeAttempt, (std::map<int, bool>{{2, rangeFirst}}));
  }
}

// The lines a call gave the run's log.
struct LogLines {
  std::vector<std::string> lines;
  // Holds a pointer to this object, which therefore has to stay in place until the call it was
  // given to has returned.
  LogLine callback() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
  // With the time each request took as "T".
  std::vector<std::string> withoutTimes() const {
    std::vector<std::string> shown;
    // Replaces a time just at the end of a line, so request 1 ended: 5 bytes received in 0.31 s
    // ends in T s. The length of a wait stands in the middle of its line and is kept, as it is
    // fixed and worth checking.
    for (const std::string& line : lines) shown.push_back(std::regex_replace(line, std::regex(" in [0-9.]+ s$"), " in T s"));
    return shown;
  }
};

// A cut and its resume: the proxy, each request with its range and
// validator, the certificates' verdict, each response, what came and how
// long it took, the wait and why, and the end; the query's values never.
TEST_F(DownloadTest, TheLogTellsEachStepOfADownload) {
  const std::string token = "logged";
  const std::string url = scriptedFile(token, "file=random-3m.bin&cut=1000000&key=a-secret-value");
  LogLines log;
  ASSERT_EQ(downloadInto(downloader, url, folder, {{}, {}, log.callback()}).kind, Kind::Complete);
  const std::string origin = "https://localhost:" + testSetting("MARLOWVANE_TEST_SCRIPTED_PORT");
  // A query is logged by its parameter names alone. The dl at the end was not in the address
  // given; it is the parameter that the direct link adds.
  const std::string shown = origin + "/serve/logged?file&cut&key&dl";
  const std::string validators = "ETag " + etagOf(token) + ", Last-Modified " + firstLastModified;
  // The figures belong together: the wait of 0.02 s is one unit of 20 ms, the rest is 3145728 -
  // 1000000 = 2145728 bytes, and the last byte has the number 3145727 because counting starts at
  // 0. The whole list is compared, so an extra or missing line fails too.
  EXPECT_EQ(log.withoutTimes(),
            (std::vector<std::string>{
                "proxy for " + origin + ": direct, by the Windows settings",
                "request 1: " + shown,
                "certificates of localhost: trusted",
                "response 200, 3145728 bytes, " + validators,
                "request 1 ended: 1000000 bytes received in T s",
                "waiting 0.02 s before request 2: Failure when receiving data from the peer in the request, "
                "the connection closed by the other end",
                "proxy for " + origin + ": direct, by the Windows settings",
                "request 2: " + shown + ", Range bytes=1000000-, If-Range: " + etagOf(token),
                "certificates of localhost: trusted",
                "response 206, 2145728 bytes, bytes 1000000-3145727/3145728, " + validators,
                "request 2 ended: 2145728 bytes received in T s",
                "ended: Complete",
            }));
  // Looks through the lines as they were logged, with their times, so a value of the query is
  // found wherever in a line it might appear.
  for (const std::string& line : log.lines) EXPECT_EQ(line.find("a-secret-value"), std::string::npos) << line;
}

TEST_F(DownloadTest, TheLogTellsWhyTheCertificatesWereRefused) {
  const std::string url = serverUrl("/files/small.bin", "MARLOWVANE_TEST_UNTRUSTED_PORT");
  LogLines log;
  const DownloadOutcome outcome = downloadInto(downloader, url, folder, {{}, {}, log.callback()});
  ASSERT_EQ(outcome.kind, Kind::PeerRefused) << outcome;
  // The expected lines below are built from this text, so an empty one would let a log without any
  // reason pass.
  ASSERT_FALSE(outcome.trustRefusal.empty());
  const std::string origin = "https://localhost:" + testSetting("MARLOWVANE_TEST_UNTRUSTED_PORT");
  // There is no response line, since no request was sent over the refused connection, and no wait,
  // since this failure is final. 60 is libcurl's number for CURLE_PEER_FAILED_VERIFICATION. The
  // other words are taken from the outcome, so the log has to tell the same reason that the caller
  // gets.
  EXPECT_EQ(log.withoutTimes(),
            (std::vector<std::string>{
                "proxy for " + origin + ": direct, by the Windows settings",
                "request 1: " + origin + "/files/small.bin?dl",
                "certificates of localhost: refused, " + outcome.trustRefusal,
                "request 1 ended: 0 bytes received in T s",
                "ended: PeerRefused, curl 60 (" + outcome.transferText + ") in the certificate check: " +
                    outcome.transferStep + ", " + outcome.trustRefusal,
            }));
}
