// The panorama cutter object and its parallel cut-and-encode driver.
#include "libraries/devodedozovore/panorama_cutter.h"

#include "applications/core/base/memory.h"
#include "applications/core/tasks/parallel.h"
#include "applications/imaging/codecs/factory/imaging_factory.h"
#include "applications/imaging/codecs/wic_types.h"
#include "libraries/devodedozovore/exr_codec.h"
#include "libraries/devodedozovore/panorama_cut.h"
#include "platform/result_text.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace vm::panorama {
namespace {

using Orvanta::DevodEdozoVore::IImage360Cutter;

// The channel order and size named here must match what cutView writes for the same code, since
// the pixels go to the encoder as raw bytes. Code 4 takes the default; callers check the code
// first.
const GUID& pixelFormatOfCode(std::int32_t code)
{
    switch (code) {
    case 0:
        return GUID_WICPixelFormat32bppBGRA;
    case 1:
        return GUID_WICPixelFormat32bppRGBA;
    case 2:
        return GUID_WICPixelFormat128bppRGBAFloat;
    case 3:
        return GUID_WICPixelFormat8bppGray;
    default:
        return GUID_WICPixelFormat32bppGrayFloat;
    }
}

// Float views keep their samples in TIFF; 8-bit views go to PNG.
const GUID& containerOfCode(std::int32_t code)
{
    return code == 2 || code == 4 ? GUID_ContainerFormatTiff : GUID_ContainerFormatPng;
}

// Encodes one view into a file written under a temporary name; the file
// replaces `path` only when the encoder commits.
HRESULT writeViewFile(IWICImagingFactory* factory, const char16_t* path, const GUID& container, const GUID& format,
                      std::uint32_t side, std::uint32_t stride, unsigned char* pixels)
{
    // A failure at any step returns before the encoder's Commit.
    Holder<IWICStream> file;
    VM_RETURN_IF_FAILED(factory->CreateStream(file.put()));
    VM_RETURN_IF_FAILED(file->InitializeFromFilename(path, WIC_GENERIC_WRITE));
    Holder<IWICBitmapEncoder> encoder;
    VM_RETURN_IF_FAILED(factory->CreateEncoder(container, nullptr, encoder.put()));
    if (!encoder)
        return E_FAIL;
    VM_RETURN_IF_FAILED(encoder->Initialize(file.get(), WICBitmapEncoderNoCache));
    Holder<IWICBitmapFrameEncode> frame;
    VM_RETURN_IF_FAILED(encoder->CreateNewFrame(frame.put(), nullptr));
    VM_RETURN_IF_FAILED(frame->Initialize(nullptr));
    VM_RETURN_IF_FAILED(frame->SetSize(side, side));
    // SetPixelFormat writes back the format the encoder will really use. WritePixels does not
    // convert, so a different answer would store misread pixels and is refused.
    GUID answer = format;
    VM_RETURN_IF_FAILED(frame->SetPixelFormat(&answer));
    if (answer != format)
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    // The stride includes the row padding while the frame is only side pixels wide, so padded
    // pixels stay out of the file. The 32-bit product cannot wrap, because CutToFiles has bounded
    // it.
    VM_RETURN_IF_FAILED(frame->WritePixels(side, stride, side * stride, pixels));
    VM_RETURN_IF_FAILED(frame->Commit());
    // The frame has to be committed before the encoder, which then completes the container.
    return encoder->Commit();
}

bool knownCode(std::int32_t code) { return code >= 0 && code < kPixelTypeCount; }

// Binds one layout and sampling mode to the free functions of the cutter. CutToMemory writes
// straight into the caller's buffer, while CutToFiles works in slices_, which is kept for the next
// call. Calls of CutToFiles on one object must not overlap, as they share that buffer and the size
// members without a lock.
class Image360Cutter final : public exr::LibraryObject<Image360Cutter, IImage360Cutter> {
public:
    HRESULT init(std::uint32_t type, std::uint32_t mode)
    {
        type_ = type;
        mode_ = mode;
        return S_OK;
    }

    ~Image360Cutter() override { freeBlock(slices_); }

    void NormalizeSourceSize(std::uint32_t width, std::uint32_t height, std::uint32_t* widthOut,
                             std::uint32_t* heightOut) override
    {
        // The free function writes through both pointers, so locals stand in and either output may
        // be null.
        std::uint32_t w = 0, h = 0;
        normalizeSourceSize(type_, width, height, &w, &h);
        if (widthOut)
            *widthOut = w;
        if (heightOut)
            *heightOut = h;
    }

