// Stand-ins for what the camera image objects read: a front end with
// image inputs, a component's cameras, and an image-file
// layer that serves generated pixels. Each counts its calls and can be told
// to fail, so tests see which layer was reached and that failures pass up.
#pragma once

#include "applications/imaging/camera/component_cameras.h"
#include "applications/imaging/image/image_file_access.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "applications/imaging/input/testing/fake_image_input.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace vm::testing {

inline std::u16string textOf(IString* s)
{
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    if (!s || FAILED(s->GetBuffer(&chars, &count)))
        return {};
    return std::u16string(chars, static_cast<std::size_t>(s->GetLength()));
}

// Only getInput answers; the rest of the front end is out of the camera
// image source's reach.
class FakeSfmPipeline final : public SfmPipelineStub<FakeSfmPipeline> {
public:
    using SfmPipelineStub::addInput;

    HRESULT getInput(std::uint32_t inputIndex, ISfmInput** out) override
    {
        ++getInputCalls;
        if (!out)
            return E_POINTER;
        if (inputIndex >= inputs.size())
            return E_INVALIDARG;
        return inputs[inputIndex].copyTo(out);
    }

    HRESULT addInput(const char16_t* name, std::uint32_t w, std::uint32_t h, std::int32_t index = 0)
    {
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED((createObject<ISfmInput, FakeImageInput>(input.put(), name, w, h, index)));
        inputs.push_back(input);
        return S_OK;
    }

    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }

    std::vector<Holder<ISfmInput>> inputs;
    std::atomic<int> getInputCalls{0}; // the camera image writers ask from several threads
};

// Cameras whose records differ only in their input index (and whatever a
// test writes into `records`); each call is counted.
class FakeComponentCameras final : public ComObject<FakeComponentCameras, IComponentCameras> {
public:
    std::uint32_t getCameraCount() override
    {
        ++calls;
        return static_cast<std::uint32_t>(records.size());
    }
    HRESULT getCamera(std::uint32_t index, CameraRecord* out) override
    {
        ++calls;
        if (!out)
            return E_POINTER;
        if (index >= records.size())
            return E_INVALIDARG;
        *out = records[index];
        return S_OK;
    }
    CameraModelCode getCameraModelCode() override { return modelCode; }
    const SimilarityTransform* getSimilarity() override { return &similarity; }

    // One camera per input index, at the identity pose with focal 1.
    void setInputIndices(std::initializer_list<std::uint32_t> indices)
    {
        records.clear();
        for (std::uint32_t index : indices) {
            CameraRecord record{};
            record.rotation = Matrix3::identity();
            record.intrinsics.focal = 1.0;
            record.intrinsics.aspect = 1.0;
            record.inputIndex = index;
            records.push_back(record);
        }
    }

    std::vector<CameraRecord> records;
    CameraModelCode modelCode = 0x100;
    SimilarityTransform similarity = SimilarityTransform::identity();
    int calls = 0;
};

// Pixel (x, y) of an image is the four bytes {x, y, 7, 255} (low bytes): a
// copy with a wrong stride or origin shows at once.
class FakeBitmapSource final : public ComObject<FakeBitmapSource, IBitmapSource> {
public:
    HRESULT init(std::uint32_t w, std::uint32_t h)
    {
        width = w;
        height = h;
        return S_OK;
    }
    HRESULT GetSize(std::uint32_t* w, std::uint32_t* h) override
    {
        if (!w || !h)
            return E_POINTER;
        *w = width;
        *h = height;
        return S_OK;
    }
    HRESULT CopyPixels(const BitmapRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                       std::uint8_t* buffer) override
    {
        ++copyCalls;
        if (FAILED(copyResult))
            return copyResult;
        if (rect || !buffer || stride < 4ull * width ||
            static_cast<std::uint64_t>(stride) * height > bufferSize)
            return E_INVALIDARG;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint8_t* p = buffer + static_cast<std::size_t>(y) * stride + 4ull * x;
                p[0] = static_cast<std::uint8_t>(x);
                p[1] = static_cast<std::uint8_t>(y);
                p[2] = 7;
                p[3] = 255;
            }
        return S_OK;
    }

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    HRESULT copyResult = S_OK;
    int copyCalls = 0;
};

class FakeRasterImage final : public ComObject<FakeRasterImage, IRasterImage> {
public:
    HRESULT init(std::uint32_t w, std::uint32_t h)
    {
        width = w;
        height = h;
        pixels.assign(4ull * w * h, 0);
        return S_OK;
    }
    std::uint32_t getWidth() override { return width; }
    std::uint32_t getHeight() override { return height; }
    std::uint32_t getPixelType() override { return kPixelBgra8; }
    HRESULT copyPixels(const ImageRect* rect, void* buffer, std::uint32_t, std::uint32_t stride) override
    {
        if (rect || !buffer)
            return E_INVALIDARG;
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(static_cast<std::uint8_t*>(buffer) + static_cast<std::size_t>(y) * stride,
                        pixels.data() + 4ull * width * y, 4ull * width);
        return S_OK;
    }
    void* getPixels() override { return pixels.data(); }

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Serves every file name as an image of the configured size (the sized
// variant: the requested size); names in `missing` fail to open.
class FakeImageFileAccess final : public ComObject<FakeImageFileAccess, IImageFileAccess> {
public:
    HRESULT openImageFrame(IString* fileName, IBitmapSource** out) override
    {
        ++openFrameCalls;
        return open(fileName, width, height, out);
    }
    HRESULT openImageAsBgra(IString* fileName, IBitmapSource** out) override
    {
        ++openBgraCalls;
        return open(fileName, width, height, out);
    }
    HRESULT openImageAsBgraSized(IString* fileName, std::uint32_t w, std::uint32_t h, IBitmapSource** out) override
    {
        ++openBgraCalls;
        return open(fileName, w, h, out);
    }
    HRESULT createRasterImage(IRasterImage** out, std::uint32_t w, std::uint32_t h, std::uint8_t** pixels) override
    {
        if (!out || !pixels)
            return E_POINTER;
        if (FAILED(createRasterResult))
            return createRasterResult;
        Holder<IRasterImage> raster;
        VM_RETURN_IF_FAILED((createObject<IRasterImage, FakeRasterImage>(raster.put(), w, h)));
        lastRaster = static_cast<FakeRasterImage*>(raster.get());
        *pixels = lastRaster->pixels.data();
        *out = raster.detach();
        return S_OK;
    }

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::u16string> missing;
    std::vector<std::u16string> opened; // names asked for, in order
    HRESULT createRasterResult = S_OK;
    HRESULT copyResult = S_OK; // handed to every source made
    FakeRasterImage* lastRaster = nullptr; // borrowed: alive while the test holds the raster
    int openFrameCalls = 0;
    int openBgraCalls = 0;

private:
    HRESULT open(IString* fileName, std::uint32_t w, std::uint32_t h, IBitmapSource** out)
    {
        if (!out)
            return E_POINTER;
        const std::u16string name = textOf(fileName);
        opened.push_back(name);
        for (const std::u16string& m : missing)
            if (m == name)
                return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        Holder<IBitmapSource> source;
        VM_RETURN_IF_FAILED((createObject<IBitmapSource, FakeBitmapSource>(source.put(), w, h)));
        static_cast<FakeBitmapSource*>(source.get())->copyResult = copyResult;
        *out = source.detach();
        return S_OK;
    }
};

} // namespace vm::testing
