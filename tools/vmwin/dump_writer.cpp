/*
 * Describes live widgets, views and recorded dialogs as JSON, and writes JSON and PNG files.
 * dumpWidget walks a window's widgets and merges in what ownExtra knows about special classes,
 * while clientDumpExtra uses ownExtra to find the first widget with anything to tell. The 2-D
 * views pass through a View2DDump, filled by view2dDumpOf and turned into JSON by view2dJson.
 * Since widgets are read directly, the code that does so has to run on the interface thread.
 */
#include "tools/vmwin/dump_writer.h"

#include "tools/vmwin/gallery_tree.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/frame/scene_view_widget.h"
#include "applications/frame/tree/input_list_view.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/render/gl/window_render_target.h"
#include "applications/ui/image_view_2d.h"
#include "applications/ui/input_page_view_binding.h"
#include "applications/ui/ortho_image_item.h"
#include "applications/ui/ortho_overlay_ports.h"
#include "applications/ui/qt/context_view_widget.h"
#include "applications/ui/qt/image_view_widget.h"
#include "applications/ui/qt/map_view_widget.h"
#include "applications/ui/qt/panel_dialog.h"
#include "applications/ui/qt/panel_stack_view.h"
#include "applications/ui/qt/property_grid_widget.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/qt/wizard_dialog.h"
#include "applications/ui/views2d/ortho_sampling_tool.h"
#include "tools/vmwin/panel_steps.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace vm::vmwin {

namespace {

// Lets a widget supply its own text, first through an invokable dumpText() and then through a
// property of that name. With neither, the text is empty.
QString ownText(QWidget* widget)
{
    QString text;
    // The method is looked up first because invokeMethod prints a warning for a name it cannot
    // find. The connection has to be direct, as a queued call cannot hand back a value.
    if (widget->metaObject()->indexOfMethod("dumpText()") >= 0 &&
        QMetaObject::invokeMethod(widget, "dumpText", Qt::DirectConnection, Q_RETURN_ARG(QString, text)))
        return text;
    return widget->property("dumpText").toString();
}

// The path of the first input, in project order, that the pane's source
// holds ("" when the source is no image set or the project has none).
QString shownInputPath(IUnknown* source)
{
    Holder<IUnknown> held(source);
    Holder<IIdSetViewContext> context;
    Holder<ISelectionSet> set;
    if (!source || FAILED(held.queryTo(context)) || FAILED(context->getIdSet(set.put())) || !set)
        return QString();
    Holder<IApplicationContext> application;
    Holder<IProjectStores> stores;
    if (FAILED(getApplicationContext(application.put())) || !application || FAILED(application.queryTo(stores)))
        return QString();
    ISfmPipeline* pipeline = stores->sfmPipeline();
    const std::uint32_t count = pipeline ? pipeline->getInputCount() : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<ISfmInput> input;
        // The sign is tested before the cast, since an index of -1 would otherwise turn into
        // 4294967295 and be looked up as an id.
        if (FAILED(pipeline->getInput(i, input.put())) || !input || input->getInputIndex() < 0 ||
            !set->containsId(static_cast<std::uint32_t>(input->getInputIndex())))
            continue;
        const char16_t* path = input->getPath();
        return path ? toQString(path) : QString();
    }
    return QString();
}

