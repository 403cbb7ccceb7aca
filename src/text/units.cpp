/*
 * Turns raw figures into short display text, with figures that cannot be shown sensibly falling
 * back to zero.
 */
#include "text/units.h"

#include <cmath>
#include <cstdio>

namespace tarnfold {

std::string durationText(double seconds) {
  // NaN fails the comparison too and gives 0m. 274320 seconds are 4572 whole minutes, split below
  // into 3d 4h 12m.
  const long long total = seconds > 0 ? static_cast<long long>(seconds) / 60 : 0;
  const long long days = total / 1440, hours = total / 60 % 24, minutes = total % 60;
  if (days > 0)
    return std::to_string(days) + "d " + std::to_string(hours) + "h " + std::to_string(minutes) +
           "m";
  if (hours > 0) return std::to_string(hours) + "h " + std::to_string(minutes) + "m";
  return std::to_string(minutes) + "m";
}

std::string gibText(double bytes) {
  char text[32];
  // NaN and infinity print as 0.00; 1610612736 bytes give 1.50.
  std::snprintf(text, sizeof text, "%.2f", std::isfinite(bytes) ? bytes / 1073741824.0 : 0.0);
  return text;
}

std::string usedOfText(double used, double total) {
  return gibText(used) + " / " + gibText(total) + " GiB";
}

std::string percentText(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", std::isfinite(fraction) ? fraction * 100 : 0.0);
  return text;
}

}  // namespace tarnfold
