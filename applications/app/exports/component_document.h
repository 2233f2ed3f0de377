// The component file of an export: the exported cameras of a component, in
// export order, with the tie points and control points they observe, in the
// component's frame, written as the project's own component file.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/component/component.h"

#include <cstdint>
#include <vector>

namespace vm {

// Stages of the component-file writer: building the document, writing it.
inline constexpr std::uint32_t kComponentDocumentStage = 20582;
inline constexpr std::uint32_t kComponentFileStage = 20581;

struct IComponentDocument : IUnknown {
    static constexpr IID IID_ = makeGuid("B6C1F0A4-3E57-4C2B-9D18-7A0E5F2C8B63");
    virtual IComponent* GetComponent() = 0; // borrowed
    virtual HRESULT Save(IStream* stream) = 0;
};

// The document of `component` (null: the first of `added`, the project's
// components) with `count` of its cameras (`cameras`, in export order; the
// new camera i is cameras[i]). Observations of other cameras are left out,
// and so are points left without observations (points that had none stay).
// The frame, flags, camera model and input table are the component's.
// E_INVALIDARG for no component, cameras without indices, an index at or
// beyond the camera count or listed twice.
HRESULT buildComponentDocument(IComponent* component, const std::vector<Holder<IComponent>>& added, std::uint32_t count,
                               const std::uint32_t* cameras, IProgressReportCallback* progress,
                               IComponentDocument** out);

} // namespace vm
