// `vmprobe pick-ray`, the project side: the project opened on a windowless
// context and the tie points of its component with the most cameras; the
// same reading with the component's cameras for `vmprobe gl-shot PROJECT`.
#include "tools/vmprobe/probe_pick_ray.h"

#include "applications/app/project/component_entry.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/input/image_input.h"
#include "applications/imaging/lens/camera_record.h"
#include "tools/vmprobe/probe_camera_import.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// The component with the most cameras (the first of equals), null when the
// project has none.
Holder<vm::IComponent> largestComponent(vm::ApplicationContext* context)
{
    Holder<vm::IComponent> best;
    for (std::int32_t k = 0; k < context->getComponentCount(); ++k) {
        Holder<vm::IComponentEntry> entry;
        Holder<vm::IComponent> component;
        if (FAILED(context->getComponent(k, entry.put())) || !entry || FAILED(entry->getComponent(component.put())) ||
            !component)
            continue;
        if (!best || component->getCameraCount() > best->getCameraCount())
            best = std::move(component);
    }
    return best;
}

// Every tie point with W != 0, in component coordinates, valued by its
// index.
bool collectPoints(const char* probe, vm::IComponent* component, PickRayPoints& out)
{
    vm::TrackPoint* stored = nullptr;
    std::int32_t count = 0;
    if (FAILED(component->getPoints(&stored, &count)) || (count > 0 && !stored)) {
        std::printf("vmprobe %s: the component's points cannot be read\n", probe);
        return false;
    }
    GUID id{};
    (void)component->getId(&id);
    std::memcpy(out.key, &id, sizeof out.key);
    for (std::int32_t j = 0; j < count; ++j) {
        const double* p = stored[j].position;
        if (p[3] == 0.0)
            continue;
        out.points.push_back({static_cast<float>(p[0] / p[3]), static_cast<float>(p[1] / p[3]),
                              static_cast<float>(p[2] / p[3]), stored[j].colour | 0xFF000000u,
                              static_cast<std::uint32_t>(j)});
    }
    return true;
}

// Every camera of the component: pose from the record (the centre -R^T t in
// double), the focal length as depth, the input image's aspect and the
// frustum size from the component's scale. The first camera that cannot be
// read stops the fill, as its input is missing.
bool collectCameras(const char* probe, vm::ApplicationContext* context, vm::IComponent* component,
                    std::vector<ComponentCamera>& out)
{
    vm::ISfmPipeline* frontEnd = context->sfmPipeline();
    const float scale = component->getSceneScale();
    if (!frontEnd || !(scale > 0.0f)) {
        std::printf("vmprobe %s: the component has no inputs or no scale\n", probe);
        return false;
    }
    for (std::uint32_t i = 0; i < component->getCameraCount(); ++i) {
        vm::CameraRecord record{};
        Holder<vm::ISfmInput> input;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (FAILED(component->getCamera(i, &record)) || FAILED(frontEnd->getInput(record.inputIndex, input.put())) ||
            !input || FAILED(input->getSize(&width, &height)) || width == 0 || height == 0) {
            std::printf("vmprobe %s: camera %u or its input cannot be read\n", probe, i);
            return false;
        }
        ComponentCamera camera{};
        const double* r = record.rotation.m;
        const double t[3] = {record.translation.x, record.translation.y, record.translation.z};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column)
                camera.pose[4 * row + column] = static_cast<float>(r[3 * row + column]);
            camera.pose[12 + row] = static_cast<float>(-(r[row] * t[0] + r[3 + row] * t[1] + r[6 + row] * t[2]));
        }
        camera.pose[15] = 1.0f;
        camera.depthFactor = static_cast<float>(record.intrinsics.focal);
        camera.aspect = static_cast<float>(height) / static_cast<float>(width);
        camera.size = 0.2f / scale;
        camera.index = i;
        out.push_back(camera);
    }
    return true;
}

} // namespace

bool readComponentScene(const char* probe, const char* file, PickRayPoints& points,
                        std::vector<ComponentCamera>& cameras)
{
    ProbeSession session;
    if (!session.begin(probe))
        return false;
    if (!openThroughDispatch(session, file)) {
        std::printf("vmprobe %s: the project cannot be opened\n", probe);
        return false;
    }
    Holder<vm::IComponent> component = largestComponent(session.context);
    if (!component) {
        std::printf("vmprobe %s: the project has no component\n", probe);
        return false;
    }
    return collectPoints(probe, component.get(), points) &&
           collectCameras(probe, session.context, component.get(), cameras);
}

int runPickRay(int argc, char** argv)
{
    const char* usage = "usage: vmprobe pick-ray PROJECT --camera CAM.json --rays N --seed S\n";
    if (argc < 2) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    const char* cameraPath = nullptr;
    std::uint64_t rays = 0;
    std::uint64_t seed = 0;
    bool counted = false;
    bool seeded = false;
    for (int i = 2; i < argc; ++i) {
        const bool value = i + 1 < argc;
        char* end = nullptr;
        if (std::strcmp(argv[i], "--camera") == 0 && value) {
            cameraPath = argv[++i];
        } else if (std::strcmp(argv[i], "--rays") == 0 && value) {
            rays = std::strtoull(argv[++i], &end, 10);
            counted = *end == 0 && argv[i][0] != '-' && rays <= 100000000;
        } else if (std::strcmp(argv[i], "--seed") == 0 && value) {
            seed = std::strtoull(argv[++i], &end, 10);
            seeded = *end == 0 && argv[i][0] != '-';
        } else {
            std::fprintf(stderr, "vmprobe pick-ray: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (!cameraPath || !counted || !seeded) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    ProbeSession session;
    if (!session.begin("pick-ray"))
        return 2;
    // The session lives through the picks: the point set's index comes
    // from the context's object cache.
    return runPickRayScene(cameraPath, rays, seed, [&](PickRayPoints& points) {
        if (!openThroughDispatch(session, argv[1])) {
            std::printf("vmprobe pick-ray: the project cannot be opened\n");
            return false;
        }
        Holder<vm::IComponent> component = largestComponent(session.context);
        if (!component) {
            std::printf("vmprobe pick-ray: the project has no component\n");
            return false;
        }
        return collectPoints("pick-ray", component.get(), points);
    });
}

} // namespace vmprobe
