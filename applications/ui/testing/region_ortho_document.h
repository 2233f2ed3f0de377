// An ortho document over the 4 x 4 test projection with a region box of
// sizes 4, 6 and 8 about (10, 20, 30), axis-aligned and stated in the
// component's frame, and export settings with an orientation code: enough
// for a content to make its region camera.
#pragma once

#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/testing/test_ortho_projection.h"

namespace vm::testing {

// Serves fixed answers from three objects that init makes: projection, export parameters and
// region. Call init first and check its result, since a failure part of the way leaves the later
// holders empty.
class RegionOrthoDocument final : public ComObject<RegionOrthoDocument, IOrthoDocument> {
public:
    HRESULT init(const GUID& id, std::uint32_t orientation)
    {
        id_ = id;
        VM_RETURN_IF_FAILED(makeTestOrthoProjection(id, GUID{}, 0, nullptr, projection_.put()));
        RegionBlock block{};
        // These sizes are stated again in getRegionExtents, which doesn't read the region; change
        // both together.
        block.widthHeightDepth[0] = 4, block.widthHeightDepth[1] = 6, block.widthHeightDepth[2] = 8;
        const double centre[3] = {10, 20, 30};
        VM_RETURN_IF_FAILED(createRegionRecord(region_.put(), block, centre, SimilarityTransform::identity()));
        VM_RETURN_IF_FAILED(createDefaultOrthoParameters(parameters_.put()));
        // The record is copied by value, so it outlives the default parameters it came from. They
        // are let go below, before the same holder receives the object built from the edited copy;
        // width and height take the projection's test size, so the two agree.
        OrthoParametersRecord record = *parameters_->getRecord();
        record.width = record.height = kTestOrthoSize;
        record.boxSideConerIndex = orientation;
        parameters_.reset();
        return createOrthoParametersCopy(parameters_.put(), record);
    }
    GUID* getId(GUID* out) override
    {
        *out = id_;
        return out;
    }
    GUID* getComponentId(GUID* out) override
    {
        *out = GUID{};
        return out;
    }
    const char16_t* getName() override { return u"Region"; }
    HRESULT setName(const char16_t*) override { return E_NOTIMPL; }
    HRESULT getOrthoProjection(IOrthoProjection** out) override { return projection_.copyTo(out); }
    HRESULT getExportSettings(IOrthoParameters** out) override { return parameters_.copyTo(out); }
    HRESULT getRegionRecord(IReconstructionRegion** out) override { return region_.copyTo(out); }
    HRESULT setVolumes(double, double, double, double) override { return S_OK; }
    // Always four times -1, whatever setVolumes was given: that call succeeds but keeps nothing.
    HRESULT getVolumes(double out[4]) override
    {
        for (int i = 0; i < 4; ++i)
            out[i] = -1.0;
        return S_OK;
    }
    HRESULT getRegionExtents(double out[3]) override
    {
        out[0] = 4, out[1] = 6, out[2] = 8;
        return S_OK;
    }
    // A fixed 1 by 1, not derived from the region's 4, 6 and 8.
    HRESULT getScaledExtents(double out[2]) override
    {
        out[0] = out[1] = 1.0;
        return S_OK;
    }

private:
    GUID id_{};
    Holder<IOrthoProjection> projection_;
    Holder<IOrthoParameters> parameters_;
    Holder<IReconstructionRegion> region_;
};

} // namespace vm::testing
