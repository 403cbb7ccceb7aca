// Driver subcommands for the validated input dialogs.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "driver.h"
#include "text/patterns.h"
#include "ui/prompts.h"

namespace tarnfold::testkit {
namespace {

int printTyped(const std::optional<std::string>& v) {
  std::string text =
      nlohmann::json{{"ok", v.has_value()}, {"value", v.value_or(std::string())}}.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

// ask-id PROMPT -> {"ok":..., "value":...}
driverCommand askIDCmd("ask-id", [](const std::vector<std::string>& a) {
  if (a.size() != 1) return 2;
  return printTyped(askID(a[0]));
});

// ask-snapshot-name -> {"ok":..., "value":...}
driverCommand askSnapshotNameCmd("ask-snapshot-name", [](const std::vector<std::string>& a) {
  if (!a.empty()) return 2;
  return printTyped(askSnapshotName());
});

}  // namespace
}  // namespace tarnfold::testkit
