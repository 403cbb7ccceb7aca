/*
 * Gathers what an admin needs to know before a guest's lock is removed. One path asks the guest's
 * node for its active tasks, takes the first entry and turns it into a line for a dialog; the
 * other maps the lock's name to a fixed warning and sends no request. The two share no state and
 * can be called in either order.
 */
#include "guests/unlockchecks.h"

#include <array>
#include <ctime>
#include <vector>

#include "api/json.h"
#include "api/pvesh.h"
#include "text/termsafe.h"

namespace tarnfold {

namespace {

struct activeTaskEntry {
  std::string UPID;
  std::string Type;
  double StartTime = 0;
};

}  // namespace

// Specialised in the enclosing namespace, so the unnamed one is closed around it, and placed
// before the pveshGet call that reads these entries.
template <>
inline constexpr auto jsonKeys<activeTaskEntry> =
    std::array{textKey("upid", &activeTaskEntry::UPID), textKey("type", &activeTaskEntry::Type),
               numberKey("starttime", &activeTaskEntry::StartTime)};

namespace {

// Gives an empty string for a zero or negative time, or one that cannot be converted, so callers
// can leave the time out.
std::string localTime(double seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (seconds <= 0 || !localtime_r(&t, &local)) return {};
  char out[32];
  if (std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
  return out;
}

}  // namespace

// A failed request comes back as an error, distinct from the empty optional that means no task was
// listed; callers must keep the two apart.
result<std::optional<runningTask>> runningTaskOf(const guest& g) {
  std::vector<activeTaskEntry> tasks;
  if (failure error = pveshGet(tasks, "/nodes/" + g.Node + "/tasks",
                               {"--source", "active", "--vmid", std::to_string(g.ID)}))
    return fail(error->Text);
  if (tasks.empty()) return std::optional<runningTask>();
  // Newest first, as the platform lists them.
  const activeTaskEntry& newest = tasks.front();
  runningTask found{newest.UPID, newest.Type, newest.StartTime};
  // The type is the UPID's sixth field when the entry does not give it.
  if (found.Type.empty()) {
    // Each pass moves start just past the next colon: in "UPID:n1:0A:0B:0C:vzdump:101:" five
    // passes land on the "v" and the cut yields "vzdump". With fewer than five colons start ends
    // as npos and the type stays empty.
    size_t start = 0;
    for (int field = 0; field < 5 && start != std::string::npos; ++field) {
      start = newest.UPID.find(':', start);
      if (start != std::string::npos) ++start;
    }
    if (start != std::string::npos)
      found.Type = newest.UPID.substr(start, newest.UPID.find(':', start) - start);
  }
  return std::optional<runningTask>(found);
}

std::string describeTask(const runningTask& t) {
  // Cluster text, shown in a dialog: control characters escaped.
  std::string line = t.Type.empty() ? std::string("task") : terminalSafe(t.Type);
  if (!t.UPID.empty()) line += " " + terminalSafe(t.UPID);
  if (std::string started = localTime(t.StartTime); !started.empty())
    line += ", started " + started;
  return line;
}

std::string halfDoneLockNote(const guest& g, const std::string& lock) {
  const std::string id = std::to_string(g.ID);
  if (lock == "create")
    return "The lock 'create' means the guest is being created or restored, or that its creation "
           "or restore stopped half-way: its disks may be incomplete. Check its configuration "
           "and disks (and the task log of the restore) before using it.";
  if (lock == "destroyed")
    return "The lock 'destroyed' means the guest was being removed and the removal did not "
           "finish: some of its disks may already be gone. Check which of its disks still exist "
           "before using it again.";
  if (lock == "clone")
    return "The lock 'clone' means a clone of or into this guest did not finish: a clone's "
           "disks may be incomplete. Check that the clone's disks are whole before using it.";
  if (lock == "rollback")
    return "The lock 'rollback' means a snapshot rollback did not finish: its disks may be "
           "partly rolled back. Roll back to the snapshot again before starting it.";
  // Depends on the guest's type as well; for a VM this lock falls through to the empty note.
  if (lock == "mounted" && g.Type == "lxc")
    return "The lock 'mounted' means the container's file systems are mounted on " + g.Node +
           " (pct mount). Run 'pct unmount " + id + "' on " + g.Node +
           " first: that also lifts the lock, and unlocking instead leaves them mounted.";
  return {};
}

}  // namespace tarnfold
