/*
 * Pins the exact text made from durations, byte counts and fractions, with one table of inputs and
 * wanted strings for each formatter's main cases.
 */
#include "text/units.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarnfold {
namespace {

// Seconds are cut, not rounded, so 3599 stays 59m. Below a larger unit zeros are kept: 86400 gives
// 1d 0h 0m.
TEST(durationText, DaysHoursMinutesWithoutSeconds) {
  struct {
    double Seconds;
    const char* Want;
  } cases[] = {
      {0, "0m"},           {59, "0m"},          {60, "1m"},
      {3599, "59m"},       {3600, "1h 0m"},     {86399, "23h 59m"},
      {86400, "1d 0h 0m"}, {93784, "1d 2h 3m"}, {1126800, "13d 1h 0m"},
      {-5, "0m"},
  };
  for (const auto& c : cases) EXPECT_EQ(durationText(c.Seconds), c.Want) << c.Seconds;
}

TEST(gibText, BytesInGiBWithTwoDecimals) {
  struct {
    double Bytes;
    const char* Used;
  } cases[] = {
      {0, "0.00"},
      {1073741824, "1.00"},
      {1610612736, "1.50"},
      {107374182400, "100.00"},
      {std::numeric_limits<double>::quiet_NaN(), "0.00"},
  };
  // NaN must come out as 0.00.
  for (const auto& c : cases) EXPECT_EQ(gibText(c.Bytes), c.Used) << c.Bytes;
  EXPECT_EQ(usedOfText(536870912, 4294967296), "0.50 / 4.00 GiB");
}

TEST(percentText, FractionWithOneDecimal) {
  struct {
    double Fraction;
    const char* Want;
  } cases[] = {{0, "0.0%"}, {0.035, "3.5%"}, {1, "100.0%"}, {2.5, "250.0%"}};
  // Fractions above 1 are not capped.
  for (const auto& c : cases) EXPECT_EQ(percentText(c.Fraction), c.Want) << c.Fraction;
}

}  // namespace
}  // namespace tarnfold
