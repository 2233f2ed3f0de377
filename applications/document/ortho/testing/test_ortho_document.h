// An ortho document over the small test projection (test_ortho_projection.h)
// of a given id, named "Ortho", in no component: without export settings or
// a region record, its volumes unmeasured (-1), region extents 1 and scaled
// extents 0.25. For tests of the views and panels around one document.
#pragma once

#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/testing/test_ortho_projection.h"

namespace vm::testing {

class TestOrthoDocument final : public ComObject<TestOrthoDocument, IOrthoDocument> {
public:
    HRESULT init(const GUID& id)
    {
        id_ = id;
        return makeTestOrthoProjection(id, GUID{}, 0, nullptr, projection_.put());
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
        return E_FAIL;
    }
    HRESULT getRegionRecord(IReconstructionRegion** out) override
    {
        *out = nullptr;
        return E_FAIL;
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
        out[0] = out[1] = out[2] = 1.0;
        return S_OK;
    }
    HRESULT getScaledExtents(double out[2]) override
    {
        out[0] = out[1] = 0.25;
        return S_OK;
    }

private:
    GUID id_{};
    Holder<IOrthoProjection> projection_;
};

} // namespace vm::testing
