// Driver subcommands for the flows on one guest: each looks the guest up in
// the cluster as the guest menu's picker would have listed it and runs the
// flow, which talks to the dialogs, the viewer and the terminal itself.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "driver.h"
#include "guests/migrate.h"
#include "guests/snapshots.h"
#include "inventory/guest.h"

namespace tarnfold::testkit {
namespace {

int onGuest(const std::vector<std::string>& a, const char* form,
            const std::function<void(const guest&)>& flow) {
  if (a.size() != 1) {
    std::fprintf(stderr, "usage: tarnfold-driver %s\n", form);
    return 2;
  }
  std::optional<guest> g = findGuest(a[0]);
  if (!g) {
    std::fprintf(stderr, "no guest %s\n", a[0].c_str());
    return 3;
  }
  flow(*g);
  return 0;
}

// migrate ID
driverCommand migrateCmd("migrate", [](const std::vector<std::string>& a) {
  return onGuest(a, "migrate ID", migrateGuest);
});

// snapshot-menu ID
driverCommand snapshotMenuCmd("snapshot-menu", [](const std::vector<std::string>& a) {
  return onGuest(a, "snapshot-menu ID", snapshotMenu);
});

}  // namespace
}  // namespace tarnfold::testkit
