// The download's decisions that need no server: how long it goes on trying,
// and how long a server may ask it to wait.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "retry_policy.h"

namespace {

// The policy functions take the length of their time unit in milliseconds as the last argument.
// Passing this one gives the real timing, so the rows below can be written in seconds.
const std::int64_t second = 1000;

}  // namespace

// The wait doubles with the attempts that brought nothing: 1, 2, 4, 8 and then at most 16 units.
// It is granted only if it ends before the budget of 120 units does: at 103 s a wait of 16 s ends
// at 119 s and is given, at 104 s it would end at 120 s and is refused.
TEST(RetryBudget, WaitsLongerAfterEachAttemptWithoutNewBytesUntilTheBudgetIsSpent) {
  const struct {
    std::int64_t spentMs;
    int attemptsWithoutNewBytes;
    std::optional<std::int64_t> waitMs;
  } cases[] = {
      {200, 0, 1 * second},   // the attempt brought new bytes
      {200, 1, 1 * second},
      {5 * second, 2, 2 * second},
      {10 * second, 3, 4 * second},
      {20 * second, 4, 8 * second},
      {30 * second, 5, 16 * second},
      {50 * second, 9, 16 * second},
      {60 * second, 1, 1 * second},  // a first attempt that stalled for the whole stall limit
      {103 * second, 6, 16 * second},
      {104 * second, 6, std::nullopt},  // the wait would end as the budget does
      {119 * second, 1, std::nullopt},
      {120 * second, 1, std::nullopt},
      {500 * second, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    // The -1 says that the server asked for no wait. Zero could not say so, because a server may
    // ask for a wait of zero.
    EXPECT_EQ(retryWaitMs(c.spentMs, c.attemptsWithoutNewBytes, -1, second), c.waitMs)
        << c.spentMs << " ms, " << c.attemptsWithoutNewBytes << " attempts";
  }
}

// A wait the server asks for replaces the doubling one: three fruitless attempts would give 4 s,
// yet 19 s asked gives 19 s. Longer requests are cut to 60 s before the budget is looked at, so at
// 59 s spent the capped wait ends at 119 s and passes, while at 60 s it does not.
TEST(RetryBudget, TakesTheWaitTheServerAsksForUpToAMinuteWithinTheBudget) {
  const struct {
    std::int64_t spentMs, askedMs;
    std::optional<std::int64_t> waitMs;
  } cases[] = {
      {0, 3 * second, 3 * second},
      {0, 0, 0},
      {0, 30 * second, 30 * second},
      {0, 60 * second, 60 * second},
      {0, 3600 * second, 60 * second},
      {59 * second, 60 * second, 60 * second},
      {60 * second, 60 * second, std::nullopt},
      {100 * second, 30 * second, std::nullopt},
      {100 * second, 19 * second, 19 * second},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retryWaitMs(c.spentMs, 3, c.askedMs, second), c.waitMs) << c.spentMs << " ms, asked " << c.askedMs;
  }
}

// With a unit of 20 ms the budget is 120 * 20 = 2400 ms. The fifth wait is 16 * 20 = 320 ms: from
// 2000 ms it ends at 2320 and fits, from 2100 ms it would end at 2420. What is left of the budget
// stops at zero and does not turn negative.
TEST(RetryBudget, ShorterUnitsShortenTheBudgetToo) {
  EXPECT_EQ(retryWaitMs(0, 1, -1, 20), 20);
  EXPECT_EQ(retryWaitMs(2000, 5, -1, 20), 320);
  EXPECT_EQ(retryWaitMs(2100, 5, -1, 20), std::nullopt);
  EXPECT_EQ(retryBudgetLeftMs(2000, 20), 400);
  EXPECT_EQ(retryBudgetLeftMs(3000, 20), 0);
  EXPECT_EQ(retryBudgetLeftMs(0, second), 120 * second);
}
