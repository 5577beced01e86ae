#pragma once
// How fast the download goes and how long it has left, in the words the
// status line uses: sizes in KB, MB or GB with one decimal, a speed smoothed
// over the last seconds, and a time left rounded as people say it.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

// "512 bytes", "95.0 MB", "1.2 GB": 1024 bytes to the KB.
std::string sizeInUnits(std::uint64_t bytes);
// "9.0 MB/s", "0.5 KB/s".
std::string speedText(double bytesPerSecond);
// "about 45 s left", "about 3 min left", "about 1 h 20 min left".
std::string timeLeftText(std::uint64_t seconds);

class DownloadPace {
 public:
  // A report of the bytes received so far, at a time in milliseconds.
  void add(std::uint64_t nowMs, std::int64_t received);

  // Over the last few seconds; none until a second of reports has come.
  std::optional<double> bytesPerSecond() const;

  // The time left for the rest of total; none in the first seconds and
  // while nothing comes. Changes at most once a second.
  std::optional<std::string> timeLeft(std::int64_t total);

 private:
  struct Sample {
    std::uint64_t atMs;
    std::int64_t received;
  };
  std::deque<Sample> samples;
  std::optional<std::uint64_t> firstMs;
  std::optional<std::string> shownTimeLeft;
  std::uint64_t timeLeftAtMs = 0;
};
