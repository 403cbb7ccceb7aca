/*
 * Reads the wall clock as fractional seconds and turns such times, and byte counts, into text; the
 * three functions are independent and keep no state.
 */
#include "timefmt.h"

#include <time.h>

#include <cstdio>

namespace sim {

double nowSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::string formatTime(double seconds, const char* format, bool utc) {
  time_t t = static_cast<time_t>(seconds);
  struct tm parts;
  if (utc)
    gmtime_r(&t, &parts);
  else
    localtime_r(&t, &parts);
  char buffer[128];
  // A result too long for the 128 bytes gives n = 0, so the caller gets an empty string.
  size_t n = strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer, n);
}

std::string humanBytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  // TiB is the last unit: 2048 TiB prints as 2048.0 TiB.
  while (bytes >= 1024 && u < 4) {
    bytes /= 1024;
    ++u;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", bytes, units[u]);
  return buffer;
}

}  // namespace sim