// What the sampling tool keeps and last drew for the view: its numbers,
// the lattice in pixels, the on-screen spacing B after decimation, the
// marker's side, the skip and the message; null without a tool or an
// entry for the view.
QJsonValue orthoSamplingJson(const ItemViewState& state)
{
    OrthoSamplingTool* tool = currentOrthoSamplingTool();
    const void* key = orthoWindowKey(state.window);
    const SamplingViewEntry* entry = tool ? tool->entryOf(key) : nullptr;
    // A missing tool and a tool without an entry for this window both end here, and
    // orthoContentJson then leaves out the "sampling" key.
    if (!entry)
        return QJsonValue();
    const SamplingDrawReport drawn = tool->lastDraw(key);
    return QJsonObject{{QStringLiteral("distance"), entry->distance},
                       {QStringLiteral("spacing"), entry->spacing},
                       {QStringLiteral("offsets"), QJsonArray{double(entry->offsetX), double(entry->offsetY)}},
                       {QStringLiteral("count"), double(entry->pointCount)},
                       {QStringLiteral("rawSize"), double(entry->rawSize)},
                       {QStringLiteral("zoom"), orthoViewZoom(state)},
                       {QStringLiteral("B"), drawn.spacing},
                       {QStringLiteral("pattern"), drawn.pattern},
                       {QStringLiteral("skip"), double(drawn.skip)},
                       {QStringLiteral("message"), toQString(drawn.message.c_str())},
                       {QStringLiteral("drawn"), drawn.drawn}};
}

// The ortho projection the view shows: its name, layer and the view's
// image-to-view transform over normalised image coordinates, as
// x = a·nx + b·ny + c and y = d·nx + e·ny + f; null for any other item.
QJsonValue orthoContentJson(ImageView2D& view)
{
    // dynamic_cast turns a null item into null, so a view without content and one with another
    // kind of item take the same way out.
    auto* item = dynamic_cast<OrthoImageItem*>(view.contentItem());
    OrthoViewContent* content = item ? item->content() : nullptr;
    if (!content || !content->document())
        return QJsonValue();
    ItemViewState state;
    if (FAILED(view.getNavigationState(&state)))
        return QJsonValue();
    // Written by rows, x first, and therefore not in the struct's field order. A scale of 2 with a
    // shift of (10, 20) gives [2, 0, 10, 0, 2, 20] and takes the image point (0.5, 0.5) to (11,
    // 21).
    const Affine2D& m = state.matrix;
    const char16_t* name = content->document()->getName();
    QJsonObject out{{QStringLiteral("kind"), QStringLiteral("ortho")},
                    {QStringLiteral("name"), name ? toQString(name) : QString()},
                    {QStringLiteral("layer"), static_cast<int>(content->layer())},
                    {QStringLiteral("imageToView"), QJsonArray{m.a, m.c, m.tx, m.b, m.d, m.ty}},
                    {QStringLiteral("renderFlags"), static_cast<int>(content->getRenderFlags())},
                    {QStringLiteral("drawsScene"), view.rendersThroughRenderer()}};
    if (const QJsonValue sampling = orthoSamplingJson(state); !sampling.isNull())
        out.insert(QStringLiteral("sampling"), sampling);
    return out;
}

// The image view's object, its source named by the pane that holds it.
QJsonObject imageViewExtra(ImageViewWidget& widget)
{
    View2DDump dump = view2dDumpOf(widget.view());
    // The view does not tell its source, so the parents are climbed to the nearest pane that does.
    // Outside such a pane the dump's source stays unset.
    for (QWidget* up = widget.parentWidget(); up; up = up->parentWidget()) {
        if (auto* pane = qobject_cast<panes::ContextView*>(up)) {
            dump.source = shownInputPath(pane->pane().source());
            break;
        }
    }
    QJsonObject extra{{QStringLiteral("view2d"), view2dJson(dump)},
                      {QStringLiteral("overlayTexts"), overlayTextsJson(widget.view().drawnOverlayTexts())}};
    if (const QJsonValue content = orthoContentJson(widget.view()); !content.isNull())
        extra.insert(QStringLiteral("content"), content);
    return extra;
}

