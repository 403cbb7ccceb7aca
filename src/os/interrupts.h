// The interrupt channel: SIGINT is caught and delivered into a channel with
// room for exactly one pending interrupt; further ones are dropped while one
// is pending. Only the task follower reads it. Registering the handler means
// Ctrl-C never ends the program.
#pragma once

#include <chrono>

namespace tarnfold::interrupts {

// Creates the channel (a self-pipe). Called at initialisation, before start-up.
bool create();
// Catches SIGINT into the channel from now on.
void registerInterrupt();
// Takes one pending interrupt if there is one; never blocks.
bool tryTake();
// Waits up to `d` for an interrupt; true when one arrived (and was taken).
bool waitFor(std::chrono::milliseconds d);

enum class wakeUp { elapsed, interrupt, ready };
// Waits up to `d` for an interrupt (taken from the channel) or for `fd` to
// become readable, whichever comes first; -1 waits for the interrupt alone.
// An interrupt wins when both are there.
wakeUp waitForOr(std::chrono::milliseconds d, int fd);

}  // namespace tarnfold::interrupts
