// The cluster overview: one page of nodes, storages and all guests built from
// a single read of the cluster resource list. It reads nothing else and
// changes nothing.
#pragma once

#include <string>
#include <vector>

#include "inventory/guest.h"
#include "inventory/listings.h"

namespace tarnfold {

// Reads the resource list and shows the report in the text viewer; a failed
// read is explained in an "Error" box instead.
void clusterOverview();

// The report for a resource list as read: nodes and storages in list order,
// then the table of its guests by ID, fitted to `width` columns of text (the
// viewer's; a note on the first line says when a column was left out).
std::string overviewText(const std::vector<resource>& resources, int width = wideViewWidth);

}  // namespace tarnfold
