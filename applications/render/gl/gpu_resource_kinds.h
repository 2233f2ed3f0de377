// The node kinds the renderer mirrors with a GPU resource, each with the
// factory that makes its resource. A kind whose resource is not built yet
// is listed without a factory and answers like a kind the renderer does
// not know. Tests and probes fill a table of their own.
#pragma once

#include "applications/render/renderer_interfaces.h"

#include <array>
#include <cstddef>

namespace vm::render_gl {

// The tool overlays' handle triangles; not a node of the render scene, the
// widget manager hands them to the renderer itself.
inline constexpr GUID kOverlayGeometryKind = IOverlayGeometry::IID_;

// Makes the resource of a node from the node's kind interface (whose IID is
// the kind). The caller keeps its reference on `kindInterface`: a resource
// that keeps it adds its own. Every kind but the texture resource
// registers its drawable with `context` before answering.
using GpuResourceFactory = HRESULT (*)(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out);

class GpuResourceKindTable {
public:
    static constexpr std::size_t kKindCount = 11;

    // The eleven kinds, none with a factory.
    GpuResourceKindTable();

    // E_INVALIDARG for a kind outside the eleven; a null factory takes the
    // kind's factory away again.
    HRESULT setFactory(const GUID& kind, GpuResourceFactory factory);
    // Null for a kind outside the eleven or one without a factory.
    GpuResourceFactory factoryFor(const GUID& kind) const;
    bool lists(const GUID& kind) const;
    const GUID& kindAt(std::size_t index) const { return entries_[index].kind; }

private:
    struct Entry {
        GUID kind;
        GpuResourceFactory factory;
    };
    const Entry* find(const GUID& kind) const;

    std::array<Entry, kKindCount> entries_;
};

// The table the renderer made on a GL context uses: the eleven kinds with
// the factories of the resources built so far.
const GpuResourceKindTable& defaultGpuResourceKinds();

} // namespace vm::render_gl
