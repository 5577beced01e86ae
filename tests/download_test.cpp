/*
 * Runs the Downloader against test servers and checks what a user and the next run would find: the
 * result, the message boxes, the archive's bytes, the resume record beside it and the requests the
 * servers logged. Results are 0 for success, 2 for a folder or file that cannot be made or opened,
 * 3 for a failed transfer and 4 for a bad HTTP status, with a separate value for a stop. The
 * scripted server takes its faults from the query and logs by token, so a case needs a token of
 * its own. The fixture shortens the retry waits, and tests of real timing do without it.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <curl/curl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "archive_download.h"
#include "free_space.h"
#include "message_boxes.h"
#include "response_headers.h"
#include "retry_policy.h"
#include "test_environment.h"

namespace {

// Starts with a line break because it is appended straight to the path in the box.
const std::string adminRightsNotice =
    "\nThis usually happens when you try to install Marlowvane into folders that require admin rights, "
    "but you didn't select the admin installer during the download. "
    "Please make sure you have the correct installer and download it again if necessary.";

MessageBoxRecord fatalError(const std::string& text) { return {"FATAL ERROR", text, BoxIcon::Error}; }

// Takes libcurl's own text for the code, so the expectation follows the libcurl the tests are
// linked with instead of a copied wording.
MessageBoxRecord transferError(CURLcode code) {
  return fatalError(std::string("Download failed: ") + curl_easy_strerror(code));
}

std::string servedFile(const std::string& name) { return readFileBytes(testSetting("MARLOWVANE_TEST_WWW") + "\\files\\" + name); }

std::string archiveIn(const std::string& folder) { return folder + "\\Marlowvane.zip"; }

struct ProgressReports {
  // Pairs of total and received, in the order the callback gets them. The callback keeps a pointer
  // to this object, so the object must stay in place for as long as a download may report.
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  ProgressCallback callback() {
    return [this](std::int64_t total, std::int64_t received) { reports.emplace_back(total, received); };
  }
};

// The record is named after the archive and lies in the same folder. The tests also look for this
// name with .new added, which must not stay behind after a success.
std::string recordOf(const std::string& folder) { return archiveIn(folder) + ".resume"; }

// The scripted server's file service under a token of its own; see
// tests/server/scripted_server.py for the query.
std::string scriptedFile(const std::string& token, const std::string& query) {
  return serverUrl("/serve/" + token + "?" + query, "MARLOWVANE_TEST_SCRIPTED_PORT");
}

std::vector<std::string> logLines(const std::string& path) {
  std::vector<std::string> lines;
  // A log that does not exist reads as no lines, just like an empty one. A test can therefore
  // expect an empty list where no request was made.
  std::ifstream in{std::filesystem::path(path)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What the scripted server saw of each request for a token: its Range and If-Range.
std::vector<std::string> requestsFor(const std::string& token) {
  // The log goes on growing when the same token is used by a second download. Tests with two runs
  // therefore look at the last line, count lines, or list the requests of both runs.
  return logLines(testSetting("MARLOWVANE_TEST_SCRIPTED_LOG") + "\\" + token + ".log");
}

// A dash stands for a header that was not sent. A resume from byte 1000000 reads:
// range=bytes=1000000- if-range= and then the validator, with the ETag's quotes included.
std::string request(const std::string& range = "-", const std::string& ifRange = "-") {
  return "range=" + range + " if-range=" + ifRange;
}

// The first request of a download: the archive's tail, to learn what it unpacks to.
std::string tailRequest(const std::string& ifRange = "-") { return request("bytes=-65577", ifRange); }

// What the scripted server sent for each request of a token: "STATUS BYTES", maybe with how it ended.
std::vector<std::string> responsesFor(const std::string& token) {
  return logLines(testSetting("MARLOWVANE_TEST_SCRIPTED_LOG") + "\\" + token + ".sent.log");
}

// The double quotes are part of an ETag's value, so they must appear in If-Range as well.
std::string etagOf(const std::string& token, int version = 1) { return "\"" + token + "-v" + std::to_string(version) + "\""; }

const std::string firstLastModified = "Mon, 01 Jan 2024 10:00:00 GMT";

// The attempts the Downloader announced a wait for, with the status that ended the one before.
struct RetryWaits {
  // Keyed by the attempt that follows the wait: {2, 503} means the second attempt waited because
  // the first ended with 503. A status of 0 means the transfer itself failed. Several notices of
  // one wait write the same key, whereas the vectors below grow with each notice.
  std::map<int, long> statusBeforeAttempt;
  std::vector<long> secondsLeft;
  std::vector<bool> anyBytesReceived;
  int givenUp = 0;
  std::vector<ULONGLONG> ticks;  // when each notice came
  RetryWaitCallback callback() {
    return [this](const RetryWait& wait) {
      // The last notice, sent when no further attempt comes, announces no wait. It is counted
      // apart so that it adds no attempt to the map.
      if (wait.givenUp) {
        ++givenUp;
        return;
      }
      statusBeforeAttempt[wait.nextAttempt] = wait.httpStatus;
      secondsLeft.push_back(wait.secondsLeft);
      anyBytesReceived.push_back(wait.anyBytesReceived);
      ticks.push_back(GetTickCount64());
    };
  }
};

class DownloadTest : public ::testing::Test {
 protected:
  // The waits between attempts would add up to 15 s for every failure.
  DownloadTest() {
    // The budget is 120 units, so this also shortens it from two minutes to 2.4 s.
    downloader.setRetryWaitUnit(20);
    // The callback points into the waits member. Tests clear it by assigning a new RetryWaits,
    // which keeps the object where it is and so leaves the callback valid.
    downloader.setRetryWaitCallback(waits.callback());
  }
  Downloader downloader;
  MessageBoxObserver boxes;
  RetryWaits waits;
  // Named after the running test, so that archives and records of other tests do not turn into
  // something to resume here.
  std::string folder = freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

}  // namespace

// The first "dl=0" in the link is turned into "dl=1", as plain text, and later ones stay. A link
// that already contains "dl=1" is left alone, which covers dl=10 too. Otherwise the parameter is
// appended, with & if the link has a query and with ? if not.
TEST(DirectDownloadLink, AddsTheParameterOnlyWhereNeeded) {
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

// The target is two folder levels that do not exist yet, so the download has to create both. Its
// last report must have total and received equal, and received may not fall on the way, or a
// progress bar would jump back.
TEST_F(DownloadTest, FetchesTheFileReportingProgressAndSuccess) {
  ProgressReports progress;
  StandardOutput output;
  ASSERT_EQ(downloader.download(serverUrl("/files/random-3m.bin"), folder + "\\new\\levels", progress.callback()), 0);

  EXPECT_TRUE(boxes.boxes().empty());
  std::string archive = archiveIn(folder + "\\new\\levels");
  EXPECT_EQ(readFileBytes(archive), servedFile("random-3m.bin"));
  EXPECT_EQ(output.text(), "\nDownload successful: " + archive + "\n");
  ASSERT_FALSE(progress.reports.empty());
  const std::int64_t size = 3145728;
  EXPECT_EQ(progress.reports.back(), std::make_pair(size, size));
  for (size_t i = 1; i < progress.reports.size(); ++i) {
    EXPECT_GE(progress.reports[i].second, progress.reports[i - 1].second);
  }
}

// A total of 0 means the size is unknown, not that the file is empty. It stays 0 to the end even
// though received goes on counting to 307200.
TEST_F(DownloadTest, ReportsATotalOfZeroWhenTheServerAnnouncesNoLength) {
  ProgressReports progress;
  ASSERT_EQ(downloader.download(serverUrl("/no-length", "MARLOWVANE_TEST_SCRIPTED_PORT"), folder, progress.callback()), 0);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(readFileBytes(archiveIn(folder)).size(), 300u * 1024);
  ASSERT_FALSE(progress.reports.empty());
  for (const auto& report : progress.reports) EXPECT_EQ(report.first, 0);
  EXPECT_EQ(progress.reports.back().second, 300 * 1024);
}

TEST_F(DownloadTest, FollowsARedirectChain) {
  ASSERT_EQ(downloader.download(serverUrl("/redirect/first"), folder, {}), 0);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(readFileBytes(archiveIn(folder)), servedFile("small.bin"));
}

// Libcurl sees a completed transfer here, so the result is 4 and not 3. The error page is left
// under the archive's name, which means that a file being there does not prove a download
// succeeded.
TEST_F(DownloadTest, KeepsTheBodyOfAnErrorStatusAndReportsTheStatus) {
  EXPECT_EQ(downloader.download(serverUrl("/files/missing.bin"), folder, {}), 4);
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{fatalError("HTTP error: 404")});
  EXPECT_NE(readFileBytes(archiveIn(folder)).find("404 Not Found"), std::string::npos);
}

// One address is plain HTTP from the start and the other becomes so at a redirect, so the
// restriction must cover the protocols followed as well as the one first asked for.
TEST_F(DownloadTest, RefusesPlainHttpEvenThroughARedirect) {
  const std::string plainUrl = "http://localhost:" + testSetting("MARLOWVANE_TEST_PLAIN_PORT") + "/files/small.bin";
  for (const std::string& url : {serverUrl("/redirect/to-http"), plainUrl}) {
    boxes.clear();
    EXPECT_EQ(downloader.download(url, folder, {}), 3) << url;
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{transferError(CURLE_UNSUPPORTED_PROTOCOL)}) << url;
    EXPECT_NE(readFileBytes(archiveIn(folder)), servedFile("small.bin")) << url;
  }
}

// The refusal comes in the handshake, before any body, so the archive must be empty. A byte in it
// would mean that data was accepted from a server that had not been verified.
TEST_F(DownloadTest, RejectsServersWhoseCertificateDoesNotVerify) {
  for (const char* port : {"MARLOWVANE_TEST_UNTRUSTED_PORT", "MARLOWVANE_TEST_WRONG_HOST_PORT", "MARLOWVANE_TEST_EXPIRED_PORT"}) {
    boxes.clear();
    EXPECT_EQ(downloader.download(serverUrl("/files/small.bin", port), folder, {}), 3) << port;
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{transferError(CURLE_PEER_FAILED_VERIFICATION)}) << port;
    EXPECT_EQ(readFileBytes(archiveIn(folder)), "") << port;
  }
}

TEST_F(DownloadTest, ReportsTransferFailuresWithLibcurlsText) {
  // Relies on nothing listening nine ports above the HTTPS server, so that the connection is
  // refused.
  const std::string refusedUrl = "https://localhost:" + std::to_string(std::stoi(testSetting("MARLOWVANE_TEST_HTTPS_PORT")) + 9) + "/";
  const std::pair<std::string, CURLcode> cases[] = {
      {refusedUrl, CURLE_COULDNT_CONNECT},
      {serverUrl("/drop", "MARLOWVANE_TEST_SCRIPTED_PORT"), CURLE_RECV_ERROR},
      {serverUrl("/stall", "MARLOWVANE_TEST_SCRIPTED_PORT"), CURLE_OPERATION_TIMEDOUT},
  };
  // Without this the stalling server would be waited for much longer. Its case must stay last in
  // the list, because the check after the loop reads the bytes that it left in the archive.
  downloader.setStallTimeout(2);
  for (const auto& [url, code] : cases) {
    boxes.clear();
    EXPECT_EQ(downloader.download(url, folder, {}), 3) << url;
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{transferError(code)}) << url;
  }
  EXPECT_EQ(readFileBytes(archiveIn(folder)).substr(0, 10), "0123456789") << "what the stalled server sent stays";
}

// Both ways of failing must look alike to the caller: result 3, libcurl's write error and no
// success line. The late one is easy to lose, because the transfer has already ended well when
// closing the file fails.
TEST_F(DownloadTest, NeverReportsAnArchiveThatCouldNotBeWrittenAsDownloaded) {
  // Large bodies fail inside the transfer; a body small enough to sit in the
  // stream's buffer fails only when the file is closed.
  for (const char* file : {"/files/random-3m.bin", "/files/tiny.bin"}) {
    boxes.clear();
    StandardOutput output;
    EXPECT_EQ(downloader.download(serverUrl(file), testSetting("MARLOWVANE_TEST_FULL_DISK"), {}), 3) << file;
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{transferError(CURLE_WRITE_ERROR)}) << file;
    EXPECT_EQ(output.text(), "") << file;
  }
}

// A file where the folder should be, and an empty name. Only the start of the text is compared,
// because the reason after it comes from the library and its wording may differ. The file in the
// way must come through unchanged.
TEST_F(DownloadTest, ReportsAFolderThatCannotBeCreated) {
  writeFileBytes(folder + "\\plain-file", "not a folder");
  for (const std::string& badFolder : {folder + "\\plain-file", std::string()}) {
    boxes.clear();
    EXPECT_EQ(downloader.download(serverUrl("/files/small.bin"), badFolder, {}), 2) << badFolder;
    ASSERT_EQ(boxes.boxes().size(), 1u) << badFolder;
    const MessageBoxRecord& box = boxes.boxes()[0];
    const std::string start = "Failed to create directory:\n" + badFolder + "\nReason: ";
    EXPECT_EQ(box.caption, "FATAL ERROR");
    EXPECT_EQ(box.icon, BoxIcon::Error);
    EXPECT_EQ(box.text.substr(0, start.size()), start);
    EXPECT_GT(box.text.size(), start.size()) << "the library's description follows";
  }
  EXPECT_EQ(readFileBytes(folder + "\\plain-file"), "not a folder");
}

// A folder with the archive's own name makes opening the file fail, while creating the parent
// folder still succeeds. The result is 2 for both steps, so it is the box's text that tells them
// apart.
TEST_F(DownloadTest, ReportsAnArchiveFileItCannotOpen) {
  std::filesystem::create_directories(archiveIn(folder));
  EXPECT_EQ(downloader.download(serverUrl("/files/small.bin"), folder, {}), 2);
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{
                               fatalError("Permission denied while accessing file:\n" + archiveIn(folder) + adminRightsNotice)});
}

// The second file is shorter than the first, 65536 bytes against 3145728, so an archive that was
// overwritten without being truncated would show the old bytes behind the new ones. Both downloads
// use one Downloader, which must not keep the first call's callback.
TEST_F(DownloadTest, ASecondDownloadReplacesTheFirstArchive) {
  ProgressReports first, second;
  ASSERT_EQ(downloader.download(serverUrl("/files/random-3m.bin"), folder, first.callback()), 0);
  ASSERT_EQ(downloader.download(serverUrl("/files/small.bin"), folder, second.callback()), 0);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(readFileBytes(archiveIn(folder)), servedFile("small.bin"));
  ASSERT_FALSE(second.reports.empty());
  EXPECT_EQ(second.reports.back(), (std::pair<std::int64_t, std::int64_t>(65536, 65536)));
  EXPECT_EQ(first.reports.back().first, 3145728) << "the first callback saw none of the second download";
}

TEST_F(DownloadTest, DirectoryAndFileStepsNameTheSameNonAsciiFolder) {
  // The euro sign is where the code page and Latin-1 part ways.
  const std::wstring name = L"Spiel-\u20ac\u00fc";
  char narrow[64] = {};
  // The folder is passed as narrow text in the system's code page and later looked up by its wide
  // name. If creating the folder and opening the file read the bytes differently, the archive
  // would not be found there. The length of -1 makes the conversion include the terminating null.
  WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
  ASSERT_EQ(downloader.download(serverUrl("/files/small.bin"), folder + "\\" + narrow, {}), 0);
  EXPECT_TRUE(boxes.boxes().empty());
  std::filesystem::path archive = std::filesystem::path(folder) / name / L"Marlowvane.zip";
  EXPECT_TRUE(std::filesystem::exists(archive));
  EXPECT_EQ(std::filesystem::file_size(archive), 65536u);
}

// The status counts only when libcurl reports CURLE_OK. A 206 can be a failure as well, when the
// range sent is not the one asked for, and asking again would not change that. Certificate,
// protocol and write errors would come back the same after a wait, so they end the download at
// once.
TEST(RetryPolicy, RetriesOnlyWhatMayPass) {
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
      {{CURLE_UNSUPPORTED_PROTOCOL, 0}, false},
      {{CURLE_TOO_MANY_REDIRECTS, 0}, false},
      {{CURLE_WRITE_ERROR, 0}, false},
      {{CURLE_OUT_OF_MEMORY, 0}, false},
  };
  for (const auto& [failure, retried] : cases) {
    EXPECT_EQ(mayRetry(failure), retried) << curl_easy_strerror(failure.code) << " " << failure.httpStatus;
  }
}

// Header names match in any case and spaces before the value are skipped. The range's end is
// inclusive: 1000 to 2999 is 2000 bytes, which agrees with the length. A status line must clear
// all that the previous response said, or the validator or range of one response would be taken
// for that of the next.
TEST(ResponseHeaders, TellWhatTheBodyIs) {
  ResponseHeaders headers;
  for (const char* line : {"HTTP/1.1 206 Partial Content\r\n", "content-length:  2000\r\n",
                           "Content-Range: bytes 1000-2999/3000\r\n", "ETag: \"abc\"\r\n",
                           "Last-Modified: Mon, 01 Jan 2024 10:00:00 GMT\r\n"}) {
    readHeaderLine(headers, line);
  }
  EXPECT_EQ(headers.status, 206);
  EXPECT_EQ(headers.contentLength, 2000);
  EXPECT_FALSE(headers.chunked);
  EXPECT_EQ(headers.rangeStart, 1000);
  EXPECT_EQ(headers.rangeEnd, 2999);
  EXPECT_EQ(headers.rangeTotal, 3000);
  EXPECT_EQ(rangeValidator(headers), "\"abc\"");

  // A new status line starts a new response.
  readHeaderLine(headers, "HTTP/1.1 200 OK\r\n");
  // Chunked is found as one item of a list. The length is back at -1, the value for a header that
  // has not been seen.
  readHeaderLine(headers, "Transfer-Encoding: gzip, chunked\r\n");
  EXPECT_EQ(headers.status, 200);
  EXPECT_EQ(headers.contentLength, -1);
  EXPECT_TRUE(headers.chunked);
  EXPECT_EQ(headers.rangeStart, -1);
  EXPECT_EQ(rangeValidator(headers), "");

  // libcurl follows no empty Location: such a response is the final one.
  readHeaderLine(headers, "HTTP/1.1 302 Found\r\n");
  readHeaderLine(headers, "Location: \r\n");
  EXPECT_FALSE(headers.location);
  readHeaderLine(headers, "Location: /elsewhere\r\n");
  EXPECT_TRUE(headers.location);
}

// If-Range needs a strong validator, so a weak ETag is passed over in favour of Last-Modified, and
// an ETag with a control character is not used at all. A range with an unknown total still gives
// its start, while one that runs backwards or counts in other units gives nothing. "12x" is
// refused as a whole and not read as 12.
TEST(ResponseHeaders, UseOnlyAStrongValidatorAndAWellFormedRange) {
  const struct {
    std::vector<std::string> lines;
    std::string validator;
    std::int64_t rangeStart, rangeTotal;
  } cases[] = {
      {{"ETag: W/\"weak\"", "Last-Modified: Tue, 02 Jan 2024 10:00:00 GMT"}, "Tue, 02 Jan 2024 10:00:00 GMT", -1, -1},
      {{"ETag: W/\"weak\""}, "", -1, -1},
      {{"ETag: \"tab\there\""}, "", -1, -1},
      {{"Content-Range: bytes 5-9/*"}, "", 5, -1},
      {{"Content-Range: bytes */3000"}, "", -1, -1},
      {{"Content-Range: bytes 9-5/3000"}, "", -1, -1},
      {{"Content-Range: items 0-5/3000"}, "", -1, -1},
      {{"Content-Length: 12x"}, "", -1, -1},
  };
  for (const auto& c : cases) {
    ResponseHeaders headers;
    // Works without a line end too, while the lines after it are given with one.
    readHeaderLine(headers, "HTTP/1.1 200 OK");
    for (const std::string& line : c.lines) readHeaderLine(headers, line + "\r\n");
    EXPECT_EQ(rangeValidator(headers), c.validator) << c.lines[0];
    EXPECT_EQ(headers.rangeStart, c.rangeStart) << c.lines[0];
    EXPECT_EQ(headers.rangeTotal, c.rangeTotal) << c.lines[0];
    EXPECT_EQ(headers.contentLength, -1) << c.lines[0];
  }
}