// The marker count of whatever draws markers over the view: a tool drawn
// over it, the source or one of its items; null when nothing does.
QJsonValue mapMarkersOf(MapView2D& view, IUnknown* window)
{
    // Asks in a fixed order and takes the first answer: a tool over the view, where a negative
    // count means none has drawn, then the source, then its items. A result of 0 thus means that a
    // marker drawer exists but drew nothing, which null does not say.
    if (const std::int32_t drawn = view.drawnMarkers(); drawn >= 0)
        return drawn;
    IDashboardSource* source = view.source();
    if (!source)
        return QJsonValue::Null;
    if (IMapMarkerCount* markers = borrowInterface<IMapMarkerCount>(source))
        return markers->getDrawnMarkerCount(window);
    const std::uint32_t count = source->getItemCount();
    // Items that cannot be fetched are passed over. The first one that counts markers answers for
    // the view, and later ones are not added to it.
    for (std::uint32_t j = 0; j < count; ++j) {
        Holder<IViewItem2D> item;
        if (FAILED(source->getItem(j, item.put())) || !item)
            continue;
        if (IMapMarkerCount* markers = borrowInterface<IMapMarkerCount>(item.get()))
            return markers->getDrawnMarkerCount(window);
    }
    return QJsonValue::Null;
}

// The map view's object: the view2d object of the 2-D views over item 0,
// and the map's own facts. What the base map does not tell stays null.
QJsonObject mapViewExtra(MapViewWidget& widget)
{
    MapView2D& view = widget.view();
    View2DDump dump = view2dDumpOf(view);
    // Every key is put in beforehand, so a reader finds the same set of keys with or without a
    // source or a base map.
    QJsonObject map{{QStringLiteral("provider"), QJsonValue::Null}, {QStringLiteral("host"), QJsonValue::Null},
                    {QStringLiteral("port"), QJsonValue::Null},     {QStringLiteral("status"), QJsonValue::Null},
                    {QStringLiteral("prompt"), QJsonValue::Null},   {QStringLiteral("items"), 0},
                    {QStringLiteral("markers"), QJsonValue::Null}};
    if (IDashboardSource* source = view.source()) {
        map.insert(QStringLiteral("items"), static_cast<qint64>(source->getItemCount()));
        Holder<IViewItem2D> base;
        BaseMapStatus status;
        // Item 0 is taken to be the base map. The pointer is null when the item cannot be fetched
        // or does not report a status, and the nulls above then stay.
        IBaseMapStatus* face = SUCCEEDED(source->getItem(0, base.put())) ? borrowInterface<IBaseMapStatus>(base.get())
                                                                         : nullptr;
        if (face && SUCCEEDED(face->getBaseMapStatus(&status))) {
            map.insert(QStringLiteral("provider"), toQString(status.provider.c_str()));
            map.insert(QStringLiteral("host"), toQString(status.host.c_str()));
            map.insert(QStringLiteral("port"), status.port);
            map.insert(QStringLiteral("status"), status.status);
            map.insert(QStringLiteral("prompt"), status.prompt);
        }
        // Asked outside the status test, because markers can be drawn over a base map that tells
        // nothing about itself.
        map.insert(QStringLiteral("markers"), mapMarkersOf(view, widget.windowObject()));
    }
    return QJsonObject{{QStringLiteral("view2d"), view2dJson(dump)}, {QStringLiteral("map"), map}};
}

// The world transform of the group the current component's points hang
// under (the identity when there is none).
void componentGroupWorld(float out[16])
{
    // The multiples of 5 (0, 5, 10, 15) are the diagonal of a 4 x 4 matrix. Filling in the
    // identity first means that each early return below leaves a usable transform.
    for (int i = 0; i < 16; ++i)
        out[i] = i % 5 == 0 ? 1.0f : 0.0f;
    Holder<IApplicationContext> application;
    Holder<ISceneViews> views;
    if (FAILED(getApplicationContext(application.put())) || !application || FAILED(application.queryTo(views)) ||
        !views->renderScene())
        return;
    Holder<ISceneGroup> group;
    Holder<ISceneNode> node;
    if (FAILED(views->renderScene()->getNodeByPath(u"reconstruction\\geometry", group.put())) || !group ||
        FAILED(group.queryTo(node)))
        return;
    (void)node->updateWorldTransform();
    // Read only after the refresh above, whose result is ignored. A null matrix keeps the
    // identity.
    if (const float* world = node->getWorldTransform())
        std::copy(world, world + 16, out);
}

