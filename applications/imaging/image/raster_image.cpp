/*
 * Keeps a zero-filled, tightly packed pixel block behind a reference-counted object that serves
 * both the program's own image interfaces and WIC's bitmap source. The typed allocation methods
 * all end in one routine that replaces the block and records its layout, and the two copy methods
 * read from that record. Resizing builds on this: the source pixels are wrapped in such an image
 * so that a WIC scaler can pull from it, and the result lands in plain memory or in a second
 * image. An image needs one of the allocation calls before its pixels can be read.
 */
#include "applications/imaging/image/raster_image.h"

#include "applications/core/base/memory.h"
#include "applications/imaging/codecs/codec_support.h"
#include "applications/imaging/codecs/com_scope.h"
#include "applications/imaging/image/imaging_helper.h"
#include "libraries/devodedozovore/include/devodedozovore.h"

#include <cstdlib>
#include <cstring>

using Orvanta::DevodEdozoVore::CreateImagingFactory;

namespace vm {

namespace {

// The pixel block is 16-byte aligned for vector code.
void* allocateAligned(std::uint64_t bytes)
{
    // Sizes above 2^40 bytes are refused before the allocator is asked. The rest is rounded up
    // because aligned_alloc wants a multiple of the alignment: 20 bytes become 32. An empty image
    // still gets 16 bytes, so a null block means failure and not emptiness.
    if (bytes > (std::uint64_t(1) << 40))
        return nullptr;
    const std::size_t rounded = std::size_t((bytes + 15) & ~std::uint64_t(15));
    return std::aligned_alloc(16, rounded ? rounded : 16);
}

// An unchecked downcast: it holds only for images built on RasterImageBase, so another
// implementation of IRasterImage must not reach the free allocation functions below.
RasterImageBase* ours(IRasterImage* image) { return static_cast<RasterImageBase*>(image); }

} // namespace

RasterImageBase::~RasterImageBase() { freePixels(); }

// Clearing the pointer makes a second call harmless, which matters because both allocate and the
// destructor come through here.
void RasterImageBase::freePixels()
{
    std::free(pixels_);
    pixels_ = nullptr;
}

HRESULT RasterImageBase::QueryInterface(const IID& iid, void** out)
{
    void* answer = nullptr;
    // IUnknown is answered with the same pointer on each query, as COM's identity rule demands.
    // The casts matter because the answer travels as void*: each interface base may sit at a
    // different address within the object.
    if (iid == IID_IUnknown || iid == IImageSource::IID_ || iid == IRasterImage::IID_)
        answer = static_cast<IRasterImage*>(this);
    else if (iid == IImageByteSize::IID_)
        answer = static_cast<IImageByteSize*>(this);
    else if (iid == IWICBitmapSource::IID_)
        answer = static_cast<IWICBitmapSource*>(this);
    else
        return E_NOINTERFACE;
    // A null `out` turns the call into a plain test for support, and no reference is taken.
    if (out) {
        *out = answer;
        static_cast<IRasterImage*>(this)->AddRef();
    }
    return S_OK;
}

HRESULT RasterImageBase::allocate(std::uint32_t type, std::uint32_t channels, std::uint32_t bytesPerPixel,
                                  std::uint32_t width, std::uint32_t height)
{
    // The old block goes first, so pointers obtained from it earlier are dead after this call,
    // even when it fails. The new size and type are recorded before the allocation; after a
    // failure they describe pixels that do not exist, and copyPixels then answers E_UNEXPECTED for
    // a non-empty image.
    freePixels();
    width_ = width;
    height_ = height;
    channels_ = channels;
    bytesPerPixel_ = bytesPerPixel;
    pixelType_ = type;
    const std::uint64_t bytes = std::uint64_t(width) * height * bytesPerPixel;
    pixels_ = allocateAligned(bytes);
    if (!pixels_)
        return E_FAIL;
    std::memset(pixels_, 0, std::size_t(bytes));
    return S_OK;
}

HRESULT RasterImageBase::allocRgba8Pixels(std::uint32_t width, std::uint32_t height)
{
    // The block is recorded as BGRA, whatever the method's name says. GetPixelFormat depends on
    // this code to offer the image to WIC.
    return allocate(kPixelBgra8, 4, 4, width, height);
}
HRESULT RasterImageBase::allocRgbaFloatPixels(std::uint32_t width, std::uint32_t height)
{
    return allocate(kPixelRgbaFloat, 4, 16, width, height);
}
HRESULT RasterImageBase::allocGrayFloatPixels(std::uint32_t width, std::uint32_t height)
{
    return allocate(kPixelGrayFloat, 1, 4, width, height);
}
HRESULT RasterImageBase::allocPixelsOfType(std::uint32_t type, std::uint32_t width, std::uint32_t height)
{
    // Only three of the pixel types can be allocated. Any other is refused before allocate runs,
    // so the image keeps its present pixels.
    switch (type) {
    case kPixelBgra8:
        return allocRgba8Pixels(width, height);
    case kPixelRgbaFloat:
        return allocRgbaFloatPixels(width, height);
    case kPixelGrayFloat:
        return allocGrayFloatPixels(width, height);
    default:
        return E_INVALIDARG;
    }
}

std::uint64_t RasterImageBase::getByteSize() { return std::uint64_t(bytesPerPixel_) * width_ * height_; }

HRESULT RasterImageBase::copyPixels(const ImageRect* rect, void* buffer, std::uint32_t bufferSize, std::uint32_t stride)
{
    // Both corners are inclusive. For an empty image this default ends at -1, but the size test
    // below returns before it is used; an explicit rectangle on an empty image fails the range
    // check instead.
    ImageRect r{0, 0, std::int32_t(width_) - 1, std::int32_t(height_) - 1};
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->left > rect->right || rect->top > rect->bottom ||
            std::uint32_t(rect->right) >= width_ || std::uint32_t(rect->bottom) >= height_)
            return E_INVALIDARG;
        r = *rect;
    }
    if (width_ == 0 || height_ == 0)
        return S_OK;
    if (!pixels_)
        return E_UNEXPECTED;
    if (!buffer)
        return E_INVALIDARG;
    const std::uint64_t rowBytes = std::uint64_t(r.right - r.left + 1) * bytesPerPixel_;
    const std::uint32_t rows = std::uint32_t(r.bottom - r.top + 1);
    // Some callers pass no size; where one is given, it must hold the rows.
    if (bufferSize != 0 && (stride < rowBytes || std::uint64_t(stride) * (rows - 1) + rowBytes > bufferSize))
        return E_INVALIDARG;
    const std::uint64_t sourceStride = std::uint64_t(width_) * bytesPerPixel_;
    const std::uint8_t* source = static_cast<const std::uint8_t*>(pixels_);
    std::uint8_t* target = static_cast<std::uint8_t*>(buffer);
    for (std::uint32_t y = 0; y < rows; ++y)
        std::memcpy(target + std::size_t(y) * stride,
                    source + sourceStride * (r.top + y) + std::uint64_t(r.left) * bytesPerPixel_,
                    std::size_t(rowBytes));
    return S_OK;
}