struct ResumeCase {
  const char* token;
  // Passed to the scripted server. The numbers after cut= are the bytes sent in each successive
  // body, not positions in the file.
  std::string query;
  std::vector<std::string> requests;  // as the server logged them
  const char* result;                 // the file the archive must equal
  std::map<int, long> waits;          // the attempts waited for, with the status before each
};

TEST_F(DownloadTest, ResumesAnInterruptedTransferWhereItStopped) {
  // In three-drops the bodies bring 500000, 700000 and 300000 bytes, so the resumes start at
  // 500000, 1200000 and 1500000. Without a validator the retry asks for the whole file, since
  // nothing could prove that the rest belongs to the same version. When the file has changed,
  // If-Range makes the server send the new one whole, and it must replace the old bytes instead of
  // following them.
  const ResumeCase cases[] = {
      {"one-drop", "file=random-3m.bin&cut=1000000",
       {tailRequest(), request(), request("bytes=1000000-", etagOf("one-drop"))}, "random-3m.bin", {{2, 0}}},
      {"three-drops", "file=random-3m.bin&cut=500000,700000,300000",
       {tailRequest(), request(), request("bytes=500000-", etagOf("three-drops")), request("bytes=1200000-", etagOf("three-drops")),
        request("bytes=1500000-", etagOf("three-drops"))},
       "random-3m.bin", {{2, 0}, {3, 0}, {4, 0}}},
      {"last-modified", "file=random-3m.bin&cut=1000000&validator=last-modified",
       {tailRequest(), request(), request("bytes=1000000-", firstLastModified)}, "random-3m.bin", {{2, 0}}},
      {"weak-etag", "file=random-3m.bin&cut=1000000&validator=weak-etag,last-modified",
       {tailRequest(), request(), request("bytes=1000000-", firstLastModified)}, "random-3m.bin", {{2, 0}}},
      {"no-validator", "file=random-3m.bin&cut=1000000&validator=none", {tailRequest(), request(), request()}, "random-3m.bin",
       {{2, 0}}},
      {"ranges-ignored", "file=random-3m.bin&cut=1000000&ranges=ignore",
       // The server answers the request for the tail with the whole file.
       {tailRequest(), request("bytes=1000000-", etagOf("ranges-ignored"))}, "random-3m.bin", {{2, 0}}},
      {"file-changed", "file=random-3m.bin&then=small.bin&cut=1000000",
       {tailRequest(), request(), request("bytes=1000000-", etagOf("file-changed"))}, "small.bin", {{2, 0}}},
      // The rest sent without a length and cut: taken again from where it stopped.
      {"rest-without-length", "file=random-3m.bin&cut=1000000,500000&length=rest",
       {tailRequest(), request(), request("bytes=1000000-", etagOf("rest-without-length")),
        request("bytes=1500000-", etagOf("rest-without-length"))},
       "random-3m.bin", {{2, 0}, {3, 0}}},
      {"busy", "file=small.bin&status=503,502,504", {tailRequest(), request(), request(), request(), request()}, "small.bin",
       {{2, 503}, {3, 502}, {4, 504}}},
  };
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.token);
    boxes.clear();
    // Emptied for each case, because attempt numbers start again with each download and entries of
    // the case before would mix in.
    waits = RetryWaits();
    StandardOutput output;
    ProgressReports progress;
    EXPECT_EQ(downloader.download(scriptedFile(c.token, c.query), folder, progress.callback()), 0);
    EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxes.boxes());
    EXPECT_EQ(output.text(), "\nDownload successful: " + archiveIn(folder) + "\n");
    // Compared to a bool so that a mismatch does not print both files, which are up to 3 MB long.
    EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile(c.result), true);
    EXPECT_EQ(requestsFor(c.token), c.requests);
    EXPECT_EQ(waits.statusBeforeAttempt, c.waits);
    // The record's .new file must not outlast a success, even after several interruptions.
    EXPECT_FALSE(fileExists(recordOf(folder) + ".new")) << "nothing else is left beside the archive";
    const std::int64_t size = servedFile(c.result).size();
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.back(), std::make_pair(size, size));
  }
}

