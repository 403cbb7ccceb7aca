// One binary, many tools: called as pvesh, pvecm, ... it acts as that tool
// against the cluster in $TARNFOLD_SIM_DIR; called by any other name it is
// the simulator's own control command.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "control.h"
#include "runner.h"
#include "tools.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv, argv + argc);
    std::string name = args.empty() ? "tarnfold-sim" : args[0];
    if (size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    for (const std::string& tool : sim::toolNames()) {
      if (name == tool) {
        args[0] = name;
        return sim::runToolCall(args);
      }
    }
    return sim::runControl(
        std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarnfold-sim: internal error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tarnfold-sim: internal error\n");
  }
  return 255;
}
