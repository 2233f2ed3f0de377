// Fakes of a projection and its sampler for the sampling tool's tests: a
// frame of `width` × `height` pixels of `pixel` world units, named "Local".
#pragma once

#include "applications/document/ortho/ortho_projection.h"
#include "applications/document/ortho/ortho_sampler.h"

namespace vm::testing {

// Answers queries from constants and public fields, and E_NOTIMPL for the frame, the similarity
// and saving. Tests cast the interface pointer back to this class to change the size or the
// identifier; the getters read the fields at each call, so such a change shows in the next query.
class SamplingFakeProjection final : public ComObject<SamplingFakeProjection, IOrthoProjection> {
public:
    HRESULT GetId(GUID* out) override
    {
        *out = id;
        return S_OK;
    }
    HRESULT GetSourceModelId(GUID* out) override
    {
        *out = GUID_NULL;
        return S_OK;
    }
    HRESULT GetFrame(OrthoFrame*) override { return E_NOTIMPL; }
    HRESULT Save(IStream*) override { return E_NOTIMPL; }
    HRESULT GetSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = width;
        *h = height;
        return S_OK;
    }
    const char16_t* GetCoordinateSystemDefinition() override { return nullptr; }
    const char16_t* GetCoordinateSystemName() override { return u"Local"; }
    std::uint32_t GetTrailingValue() override { return 0; }
    std::uint8_t IsGeoreferenced() override { return 0; }
    // Success comes with a null object, so a caller has to test the pointer and not just the
    // result. The name still reads "Local".
    HRESULT GetCoordinateSystem(ICoordinateSystem** out) override
    {
        *out = nullptr;
        return S_OK;
    }
    HRESULT GetModelSimilarity(SimilarityTransform*) override { return E_NOTIMPL; }
    std::uint8_t HasColorLayer() override { return 1; }
    std::uint8_t HasDepthLayer() override { return 1; }

    // Every instance starts with this same identifier, so a test that needs two distinct
    // projections overwrites it in one of them.
    GUID id = makeGuid("6E0F4C11-2B1A-4C55-9D7E-3A2B1C0D9E8F");
    std::uint32_t width = 1000;
    std::uint32_t height = 500;
};

// World x = p·column, y = p·row: a pixel-to-world matrix of row vectors.
class SamplingFakeSampler final : public ComObject<SamplingFakeSampler, IOrthoSampler> {
public:
    // The two numbers passed in are ignored and there is no translation: column 1000 maps to x =
    // 1000 × 0.1 = 100.
    HRESULT GetExportMatrix(std::uint32_t, std::uint32_t, Matrix4* out) override
    {
        *out = Matrix4{};
        (*out)(0, 0) = pixel;
        (*out)(1, 1) = pixel;
        (*out)(2, 2) = 1.0;
        (*out)(3, 3) = 1.0;
        return S_OK;
    }
    HRESULT PixelToExport(std::uint32_t, std::uint32_t, const Vector3&, Vector3*) override { return E_NOTIMPL; }
    Vector3 WorldToPixel(const Vector3&) override { return {}; }
    Vector3 PixelToWorld(const Vector3&) override { return {}; }
    HRESULT GetPixelSize(double* x, double* y) override
    {
        *x = *y = pixel;
        return S_OK;
    }
    HRESULT LocalToSource(const Vector3&, Vector3*) override { return E_NOTIMPL; }
    HRESULT SourceToLocal(const Vector3&, Vector3*) override { return E_NOTIMPL; }
    Vector3 SourceToPixel(const Vector3&) override { return {}; }
    HRESULT GetCoordinateSystem(ICoordinateSystem** out) override
    {
        *out = nullptr;
        return S_OK;
    }

    // Distance 1 over 0.1 gives the pixel spacing of 10 on which the expected numbers of the tests
    // rest.
    double pixel = 0.1;
};

} // namespace vm::testing
