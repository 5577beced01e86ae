#include <gtest/gtest.h>

#include "archive_download.h"
#include "message_boxes.h"
#include "test_environment.h"

TEST(DirectDownloadLink, AddsOrRewritesTheParameter) {
  EXPECT_EQ(toDirectDownloadLink("https://h/download/download/Marlowvane.zip"),
            "https://h/download/download/Marlowvane.zip?dl=1");
}

TEST(Download, FetchesAFile) {
  Downloader downloader;
  MessageBoxObserver boxes;
  std::string folder = freshFolder("fetch");
  EXPECT_EQ(downloader.download(serverUrl("/files/small.bin"), folder, {}), 0);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(readFileBytes(folder + "\\Marlowvane.zip").size(), 65536u);
}

TEST(Download, RejectsUntrusted) {
  Downloader downloader;
  MessageBoxObserver boxes;
  std::string folder = freshFolder("untrusted");
  EXPECT_EQ(downloader.download(serverUrl("/files/small.bin", "MARLOWVANE_TEST_UNTRUSTED_PORT"), folder, {}), 3);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0], (MessageBoxRecord{"FATAL ERROR", std::string("Download failed: ") + curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION), BoxIcon::Error}));
}
