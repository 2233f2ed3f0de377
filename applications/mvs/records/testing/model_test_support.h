// Fixtures of the model-calculation tests: a camera table over given
// descriptions and usages, a key object with a given text and a
// temporary cache folder.
#pragma once

#include "applications/core/text/guid_value.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace vm::testing {

class FakeCameraTable final : public ComObject<FakeCameraTable, ICameraImageSource> {
public:
    // The two vectors are bounded separately: the count follows cameras, while a usage query is
    // checked against usages. A test fills both to the same length, or the last cameras answer
    // E_INVALIDARG when their usage is asked.
    std::vector<CameraDescription> cameras;
    std::vector<CameraUsage> usages;

    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(cameras.size()); }
    HRESULT GetCameraDescription(std::int32_t index, const Vector3*, std::uint32_t downscale,
                                 CameraDescription* out) override
    {
        // A downscale of 0 is refused here because the sizes below are divided by it.
        if (index < 0 || static_cast<std::size_t>(index) >= cameras.size() || downscale == 0)
            return E_INVALIDARG;
        *out = cameras[static_cast<std::size_t>(index)];
        // Integer division drops the remainder, so 96 by 72 at downscale 5 becomes 19 by 14. The
        // matrix and the focal length are handed out unscaled; at downscale 1 the whole record
        // equals the stored one.
        out->width /= downscale;
        out->height /= downscale;
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t index, CameraUsage* out) override
    {
        if (index < 0 || static_cast<std::size_t>(index) >= usages.size())
            return E_INVALIDARG;
        *out = usages[static_cast<std::size_t>(index)];
        return S_OK;
    }
    CameraModelCode GetPixelModelCode() override { return CameraModelCode{}; }
};

class TextKey final : public ComObject<TextKey, IGuidValue> {
public:
    HRESULT init(std::u16string text)
    {
        text_ = std::move(text);
        return S_OK;
    }
    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override
    {
        // The size counts characters and must include the terminator: a text of 6 needs a buffer
        // of 7.
        if (!buffer || size < text_.size() + 1)
            return E_FAIL;
        std::memcpy(buffer, text_.c_str(), (text_.size() + 1) * sizeof(char16_t));
        return S_OK;
    }

private:
    std::u16string text_;
};

inline Holder<IGuidValue> textKey(const std::u16string& text)
{
    Holder<IGuidValue> key;
    EXPECT_EQ(S_OK, (createObject<IGuidValue, TextKey>(key.put(), text)));
    return key;
}

inline std::u16string keyText(IGuidValue* key)
{
    // 300 characters hold the longest cache key, which has 260 with its terminator, so a failure
    // here does not come from the buffer.
    char16_t buffer[300] = {};
    EXPECT_EQ(S_OK, key->FormatText(buffer, 300));
    return buffer;
}

class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // The process number keeps test programs running side by side apart, and the counter does
        // so for several folders within one process.
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("veldmark-mvsmodel-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }
    // The closing slash marks the text as a folder for callers that append file names to it.
    std::u16string wide() const { return utf8ToUtf16(path_.string() + "/"); }

private:
    std::filesystem::path path_;
};

} // namespace vm::testing

namespace vm::testing {

// A provider that hands out nothing; the key and context tests never ask.
class NoImages final : public ComObject<NoImages, ICameraImageProvider> {
public:
    std::uint32_t GetCount() override { return 0; }
    HRESULT GetImageSize(std::int32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT CreateImage(std::uint32_t, std::int32_t, IImageSource**) override { return E_NOTIMPL; }
    HRESULT CreateImageScaled(std::uint32_t, std::int32_t, std::uint32_t, std::uint32_t, IImageSource**) override
    {
        return E_NOTIMPL;
    }
};

} // namespace vm::testing
