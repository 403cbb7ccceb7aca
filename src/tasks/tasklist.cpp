/*
 * Reads task entries through pvesh and prepares them for menus. The two list functions drop
 * entries without a valid UPID and sort the rest; a caller may then narrow them with filterTasks,
 * ask taskLabelWidth for the room and pass it to taskLabels. Nothing is kept between calls.
 * Whether a task counts as running is decided by clusterTask::running() throughout, so order,
 * filter and state text agree.
 */
#include "tasks/tasklist.h"

#include <algorithm>
#include <cmath>

#include "api/pvesh.h"
#include "api/tasks.h"
#include "inventory/listings.h"
#include "text/patterns.h"
#include "text/textfmt.h"
#include "ui/dialogs.h"

namespace tarnfold {

namespace {

// Moves the matching entries out and leaves the argument's strings unspecified, so callers assign
// the result over it. The order is kept, which the stable sorts rely on for equal start times.
std::vector<clusterTask> withUPIDs(std::vector<clusterTask>&& tasks) {
  const idPattern& upid = patterns().UPID;
  std::vector<clusterTask> kept;
  kept.reserve(tasks.size());
  for (clusterTask& t : tasks)
    if (upid.matches(t.UPID)) kept.push_back(std::move(t));
  return kept;
}

// The copy outlives the local buffer, which a returned view might still point into.
std::string cell(std::string_view s) {
  std::string scratch;
  return std::string(cellText(s, scratch));
}

// Widths in code points, not bytes. An ID width of 0 means the column is left out.
struct columnWidths {
  size_t Node = 0, Type = 0, ID = 0, User = 0;
};

}  // namespace

result<std::vector<clusterTask>> listClusterTasks() {
  std::vector<clusterTask> tasks;
  if (failure error = pveshGet(tasks, "/cluster/tasks")) return std::move(*error);
  tasks = withUPIDs(std::move(tasks));
  sortForMenu(tasks);
  return tasks;
}

// Sorted by start alone, unlike the cluster's list: a long-running task stands below ended ones
// that started later. The limit applies before the UPID check, so fewer entries may come back.
result<std::vector<clusterTask>> listGuestTasks(const std::string& node, const std::string& vmid) {
  std::vector<clusterTask> tasks;
  // The node lists only ended tasks unless asked for all of them; a task of
  // the guest that runs now belongs in its history too.
  if (failure error = pveshGet(
          tasks, "/nodes/" + node + "/tasks",
          {"--vmid", vmid, "--source", "all", "--limit", std::to_string(guestHistoryLimit)}))
    return std::move(*error);
  tasks = withUPIDs(std::move(tasks));
  std::stable_sort(tasks.begin(), tasks.end(), [](const clusterTask& a, const clusterTask& b) {
    return a.StartTime > b.StartTime;
  });
  return tasks;
}

void sortForMenu(std::vector<clusterTask>& tasks) {
  std::stable_sort(tasks.begin(), tasks.end(), [](const clusterTask& a, const clusterTask& b) {
    // A running task started at 100 comes before ended ones of 300 and 200; start times decide
    // only within a group.
    if (a.running() != b.running()) return a.running();
    return a.StartTime > b.StartTime;
  });
}

// A running task has no result yet, so it is never counted as failed.
bool endedBadly(const clusterTask& t) { return !t.running() && !taskSucceeded(t.Status); }

std::vector<clusterTask> filterTasks(const std::vector<clusterTask>& tasks,
                                     std::string_view filter) {
  std::string part(filter);
  for (char& c : part) c = lowerASCII(c);
  // These words count only as the whole filter. They are needed because a running task may have an
  // empty status and a failure such as "job errors" does not contain "failed".
  const bool wantsRunning = part == "running";
  const bool wantsFailed = part == "error" || part == "failed";
  std::vector<clusterTask> out;
  for (const clusterTask& t : tasks) {
    if ((wantsRunning && t.running()) || (wantsFailed && endedBadly(t)) ||
        containsFolded(t.Node, part) || containsFolded(t.Type, part) ||
        containsFolded(t.ID, part) || containsFolded(t.User, part) ||
        containsFolded(t.Status, part))
      out.push_back(t);
  }
  return out;
}

std::string startText(double epochSeconds) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(epochSeconds);
  struct tm local {};
  // The month is checked because it indexes the table; a time that cannot be converted shows as
  // "?".
  if (::localtime_r(&t, &local) == nullptr || local.tm_mon < 0 || local.tm_mon > 11) return "?";
  return sprintfText("%s %02d %02d:%02d", months[local.tm_mon], local.tm_mday, local.tm_hour,
                     local.tm_min);
}

