/*
 * Checks how rfc3339 writes one fixed instant in four time zones, with inZone switching the
 * process's TZ around each check.
 */
#include "host/actionlog.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnfold {
namespace {

// Runs `fn` with TZ set to `zone`, restoring the previous value afterwards.
template <class F>
void inZone(const char* zone, F fn) {
  const char* old = std::getenv("TZ");
  // Copied, because setenv may invalidate the pointer from getenv.
  std::string saved = old ? old : "";
  setenv("TZ", zone, 1);
  tzset();
  fn();
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Rfc3339, WholeSecondsAndZoneOffset) {
  // 2025-01-31T08:15:02Z
  std::time_t t = 1738311302;
  inZone("UTC", [&] { EXPECT_EQ(rfc3339(t), "2025-01-31T08:15:02Z"); });
  // POSIX offsets count westwards, so CET-1 is printed as +01:00.
  inZone("CET-1", [&] { EXPECT_EQ(rfc3339(t), "2025-01-31T09:15:02+01:00"); });
  inZone("<-0330>3:30", [&] { EXPECT_EQ(rfc3339(t), "2025-01-31T04:45:02-03:30"); });
  inZone("<+0545>-5:45", [&] { EXPECT_EQ(rfc3339(t), "2025-01-31T14:00:02+05:45"); });
}

}  // namespace
}  // namespace tarnfold
