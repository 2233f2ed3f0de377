/*
 * Compares the panorama preview's painting with a colour worked out for each pixel, without
 * showing a window. The sprite sheet is first checked against the raw image resource. The paint
 * tests then take that sheet as their reference, so a fault in its premultiplication shows in the
 * first test and not in theirs. Pictures come from flatSource() in a single colour, so scaling
 * them cannot change what is expected. Expected does the comparison on the image returned by
 * paintClient(). Each test creates the application before its first window or image.
 */
#include "applications/ui/qt/panorama_preview_window.h"

#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/memory_bitmap_source.h"
#include "applications/ui/qt/testing/qt_test_application.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vm {
namespace {

// Opaque, with three different channels (red 64, green 128, blue 192), so that swapped channels
// would show.
constexpr QRgb kPicture = 0xFF4080C0;

// Shift 0 gives blue, 8 green and 16 red.
int channel(QRgb rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }

// What a client pixel must be: the frame, the hatch in the margins, and
// inside the sketch's place the premultiplied sketch (`sprites`, drawn
// unscaled at `placed`) over the picture or black.
struct Expected {
    QImage sprites;
    // The sketch's tile within the sheet. It has to be the same size as `placed`, since pixels are
    // matched one to one.
    QRect sprite;
    QRect placed;
    // In client coordinates. An empty rectangle contains no point, so the sketch then lies over
    // black everywhere.
    QRect picture;
    QSize client;

    // Counts all wrong pixels but describes only the first, so that a bad paint gives one message
    // and not thousands. The colour is printed in decimal: 0x4080C0 appears as 4227264. A wrong
    // size ends only this function, and the calling test goes on.
    void check(const QImage& shot) const
    {
        ASSERT_EQ(shot.size(), client);
        int wrong = 0;
        std::string first;
        for (int y = 0; y < client.height(); ++y)
            for (int x = 0; x < client.width(); ++x) {
                const QRgb got = shot.pixel(x, y);
                if (!matches(x, y, got) && wrong++ == 0)
                    first = std::to_string(x) + "," + std::to_string(y) + " is " + std::to_string(got & 0xFFFFFF);
            }
        EXPECT_EQ(wrong, 0) << "first wrong pixel " << first;
    }