// The two cuts put the resumes at 1000000 and 1500000. Totals and counts must be those of the
// whole file: a response to a range announces only the rest, 2145728 bytes after the first cut,
// and that number must not reach the callback.
TEST_F(DownloadTest, ProgressCountsTheWholeFileAcrossAResume) {
  ProgressReports progress;
  ASSERT_EQ(downloader.download(scriptedFile("progress", "file=random-3m.bin&cut=1000000,500000&pace=2"), folder,
                                progress.callback()),
            0);
  const std::int64_t size = 3145728;
  std::int64_t highest = 0;
  bool resumed = false;
  for (const auto& [total, received] : progress.reports) {
    // Only the first response's reports come before its size is known.
    EXPECT_TRUE(total == size || (total == 0 && received == 0 && !resumed)) << total << " " << received;
    EXPECT_GE(received, highest) << "received never goes back";
    highest = std::max(highest, received);
    // More than 1000000 bytes can only be reached after the first cut, so this shows that the
    // checks above also ran on reports of a resumed body.
    resumed = resumed || received > 1000000;
  }
  EXPECT_TRUE(resumed);
  EXPECT_EQ(progress.reports.back(), std::make_pair(size, size));
  EXPECT_GT(progress.reports.size(), 10u) << "the paced server gives a report for every piece";
  // The waits count down in whole seconds.
  ASSERT_FALSE(waits.secondsLeft.empty());
  // Each cut body had brought new bytes, so each wait is the shortest, one unit. It is told as 1
  // and never as 0, even at the very end of the wait.
  for (long seconds : waits.secondsLeft) EXPECT_EQ(seconds, 1);
}

