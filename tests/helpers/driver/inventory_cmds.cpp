// Driver subcommands for the inventory and the API client: each runs one
// library operation and prints its outcome as one JSON object on standard
// output, so a flow test can compare it field by field.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/pvesh.h"
#include "driver.h"
#include "helpers/asfailure.h"
#include "inventory/guest.h"
#include "inventory/listings.h"
#include "inventory/pickers.h"

namespace tarnfold::testkit {
namespace {

using nlohmann::json;

// The same seven keys serve pick-guest, list-guests and find-guest, so renaming one here changes
// the output of all three.
json guestJSON(const guest& g) {
  // The JSON library makes an object of this list because every element is a pair whose first half
  // is a string; one element of another shape would turn the whole into an array.
  return {{"ID", g.ID},     {"Name", g.Name}, {"Status", g.Status},    {"Node", g.Node},
          {"Type", g.Type}, {"Pool", g.Pool}, {"Template", g.Template}};
}

// Null stands for success, so a test can tell it from a failure whose text is empty.
json errorJSON(const failure& err) { return err ? json(err->Text) : json(nullptr); }

// Returns 0 whatever the object says: a failed operation shows in its fields, not in the exit
// code. Without an indent, dump() keeps the object on one line, as newlines inside strings are
// escaped.
int print(const json& j) {
  std::string text = j.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

// Writes to standard error and gives 2, so that a wrong call leaves standard output empty.
int usage(const char* form) {
  std::fprintf(stderr, "usage: tarnfold-driver %s\n", form);
  return 2;
}

// pick-guest TYP PROMPT -> {"ok":..., "guest":{...}}
driverCommand pickGuestCmd("pick-guest", [](const std::vector<std::string>& a) {
  if (a.size() != 2) return usage("pick-guest TYP PROMPT");
  std::optional<guest> p = pickGuest(a[0], a[1]);
  // Without a pick, "guest" still has all its keys, filled from a default guest, so "ok" has to be
  // read first.
  return print({{"ok", p.has_value()}, {"guest", guestJSON(p.value_or(guest{}))}});
});

// pick-node PROMPT EXCLUDE ONLINEONLY(0|1) -> {"ok":..., "node":...}
driverCommand pickNodeCmd("pick-node", [](const std::vector<std::string>& a) {
  // Anything but 0 or 1 is refused; otherwise a flag such as "true" would quietly count as 0
  // below.
  if (a.size() != 3 || (a[2] != "0" && a[2] != "1")) return usage("pick-node PROMPT EXCLUDE 0|1");
  std::optional<std::string> p = pickNode(a[0], a[1], a[2] == "1");
  return print({{"ok", p.has_value()}, {"node", p.value_or(std::string())}});
});

// list-nodes 0|1 -> {"names":[...], "error":...}
driverCommand listNodesCmd("list-nodes", [](const std::vector<std::string>& a) {
  if (a.size() != 1 || (a[0] != "0" && a[0] != "1")) return usage("list-nodes 0|1");
  result<std::vector<std::string>> l = listNodes(a[0] == "1");
  // A failed listing prints an empty "names" too; only "error" tells it from a listing that found
  // no nodes.
  return print(
      {{"names", l ? *l : std::vector<std::string>()}, {"error", errorJSON(asFailure(l))}});
});

// list-guests TYP -> {"guests":[...], "error":...}
driverCommand listGuestsCmd("list-guests", [](const std::vector<std::string>& a) {
  if (a.size() != 1) return usage("list-guests TYP");
  result<std::vector<guest>> l = listGuests(a[0]);
  // Starts as an array because a default json value is null, which is what an empty or failed
  // listing would then print.
  json gs = json::array();
  if (l)
    for (const guest& g : *l) gs.push_back(guestJSON(g));
  return print({{"guests", gs}, {"error", errorJSON(asFailure(l))}});
});

// guest-table TYP: the listing as the guest menu's view shows it, raw.
driverCommand guestTableCmd("guest-table", [](const std::vector<std::string>& a) {
  if (a.size() != 1) return usage("guest-table TYP");
  result<std::vector<guest>> l = listGuests(a[0]);
  if (!l) {
    // Standard output carries the bare table with no field for an error, so here a failure goes to
    // standard error with exit code 1.
    std::fprintf(stderr, "%s\n", l.error().Text.c_str());
    return 1;
  }
  std::string table = guestTable(*l);
  std::fwrite(table.data(), 1, table.size(), stdout);
  return 0;
});

// find-guest ID -> {"found":..., "guest":{...}}
driverCommand findGuestCmd("find-guest", [](const std::vector<std::string>& a) {
  if (a.size() != 1) return usage("find-guest ID");
  std::optional<guest> g = findGuest(a[0]);
  return print({{"found", g.has_value()}, {"guest", guestJSON(g.value_or(guest{}))}});
});

// api-call METHOD PATH PARAMS... -> {"out":..., "error":...}
driverCommand apiCallCmd("api-call", [](const std::vector<std::string>& a) {
  // Also guards the a.begin() + 2 below; with exactly two arguments that range is empty and the
  // call gets no parameters.
  if (a.size() < 2) return usage("api-call METHOD PATH PARAMS...");
  result<std::string> r = apiCall(a[0], a[1], std::vector<std::string>(a.begin() + 2, a.end()));
  return print({{"out", r ? *r : std::string()}, {"error", errorJSON(asFailure(r))}});
});

// pvesh-get-resources [PARAMS...] -> {"resources":[...], "error":...}
driverCommand getResourcesCmd("pvesh-get-resources", [](const std::vector<std::string>& a) {
  std::vector<resource> res;
  // The arguments go on unchecked as parameters. The rows come from res even when err is set, so
  // both fields can be filled.
  failure err = pveshGet(res, "/cluster/resources", a);
  json rs = json::array();
  for (const resource& r : res)
    rs.push_back({{"Type", r.Type},
                  {"Node", r.Node},
                  {"Status", r.Status},
                  {"Name", r.Name},
                  {"VMID", r.VMID},
                  {"Pool", r.Pool},
                  {"Storage", r.Storage},
                  {"CPU", r.CPU},
                  {"Mem", r.Mem},
                  {"MaxMem", r.MaxMem},
                  {"Disk", r.Disk},
                  {"MaxDisk", r.MaxDisk},
                  {"Template", r.Template}});
  return print({{"resources", rs}, {"error", errorJSON(err)}});
});

// next-id -> {"id":...}
driverCommand nextIDCmd("next-id", [](const std::vector<std::string>& a) {
  if (!a.empty()) return usage("next-id");
  // There is no "error" field: an empty "id" is the only sign that no ID was obtained.
  return print({{"id", nextID().value_or(std::string())}});
});

}  // namespace
}  // namespace tarnfold::testkit
