/*
 * Turns the live scene into one JSON object. dumpScene walks the node tree depth first into a flat
 * list, then adds the selection, the highlight, the scene switches, the active widgets and the
 * current model selection. Data that cannot be read becomes an empty array, a null or a left-out
 * field, so one failing part does not stop the rest of the dump. Holder variables keep the queried
 * objects referenced, while pointers from borrowInterface are used without a release and rely on
 * the object they came from staying alive.
 */
#include "tools/vmwin/scene_dump.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/model/model_selection_builders.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/project/model_document_lookup.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/text/guid_text.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/mesh/selection/part_selection_mask.h"
#include "applications/render/scene/camera_cloud_node.h"
#include "applications/render/scene/element_buffer.h"
#include "applications/render/scene/highlight_nodes.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/tool_geometry.h"
#include "applications/render/tools/view_host.h"
#include "applications/render/tools/widget_manager.h"

#include <QJsonArray>
#include <QString>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vm::vmwin {
namespace {

// The caller vouches for the count: values must point to at least that many floats. Widening to
// double keeps each finite value exact.
QJsonArray floats(const float* values, int count)
{
    QJsonArray out;
    for (int i = 0; i < count; ++i)
        out.append(static_cast<double>(values[i]));
    return out;
}

// Gives an empty string when the id cannot be formatted, so the field is still present in the
// output.
QString guidText(const GUID& id)
{
    char text[kGuidTextBytes];
    return SUCCEEDED(formatGuid(id, text, sizeof text)) ? QString::fromLatin1(text) : QString();
}

QString hex(std::uint32_t value)
{
    // Ten characters and the terminator fit. The width is fixed, so 255 reads 0x000000FF.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return QString::fromLatin1(text);
}

QJsonArray cameraRecords(ICameraCloud* cloud)
{
    QJsonArray out;
    std::uint32_t count = 0;
    CameraCloudRecord* records = nullptr;
    // A successful call may still hand back no array, for instance for an empty cloud, so the
    // pointer is tested as well. The array is only read here and not freed.
    if (FAILED(cloud->getCameras(&count, &records)) || !records)
        return out;
    for (std::uint32_t i = 0; i < count; ++i) {
        const CameraCloudRecord& r = records[i];
        out.append(QJsonObject{{"pose", floats(r.pose, 16)},
                               {"depth", static_cast<double>(r.depthFactor)},
                               {"aspect", static_cast<double>(r.aspect)},
                               {"size", static_cast<double>(r.size)},
                               {"id", r.identifier},
                               {"mode", static_cast<qint64>(r.displayMode)},
                               {"index", static_cast<qint64>(r.cameraIndex)},
                               {"colour", hex(r.colour)},
                               {"group", r.group}});
    }
    return out;
}

// A highlight record's fields by what they mean: the focal (the frustum's
// depth), the image aspect, the depth factor, the size, the opacity and the
// colour.
QJsonArray highlightRecords(ICameraHighlightList* list)
{
    QJsonArray out;
    std::uint32_t count = 0;
    const CameraFrustumRecord* records = nullptr;
    if (FAILED(list->getRecords(&count, &records)) || !records)
        return out;
    for (std::uint32_t i = 0; i < count; ++i) {
        const CameraFrustumRecord& r = records[i];
        // The key names differ from the member names: depthFactor is written as "focal", shift as
        // "depthFactor" and extra as "opacity". The "depthFactor" key here therefore does not hold
        // the member of that name.
        out.append(QJsonObject{{"pose", floats(r.pose, 16)},
                               {"focal", static_cast<double>(r.depthFactor)},
                               {"aspect", static_cast<double>(r.aspect)},
                               {"depthFactor", static_cast<double>(r.shift)},
                               {"size", static_cast<double>(r.size)},
                               {"opacity", static_cast<double>(r.extra)},
                               {"colour", hex(r.colour)}});
    }
    return out;
}

// The element buffer in a mesh slot, or null when the slot is empty or its
// size does not hold count x element size readable bytes.
struct SlotView {
    // Null marks the view as unusable, whatever count and elementSize say. The view holds no
    // reference to the buffer, so the pointer is good only while the mesh keeps that buffer in its
    // slot.
    const std::uint8_t* data = nullptr;
    std::uint32_t count = 0;
    std::uint32_t elementSize = 0;
};

// Borrows the buffer of one slot after checking that it has the expected format, since the callers
// read its bytes according to that format.
SlotView slotOf(IMeshGeometry* mesh, std::uint32_t slot, std::uint32_t format)
{
    SlotView view;
    Holder<IUnknown> object;
    if (FAILED(mesh->getData(slot, object.put())) || !object)
        return view;
    IElementBuffer* buffer = borrowInterface<IElementBuffer>(object.get());
    void* data = nullptr;
    // The order matters: the null test guards the calls after it, and the format is compared
    // before any data is asked for. getInfo writes straight into the view, so count and
    // elementSize can be filled even when data stays null; callers must test data.
    if (!buffer || buffer->getFormat() != format || FAILED(buffer->getInfo(&view.count, &view.elementSize, &data)) ||
        !data)
        return view;
    view.data = static_cast<const std::uint8_t*>(data);
    return view;
}

// Reads perElement floats from each element, stepping by the element size. With elements of 20
// bytes, offset 12 and two floats, element 3 is read from bytes 72 to 79. The caller must ensure
// that data is not null, that perElement is at most 3 and that offset plus the floats fit into one
// element.
QJsonArray floatsAt(const SlotView& view, std::uint32_t offset, int perElement)
{
    QJsonArray out;
    for (std::uint32_t i = 0; i < view.count; ++i) {
        float values[3];
        // Copied with memcpy because the address need not be aligned for a float.
        std::memcpy(values, view.data + std::size_t(i) * view.elementSize + offset, sizeof(float) * perElement);
        for (int j = 0; j < perElement; ++j)
            out.append(static_cast<double>(values[j]));
    }
    return out;
}

QJsonArray wordsOf(const std::uint8_t* data, std::size_t count)
{
    QJsonArray out;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word = 0;
        std::memcpy(&word, data + i * 4, 4);
        // Widened to 64 bits so that the upper half of the unsigned range stays positive:
        // 0xFFFFFFFF is written as 4294967295, not -1.
        out.append(static_cast<qint64>(word));
    }
    return out;
}

