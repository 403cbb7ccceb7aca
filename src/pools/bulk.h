// Start, graceful shutdown or snapshot of every eligible guest of one pool in
// a single confirmed run: all requests are sent first, then their tasks are
// waited for one at a time, with the progress printed on the terminal.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "api/pvesh.h"
#include "inventory/guest.h"

namespace tarnfold {

// Sends one request for one guest and answers as apiCall does.
using guestRequest = std::function<apiAnswer(const guest&)>;

// The whole flow for the action word "start", "shutdown" or "snapshot": pool
// choice, targets, confirmation and the bulk run. Other words do nothing.
void poolAction(const std::string& action);

// Sends `fn` for every target, waits for the tasks the requests started,
// prints the report and waits for Enter.
void bulkRun(const std::string& title, const std::vector<guest>& targets, const guestRequest& fn);

}  // namespace tarnfold
