/*
 * Tests tile images at the level of one pixel block, of one tile's alpha, and of a whole image
 * opened from a tile file header or fetched as a per-kind decode object. Pixel blocks are built by
 * holderOf and read back by pixelsOf, while GreyPlane stands in for a decoded alpha plane. Much of
 * what is checked is ownership: several calls consume the reference passed to them, so the tests
 * add one first or hand theirs over with detach(). The refusal cases matter as much as the
 * successes, since they fix the error codes and what the outputs hold after a failure.
 */
#include "applications/ui/views2d/tiled_image.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/ui/views2d/deep_zoom_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vm {
namespace {

// Copies the whole vector whatever w and h say, so `pixels` must not hold more than w * h words.
// EXPECT does not stop the test, which is why the holder is checked again before use.
Holder<ILoaderImage> holderOf(std::uint32_t w, std::uint32_t h, const std::vector<std::uint32_t>& pixels)
{
    Holder<ILoaderImage> holder;
    EXPECT_EQ(S_OK, createSharedArrayHolder(holder.put(), w, h));
    std::uint32_t* p = nullptr;
    if (holder && SUCCEEDED(holder->getPixels(&p)))
        std::memcpy(p, pixels.data(), pixels.size() * 4);
    return holder;
}

// The words are copied out, so the result stays valid when the holder is changed or released.
// Widening w first keeps w * h from being computed in 32 bits.
std::vector<std::uint32_t> pixelsOf(ILoaderImage* holder)
{
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    std::uint32_t* p = nullptr;
    EXPECT_EQ(S_OK, holder->getSize(&w, &h));
    EXPECT_EQ(S_OK, holder->getPixels(&p));
    return std::vector<std::uint32_t>(p, p + std::size_t(w) * h);
}

// An 8-bit grey plane as the alpha decoder hands it over.
class GreyPlane final : public ComObject<GreyPlane, IWICBitmapSource> {
public:
    // Receives the size and bytes given to createObject. Nothing checks that `bytes` holds w * h
    // entries, so the caller must match them.
    HRESULT init(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> bytes)
    {
        w_ = w;
        h_ = h;
        bytes_ = std::move(bytes);
        return S_OK;
    }
    HRESULT GetSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = w_;
        *h = h_;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override
    {
        *f = GUID_WICPixelFormat8bppGray;
        return S_OK;
    }
    HRESULT GetResolution(double*, double*) override { return E_NOTIMPL; }
    HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT CopyPixels(const WICRect*, std::uint32_t stride, std::uint32_t size, std::uint8_t* buffer) override
    {
        // One byte per pixel makes the row stride equal to the width. The rectangle is ignored:
        // the whole plane is copied on each successful call.
        if (stride != w_ || size < bytes_.size())
            return E_INVALIDARG;
        std::memcpy(buffer, bytes_.data(), bytes_.size());
        return S_OK;
    }

private:
    std::uint32_t w_ = 0;
    std::uint32_t h_ = 0;
    std::vector<std::uint8_t> bytes_;
};

TEST(TiledImage, PixelHolderAndBitmapSourceCopyOnlyWholeRows)
{
    // Multiplying by an odd constant modulo 2^32 gives each index its own value, so rows copied
    // from a wrong offset cannot pass the memcmp below.
    std::vector<std::uint32_t> pixels(256 * 256);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint32_t>(i * 2654435761u);
    Holder<ILoaderImage> holder = holderOf(256, 256, pixels);
    EXPECT_EQ(256u * 256u * 4u, holder->getByteSize());
    EXPECT_EQ(S_FALSE, holder->persist(nullptr, nullptr));

    Holder<IWICBitmapSource> source;
    // createTileBitmapSource consumes the reference it is given, so one is added for it and
    // `holder` keeps its own.
    ILoaderImage* given = holder.get();
    given->AddRef();
    ASSERT_EQ(S_OK, createTileBitmapSource(source.put(), given));
    WICPixelFormatGUID format{};
    ASSERT_EQ(S_OK, source->GetPixelFormat(&format));
    EXPECT_TRUE(format == GUID_WICPixelFormat32bppBGRA);
    EXPECT_EQ(E_NOTIMPL, source->GetResolution(nullptr, nullptr));

    // Five rows of 256 pixels at 4 bytes are 5 * 1024 = 5120 bytes. Starting at row 5 also makes
    // the source offset 5120. The 0xEE fill exposes a call that reports success without copying.
    std::vector<std::uint8_t> buffer(5120, 0xEE);
    const WICRect rows{0, 5, 256, 5};
    ASSERT_EQ(S_OK, source->CopyPixels(&rows, 1024, 5120, buffer.data()));
    EXPECT_EQ(0, std::memcmp(buffer.data(), reinterpret_cast<const std::uint8_t*>(pixels.data()) + 5120, 5120));

    // Rows are copied whole or not at all. The half-width case has a stride and size that fit its
    // own rectangle (128 * 4 = 512, times 5 = 2560) and is still refused. Row 252 plus 5 rows ends
    // at 257, one past the image.
    struct Refused {
        WICRect rect;
        std::uint32_t stride;
        std::uint32_t size;
    } refused[] = {
        {{0, 5, 256, 5}, 1020, 5120}, // another stride
        {{0, 5, 256, 5}, 1024, 5119}, // buffer one byte short
        {{1, 5, 255, 5}, 1024, 5120}, // not from column 0
        {{0, 5, 128, 5}, 512, 2560}, // not the full width
        {{0, 252, 256, 5}, 1024, 5120}, // past the last row
        {{0, -1, 256, 1}, 1024, 1024},
    };
    for (const Refused& r : refused)
        EXPECT_EQ(E_UNEXPECTED, source->CopyPixels(&r.rect, r.stride, r.size, buffer.data()))
            << r.rect.X << "," << r.rect.Y;
    // In WIC a null rectangle means the whole bitmap; here, with room for five rows, it is refused
    // like the others.
    EXPECT_EQ(E_UNEXPECTED, source->CopyPixels(nullptr, 1024, 5120, buffer.data()));

    EXPECT_EQ(E_INVALIDARG, createTileBitmapSource(source.put(), nullptr));
    // A 0 x 0 holder can be created, but asking it for pixels fails, and so does building a bitmap
    // source on it.
    Holder<ILoaderImage> empty;
    ASSERT_EQ(S_OK, createSharedArrayHolder(empty.put(), 0, 0));
    std::uint32_t* none = nullptr;
    EXPECT_EQ(E_FAIL, empty->getPixels(&none));
    EXPECT_EQ(E_FAIL, createTileBitmapSource(source.put(), empty.detach())); // no pixels to show
    // The byte count for these sides does not fit in 64 bits, so the call has to fail rather than
    // allocate a small wrapped size.
    EXPECT_EQ(E_OUTOFMEMORY, createSharedArrayHolder(empty.put(), 0xFFFFFFFFu, 0xFFFFFFFFu));
}

// The four pixels carry the alphas 0, 0x80, 0xFF and 0x7F, so each mode has something to change.
// In mode 2 the plane byte replaces the old alpha: 0x00123456 with plane byte 1 becomes
// 0x01123456. The unknown mode 7 still answers S_OK and leaves the pixels alone.
TEST(TiledImage, AlphaModesOfATile)
{
    const std::vector<std::uint32_t> tile = {0x00123456, 0x80FFFFFF, 0xFF000000, 0x7F010203};
    struct Case {
        std::uint32_t mode;
        std::vector<std::uint32_t> expected;
    } cases[] = {
        {0, {0x00123456, 0x00FFFFFF, 0x00000000, 0x00010203}},
        {1, {0xFF123456, 0xFFFFFFFF, 0xFF000000, 0xFF010203}},
        {2, {0x01123456, 0x00FFFFFF, 0xFE000000, 0xFF010203}},
        {7, tile},
    };
    for (const Case& c : cases) {
        // The alpha is applied in place, so each case needs a fresh copy of the tile.
        Holder<ILoaderImage> holder = holderOf(2, 2, tile);
        IWICBitmapSource* plane = nullptr;
        // The outer parentheses keep the commas of the template arguments from being read as macro
        // argument separators.
        ASSERT_EQ(S_OK, (createObject<IWICBitmapSource, GreyPlane>(&plane, 2u, 2u,
                                                                   std::vector<std::uint8_t>{1, 0, 0xFE, 0xFF})));
        Holder<IWICBitmapSource> planeRef = Holder<IWICBitmapSource>::adopt(plane);
        EXPECT_EQ(S_OK, applyTileAlpha(plane, c.mode, holder.get())) << c.mode;
        EXPECT_EQ(c.expected, pixelsOf(holder.get())) << c.mode;
    }
    Holder<ILoaderImage> holder = holderOf(2, 2, tile);
    IWICBitmapSource* small = nullptr;
    ASSERT_EQ(S_OK, (createObject<IWICBitmapSource, GreyPlane>(&small, 1u, 2u, std::vector<std::uint8_t>{1, 2})));
    Holder<IWICBitmapSource> smallRef = Holder<IWICBitmapSource>::adopt(small);
    // A 1 x 2 plane does not cover a 2 x 2 tile. The call must refuse it before touching a pixel,
    // which the comparison after it confirms.
    EXPECT_EQ(E_INVALIDARG, applyTileAlpha(small, 2, holder.get()));
    EXPECT_EQ(tile, pixelsOf(holder.get()));
}

TEST(TiledImage, KindSlotsReduceByKind)
{
    Holder<ITiledImage> colour;
    Holder<ITiledImage> grey;
    ASSERT_EQ(S_OK, createTiledImage(colour.put(), kTileKindColour));
    ASSERT_EQ(S_OK, createTiledImage(grey.put(), kTileKindFloat));
    // Kind 4 is a valid TileKind but has no tiled image of its own. The failing call was given
    // grey.put(), so `grey` is created again before it is used.
    EXPECT_EQ(E_INVALIDARG, createTiledImage(grey.put(), static_cast<TileKind>(4)));
    ASSERT_EQ(S_OK, createTiledImage(grey.put(), kTileKindFloat));
    EXPECT_EQ(kTileKindColour, colour->getKind());
    EXPECT_EQ(kTileKindFloat, grey->getKind());

    // 3 x 3 source: the odd last row and column are dropped.
    const std::uint32_t white[9] = {0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFF, 0xFFFFFFFF, 1, 1, 1, 1};
    std::uint32_t out[1] = {0};
    // A 3 x 3 source gives (3 - 2) / 2 + 1 = 1 column and one row. Each 0xFF byte is quartered to
    // 0x3F, and four of them add up to 0xFC. The words of value 1 lie in the dropped row and
    // column.
    colour->downsample2x2(3, 3, 0, white, out);
    EXPECT_EQ(0xFCFCFCFCu, out[0]);
    const float values[4] = {-3.0f, 2.5f, 1.0f, -7.0f};
    float peak[1] = {0};
    // The answer is the largest signed value, 2.5, not the largest magnitude, which would be -7.
    grey->downsample2x2(2, 2, 0, values, peak);
    EXPECT_EQ(2.5f, peak[0]);

    Holder<IWICBitmapSource> none;
    EXPECT_EQ(E_NOTIMPL, grey->decodeFile(u"/nonexistent.tif", none.put()));
    EXPECT_FALSE(SUCCEEDED(colour->decodeFile(u"/nonexistent.png", none.put())));
    // An empty image answers its defaults.
    std::uint32_t w = 1;
    std::uint32_t h = 1;
    // Both sizes start at 1, so a getSize that left its outputs alone would fail the sum.
    EXPECT_EQ(S_OK, colour->getSize(&w, &h));
    EXPECT_EQ(0u, w + h);
    EXPECT_EQ(256u, colour->getTileSize());
    EXPECT_EQ(nullptr, colour->getSourceName());
    EXPECT_EQ(E_FAIL, colour->unsupported());
    EXPECT_EQ(S_OK, colour->reserved());
    EXPECT_EQ(0u, colour->getMemorySize());
}

TEST(TiledImage, ThreadDecodeObjectsOutliveTheirReleases)
{
    // The same pointer comes back for a kind on the same thread, and reference counts do not
    // decide its lifetime. Resetting drops the levels and the name but keeps the kind, so the
    // object can serve the next decode.
    for (TileKind kind : {kTileKindColour, kTileKindFloat}) {
        ITiledImage* image = threadDecodeTiledImage(kind);
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(image, threadDecodeTiledImage(kind));
        EXPECT_EQ(kind, image->getKind());
        image->AddRef();
        image->Release();
        image->Release(); // below zero: still nothing is freed
        image->AddRef();
        TileLevel* levels = allocTileLevels(1);
        ASSERT_NE(nullptr, levels);
        ASSERT_EQ(S_OK, initTileLevels(levels, 1, 10, 10));
        setTiledImageContent(image, u"decode", 10, 10, levels, 1);
        EXPECT_EQ(1u, image->getLevelCount());
        resetTiledImage(image);
        EXPECT_EQ(0u, image->getLevelCount());
        EXPECT_EQ(nullptr, image->getSourceName());
        EXPECT_EQ(kind, image->getKind());
    }
    EXPECT_EQ(nullptr, threadDecodeTiledImage(static_cast<TileKind>(4)));
}

TEST(TiledImage, OpensStreamedFromATileFileHeader)
{
    Holder<IStream> file;
    // The 17 entries fit three levels that halve in size: 1000 x 600 needs 4 x 3 tiles of 256, 500
    // x 300 needs 2 x 2, and 250 x 150 needs one, so 12 + 4 + 1.
    ASSERT_EQ(S_OK, createMemoryStream(file.put(), 40 + 32 * 17)); // header and index of 17 entries
    TileFileHeader header;
    header.width = 1000;
    header.height = 600;
    header.tileSize = 256;
    header.levelCount = 3;
    ASSERT_EQ(S_OK, createTileFile(file.get(), header));

    Holder<ITiledImage> image;
    // The open call consumes a reference, so it gets one of its own and `file` stays usable for
    // the damaged-header case.
    file->AddRef();
    ASSERT_EQ(S_OK, openColorTiledImage(image.put(), u"C:/photos/a.jpg", file.get()));
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    ASSERT_EQ(S_OK, image->getSize(&w, &h));
    EXPECT_EQ(1000u, w);
    EXPECT_EQ(600u, h);
    // The header names three levels, yet none is held in memory, so there is nothing to assemble a
    // level from.
    EXPECT_EQ(0u, image->getLevelCount());
    EXPECT_EQ(0u, image->getMemorySize());
    EXPECT_EQ(std::u16string(u"C:/photos/a.jpg"), image->getSourceName());
    Holder<ILoaderImage> level;
    EXPECT_EQ(E_FAIL, assembleTileLevel(image.get(), 0, level.put()));

    // As the loader's whole-map image: the same size, no pixels, and the
    // memory it keeps (none for a streamed map) as its byte size.
    Holder<ILoaderImage> asLoaded;
    ASSERT_EQ(S_OK, image.queryTo(asLoaded));
    w = h = 0;
    ASSERT_EQ(S_OK, asLoaded->getSize(&w, &h));
    EXPECT_EQ(1000u, w);
    EXPECT_EQ(600u, h);
    // A non-null start value shows that the failing call really writes null.
    std::uint32_t* pixels = reinterpret_cast<std::uint32_t*>(1);
    EXPECT_EQ(E_FAIL, asLoaded->getPixels(&pixels));
    EXPECT_EQ(nullptr, pixels);
    EXPECT_EQ(0u, asLoaded->getByteSize());
    EXPECT_TRUE(SUCCEEDED(asLoaded->persist(nullptr, nullptr)));
    Holder<ITiledImage> back;
    ASSERT_EQ(S_OK, asLoaded.queryTo(back));
    EXPECT_EQ(image.get(), back.get());
    asLoaded.reset();
    back.reset();

    // A damaged header is refused and no image is handed out.
    const std::uint8_t zero[4] = {0, 0, 0, 0};
    ASSERT_EQ(S_OK, file->Seek(16, STREAM_SEEK_SET, nullptr));
    ASSERT_EQ(S_OK, file->Write(zero, 4, nullptr)); // tile size 0
    ITiledImage* refused = reinterpret_cast<ITiledImage*>(1);
    file->AddRef();
    EXPECT_EQ(E_UNEXPECTED, openFloatTiledImage(&refused, u"x", file.get()));
    EXPECT_EQ(nullptr, refused);
    // AddRef returns the new count, so subtracting 1 gives the count before it. `image` is still
    // alive here, so a result of 1 also shows that it keeps no reference to the stream.
    EXPECT_EQ(1u, file->AddRef() - 1); // every reference passed in was released
    file->Release();
}

TEST(TiledImage, CacheKeyNamesItsEntryFile)
{
    Holder<IUnknown> key;
    // The path mixes both separators: the name must start after the last one of either sort, while
    // the hash covers the full path.
    ASSERT_EQ(S_OK, createTileCacheKey(key.put(), u"C:\\data/photos/IMG_1.jpg", 2, 1234));
    Holder<IGuidValue> text;
    ASSERT_EQ(S_OK, key.queryTo(text));
    char16_t buffer[64];
    ASSERT_EQ(S_OK, text->FormatText(buffer, 64));
    StringHolder name;
    ASSERT_EQ(S_OK, setString(name, u"C:\\data/photos/IMG_1.jpg"));
    char expected[64];
    std::snprintf(expected, sizeof expected, "IMG_1.jpg.%x", hashString(name));
    EXPECT_EQ(std::u16string(expected, expected + std::strlen(expected)), std::u16string(buffer));
    // "IMG_1.jpg." alone fills ten characters, leaving no room for the hash or the terminator.
    EXPECT_EQ(STRSAFE_E_INSUFFICIENT_BUFFER, text->FormatText(buffer, 10));
    Holder<ITileCacheKey> fields;
    ASSERT_EQ(S_OK, key.queryTo(fields));
    // The key stands for the whole image, so level, row and column keep -1 as "no tile".
    EXPECT_EQ(-1, fields->getLevel());
    EXPECT_EQ(-1, fields->getRow());
    EXPECT_EQ(-1, fields->getColumn());
    EXPECT_EQ(2u, fields->getKind());
    EXPECT_EQ(1234u, fields->getStamp());
}

} // namespace
} // namespace vm