QJsonObject nodeJson(ISceneNode* node, const std::string& path)
{
    (void)node->updateWorldTransform();
    // Read only after the update above, so that the matrix, and the bounds computed with it,
    // reflect the node's current place in the tree.
    const float* world = node->getWorldTransform();
    QJsonObject out{{"path", QString::fromStdString(path)},
                    {"kind", QString::fromLatin1(sceneNodeKindName(node))},
                    {"displayFlags", static_cast<qint64>(node->getDisplayFlags())},
                    {"viewMask", static_cast<qint64>(node->getViewMask())},
                    {"local", floats(node->getLocalTransform(), 16)},
                    {"world", floats(world, 16)}};
    // getBounds gets room for four floats per corner, but only the first three are dumped.
    float min[4];
    float max[4];
    if (node->getBounds(world, min, max))
        out["bounds"] = QJsonObject{{"min", floats(min, 3)}, {"max", floats(max, 3)}};
    else
        out["bounds"] = QJsonValue();
    // These queries are independent, not alternatives: a node that answers several of the
    // interfaces gets the fields of each. For a point set only the number of points is written,
    // not their coordinates.
    if (Holder<IScenePointSet> points = queryNode<IScenePointSet>(node)) {
        std::uint32_t count = 0;
        const ScenePoint* data = nullptr;
        (void)points->getPoints(&count, &data);
        out["points"] = static_cast<qint64>(count);
    }
    if (Holder<IMeshGeometry> mesh = queryNode<IMeshGeometry>(node))
        addMeshPartFields(mesh.get(), out);
    if (Holder<ICameraCloud> cloud = queryNode<ICameraCloud>(node))
        out["cameras"] = cameraRecords(cloud.get());
    if (Holder<ICameraHighlightList> list = queryNode<ICameraHighlightList>(node))
        out["records"] = highlightRecords(list.get());
    return out;
}

