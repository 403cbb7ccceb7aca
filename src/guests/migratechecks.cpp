/*
 * Turns the platform's answer about a VM's migration into the lists the migration flow decides on,
 * then tells for one node whether it can be the target and, if not, why. The reading goes through
 * small helpers that treat a missing member, or one of another kind, as absent, so an odd answer
 * gives fewer checks and no error. The allowed nodes have to be read before the refused ones,
 * which are filtered against them.
 */
#include "guests/migratechecks.h"

#include <algorithm>

#include "text/textfmt.h"

namespace tarnfold {

namespace {

// The first match wins when a key is repeated. The pointer leads into `object`, so it must not
// outlive it.
const jsonValue* member(const jsonValue& object, std::string_view key) {
  for (const auto& [name, value] : object.Members)
    if (name == key) return &value;
  return nullptr;
}

const jsonValue* member(const jsonMap& object, const std::string& key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

// A list of texts; what is not text in it is left out.
std::vector<std::string> texts(const jsonValue* list) {
  std::vector<std::string> out;
  if (!list || list->Kind != jsonValue::kind::array) return out;
  for (const jsonValue& item : list->Items)
    if (item.Kind == jsonValue::kind::text) out.push_back(item.Text);
  return out;
}

// A flag may come as a number, a boolean or a text: 1, true and "1" are set; 0, false, "0" and ""
// are not. Any other text counts as set, even "false".
bool isSet(const jsonValue* v) {
  if (!v) return false;
  if (v->Kind == jsonValue::kind::number) return v->Number != 0;
  if (v->Kind == jsonValue::kind::boolean) return v->Bool;
  if (v->Kind == jsonValue::kind::text) return !v->Text.empty() && v->Text != "0";
  return false;
}

// One storage "a" gives "storage a is not available there"; two give "storages a, b are not
// available there". Storage and device parts are joined by "; ".
std::string refusal(const jsonValue& why) {
  std::vector<std::string> parts;
  if (std::vector<std::string> storages = texts(member(why, "unavailable_storages"));
      !storages.empty())
    parts.push_back(std::string(storages.size() == 1 ? "storage " : "storages ") +
                    joinLines(storages, ", ") + (storages.size() == 1 ? " is" : " are") +
                    " not available there");
  if (std::vector<std::string> mappings = texts(member(why, "unavailable-resources"));
      !mappings.empty())
    parts.push_back("mapped " + std::string(mappings.size() == 1 ? "device " : "devices ") +
                    joinLines(mappings, ", ") + (mappings.size() == 1 ? " is" : " are") +
                    " not available there");
  if (parts.empty()) return "the platform does not allow it";
  return joinLines(parts, "; ");
}

}  // namespace

bool migrationChecks::allows(const std::string& node) const {
  return !TargetsGiven ||
         std::find(AllowedTargets.begin(), AllowedTargets.end(), node) != AllowedTargets.end();
}

// Does not look at the allowed list, so ask only once allows() has said no.
std::string migrationChecks::reasonFor(const std::string& node) const {
  for (const refusedTarget& r : RefusedTargets)
    if (r.Node == node) return r.Reason;
  return "the platform does not allow it";
}

migrationChecks readMigrationChecks(const jsonMap& answer) {
  migrationChecks c;
  if (const jsonValue* disks = member(answer, "local_disks");
      disks && disks->Kind == jsonValue::kind::array) {
    for (const jsonValue& d : disks->Items) {
      if (d.Kind != jsonValue::kind::object || isSet(member(d, "cdrom"))) continue;
      const jsonValue* volid = member(d, "volid");
      if (volid && volid->Kind == jsonValue::kind::text) c.LocalDisks.push_back(volid->Text);
    }
  }
  c.LocalResources = texts(member(answer, "local_resources"));
  if (const jsonValue* allowed = member(answer, "allowed_nodes");
      allowed && allowed->Kind == jsonValue::kind::array) {
    // Set for an empty list too: allows() then refuses every node, where a missing list lets every
    // node through.
    c.TargetsGiven = true;
    c.AllowedTargets = texts(allowed);
  }
  if (const jsonValue* refused = member(answer, "not_allowed_nodes");
      refused && refused->Kind == jsonValue::kind::object) {
    // A node in both lists counts as allowed.
    for (const auto& [node, why] : refused->Members)
      if (std::find(c.AllowedTargets.begin(), c.AllowedTargets.end(), node) ==
          c.AllowedTargets.end())
        c.RefusedTargets.push_back({node, refusal(why)});
    std::sort(c.RefusedTargets.begin(), c.RefusedTargets.end(),
              [](const refusedTarget& a, const refusedTarget& b) { return a.Node < b.Node; });
  }
  return c;
}

}  // namespace tarnfold
