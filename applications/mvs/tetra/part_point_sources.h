// The point source of the part geometry over the objects of meshing by
// parts: the region structure's box tree and part count, the part sample
// store's part records, cell grids and sample levels, and the depth-sample
// object's camera of a key.
#pragma once

#include "applications/mvs/partition/part_sample_store.h"
#include "applications/mvs/partition/region_structure.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/tetra/part_point_source.h"

namespace vm {

// Holds one reference to each object. The tree is copied once (the
// structure is only read after it is built). E_POINTER for a null out,
// E_INVALIDARG for a null object, the structure's failure when its tree
// cannot be read, E_OUTOFMEMORY.
//
// getCameraOfKey answers E_FAIL for a key the depth-sample object does not
// hold (the object itself answers camera 0 for it).
HRESULT createPartPointSource(IPartPointSource** out, IRegionStructure* regions, IPartSampleStore* store,
                              IDepthSampleSource* depthSamples);

} // namespace vm