// The server cuts the body at 2000000 and then answers the range request with the whole file. The
// bytes kept so far are dropped, so received has to fall once, and a second fall would mean that
// the count started over without a reason.
TEST_F(DownloadTest, ProgressStartsAgainOnlyWhenTheServerSendsTheWholeFile) {
  ProgressReports progress;
  ASSERT_EQ(downloader.download(scriptedFile("progress-restart", "file=random-3m.bin&cut=2000000&ranges=ignore&pace=5"), folder,
                                progress.callback()),
            0);
  int fallsBack = 0;
  for (size_t i = 1; i < progress.reports.size(); ++i) {
    if (progress.reports[i].second < progress.reports[i - 1].second) ++fallsBack;
  }
  EXPECT_EQ(fallsBack, 1);
  EXPECT_EQ(progress.reports.back(), std::make_pair(std::int64_t{3145728}, std::int64_t{3145728}));
}

// A list of n copies of an item, for the server's query.
std::string repeated(const std::string& item, int n) {
  // Gives at least one item, whatever n is: repeated("0", 3) is "0,0,0".
  std::string list = item;
  for (int i = 1; i < n; ++i) list += "," + item;
  return list;
}

struct GiveUpCase {
  const char* token;
  std::string query;
  MessageBoxRecord box;
  int result;
  // Counted from the start of random-3m.bin. With 0 the archive has to be empty, as after a server
  // that is busy every time.
  size_t archiveBytes;  // the file's first bytes the archive keeps
  bool recordKept;
  // False where the first response that does not fit ends the download without a further attempt.
  bool retried;
};

// The waits are 20 ms a unit here, so the budget is 2.4 s; the servers fail
// more often than fits in it.
TEST_F(DownloadTest, GivesUpWhenNoNewByteCameWithinTheBudgetOrAtAResponseThatDoesNotFit) {
  // In no-progress the first body brings 65536 bytes and the sixty after it none. In
  // cut-every-time each attempt starts from the first byte and reaches the same 65536 again; these
  // are not new bytes, so the budget runs out all the same. That case keeps no record, because
  // without a validator the next run could not use one.
  const GiveUpCase cases[] = {
      {"no-progress", "file=random-3m.bin&cut=65536," + repeated("0", 60), transferError(CURLE_RECV_ERROR), 3, 65536,
       true, true},
      // With a length announced, a cut body is never taken as complete.
      {"cut-every-time", "file=random-3m.bin&validator=none&cut=" + repeated("65536", 60),
       transferError(CURLE_RECV_ERROR), 3, 65536, false, true},
      {"always-busy", "file=small.bin&status=" + repeated("503", 60), fatalError("HTTP error: 503"), 4, 0, false, true},
      // A part of the file other than the rest asked for is not appended, nor
      // retried, nor asked for again by the next run.
      {"misplaced-range", "file=random-3m.bin&cut=65536&ranges=misplaced", fatalError("HTTP error: 206"), 4, 65536,
       false, false},
  };
  for (const GiveUpCase& c : cases) {
    SCOPED_TRACE(c.token);
    boxes.clear();
    waits = RetryWaits();
    // A folder for each case, so that the archive and record kept by one failure are not resumed
    // by the next.
    const std::string caseFolder = freshFolder(std::string("give-up-") + c.token);
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(downloader.download(scriptedFile(c.token, c.query), caseFolder, {}), c.result);
    EXPECT_LT(GetTickCount64() - start, 2400u + 3000u) << "the budget and one attempt";
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{c.box});
    const std::vector<std::string> requests = requestsFor(c.token);
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0], tailRequest());
    // The first request was for the tail, and the attempts are counted from the body requests
    // after it.
    const size_t bodyRequests = requests.size() - 1;
    if (c.retried) {
      EXPECT_GE(bodyRequests, 4u);
      // Sixty faults are scripted. Staying under 40 requests shows that it was the budget that
      // ended the download and not the end of the server's list.
      EXPECT_LT(bodyRequests, 40u) << "the server's faults outlast the budget";
      EXPECT_EQ(waits.givenUp, 1);
    } else {
      EXPECT_EQ(bodyRequests, 2u);
    }
    // Each body request except the first follows a wait. This holds for the misplaced range as
    // well: one wait after the cut, then the answer that ends it.
    EXPECT_EQ(waits.statusBeforeAttempt.size(), bodyRequests - 1);
    EXPECT_EQ(readFileBytes(archiveIn(caseFolder)) == servedFile("random-3m.bin").substr(0, c.archiveBytes), true);
    EXPECT_EQ(fileExists(recordOf(caseFolder)), c.recordKept);
  }
}

TEST_F(DownloadTest, ANextRunForTheSameFolderResumesWhatAFailedRunKept) {
  // Bodies are counted from 0 in silent-at, so the first is cut at 65536 bytes and the second
  // stays silent. With a validator the second attempt asks for the rest and the kept bytes survive
  // it. Without one it starts the archive over, and the silence leaves it empty.
  const struct {
    const char* token;
    std::string query;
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
      EXPECT_EQ(failing.download(url, folder, {}), 3);
    }
    ASSERT_EQ(requestsFor(c.token).size(), 3u) << "the tail, a body cut, then one that never came";
    ASSERT_EQ(readFileBytes(archiveIn(folder)).size(), c.keptBytes);
    boxes.clear();
    ProgressReports progress;
    // A new Downloader has nothing from the failed run but the files in the folder, as a new start
    // of the installer would.
    Downloader next;
    ASSERT_EQ(next.download(url, folder, progress.callback()), 0);
    EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxes.boxes());
    EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin"), true);
    EXPECT_EQ(requestsFor(c.token).back(), c.secondRequest);
    EXPECT_FALSE(fileExists(recordOf(folder))) << "no ZIP directory ends this file: nothing to take again";
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.back(), std::make_pair(std::int64_t{3145728}, std::int64_t{3145728}));
    // A run that starts from the first byte reports less than 65536 at first, so the checks below
    // are for the resumed case alone.
    if (c.secondRequest == request()) continue;
    for (const auto& [total, received] : progress.reports) {
      // The whole size is known from the first report on, before the rest has come.
      EXPECT_EQ(total, 3145728);
      EXPECT_GE(received, 65536) << "received goes on from the kept bytes";
    }
  }
}

