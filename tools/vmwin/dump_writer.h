// What vmwin writes: the widget tree as JSON nodes, the recorded boxes and
// dialogs, and screenshots; every file under a temporary name moved over
// the target when complete.
//
// A widget adds members of its own to its node by an invokable
// `QJsonObject dumpExtra() const` (or a "dumpExtra" property holding an
// object), and gives a text where Qt has none by an invokable
// `QString dumpText() const` (or a "dumpText" property).
#pragma once

#include "applications/ui/input_image_page.h"
#include "applications/ui/views2d/source_view_state.h"
#include "applications/ui/views2d/view_text_record.h"
#include "tools/vmwin/script_presenters.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QWidget;

namespace vm {
class ImageView2D;
class MapView2D;
struct IViewCamera;
} // namespace vm

namespace vm::vmwin {

// What a 2-D image view shows, as its node's "view2d" object gives it.
struct View2DDump {
    QString source; // the shown input's path ("" when none)
    std::uint32_t imageWidth = 0;
    std::uint32_t imageHeight = 0;
    std::int32_t clientWidth = 0;
    std::int32_t clientHeight = 0;
    ViewState2D state;
    Affine2D base;
    // The renderer's pyramid level at the last paint.
    std::int32_t level = 0;
    // The item state word (negative after a failed load).
    std::int32_t itemState = 0;
    // The page of a shown input.
    bool hasPage = false;
    std::int32_t input = -1;
    std::int32_t rotation = 0;
    std::int32_t layer = 0;
    std::int32_t availableLayers = 0;
    // The caption's lines, bottom first.
    QStringList caption;
    // Client pixel (x, y) to normalised image coordinates:
    // (a x + b y + c, d x + e y + f).
    double toImage[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
};
// `{"source", "image": [w, h], "client": [w, h], "scale", "offset": [ox, oy],
// "base": [a, b, c, d, tx, ty], "level", "state"}`, and with an input's
// page "input", "rotation", "layer", "availableLayers", "caption" and
// "toImage": [a, b, c, d, e, f].
QJsonObject view2dJson(const View2DDump& dump);
// The view's facts, all but the source.
// The caption lines that `page` draws over a client of `width` x `height`
// pixels, bottom first (texts on one line joined in drawing order).
QStringList captionLinesOf(IImageViewContent* page, std::int32_t width, std::int32_t height);
View2DDump view2dDumpOf(ImageView2D& view);
// The map view's facts over its base map (item 0).
View2DDump view2dDumpOf(MapView2D& view);

// The texts a 2-D view's overlays drew in its last paint, in drawing order
// (a shadowed text twice): [{"text", "rect": [x, y, width, height]}], the
// rectangle each was laid out in, in view pixels.
QJsonArray overlayTextsJson(const std::vector<DrawnViewText>& texts);

// The 3-D view's object: "viewProjection", 16 numbers, row-major for row
// vectors, taking a point of the component's frame to clip coordinates
// (depth 0 to 1): `geometryWorld` (the world transform of the node the
// component's points hang under) x the camera's view x its projection for
// a target of `width` x `height` pixels; "viewport": [width, height]. Null
// without a camera, a size or an invertible pose.
QJsonValue view3dJson(IViewCamera* camera, const float geometryWorld[16], std::uint32_t width, std::uint32_t height);

// The members a pane's client adds to its dump node: its own, else those
// of the first widget inside it that adds any (the image view inside its
// pane window).
QJsonObject clientDumpExtra(QWidget* client);

// The node of `widget` and its children (hidden ones too, in Qt's order).
// Windows give screen geometry; other widgets give geometry relative to
// `client`, the client of their window.
QJsonObject dumpWidget(QWidget* widget, QWidget* client);

QJsonArray messagesJson(const std::vector<MessageRecord>& records);
QJsonArray dialogsJson(const std::vector<DialogRecord>& records);

// The widget's text as a person reads it: the window title, or the text of
// a button, label, line edit, combo box, group box or text edit, else its
// own dumpText, else "".
QString widgetText(QWidget* widget);

bool writeJsonFile(const QString& path, const QJsonValue& value, QString& reason);
// 24-bit RGB PNG at one device pixel per logical pixel.
bool writePng(const QString& path, const QImage& image, QString& reason);

} // namespace vm::vmwin
