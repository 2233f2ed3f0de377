/*
 * Gathers the drawn cameras, the graph's lines and the analysed edges from the live application
 * into one JSON object. dumpCameras looks up the scene, the current component and the inspection
 * tool, any of which may be missing, and passes them to one helper per key. The graph's lines hold
 * only coordinates, so graphLines finds the cameras they join by comparing their ends with the
 * camera centres the tool holds.
 */
#include "tools/vmwin/camera_dump.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/application_context.h"
#include "applications/document/component/component.h"
#include "applications/render/scene/camera_cloud_node.h"
#include "applications/render/scene/geometry_batch_node.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/ui/panels/inspection_tool.h"

#include <QJsonArray>

namespace vm::vmwin {
namespace {

constexpr char16_t kCameraCloudPath[] = u"reconstruction\\cameras\\cameraCloud";
constexpr char16_t kGraphPath[] = u"reconstruction\\geometry\\connectivityGraph";

// Looks up the node and asks it for interface I. The holder comes back empty without a scene,
// without a node at the path or when the node lacks the interface, so callers need a single test.
template <class I>
Holder<I> nodeAt(IRenderScene* scene, const char16_t* path)
{
    Holder<ISceneNode> node;
    Holder<I> out;
    if (scene && SUCCEEDED(scene->findNodeByPath(path, node.put())) && node &&
        FAILED(node->QueryInterface(I::IID_, reinterpret_cast<void**>(out.put()))))
        out.reset();
    return out;
}

QJsonArray cameraArray(IRenderScene* scene, IComponent* component)
{
    QJsonArray out;
    Holder<ICameraCloud> cloud = nodeAt<ICameraCloud>(scene, kCameraCloudPath);
    std::uint32_t count = 0;
    CameraCloudRecord* records = nullptr;
    if (!cloud || FAILED(cloud->getCameras(&count, &records)) || !records)
        return out;
    for (std::uint32_t i = 0; i < count; ++i) {
        CameraRecord camera{};
        // The cloud's index also serves as the component's camera index. Where the component is
        // missing or refuses it, the camera is still listed, with input -1.
        const bool known = component && SUCCEEDED(component->getCamera(i, &camera));
        QJsonObject item;
        item["index"] = static_cast<qint64>(i);
        item["input"] = known ? static_cast<qint64>(camera.inputIndex) : qint64(-1);
        // drawnColour swaps the red and blue bytes: a record of 0xFF0000C8 is written as
        // 0xFFC80000.
        item["colour"] = static_cast<qint64>(drawnColour(records[i].colour));
        item["group"] = records[i].group;
        out.append(item);
    }
    return out;
}

// The camera whose analysed centre is this end of a line; -1 for none.
qint64 cameraAt(const std::vector<ConnectivityCamera>& cameras, float x, float y, float z)
{
    // The match is exact, so a line's end must hold the very same floats as the centre; one
    // rounded differently gives -1. Of two cameras at one place the first is reported.
    for (std::size_t i = 0; i < cameras.size(); ++i)
        if (cameras[i].centre[0] == x && cameras[i].centre[1] == y && cameras[i].centre[2] == z)
            return static_cast<qint64>(i);
    return -1;
}

QJsonValue graphLines(IRenderScene* scene, const InspectionTool* tool)
{
    Holder<IGeometryBatch> batch = nodeAt<IGeometryBatch>(scene, kGraphPath);
    std::uint32_t count = 0;
    const BatchLine* lines = nullptr;
    // Null tells a missing graph from a graph without lines, which gives an empty array.
    if (!batch || FAILED(batch->getLines(&count, &lines)))
        return QJsonValue::Null;
    // Stands in for the camera list when there is no tool; both ends of every line then come out
    // as -1.
    static const std::vector<ConnectivityCamera> kNone;
    const std::vector<ConnectivityCamera>& cameras = tool ? tool->shownCameras() : kNone;
    QJsonArray out;
    for (std::uint32_t i = 0; i < count && lines; ++i) {
        QJsonObject line;
        line["a"] = cameraAt(cameras, lines[i].x1, lines[i].y1, lines[i].z1);
        line["b"] = cameraAt(cameras, lines[i].x2, lines[i].y2, lines[i].z2);
        // The colour at the line's first end, written as the line holds it.
        line["colour"] = static_cast<qint64>(lines[i].colour1);
        out.append(line);
    }
    return out;
}

QJsonArray edgeArray(const InspectionTool* tool)
{
    QJsonArray out;
    if (!tool)
        return out;
    for (const ConnectivityEdge& edge : tool->shownEdges()) {
        QJsonObject item;
        item["a"] = static_cast<qint64>(edge.a);
        item["b"] = static_cast<qint64>(edge.b);
        item["matches"] = static_cast<qint64>(edge.matches);
        item["secondary"] = static_cast<qint64>(edge.secondaryMatches);
        out.append(item);
    }
    return out;
}

} // namespace

QJsonObject dumpCameras(ApplicationContext& context)
{
    const AppServices services(context);
    IRenderScene* scene = services.views ? services.views->renderScene() : nullptr;
    Holder<IComponent> component;
    if (!services.components || FAILED(services.components->getCurrentComponentObject(component.put())))
        component.reset();
    const InspectionTool* tool = liveInspectionTool();
    QJsonObject out;
    out["cameras"] = cameraArray(scene, component.get());
    out["graph"] = graphLines(scene, tool);
    out["edges"] = edgeArray(tool);
    return out;
}

} // namespace vm::vmwin
