// What `vmprobe region` and `vmprobe mesh-parts` share of the part sample
// store's preparation.
#pragma once

#include "applications/mvs/partition/part_sample_store.h"
#include "applications/mvs/partition/region_structure.h"
#include "applications/mvs/records/calculation_records.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/samples/resident_image_table.h"
#include "platform/hresult.h"

namespace vmprobe {

// Every node of the region prepared into the store: picked (most loaded
// images first), its cell grid built and queued, on two threads; then the
// queued writes finished. The first failure is answered.
HRESULT prepareRegionNodes(vm::IRegionStructure* regions, vm::IPartSampleStore* store, vm::IResidentImageTable* table,
                           vm::IDepthSampleSource* object, const vm::MvsGeometryParams& params);

} // namespace vmprobe
