// vmprobe sfm-georef: registration of a synthetic image set (as for
// `sfm-register`) tied to the world by ground control points with their
// image marks, distances between them and camera position priors, all in
// one work coordinate system. The probe runs the constraint set-up with a
// control-point store and the priors, links the control measurements, runs
// the matching pass, the registration loop and the closing passes (which
// orient components with priors or control), then georeferences the
// components that measure ground control in closed form, and prints the
// largest component in earth-centred metres.
#include "applications/alignment/tracks/point_triangulator.h"
#include "applications/alignment/constraints/absolute_orientation.h"
#include "applications/alignment/constraints/control_links.h"
#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/constraints/pose_prior_groups.h"
#include "applications/alignment/constraints/testing/fake_control_point_store.h"
#include "applications/alignment/finalisation/finalisation.h"
#include "applications/alignment/growth/component_passes.h"
#include "applications/alignment/growth/registration_loop.h"
#include "applications/coordsys/coordinate_system.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_photo_folder.h"
#include "tools/vmprobe/probe_sfm_register.h"
#include "tools/vmprobe/probe_sfm_register_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

using vm::Holder;

constexpr const char* kCommand = "sfm-georef";
// The squared pixel threshold of the control-point triangulation.
constexpr float kControlThreshold = 128.0f;

int fail(const char* what, HRESULT hr) { return commandFailure(kCommand, what, hr); }

// A pixel position as the store keeps it: origin at the image centre,
// divided by the larger side.
vm::testing::MemoryControlPointStore::Mark storeMark(const RegisterImage& image, const GcpMark& m)
{
    const double side = std::max(image.width, image.height);
    return {m.image, float((m.x - 0.5 * image.width) / side), float((m.y - 0.5 * image.height) / side)};
}

// The store of the scene's control points and distances, in `system`.
HRESULT makeStore(const RegisterScene& scene, ICoordinateSystem* system,
                  Holder<vm::testing::MemoryControlPointStore>& out)
{
    VM_RETURN_IF_FAILED(
        (vm::createObject<vm::testing::MemoryControlPointStore, vm::testing::MemoryControlPointStore>(out.put())));
    out->workSystem = Holder<ICoordinateSystem>(system);
    std::vector<std::vector<vm::testing::MemoryControlPointStore::Mark>> marks(scene.control.points.size());
    for (const GcpMark& m : scene.control.marks)
        marks[m.point].push_back(storeMark(scene.images[m.image], m));
    for (std::size_t k = 0; k < scene.control.points.size(); ++k) {
        const GcpPoint& p = scene.control.points[k];
        // The scene gives geographic positions in degrees; the store keeps radians.
        double stored[3] = {p.position[0], p.position[1], p.position[2]};
        if (system)
            VM_RETURN_IF_FAILED(vm::coordsys::systemPositionToStored(system, stored));
        out->addPoint(p.type, stored[0], stored[1], stored[2], marks[k]);
    }
    for (const RegisterDistance& d : scene.distances)
        out->addDistance(d.a, d.b, d.value);
    return S_OK;
}

// Local coordinates of an oriented component in earth-centred metres:
// origin + F^T x, F the local frame at the origin.
struct ComponentPlacement {
    bool oriented = false;
    vm::Vector3 origin{0, 0, 0};
    vm::Matrix3 frame = vm::Matrix3::identity();

    vm::Vector3 toEarth(const vm::Vector3& x) const
    {
        if (!oriented)
            return x;
        vm::Vector3 out = origin;
        const double v[3] = {x.x, x.y, x.z};
        double e[3] = {0, 0, 0};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                e[c] += frame(r, c) * v[r];
        out.x += e[0];
        out.y += e[1];
        out.z += e[2];
        return out;
    }
};

// Each known control point measured at least twice in the component:
// triangulated afresh from its marks with the final cameras, less its
// known position, printed as "gcp K DX DY DZ".
HRESULT printControlResiduals(const vm::SfmEngine& engine, const RegisterScene& scene, ICoordinateSystem* system,
                              const vm::SfmComponent* component, const ComponentPlacement& placement)
{
    std::vector<vm::AdjustedCamera> blocks(engine.inputs.cameraCount);
    for (std::uint32_t j = 0; j < engine.inputs.cameraCount; ++j) {
        const vm::AdjustedCamera* b = engine.inputs.cameras[j].savedBlock;
        if (!b)
            return E_UNEXPECTED;
        blocks[j] = *b;
        blocks[j].depthTable = nullptr;
        blocks[j].depthCount = 0;
    }
    vm::PointTriangulator triangulator;
    VM_RETURN_IF_FAILED(vm::initPointTriangulator(triangulator, kControlThreshold, blocks.data()));
    for (std::size_t k = 0; k < scene.control.points.size(); ++k) {
        const GcpPoint& p = scene.control.points[k];
        if (p.type != vm::kControlPointGround)
            continue;
        std::vector<vm::ImageObservation> observations;
        for (const GcpMark& m : scene.control.marks) {
            if (m.point != k)
                continue;
            const auto* node = engine.inputs.inputIdMap.find(m.image);
            if (!node || node->value >= engine.inputs.cameraCount || engine.inputs.cameras[node->value].component != component)
                continue;
            const vm::testing::MemoryControlPointStore::Mark xy = storeMark(scene.images[m.image], m);
            vm::ImageObservation o{};
            o.cameraIndex = node->value;
            o.depthIndex = 0;
            o.x = xy.x;
            o.y = xy.y;
            o.nextObservation = vm::kNoObservation;
            observations.push_back(o);
        }
        if (observations.size() < 2)
            continue;
        double known[3] = {p.position[0], p.position[1], p.position[2]};
        if (system && FAILED(system->transformPoints(1, known)))
            continue;
        if (!(std::isfinite(known[0]) && std::isfinite(known[1]) && std::isfinite(known[2])))
            continue;
        std::vector<double> scratch(6 * observations.size());
        double point[4] = {0.0, 0.0, 0.0, 1.0};
        float error = 0.0f;
        vm::classifyPoint(triangulator, vm::kPointTriangulateAfresh, static_cast<std::uint32_t>(observations.size()),
                          observations.data(), scratch.data(), &error, point);
        if (point[3] == 0.0)
            continue;
        const vm::Vector3 found =
            placement.toEarth({point[0] / point[3], point[1] / point[3], point[2] / point[3]});
        std::printf("gcp %zu %.9g %.9g %.9g\n", k, found.x - known[0], found.y - known[1], found.z - known[2]);
    }
    return S_OK;
}

