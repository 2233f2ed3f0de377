// `vmprobe pick-ray`, the scene side: the camera file, the graph over the
// tie points, the seeded pixels and their picks.
#include "applications/render/scene/camera_file.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/scene_node.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_pick_ray.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace vmprobe {

namespace {

using vm::Holder;

// splitmix64: the state advances by the golden-ratio constant and each
// output is the state mixed; seed S starts the state at S.
struct PixelGenerator {
    std::uint64_t state;
    std::uint64_t next()
    {
        // The state only ever moves by this one addition, wrapping modulo 2^64; the mixing below
        // works on the copy in z. Because the addition comes first, seed 0 does not mix a zero
        // state.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1): the top 53 bits.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// root\reconstruction\geometry\sparsePointCloud over the points.
HRESULT buildScene(vm::IRenderScene* scene, const PickRayPoints& input)
{
    Holder<vm::ISceneGroup> root;
    VM_RETURN_IF_FAILED(scene->getRoot(root.put()));
    Holder<vm::ISceneGroup> reconstruction;
    Holder<vm::ISceneGroup> geometry;
    VM_RETURN_IF_FAILED(vm::createGroupNode(reconstruction.put(), u"reconstruction"));
    VM_RETURN_IF_FAILED(vm::createGroupNode(geometry.put(), u"geometry"));
    // addChild takes the scene node interface, so each group is queried for it. The holder
    // queryNode returns is a temporary that lasts until the end of the full expression, which
    // keeps the pointer valid for the call.
    VM_RETURN_IF_FAILED(root->addChild(vm::queryNode<vm::ISceneNode>(reconstruction.get()).get()));
    VM_RETURN_IF_FAILED(reconstruction->addChild(vm::queryNode<vm::ISceneNode>(geometry.get()).get()));

    Holder<vm::IScenePointSet> cloud;
    VM_RETURN_IF_FAILED(vm::createPointSetNode(cloud.put(), u"sparsePointCloud"));
    const auto n = static_cast<std::uint32_t>(input.points.size());
    vm::ScenePoint* points = nullptr;
    // The node hands out its own storage to be filled in place. This pointer is still written
    // through after resizePointValues below, so that call must not move the points.
    VM_RETURN_IF_FAILED(cloud->resizePoints(n, &points));
    std::uint32_t* values = nullptr;
    VM_RETURN_IF_FAILED(cloud->resizePointValues(n, &values));
    // Points and values run in parallel: slot i of both describes the same tie point. The value
    // need not equal i, as collectPoints skips points with W == 0: if tie point 1 is skipped, slot
    // 1 carries value 2.
    for (std::uint32_t i = 0; i < n; ++i) {
        const PickRayPoint& p = input.points[i];
        points[i] = {p.x, p.y, p.z, p.colour};
        values[i] = p.value;
    }
    Holder<vm::ISceneNode> node = vm::queryNode<vm::ISceneNode>(cloud.get());
    if (!node)
        return E_NOINTERFACE;
    // The key is the 16 bytes of the input's key followed by the four bytes of the point count, so
    // the same component with a different number of points gets a different key. It is written
    // before commitPoints.
    std::uint8_t* key = node->getContentKey();
    std::memcpy(key, input.key, sizeof input.key);
    std::memcpy(key + sizeof input.key, &n, sizeof n);
    VM_RETURN_IF_FAILED(cloud->commitPoints());
    VM_RETURN_IF_FAILED(geometry->addChild(node.get()));
    return scene->dispatchSceneChanges();
}

// Returns 1 if any pick failed, else 0. A failed pick does not stop the run, so each ray gets its
// line.
int pickAll(vm::IRenderScene* scene, vm::IViewCamera* camera, std::uint32_t width, std::uint32_t height,
            std::uint64_t rays, std::uint64_t seed)
{
    PixelGenerator pixels{seed};
    std::uint64_t hits = 0;
    int exitCode = 0;
    for (std::uint64_t i = 0; i < rays; ++i) {
        // Two statements fix the order of the draws: ray i takes outputs 2i and 2i + 1, so a
        // shorter run with the same seed and view picks the same pixels as the start of a longer
        // one. A draw of 0.25 at width 4000 gives x = 1000.
        const float x = static_cast<float>(pixels.unit() * width);
        const float y = static_cast<float>(pixels.unit() * height);
        vm::PickRecord record;
        // Each ray starts from a newly prepared record, so nothing carries over from the previous
        // pick.
        vm::preparePickRecord(&record);
        const HRESULT hr = vm::pickRay(scene, nullptr, camera, width, height, x, y, &record);
        const auto index = static_cast<unsigned long long>(i);
        if (FAILED(hr)) {
            // Nine significant digits are enough to read a float back exactly.
            std::printf("ray %llu %.9g %.9g error 0x%08X\n", index, x, y, static_cast<unsigned>(hr));
            exitCode = 1;
        } else if (record.hitFlags & vm::PickHitFlags::ObjectHit) {
            ++hits;
            std::printf("ray %llu %.9g %.9g hit %d depth %.9g at %.9g %.9g %.9g\n", index, x, y, record.hitItem,
                        record.bestDepth, record.hitPoint[0], record.hitPoint[1], record.hitPoint[2]);
        } else {
            // A pick that succeeds without the object flag still prints its hit point, but is not
            // counted in hits.
            std::printf("ray %llu %.9g %.9g plane at %.9g %.9g %.9g\n", index, x, y, record.hitPoint[0],
                        record.hitPoint[1], record.hitPoint[2]);
        }
    }
    std::printf("rays %llu hits %llu\n", static_cast<unsigned long long>(rays), static_cast<unsigned long long>(hits));
    return exitCode;
}

} // namespace

// The camera file is read before load runs, so a bad one ends the probe without the project being
// opened. Exit code 2 means the camera object could not be created; the later failures give 1.
int runPickRayScene(const char* cameraPath, std::uint64_t rays, std::uint64_t seed,
                    const std::function<bool(PickRayPoints&)>& load)
{
    Holder<vm::IViewCamera> camera;
    if (FAILED(vm::createViewCamera(camera.put())))
        return 2;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string message;
    const std::u16string path = vm::utf8ToUtf16(std::filesystem::absolute(cameraPath).string().c_str());
    const HRESULT read = vm::readCameraFile(path.c_str(), camera.get(), &width, &height, &message);
    if (FAILED(read)) {
        std::printf("vmprobe pick-ray: %s (0x%08X)\n", message.c_str(), static_cast<unsigned>(read));
        return 1;
    }
    PickRayPoints input;
    if (!load(input))
        return 1;
    Holder<vm::IRenderScene> scene;
    HRESULT hr = vm::createRenderScene(scene.put());
    if (SUCCEEDED(hr))
        hr = buildScene(scene.get(), input);
    if (FAILED(hr)) {
        std::printf("vmprobe pick-ray: no scene (0x%08X)\n", static_cast<unsigned>(hr));
        // The scene is null when its creation failed, but exists when buildScene failed part way,
        // and then it is shut down too.
        if (scene)
            (void)scene->shutdown();
        return 1;
    }
    std::printf("points %zu\n", input.points.size());
    // The exit code is kept so that the scene can be shut down before returning, whatever the
    // picks gave.
    const int exitCode = pickAll(scene.get(), camera.get(), width, height, rays, seed);
    (void)scene->shutdown();
    return exitCode;
}

} // namespace vmprobe