HRESULT RasterImageBase::GetSize(std::uint32_t* width, std::uint32_t* height)
{
    if (!width || !height)
        return E_INVALIDARG;
    *width = width_;
    *height = height_;
    return S_OK;
}

HRESULT RasterImageBase::GetPixelFormat(WICPixelFormatGUID* format)
{
    if (!format)
        return E_INVALIDARG;
    // Images of the other pixel types report no WIC format, so a WIC consumer that asks for one
    // gets an error.
    if (pixelType_ != kPixelBgra8)
        return E_NOTIMPL;
    *format = GUID_WICPixelFormat32bppBGRA;
    return S_OK;
}

HRESULT RasterImageBase::GetResolution(double* dpiX, double* dpiY)
{
    if (!dpiX || !dpiY)
        return E_INVALIDARG;
    *dpiX = double(width_);
    *dpiY = double(height_);
    return S_OK;
}

HRESULT RasterImageBase::CopyPalette(IWICPalette*) { return S_OK; }

HRESULT RasterImageBase::CopyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                                    std::uint8_t* buffer)
{
    // The two copy methods take size and stride in opposite orders, and both are 32-bit integers,
    // so a swap would compile unnoticed.
    if (!rect)
        return copyPixels(nullptr, buffer, bufferSize, stride);
    // A rectangle with a zero side copies nothing and succeeds, unless the other side is negative.
    if (rect->Width <= 0 || rect->Height <= 0)
        return rect->Width < 0 || rect->Height < 0 ? E_INVALIDARG : S_OK;
    // Turns origin and size into inclusive corners: X = 2 with Width = 3 covers columns 2 to 4.
    // The sums are made in 64 bits, and the next test rejects those that the narrowing would have
    // wrapped.
    const ImageRect inclusive{rect->X, rect->Y, std::int32_t(std::int64_t(rect->X) + rect->Width - 1),
                              std::int32_t(std::int64_t(rect->Y) + rect->Height - 1)};
    if (std::int64_t(rect->X) + rect->Width - 1 > INT32_MAX || std::int64_t(rect->Y) + rect->Height - 1 > INT32_MAX)
        return E_INVALIDARG;
    return copyPixels(&inclusive, buffer, bufferSize, stride);
}

std::uint32_t RasterImage::AddRef() { return std::uint32_t(refs_.fetch_add(1, std::memory_order_relaxed) + 1); }

