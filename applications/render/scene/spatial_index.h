// The spatial indexes of point sets and mesh parts, kept in the
// application's object cache: one octree per source node, built on demand
// and used while its stored content key equals the node's. The cache
// builds values inside its lock, so the builds here never call it.
#pragma once

#include "applications/core/cache/object_cache.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/scene/spatial_queries.h"

#include <cstdint>

namespace vm {

// An index object: the source's points (or a mesh part's vertices) as
// indexed points, reordered by the octree over them, and the source's
// content key when it was built. Its cache size is
// (node count x 7 + point count) x 16 bytes.
struct IPointOctree : IObjectCacheValue {
    static constexpr IID IID_ = makeGuid("D12E1795-C0B1-4201-B1C8-63CBA08467F9");
    // Null for an index without points.
    virtual const OctreeNode* getRoot() = 0;
    // The 32 bytes stored at build time.
    virtual const std::uint8_t* getContentKey() = 0;
    virtual HRESULT getIndexedPoints(std::uint32_t* count, const IndexedPoint** out) = 0;
};

// Marks an index built over a mesh part's vertices.
struct IMeshOctreeMarker : IUnknown {
    static constexpr IID IID_ = makeGuid("1CD4D73E-4680-43B4-B065-2C9C7B851DCD");
};

// What the cache keys of the indexes answer besides IObjectCacheKey.
struct ISpatialIndexProvider : IUnknown {
    static constexpr IID IID_ = makeGuid("6AE5B429-D164-4C4D-9AC0-573862E8C91E");
    // The source node (no reference).
    virtual ISceneNode* getSource() = 0;
};

// Cache keys for the index of `source` (which must answer IScenePointSet, or
// IMeshGeometry for the mesh kind); each holds a reference to the source.
HRESULT createPointOctreeProvider(IObjectCacheKey** out, ISceneNode* source);
HRESULT createMeshOctreeProvider(IObjectCacheKey** out, ISceneNode* source);

// The current index of the source from the registered application context's
// object cache, made when missing or stale. The context's and the cache's
// failures, and the build's, are returned.
HRESULT getPointOctree(ISceneNode* source, IPointOctree** out);
HRESULT getMeshOctree(ISceneNode* source, IPointOctree** out);

} // namespace vm
