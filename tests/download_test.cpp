#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <utility>
#include <vector>

#include "archive_download.h"
#include "message_boxes.h"
#include "test_environment.h"

namespace {

const std::string adminRightsNotice =
    "\nThis usually happens when you try to install Marlowvane into folders that require admin rights, "
    "but you didn't select the admin installer during the download. "
    "Please make sure you have the correct installer and download it again if necessary.";

MessageBoxRecord fatalError(const std::string& text) { return {"FATAL ERROR", text, BoxIcon::Error}; }

MessageBoxRecord transferError(CURLcode code) {
  return fatalError(std::string("Download failed: ") + curl_easy_strerror(code));
}

std::string servedFile(const std::string& name) { return readFileBytes(testSetting("MARLOWVANE_TEST_WWW") + "\\files\\" + name); }

std::string archiveIn(const std::string& folder) { return folder + "\\Marlowvane.zip"; }

struct ProgressReports {
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  ProgressCallback callback() {
    return [this](std::int64_t total, std::int64_t received) { reports.emplace_back(total, received); };
  }
};

class DownloadTest : public ::testing::Test {
 protected:
  Downloader downloader;
  MessageBoxObserver boxes;
  std::string folder = freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

}  // namespace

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

TEST_F(DownloadTest, KeepsTheBodyOfAnErrorStatusAndReportsTheStatus) {
  EXPECT_EQ(downloader.download(serverUrl("/files/missing.bin"), folder, {}), 4);
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{fatalError("HTTP error: 404")});
  EXPECT_NE(readFileBytes(archiveIn(folder)).find("404 Not Found"), std::string::npos);
}

TEST_F(DownloadTest, RefusesPlainHttpEvenThroughARedirect) {
  const std::string plainUrl = "http://localhost:" + testSetting("MARLOWVANE_TEST_PLAIN_PORT") + "/files/small.bin";
  for (const std::string& url : {serverUrl("/redirect/to-http"), plainUrl}) {
    boxes.clear();
    EXPECT_EQ(downloader.download(url, folder, {}), 3) << url;
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{transferError(CURLE_UNSUPPORTED_PROTOCOL)}) << url;
    EXPECT_NE(readFileBytes(archiveIn(folder)), servedFile("small.bin")) << url;
  }
}

TEST_F(DownloadTest, RejectsServersWhoseCertificateDoesNotVerify) {
  for (const char* port : {"MARLOWVANE_TEST_UNTRUSTED_PORT", "MARLOWVANE_TEST_WRONG_HOST_PORT", "MARLOWVANE_TEST_EXPIRED_PORT"}) {
    boxes.clear();
    EXPECT_EQ(downloader.download(serverUrl("/files/small.bin", port), folder, {}), 3) << port;
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{transferError(CURLE_PEER_FAILED_VERIFICATION)}) << port;
    EXPECT_EQ(readFileBytes(archiveIn(folder)), "") << port;
  }
}

TEST_F(DownloadTest, ReportsTransferFailuresWithLibcurlsText) {
  const std::string refusedUrl = "https://localhost:" + std::to_string(std::stoi(testSetting("MARLOWVANE_TEST_HTTPS_PORT")) + 9) + "/";
  const std::pair<std::string, CURLcode> cases[] = {
      {refusedUrl, CURLE_COULDNT_CONNECT},
      {serverUrl("/drop", "MARLOWVANE_TEST_SCRIPTED_PORT"), CURLE_RECV_ERROR},
      {serverUrl("/stall", "MARLOWVANE_TEST_SCRIPTED_PORT"), CURLE_OPERATION_TIMEDOUT},
  };
  downloader.setStallTimeout(2);
  for (const auto& [url, code] : cases) {
    boxes.clear();
    EXPECT_EQ(downloader.download(url, folder, {}), 3) << url;
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{transferError(code)}) << url;
  }
  EXPECT_EQ(readFileBytes(archiveIn(folder)).substr(0, 10), "0123456789") << "what the stalled server sent stays";
}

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

TEST_F(DownloadTest, ReportsAnArchiveFileItCannotOpen) {
  std::filesystem::create_directories(archiveIn(folder));
  EXPECT_EQ(downloader.download(serverUrl("/files/small.bin"), folder, {}), 2);
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{
                               fatalError("Permission denied while accessing file:\n" + archiveIn(folder) + adminRightsNotice)});
}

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
  WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
  ASSERT_EQ(downloader.download(serverUrl("/files/small.bin"), folder + "\\" + narrow, {}), 0);
  EXPECT_TRUE(boxes.boxes().empty());
  std::filesystem::path archive = std::filesystem::path(folder) / name / L"Marlowvane.zip";
  EXPECT_TRUE(std::filesystem::exists(archive));
  EXPECT_EQ(std::filesystem::file_size(archive), 65536u);
}
