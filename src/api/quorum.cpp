/*
 * Keeps one process-wide record of the last quorum reading, to which failed requests add a refusal
 * mark through their failure text.
 */
#include "api/quorum.h"

#include <array>
#include <vector>

#include "api/pvesh.h"

namespace tarnfold {

namespace {

struct statusEntry {
  std::string Type;
  std::string Quorate;
};

struct quorumState {
  bool Lost = false;
  bool Refused = false;
};

quorumState& state() {
  static quorumState s;
  return s;
}

}  // namespace

template <>
inline constexpr auto jsonKeys<statusEntry> = std::array{
    textKey("type", &statusEntry::Type), numberTextKey("quorate", &statusEntry::Quorate)};

void readQuorum() {
  std::vector<statusEntry> entries;
  bool lost = false;
  if (!pveshGet(entries, "/cluster/status")) {
    for (const statusEntry& e : entries)
      if (e.Type == "cluster" && e.Quorate == "0") lost = true;
  }
  // Overwrites both fields, so a refusal noted earlier is forgotten even when this read failed and
  // lost stayed false.
  state() = {lost, false};
}

bool quorumLost() { return state().Lost; }

void noteQuorumRefusal() { state().Refused = true; }

bool quorumRefusalNoted() { return state().Refused; }

void noteIfQuorumRefusal(const std::string& failureText) {
  // The match is case-sensitive and may fall anywhere in the text; other failures leave an earlier
  // note standing.
  if (failureText.find("no quorum") != std::string::npos) noteQuorumRefusal();
}

}  // namespace tarnfold
