// What the ortho document needs of an orthographic projection (its id and
// component, the two raster values, the similarity it was made with, its
// layer items in the disk cache and its stream) until the projection
// objects of the ortho tools land, with a stand-in that keeps exactly that.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/math/similarity_transform.h"
#include "applications/core/text/guid_value.h"
#include "applications/document/ortho/reconstruction_region.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// Disk-cache items of a projection.
inline constexpr std::uint32_t kOrthoSettingsItem = 12307;
inline constexpr std::uint32_t kOrthoFirstLayerItem = 12304;
inline constexpr std::uint32_t kOrthoSecondLayerItem = 12305;

// The projection answers IGuidValue: it is the key of its disk-cache items.
struct IOrthoProjection : IUnknown {
    static constexpr IID IID_ = makeGuid("4B7D2E90-6C13-4A58-9F21-D08E5A3C7B64");
    virtual HRESULT getId(GUID* out) = 0;
    virtual HRESULT getComponentId(GUID* out) = 0;
    // The two raster values, as doubles.
    virtual void getRasterValues(double out[2]) = 0;
    virtual const SimilarityTransform* getSimilarity() = 0;
    // Whether the projection has its first (0) or second (1) layer item.
    virtual bool hasLayerItem(std::uint32_t index) = 0;
    virtual HRESULT save(IStream* stream) = 0;
};

struct StandInOrthoProjection {
    GUID id;
    GUID componentId;
    double rasterValues[2];
    SimilarityTransform similarity;
    bool layers[2];
};

inline constexpr std::uint32_t kOrthoProjectionTag = 0x00474548; // 'H', 'E', 'G', 0
inline constexpr std::uint32_t kStandInOrthoProjectionVersion = 1;

HRESULT createStandInOrthoProjection(const StandInOrthoProjection& content, IOrthoProjection** out);
// Reads a projection stream: a short stream E_FAIL (or the stream's code),
// another tag, version or unknown layer bits E_INVALIDARG.
HRESULT loadOrthoProjection(IStream* stream, IFileDiskCache* cache, IOrthoProjection** out);
// The default region of a projection: a version-2 region with no box ("NONE"
// texts, zero sizes and angles, the origin as centre) and the projection's
// similarity.
HRESULT createRegionFromProjection(IOrthoProjection* projection, IReconstructionRegion** out);

} // namespace vm
