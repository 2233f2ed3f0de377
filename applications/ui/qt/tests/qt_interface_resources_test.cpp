/*
 * Checks the shared fonts, cursors, bitmaps, halftone brush and marker atlas against the spec
 * tables that describe them, along with the symbol glyphs, which are drawn on request. The
 * resources are process-wide: a test creates them, reads them through the lookup functions and
 * leaves the freeing to the fixture. Looking up an unknown or failed id yields a fallback, an
 * arrow cursor or a null pixmap, rather than an error.
 */
#include "applications/ui/qt/qt_interface_resources.h"

#include "applications/ui/qt/testing/qt_test_application.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

class InterfaceResourcesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { (void)qtTestApplication(); }
    // Creation answers S_OK only when nothing exists yet, so resources left over from one test
    // would make the next one's first assertion fail with S_FALSE.
    void TearDown() override { freeInterfaceResources(); }
};

// Counts the pixels that are not fully transparent; even an alpha of 1 counts. A null area stands
// for the whole image, and any other area must lie inside it because pixel() is read unchecked
// against the bounds. The loops include right() and bottom(), which in QRect are the last column
// and row: a 9 by 9 area covers 81 pixels.
int paintedPixels(const QImage& image, QRect area = QRect())
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    if (area.isNull())
        area = argb.rect();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += qAlpha(argb.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}

TEST_F(InterfaceResourcesTest, FontsAreDejaVuSansAtTheirPixelSizesAndWeights)
{
    ASSERT_EQ(createInterfaceResources(), S_OK);
    EXPECT_EQ(createInterfaceResources(), S_FALSE); // made once
    for (const InterfaceFontSpec& spec : interfaceFontSpecs()) {
        const QFont& font = interfaceFont(spec.font);
        // QFontInfo tells which font the system really matched, while QFont only repeats what was
        // asked for. The family and size checks on it therefore fail on a machine where DejaVu
        // Sans is not installed.
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), QStringLiteral("DejaVu Sans")) << spec.name;
        EXPECT_EQ(font.pixelSize(), spec.pixelSize) << spec.name;
        EXPECT_EQ(info.pixelSize(), spec.pixelSize) << spec.name;
        EXPECT_EQ(font.weight(), spec.weight) << spec.name;
        EXPECT_FALSE(font.italic()) << spec.name;
        EXPECT_GT(QFontMetrics(font).horizontalAdvance(QStringLiteral("Veldmark")), 0) << spec.name;
    }
    // A black face draws heavier than the normal one at the same size.
    EXPECT_GT(QFontInfo(interfaceFont(InterfaceFont::NoticeTitle)).weight(),
              QFontInfo(interfaceFont(InterfaceFont::NoticeText)).weight());
}

TEST_F(InterfaceResourcesTest, CursorsAreDrawnAtTheirSizeWithTheirHotSpotsAndDifferByBadge)
{
    ASSERT_EQ(createInterfaceResources(), S_OK);
    std::vector<QImage> images;
    for (const InterfaceCursorSpec& spec : interfaceCursorSpecs()) {
        const QCursor& cursor = interfaceCursor(spec.id);
        ASSERT_EQ(cursor.shape(), Qt::BitmapCursor) << spec.id;
        const QImage image = cursor.pixmap().toImage();
        EXPECT_EQ(image.size(), QSize(kCursorSize, kCursorSize)) << spec.id;
        EXPECT_EQ(cursor.hotSpot(), QPoint(spec.hotX, spec.hotY)) << spec.id;
        EXPECT_GT(paintedPixels(image), 40) << spec.id;
        // Something is drawn next to where the cursor points (a cross
        // hair leaves its middle open).
        EXPECT_GT(paintedPixels(image, QRect(spec.hotX - 4, spec.hotY - 4, 9, 9).intersected(image.rect())), 0)
            << spec.id;
        // Pushed in table order, so that images[i] belongs to cursors[i] in the comparison below.
        images.push_back(image);
    }
    // The four cursors of one tool tell the modifier state apart.
    const auto cursors = interfaceCursorSpecs();
    // Each pair is compared once, and only when shape and horizontal hot spot agree but the badge
    // differs.
    for (std::size_t i = 0; i < cursors.size(); ++i)
        for (std::size_t j = i + 1; j < cursors.size(); ++j)
            if (cursors[i].shape == cursors[j].shape && cursors[i].badge != cursors[j].badge &&
                cursors[i].hotX == cursors[j].hotX) {
                EXPECT_NE(images[i], images[j]) << cursors[i].id << " and " << cursors[j].id;
            }
    // An id outside the table falls back to the plain arrow.
    EXPECT_EQ(interfaceCursor(12345).shape(), Qt::ArrowCursor);
}

