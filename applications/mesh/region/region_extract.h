// The region of a model that a selection covers, cut out into a working
// copy for an operation that changes only the region (smoothing, closing
// holes, simplification): the source parts around the selection are passed
// through a selection edge collector, which finds the shared vertices on
// open edges of the source and pins those on the selection's border; then
// every part of the processor is reduced to its selected triangles (the cut
// line marked as shared vertices) and passed through the caller's
// collector. A hole vertex of the region stays free only when it already
// lay on an open edge of the source and not on the selection's border;
// every other one, the cut line among them, is pinned, so that a hole
// filling leaves the cut line open and the merge-back can weld it again.
#pragma once

#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/seams/seam_registry.h"
#include "applications/mesh/selection/model_selection.h"

#include <cstdint>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kStageRegionSelection = 0x2037;
inline constexpr std::uint32_t kStageRegionNeighbourhood = 0x2038;
inline constexpr std::uint32_t kStageRegionExtraction = 0x2045;

// A boundary collector that also records, per seam record, whether the
// vertex touches selected (1) and unselected (2) own triangles of the
// parts it saw.
class SelectionEdgeCollector final : public PartEdgeCollector {
public:
    // E_INVALIDARG without a selection; E_UNEXPECTED when already prepared.
    HRESULT prepare(std::uint32_t partCount, ITriangleSelectionParts* selection);
    HRESULT collectPart(std::uint32_t part, const MeshDescription& mesh, MeshAdjacency& adjacency,
                        std::vector<std::uint32_t>& idTable) override;
    // Pins every shared record touched by selected and unselected triangles.
    void pinSelectionBorder();

    std::uint8_t stateOf(std::uint32_t record) const { return record < states_.size() ? states_[record] : 0; }

private:
    Holder<ITriangleSelectionParts> selection_;
    std::vector<std::uint8_t> states_;
    bool prepared_ = false;
};

// Per owned and shared vertex of the description: 1 when one of its own
// triangles is selected in `row` (one byte per own triangle), 2 when one is
// not.
void selectionVertexStates(const MeshDescription& mesh, const std::uint8_t* row, std::vector<std::uint8_t>& out);

// Passes every part with a selected triangle, and every part next to one,
// through `collector` (prepared here for the processor's part count); on
// success the selection's border is pinned. E_INVALIDARG without a
// selection.
HRESULT collectSelectionNeighbourhood(ModelProcessor& processor, ITriangleSelectionParts* selection,
                                      IProgressReportCallback* progress, SelectionEdgeCollector& collector);

// Lets the collector size itself, then per part one job pair: the region
// job that marks the cut (a part with no selected triangle is cleared, a
// fully selected one is left as it is), then the collector's part job.
HRESULT runRegionExtraction(ModelProcessor& processor, ITriangleSelectionParts* selection,
                            IProgressReportCallback* progress, PartEdgeCollector& collector);

// Turns the open processor into the selected region of its model, with
// `collector` run over the region's parts and the pins of its registry set
// as told above. *out receives the triangle selection of the processor that
// the region was cut by. The processor stays open in any case.
HRESULT extractSelectionRegion(ModelProcessor& processor, ISelectionSet* selection, IProgressReportCallback* progress,
                               PartEdgeCollector& collector, ITriangleSelectionParts** out);

} // namespace vm