// The 3-D view's own members and its projection of the component's frame.
QJsonObject sceneViewExtra(SceneViewWidget& widget)
{
    QJsonObject out = widget.dumpExtra();
    float world[16];
    componentGroupWorld(world);
    // Qt gives widget sizes in device-independent units, while the viewport is wanted in pixels: a
    // width of 800 at a ratio of 1.5 becomes 1200.
    const qreal ratio = widget.devicePixelRatioF();
    out.insert(QStringLiteral("view3d"),
               view3dJson(widget.view().camera(), world, static_cast<std::uint32_t>(widget.width() * ratio),
                          static_cast<std::uint32_t>(widget.height() * ratio)));
    return out;
}

// The input list's root title and the titles of the root's rows.
QJsonValue inputListJson(ITreeItem* root)
{
    if (!root)
        return QJsonValue::Null;
    QJsonArray children;
    // Only direct children are listed. The holder is declared inside the loop, so each row starts
    // with an empty one.
    for (std::int32_t i = 0; i < root->getChildCount(); ++i) {
        Holder<ITreeItem> child;
        (void)root->getChild(static_cast<std::uint32_t>(i), child.put());
        children.append(toQString(treeItemTitle(child.get()).c_str()));
    }
    return QJsonObject{{QStringLiteral("root"), toQString(treeItemTitle(root).c_str())},
                       {QStringLiteral("children"), children}};
}

// Finds what a widget has to add by testing its class. The first class that matches answers, and
// the generic dumpExtra hooks at the end serve the remaining widgets. An empty object means there
// is nothing to add, which clientDumpExtra relies on to keep searching.
QJsonObject ownExtra(QWidget* widget)
{
    if (auto* image = qobject_cast<ImageViewWidget*>(widget))
        return imageViewExtra(*image);
    if (auto* map = qobject_cast<MapViewWidget*>(widget))
        return mapViewExtra(*map);
    if (auto* scene = qobject_cast<SceneViewWidget*>(widget))
        return sceneViewExtra(*scene);
    // A settings panel, wherever it is shown.
    if (auto* panel = qobject_cast<PropertyGridPanelWidget*>(widget))
        return settingsPanelJson(*panel);
    if (auto* stack = qobject_cast<PanelStackView*>(widget))
        return settingsStackJson(*stack);
    if (auto* dialog = qobject_cast<PanelDialog*>(widget))
        return panelDialogJson(*dialog);
    if (auto* wizard = qobject_cast<WizardDialog*>(widget))
        return wizardDialogJson(*wizard);
    // The side column's project tree: the tree and the camera selection
    // its lines make.
    if (auto* tree = qobject_cast<TreeControlWidget*>(widget);
        tree && widget->objectName() == QStringLiteral("ProjectTree")) {
        // Reached only by the tree control whose object name is "ProjectTree"; any other tree
        // control goes on to the generic hooks.
        QJsonObject out = dumpTreeControl(*tree);
        out.insert(QStringLiteral("cameraSelection"), heldCameraKeys(true, std::nullopt));
        QJsonObject wrapped;
        wrapped.insert(QStringLiteral("tree"), out);
        wrapped.insert(QStringLiteral("inputlist"), inputListJson(tree->tree().root()));
        return wrapped;
    }
    // As in ownText, the invokable method goes before the property and is looked up before the
    // call.
    QJsonObject extra;
    if (widget->metaObject()->indexOfMethod("dumpExtra()") >= 0 &&
        QMetaObject::invokeMethod(widget, "dumpExtra", Qt::DirectConnection, Q_RETURN_ARG(QJsonObject, extra)))
        return extra;
    // A value that converts to a JSON object is taken as one and anything else is read as a
    // variant map. A property that was never set gives an empty map and so an empty object.
    const QVariant property = widget->property("dumpExtra");
    if (property.canConvert<QJsonObject>())
        return property.toJsonObject();
    return QJsonObject::fromVariantMap(property.toMap());
}