int runGeoref(const RegisterScene& scene)
{
    Holder<ICoordinateSystem> system;
    if (!scene.control.system.empty()) {
        const HRESULT hr = CreateCoordinateSystem(scene.control.system.c_str(), system.put());
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe sfm-georef: invalid coordinate system '%s' (0x%08X)\n",
                         scene.control.system.c_str(), unsigned(hr));
            return 1;
        }
    }
    Holder<vm::testing::MemoryControlPointStore> store;
    HRESULT hr = makeStore(scene, system.get(), store);
    if (FAILED(hr))
        return fail("cannot make the control-point store", hr);
    Holder<MessagePrintingSink> sink;
    hr = vm::createObject<MessagePrintingSink, MessagePrintingSink>(sink.put());
    if (FAILED(hr))
        return fail("cannot make the progress sink", hr);

    std::vector<const RegisterPrior*> priors(scene.images.size(), nullptr);
    for (const RegisterPrior& p : scene.priors)
        priors[p.image] = &p;
    SceneEngine loaded;
    const int status = loadSyntheticScene(kCommand, scene, sink.get(), loaded,
                                          [&](std::uint32_t i, vm::testing::FeatureInput& input) -> HRESULT {
        if (!priors[i])
            return S_OK;
        // A position prior (centre form): the rotation says nothing.
        double pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1,
                           priors[i]->position[0], priors[i]->position[1], priors[i]->position[2]};
        if (system)
            VM_RETURN_IF_FAILED(vm::coordsys::systemPositionToStored(system.get(), pose + 9));
        return input.setPosePrior(pose, vm::kPriorPosition, system.get());
    });
    if (status != 0)
        return status;
    vm::SfmEngine& engine = loaded.engine();

    const HRESULT setUp = engine.addAlignmentConstraints(store.get());
    if (FAILED(setUp))
        return fail("the constraint set-up failed", setUp);
    vm::GroundControlSet* control = nullptr;
    hr = vm::engineGroundControl(engine, &control);
    if (FAILED(hr))
        return fail("no ground-control set", hr);
    // S_FALSE: the inputs already form one oriented component.
    if (setUp == S_OK) {
        hr = vm::linkControlPointObservations(engine, *control);
        if (FAILED(hr))
            return fail("linking the control measurements failed", hr);
        hr = engine.runMatchingPass(false);
        if (FAILED(hr))
            return fail("the matching pass failed", hr);
        hr = vm::runRegistrationLoop(engine);
        if (FAILED(hr))
            return fail("the registration loop failed", hr);
        hr = vm::finishRegistration(engine);
        if (FAILED(hr))
            return fail("the closing passes failed", hr);
    }
    hr = vm::attachGroundControlToComponents(engine);
    if (FAILED(hr))
        return fail("georeferencing from ground control failed", hr);

    std::uint32_t live = 0;
    const vm::SfmComponent* largest = largestComponent(engine, live);
    ComponentPlacement placement;
    if (largest && (largest->flags & vm::kComponentOriented)) {
        placement.oriented = true;
        placement.origin = {largest->origin[0], largest->origin[1], largest->origin[2]};
        placement.frame = vm::localFrameAt(placement.origin, control->localFrame);
    }
    std::printf("components %u\n", unsigned(scene.images.size() - loaded.fed + live));
    std::printf("oriented %d\n", placement.oriented ? 1 : 0);
    for (const vm::SfmCamera* c : componentCameras(engine, largest)) {
        const vm::Vector3 centre = placement.toEarth(blockCentre(*c->savedBlock));
        std::printf("centre %u %.12g %.12g %.12g\n", c->inputId, centre.x, centre.y, centre.z);
    }
    hr = printControlResiduals(engine, scene, system.get(), largest, placement);
    if (FAILED(hr))
        return fail("triangulating the control points failed", hr);
    return 0;
}

} // namespace

int runSfmGeoref(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vmprobe sfm-georef SCENE\n");
        return 1;
    }
    std::string text;
    if (readSceneFile(kCommand, argv[1], text) != 0)
        return 1;
    RegisterScene scene;
    std::string error;
    if (!parseRegisterScene(text.data(), text.size(), scene, error, RegisterSceneKind::Georef)) {
        std::fprintf(stderr, "vmprobe sfm-georef: %s\n", error.c_str());
        return 1;
    }
    return runGeoref(scene);
}

} // namespace vmprobe