std::string stateText(const clusterTask& t, std::time_t now) {
  if (!t.running()) return cell(t.Status);
  // A start ahead of this machine's clock counts as 0 minutes instead of a negative time. Minutes
  // are rounded down, so 119 seconds read "running 1m".
  const double seconds = std::max(0.0, static_cast<double>(now) - t.StartTime);
  return "running " + std::to_string(static_cast<long long>(std::floor(seconds / 60))) + "m";
}

std::vector<std::string> taskLabels(const std::vector<clusterTask>& tasks, std::time_t now,
                                    size_t width) {
  // What the state needs at least: "running 999m", or the start of an error.
  constexpr size_t stateRoom = 14;
  constexpr size_t startWidth = 12;  // "Jan 02 21:40"
  columnWidths widths;
  for (const clusterTask& t : tasks) {
    // Measured on the escaped text, since escaping can make it longer than the raw value.
    widths.Node = std::max(widths.Node, codePoints(cell(t.Node)));
    widths.Type = std::max(widths.Type, codePoints(cell(t.Type)));
    widths.ID = std::max(widths.ID, codePoints(cell(t.ID)));
    widths.User = std::max(widths.User, codePoints(cell(t.User)));
  }
  widths.ID = std::min<size_t>(widths.ID, 9);  // the longest guest ID the platform allows
  const auto fixed = [&] {
    // Five separating blanks; an empty ID column takes none.
    return widths.Node + widths.Type + (widths.ID > 0 ? widths.ID + 1 : 0) + widths.User +
           startWidth + 4;
  };
  // A 60-column terminal leaves about 50 columns for a label.
  for (auto [column, least] :
       {std::pair{&widths.User, size_t{6}}, std::pair{&widths.Node, size_t{4}},
        std::pair{&widths.Type, size_t{6}}}) {
    while (fixed() + 1 + stateRoom > width && *column > least) --*column;
  }
  // With width 55 and columns of 4, 8, 3 and 10, fixed() is 42 and 42 + 1 + 14 is 2 too many; User
  // shrinks to 8 and the state gets 55 - 40 - 1 = 14. The comparison keeps the unsigned
  // subtraction from wrapping when even the narrowest columns do not fit.
  const size_t stateWidth = width > fixed() + 1 ? width - fixed() - 1 : 1;
  std::vector<std::string> labels;
  labels.reserve(tasks.size());
  for (const clusterTask& t : tasks) {
    std::string line;
    appendColumn(line, cell(t.Node), widths.Node);
    line += ' ';
    appendColumn(line, cell(t.Type), widths.Type);
    line += ' ';
    // Once one task has an ID, those without one get a blank cell too, so the later columns stay
    // aligned.
    if (widths.ID > 0) {
      appendColumn(line, cell(t.ID), widths.ID);
      line += ' ';
    }
    appendColumn(line, cell(t.User), widths.User);
    line += ' ';
    line += startText(t.StartTime);
    line += ' ';
    std::string state = stateText(t, now);
    // A state too long for 14 columns keeps 11 and ends in three dots; with 3 columns or fewer
    // there is no room for the dots.
    if (codePoints(state) > stateWidth)
      state = stateWidth > 3 ? cutTo(state, stateWidth - 3) + "..." : cutTo(state, stateWidth);
    line += state;
    labels.push_back(std::move(line));
  }
  return labels;
}

size_t taskLabelWidth(const std::string& prompt, size_t count) {
  // Each task takes two menu items, tag and label, hence the doubled count. Prompt and count must
  // be those the menu itself gets, or the box measured here is not the one shown.
  const menuGeometry geometry = menuSize(prompt, count * 2, terminalSize());
  const int tagWidth = static_cast<int>(std::to_string(count).size());
  // The minimum of 30 is applied while the value is still signed, so a tiny box cannot turn into a
  // huge size_t. For 12 tasks in a box 70 wide the result is 70 - 8 - 2 = 60.
  return static_cast<size_t>(std::max(geometry.Width - 8 - tagWidth, 30));
}

std::string taskHeading(const clusterTask& t) {
  std::string out = cell(t.Type);
  if (!t.ID.empty()) out += " of guest " + cell(t.ID);
  out += " on " + cell(t.Node) + " by " + cell(t.User) + ", started " + startText(t.StartTime);
  return out;
}

}  // namespace tarnfold