std::uint32_t RasterImage::Release()
{
    // Release ordering publishes this thread's writes, and acquire ordering lets the thread that
    // deletes see those of the others. The count is kept in a local because the object may be gone
    // by the return.
    const std::int32_t previous = refs_.fetch_sub(1, std::memory_order_acq_rel);
    if (previous == 1)
        delete this;
    return std::uint32_t(previous - 1);
}

std::uint32_t EmbeddedRasterImage::AddRef() { return std::uint32_t(refs_.fetch_add(1, std::memory_order_relaxed) + 1); }

std::uint32_t EmbeddedRasterImage::Release()
{
    // Unlike RasterImage, reaching zero deletes nothing; the object's lifetime does not follow its
    // count.
    return std::uint32_t(refs_.fetch_sub(1, std::memory_order_acq_rel) - 1);
}

void destroyRasterImage(EmbeddedRasterImage& image) { image.destroy(); }

HRESULT createRasterImage(IRasterImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    RasterImage* image = new (std::nothrow) RasterImage();
    if (!image)
        return E_OUTOFMEMORY;
    // Takes the reference that the caller receives and must release.
    image->AddRef();
    *out = image->primary();
    return S_OK;
}

HRESULT makeRgba8Image(IRasterImage** out, std::uint32_t width, std::uint32_t height)
{
    Holder<IRasterImage> image;
    VM_RETURN_IF_FAILED(createRasterImage(image.put()));
    VM_RETURN_IF_FAILED(ours(image.get())->allocRgba8Pixels(width, height));
    // `out` is tested only after the image is built; on this path the holder releases it again.
    // `*out` is written on success alone.
    if (!out)
        return E_POINTER;
    *out = image.detach();
    return S_OK;
}

HRESULT createRgba8Image(std::uint32_t width, std::uint32_t height, IRasterImage** out)
{
    return makeRgba8Image(out, width, height);
}

HRESULT allocRgba8Pixels(IRasterImage* image, std::uint32_t width, std::uint32_t height)
{
    return image ? ours(image)->allocRgba8Pixels(width, height) : E_INVALIDARG;
}
HRESULT allocRgbaFloatPixels(IRasterImage* image, std::uint32_t width, std::uint32_t height)
{
    return image ? ours(image)->allocRgbaFloatPixels(width, height) : E_INVALIDARG;
}
HRESULT allocGrayFloatPixels(IRasterImage* image, std::uint32_t width, std::uint32_t height)
{
    return image ? ours(image)->allocGrayFloatPixels(width, height) : E_INVALIDARG;
}
HRESULT allocPixelsOfType(IRasterImage* image, std::uint32_t type, std::uint32_t width, std::uint32_t height)
{
    return image ? ours(image)->allocPixelsOfType(type, width, height) : E_INVALIDARG;
}

// ---------------------------------------------------------------------------