// Appends a child before its own children, so parents precede their descendants in the flat list.
// The group passed in is not listed itself. Below a child "Scene", a node "Cam" gets the path
// "Scene\Cam"; a nameless node adds an empty name.
void dumpGroup(ISceneGroup* group, const std::string& prefix, QJsonArray& out)
{
    for (std::uint32_t i = 0; i < group->getChildCount(); ++i) {
        Holder<ISceneNode> child;
        // A child that cannot be fetched is skipped and its later siblings are still dumped.
        if (FAILED(group->getChild(i, child.put())) || !child)
            continue;
        const char16_t* name = child->getName();
        const std::string path = prefix + (name ? utf16ToUtf8(name) : std::string());
        out.append(nodeJson(child.get(), path));
        if (Holder<ISceneGroup> sub = queryNode<ISceneGroup>(child.get()))
            dumpGroup(sub.get(), path + "\\", out);
    }
}

// The ids of a 32-bit id set, in the set's order.
template <class Set>
QJsonArray idsOf(Set* set)
{
    QJsonArray ids;
    IdSetIterator it;
    // The iterator carries its table, which moves it on; a null node marks the end, so an empty
    // set gives an empty array.
    for (set->begin(it); it.node; it.table->next(it))
        ids.append(static_cast<qint64>(it.node->key));
    return ids;
}

// The node's path from the root, backslash between the names.
QString pathOf(ISceneNode* node)
{
    std::u16string path;
    Holder<ISceneNode> at(node);
    // Climbs towards the root and puts each name in front of the path. The limit of 64 levels
    // makes the walk end even if the parent links form a loop.
    for (int depth = 0; at && depth < 64; ++depth) {
        Holder<ISceneNode> parent;
        // The node without a parent ends the walk before its name is taken, so the root's name is
        // left out, as it is in the paths from dumpGroup. For C inside B below the root, the path
        // grows from "C" to "B\C".
        if (FAILED(at->getParent(parent.put())) || !parent)
            break;
        const char16_t* name = at->getName();
        path = std::u16string(name ? name : u"") + (path.empty() ? u"" : u"\\") + path;
        at = parent;
    }
    return QString::fromStdU16String(path);
}

// Tries the most specific description first: a selection set with its ids, then a scene node by
// its path, and finally a bare marker that some object is there. A set of a kind not listed here
// is described by its count instead of ids.
QJsonObject memberJson(IUnknown* member)
{
    if (ISelectionSet* set = borrowInterface<ISelectionSet>(member)) {
        QJsonObject out{{"kind", guidText(set->kind())}, {"scope", guidText(set->scope())}};
        if (ICameraSet* cameras = borrowInterface<ICameraSet>(member))
            out["ids"] = idsOf(cameras);
        else if (IPointSet* points = borrowInterface<IPointSet>(member))
            out["ids"] = idsOf(points);
        else if (IControlPointSet* controlPoints = borrowInterface<IControlPointSet>(member))
            out["ids"] = idsOf(controlPoints);
        else if (IConstraintSet* constraints = borrowInterface<IConstraintSet>(member))
            out["ids"] = idsOf(constraints);
        else
            out["count"] = static_cast<qint64>(set->count());
        return out;
    }
    if (ISceneNode* node = borrowInterface<ISceneNode>(member))
        return QJsonObject{{"node", pathOf(node)}};
    return QJsonObject{{"object", true}};
}

QJsonArray membersOf(ISelectionHolder* holder)
{
    QJsonArray out;
    Holder<IUnknown> current;
    if (!holder || FAILED(holder->Get(current.put())) || !current)
        return out;
    // The holder has a single object, which may itself be a collection. A collection is spread
    // into its members; anything else becomes a one-entry array.
    if (IObjectSelection* selection = borrowInterface<IObjectSelection>(current.get())) {
        for (std::uint64_t i = 0; i < selection->Count(); ++i) {
            Holder<IUnknown> member;
            // Members that cannot be fetched are left out, so the array can be shorter than
            // Count().
            if (SUCCEEDED(selection->Item(i, member.put())) && member)
                out.append(memberJson(member.get()));
        }
        return out;
    }
    out.append(memberJson(current.get()));
    return out;
}

