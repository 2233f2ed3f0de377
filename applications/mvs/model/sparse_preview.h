// The preview model from the sparse points: the component's tie points
// become a sample set with colours, sizes and per-camera observation lists;
// a camera source without samples stands in for the depth-sample object;
// the set is meshed as one part by the preview part geometry and every
// vertex takes the colour of the tie point it came from. Nothing is cached.
//
// Stored form 'SMFS', version 1 (little-endian):
//   0   tag "SMFS", u32 1, u32 part index, u32 0
//   16  minimum, maximum, origin, cell size (4 floats each)
//   80  one compressed stream to the end: points (width 16), colours
//       (width 4), sizes (width 4), pairs (width 8), lists (width 16), each
//       a u64 count and the elements.
//
// Threads: the sample set is read-only once made.
#pragma once

#include "applications/document/component/component.h"
#include "applications/mvs/fusion/sample_set_object.h"
#include "applications/mvs/records/calculation_context.h"

#include <cstdint>

namespace vm {

// Tie-point flag of a point left out of the preview.
inline constexpr std::uint32_t kTiePointLeftOut = 2;

class SparseSampleSet final : public SampleSetObject<SparseSampleSet, ISampleKind> {
public:
    HRESULT init(SampleSetData&& data, CountedBuffer<std::uint32_t>&& colours);
    // ISampleSet and ISampleKind are the same pointer.
    HRESULT QueryInterface(const IID& iid, void** out) override;
    HRESULT writeSampleSet(IStream* stream) override;

    // The tie points' packed colours (red in bits 16 to 23), one per point.
    const std::uint32_t* colours() const { return colours_.data(); }
    std::uint64_t colourCount() const { return colours_.size(); }
    const SampleSetData& data() const { return data_; }

private:
    CountedBuffer<std::uint32_t> colours_;
};

// The kept tie points (flag 2 clear) of the component in the frame turned
// by `rotation` (three rows of three floats, or null for the identity),
// their colours, one list per component camera with pairs (point, the
// point's observation count) appended from each point's last observation to
// its first, the grid (origin at the centre of the bounds, cell size from
// the bounds and n x 0.005 cells, at least 1) and the sizes: every
// observing camera's footprint d (depth over focal length) goes into the
// point's fourth value, which ends as the last camera's, and the size is
// the mean. A point that no camera observes keeps 1.0 and gets the cell
// size. E_POINTER for a null out; E_INVALIDARG for a null component or
// table, an observation naming a camera outside the component; the camera
// table's failures.
HRESULT createSparseSampleSet(SparseSampleSet** out, IComponent* component, ICameraImageSource* cameraTable,
                              const float* rotation, IProgressReportCallback* progress);

// The stage of a sparse preview, inside the 0x2030 phase: 0x1030 (sample
// set) and 0x1040 (preview geometry), the model with the tie-point colours,
// and an empty part tree. With no kept tie point it stops after the sample
// set and succeeds without a model.
HRESULT calculateSparsePreview(CalculationContext& context, IComponent* component, IReconstruction* reconstruction);

// The vertex colours of a preview mesh: (R, G, B, 1) from the colour of the
// sample in word 1 of the vertex's record, (0, 0, 0, 0) past the colours;
// one per vertex slot, with the mesh's origin.
HRESULT createSampleVertexColours(IPartMesh* mesh, const std::uint32_t* colours, std::uint64_t colourCount,
                                  IPartVertexColours** out);

} // namespace vm
