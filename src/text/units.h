// Figures of the API (seconds, bytes, CPU fractions) in the units an admin
// reads them in.
#pragma once

#include <string>

namespace tarnfold {

// Whole days, hours and minutes: "3d 4h 12m", "4h 0m", "12m". Seconds are
// dropped; a negative figure reads as 0m.
std::string durationText(double seconds);
// Bytes in GiB with two decimals: "3.50".
std::string gibText(double bytes);
// "1.50 / 4.00 GiB"
std::string usedOfText(double used, double total);
// A fraction as a percentage with one decimal: 0.035 reads "3.5%".
std::string percentText(double fraction);

}  // namespace tarnfold
