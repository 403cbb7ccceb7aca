// Hang-up and termination. When the terminal or the SSH session goes away
// (SIGHUP), the program is asked to stop (SIGTERM), Ctrl-\ is pressed outside
// a dialog (SIGQUIT) or its output pipe has no reader left (SIGPIPE), it ends
// in order: the children it waits on in the foreground (dialogs, reads,
// viewer commands) are ended, the run's temporary directory is removed, the
// tasks it was watching are logged as left running, the exit event is
// logged, the terminal's modes are restored, it says how many of its
// requests go on, and the process exits with status 128 + the signal's
// number. A detached child (a task request, which belongs to the cluster
// once sent) is never signalled.
//
// The handler itself only records the signal, signals the tracked children
// (kill() is async-signal-safe) and wakes the self-pipe. Everything else
// happens at a checkpoint in the program's own flow: every place that
// blocks (a child's end, a poll, a read of the terminal) returns once the
// child is gone or the pipe is readable, and calls checkpoint() there.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace tarnfold::termination {

// The signals that end the program in order.
inline constexpr int endingSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// `set` holding exactly endingSignals, for a step that the handler must not
// run inside of.
void holdEndingSignals(sigset_t& set);

// Catches the ending signals from now on and remembers the terminal's modes;
// `logExit` logs the program's exit event, in the same words as a normal end;
// `sayGoingOn` tells the terminal, if any is left, what goes on without the
// program, last.
// Also ignores SIGXFSZ, so that a file size limit makes a write fail instead
// of ending the program. Called once at start-up.
void install(void (*logExit)(), void (*sayGoingOn)());

// Ends the program as described above when a signal has arrived; otherwise
// returns at once.
void checkpoint();

// After a dialog ended without an answer: when the terminal the program
// started on has been hung up, that is a hang-up, whether or not SIGHUP has
// arrived yet (a dialog that reads from a closed terminal may end before the
// shell passes the signal on), and the program ends as on SIGHUP.
void noticeHangUp();

// Brackets a blocking read of the terminal (waiting for Enter). A signal that
// arrives just before the read starts could not interrupt it; while this is
// set, the handler also turns standard input into /dev/null, so the read
// returns at once and reaches its checkpoint.
void readingTerminal(bool reading);

// Readable once a signal has arrived (never drained), for poll loops that
// must not sleep through it; -1 before install().
int wakeFd();

// The children the program waits on; the handler signals every tracked one.
void track(pid_t pid);
void untrack(pid_t pid);

}  // namespace tarnfold::termination