TEST_F(InterfaceResourcesTest, BitmapsHaveTheirSizesAndTheCellsTheirUsersRead)
{
    ASSERT_EQ(createInterfaceResources(), S_OK);
    for (const InterfaceBitmapSpec& spec : interfaceBitmapSpecs()) {
        const QPixmap& pixmap = interfaceBitmap(spec.id);
        ASSERT_FALSE(pixmap.isNull()) << spec.id;
        EXPECT_EQ(pixmap.size(), QSize(spec.width, spec.height)) << spec.id;
    }
    EXPECT_TRUE(interfaceBitmap(319).isNull());

    const QImage strip = interfaceBitmap(kBitmapIconStrip).toImage();
    EXPECT_TRUE(strip.hasAlphaChannel());
    // The strip is a row of 11 by 11 cells, so a cell's left edge is 11 times its index. The cell
    // to the left is read too, which needs the delete cell's index to be at least 1.
    const QRect deleteCell(11 * kIconStripDeleteCell, 0, 11, 11);
    EXPECT_GT(paintedPixels(strip, deleteCell), 8);
    EXPECT_NE(strip.copy(deleteCell), strip.copy(deleteCell.translated(-11, 0)));
    EXPECT_LT(paintedPixels(strip, deleteCell), 11 * 11); // a glyph over a clear cell

    // The handles are cut out by their key colour, so it must frame them.
    const QImage handles = interfaceBitmap(kBitmapRangeHandles).toImage();
    // The mask drops the alpha byte, because the key is a plain RGB value.
    EXPECT_EQ(handles.pixel(0, 7) & 0xFFFFFFu, kRangeHandleKeyRgb);
    EXPECT_NE(handles.pixel(4, 2) & 0xFFFFFFu, kRangeHandleKeyRgb);
    EXPECT_NE(handles.pixel(4, 2), handles.pixel(12, 2)); // at rest and dragged

    const QPixmap banner = aboutBannerPixmap();
    EXPECT_EQ(banner.size(), QSize(240, 84));
    const QImage bannerImage = banner.toImage();
    // Two distant points of different colour show that the banner is not one flat fill.
    EXPECT_NE(bannerImage.pixel(5, 5), bannerImage.pixel(230, 40));

    // The drag icons: pictures of their own over a clear ground.
    std::vector<QImage> icons;
    for (const std::uint32_t id : {kBitmapDragControlPoint, kBitmapDragDefault, kBitmapDragImages, kBitmapDragOrtho,
                                   kBitmapDragImage, kBitmapDragMeasurement}) {
        const QImage icon = interfaceBitmap(id).toImage();
        ASSERT_TRUE(icon.hasAlphaChannel()) << id;
        EXPECT_GT(paintedPixels(icon), 150) << id;
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << id;
        // Comparing with the icons gathered so far, before adding this one, covers every pair
        // once.
        for (const QImage& other : icons)
            EXPECT_NE(icon, other) << id;
        icons.push_back(icon);
    }
    // The map markers are their descriptions pixel for pixel.
    for (const std::uint32_t id : {kBitmapMapPositionMarker, kBitmapMapCameraMarker}) {
        const QImage marker = interfaceBitmap(id).toImage().convertToFormat(QImage::Format_ARGB32);
        // Stops here on a wrong width, so the pixel loop cannot walk columns that the description
        // does not have.
        ASSERT_EQ(marker.width(), findInterfaceBitmapSpec(id)->width) << id;
        for (int y = 0; y < marker.height(); ++y)
            for (int x = 0; x < marker.width(); ++x)
                ASSERT_EQ(marker.pixel(x, y), mapMarkerPixel(id, x, y)) << id << " " << x << "," << y;
    }
}

