// Compiled once per case by the test command: FORMAT_CASE picks one call.
// The first cases must compile; every other one must be refused by the
// format check, since each would make snprintf read an argument as what it
// is not (a size_t through "%d" reads half of it on a 64-bit machine).
#include <cstddef>
#include <string>

#include "os/actionlog.h"
#include "text/textfmt.h"

using namespace tarnfold;

void formatCase() {
  [[maybe_unused]] const std::string name = "web01";
  [[maybe_unused]] const std::size_t count = 3;
#if FORMAT_CASE == 1  // fits: every conversion this program uses
  (void)sprintfText("%s %d %zu %.1f %5.1f %-10s %.0f %%", name, 1, count, 2.0, 3.5, "x", 4.0);
#elif FORMAT_CASE == 2  // fits: no conversion, no argument
  logAction("toolkit exited");
#elif FORMAT_CASE == 3  // a size through %d
  (void)sprintfText("%d guests", count);
#elif FORMAT_CASE == 4  // a number through %s
  (void)sprintfText("guest %s", 100);
#elif FORMAT_CASE == 5  // a text through %d
  logAction("guest %d", name);
#elif FORMAT_CASE == 6  // too few arguments
  (void)sprintfText("%s on %s", name);
#elif FORMAT_CASE == 7  // too many arguments
  logAction("started", name);
#elif FORMAT_CASE == 8  // a conversion the check does not know
  (void)sprintfText("%n", 1);
#endif
}