// The manager the view host holds, else the tool host's; only the
// manager's own object answers its operations.
IWidgetManager* widgetManagerOf(ApplicationContext& context, IUnknown* viewHost, Holder<IInputHandlerSet>& held)
{
    if (IViewToolAccess* access = borrowInterface<IViewToolAccess>(viewHost))
        (void)access->getWidgetManager(held.put());
    // The tool host is asked only when the view host gave nothing.
    if (!held && context.toolHost())
        (void)context.toolHost()->QueryInterface(IInputHandlerSet::IID_, reinterpret_cast<void**>(held.put()));
    // The returned pointer carries no reference of its own. The caller's held does, and must stay
    // in scope for as long as the manager is used.
    return held ? dynamic_cast<IWidgetManager*>(held.get()) : nullptr;
}

// The part is the manager's single hot part, so it is written only for the hot widget: with part 2
// hot, that widget shows 2 and the others show -1.
QJsonObject widgetJson(IWidget* widget, std::uint32_t level, bool hot, std::int32_t hotPart, IUnknown* viewHost)
{
    QJsonObject out{{"name", QString::fromStdU16String(widget->getName())},
                    {"level", static_cast<qint64>(level)},
                    {"hot", hot},
                    {"hotPart", hot ? static_cast<qint64>(hotPart) : -1}};
    QJsonArray glow;
    // These defaults are what a widget without geometry shows: -1 for no highlighted part, an
    // empty glow array and a null frame. The keys are present either way.
    std::int32_t highlighted = -1;
    QJsonValue frame;
    Holder<IToolGeometry> geometry;
    if (SUCCEEDED(widget->getGeometry(geometry.put())) && geometry) {
        ToolPickMesh mesh;
        (void)geometry->getPickMesh(viewHost, &mesh);
        // The null test sits in the loop condition, so a mesh without glow values gives an empty
        // array.
        for (std::uint32_t part = 0; mesh.glow && part < mesh.partCount; ++part)
            glow.append(static_cast<double>(mesh.glow[part]));
        const std::uint32_t part = geometry->getHighlightedPart();
        // The marker for no highlighted part is turned into the -1 set above.
        if (part != kNoHighlightedPart)
            highlighted = static_cast<std::int32_t>(part);
        float values[16];
        if (viewHost && SUCCEEDED(geometry->getFrame(viewHost, values)))
            frame = floats(values, 16);
    }
    out["highlighted"] = static_cast<qint64>(highlighted);
    out["glow"] = glow;
    out["frame"] = frame;
    return out;
}

QJsonArray widgetsOf(ApplicationContext& context, IUnknown* viewHost)
{
    QJsonArray out;
    // Declared before the manager pointer is fetched because it keeps the manager alive through
    // the loop below.
    Holder<IInputHandlerSet> held;
    IWidgetManager* manager = widgetManagerOf(context, viewHost, held);
    if (!manager)
        return out;
    std::int32_t hotPart = -1;
    // Hotness is kept by the manager, not by the widgets, so it is asked for once and each active
    // widget is compared with it by address.
    IWidget* hotWidget = manager->getHotWidget(&hotPart);
    for (std::uint32_t i = 0; i < manager->getActiveWidgetCount(); ++i) {
        Holder<IWidget> widget;
        std::uint32_t level = 0;
        if (SUCCEEDED(manager->getActiveWidgetAt(i, widget.put(), &level)) && widget)
            out.append(widgetJson(widget.get(), level, widget.get() == hotWidget, hotPart, viewHost));
    }
    return out;
}

