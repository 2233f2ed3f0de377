// The hand-over of new texture coordinates into a model's parts: the unwrap
// builds every part's map in a temporary part over the same store, and the
// model's parts take them all or none, so that the pages they share always
// match.
#pragma once

#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>

namespace vm {

// Model part i takes over the texture map of temporaryParts[i] (a part
// without one is left without a map). Each part's old map first moves to
// a backup part; on any failure every part gets its old map back and the
// failure is returned; on success the backups are removed. E_INVALIDARG
// for a null model or list, or a count other than the model's part count.
HRESULT moveTextureCoordinatesIntoParts(IReconstruction* model, IModelObject* const* temporaryParts,
                                        std::uint32_t count);

} // namespace vm