QJsonArray rect(const QRect& r) { return QJsonArray{r.x(), r.y(), r.width(), r.height()}; }

QString fromU16(const std::u16string& text) { return toQString(text.c_str()); }

// Null marks a widget that cannot be checked, as opposed to false for one that can be and is not.
QJsonValue checkedOf(QWidget* widget)
{
    if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->isCheckable())
        return button->isChecked();
    if (auto* group = qobject_cast<QGroupBox*>(widget); group && group->isCheckable())
        return group->isChecked();
    return QJsonValue::Null;
}

} // namespace

QJsonArray overlayTextsJson(const std::vector<DrawnViewText>& texts)
{
    QJsonArray out;
    for (const DrawnViewText& drawn : texts) {
        // Edges are turned into origin and size: left 10, top 20, right 110 and bottom 36 become
        // [10, 20, 100, 16].
        const ViewRect& r = drawn.rect;
        out.append(
            QJsonObject{{QStringLiteral("text"), fromU16(drawn.text)},
                        {QStringLiteral("rect"), QJsonArray{r.left, r.top, r.right - r.left, r.bottom - r.top}}});
    }
    return out;
}

// Tries the client itself and then its descendants, so a view wrapped in plain containers is still
// found. The search ends at the first widget with a non-empty object; others beside it are not
// reported.
QJsonObject clientDumpExtra(QWidget* client)
{
    if (!client)
        return {};
    QJsonObject extra = ownExtra(client);
    if (!extra.isEmpty())
        return extra;
    for (QWidget* inner : client->findChildren<QWidget*>()) {
        extra = ownExtra(inner);
        if (!extra.isEmpty())
            return extra;
    }
    return {};
}

// Multiplies the group's world transform into the camera's view-projection, so that one matrix
// takes the component's own coordinates to clip space. Without a camera, a world matrix or a view
// block the result is null.
QJsonValue view3dJson(IViewCamera* camera, const float geometryWorld[16], std::uint32_t width, std::uint32_t height)
{
    RenderViewBlock block{};
    if (!camera || !geometryWorld || !render_gl::viewBlockOf(camera, width, height, &block))
        return QJsonValue::Null;
    QJsonArray matrix;
    // Entry (r, c) sums world[r][k] * viewProjection[k][c], so a row vector passes through the
    // world transform first. The order of the factors matters; with an identity world the camera's
    // matrix comes out unchanged.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += static_cast<double>(geometryWorld[4 * r + k]) * block.viewProjection[4 * k + c];
            matrix.append(sum);
        }
    return QJsonObject{
        {QStringLiteral("viewProjection"), matrix},
        {QStringLiteral("viewport"), QJsonArray{static_cast<qint64>(width), static_cast<qint64>(height)}}};
}

// Picks the text a user would read on the widget. The window test has to stay first, so that a
// top-level widget gives its title whatever its class.
QString widgetText(QWidget* widget)
{
    if (widget->isWindow())
        return widget->windowTitle();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText();
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return group->title();
    if (auto* edit = qobject_cast<QTextEdit*>(widget))
        return edit->toPlainText();
    // QPlainTextEdit does not derive from QTextEdit, so it needs a test of its own.
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
        return edit->toPlainText();
    return ownText(widget);
}

