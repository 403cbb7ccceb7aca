// A node's status and the cluster's node list as an admin reads them: load,
// memory, disk and uptime in their units rather than the API's raw figures.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "api/json.h"

namespace tarnfold {

// One entry of /nodes with its figures; an offline node has only its name
// and status.
struct nodeFigures {
  std::string Node;
  std::string Status;
  double CPU = 0;
  double MaxCPU = 0;
  double Mem = 0;
  double MaxMem = 0;
  double Disk = 0;
  double MaxDisk = 0;
  double Uptime = 0;
};

template <>
inline constexpr auto jsonKeys<nodeFigures> = std::array{
    textKey("node", &nodeFigures::Node),      textKey("status", &nodeFigures::Status),
    numberKey("cpu", &nodeFigures::CPU),      numberKey("maxcpu", &nodeFigures::MaxCPU),
    numberKey("mem", &nodeFigures::Mem),      numberKey("maxmem", &nodeFigures::MaxMem),
    numberKey("disk", &nodeFigures::Disk),    numberKey("maxdisk", &nodeFigures::MaxDisk),
    numberKey("uptime", &nodeFigures::Uptime)};

// The answer of /nodes/NODE/status as "key: value" lines. The answer's "cpu"
// is left out: measured by the CLI over no time at all, it is always 0.
std::string nodeStatusText(const jsonMap& status);
// The node list as a table, sorted by name.
std::string nodeListText(std::vector<nodeFigures> nodes);

void showNodeStatusTable(const std::string& node);
void showNodeList();

}  // namespace tarnfold
