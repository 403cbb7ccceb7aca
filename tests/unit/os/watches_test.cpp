#include "os/watches.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/scripted.h"

namespace tarnfold {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

std::string leftRunning(const std::string& name) {
  return "task: " + name + " still running, no longer followed";
}

// What an end by a signal says of the watches still held: each name once, in
// the order first watched, nothing of what was settled or let go, and
// nothing a second time.
TEST(watchedTasks, AnEndLogsEachWatchStillHeldOnce) {
  testkit::consoleSession session;
  watchedTask request("pvesh create /nodes/pve1/qemu/100/status/start");
  request.rename("UPID:pve1:1:2:3:qmstart:100:root@pam:");
  const watchedTask settled("pvesh create /nodes/pve1/qemu/101/status/start");
  settled.settle();
  { const watchedTask gone("pvesh create /nodes/pve1/qemu/102/status/start"); }
  watchedTask bulk("pvesh create /nodes/pve1/lxc/103/status/start");
  // The follower watches the same task by its UPID as well.
  const watchedTask follower("UPID:pve1:1:2:3:qmstart:100:root@pam:");
  watchedTask moved = std::move(bulk);
  watchedTask replaced("pvesh create /nodes/pve1/lxc/104/status/start");
  replaced = watchedTask("UPID:pve1:4:5:6:vzdump:105:root@pam:");

  logWatchesLeftRunning();
  logWatchesLeftRunning();
  EXPECT_THAT(session.actionLog(),
              ElementsAre(leftRunning("UPID:pve1:1:2:3:qmstart:100:root@pam:"),
                          leftRunning("pvesh create /nodes/pve1/lxc/103/status/start"),
                          leftRunning("UPID:pve1:4:5:6:vzdump:105:root@pam:")));
}

// A task whose end or abandonment has been logged by its UPID is settled for
// every watch of that name, the request's and the follower's alike.
TEST(watchedTasks, SettlingANameSettlesEveryWatchOfIt) {
  testkit::consoleSession session;
  const watchedTask request("pvesh create /nodes/pve1/vzdump --vmid 100");
  request.rename("UPID:pve1:1:2:3:vzdump:100:root@pam:");
  const watchedTask follower("UPID:pve1:1:2:3:vzdump:100:root@pam:");
  settleWatched("UPID:pve1:1:2:3:vzdump:100:root@pam:");
  logWatchesLeftRunning();
  EXPECT_THAT(session.actionLog(), IsEmpty());
}

}  // namespace
}  // namespace tarnfold