// Describes one widget and, by recursion, the children inside it. `client` is handed down
// unchanged, as it is the origin of the positions of all widgets that are not windows.
QJsonObject dumpWidget(QWidget* widget, QWidget* client)
{
    QJsonObject node;
    // The class as the window's code names it, without its namespace.
    const QString className = QString::fromLatin1(widget->metaObject()->className());
    // Keeps what follows the last colon, so "a::b::Name" becomes "Name". Without a colon
    // lastIndexOf gives -1, and mid(0) keeps the whole name.
    node.insert(QStringLiteral("class"), className.mid(className.lastIndexOf(QLatin1Char(':')) + 1));
    node.insert(QStringLiteral("objectName"), widget->objectName());
    node.insert(QStringLiteral("text"), widgetText(widget));
    node.insert(QStringLiteral("enabled"), widget->isEnabled());
    node.insert(QStringLiteral("checked"), checkedOf(widget));
    // Qt reports a widget as not visible while one of its ancestors is hidden, even if the widget
    // itself was never hidden.
    node.insert(QStringLiteral("visible"), widget->isVisible());
    if (widget->isWindow()) {
        node.insert(QStringLiteral("geometry"), rect(widget->geometry()));
    } else {
        // Going through global coordinates gives the offset from the client at any depth of
        // nesting. A corner at (130, 250) with the client at (100, 200) is written as (30, 50).
        const QPoint corner = widget->mapToGlobal(QPoint(0, 0)) - client->mapToGlobal(QPoint(0, 0));
        node.insert(QStringLiteral("geometry"), rect(QRect(corner, widget->size())));
    }
    QJsonArray children;
    for (QObject* child : widget->children()) {
        auto* childWidget = qobject_cast<QWidget*>(child);
        // Windows parented here (dialogs, menus) are windows of their own.
        if (childWidget && !childWidget->isWindow())
            children.append(dumpWidget(childWidget, client));
    }
    node.insert(QStringLiteral("children"), children);
    // Merged last and at the same level, so an extra key that shares a name with one above
    // replaces its value.
    const QJsonObject extra = ownExtra(widget);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        node.insert(it.key(), it.value());
    return node;
}

QJsonObject view2dJson(const View2DDump& dump)
{
    // This matrix is written in field order (a, b, c, d, tx, ty), whereas "toImage" below goes by
    // rows. A reader must not treat the two alike.
    const Affine2D& b = dump.base;
    QJsonObject out{
        {QStringLiteral("source"), dump.source},
        {QStringLiteral("image"),
         QJsonArray{static_cast<qint64>(dump.imageWidth), static_cast<qint64>(dump.imageHeight)}},
        {QStringLiteral("client"), QJsonArray{dump.clientWidth, dump.clientHeight}},
        {QStringLiteral("scale"), dump.state.scale},
        {QStringLiteral("offset"), QJsonArray{dump.state.offsetX, dump.state.offsetY}},
        {QStringLiteral("base"), QJsonArray{b.a, b.b, b.c, b.d, b.tx, b.ty}},
        {QStringLiteral("level"), dump.level},
        {QStringLiteral("state"), dump.itemState},
    };
    // The keys below describe an input page. For other content they are left out altogether and
    // not written as null.
    if (!dump.hasPage)
        return out;
    const double* m = dump.toImage;
    out.insert(QStringLiteral("input"), dump.input);
    out.insert(QStringLiteral("rotation"), dump.rotation);
    out.insert(QStringLiteral("layer"), dump.layer);
    out.insert(QStringLiteral("availableLayers"), dump.availableLayers);
    out.insert(QStringLiteral("caption"), QJsonArray::fromStringList(dump.caption));
    out.insert(QStringLiteral("toImage"), QJsonArray{m[0], m[1], m[2], m[3], m[4], m[5]});
    return out;
}

namespace {

// Keeps the caption's texts by line; widths in the interface font.
class CaptionRecorder final : public CaptionCanvas {
public:
    // The number is the bottom edge of the text's rectangle. It serves as the key by which
    // captionLinesOf puts the pieces of a line together.
    std::vector<std::pair<std::int32_t, QString>> texts;
    void setBackground(std::uint32_t, bool) override {}
    void setTextColour(std::uint32_t) override {}
    void useCaptionFont() override {}
    std::int32_t textWidth(std::u16string_view text) override
    {
        // A string_view need not end in a null character, so it is copied into a string before
        // c_str() is used. The width is really measured, so that a page placing text by width gets
        // plausible numbers.
        return QFontMetrics(QFont()).horizontalAdvance(toQString(std::u16string(text).c_str()));
    }
    void drawText(std::u16string_view text, const CaptionRect& rect, std::uint32_t) override
    {
        texts.emplace_back(rect.bottom, toQString(std::u16string(text).c_str()));
    }
};

} // namespace