    bool matches(int x, int y, QRgb got) const
    {
        // The frame comes first because it covers the sketch too: a sketch of full height still
        // has black in the top and bottom rows.
        if (x == 0 || y == 0 || x == client.width() - 1 || y == client.height() - 1)
            return (got & 0xFFFFFF) == 0;
        if (!placed.contains(x, y)) {
            // Diagonal lines, one pixel in four: (1, 2) adds up to 3 and is a line, (1, 1) adds up
            // to 2 and is background.
            const QRgb hatch = (x + y) % 4 == 3 ? kPanoramaHatchTextRgb : kPanoramaHatchBackRgb;
            return (got & 0xFFFFFF) == hatch;
        }
        // With the tile at x = 216 placed at x = 81, client pixel (82, 1) reads sheet pixel (217,
        // 1).
        const QRgb s = sprites.pixel(sprite.x() + x - placed.x(), sprite.y() + y - placed.y());
        const QRgb d = picture.contains(x, y) ? kPicture : 0xFF000000;
        const int a = qAlpha(s);
        // The sketch's channel is already multiplied by its alpha, so only the picture is
        // weighted. For a sketch blue of 30 with alpha 128 over 192: 30 + 192 * 127 / 255 = 30 +
        // 95 = 125.
        for (int shift : {0, 8, 16}) {
            // Source over with the sketch's own alpha; rounding may differ
            // by one where the sketch is translucent.
            const int want = channel(s, shift) + channel(d, shift) * (255 - a) / 255;
            const int slack = (a == 0 || a == 255) ? 0 : 1;
            if (std::abs(channel(got, shift) - want) > slack)
                return false;
        }
        return true;
    }
};

// Fills the caller's vector and makes a source over it. Callers declare the vector before the
// source, so it is destroyed after it.
Holder<IWICBitmapSource> flatSource(std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t>& pixels)
{
    // The cast makes the product size_t. A zero width or height leaves the vector empty, and null
    // is passed as the data.
    pixels.assign(static_cast<std::size_t>(width) * height, kPicture);
    Holder<IWICBitmapSource> source;
    EXPECT_EQ(createMemoryBitmapSource(source.put(), width, height, GUID_WICPixelFormat32bppBGRA,
                                       pixels.empty() ? nullptr : pixels.data()),
              S_OK);
    return source;
}

TEST(PanoramaPreviewWindowTest, TheSpriteSheetIsPremultipliedByIntegerDivision)
{
    (void)qtTestApplication();
    const QImage sheet = premultipliedPanoramaSprites();
    ASSERT_EQ(sheet.size(), QSize(kPanoramaSpriteSheetWidth, kPanoramaSpriteSheetHeight));
    ASSERT_EQ(sheet.format(), QImage::Format_ARGB32_Premultiplied);
    const QImage raw = QImage(QStringLiteral(":/panorama/panorama-layouts.png")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(raw.size(), sheet.size());
    int translucent = 0;
    int wrong = 0;
    for (int y = 0; y < raw.height(); ++y)
        for (int x = 0; x < raw.width(); ++x) {
            // Colours not yet multiplied by alpha, the input of the formula below.
            const QRgb r = raw.pixel(x, y);
            // Reads the stored value directly, so that no conversion on access can hide a
            // difference.
            const auto* p = reinterpret_cast<const QRgb*>(sheet.constScanLine(y)) + x;
            const int a = qAlpha(r);
            translucent += a > 0 && a < 255;
            // The division cuts off: 201 * 100 / 255 is 78, where a rounding conversion would give
            // 79.
            if (qAlpha(*p) != a || qRed(*p) != qRed(r) * a / 255 || qGreen(*p) != qGreen(r) * a / 255 ||
                qBlue(*p) != qBlue(r) * a / 255)
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    // Otherwise the check above would prove nothing.
    EXPECT_GT(translucent, 1000);
}

TEST(PanoramaPreviewWindowTest, APaintPlacesTheSketchOverThePictureBetweenHatchedMargins)
{
    (void)qtTestApplication();
    PanoramaPreviewWindow window;
    ASSERT_EQ(window.createResult(), S_OK);
    window.resize(324, 216);
    std::vector<std::uint32_t> pixels;
    Holder<IWICBitmapSource> source = flatSource(1024, 512, pixels);
    ASSERT_EQ(window.loadPreview(1, source.get()), S_OK);
    // The picture is 2:1, so the width limits it: 324 wide gives 162 high, while 216 high would
    // need 432.
    EXPECT_EQ(window.pixelWidth(), 324);
    EXPECT_EQ(window.pixelHeight(), 162);

    // The sketch is centred at (324 - 162) / 2 = 81. The picture drawn under it is 162 by 81, at y
    // = (216 - 81) / 2 = 67, rounded down.
    Expected upright{premultipliedPanoramaSprites(), QRect(216, 0, 162, 216), QRect(81, 0, 162, 216),
                     QRect(81, 67, 162, 81), QSize(324, 216)};
    upright.check(window.paintClient(window.size()));
    EXPECT_EQ(window.placed(), (PreviewRect{81, 0, 162, 216}));

    // Back to the flat cross: the sketch widens and the margins narrow.
    ASSERT_EQ(window.setLayout(0), S_OK);
    const QImage flat = window.paintClient(window.size());
    // The 216 by 162 sketch grows by 4/3 to 288 by 216, leaving (324 - 288) / 2 = 18 on each side.
    // Expected handles only unscaled sketches, so just the margins are checked.
    EXPECT_EQ(window.placed(), (PreviewRect{18, 0, 288, 216}));
    for (int y = 1; y < 215; ++y)
        for (int x : {1, 17, 306, 322})
            ASSERT_EQ(flat.pixel(x, y) & 0xFFFFFF, (x + y) % 4 == 3 ? kPanoramaHatchTextRgb : kPanoramaHatchBackRgb)
                << x << "," << y;

    // An unscaled sketch filling the client, with the picture in its middle.
    PanoramaPreviewWindow exact;
    exact.resize(216, 162);
    ASSERT_EQ(exact.loadPreview(0, source.get()), S_OK);
    // The client has the tile's own size, so nothing is scaled. The picture is 216 by 108, at y =
    // (162 - 108) / 2 = 27.
    Expected filled{premultipliedPanoramaSprites(), QRect(0, 0, 216, 162), QRect(0, 0, 216, 162),
                    QRect(0, 27, 216, 108), QSize(216, 162)};
    filled.check(exact.paintClient(exact.size()));
}

TEST(PanoramaPreviewWindowTest, AnEmptyOrUnreadableImagePaintsTheSketchOverBlack)
{
    (void)qtTestApplication();
    PanoramaPreviewWindow window;
    window.resize(324, 216);
    const Expected overBlack{premultipliedPanoramaSprites(), QRect(216, 0, 162, 216), QRect(81, 0, 162, 216), QRect(),
                             QSize(324, 216)};
    std::vector<std::uint32_t> pixels;
    Holder<IWICBitmapSource> good = flatSource(1024, 512, pixels);
    std::vector<std::uint32_t> none;
    const Holder<IWICBitmapSource> empties[] = {flatSource(0, 512, none), flatSource(1024, 0, none)};
    for (const Holder<IWICBitmapSource>& empty : empties) {
        // A good picture is loaded again in each round, so the failing load has something to
        // clear.
        ASSERT_EQ(window.loadPreview(1, good.get()), S_OK);
        EXPECT_EQ(window.loadPreview(1, empty.get()), E_INVALIDARG);
        EXPECT_EQ(window.pixelWidth(), 0);
        overBlack.check(window.paintClient(window.size()));
    }

    ASSERT_EQ(window.loadPreview(1, good.get()), S_OK);
    EXPECT_TRUE(FAILED(window.loadPreview(1, u"/nonexistent/panorama.png")));
    EXPECT_EQ(window.pixelWidth(), 0);
    overBlack.check(window.paintClient(window.size()));

    // A layout outside the nine changes nothing.
    EXPECT_EQ(window.setLayout(9), E_INVALIDARG);
    // The source is good, so a width still at 0 shows that the bad layout stopped the load before
    // it took the picture.
    EXPECT_EQ(window.loadPreview(-1, good.get()), E_INVALIDARG);
    EXPECT_EQ(window.layout(), 1);
    EXPECT_EQ(window.pixelWidth(), 0);
}

} // namespace
} // namespace vm
