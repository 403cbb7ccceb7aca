// Start, graceful shutdown, snapshot, suspend, resume, backup or forced stop
// of every eligible guest of one pool in a single confirmed run (a backup in
// one request per node): the requests are sent side by side, at most
// maxRunningRequests running at once and the next as soon as one ends, each
// request's line printed with what is known of it shortly after it was sent;
// then the tasks still running are waited for one at a time, with the
// progress printed on the terminal.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/guest.h"
#include "inventory/requests.h"
#include "taskviews/requestrun.h"

namespace tarnfold {

// The request for one guest.
using guestRequest = std::function<plannedRequest(const guest&)>;

// What a bulk run does to each eligible member of a pool.
enum class bulkAction { start, shutdown, snapshot, suspend, resume, backup, stop };

// Every action, in the order the pools menu offers them.
inline constexpr std::array<bulkAction, 7> bulkActions = {
    bulkAction::start,  bulkAction::shutdown, bulkAction::snapshot, bulkAction::suspend,
    bulkAction::resume, bulkAction::backup,   bulkAction::stop};

// The action word ("start", "shutdown", "snapshot"), which is the pools
// menu's tag, and the menu's label for it.
struct bulkActionText {
  std::string_view Word;
  std::string_view Label;
};
bulkActionText actionText(bulkAction action);

// The whole flow for one action: pool choice, targets, confirmation and the
// bulk run.
void poolAction(bulkAction action);

// The same flow for another group of guests (those with one tag): the
// targets among `members`, the confirmation naming the group by `what`
// ("with tag 'db'"), and the bulk run titled by `runName` ("tag db").
void groupAction(bulkAction action, const std::vector<guest>& members, const std::string& what,
                 const std::string& runName);

// Sends the request `makeRequest` gives for every target, side by side but with at
// most maxRunningRequests (taskviews/requestrun.h) running at once, waits
// for the tasks, prints the report and waits for Enter.
void bulkRun(const std::string& title, const std::vector<guest>& targets,
             const guestRequest& makeRequest);

// The same run for a pool some of whose members could not be tried, their
// node being silent: the report names them, and the summary counts them as
// not done.
void bulkRun(const std::string& title, const std::vector<guest>& targets,
             const std::vector<guest>& leftOut, const guestRequest& makeRequest);

}  // namespace tarnfold