// Obtains the caption by having the page draw it into a recorder instead of onto the screen, then
// rebuilds the lines from where the pieces landed. A null page gives no lines.
QStringList captionLinesOf(IImageViewContent* page, std::int32_t width, std::int32_t height)
{
    QStringList lines;
    if (!page)
        return lines;
    CaptionRecorder recorder;
    (void)page->drawCaption(recorder, CaptionRect{0, 0, width, height});
    // Pieces with the same bottom edge make up one line, joined in drawing order with nothing
    // between them. "A" at 600, "B" at 580 and "C" at 600 give the lines "AC" and "B".
    std::vector<std::int32_t> bottoms;
    for (const auto& [bottom, text] : recorder.texts)
        if (std::find(bottoms.begin(), bottoms.end(), bottom) == bottoms.end())
            bottoms.push_back(bottom);
    // The largest bottom edge comes first, so the order of the lines follows their position and
    // not the order of drawing.
    std::sort(bottoms.begin(), bottoms.end(), std::greater<>());
    for (const std::int32_t bottom : bottoms) {
        QString line;
        for (const auto& [at, text] : recorder.texts)
            if (at == bottom)
                line += text;
        lines.append(line);
    }
    return lines;
}

// Fills in what any content has and then, for an input page only, the page's members. The map
// view's overload never sets hasPage.
View2DDump view2dDumpOf(ImageView2D& view)
{
    View2DDump dump;
    ImageView2D::getItemImageSize(view.contentItem(), view.fallback(), view.layer(), &dump.imageWidth,
                                  &dump.imageHeight);
    dump.clientWidth = view.clientRect().width();
    dump.clientHeight = view.clientRect().height();
    dump.state = view.viewState();
    dump.base = view.baseTransform();
    dump.level = view.paintedLevel();
    dump.itemState = static_cast<std::int32_t>(view.itemState());
    // Each step depends on the one before, and a null at any of them carries through to `page`.
    // Such a dump goes back with the general members only.
    auto* item = dynamic_cast<InputImageItem*>(view.contentItem());
    auto* binding = item ? dynamic_cast<InputPageViewBinding*>(item->source()) : nullptr;
    auto* page = binding ? dynamic_cast<InputImagePage*>(binding->page()) : nullptr;
    if (!page)
        return dump;
    dump.hasPage = true;
    (void)page->loadState();
    // Read after the loadState() call above, whose result is ignored, so that the page has had its
    // chance to load before its values are taken.
    dump.input = page->inputIndex();
    dump.rotation = page->rotation();
    dump.layer = page->layer();
    dump.availableLayers = page->availableLayers();
    // Lays the caption out for the client size stored above, so those two members have to be
    // filled first.
    dump.caption = captionLinesOf(page, dump.clientWidth, dump.clientHeight);
    ItemViewState state;
    // If the view cannot give its navigation state, toImage keeps its initial values.
    if (SUCCEEDED(view.getNavigationState(&state))) {
        // The inverse goes from the view back to the image. It is stored by rows: x = a·vx + c·vy
        // + tx, then y = b·vx + d·vy + ty.
        const Affine2D& inverse = state.inverse;
        const double m[6] = {inverse.a, inverse.c, inverse.tx, inverse.b, inverse.d, inverse.ty};
        std::copy(std::begin(m), std::end(m), dump.toImage);
    }
    return dump;
}

