// An ortho document over the small test projection (test_ortho_projection.h)
// of a given id, named "Ortho", in no component: without export settings or
// a region record, its volumes unmeasured (-1), region extents 1 and scaled
// extents 0.25. For tests of the views and panels around one document.
//
// Made with an orientation code, it also has a region box of sizes 4, 6
// and 8 about (10, 20, 30), axis-aligned and stated in the component's
// frame (its region extents), scaled extents 1 and export settings with
// that orientation: enough for a content to make its region camera.
#pragma once

#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/testing/test_ortho_projection.h"

namespace vm::testing {

class TestOrthoDocument final : public ComObject<TestOrthoDocument, IOrthoDocument> {
public:
    HRESULT init(const GUID& id)
    {
        id_ = id;
        return makeTestOrthoProjection(id, GUID{}, 0, nullptr, projection_.put());
    }
    HRESULT init(const GUID& id, std::uint32_t orientation)
    {
        VM_RETURN_IF_FAILED(init(id));
        RegionBlock block{};
        block.widthHeightDepth[0] = 4, block.widthHeightDepth[1] = 6, block.widthHeightDepth[2] = 8;
        const double centre[3] = {10, 20, 30};
        VM_RETURN_IF_FAILED(createRegionRecord(region_.put(), block, centre, SimilarityTransform::identity()));
        VM_RETURN_IF_FAILED(createDefaultOrthoParameters(parameters_.put()));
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
    const char16_t* getName() override { return u"Ortho"; }
    HRESULT setName(const char16_t*) override { return E_NOTIMPL; }
    HRESULT getOrthoProjection(IOrthoProjection** out) override
    {
        *out = Holder<IOrthoProjection>(projection_).detach();
        return S_OK;
    }
    HRESULT getExportSettings(IOrthoParameters** out) override
    {
        *out = nullptr;
        return parameters_ ? parameters_.copyTo(out) : E_FAIL;
    }
    HRESULT getRegionRecord(IReconstructionRegion** out) override
    {
        *out = nullptr;
        return region_ ? region_.copyTo(out) : E_FAIL;
    }
    HRESULT setVolumes(double, double, double, double) override { return S_OK; }
    HRESULT getVolumes(double out[4]) override
    {
        for (int i = 0; i < 4; ++i)
            out[i] = -1.0;
        return S_OK;
    }
    HRESULT getRegionExtents(double out[3]) override
    {
        if (region_)
            out[0] = 4, out[1] = 6, out[2] = 8;
        else
            out[0] = out[1] = out[2] = 1.0;
        return S_OK;
    }
    HRESULT getScaledExtents(double out[2]) override
    {
        out[0] = out[1] = region_ ? 1.0 : 0.25;
        return S_OK;
    }

private:
    GUID id_{};
    Holder<IOrthoProjection> projection_;
    Holder<IOrthoParameters> parameters_;
    Holder<IReconstructionRegion> region_;
};

} // namespace vm::testing
