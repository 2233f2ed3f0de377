#include "applications/ui/qt/panorama_preview_window.h"

#include "applications/core/base/object_model.h"

#include <QPaintEvent>
#include <QPainter>

#include <array>

// The sprite sheet is a resource of this library, which is linked
// statically: its registration must be asked for.
static void initPanoramaLayoutsResource() { Q_INIT_RESOURCE(panorama_layouts); }

namespace vm {

namespace {

QRect qrect(const PreviewRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

// The hatch as a Qt bitmap: Qt draws a bitmap brush's set bits in the brush
// colour, which here is the pattern's text colour, drawn where the pattern
// is clear.
QBitmap hatchBitmap()
{
    std::array<uchar, 4> rows{};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            if (!panoramaHatchBitSet(x, y))
                rows[static_cast<std::size_t>(y)] |= static_cast<uchar>(0x80 >> x);
    return QBitmap::fromData(QSize(4, 4), rows.data(), QImage::Format_Mono);
}

} // namespace

QImage premultipliedPanoramaSprites()
{
    initPanoramaLayoutsResource();
    QImage sheet(QStringLiteral(":/panorama/panorama-layouts.png"));
    if (sheet.isNull() || sheet.width() != kPanoramaSpriteSheetWidth || sheet.height() != kPanoramaSpriteSheetHeight)
        return {};
    sheet = sheet.convertToFormat(QImage::Format_ARGB32);
    if (sheet.isNull())
        return {};
    // Qt's own conversion rounds; the sheet is premultiplied with integer
    // division, byte by byte (B, G, R, A in memory on little-endian hosts).
    for (int y = 0; y < sheet.height(); ++y)
        premultiplyPixels({sheet.scanLine(y), static_cast<std::size_t>(sheet.width()) * 4});
    sheet.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    return sheet;
}

PanoramaPreviewWindow::PanoramaPreviewWindow(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PanoramaPreview"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    framePen_ = QPen(Qt::black, 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    hatch_ = hatchBitmap();
    if (!hatch_.isNull())
        hatchBrush_ = QBrush(QColor::fromRgb(kPanoramaHatchTextRgb), hatch_);
    sprites_ = premultipliedPanoramaSprites();
    created_ = (hatch_.isNull() || sprites_.isNull()) ? E_FAIL : S_OK;
}

HRESULT PanoramaPreviewWindow::acceptLayout(std::int32_t layout)
{
    PreviewRect sprite;
    if (!panoramaLayoutSprite(layout, &sprite))
        return E_INVALIDARG;
    layout_ = layout;
    return S_OK;
}

HRESULT PanoramaPreviewWindow::loadPreview(std::int32_t layout, const char16_t* fileName)
{
    VM_RETURN_IF_FAILED(acceptLayout(layout));
    const HRESULT hr = loadPanoramaPreviewFile(fileName, width(), height(), pixels_);
    update();
    return hr;
}

HRESULT PanoramaPreviewWindow::loadPreview(std::int32_t layout, IWICBitmapSource* source)
{
    VM_RETURN_IF_FAILED(acceptLayout(layout));
    const HRESULT hr = decodePanoramaPreview(source, width(), height(), pixels_);
    update();
    return hr;
}

HRESULT PanoramaPreviewWindow::setLayout(std::int32_t layout)
{
    VM_RETURN_IF_FAILED(acceptLayout(layout));
    update();
    return S_OK;
}

QImage PanoramaPreviewWindow::paintClient(QSize size)
{
    QImage client(size, QImage::Format_RGB32);
    if (client.isNull())
        return client;
    client.fill(Qt::black);
    PanoramaPreviewGeometry geometry;
    if (FAILED(created_) ||
        FAILED(panoramaPreviewGeometry(layout_, size.width(), size.height(), pixels_.width, pixels_.height, &geometry)))
        return client;
    placed_ = geometry.placed;

    QPainter painter(&client);
    const QRect placed = qrect(geometry.placed);
    painter.fillRect(placed, Qt::black);
    painter.setBrushOrigin(0, 0);
    for (const PreviewRect& margin : geometry.margins) {
        painter.fillRect(qrect(margin), QColor::fromRgb(kPanoramaHatchBackRgb));
        painter.fillRect(qrect(margin), hatchBrush_);
    }
    if (!pixels_.bytes.empty() && !geometry.picture.empty()) {
        // The panorama's alpha is not used: its pixels are drawn as they
        // are, scaled by nearest neighbour.
        const QImage picture(pixels_.bytes.data(), pixels_.width, pixels_.height, pixels_.width * 4,
                             QImage::Format_RGB32);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(qrect(geometry.picture), picture);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(placed, sprites_, qrect(geometry.sprite));
    painter.setPen(framePen_);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(0, 0, size.width() - 1, size.height() - 1));
    return client;
}

void PanoramaPreviewWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, paintClient(size()));
}

} // namespace vm