TEST_F(InterfaceResourcesTest, HalftoneBrushAndMarkerAtlasMatchTheirDescriptions)
{
    ASSERT_EQ(createInterfaceResources(), S_OK);
    // The brush's texture is a 2 by 2 tile; a gray value below 128 counts as a set pixel.
    const QImage pattern = halftoneBrush().texture().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(pattern.size(), QSize(2, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(qGray(pattern.pixel(x, y)) < 128, halftonePixelSet(x, y)) << x << "," << y;

    // The atlas is built afresh here, and the cached image must equal it in all 128 by 128 pixels.
    MarkerAtlas atlas;
    buildMarkerAtlas(atlas);
    const QImage& image = markerAtlasImage();
    ASSERT_EQ(image.size(), QSize(128, 128));
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            ASSERT_EQ(image.pixel(x, y), atlas.at(x, y)) << x << "," << y;
}

TEST_F(InterfaceResourcesTest, AMissingCursorPictureFailsTheStartButKeepsWhatWasMade)
{
    std::vector<InterfaceCursorSpec> cursors(interfaceCursorSpecs().begin(), interfaceCursorSpecs().end());
    // Valid hot spots run from 0 to kCursorSize - 1, so this one lies just past the right edge.
    cursors[5].hotX = kCursorSize; // no picture can be drawn for it
    EXPECT_EQ(createInterfaceResources(interfaceBitmapSpecs(), cursors), E_FAIL);
    // A failed start still counts as created: fonts, bitmaps and the cursors before the bad one
    // stay usable, and the bad one reads as the arrow. Only the explicit free below clears them.
    EXPECT_TRUE(interfaceResourcesCreated());
    EXPECT_EQ(interfaceFont(InterfaceFont::ViewText).pixelSize(), 15);
    EXPECT_FALSE(interfaceBitmap(kBitmapIconStrip).isNull());
    EXPECT_EQ(interfaceCursor(cursors[4].id).shape(), Qt::BitmapCursor);
    EXPECT_EQ(interfaceCursor(cursors[5].id).shape(), Qt::ArrowCursor);

    freeInterfaceResources();
    EXPECT_FALSE(interfaceResourcesCreated());
    EXPECT_TRUE(interfaceBitmap(kBitmapIconStrip).isNull());

    // A bitmap entry whose id has no picture fails the start just as a bad cursor does.
    const InterfaceBitmapSpec unknown{4711, 8, 8, 0, false};
    EXPECT_EQ(createInterfaceResources(std::span(&unknown, 1), interfaceCursorSpecs()), E_FAIL);
}

TEST_F(InterfaceResourcesTest, SymbolGlyphsAreDrawnInsideTheirSquareAndDifferFromEachOther)
{
    // The bounds scale with the side: at 9 a glyph must paint at least 4 pixels and fewer than 81,
    // at 16 at least 8 and fewer than 256.
    for (const int side : {9, 12, 16}) {
        std::vector<QImage> glyphs;
        for (std::size_t i = 0; i < kSymbolGlyphCount; ++i) {
            const auto glyph = static_cast<SymbolGlyph>(i);
            const QImage image = symbolGlyphImage(glyph, side, Qt::black);
            ASSERT_EQ(image.size(), QSize(side, side)) << symbolGlyphName(glyph).data();
            const int painted = paintedPixels(image);
            EXPECT_GE(painted, side / 2) << symbolGlyphName(glyph).data() << " at " << side;
            EXPECT_LT(painted, side * side) << symbolGlyphName(glyph).data() << " at " << side;
            glyphs.push_back(image);
        }
        for (std::size_t i = 0; i < glyphs.size(); ++i)
            for (std::size_t j = i + 1; j < glyphs.size(); ++j)
                EXPECT_NE(glyphs[i], glyphs[j]) << symbolGlyphName(static_cast<SymbolGlyph>(i)).data() << " and "
                                                << symbolGlyphName(static_cast<SymbolGlyph>(j)).data();
    }
    // Drawn into a wider box the glyph stays a square in its middle.
    QImage wide(40, 10, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it must be cleared before pixels are counted.
    wide.fill(Qt::transparent);
    QPainter painter(&wide);
    drawSymbolGlyph(painter, QRectF(0, 0, 40, 10), SymbolGlyph::Close, Qt::black);
    // Painting has to end before the image is read.
    painter.end();
    // A square of side 10 centred in a width of 40 covers columns 15 to 24. Columns 0 to 13 must
    // stay clear; column 14, right beside the square, is not checked.
    EXPECT_EQ(paintedPixels(wide, QRect(0, 0, 14, 10)), 0);
    EXPECT_GT(paintedPixels(wide, QRect(15, 0, 10, 10)), 0);
    // A side of 0 gives a null image.
    EXPECT_TRUE(symbolGlyphImage(SymbolGlyph::Check, 0, Qt::black).isNull());
}

} // namespace
} // namespace vm
