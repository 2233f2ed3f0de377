// The ortho document: the project's entity of kind "orthoprojection", one
// orthographic projection computed for a component. It wraps the
// projection and adds its export settings (which carry the display name),
// the reconstruction region it was computed for and four measured values
// (cut and fill volume, 2-D and 3-D area).
//
// In the project it is one "orthoprojection" element plus data files in
// the data folder: the projection's stream (the main data file), the
// settings file (the export settings block, then the region block; the
// projection's cache item 12307) and the projection's layer items 12304 and
// 12305, exported at save and bound to their files again at load.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/entities/entity.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/core/properties/property_set.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/ortho_projection.h"
#include "applications/document/ortho/reconstruction_region.h"

#include <cstdint>

namespace vm {

inline constexpr GUID kOrthoDocumentTypeId = makeGuid("6AD20C97-5952-464C-8255-01A0BB6715EE");
inline constexpr char kOrthoDocumentTypeName[] = "orthoprojection";
// The value of a volume never set.
inline constexpr double kUnsetOrthoVolume = -1.0;

// What ortho documents need of the running program; it must outlive them.
class OrthoDocumentHost {
public:
    virtual ~OrthoDocumentHost() = default;
    // The project disk cache, or null.
    virtual IFileDiskCache* diskCache() = 0;
    // Increases the process-wide ortho counter.
    virtual void countOrthoProjection() = 0;
};

struct IOrthoDocument : IUnknown {
    static constexpr IID IID_ = kOrthoDocumentTypeId;

    virtual GUID* getId(GUID* out) = 0;
    virtual GUID* getComponentId(GUID* out) = 0;
    // The name of the export settings, or null.
    virtual const char16_t* getName() = 0;
    virtual HRESULT setName(const char16_t* name) = 0;
    virtual HRESULT getOrthoProjection(IOrthoProjection** out) = 0;
    virtual HRESULT getExportSettings(IOrthoParameters** out) = 0;
    virtual HRESULT getRegionRecord(IReconstructionRegion** out) = 0;
    // Cut, fill, 2-D area, 3-D area; the first failure is returned.
    virtual HRESULT setVolumes(double cut, double fill, double area2d, double area3d) = 0;
    // -1 for a value never set.
    virtual HRESULT getVolumes(double out[4]) = 0;
    // The region's scale values along the axes of the export settings'
    // orientation, signs ignored. E_UNEXPECTED without a region or export
    // settings, E_INVALIDARG for an orientation code above 23.
    virtual HRESULT getRegionExtents(double out[3]) = 0;
    // The first two extents divided by the two raster values.
    virtual HRESULT getScaledExtents(double out[2]) = 0;
};

// A complete document: E_INVALIDARG for a null projection; the settings
// and the region may be null. Counts the projection.
HRESULT createOrthoDocument(OrthoDocumentHost* host, IOrthoDocument** out, IOrthoParameters* exportSettings,
                            IReconstructionRegion* region, IOrthoProjection* projection);
// The "ortho" kind's factory: each entity is an empty document that its
// element fills.
HRESULT createOrthoEntityFactory(OrthoDocumentHost* host, IEntityFactory** out);

// "<folder>\ortho<G><code>.dat", G the 32 upper-case hexadecimal digits of
// the projection's id.
HRESULT orthoItemFileName(std::uint32_t code, const GUID& projectionId, const char16_t* dataFolder,
                          StringHolder& out);

} // namespace vm
