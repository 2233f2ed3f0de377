/*
 * Writes an image as a 32-bit BGRA PNG, encoding it into a temporary file beside the target and
 * then renaming that over the target, so a failed encode leaves an existing target untouched.
 */
#include "applications/app/jobs/exports/png_thumbnail.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "platform/wide_text.h"

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace vm {

HRESULT writePngThumbnail(const char16_t* path, IRasterImage* image)
{
    if (!path || !*path || !image)
        return E_INVALIDARG;
    Holder<IWICBitmapSource> source;
    // The image has to offer the WIC bitmap interface too; otherwise the call fails before any
    // file is touched.
    VM_RETURN_IF_FAILED(image->QueryInterface(iidOf<IWICBitmapSource>(), reinterpret_cast<void**>(source.put())));
    Holder<IWICBitmapSource> bgra;
    VM_RETURN_IF_FAILED(convertToPixelFormat(GUID_WICPixelFormat32bppBGRA, source.get(), bgra.put()));
    std::uint32_t width = 0, height = 0;
    VM_RETURN_IF_FAILED(bgra->GetSize(&width, &height));
    if (width == 0 || height == 0 || width > 65535 || height > 65535)
        return E_INVALIDARG;
    std::string pixels;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // Widened before multiplying, so the product is not formed in 32 bits. A 1024 x 768 image
        // takes 3145728 bytes in rows of 4096.
        pixels.resize(std::size_t(width) * height * 4);
        return S_OK;
    }));
    VM_RETURN_IF_FAILED(bgra->CopyPixels(nullptr, width * 4, static_cast<std::uint32_t>(pixels.size()),
                                         reinterpret_cast<std::uint8_t*>(pixels.data())));

    const std::filesystem::path target(utf16ToUtf8(path));
    std::random_device seed;
    // The same folder keeps the rename within one volume. With the number 4711, "a.png" is first
    // written as "a.png.4711.tmp".
    const std::filesystem::path temporary = target.parent_path() / (target.filename().string() + "." +
                                                                    std::to_string(seed() % 1000000u) + ".tmp");
    ImagingHelper helper;
    HRESULT hr = helper.writeImageFile(utf8ToUtf16(temporary.string()).c_str(), GUID_ContainerFormatPng,
                                       GUID_WICPixelFormat32bppBGRA, width, height, width * 4, pixels.data());
    std::error_code error;
    if (SUCCEEDED(hr)) {
        // The error_code form reports a failure without throwing; whatever the cause, the caller
        // gets E_FAIL.
        std::filesystem::rename(temporary, target, error);
        if (error)
            hr = E_FAIL;
    }
    // Covers a failed encode and a failed rename alike. An error from the removal is ignored, so
    // hr keeps the first failure.
    if (FAILED(hr))
        std::filesystem::remove(temporary, error);
    return hr;
}

} // namespace vm
