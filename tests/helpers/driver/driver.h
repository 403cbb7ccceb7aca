// A test driver that exposes library operations as subcommands, so flow
// tests can call one operation (apiCall, waitTask, a picker, ...) against the
// cluster simulator inside their private namespace. Each file registers its
// subcommands with a static `driverCommand`.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarnfold::testkit {

using driverFn = std::function<int(const std::vector<std::string>& args)>;

std::map<std::string, driverFn>& driverCommands();

struct driverCommand {
  driverCommand(const std::string& name, driverFn fn) { driverCommands()[name] = std::move(fn); }
};

}  // namespace tarnfold::testkit