// Each record fails one condition: another address, a size of 500 for an archive of 1000 bytes, an
// extra line, no validator, no archive. In all of them the tail is asked for without If-Range and
// the body without a range, which shows that nothing from the record was used.
TEST_F(DownloadTest, APartialArchiveWhoseRecordDoesNotDescribeItIsFetchedAfresh) {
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
    // The record stores the direct link, so &dl=1 is appended just as the Downloader does to an
    // address that has a query. Without it the address would differ, and the other faults would go
    // untested. The record for another address has no URL to fill in.
    if (at != std::string::npos) record.replace(at, 3, url + "&dl=1");
    const std::string caseFolder = freshFolder(c.token);
    writeFileBytes(recordOf(caseFolder), record);
    if (c.archiveBytes > 0) writeFileBytes(archiveIn(caseFolder), servedFile("random-3m.bin").substr(0, c.archiveBytes));
    EXPECT_EQ(downloader.download(url, caseFolder, {}), 0);
    EXPECT_EQ(readFileBytes(archiveIn(caseFolder)) == servedFile("random-3m.bin"), true);
    EXPECT_EQ(requestsFor(c.token), (std::vector<std::string>{tailRequest(), request()}));
    EXPECT_FALSE(fileExists(recordOf(caseFolder)));
  }
}

// The servers send the trusted test certificate on the first connection and
// another one from the second on; the first body is cut, so the resume comes
// over a new connection whose certificate must be checked in full.
TEST_F(DownloadTest, AReconnectionIsTrustedWithoutACheckOnlyForTheSameCertificates) {
  const std::string file = "file=random-3m.bin&cut=1500000";
  const struct {
    const char* server;  // the settings MARLOWVANE_TEST_<server>_PORT and _LOG
    int result;
    std::vector<MessageBoxRecord> boxes;
    std::vector<std::string> requests;
    size_t archiveBytes;
  } cases[] = {
      {"CHANGING_TO_UNTRUSTED", 3, {transferError(CURLE_PEER_FAILED_VERIFICATION)}, {tailRequest(), request()},
       1500000},
      {"CHANGING_TO_RENEWED", 0, {}, {tailRequest(), request(), request("bytes=1500000-", etagOf("changing"))},
       3145728},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    boxes.clear();
    // Both servers use the token "changing", but their ports and log folders come from settings of
    // their own, so the logs do not mix.
    const std::string setting = std::string("MARLOWVANE_TEST_") + c.server;
    const std::string url = serverUrl("/serve/changing?" + file, (setting + "_PORT").c_str());
    const std::string log = testSetting((setting + "_LOG").c_str());
    const std::string caseFolder = freshFolder(std::string("changing-") + c.server);
    // With the untrusted certificate the resume request is never sent, so two requests are logged
    // and the archive keeps the 1500000 bytes of the first connection. The renewed one differs too
    // but passes the full check, and the download goes on.
    EXPECT_EQ(downloader.download(url, caseFolder, {}), c.result);
    EXPECT_EQ(boxes.boxes(), c.boxes);
    EXPECT_EQ(logLines(log + "\\changing.log"), c.requests);
    // The tail and the first body share one connection, which the cut body ends. The second is the
    // one for the resume.
    EXPECT_EQ(logLines(log + "\\connections.log").size(), 2u) << "one connection for each certificate";
    EXPECT_EQ(readFileBytes(archiveIn(caseFolder)) == servedFile("random-3m.bin").substr(0, c.archiveBytes), true);
  }
}

// The fixture's waits are short, so a retry would hardly show in the time taken. The test looks at
// the announced waits and at the servers' logs instead.
TEST_F(DownloadTest, NeverRetriesWhatWaitingCannotMend) {
  const std::string untrusted = serverUrl("/serve/untrusted?file=small.bin", "MARLOWVANE_TEST_UNTRUSTED_SCRIPTED_PORT");
  const struct {
    std::string url, folder;
    MessageBoxRecord box;
    int result;
  } cases[] = {
      {untrusted, folder, transferError(CURLE_PEER_FAILED_VERIFICATION), 3},
      {serverUrl("/redirect/to-http"), folder, transferError(CURLE_UNSUPPORTED_PROTOCOL), 3},
      {scriptedFile("not-found", "status=404"), folder, fatalError("HTTP error: 404"), 4},
      {scriptedFile("server-error", "status=500"), folder, fatalError("HTTP error: 500"), 4},
      {serverUrl("/files/random-3m.bin"), testSetting("MARLOWVANE_TEST_FULL_DISK"), transferError(CURLE_WRITE_ERROR), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    boxes.clear();
    EXPECT_EQ(downloader.download(c.url, c.folder, {}), c.result);
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{c.box});
    EXPECT_TRUE(waits.statusBeforeAttempt.empty());
  }
  EXPECT_EQ(logLines(testSetting("MARLOWVANE_TEST_UNTRUSTED_SCRIPTED_LOG") + "\\connections.log").size(), 1u)
      << "one handshake with the server whose certificate is refused";
  // One request, not two: the bad status already answers the request for the tail, and the body is
  // not asked for after that.
  EXPECT_EQ(requestsFor("not-found").size(), 1u);
  EXPECT_EQ(requestsFor("server-error").size(), 1u);
}

// With no length announced, the closing of the connection is the regular end of the body and must
// not be taken for an interruption. The total stays 0 in each report, including those at the end.
TEST_F(DownloadTest, ABodyWithoutALengthEndsWhenTheServerCloses) {
  ProgressReports progress;
  ASSERT_EQ(downloader.download(scriptedFile("close-delimited", "file=random-3m.bin&length=none"), folder,
                                progress.callback()),
            0);
  EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxes.boxes());
  EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin"), true);
  EXPECT_EQ(requestsFor("close-delimited"), (std::vector<std::string>{tailRequest(), request()}));
  ASSERT_FALSE(progress.reports.empty());
  for (const auto& report : progress.reports) EXPECT_EQ(report.first, 0);
}

// Units are steps of 1024 and change exactly at the step: 1023 stays in bytes, 1024 is 1.0 KB. TB
// is the last unit, so 2^64 - 1 bytes come out as 16777216.0 TB. The exact number in brackets
// keeps what rounding hides.
TEST(SizeText, ShowsTheLargestUnitBelowTheSizeAndTheExactBytes) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1.0 KB (1024 bytes)"},
      {1536, "1.5 KB (1536 bytes)"},
      {3145728, "3.0 MB (3145728 bytes)"},
      {5368709120, "5.0 GB (5368709120 bytes)"},
      {~std::uint64_t(0), "16777216.0 TB (18446744073709551615 bytes)"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(sizeText(bytes), text) << bytes;
}

// The announced 3145728 bytes cannot fit, so the download must end before it opens the archive or
// writes a record. No wait may be announced, since a full volume does not empty itself.
TEST_F(DownloadTest, StopsBeforeWritingWhenTheVolumeHasNoRoomForTheArchive) {
  // A 1 MiB volume that tests/small_volumes.sh mounts for this test.
  const std::string smallFolder = testSetting("MARLOWVANE_TEST_SMALL_VOLUME") + "\\game";
  // Several tests use this volume. Something left behind by an interrupted run would take away the
  // little room there is, or be resumed.
  std::filesystem::remove_all(smallFolder);
  EXPECT_EQ(downloader.download(serverUrl("/files/random-3m.bin"), smallFolder, {}), 3);

  ULARGE_INTEGER available = {};
  // The free space is read after the download and has to match the number in the box, which works
  // because the download wrote no data in between. The call needs an existing folder, so it also
  // shows that the folder was created before the check.
  ASSERT_TRUE(GetDiskFreeSpaceExA(smallFolder.c_str(), &available, nullptr, nullptr));
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{fatalError(
                               "Not enough free space to download Marlowvane into:\n" + smallFolder +
                               "\nSpace needed: 3.0 MB (3145728 bytes)\nSpace free: " + sizeText(available.QuadPart) +
                               "\nFree some space or choose another folder.")});
  EXPECT_FALSE(fileExists(archiveIn(smallFolder))) << "nothing written";
  EXPECT_FALSE(fileExists(recordOf(smallFolder)));
  EXPECT_TRUE(waits.statusBeforeAttempt.empty());
  std::filesystem::remove_all(smallFolder);
}

