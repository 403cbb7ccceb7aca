// Read-only views: a scrolling text box over the run's view file, viewers
// that run a command and show its output (plain or re-indented JSON), and the
// pause that ends a screen printed straight onto the terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "os/runner.h"

namespace tarnfold {

void displayText(const std::string& title, const std::string& text);
void showOutput(const std::string& title, const std::string& name,
                const std::vector<std::string>& args);
void showJSON(const std::string& title, const std::string& name,
              const std::vector<std::string>& args);
// The view of a request that failed before anything was done: "Request
// failed:" and its reason.
void showRequestFailure(const std::string& title, const std::string& reason);
// Discards whatever was typed before its prompt, then waits for a line.
void waitEnter();

// How many columns of text displayText's box shows on this terminal before a
// line wraps.
int viewTextWidth();
// How many lines of text displayText's box shows at once on this terminal.
int viewTextRows();

// Before a wait that shows nothing else: clears the screen and says on one
// line what is being waited for and that its result will follow, so the
// terminal does not go on showing an earlier, finished screen.
void showWaitNotice(const std::string& title);

// Writes straight to standard output, unbuffered, so that text printed on the
// terminal outside any dialog is there before the next wait and stays in
// order with waitEnter's prompt.
void writeTerminal(std::string_view text);

// The texts that showOutput and showJSON put in the viewer for a finished run.
std::string outputViewText(const runResult& r);
std::string jsonViewText(const stdoutResult& r);

}  // namespace tarnfold
