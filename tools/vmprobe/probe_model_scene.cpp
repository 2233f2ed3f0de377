// vmprobe model-scene: the first model document of a project's component 0
// shown in the headless session's render scene: setInScene,
// updateScene with an optional clip matrix, then the nodes under the
// document's group, the scene matrix and the view's display mode once the
// main queue ran the posted tasks.
#include "applications/app/context/model_scene_content.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/text/guid_text.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_project_session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vmprobe {

namespace {

int fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe model-scene: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
}

} // namespace

int runModelScene(int argc, char** argv)
{
    if (argc < 2)
        return fail("arguments", E_INVALIDARG);
    long mode = -1;
    long hide = -1;
    bool haveClip = false;
    vm::Matrix4f clip = vm::Matrix4f::identity();
    const char* pointsOut = nullptr;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--mode" && hasValue) {
            mode = std::strtol(argv[++i], nullptr, 10);
        } else if (option == "--hide" && hasValue) {
            hide = std::strtol(argv[++i], nullptr, 10);
        } else if (option == "--points-out" && hasValue) {
            pointsOut = argv[++i];
        } else if (option == "--clip" && i + 16 < argc) {
            for (int k = 0; k < 16; ++k)
                clip.m[k] = std::strtof(argv[++i], nullptr);
            haveClip = true;
        } else {
            return fail("option", E_INVALIDARG);
        }
    }
    if (mode < 1 || mode > 4)
        return fail("mode", E_INVALIDARG);

    ProjectSession session;
    struct Stop {
        ProjectSession& session;
        ~Stop() { session.stop(); }
    } stop{session};
    HRESULT hr = session.start();
    if (SUCCEEDED(hr))
        hr = session.open(std::filesystem::absolute(argv[1]).string().c_str());
    if (FAILED(hr))
        return fail("open", hr);
    vm::IRenderScene* renderScene = session.context->renderScene();
    auto* scene = dynamic_cast<vm::RenderSceneModelScene*>(session.context->modelDocumentHost()->modelScene());
    if (!renderScene || !scene)
        return fail("scene", E_FAIL);
    // The mode asked is the scene's own: the batch has no render mode to
    // follow or switch.
    scene->renderMode = nullptr;
    scene->switchRenderMode = nullptr;
    scene->displayMode = static_cast<std::uint32_t>(mode);
    vm::Holder<vm::IComponentEntry> held;
    if (FAILED(hr = session.context->getComponent(0, held.put())))
        return fail("component 0", hr);
    auto* entry = dynamic_cast<vm::ComponentEntry*>(held.get());
    vm::Holder<vm::IModelDocument> model;
    if (!entry || entry->getModelCount() == 0 || FAILED(hr = entry->getModelDocument(0, model.put())))
        return fail("model document", FAILED(hr) ? hr : E_FAIL);
    vm::IModelDocument* d = model.get();
    if (hide >= 0)
        d->setModelShown(static_cast<std::uint32_t>(hide), false);

    hr = d->setInScene(true);
    if (FAILED(hr))
        return fail("setInScene", hr);
    const HRESULT updated = d->updateScene(haveClip ? &clip : nullptr);
    // The part loads run on the processing queue and post their nodes to
    // the main queue: wait for the queue to pass them, then run the posts.
    // A task posted to wait for them would displace them, so the queue is
    // watched until it runs dry; a node the main queue adds may start a
    // further load, so the queue must stay dry over a few pumps.
    vm::ITaskExecutor* processing = session.context->processingQueue();
    for (int slice = 0, dry = 0; processing && slice < 4000 && dry < 3; ++slice) {
        session.pump();
        dry = !processing->IsBusy(false) && !processing->HasPending() ? dry + 1 : 0;
        if (dry == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    session.pump();
    if (FAILED(updated))
        std::fprintf(stderr, "vmprobe model-scene: updateScene answered 0x%08X\n", static_cast<unsigned>(updated));

    GUID id{};
    vm::StringHolder group;
    if (FAILED(hr = vm::modelSceneNodeName(*d->getId(&id), true, group)))
        return fail("name", hr);
    const std::u16string groupPath = vm::stringText(group);
    std::vector<vm::SceneNodeRecord> records;
    if (FAILED(hr = vm::listSceneNodes(renderScene, records)))
        return fail("scene nodes", hr);
    for (const vm::SceneNodeRecord& record : records) {
        if (record.path.compare(0, groupPath.size(), groupPath) != 0)
            continue;
        if (record.kind == vm::SceneNodeKind::Points)
            std::printf("node %s points %u\n", vm::utf16ToUtf8(record.path).c_str(), record.pointCount);
        else
            std::printf("node %s\n", vm::utf16ToUtf8(record.path).c_str());
    }
    float matrix[16] = {};
    if (FAILED(hr = vm::getSceneTransform(renderScene, groupPath.c_str(), matrix)))
        return fail("scene matrix", hr);
    std::printf("scene-matrix");
    for (float v : matrix)
        std::printf(" %.9g", double(v));
    std::printf("\nmode %u\n", scene->displayMode);

    if (pointsOut) {
        vm::Holder<vm::IRenderSample> sample;
        std::FILE* out = std::fopen(pointsOut, "wb");
        if (!out)
            return fail("points file", E_FAIL);
        hr = d->getRenderSample(sample.put());
        const std::uint32_t models = d->getModelCount();
        for (std::uint32_t i = 0; i < models && SUCCEEDED(hr); ++i) {
            if (!d->isModelShown(i))
                continue;
            vm::GrowableArray<double> positions;
            vm::GrowableArray<std::uint32_t> ids, colours;
            hr = sample->getDisplayPoints(i, models, positions, ids, colours);
            for (std::uint64_t p = 0; p < ids.size() && SUCCEEDED(hr); ++p) {
                const double row[4] = {double(i), positions[3 * p], positions[3 * p + 1], positions[3 * p + 2]};
                if (std::fwrite(row, sizeof row, 1, out) != 1)
                    hr = E_FAIL;
            }
        }
        if (std::fclose(out) != 0 && SUCCEEDED(hr))
            hr = E_FAIL;
        if (FAILED(hr))
            return fail("points", hr);
    }
    return 0;
}

} // namespace vmprobe