std::int64_t sizeOnDisk(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  // A missing file gives -1, below any size waited for, so the caller can poll before the archive
  // exists.
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  // The size comes in two 32-bit halves, and the high one must be widened before the shift.
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Starts a download in a process of its own and ends that process from
// outside once more than minimumBytes are on disk; true when it got so far.
bool downloadAndKill(const std::string& url, const std::string& folder, std::int64_t minimumBytes, bool& recordSeen) {
  // The macro has to be a string literal, as it is joined to the drive at compile time. Its
  // slashes are then turned into backslashes.
  std::string exe = "Z:" MARLOWVANE_DOWNLOAD_RUN_EXE;
  for (char& c : exe) {
    if (c == '/') c = '\\';
  }
  // The quotes keep an argument with spaces in one piece. CreateProcessA takes a writable buffer
  // for the command line, hence &command[0] and not c_str().
  std::string command = "\"" + exe + "\" \"" + url + "\" \"" + folder + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  // A limit of one minute, so that a download that never gets going fails the test instead of
  // hanging it. The process is ended in that case too.
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (sizeOnDisk(archiveIn(folder)) <= minimumBytes && GetTickCount64() < deadline) Sleep(20);
  // Looked at while the process still runs: the record has to be there before the end comes,
  // because a process ended like this gets no chance to write one.
  recordSeen = fileExists(recordOf(folder));
  TerminateProcess(process.hProcess, 9);
  // TerminateProcess returns before the process is gone. Waiting makes sure that it has let go of
  // the archive and that the size read below is final.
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
  // 300 KiB is more than the part sent at once, so the process ends during the slow part, with
  // most of the file still to come.
  ASSERT_TRUE(downloadAndKill(url, folder, 300 * 1024, recordSeen));
  EXPECT_TRUE(recordSeen) << "what resuming needs is on disk while the body comes";
  const std::int64_t kept = sizeOnDisk(archiveIn(folder));
  ASSERT_LT(kept, 3145728);
  // The kept bytes must be the beginning of the file, without a gap or filler at the end, because
  // the resume starts exactly at the file's size.
  EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin").substr(0, kept), true);

  ProgressReports progress;
  ASSERT_EQ(downloader.download(url, folder, progress.callback()), 0);
  EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxes.boxes());
  EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin"), true);
  EXPECT_FALSE(fileExists(recordOf(folder))) << "no ZIP directory ends this file: nothing to take again";
  // The start of the log line for a request from the first missing byte, up to the opening quote
  // of the ETag, whose value nginx chooses.
  const std::string resumed = "/slow/random-3m.bin range=bytes=" + std::to_string(kept) + "- if-range=\"";
  int fresh = 0, ranged = 0;
  for (const std::string& line : logLines(testSetting("MARLOWVANE_TEST_SLOW_LOG"))) {
    // Comparing rfind at position 0 tests how the line begins. A request for the whole file has
    // both headers empty, so requests for the tail are not counted in either number.
    if (line.rfind("/slow/random-3m.bin range= if-range= ", 0) == 0) ++fresh;
    if (line.rfind(resumed, 0) == 0 && line.find("\" status=206") != std::string::npos) ++ranged;
  }
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(ranged, 1) << "one request for the rest, with nginx's ETag";
}

TEST_F(DownloadTest, EveryRingOfWriteBuffersWritesTheSameArchive) {
  // All three rings load into the same folder. That works because this file is no ZIP and its
  // record is removed on success, so the next ring starts afresh. The token carries the ring's
  // size to keep the logs apart.
  for (size_t buffers : {1, 2, 8}) {
    SCOPED_TRACE(buffers);
    const std::string token = "ring-" + std::to_string(buffers);
    Downloader ringDownloader;
    ringDownloader.setRetryWaitUnit(20);
    ringDownloader.setWriteBuffers(buffers);
    // Cut inside a buffer, so that a partly filled one is written before the resume.
    EXPECT_EQ(ringDownloader.download(scriptedFile(token, "file=random-3m.bin&cut=1500000"), folder, {}), 0);
    EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin"), true);
    EXPECT_EQ(requestsFor(token),
              (std::vector<std::string>{tailRequest(), request(), request("bytes=1500000-", etagOf(token))}));
  }
  EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxes.boxes());
}

// The room cannot be checked in advance here, so the error arises on the writer thread and has to
// find its way back into the transfer. It must come out as a write error, without a success line
// and without a retry.
TEST_F(DownloadTest, AVolumeThatFillsUpEndsTheTransferWithAWriteError) {
  // Without an announced length nothing can be checked beforehand: the
  // writer thread's writes fail once the 1 MiB volume is full.
  const std::string smallFolder = testSetting("MARLOWVANE_TEST_SMALL_VOLUME") + "\\filled";
  std::filesystem::remove_all(smallFolder);
  StandardOutput output;
  EXPECT_EQ(downloader.download(scriptedFile("fills-the-volume", "file=random-3m.bin&length=none"), smallFolder, {}), 3);
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{transferError(CURLE_WRITE_ERROR)});
  EXPECT_EQ(output.text(), "");
  EXPECT_TRUE(waits.statusBeforeAttempt.empty());
  EXPECT_EQ(requestsFor("fills-the-volume"), (std::vector<std::string>{tailRequest(), request()}));
  std::filesystem::remove_all(smallFolder);
}

TEST_F(DownloadTest, AStopFromAnotherThreadKeepsWhatResumingNeeds) {
  // 64 KiB every 100 ms: the whole file would take five seconds.
  const std::string url = scriptedFile("stopped", "file=random-3m.bin&pace=100");
  // Written by the progress callback and read by the stopper thread, so it has to be atomic.
  std::atomic<std::int64_t> received{0};
  std::thread stopper([&] {
    while (received < 256 * 1024) Sleep(10);
    downloader.requestStop();
  });
  const int result = downloader.download(url, folder, [&](std::int64_t, std::int64_t now) { received = now; });
  stopper.join();
  EXPECT_EQ(result, Downloader::Stopped);
  EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxes.boxes());
  const std::string kept = readFileBytes(archiveIn(folder));
  // The stop came after 256 KiB had been reported, so those bytes must have been written out,
  // including what still lay in buffers when the transfer ended.
  EXPECT_GE(kept.size(), 256u * 1024) << "what was received is on disk";
  ASSERT_LT(kept.size(), 3145728u);
  EXPECT_EQ(servedFile("random-3m.bin").substr(0, kept.size()) == kept, true);
  EXPECT_TRUE(fileExists(recordOf(folder)));
  EXPECT_TRUE(waits.statusBeforeAttempt.empty()) << "a stop is no failure to retry";

  ProgressReports progress;
  ASSERT_EQ(downloader.download(url, folder, progress.callback()), Downloader::Success);
  EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin"), true);
  // The second run finds a record, so its request for the tail already carries the validator in
  // If-Range. The body is then asked for from the first byte missing on disk.
  EXPECT_EQ(requestsFor("stopped"),
            (std::vector<std::string>{tailRequest(), request(), tailRequest(etagOf("stopped")),
                                      request("bytes=" + std::to_string(kept.size()) + "-", etagOf("stopped"))}));
  EXPECT_FALSE(fileExists(recordOf(folder))) << "no ZIP directory ends this file: nothing to take again";
}

// A stop requested while nothing runs is kept for the next download, which ends before it sends a
// request. That download uses it up, so the one after runs normally with the same Downloader.
TEST_F(DownloadTest, AStopBeforeTheDownloadStartsEndsOnlyThatDownload) {
  const std::string url = scriptedFile("stopped-early", "file=small.bin");
  downloader.requestStop();
  EXPECT_EQ(downloader.download(url, folder, {}), Downloader::Stopped);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_TRUE(requestsFor("stopped-early").empty()) << "nothing was asked for";
  EXPECT_EQ(downloader.download(url, folder, {}), Downloader::Success);
  EXPECT_EQ(readFileBytes(archiveIn(folder)), servedFile("small.bin"));
}

TEST_F(DownloadTest, AStopEndsTheWaitBeforeTheNextAttemptAtOnce) {
  // A wait of ten minutes, had the stop not ended it.
  downloader.setRetryWaitUnit(600000);
  int reports = 0;
  downloader.setRetryWaitCallback([&](const RetryWait&) {
    // The stop comes from a thread of its own, as it would from a window. Joining it inside the
    // callback makes sure that the request is made before the wait goes on, so the number of
    // reports does not depend on timing.
    if (++reports == 1) std::thread([&] { downloader.requestStop(); }).join();
  });
  EXPECT_EQ(downloader.download(scriptedFile("stopped-waiting", "file=small.bin&status=503"), folder, {}),
            Downloader::Stopped);
  EXPECT_EQ(reports, 1) << "the wait ended at the stop, before its next report";
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(requestsFor("stopped-waiting"), (std::vector<std::string>{tailRequest(), request()}));
}

