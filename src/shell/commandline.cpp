/*
 * Interprets the program's arguments and writes the answers that need no console. runProgram calls
 * parseCommandLine first and, for version or help, returns the status of answerEarly at once. Only
 * a normal run goes on to readOnlyRequested, which looks at the same arguments again.
 */
#include "shell/commandline.h"

#include <cerrno>
#include <cstring>

#include "os/actionlog.h"
#include "os/readonly.h"
#include "shell/version.h"

namespace tarnfold {

// Arguments are matched whole and in order: "--read-only --help" gives help, and "--help
// --version" does too.
commandLineAction parseCommandLine(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--version") return commandLineAction::version;
    if (arg == "--help") return commandLineAction::help;
  }
  return commandLineAction::run;
}

// The argument is enough by itself: the environment is consulted only when it is absent, so no
// value there can turn it off.
bool readOnlyRequested(const std::vector<std::string>& args, const char* environmentValue) {
  for (const std::string& arg : args)
    if (arg == "--read-only") return true;
  return readOnlyRequestedBy(environmentValue);
}

std::string versionOutput() { return std::string("tarnfold ") + programVersion + "\n"; }

std::string helpOutput() {
  return std::string(
             "Usage: tarnfold [--read-only] [--help | --version]\n"
             "\n"
             "Tarnfold is a menu-driven console for administering a whole Proxmox VE\n"
             "cluster through whiptail dialogs and the platform's command-line tools.\n"
             "Start it as root, in a terminal on a node of the cluster.\n"
             "Every change is confirmed first and recorded in ") +
         actionLogPath +
         ".\n"
         "\n"
         "  --read-only  show everything, change nothing: every entry that would change\n"
         "               the cluster is left out, and no change is sent; the same as\n"
         "               setting TARNFOLD_READ_ONLY=1 in the environment\n"
         "  --help       show this help and exit\n"
         "  --version    show the program's name and version and exit\n"
         "\n"
         "Other arguments are ignored. Full description: man 8 tarnfold\n";
}

int answerEarly(commandLineAction action, std::FILE* out) {
  const std::string text = action == commandLineAction::version ? versionOutput() : helpOutput();
  // Cleared so that an older error is not reported as the cause of this one.
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // A write into a full disk or a closed pipe often fails only at the flush.
  if (std::fflush(out) == 0 && written) return 0;
  // Saved before fprintf, which may change errno itself; if it is still 0, the message falls back
  // to "write error".
  const int saved = errno;
  std::fprintf(stderr, "tarnfold: cannot write the answer: %s\n",
               saved != 0 ? std::strerror(saved) : "write error");
  return 1;
}

}  // namespace tarnfold
