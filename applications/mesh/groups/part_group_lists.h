// Part-group lists for the group jobs: the part adjacency table (group i =
// part i and the parts that share a seam vertex with it), the subset view
// (the groups of the parts on holes), and the box neighbourhood (group i =
// part i and the parts whose geometry comes within a small margin of its
// region box).
#pragma once

#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/groups/part_adjacency.h"

namespace vm {

// The adjacency table of the collector's registry; its taken flags and
// groups are read and changed under its lock.
HRESULT createPartAdjacencyList(IPartGroupList** out, const PartEdgeCollector* collector);
// The adjacency table restricted, in ascending part order, to the parts
// that a record of the collector's finished registry lists.
HRESULT createSeamPartSubsetList(IPartGroupList** out, PartEdgeCollector* collector);
// The same over the parts that a record of `registry` lists.
HRESULT createRegistryPartSubsetList(IPartGroupList** out, const SeamVertexRegistry* registry);
// Group a: a and every part whose geometry box overlaps a's region box
// grown by (d / |d|) x 0.01 per component (d its diagonal; no margin for a
// degenerate box; an infinite one makes every part a neighbour).
HRESULT createPartBoxNeighbours(IPartGroupList** out, IReconstruction* model);

} // namespace vm