// The real budget and stall limit: a server that answers with headers and
// then sends nothing is given up after 120 s without a new byte in all.
TEST(DownloadBudget, AServerThatSendsHeadersAndThenNothingIsGivenUpWithinTheBudget) {
  // Without the fixture the wait unit and the stall limit keep their defaults, so this test really
  // takes two minutes.
  MessageBoxObserver boxes;
  RetryWaits waits;
  Downloader downloader;
  downloader.setRetryWaitCallback(waits.callback());
  const std::string folder = freshFolder("headers-then-silence");
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(downloader.download(scriptedFile("headers-then-silence", "file=random-3m.bin&silent=99"), folder, {}), 3);
  const ULONGLONG elapsed = GetTickCount64() - start;
  // The lower bound shows that the first stall did not end the download. The upper one shows that
  // the last attempt could not run on past the budget.
  EXPECT_GE(elapsed, 118000u);
  EXPECT_LT(elapsed, 126000u) << "120 s and a margin";
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{transferError(CURLE_OPERATION_TIMEDOUT)});
  ASSERT_FALSE(waits.statusBeforeAttempt.empty()) << "a wait came between the stalled attempts";
  // The first entry is attempt 2, so a first stalled attempt ended early enough to leave time for
  // another.
  EXPECT_EQ(waits.statusBeforeAttempt.begin()->first, 2);
  EXPECT_EQ(waits.givenUp, 1) << "the wait's notice is taken back before the box";
}

TEST_F(DownloadTest, AServerThatCannotBeReachedIsToldApartFromALostConnection) {
  // The port has no server, and names under .invalid are reserved so that they never resolve. Both
  // errors are retried, since a network may come back, and after the budget the box names the real
  // cause.
  const std::pair<std::string, CURLcode> cases[] = {
      {"https://localhost:" + std::to_string(std::stoi(testSetting("MARLOWVANE_TEST_HTTPS_PORT")) + 9) + "/",
       CURLE_COULDNT_CONNECT},
      {"https://marlowvane.invalid/Marlowvane.zip", CURLE_COULDNT_RESOLVE_HOST},
  };
  for (const auto& [url, code] : cases) {
    SCOPED_TRACE(url);
    boxes.clear();
    waits = RetryWaits();
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(downloader.download(url, folder, {}), 3);
    EXPECT_LT(GetTickCount64() - start, 2400u + 2000u);
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{transferError(code)});
    // Five notices at least: the waits of 20, 40, 80, 160 and 320 ms fit easily into the budget of
    // 2.4 s.
    EXPECT_GE(waits.anyBytesReceived.size(), 5u);
    for (bool received : waits.anyBytesReceived) EXPECT_FALSE(received);
    EXPECT_EQ(waits.givenUp, 1);
  }
  // Once a byte of the archive has come, a wait is for a lost connection.
  waits = RetryWaits();
  // The first body brings 100000 bytes and the second none, and both waits must still say that
  // bytes were received. The flag speaks of the whole download, not of the last attempt.
  ASSERT_EQ(downloader.download(scriptedFile("reached", "file=random-3m.bin&cut=100000,0"), folder, {}), 0);
  EXPECT_EQ(waits.anyBytesReceived, (std::vector<bool>{true, true}));
  EXPECT_EQ(waits.givenUp, 0);
}

// Runs with real seconds. Without the header the first wait would be 1 s, so three seconds show
// that the server's wish was followed. The limits for the date are a second wider, as a date has
// no fractions.
TEST(DownloadRetryAfter, AServerThatAsksForAWaitGetsIt) {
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
    MessageBoxObserver boxes;
    RetryWaits waits;
    Downloader downloader;
    downloader.setRetryWaitCallback(waits.callback());
    const std::string folder = freshFolder(c.token);
    EXPECT_EQ(downloader.download(scriptedFile(c.token, c.query), folder, {}), 0);
    EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxes.boxes());
    EXPECT_EQ(readFileBytes(archiveIn(folder)), servedFile("small.bin"));
    EXPECT_EQ(waits.statusBeforeAttempt, (std::map<int, long>{{2, c.status}}));
    ASSERT_GE(waits.ticks.size(), 2u);
    // The time from the first notice to the last is a little shorter than the wait itself, because
    // the last one comes before the end. The 150 ms added below make up for that.
    const ULONGLONG waited = waits.ticks.back() - waits.ticks.front();
    EXPECT_GE(waited + 150, c.shortestMs) << "notices come at least ten times a second";
    EXPECT_LE(waited, c.longestMs);
    EXPECT_GE(waits.secondsLeft.front(), 3);
    EXPECT_LE(waits.secondsLeft.front(), 4);
  }
}

// Folders stand at both names, so the record can be neither written to its .new file nor put in
// place. The cut makes the download go through a retry without a record on disk, and the user must
// still see a plain success.
TEST_F(DownloadTest, ARecordThatCannotBeWrittenDoesNotFailTheDownload) {
  // Where the record would go stands a folder: the rights of a read-only
  // folder cannot be made here, as the tests run as an administrator.
  std::filesystem::create_directories(std::filesystem::path(recordOf(folder) + ".new"));
  std::filesystem::create_directories(std::filesystem::path(recordOf(folder)));
  StandardOutput output;
  ASSERT_EQ(downloader.download(scriptedFile("record-unwritable", "file=random-3m.bin&cut=1000000"), folder, {}), 0);
  EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxes.boxes());
  EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin"), true);
  EXPECT_EQ(output.text(), "\nDownload successful: " + archiveIn(folder) + "\n");
}

TEST_F(DownloadTest, AFolderOfTheLongestNameTheWindowGivesIsDownloadedInto) {
  const std::string longest = longestFolder("download");
  // Far beyond the classic path limit of 260 characters, and the archive's and the record's names
  // come on top. Creating the folder, writing the archive and writing the record must all cope
  // with it.
  ASSERT_EQ(longest.size(), 2047u);
  const int result = downloader.download(scriptedFile("longest-folder", "file=random-3m.zip&cut=1000000"), longest, {});
  EXPECT_EQ(result, 0) << ::testing::PrintToString(boxes.boxes());
  EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxes.boxes());
  EXPECT_EQ(readFileBytes(archiveIn(longest)) == servedFile("random-3m.zip"), true);
  // The file is a real ZIP, so its record stays after the success, unlike that of the .bin files.
  EXPECT_TRUE(fileExists(recordOf(longest))) << "the record is written where the archive is";
}

