// The integrity check of a model stored as parts: which parts' geometry,
// colour and texture-coordinate records cannot be read, and a repaired
// model without them. Parts with unreadable geometry are dropped (the
// repaired model's part tree is then built anew over the parts that
// remain), unreadable colours are replaced by a shading of the part's
// vertex normals, and one unreadable texture-coordinate record drops the
// texture coordinates of every part.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>

namespace vm {

// The colours of a part whose colours are unreadable: the ambient value,
// four light directions and four light colours (the vertex colours'
// `shadeFromNormals`).
struct RepairShading {
    Float4 ambient;
    Float4 directions[4];
    Float4 colours[4];
};
static_assert(sizeof(RepairShading) == 144);

struct IntegrityCounts {
    std::uint32_t geometry;
    std::uint32_t colours;
    std::uint32_t textureCoordinates;
};

inline constexpr std::uint32_t kMeshEntry = 0x3003;
inline constexpr std::uint32_t kColoursEntry = 0x3005;
inline constexpr std::uint32_t kTextureMapEntry = 0x3006;

struct IModelIntegrityCheck : IUnknown {
    static constexpr IID IID_ = makeGuid("84F0F334-A605-4EF2-8329-D7AD34CB32BB");
    virtual const IntegrityCounts* counts() = 0;
    // The repaired model (stored on the source's store); ownership moves to
    // the caller. E_POINTER without out, E_FAIL once handed out. Progress
    // (done, total) after each part.
    virtual HRESULT createRepairedModel(IProgressReportCallback* progress, IReconstruction** out) = 0;
    // Three bytes a part: geometry, colours, texture coordinates unreadable.
    virtual const std::uint8_t* partFlags() = 0;
};

// Checks at once: every part's geometry, colours and texture coordinates
// are loaded in that order; each failure is counted and, with a log sink,
// logged with the file of its entry, and the sink hears the progress after
// each part. Failures other than unreadable records end the check.
HRESULT createIntegrityCheck(IModelIntegrityCheck** out, IReconstruction* model, const RepairShading& shading,
                             IProgressReportCallback* log);

} // namespace vm
