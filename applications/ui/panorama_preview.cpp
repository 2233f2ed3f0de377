/*
 * Works out where a panorama preview's parts go and decodes the panorama at a matching size. The
 * layout picks a sketch, the sketch is fitted into the client, and the panorama is fitted into the
 * placed sketch; what the sketch leaves free becomes margins. Decoding is separate and depends
 * only on the image and client sizes, so its pixel size is an input to the geometry. Decoded
 * pixels keep straight alpha, and premultiplying them is a step of its own. No state is kept
 * between calls.
 */
#include "applications/ui/panorama_preview.h"

#include "applications/core/base/object_model.h"
#include "applications/imaging/frames/frame_decoding.h"
#include "applications/imaging/image/imaging_helper.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

namespace vm {

namespace {

// (left, top, right, bottom) in the sheet, by layout.
constexpr std::array<std::array<std::int32_t, 4>, kPanoramaLayoutCount> kSpriteEdges{{
    {0, 0, 216, 162},
    {216, 0, 378, 216},
    {378, 0, 594, 162},
    {594, 0, 756, 216},
    {756, 0, 972, 36},
    {972, 0, 1008, 216},
    {756, 36, 972, 180},
    {1008, 0, 1418, 204},
    {1418, 0, 1674, 256},
}};

// Wider than this a panorama's rows no longer fit a 32-bit byte count.
constexpr std::int64_t kMaxPreviewSide = std::numeric_limits<std::int32_t>::max() / 4;

} // namespace

bool panoramaLayoutSprite(std::int32_t layout, PreviewRect* out)
{
    if (layout < 0 || layout >= kPanoramaLayoutCount || !out)
        return false;
    // The table holds edges while the result holds sizes: layout 6 has edges 756, 36, 972, 180 and
    // gives 216 x 144 at (756, 36).
    const auto& edges = kSpriteEdges[static_cast<std::size_t>(layout)];
    *out = {edges[0], edges[1], edges[2] - edges[0], edges[3] - edges[1]};
    return true;
}

bool panoramaHatchBitSet(std::int32_t x, std::int32_t y)
{
    // The unsigned cast makes negative coordinates continue the pattern, -1 falling on row 3. For
    // y = 1 the first word shifted by 16 ends in DD, so the bits are 1101; x = 2 then reads bit 1,
    // which is clear.
    const std::uint32_t row = static_cast<std::uint32_t>(y) & 3;
    const std::uint32_t word = kPanoramaHatchWords[row / 2] >> (16 * (row % 2));
    // The row's first byte holds the pattern in its high nibble.
    const std::uint32_t bits = (word & 0xFF) >> 4;
    return (bits >> (3 - (static_cast<std::uint32_t>(x) & 3))) & 1;
}

PreviewRect fitCentred(std::int64_t width, std::int64_t height, const PreviewRect& box)
{
    PreviewRect fitted{box.x, box.y, 0, 0};
    if (width <= 0 || height <= 0 || box.empty())
        return fitted;
    // Compares the aspect ratios by cross-multiplying in 64 bits, with no rounding. For 216 x 162
    // in a 400 x 200 box, 43200 < 64800, so the height fills the box, the width is 43200 / 162 =
    // 266 and the left offset is 67. A very thin shape can truncate to a side of 0, which makes
    // the result empty.
    if (width * box.height >= height * box.width) {
        fitted.width = box.width;
        fitted.height = static_cast<std::int32_t>(height * box.width / width);
    } else {
        fitted.height = box.height;
        fitted.width = static_cast<std::int32_t>(width * box.height / height);
    }
    fitted.x = box.x + (box.width - fitted.width) / 2;
    fitted.y = box.y + (box.height - fitted.height) / 2;
    return fitted;
}

HRESULT panoramaPreviewSize(std::uint32_t imageWidth, std::uint32_t imageHeight, std::int32_t clientWidth,
                            std::int32_t clientHeight, std::int32_t* width, std::int32_t* height)
{
    if (!width || !height)
        return E_POINTER;
    *width = 0;
    *height = 0;
    // A side of 0 would divide by zero below.
    if (imageWidth == 0 || imageHeight == 0 || clientWidth <= 0 || clientHeight <= 0)
        return E_INVALIDARG;
    const double w = imageWidth;
    const double h = imageHeight;
    double fittedWidth = clientWidth;
    double fittedHeight = clientHeight;
    // The image's own shape picks the side to fill, not the client's, so the other side can exceed
    // the client: 2000 x 1000 in 800 x 300 gives 800 x 400. A square image goes by the height.
    if (imageHeight < imageWidth)
        fittedHeight = static_cast<double>(clientWidth) / w * h;
    else
        fittedWidth = static_cast<double>(clientHeight) / h * w;
    // Truncated, but a sliver of a panorama keeps one row or column.
    const auto side = [](double value) {
        // Clamped before the cast, because converting a double outside the integer's range is
        // undefined. An image of 10000 x 2 at width 800 computes a height of 0.16 and gets 1.
        return static_cast<std::int32_t>(std::clamp(value, 1.0, static_cast<double>(kMaxPreviewSide)));
    };
    *width = side(fittedWidth);
    *height = side(fittedHeight);
    return S_OK;
}

HRESULT panoramaPreviewGeometry(std::int32_t layout, std::int32_t clientWidth, std::int32_t clientHeight,
                                std::int32_t pixelWidth, std::int32_t pixelHeight, PanoramaPreviewGeometry* out)
{
    if (!out)
        return E_POINTER;
    // Built in a local, so a bad layout leaves the caller's geometry untouched.
    PanoramaPreviewGeometry geometry;
    if (!panoramaLayoutSprite(layout, &geometry.sprite))
        return E_INVALIDARG;
    const PreviewRect client{0, 0, std::max(clientWidth, 0), std::max(clientHeight, 0)};
    geometry.placed = fitCentred(geometry.sprite.width, geometry.sprite.height, client);
    const PreviewRect& placed = geometry.placed;
    if (!placed.empty()) {
        PreviewRect before;
        PreviewRect after;
        // The fit fills at least one side of the client, so margins are needed along one axis
        // only. An odd spare pixel goes to the second margin: a 216 x 162 sketch in a 401 x 300
        // client is 400 wide at x = 0, leaving margins 0 and 1 wide, and both are dropped.
        if (placed.width < client.width) {
            before = {0, 0, placed.x, client.height};
            after = {placed.x + placed.width, 0, client.width - placed.x - placed.width, client.height};
        } else {
            before = {0, 0, client.width, placed.y};
            after = {0, placed.y + placed.height, client.width, client.height - placed.y - placed.height};
        }
        // A margin of one pixel lies under the frame.
        for (const PreviewRect& margin : {before, after})
            if (margin.width > 1 && margin.height > 1)
                geometry.margins.push_back(margin);
        geometry.picture = fitCentred(pixelWidth, pixelHeight, placed);
    }
    *out = std::move(geometry);
    return S_OK;
}

HRESULT decodePanoramaPreview(IWICBitmapSource* source, std::int32_t clientWidth, std::int32_t clientHeight,
                              PanoramaPreviewPixels& out)
{
    out.clear();
    if (!source)
        return E_INVALIDARG;
    std::uint32_t imageWidth = 0;
    std::uint32_t imageHeight = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&imageWidth, &imageHeight));
    std::int32_t width = 0;
    std::int32_t height = 0;
    VM_RETURN_IF_FAILED(panoramaPreviewSize(imageWidth, imageHeight, clientWidth, clientHeight, &width, &height));

    Holder<IWICBitmapSource> bgra;
    // Converted before scaling so that the scaler's output has the four bytes per pixel that the
    // stride and buffer size below rely on.
    VM_RETURN_IF_FAILED(convertToPixelFormat(GUID_WICPixelFormat32bppBGRA, source, bgra.put()));
    ImagingHelper helper;
    Holder<IWICBitmapScaler> scaler;
    VM_RETURN_IF_FAILED(helper.createBitmapScaler(scaler.put()));
    if (!scaler)
        return E_FAIL;
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    VM_RETURN_IF_FAILED(scaler->Initialize(bgra.get(), w, h, WICBitmapInterpolationModeFant));

    // Each side is at most a quarter of the 32-bit maximum, so w * 4 fits in 32 bits and this
    // product in 64. CopyPixels takes a 32-bit buffer size, hence the check: 40000 x 30000 needs
    // 4.8 billion bytes and is refused.
    const std::uint64_t bytes = static_cast<std::uint64_t>(w) * h * 4;
    if (bytes > std::numeric_limits<std::uint32_t>::max())
        return E_OUTOFMEMORY;
    std::vector<std::uint8_t> pixels;
    try {
        pixels.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const WICRect rect{0, 0, width, height};
    // WIC does its work when pixels are pulled, so damage in the image data may show only here.
    // The buffer moves to the caller after this succeeds, which keeps a failed decode from leaving
    // partial pixels.
    VM_RETURN_IF_FAILED(scaler->CopyPixels(&rect, w * 4, static_cast<std::uint32_t>(bytes), pixels.data()));
    out.bytes = std::move(pixels);
    out.width = width;
    out.height = height;
    return S_OK;
}

HRESULT loadPanoramaPreviewFile(const char16_t* path, std::int32_t clientWidth, std::int32_t clientHeight,
                                PanoramaPreviewPixels& out)
{
    // Cleared before opening, so a file that cannot be opened does not leave an earlier preview
    // behind.
    out.clear();
    if (!path)
        return E_INVALIDARG;
    ImagingHelper helper;
    Holder<IWICBitmapSource> frame;
    VM_RETURN_IF_FAILED(helper.openImageFrame(path, frame.put()));
    if (!frame)
        return E_FAIL;
    return decodePanoramaPreview(frame.get(), clientWidth, clientHeight, out);
}

void premultiplyPixels(std::span<std::uint8_t> pixels)
{
    // Bytes after the last whole pixel are left alone. A value of 200 at alpha 128 becomes 25600 /
    // 255 = 100, and opaque pixels stay as they are. Run it once per buffer, as a second pass
    // would scale the 100 down to 50.
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const unsigned alpha = pixels[i + 3];
        for (std::size_t c = 0; c < 3; ++c)
            pixels[i + c] = static_cast<std::uint8_t>(pixels[i + c] * alpha / 255);
    }
}

} // namespace vm
