// The project's control-point store: its ground control points with their
// measurements. Its home is the document layer because the alignment reads
// it during a run and the application context holds it for the project;
// its operations are added with the store itself.
#pragma once

#include "applications/core/base/object_model.h"

namespace vm {

struct IControlPointStore : IUnknown {
  static constexpr IID IID_ = makeGuid("570ADEED-AB88-4D8A-8216-9482E1461DE5");
};

} // namespace vm
