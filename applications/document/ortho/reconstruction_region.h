// The reconstruction region: the oriented box that bounds meshing, ortho
// projection and display, stated in the component's frame (with the
// component's similarity when it was defined) or in a named coordinate
// system. A region object never changes after creation.
//
// It is stored as four keyed blocks: "ReconstructionRegion\" (the box),
// "ReconstructionRegion\Header\" (magic 'HRR', version 2 written, 1 or 2
// read), "ReconstructionRegion\CentreEuclid\" and
// "ReconstructionRegion\Residual\" (the similarity). The settings file of
// an ortho document holds this after the ortho parameters.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/math/similarity_transform.h"
#include "applications/coordsys/coordinate_system.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kRegionMagic = 0x00525248; // 'H', 'R', 'R', 0
inline constexpr std::uint32_t kRegionVersion = 2;

struct RegionHeader {
    std::uint32_t magic;
    std::uint32_t version;
};

struct RegionBlock {
    StringHolder globalCoordinateSystem;
    StringHolder globalCoordinateSystemName;
    bool isGeoreferenced;
    bool isLatLon;
    double yawPitchRoll[3];     // degrees: about Y, about X, about Z
    double widthHeightDepth[3]; // full extents along the box's axes
};

struct IReconstructionRegion : IUnknown {
    static constexpr IID IID_ = makeGuid("E0CEB2F7-342C-44A0-8A9C-2EC587896F4F");
    virtual const RegionHeader* getHeader() = 0;
    virtual const RegionBlock* getRegionBlock() = 0;
    virtual const double* getCentre() = 0;
    virtual const SimilarityTransform* getSimilarity() = 0;
    // The four blocks as one XML document, always version 2.
    virtual HRESULT save(IStream* stream) = 0;
    // Null and success for a region that is not georeferenced.
    virtual HRESULT getCoordinateSystem(ICoordinateSystem** out) = 0;
};

// A version-2 region: the box (its texts shared), the centre and the
// similarity.
HRESULT createRegionRecord(IReconstructionRegion** out, const RegionBlock& block, const double centre[3],
                           const SimilarityTransform& similarity);
HRESULT writeReconstructionRegion(IReconstructionRegion* region, IStream* stream);
// Defaults ("NONE", flags false, zeros, identity similarity), then the four
// blocks from the stream's current position in any order. A reader failure
// unchanged; a missing header, another magic or a version other than 1 or
// 2: E_INVALIDARG, nothing handed out.
HRESULT createReconstructionRegionObject(IStream* stream, IReconstructionRegion** out);

} // namespace vm