// A bytewise comparison is enough because a GUID has no padding between its fields.
bool sameKind(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

// Writes one row per part with the indices of its selected vertices or triangles. The result is
// null when there is no selection, when its kind is neither of the two, when it has no layout or
// when a row cannot be read.
QJsonValue modelSelectionJson(ISelectionSet* selection)
{
    if (!selection)
        return QJsonValue::Null;
    const bool vertices = sameKind(selection->kind(), kVertexSelectionKind);
    if (!vertices && !sameKind(selection->kind(), kTriangleSelectionKind))
        return QJsonValue::Null;
    Holder<ISelectionLayout> laidOut;
    Holder<IPartLayout> layout;
    if (FAILED(selection->QueryInterface(ISelectionLayout::IID_, reinterpret_cast<void**>(laidOut.put()))) ||
        !laidOut || FAILED(laidOut->getLayout(layout.put())) || !layout)
        return QJsonValue::Null;
    const std::uint64_t parts = layout->partCount();
    // The loop below counts parts in 32 bits; with a larger total its index would wrap to zero and
    // never reach the end.
    if (parts > UINT32_MAX)
        return QJsonValue::Null;
    QJsonArray rows;
    std::vector<std::uint8_t> flags;
    for (std::uint32_t part = 0; part < parts; ++part) {
        const ModelPartInfo* record = layout->partRecord(part);
        // A part without a record counts as empty and still gets a row, so the position in rows
        // equals the part number.
        const std::uint32_t length = !record ? 0 : vertices ? record->vertexCount : record->triangleCount;
        // The buffer is reused between parts. Refilling it with zeros keeps one part's flags from
        // showing up in the next.
        flags.assign(length, 0);
        // One failing read discards the whole result, so a partial selection is not mistaken for a
        // complete one. Empty parts are not read at all.
        if (length && FAILED(readSelectionRow(selection, part, length, flags.data())))
            return QJsonValue::Null;
        QJsonArray selected;
        // Only the value 1 counts as selected: flags 0, 1, 2, 1 give the indices 1 and 3.
        for (std::uint32_t i = 0; i < length; ++i)
            if (flags[i] == 1)
                selected.append(static_cast<qint64>(i));
        rows.append(QJsonObject{{"part", static_cast<qint64>(part)}, {"selected", selected}});
    }
    return QJsonObject{
        {"model", guidText(selection->scope())}, {"kind", vertices ? "vertices" : "triangles"}, {"rows", rows}};
}

// A spatial selection has no rows to read directly, so they are first built against the model.
// Other selections, and a null one, go straight to the overload above and need no model.
QJsonValue modelSelectionJson(ISelectionSet* selection, IReconstruction* model)
{
    Holder<ISpatialSelection> lazy;
    if (!selection ||
        FAILED(selection->QueryInterface(iidOf<ISpatialSelection>(), reinterpret_cast<void**>(lazy.put()))))
        return modelSelectionJson(selection);
    if (!model)
        return QJsonValue::Null;
    // The builder receives the addresses of both raw pointers, each with one reference added
    // beforehand. This function does not release those references itself.
    model->AddRef();
    IUnknown* source = selection;
    source->AddRef();
    Holder<ITask> builder;
    Holder<IVertexSelectionResult> result;
    Holder<ISelectionSet> rows;
    // The steps depend on their order: the builder is created, run directly by Invoke, and only
    // then asked for its result. The first failure ends the chain and gives null.
    if (FAILED(createVertexSelectionBuilder(builder.put(), &model, &source)) || FAILED(builder->Invoke(0, nullptr)) ||
        FAILED(builder.queryTo(result)) || FAILED(result->getVertexSelection(rows.put())))
        return QJsonValue::Null;
    return modelSelectionJson(rows.get());
}

// The render mode is written in any case. The geometry fields depend on usable vertices, so
// without them the function returns early and the other keys are absent.
void addMeshPartFields(IMeshGeometry* mesh, QJsonObject& out)
{
    const std::uint32_t mode = mesh->getShadingMode();
    out["renderMode"] = static_cast<qint64>(mode);
    const SlotView vertices = slotOf(mesh, MeshDataSlot::Vertices, ElementFormat::Vertices);
    // A position is three floats, hence at least 12 bytes per vertex. A part above the vertex
    // limit gets no geometry at all, which bounds the size of the dump.
    if (!vertices.data || vertices.elementSize < 12 || vertices.count > kMaxDumpedPartVertices)
        return;
    out["positions"] = floatsAt(vertices, 0, 3);
    // The texture coordinates are the two floats after the position, bytes 12 to 19, so the
    // element must have at least 20 bytes.
    if (mode == kTexturedShadingMode && vertices.elementSize >= 20)
        out["uv"] = floatsAt(vertices, 12, 2);
    const SlotView triangles = slotOf(mesh, MeshDataSlot::TriangleIndices, ElementFormat::TriangleIndices);
    if (triangles.data) {
        const std::size_t bytes = std::size_t(triangles.count) * triangles.elementSize;
        // Dividing first keeps whole triangles only, at 12 bytes or three indices each: 40 bytes
        // give 3 triangles and 9 words. Working from the byte total, it does not matter whether an
        // element is one index or a whole triangle.
        out["triangles"] = wordsOf(triangles.data, bytes / 12 * 3);
    }
    const SlotView values = slotOf(mesh, MeshDataSlot::VertexValues, ElementFormat::Values);
    // The stored values are used only when there is exactly one 32-bit value per vertex. Otherwise
    // each vertex maps to itself, 0, 1, 2 for three vertices, so "modelVertex" has one entry per
    // vertex in both cases.
    if (values.data && values.elementSize == 4 && values.count == vertices.count) {
        out["modelVertex"] = wordsOf(values.data, values.count);
    } else {
        QJsonArray identity;
        for (std::uint32_t i = 0; i < vertices.count; ++i)
            identity.append(static_cast<qint64>(i));
        out["modelVertex"] = identity;
    }
}

namespace {

QJsonValue currentModelSelection(IComponentStore* components)
{
    Holder<ISelectionSet> selection;
    if (FAILED(getCurrentModelSelection(selection.put())) || !selection)
        return QJsonValue::Null;
    Holder<IModelDocument> document;
    Holder<IReconstruction> model;
    // The selection's scope is the id of its model document. If the lookup fails the model stays
    // null: a spatial selection is then dumped as null, while one with stored rows is still
    // written out.
    if (SUCCEEDED(findModelDocumentById(components, selection->scope(), document.put())))
        (void)document->getReconstruction(model.put());
    return modelSelectionJson(selection.get(), model.get());
}
} // namespace

QJsonObject dumpScene(ApplicationContext& context, IUnknown* viewHost)
{
    QJsonArray nodes;
    IRenderScene* scene = context.renderScene();
    Holder<ISceneGroup> root;
    // The prefix is empty, so paths start below the root. Without a scene or a root the node list
    // stays empty.
    if (scene && SUCCEEDED(scene->getRoot(root.put())) && root)
        dumpGroup(root.get(), "", nodes);
    // The results of the two holder calls are ignored because membersOf turns a null holder into
    // an empty array.
    Holder<ISelectionHolder> selection;
    (void)context.getSelectionHolder(selection.put());
    Holder<IHighlightHolder> highlight;
    (void)context.GetHighlightHolder(highlight.put());
    QJsonObject switches{
        {"tiePoints", context.getSceneSwitch(SceneSwitch::TiePoints)},
        {"controlPoints", context.getSceneSwitch(SceneSwitch::ControlPoints)},
        {"controlPointNames", context.getSceneSwitch(SceneSwitch::ControlPointNames)},
        {"cameraResiduals", context.getSceneSwitch(SceneSwitch::CameraResiduals)},
        {"cameras", context.getSceneSwitch(SceneSwitch::Cameras)},
    };
    // The view host matters only to the widgets; the other entries are read from the context,
    // which also serves as the component store for finding the model document.
    return QJsonObject{{"nodes", nodes},
                       {"selection", membersOf(selection.get())},
                       {"highlight", membersOf(highlight.get())},
                       {"switches", switches},
                       {"widgets", widgetsOf(context, viewHost)},
                       {"modelSelection", currentModelSelection(&context)}};
}

} // namespace vm::vmwin
