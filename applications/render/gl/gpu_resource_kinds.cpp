/*
 * Maps each kind GUID of a fixed list to the factory that makes its GPU resource. The constructor
 * fills in the kinds with null factories, setFactory then attaches a factory to a listed kind, and
 * lookups go through one linear search. The shared default table is built this way on first use
 * and is read-only afterwards.
 */
#include "applications/render/gl/gpu_resource_kinds.h"

#include "applications/render/gl/camera_resources.h"
#include "applications/render/gl/label_resource.h"
#include "applications/render/gl/mesh_resources.h"
#include "applications/render/gl/overlay_resources.h"
#include "applications/render/gl/scene_resources.h"

namespace vm::render_gl {

namespace {

// The array size is kKindCount, so a new kind needs both changed: too many entries do not compile,
// and too few leave zero GUIDs at the end.
constexpr std::array<GUID, GpuResourceKindTable::kKindCount> kKinds = {
    kViewCameraKind,          kGridNodeKind,         kPointSetKind,        kCameraCloudKind,
    kCameraHighlightListKind, kGeometryBatchKind,    kOverlayGeometryKind, kMeshPartKind,
    kHighlightRegionKind,     kDirectionalLightKind, kTextureResourceKind,
};

} // namespace

GpuResourceKindTable::GpuResourceKindTable()
{
    for (std::size_t i = 0; i < kKindCount; ++i)
        entries_[i] = {kKinds[i], nullptr};
}

const GpuResourceKindTable::Entry* GpuResourceKindTable::find(const GUID& kind) const
{
    for (const Entry& entry : entries_)
        if (entry.kind == kind)
            return &entry;
    return nullptr;
}

// Replaces whatever factory the kind had, and null clears it. The set of kinds itself never grows:
// an unlisted one gets E_INVALIDARG.
HRESULT GpuResourceKindTable::setFactory(const GUID& kind, GpuResourceFactory factory)
{
    const Entry* entry = find(kind);
    if (!entry)
        return E_INVALIDARG;
    // find returns a const entry, so its distance from the start of the array gives the index for
    // the write.
    entries_[static_cast<std::size_t>(entry - entries_.data())].factory = factory;
    return S_OK;
}

// Null means either an unlisted kind or a listed one without a factory; `lists` tells the two
// apart.
GpuResourceFactory GpuResourceKindTable::factoryFor(const GUID& kind) const
{
    const Entry* entry = find(kind);
    return entry ? entry->factory : nullptr;
}

bool GpuResourceKindTable::lists(const GUID& kind) const { return find(kind) != nullptr; }

const GpuResourceKindTable& defaultGpuResourceKinds()
{
    // A function-local static is initialised once, even when several threads make the first call.
    static const GpuResourceKindTable table = [] {
        GpuResourceKindTable kinds;
        (void)kinds.setFactory(kCameraCloudKind, createCameraCloudResource);
        (void)kinds.setFactory(kCameraHighlightListKind, createCameraGlyphResource);
        (void)kinds.setFactory(kDirectionalLightKind, createLightResource);
        (void)kinds.setFactory(kGeometryBatchKind, createLabelResource);
        (void)kinds.setFactory(kGridNodeKind, createGridResource);
        (void)kinds.setFactory(kHighlightRegionKind, createHighlightRegionResource);
        (void)kinds.setFactory(kMeshPartKind, createMeshResource);
        (void)kinds.setFactory(kOverlayGeometryKind, createTwoColorMeshResource);
        (void)kinds.setFactory(kPointSetKind, createPointSetResource);
        (void)kinds.setFactory(kTextureResourceKind, createTextureResource);
        (void)kinds.setFactory(kViewCameraKind, createCameraResource);
        return kinds;
    }();
    return table;
}

} // namespace vm::render_gl
