// Finishing the rig creation wizard: the images the wizard grouped are
// added (for a folder source) and every image is given its rig, rig
// instance and camera in one command group on the processing queue. The
// rig assignment task reads the wizard's results through two adapters: a
// matcher over the rig list (path to rig, instance and camera) and a store
// over the rig mapping (the rigs and instances found).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/rig_name_rule.h"
#include "applications/app/jobs/rigs/rig_assignment_task.h"
#include "applications/app/jobs/rigs/rig_detection.h"

#include <cstdint>
#include <string>

namespace vm {

// The wizard's results as the finish needs them. `source` is a
// `RigSource` value; `folder` the folder of a folder source.
struct RigImageSetup {
    IRigList* list = nullptr;
    IRigMapping* mapping = nullptr;
    std::int32_t source = 0;
    std::u16string folder;
};

// A list path is matched as given, then with runs of "/" and "\" collapsed
// (the form the detection stores). S_FALSE for a path the list lacks.
HRESULT createRigListMatcher(IRigMatcher** out, IRigList* list);
// E_FAIL from findRig for a rig the mapping lacks.
HRESULT createRigMappingStore(IRigStore** out, IRigMapping* mapping);

// The add-images path list of the list's names: each name once, each
// ended by a 0, the list ended by one more 0. A name that begins with the
// folder and a separator after it is cut to the part after them (relative
// to the folder); any other name is kept whole. Separators compare alike
// ("/" and "\", runs collapsed). E_INVALIDARG for a null list.
HRESULT joinRigImageNames(IRigList* list, const std::u16string& folder, std::u16string& out);

// The folder as the add-images task takes it: ending with its separator.
std::u16string rigImageBaseFolder(const std::u16string& folder);

// One unnamed command group: for a folder source, the add-images task of
// the joined names and the folder; then the rig assignment task over the
// adapters. Posted to the processing queue. E_INVALIDARG without a list or
// a mapping; otherwise the first failure or the post's result.
HRESULT importImagesWithRig(const AppServices& services, const RigImageSetup& setup);

} // namespace vm
