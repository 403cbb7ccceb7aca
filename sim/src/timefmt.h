// Time stamps in the forms the platform's tools print them.
#pragma once

#include <string>

namespace sim {

double nowSeconds();
// strftime of `seconds` in local time, or in UTC when `utc` is set.
std::string formatTime(double seconds, const char* format, bool utc = false);
// Sizes as the platform's logs print them: 1.5 GiB, 300.0 MiB.
std::string humanBytes(double bytes);

}  // namespace sim
