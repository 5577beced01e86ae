/*
 * Turns timed byte counts into the words of a status line. add() keeps a sliding window of
 * samples, bytesPerSecond() divides the bytes gained across it by its time, and timeLeft() divides
 * what remains by that speed. Times must not go backwards between calls, because their differences
 * are unsigned.
 */
#include "download_pace.h"

#include <cmath>
#include <cstdio>

namespace {

const std::uint64_t smoothingMs = 5000;
const std::uint64_t shortestSpanMs = 1000;
const std::uint64_t timeLeftAfterMs = 3000;
const std::uint64_t timeLeftEveryMs = 1000;

// value in the largest of the units that keeps it under 1024 once rounded.
std::string inUnits(double value, const char* const* units, size_t count) {
  size_t unit = 0;
  // The rounded value is compared, not the value itself: 1023.96 KB would print as "1024.0 KB", so
  // it moves on and prints as "1.0 MB". The last unit has no upper bound.
  while (unit + 1 < count && std::round(value * 10) / 10 >= 1024) {
    value /= 1024;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace

std::string sizeInUnits(std::uint64_t bytes) {
  if (bytes == 1) return "1 byte";
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  const char* const units[] = {"KB", "MB", "GB"};
  return inUnits(static_cast<double>(bytes) / 1024, units, 3);
}

std::string speedText(double bytesPerSecond) {
  const char* const units[] = {"KB/s", "MB/s", "GB/s"};
  return inUnits(bytesPerSecond / 1024, units, 3);
}

std::string timeLeftText(std::uint64_t seconds) {
  if (seconds < 60) {
    // Rounds up to a multiple of 5, and 0 becomes 5: 41 gives 45. From 56 on the result is 60,
    // which falls through and reads "about 1 min left".
    const std::uint64_t shown = std::max<std::uint64_t>((seconds + 4) / 5 * 5, 5);
    if (shown < 60) return "about " + std::to_string(shown) + " s left";
  }
  // From 3570 s on, rounding to minutes would give "60 min", so the hours take over there: 3569
  // gives 59 min, 3570 gives 1 h.
  if (seconds < 3570) {
    const std::uint64_t minutes = std::max<std::uint64_t>((seconds + 30) / 60, 1);
    return "about " + std::to_string(minutes) + " min left";
  }
  // Hours, and the minutes to the nearest ten.
  const std::uint64_t tens = (seconds + 300) / 600;
  // 4900 s makes 8 tens of minutes, shown as 1 h 20 min.
  const std::uint64_t hours = tens / 6, minutes = tens % 6 * 10;
  if (minutes == 0) return "about " + std::to_string(hours) + " h left";
  return "about " + std::to_string(hours) + " h " + std::to_string(minutes) + " min left";
}

void DownloadPace::add(std::uint64_t nowMs, std::int64_t received) {
  // A download that starts again from its first byte starts its pace again.
  if (!samples.empty() && received < samples.back().received) *this = DownloadPace();
  if (!firstMs) firstMs = nowMs;
  samples.push_back({nowMs, received});
  // One sample older than the window stays, as the window's start.
  while (samples.size() > 2 && nowMs - samples[1].atMs >= smoothingMs) samples.pop_front();
}

std::optional<double> DownloadPace::bytesPerSecond() const {
  if (samples.size() < 2) return std::nullopt;
  const Sample& first = samples.front();
  const Sample& last = samples.back();
  const std::uint64_t spanMs = last.atMs - first.atMs;
  if (spanMs < shortestSpanMs) return std::nullopt;
  return static_cast<double>(last.received - first.received) * 1000 / static_cast<double>(spanMs);
}

std::optional<std::string> DownloadPace::timeLeft(std::int64_t total) {
  // firstMs outlives the samples dropped from the window, so this wait counts from the download's
  // first report and comes once, not with each window.
  if (samples.empty() || samples.back().atMs - *firstMs < timeLeftAfterMs) return std::nullopt;
  const std::uint64_t nowMs = samples.back().atMs;
  if (shownTimeLeft && nowMs - timeLeftAtMs < timeLeftEveryMs) return shownTimeLeft;
  const std::optional<double> speed = bytesPerSecond();
  const std::int64_t rest = total - samples.back().received;
  // The old text is dropped too, so that a stalled download does not bring back an outdated time.
  if (!speed || *speed < 1 || rest < 0) {
    shownTimeLeft.reset();
    return std::nullopt;
  }
  shownTimeLeft = timeLeftText(static_cast<std::uint64_t>(std::ceil(static_cast<double>(rest) / *speed)));
  timeLeftAtMs = nowMs;
  return shownTimeLeft;
}