    void GetFaceSize(std::uint32_t width, std::uint32_t height, std::uint32_t* viewWidth,
                     std::uint32_t* viewHeight) override
    {
        const std::uint32_t face = faceSizeOf(type_, width, height);
        if (viewWidth)
            *viewWidth = face;
        if (viewHeight)
            *viewHeight = face;
    }

    HRESULT CutToMemory(std::uint32_t srcWidth, std::uint32_t srcHeight, const void* source, std::uint32_t viewWidth,
                        std::uint32_t viewHeight, void* view, std::int32_t pixelTypeCode,
                        std::uint32_t viewIndex) override
    {
        // An unknown pixel code is answered with E_NOTIMPL, other bad arguments with E_INVALIDARG.
        // cutView checks nothing itself, so these tests have to come first.
        if (!knownCode(pixelTypeCode))
            return E_NOTIMPL;
        if (!source || !view || srcWidth == 0 || srcHeight == 0 || viewWidth == 0 || viewHeight == 0 ||
            viewIndex >= kViewCount)
            return E_INVALIDARG;
        // The buffer's size cannot be checked here. It must count padded rows: a 5 x 5 view of
        // 4-byte pixels takes 8 * 5 * 4 = 160 bytes, not 100.
        cutView(type_, mode_, pixelTypeCode, srcWidth, srcHeight, source, viewWidth, viewHeight, view, viewIndex);
        return S_OK;
    }

    HRESULT CutToFiles(const void* source, std::uint32_t srcWidth, std::uint32_t srcHeight, std::int32_t code,
                       const char16_t* const* fileNames, IProgressReportCallback* progress) override;

private:
    // The number of view slices (6 down to 1) the buffer holds for views of
    // `bytesPerView` bytes, growing it when needed.
    HRESULT reserveFaceBuffers(std::uint64_t bytesPerView, std::uint32_t* count);

