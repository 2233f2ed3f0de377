/*
 * Picks a pixel-format factory by code, derives a camera matrix from a source that has no bitmap
 * behind it, and streams a source into an image encoder. The path version of the writer only makes
 * the encoder and hands it on; the encoder version settles size and pixel format on a new frame,
 * then for each strip renders with CopyRows, packs in place if a channel must go, and passes the
 * rows to WritePixels. One strip buffer serves the whole image. The frame is committed before the
 * encoder, and a failure before that returns with neither committed.
 */
#include "applications/imaging/camera/undistorted_image_output.h"

#include "applications/core/base/memory.h"
#include "applications/imaging/image/imaging_helper.h"

#include <cstring>
#include <limits>

namespace vm {
namespace {

// One 16-byte aligned block, freed however the scope is left.
class AlignedBlock {
public:
    // A constructor cannot return an error, so whoever creates the block must test get() for null
    // before using it.
    explicit AlignedBlock(std::size_t bytes) : block_(static_cast<std::uint8_t*>(allocateAlignedBlock(bytes, 16))) {}
    ~AlignedBlock() { freeBlock(block_); }
    // A copy would make two owners free the same block.
    AlignedBlock(const AlignedBlock&) = delete;
    AlignedBlock& operator=(const AlignedBlock&) = delete;
    std::uint8_t* get() const { return block_; }

private:
    std::uint8_t* block_;
};

// Moves the first `keep` bytes of every `from`-byte pixel together, front
// to back: each target lies at or before its source, so nothing is read
// after it was overwritten.
void dropLastChannel(std::uint8_t* pixels, std::uint64_t count, std::uint32_t from, std::uint32_t keep)
{
    // With from 4 and keep 3, pixel 1 moves from bytes 4-6 to bytes 3-5. Source and target
    // overlap, hence memmove rather than memcpy.
    for (std::uint64_t i = 0; i < count; ++i)
        std::memmove(pixels + i * keep, pixels + i * from, keep);
}

} // namespace

HRESULT createUndistortedSource(std::uint32_t formatCode, IWICBitmapSource* source, CameraModelCode code,
                                const CameraIntrinsics* intrinsics, std::int32_t fitMode, std::int32_t resolutionMode,
                                std::int32_t principalMode, IUndistortedBitmapSource** out,
                                const std::uint32_t* sourceSize)
{
    UndistortedSourceFactory factory = nullptr;
    switch (formatCode) {
    case kUndistortedBgra8:
        factory = createUndistortedSourceBGRA8;
        break;
    case kUndistortedRgbaFloat:
        factory = createUndistortedSourceRGBAFloat;
        break;
    case kUndistortedRgba16:
        factory = createUndistortedSourceRGBA16;
        break;
    case kUndistortedRgb16:
        factory = createUndistortedSourceRGB16;
        break;
    case kUndistortedRgbaHalf:
        factory = createUndistortedSourceRGBAHalf;
        break;
    default:
        // Cleared so that a caller ignoring the result does not find a stale pointer.
        if (out)
            *out = nullptr;
        return E_INVALIDARG;
    }
    return factory(source, code, intrinsics, fitMode, resolutionMode, principalMode, out, sourceSize);
}

HRESULT computeUndistortedCameraMatrix(CameraModelCode code, const CameraIntrinsics& intrinsics,
                                       std::uint32_t sourceWidth, std::uint32_t sourceHeight,
                                       std::uint32_t outputWidth, std::uint32_t outputHeight, double* matrix)
{
    if (!matrix)
        return E_POINTER;
    // With a null bitmap there is nothing to ask for a size, so it is passed explicitly.
    const std::uint32_t size[2] = {sourceWidth, sourceHeight};
    Holder<IUndistortedBitmapSource> source;
    VM_RETURN_IF_FAILED(createUndistortedSourceBGRA8(nullptr, code, &intrinsics, kUndistortFitInner,
                                                     kUndistortFitToSource, 1, source.put(), size));
    // Must come before the matrix is read. It returns no status, so a geometry failure shows up at
    // GetWindowMatrix.
    source->SetOutputSize(outputWidth, outputHeight);
    // Read into a local first, so a failure leaves the caller's matrix untouched.
    double k[9];
    VM_RETURN_IF_FAILED(source->GetWindowMatrix(k));
    std::memcpy(matrix, k, sizeof(k));
    return S_OK;
}

HRESULT writeImageInStrips(IUndistortedBitmapSource* source, const char16_t* path, const GUID& container,
                           const GUID& filePixelFormat, const void* fill)
{
    if (!source || !path)
        return E_INVALIDARG;
    ImagingHelper helper;
    Holder<IWICBitmapEncoder> encoder;
    VM_RETURN_IF_FAILED(helper.createImageFileEncoder(path, container, encoder.put()));
    return writeImageStripsToEncoder(source, encoder.get(), filePixelFormat, fill);
}

HRESULT writeImageStripsToEncoder(IUndistortedBitmapSource* source, IWICBitmapEncoder* encoder,
                                  const GUID& filePixelFormat, const void* fill)
{
    if (!source || !encoder)
        return E_INVALIDARG;
    const Holder<IUndistortedBitmapSource> held(source); // kept for the whole call
    std::uint32_t width = 0, height = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&width, &height));
    const GUID sourceFormat = source->GetPixelFormat();

    Holder<IWICBitmapFrameEncode> frame;
    VM_RETURN_IF_FAILED(encoder->CreateNewFrame(frame.put(), nullptr));
    if (!frame)
        return E_FAIL;
    // WIC wants Initialize before size and format are set, and those before the first WritePixels.
    VM_RETURN_IF_FAILED(frame->Initialize(nullptr));
    VM_RETURN_IF_FAILED(frame->SetSize(width, height));
    // SetPixelFormat may replace its argument with the nearest format the encoder supports, so a
    // copy is passed and compared afterwards.
    GUID offered = filePixelFormat;
    VM_RETURN_IF_FAILED(frame->SetPixelFormat(&offered));
    if (offered != filePixelFormat)
        return E_INVALIDARG;

    std::uint32_t fileBytes = 0, sourceBytes = 0;
    VM_RETURN_IF_FAILED(bytesPerPixelOfFormat(filePixelFormat, &fileBytes));
    VM_RETURN_IF_FAILED(bytesPerPixelOfFormat(sourceFormat, &sourceBytes));
    const bool same = sourceFormat == filePixelFormat;
    // In both conversions the kept channels already have the right order and depth, so cutting
    // each pixel from 4 to 3 or from 8 to 6 bytes is enough.
    const bool bgraToBgr =
        sourceFormat == GUID_WICPixelFormat32bppBGRA && filePixelFormat == GUID_WICPixelFormat24bppBGR;
    const bool halfToRgb =
        sourceFormat == GUID_WICPixelFormat64bppRGBAHalf && filePixelFormat == GUID_WICPixelFormat48bppRGBHalf;
    if (!same && !bgraToBgr && !halfToRgb)
        return E_NOTIMPL;

    // Strides and sizes travel as 32-bit values to the frame.
    const std::uint64_t fileStride = std::uint64_t(width) * fileBytes;
    const std::uint64_t sourceStride = std::uint64_t(width) * sourceBytes;
    // The source stride is never smaller than the file stride, so this one test also keeps the
    // narrowing casts at WritePixels lossless. At 4 bytes per pixel the widest image accepted is
    // 33554431 pixels.
    if (sourceStride * kUndistortedStripRows > std::numeric_limits<std::uint32_t>::max())
        return E_OUTOFMEMORY;
    // Sized by the source's pixels, since CopyRows fills the strip before any channel is dropped.
    AlignedBlock strip(saturatingBytes(sourceStride, kUndistortedStripRows));
    if (!strip.get())
        return E_OUTOFMEMORY;
    // Sixteen bytes hold one pixel of the widest source format, four floats.
    alignas(16) std::uint8_t back[16] = {};
    if (fill && sourceBytes <= sizeof(back))
        std::memcpy(back, fill, sourceBytes);

    for (std::uint32_t row = 0; row < height; row += kUndistortedStripRows) {
        // The last strip may be short: height 70 gives strips of 32, 32 and 6 rows.
        const std::uint32_t rows = height - row < kUndistortedStripRows ? height - row : kUndistortedStripRows;
        VM_RETURN_IF_FAILED(source->CopyRows(row, rows, strip.get(), back));
        if (!same)
            dropLastChannel(strip.get(), std::uint64_t(width) * rows, sourceBytes, fileBytes);
        // Packing treats the strip as one run of pixels, so rows follow each other without gaps at
        // the file stride. WritePixels appends below the rows already written, which is why strips
        // go top to bottom.
        VM_RETURN_IF_FAILED(frame->WritePixels(rows, static_cast<std::uint32_t>(fileStride),
                                               static_cast<std::uint32_t>(fileStride * rows), strip.get()));
    }
    VM_RETURN_IF_FAILED(frame->Commit());
    return encoder->Commit();
}

} // namespace vm
