// What the status line says during a download, over a clock of the test's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive_download.h"
#include "download_pace.h"
#include "status_reports.h"

namespace {

// Signed like Report.received, so sums with it stay in 64-bit signed arithmetic.
const std::int64_t megabyte = 1024 * 1024;

TEST(StatusLine, SizesInKilobytesMegabytesAndGigabytesWithOneDecimal) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1.0 MB"},
      {99581697, "95.0 MB"},
      {568839669, "542.5 MB"},
      {1073741824, "1.0 GB"},
      {5368709120, "5.0 GB"},
  };
  // Values are rounded to the nearest tenth, and the unit is chosen so that rounding cannot show
  // 1024.0: 1048575 bytes are 1023.999 KB and must read "1.0 MB".
  for (const auto& c : cases) EXPECT_EQ(sizeInUnits(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(speedText(9 * megabyte), "9.0 MB/s");
  // A speed has no form in plain bytes, unlike a size: 512 is half a kilobyte per second here,
  // while 1023 as a size reads "1023 bytes".
  EXPECT_EQ(speedText(512), "0.5 KB/s");
}

TEST(StatusLine, TheTimeLeftIsRoundedAsPeopleSayIt) {
  const struct {
    std::uint64_t seconds;
    const char* text;
  } cases[] = {
      {0, "about 5 s left"},       {1, "about 5 s left"},        {44, "about 45 s left"},
      {50, "about 50 s left"},     {56, "about 1 min left"},     {89, "about 1 min left"},
      {90, "about 2 min left"},    {180, "about 3 min left"},    {3540, "about 59 min left"},
      {3599, "about 1 h left"},    {4800, "about 1 h 20 min left"}, {7500, "about 2 h 10 min left"},
      {36000, "about 10 h left"},
  };
  // The step grows with the time: fives of seconds with 5 as the least (44 gives 45), whole
  // minutes from just under one (89 gives 1, 90 gives 2), and tens of minutes past an hour. So
  // 7500 s, which is 2 h 5 min, reads "2 h 10 min", and 3599 s rounds up into "1 h" rather than
  // "60 min".
  for (const auto& c : cases) EXPECT_EQ(timeLeftText(c.seconds), c.text) << c.seconds;
}

// A download reported to a fresh status line at the given times.
struct Report {
  std::uint64_t atMs;
  // The bytes received so far, not those since the report before.
  std::int64_t received;
};

// Gives one text for each report, so that an index into the result is also an index into reports.
// The first report must yield a text, as there is no earlier one to repeat.
std::vector<std::string> textsOf(std::int64_t total, const std::vector<Report>& reports) {
  std::uint64_t now = 0;
  StatusReports status([&] { return now; });
  std::vector<std::string> texts;
  for (const Report& report : reports) {
    // The status line reads this variable through its clock, so it has to move before the progress
    // is reported.
    now = report.atMs;
    status.downloadProgress(total, report.received);
    const std::optional<StatusReport> shown = status.takeLatest();
    // An unchanged report is not shown again: the line still reads the last one.
    texts.push_back(shown ? shown->text : texts.back());
  }
  return texts;
}

// Reports every 100 ms at a steady rate of bytesPerSecond, from fromMs to toMs.
std::vector<Report> steady(std::uint64_t fromMs, std::uint64_t toMs, std::int64_t startBytes,
                           std::int64_t bytesPerSecond) {
  std::vector<Report> reports;
  // The end is included: from 0 to 4000 there are 41 reports, and report i is at i * 100 ms.
  for (std::uint64_t at = fromMs; at <= toMs; at += 100) {
    // Multiplied before it is divided, to keep the fractions of a second: 500 ms at 1 MB/s is
    // 524288 bytes.
    reports.push_back({at, startBytes + bytesPerSecond * static_cast<std::int64_t>(at - fromMs) / 1000});
  }
  return reports;
}

TEST(StatusLine, TheSpeedComesAfterASecondAndTheTimeLeftAfterAFew) {
  const std::vector<std::string> texts = textsOf(100 * megabyte, steady(0, 4000, 0, megabyte));
  EXPECT_EQ(texts[0], "Downloading: 0 bytes of 100.0 MB (0%)");
  EXPECT_EQ(texts[5], "Downloading: 512.0 KB of 100.0 MB (0%)") << "no speed in the first second";
  EXPECT_EQ(texts[10], "Downloading: 1.0 MB of 100.0 MB (1%), 1.0 MB/s");
  // The percentage is cut off, not rounded: 2.9% shows as 2%.
  EXPECT_EQ(texts[29], "Downloading: 2.9 MB of 100.0 MB (2%), 1.0 MB/s") << "no time left before three seconds";
  // 97 MB remain at 1 MB/s, and 97 s round to 2 minutes.
  EXPECT_EQ(texts[30], "Downloading: 3.0 MB of 100.0 MB (3%), 1.0 MB/s, about 2 min left");
}

TEST(StatusLine, TheTimeLeftChangesAtMostOnceASecond) {
  // 1 MB/s for 5 s, then 10 MB/s.
  std::vector<Report> reports = steady(0, 5000, 0, megabyte);
  // Carries on from the 5 MB at 5000 ms: 100 ms at the new rate add 1 MB, so the first of these
  // reports has 6 MB.
  const std::vector<Report> faster = steady(5100, 12000, 5 * megabyte + megabyte, 10 * megabyte);
  reports.insert(reports.end(), faster.begin(), faster.end());
  const std::vector<std::string> texts = textsOf(1000 * megabyte, reports);
  std::vector<std::uint64_t> changes;
  std::string last;
  for (size_t i = 0; i < texts.size(); ++i) {
    const size_t at = texts[i].find("about ");
    // Texts without a time left are passed over and leave last as it was. The first time left
    // counts as a change, as last starts empty.
    if (at == std::string::npos) continue;
    const std::string timeLeft = texts[i].substr(at);
    if (timeLeft != last) changes.push_back(reports[i].atMs);
    last = timeLeft;
  }
  // With fewer than two changes the loop below would compare nothing and pass.
  ASSERT_GE(changes.size(), 2u) << "the faster rate shortens the time left";
  for (size_t i = 1; i < changes.size(); ++i) EXPECT_GE(changes[i] - changes[i - 1], 1000u);
  // Smoothed over the last seconds: the speed follows the new rate within them.
  EXPECT_NE(texts.back().find(", 10.0 MB/s, about 2 min left"), std::string::npos) << texts.back();
}

TEST(StatusLine, AStallShowsTheSpeedFallingAndNoTimeLeft) {
  std::vector<Report> reports = steady(0, 5000, 0, megabyte);
  // The count stands still from 5000 ms on, so by the last report nothing has arrived for seven
  // seconds and the earlier 1 MB/s must no longer count.
  for (std::uint64_t at = 6000; at <= 12000; at += 1000) reports.push_back({at, 5 * megabyte});
  const std::vector<std::string> texts = textsOf(100 * megabyte, reports);
  EXPECT_EQ(texts.back(), "Downloading: 5.0 MB of 100.0 MB (5%), 0.0 KB/s");
}

TEST(StatusLine, ADownloadThatStartsAgainStartsItsPaceAgain) {
  std::vector<Report> reports = steady(0, 5000, 0, megabyte);
  // A count that falls back to 0 is the only sign of the new start. The last report comes 100 ms
  // after it, too soon for a speed, although five seconds of the old pace went before.
  reports.push_back({5100, 0});
  reports.push_back({5200, 1000});
  const std::vector<std::string> texts = textsOf(100 * megabyte, reports);
  EXPECT_EQ(texts.back(), "Downloading: 1000 bytes of 100.0 MB (0%)");
}

TEST(StatusLine, TheWholeArchiveShowsNoSpeed) {
  std::vector<Report> reports = steady(0, 5000, 0, megabyte);
  // The last megabyte completes the total. After five seconds of steady pace a speed and a time
  // left would otherwise be due, so their absence comes from the download being whole.
  reports.push_back({5100, 6 * megabyte});
  EXPECT_EQ(textsOf(6 * megabyte, reports).back(), "Downloading: 6.0 MB of 6.0 MB (100%)");
}

}  // namespace