View2DDump view2dDumpOf(MapView2D& view)
{
    View2DDump dump;
    dump.clientWidth = view.clientRect().width();
    dump.clientHeight = view.clientRect().height();
    dump.state = view.viewState();
    dump.base = view.baseTransform();
    // Both sizes are cleared on failure, so that a half-written pair is not reported.
    if (FAILED(view.itemZeroImageSize(&dump.imageWidth, &dump.imageHeight)))
        dump.imageWidth = dump.imageHeight = 0;
    // Level and state come from the record of item 0. Without a record they keep their initial
    // values.
    if (DashboardItemRecord* base = view.record(0)) {
        dump.level = base->slot.renderer.currentLevel;
        dump.itemState = static_cast<std::int32_t>(base->state);
    }
    return dump;
}

QJsonArray messagesJson(const std::vector<MessageRecord>& records)
{
    QJsonArray out;
    for (const MessageRecord& record : records) {
        QJsonArray buttons;
        for (const std::u16string& button : record.buttons)
            buttons.append(fromU16(button));
        out.append(QJsonObject{{QStringLiteral("caption"), fromU16(record.caption)},
                               {QStringLiteral("text"), fromU16(record.text)},
                               {QStringLiteral("buttons"), buttons},
                               {QStringLiteral("answer"), record.answer},
                               {QStringLiteral("remembered"), record.remembered},
                               {QStringLiteral("unanswered"), record.unanswered}});
    }
    return out;
}

// Lists the records in the order given. The type of "answer" depends on the case, so a reader has
// to be ready for null, a string or an array.
QJsonArray dialogsJson(const std::vector<DialogRecord>& records)
{
    QJsonArray out;
    for (const DialogRecord& record : records) {
        // Save and Folder are named; every other kind counts as "open".
        const char* kind = record.kind == FileDialogKind::Save     ? "save"
                           : record.kind == FileDialogKind::Folder ? "folder"
                                                                   : "open";
        // Null stays for a dialog that was not answered. One path is written as a plain string,
        // several as an array, and an answered dialog without paths as an empty array.
        QJsonValue answer = QJsonValue::Null;
        if (record.answered && record.paths.size() == 1) {
            answer = fromU16(record.paths.front());
        } else if (record.answered) {
            QJsonArray paths;
            for (const std::u16string& path : record.paths)
                paths.append(fromU16(path));
            answer = paths;
        }
        // The check box's state as the dialog closed; null without one.
        const QJsonValue check = record.checkLabel.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(record.checked);
        out.append(QJsonObject{{QStringLiteral("kind"), QString::fromLatin1(kind)},
                               {QStringLiteral("title"), fromU16(record.title)},
                               {QStringLiteral("filter"), fromU16(record.filter)},
                               {QStringLiteral("answer"), answer},
                               {QStringLiteral("folder"), fromU16(record.folder)},
                               {QStringLiteral("check"), check}});
    }
    return out;
}

// A JSON document holds an array or an object, so a value that is not an array is written as an
// object. A plain string or a null therefore ends up as {}.
bool writeJsonFile(const QString& path, const QJsonValue& value, QString& reason)
{
    const QByteArray bytes = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented)
                                             : QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
    // QSaveFile writes to a temporary file and replaces the target only in commit(). If an earlier
    // step fails, the target keeps its old content.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        reason = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

bool writePng(const QString& path, const QImage& image, QString& reason)
{
    // RGB888 has no alpha channel, so transparency is dropped. The conversion gives a separate
    // image, which leaves the caller's untouched by the change of ratio below.
    QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    rgb.setDevicePixelRatio(1.0);
    QSaveFile file(path);
    // A null image is caught before the file is opened. The tests run from left to right, so
    // commit() is reached only once the whole picture has been encoded.
    if (rgb.isNull() || !file.open(QIODevice::WriteOnly) || !rgb.save(&file, "PNG") || !file.commit()) {
        reason = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

} // namespace vm::vmwin