    std::uint32_t type_ = 0;
    std::uint32_t mode_ = 0;
    std::uint32_t viewWidth_ = 0;
    std::uint32_t viewHeight_ = 0;
    std::uint32_t paddedWidth_ = 0;
    // Bytes behind slices_, and 0 whenever slices_ is null; the two change together.
    std::uint64_t reserved_ = 0;
    void* slices_ = nullptr;
};

// Tries room for six views first and settles for fewer when memory is short, which costs
// parallelism but not the job. Old contents are not kept.
HRESULT Image360Cutter::reserveFaceBuffers(std::uint64_t bytesPerView, std::uint32_t* count)
{
    *count = 0;
    HRESULT last = E_OUTOFMEMORY;
    for (std::uint32_t n = kViewCount; n >= 1; --n) {
        // Bounds the product at 2^62 before it is formed. A smaller n may still fit, hence
        // continue and not return.
        if (bytesPerView > (std::uint64_t(1) << 62) / n) {
            last = E_INVALIDARG;
            continue;
        }
        const std::uint64_t need = bytesPerView * n;
        if (reserved_ >= need) {
            *count = n;
            return S_OK;
        }
        // The old block goes before the new one is requested, so both never occupy memory
        // together. Clearing the pointer and size at once keeps the object consistent if the
        // allocation fails.
        freeBlock(slices_);
        slices_ = nullptr;
        reserved_ = 0;
        if (need > SIZE_MAX) {
            last = E_OUTOFMEMORY;
            continue;
        }
        slices_ = allocateAlignedBlock(static_cast<std::size_t>(need), 16);
        if (slices_) {
            reserved_ = need;
            *count = n;
            return S_OK;
        }
        last = E_OUTOFMEMORY;
    }
    // Carries the reason of the last attempt, the one for a single view.
    return last;
}

HRESULT Image360Cutter::CutToFiles(const void* source, std::uint32_t srcWidth, std::uint32_t srcHeight,
                                   std::int32_t code, const char16_t* const* fileNames,
                                   IProgressReportCallback* progress)
{
    if (!knownCode(code))
        return E_NOTIMPL;
    if (!source || !fileNames)
        return E_INVALIDARG;
    // All six names are checked before any work, so a missing one cannot leave some of the files
    // written.
    for (std::uint32_t v = 0; v < kViewCount; ++v)
        if (!fileNames[v])
            return E_INVALIDARG;
    const std::uint32_t face = faceSizeOf(type_, srcWidth, srcHeight);
    // A source too small for the layout has no views to cut.
    if (face == 0 || srcWidth == 0 || srcHeight == 0)
        return E_INVALIDARG;
    viewWidth_ = viewHeight_ = face;
    paddedWidth_ = paddedWidthOf(face);
    const std::uint32_t pixelBytes = bytesPerPixelOfCode(code);
    const std::uint64_t bytesPerView = std::uint64_t(face) * paddedWidth_ * pixelBytes;
    const std::uint64_t stride64 = std::uint64_t(paddedWidth_) * pixelBytes;
    // The encoder takes the buffer size in 32 bits. With 16-byte pixels a face of 16384 needs
    // 262144 * 16384 = 2^32 bytes, one too many; with 4-byte pixels it needs a quarter of that and
    // passes.
    if (stride64 * face > 0xFFFFFFFFu)
        return E_INVALIDARG;
    std::uint32_t slices = 0;
    VM_RETURN_IF_FAILED(reserveFaceBuffers(bytesPerView, &slices));

    // One writer, its factory made here before any worker starts; the
    // writer makes a new encoder per view.
    Holder<IWICImagingFactory> platform;
    VM_RETURN_IF_FAILED(imaging::createPlatformImagingFactory(platform.put()));
    Holder<IWICImagingFactory> factory;
    VM_RETURN_IF_FAILED(exr::createImageFactoryWrapper(platform.get(), factory.put()));
    const GUID& container = containerOfCode(code);
    const GUID& format = pixelFormatOfCode(code);
    const auto stride = static_cast<std::uint32_t>(stride64);

    // Guards overall and reported, and is held during the progress calls, so that two workers
    // never enter the callback together.
    std::mutex reportLock;
    HRESULT overall = S_OK;
    std::uint32_t reported = 0;
    auto* buffer = static_cast<unsigned char*>(slices_);

    // Cuts and encodes one view. The slice must belong to the calling thread alone for the whole
    // call, because the pixels are read again while encoding.
    auto cutOne = [&](std::uint32_t slice, std::uint32_t view) {
        {
            std::lock_guard<std::mutex> lock(reportLock);
            // After a failure or a cancellation, views not yet begun are skipped; those under way
            // still finish their files.
            if (FAILED(overall))
                return;
        }
        unsigned char* pixels = buffer + slice * bytesPerView;
        cutView(type_, mode_, code, srcWidth, srcHeight, source, face, face, pixels, view);
        // Cutting and encoding run without the lock, so views really proceed in parallel.
        HRESULT hr = writeViewFile(factory.get(), fileNames[view], container, format, face, stride, pixels);
        std::lock_guard<std::mutex> lock(reportLock);
        // A view that succeeds after another has failed reports no progress. A further failure
        // does go on: it is reported and replaces the stored result.
        if (SUCCEEDED(hr) && FAILED(overall))
            return;
        if (SUCCEEDED(hr)) {
            // The count is passed before it is raised, so the calls carry 0 to 5 out of 6, in
            // order of completion and not of view number. A failing answer becomes this view's
            // result and stops the rest.
            hr = reportProgress(progress, reported, kViewCount);
            ++reported;
        }
        if (FAILED(hr)) {
            // A cancellation is passed up, not reported as a failure.
            if (hr != E_ABORT && progress) {
                const std::string text = resultCodeText(hr);
                const std::u16string wide(text.begin(), text.end());
                progress->ReportError(hr, textArgument(wide.c_str()), nullptr);
            }
            overall = hr;
        }
    };

    // Each thread cuts into the slice of its number: no more threads than
    // slices, out of the calling thread's team.
    const ParallelTeam team(std::min<std::int64_t>(slices, ParallelTeam::ofThisThread().size()));
    (void)parallelFor(team, kViewCount, 1, [&](std::uint64_t view, int thread) -> HRESULT {
        // The thread number picks the slice and the loop index the view. With two slices and a
        // team of eight, two threads share the six views, and neither touches the other's slice.
        cutOne(static_cast<std::uint32_t>(thread), static_cast<std::uint32_t>(view));
        return S_OK;
    });
    // The loop body answers S_OK in all cases, so the outcome travels through overall and the
    // value of parallelFor is dropped.
    return overall;
}

} // namespace
} // namespace vm::panorama

namespace Orvanta::DevodEdozoVore {

// Range-checks both values before they reach init, which stores them unchecked. An unsupported
// value is refused before out is looked at, so in that case *out stays as it was.
HRESULT createImage360Cutter(std::uint32_t projectionType, std::uint32_t interpolationMode, IImage360Cutter** out)
{
    if (projectionType >= vm::panorama::kProjectionTypeCount || interpolationMode > vm::panorama::kBilinear)
        return E_NOTIMPL;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return vm::createObject<IImage360Cutter, vm::panorama::Image360Cutter>(out, projectionType, interpolationMode);
}

} // namespace Orvanta::DevodEdozoVore