TEST_F(DownloadTest, ACompleteArchiveIsReusedWhenTheServerSaysItIsUnchanged) {
  // An unchanged archive costs one answer of 304 without a body. A changed one comes whole in the
  // answer to the first request, so no second request is needed. The file that is no ZIP has lost
  // its record after the first run, so its second run asks for the tail and then for the whole
  // file again.
  const struct {
    const char* token;
    const char* query;
    const char* result;
    std::vector<std::string> secondRunResponses;
    bool recordKept = true;
  } cases[] = {
      {"complete-unchanged", "file=unpacks-to-3m.zip", "unpacks-to-3m.zip", {"304 0"}},
      {"complete-unchanged-date", "file=unpacks-to-3m.zip&validator=last-modified", "unpacks-to-3m.zip", {"304 0"}},
      {"complete-changed", "file=unpacks-to-3m.zip&then=small.bin", "small.bin", {"200 65536"}},
      // What no ZIP directory ends, an error page say, is fetched again: its unpacking would fail every time.
      {"complete-not-a-zip", "file=random-3m.bin", "random-3m.bin", {"206 65577", "200 3145728"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const std::string url = scriptedFile(c.token, c.query);
    const std::string caseFolder = freshFolder(c.token);
    ASSERT_EQ(downloader.download(url, caseFolder, {}), 0);
    ASSERT_EQ(fileExists(recordOf(caseFolder)), c.recordKept);
    // The log holds both runs, so the length after the first marks where the second begins.
    const size_t firstRun = responsesFor(c.token).size();

    boxes.clear();
    ProgressReports progress;
    StandardOutput output;
    Downloader next;
    ASSERT_EQ(next.download(url, caseFolder, progress.callback()), 0);
    EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxes.boxes());
    EXPECT_EQ(readFileBytes(archiveIn(caseFolder)) == servedFile(c.result), true);
    const std::vector<std::string> responses = responsesFor(c.token);
    EXPECT_EQ(std::vector<std::string>(responses.begin() + firstRun, responses.end()), c.secondRunResponses);
    EXPECT_EQ(output.text(), "\nDownload successful: " + archiveIn(caseFolder) + "\n");
    const std::int64_t size = servedFile(c.result).size();
    ASSERT_FALSE(progress.reports.empty());
    // The last report shows the full size even when the server sent nothing, so the progress
    // display still ends at its full length.
    EXPECT_EQ(progress.reports.back(), std::make_pair(size, size));
  }
}

// The room needed is the archive plus what it unpacks to, because both lie on the volume together.
// The archive is shorter than the tail asked for, so the server answers with all of it, and yet
// nothing may be written before the sum is known to fit.
TEST_F(DownloadTest, AnArchiveWhoseUnpackingCannotFitStopsBeforeItsBody) {
  // A 1 MiB volume; the archive of a few KiB unpacks to 3 MiB.
  const std::string smallFolder = testSetting("MARLOWVANE_TEST_SMALL_VOLUME") + "\\unpacks-too-big";
  std::filesystem::remove_all(smallFolder);
  const std::int64_t archiveSize = servedFile("unpacks-to-3m.zip").size();
  EXPECT_EQ(downloader.download(scriptedFile("unpacks-too-big", "file=unpacks-to-3m.zip"), smallFolder, {}), 3);

  ULARGE_INTEGER available = {};
  ASSERT_TRUE(GetDiskFreeSpaceExA(testSetting("MARLOWVANE_TEST_SMALL_VOLUME").c_str(), &available, nullptr, nullptr));
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{fatalError(
                               noRoomText("install Marlowvane", smallFolder, archiveSize + 3 * 1048576,
                                          available.QuadPart))});
  EXPECT_EQ(requestsFor("unpacks-too-big"), std::vector<std::string>{tailRequest()});
  EXPECT_EQ(responsesFor("unpacks-too-big"), std::vector<std::string>{"206 " + std::to_string(archiveSize)});
  EXPECT_FALSE(fileExists(archiveIn(smallFolder))) << "nothing written";
  EXPECT_FALSE(fileExists(recordOf(smallFolder)));
  EXPECT_TRUE(waits.statusBeforeAttempt.empty());

  // A server that gives no ranges says nothing of the unpacking: the archive fits, and comes.
  boxes.clear();
  EXPECT_EQ(downloader.download(scriptedFile("unpacks-too-big-no-ranges", "file=unpacks-to-3m.zip&ranges=ignore"),
                                smallFolder, {}),
            0);
  EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxes.boxes());
  EXPECT_EQ(responsesFor("unpacks-too-big-no-ranges"), std::vector<std::string>{"200 " + std::to_string(archiveSize)});
  EXPECT_EQ(readFileBytes(archiveIn(smallFolder)), servedFile("unpacks-to-3m.zip"));
  std::filesystem::remove_all(smallFolder);
}

// The tail of so small an archive is already the whole of it, but it only serves for the check.
// The body is still asked for in full.
TEST_F(DownloadTest, AnArchiveWhoseUnpackingFitsIsFetchedAfterItsTail) {
  ASSERT_EQ(downloader.download(scriptedFile("unpacks-fits", "file=unpacks-to-3m.zip"), folder, {}), 0);
  EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxes.boxes());
  EXPECT_EQ(requestsFor("unpacks-fits"), (std::vector<std::string>{tailRequest(), request()}));
  EXPECT_EQ(readFileBytes(archiveIn(folder)), servedFile("unpacks-to-3m.zip"));
}

TEST_F(DownloadTest, AConnectionResetOrClosedDuringTheHandshakeIsRetried) {
  for (const char* fault : {"reset", "close"}) {
    SCOPED_TRACE(fault);
    const std::string token = std::string("handshake-") + fault;
    const std::string url = serverUrl("/serve/" + token + "?file=random-3m.bin&cut=400000&" + fault + "-handshake=1",
                                      "MARLOWVANE_TEST_RESETTING_SCRIPTED_PORT");
    boxes.clear();
    waits = RetryWaits();
    EXPECT_EQ(downloader.download(url, folder, {}), 0) << ::testing::PrintToString(boxes.boxes());
    EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxes.boxes());
    EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin"), true);
    // Two waits for each fault: one for the cut body and one for the broken handshake. Both have
    // status 0, since no HTTP status ended either attempt.
    EXPECT_EQ(waits.statusBeforeAttempt, (std::map<int, long>{{2, 0}, {3, 0}}));
  }
  // Shows that the server really did break the handshakes, so that the test cannot pass without
  // the faults it is about.
  EXPECT_EQ(logLines(testSetting("MARLOWVANE_TEST_RESETTING_SCRIPTED_LOG") + "\\handshake-faults.log"),
            (std::vector<std::string>{"reset", "close"}));
}

// The record claims 4000000 bytes, but its address and validator are right, so the 1000000 kept
// bytes are still good. The total comes from the server's answer, and the resume starts where the
// file on disk ends. The record is then written again with the real size, which is why a ZIP is
// used: its record outlives the download.
TEST_F(DownloadTest, TheServersRangeIsTheTruthWhenTheRecordsSizeIsWrong) {
  const std::string token = "wrong-size";
  const std::string url = scriptedFile(token, "file=random-3m.zip");
  const std::int64_t size = servedFile("random-3m.zip").size();
  const std::string kept = servedFile("random-3m.zip").substr(0, 1000000);
  writeFileBytes(archiveIn(folder), kept);
  writeFileBytes(recordOf(folder), "Marlowvane download resume record\nlink=" + url + "&dl=1\nsize=4000000\nvalidator=" +
                                       etagOf(token) + "\n");
  ProgressReports progress;
  ASSERT_EQ(downloader.download(url, folder, progress.callback()), 0);
  EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxes.boxes());
  EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.zip"), true);
  EXPECT_EQ(requestsFor(token),
            (std::vector<std::string>{tailRequest(etagOf(token)), request("bytes=1000000-", etagOf(token))}))
      << "no kept byte is fetched again";
  EXPECT_NE(readFileBytes(recordOf(folder)).find("\nsize=" + std::to_string(size) + "\n"), std::string::npos)
      << "the record is corrected";
  ASSERT_FALSE(progress.reports.empty());
  EXPECT_EQ(progress.reports.back(), (std::pair<std::int64_t, std::int64_t>(size, size)));
}

// The callback runs inside libcurl, which is C code that an exception must not pass through. It
// has to be caught there and told after the transfer. Running out of memory has a fixed text,
// while other exceptions show their own.
TEST_F(DownloadTest, AnExceptionInTheCallerCallbackEndsTheDownloadWithOneBox) {
  const struct {
    std::function<void()> thrower;
    std::string text;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, "Download failed: Out of memory"},
      {[] { throw std::runtime_error("the progress display broke"); }, "Download failed: the progress display broke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    boxes.clear();
    // The difference of the two addresses is the case's index, 0 or 1, and gives each case a
    // folder of its own.
    const std::string caseFolder = freshFolder("callback-" + std::to_string(&c - cases));
    const ProgressCallback throwing = [&c](std::int64_t, std::int64_t received) {
      // Waits for the first bytes, so that the exception comes in the middle of a body and not in
      // a report made before it.
      if (received > 0) c.thrower();
    };
    EXPECT_EQ(downloader.download(serverUrl("/files/random-3m.bin"), caseFolder, throwing), 3);
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{fatalError(c.text)});
  }
}

// With no buffer there would be nothing to receive into, so 0 is turned down by the return value.
// The Downloader stays usable afterwards and takes the next valid number.
TEST_F(DownloadTest, ARingOfNoWriteBuffersIsRefused) {
  EXPECT_FALSE(downloader.setWriteBuffers(0));
  EXPECT_TRUE(downloader.setWriteBuffers(2));
  ASSERT_EQ(downloader.download(serverUrl("/files/random-3m.bin"), folder, {}), 0);
  EXPECT_EQ(readFileBytes(archiveIn(folder)) == servedFile("random-3m.bin"), true);
}