HRESULT resizeRgba8Pixels(WICBitmapInterpolationMode mode, std::uint32_t srcWidth, std::uint32_t srcHeight,
                          const void* srcPixels, std::uint32_t fillValue, bool keepAspect, std::uint32_t dstWidth,
                          std::uint32_t dstHeight, void* dstPixels)
{
    if (!srcPixels || !dstPixels)
        return E_INVALIDARG;
    // Equal sizes need no scaler, so this path avoids COM and ignores the mode and the fill value.
    // It comes before the zero-size test, so two empty images of equal size succeed.
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        std::memcpy(dstPixels, srcPixels, std::size_t(srcWidth) * srcHeight * 4);
        return S_OK;
    }
    if (srcWidth == 0 || srcHeight == 0 || dstWidth == 0 || dstHeight == 0)
        return E_INVALIDARG;
    // The scaler takes its stride and buffer size as 32-bit values, so the whole destination must
    // be expressible in one.
    if (std::uint64_t(dstWidth) * 4 * dstHeight > 0xFFFFFFFFu)
        return E_INVALIDARG;

    // The scaler reads from an IWICBitmapSource, not from raw memory, hence this copy of the
    // source into an image of our own.
    Holder<IRasterImage> image;
    VM_RETURN_IF_FAILED(makeRgba8Image(image.put(), srcWidth, srcHeight));
    std::memcpy(image->getPixels(), srcPixels, std::size_t(srcWidth) * srcHeight * 4);
    IWICBitmapSource* bitmap = static_cast<RasterImageBase*>(image.get());

    // A failure here does not stop the work: a thread already in another kind of apartment can
    // still use COM. The result is kept because only a successful call, S_FALSE included, may be
    // balanced by CoUninitialize.
    const HRESULT comInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HRESULT hr;
    {
        // These holders live in an inner block so that the factory and scaler are released before
        // the apartment is left.
        Holder<IWICImagingFactory> factory;
        Holder<IWICBitmapScaler> scaler;
        hr = CreateImagingFactory(factory.put());
        if (SUCCEEDED(hr))
            hr = factory->CreateBitmapScaler(scaler.put());
        std::uint32_t* target = static_cast<std::uint32_t*>(dstPixels);
        const std::uint32_t stride = dstWidth * 4;
        if (SUCCEEDED(hr) && !keepAspect) {
            hr = scaler->Initialize(bitmap, dstWidth, dstHeight, mode);
            if (SUCCEEDED(hr))
                hr = scaler->CopyPixels(nullptr, stride, stride * dstHeight, static_cast<std::uint8_t*>(dstPixels));
        } else if (SUCCEEDED(hr)) {
            // `h` is the height the picture would have at full destination width. For 400 x 300
            // into 200 x 200 it is 150, which fits, so the fit is 200 x 150. For 300 x 400 it is
            // about 267, too tall, so the height rules and the fit is 150 x 200.
            const float h = float(dstWidth) / float(srcWidth) * float(srcHeight);
            std::uint32_t fitWidth, fitHeight;
            if (h > float(dstHeight)) {
                fitWidth = std::uint32_t(float(dstHeight) / float(srcHeight) * float(srcWidth));
                fitHeight = std::uint32_t(float(dstHeight) / float(srcHeight) * float(srcHeight));
            } else {
                fitWidth = std::uint32_t(float(dstWidth) / float(srcWidth) * float(srcWidth));
                fitHeight = std::uint32_t(h);
            }
            // Float rounding must not push the fit outside the destination, and a very thin
            // picture must keep one pixel: 1000 x 1 into 100 x 100 gives h = 0.1, cut to 0 and
            // raised to 1.
            if (fitWidth > dstWidth)
                fitWidth = dstWidth;
            if (fitHeight > dstHeight)
                fitHeight = dstHeight;
            if (fitWidth == 0)
                fitWidth = 1;
            if (fitHeight == 0)
                fitHeight = 1;
            hr = scaler->Initialize(bitmap, fitWidth, fitHeight, mode);
            // The fill must precede the copy, which writes only the fitted area. It also runs when
            // Initialize failed, so the destination then holds the plain fill value.
            for (std::uint64_t i = 0; i < std::uint64_t(dstWidth) * dstHeight; ++i)
                target[i] = fillValue;
            // Rows are spaced by the full destination width, though only fitWidth pixels of each
            // are written. For a 150 x 200 fit in 200 x 200 the size is 800 * 199 + 600 = 159800
            // bytes.
            if (SUCCEEDED(hr))
                hr = scaler->CopyPixels(nullptr, stride, stride * (fitHeight - 1) + fitWidth * 4,
                                        static_cast<std::uint8_t*>(dstPixels));
            if (SUCCEEDED(hr)) {
                if (fitWidth < dstWidth) {
                    const std::uint32_t shift = (dstWidth - fitWidth) / 2;
                    for (std::uint32_t y = 0; y < fitHeight; ++y) {
                        std::uint32_t* row = target + std::size_t(y) * dstWidth;
                        for (std::uint32_t x = fitWidth; x-- > 0;) {
                            row[x + shift] = row[x];
                            row[x] = fillValue;
                        }
                    }
                } else if (fitHeight < dstHeight) {
                    const std::uint32_t shift = (dstHeight - fitHeight) / 2;
                    for (std::uint32_t y = fitHeight; y-- > 0;) {
                        std::memcpy(target + std::size_t(y + shift) * dstWidth, target + std::size_t(y) * dstWidth,
                                    std::size_t(dstWidth) * 4);
                        for (std::uint32_t x = 0; x < dstWidth; ++x)
                            target[std::size_t(y) * dstWidth + x] = fillValue;
                    }
                }
            }
        }
    }
    if (SUCCEEDED(comInit))
        CoUninitialize();
    return hr;
}

HRESULT createResizedImage(WICBitmapInterpolationMode mode, std::uint32_t srcWidth, std::uint32_t srcHeight,
                           const void* srcPixels, std::uint32_t fillValue, bool keepAspect, std::uint32_t dstWidth,
                           std::uint32_t dstHeight, IRasterImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The resize writes straight into the new image's block. If it fails, the holder drops that
    // image and the caller keeps the null set above.
    Holder<IRasterImage> image;
    VM_RETURN_IF_FAILED(makeRgba8Image(image.put(), dstWidth, dstHeight));
    VM_RETURN_IF_FAILED(resizeRgba8Pixels(mode, srcWidth, srcHeight, srcPixels, fillValue, keepAspect, dstWidth,
                                          dstHeight, image->getPixels()));
    *out = image.detach();
    return S_OK;
}

} // namespace vm
