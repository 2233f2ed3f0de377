// The arrays of a depth-sample object, for the two code paths that fill
// them: the tree builder and the stored-form reader. Internal to the
// depth-sample folder.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/containers/interface_array.h"
#include "applications/mvs/samples/depth_sample_object.h"

#include <cstdint>

namespace vm {

struct DepthSampleContents {
    GrowableArray<std::uint32_t> pieceIds;
    GrowableArray<DepthSampleBlock> blocks;
    GrowableArray<DepthSampleLeaf> leaves;
    GrowableArray<DepthSampleNode> nodes;
    CountedBuffer<DepthSampleCamera> cameras;
    InterfaceArray<IDepthResult> dataObjects;
    IdMap<std::uint32_t> keyToCamera;
    double origin[3] = {0.0, 0.0, 0.0};
    float rotation[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    std::int32_t root = -1;
};

// Hands out an object that takes over `contents` (left empty).
HRESULT createDepthSampleObject(IDepthSampleSource** out, DepthSampleContents& contents);

} // namespace vm
