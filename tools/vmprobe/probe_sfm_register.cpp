// vmprobe sfm-register: registration of a synthetic image set whose
// features are given (no detection). Each image becomes an input with the
// file's features and an exact focal length; the engine loads them, gives
// every camera its own component and match group, runs the matching pass,
// the registration loop and the closing component passes, and the probe
// prints the live components, the merges and the camera centres of the
// largest component.
#include "applications/core/tasks/parallel.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/engine/testing/feature_input.h"
#include "applications/alignment/growth/component_passes.h"
#include "applications/alignment/growth/registration_loop.h"
#include "applications/core/properties/property_set.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"
#include "applications/imaging/input/feature_array.h"
#include "platform/runtime_random.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_sfm_register.h"
#include "tools/vmprobe/probe_sfm_register_input.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

using vm::Holder;

// The largest scene file read (a little above the feature limit).
constexpr std::uint64_t kMaxSceneBytes = 1ull << 30;

} // namespace

// Returns 1, the failure status, so that a caller can report and leave in one return statement.
// The cast to unsigned prints the code in its usual form, for instance E_FAIL as 0x80004005.
int commandFailure(const char* command, const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe %s: %s: 0x%08X\n", command, what, unsigned(hr));
    return 1;
}

int registerFailure(const char* what, HRESULT hr) { return commandFailure("sfm-register", what, hr); }

// Builds the engine in out and feeds it one input per image that has features, then loads them all
// at once. Returns 0, or 1 after printing the reason under the name in command. The engine, front
// end, settings and inputs belong to out, which must therefore outlive any use of the engine. Each
// feature's image index must be below the number of images, as it is used here unchecked.
int loadSyntheticScene(const char* command, const RegisterScene& scene, vm::IProgressReportCallback* progress,
                       SceneEngine& out,
                       const std::function<HRESULT(std::uint32_t, vm::testing::FeatureInput&)>& prepare)
{
    const std::uint32_t n = static_cast<std::uint32_t>(scene.images.size());
    // The extra parentheses keep the comma between the template arguments from splitting the
    // argument of the FAILED macro. Evaluation stops at the first failure, so the engine is made
    // only when the front end and settings it needs exist.
    if (FAILED((vm::createObject<vm::ISfmPipeline, vm::testing::FakeSfmPipeline>(out.frontEnd.put()))) ||
        FAILED(vm::createPropertySet(out.settings.put())) ||
        FAILED(vm::createSfmEngine(out.holder.put(), n, out.frontEnd.get(), out.settings.get(), progress))) {
        std::fprintf(stderr, "vmprobe %s: no engine\n", command);
        return 1;
    }
    vm::SfmEngine& engine = out.engine();
    // A fixed seed starts the random sequence from the same state on each run, so results can be
    // compared between runs.
    vm::seedRuntimeRand(1);

    // Groups the features by image in scene order. The lists hold pointers into scene.features,
    // which must not change while they are in use.
    std::vector<std::vector<const RegisterFeature*>> byImage(n);
    for (const RegisterFeature& f : scene.features)
        byImage[f.image].push_back(&f);
    // One slot per scene image, so positions match scene indices; the slot of an image without
    // features stays null. fed counts only the inputs the engine accepted.
    out.inputs.assign(n, nullptr);
    out.fed = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const RegisterImage& im = scene.images[i];
        const std::vector<const RegisterFeature*>& list = byImage[i];
        const std::uint32_t count = static_cast<std::uint32_t>(list.size());
        if (count == 0)
            continue; // an image without features stays out of the run
        // Positions and focal length are divided by the larger side. For a 4000 by 3000 image the
        // centre (2000, 1500) becomes (0, 0), the corner (4000, 3000) becomes (0.5, 0.375), and a
        // focal length of 3200 pixels becomes 0.8.
        const double side = std::max(im.width, im.height);
        Holder<vm::testing::FeatureInput> input;
        HRESULT hr = vm::createObject<vm::testing::FeatureInput, vm::testing::FeatureInput>(
            input.put(), im.width, im.height, static_cast<std::int32_t>(i));
        if (FAILED(hr))
            return commandFailure(command, "cannot make an input", hr);
        // Eight bytes per feature: x, then y, as floats. The arithmetic is done in double and
        // narrowed at the end, and memcpy avoids assuming that the byte buffer is aligned for
        // float. The other arrays keep the same feature order, so entry k describes the same
        // feature in each.
        input->setArray(vm::kFeaturePositions, count, 8, [&](std::uint8_t* d) {
            for (std::uint32_t k = 0; k < count; ++k) {
                const float xy[2] = {float((list[k]->x - 0.5 * im.width) / side),
                                     float((list[k]->y - 0.5 * im.height) / side)};
                std::memcpy(d + 8 * std::size_t(k), xy, 8);
            }
        });
        // Every colour byte gets the same value, so colour cannot tell one feature from another.
        input->setArray(vm::kFeatureColours, count, 4, [&](std::uint8_t* d) { std::memset(d, 0x80, 4 * std::size_t(count)); });
        input->setArray(vm::kFeatureKeys, count, 4, [&](std::uint8_t* d) {
            for (std::uint32_t k = 0; k < count; ++k) {
                // The key word carries the bit pattern of the scale as a float, not a rounded
                // integer: a scale of 1.0 is stored as 0x3F800000.
                const std::uint32_t w = std::bit_cast<std::uint32_t>(float(list[k]->scale));
                std::memcpy(d + 4 * std::size_t(k), &w, 4);
            }
        });
        input->setArray(vm::kFeatureDescriptors, count, 48, [&](std::uint8_t* d) {
            for (std::uint32_t k = 0; k < count; ++k)
                std::memcpy(d + 48 * std::size_t(k), list[k]->descriptor.data(), 48);
        });
        // The exact focal length, no distortion, centred principal point.
        input->prior[0] = im.focal / side;
        input->priorFlags = 0x50A0 | 0x11;
        input->poseResult = S_OK;
        // The hook runs after the arrays and the focal prior are set and before the engine sees
        // the input, so it can add to them or replace them; sfm-georef adds its position priors
        // here. It receives the scene index i, which differs from fed once an image has been
        // skipped.
        if (prepare) {
            hr = prepare(i, *input.get());
            if (FAILED(hr))
                return commandFailure(command, "cannot prepare an input", hr);
        }
        hr = engine.addInputWithFeatures(input.get(), &engine.detector);
        if (FAILED(hr))
            return commandFailure(command, "cannot feed an image", hr);
        out.inputs[i] = input;
        ++out.fed;
    }
    // Loading comes after the loop because it works on the inputs fed so far.
    const HRESULT hr = engine.loadAlignmentInputs();
    if (FAILED(hr))
        return commandFailure(command, "loading failed", hr);
    return 0;
}

// Counts the cameras of each component, leaving out clones so that a cloned image does not add to
// the size. liveCount receives the number of components with at least one such camera. The result
// is null when there are none.
const vm::SfmComponent* largestComponent(const vm::SfmEngine& engine, std::uint32_t& liveCount)
{
    std::map<const vm::SfmComponent*, std::uint32_t> sizes;
    for (std::uint32_t j = 0; j < engine.inputs.cameraCount; ++j) {
        const vm::SfmCamera& c = engine.inputs.cameras[j];
        if (c.component && !(c.flags & vm::kCameraClone))
            ++sizes[c.component];
    }
    const vm::SfmComponent* largest = nullptr;
    std::uint32_t best = 0;
    // The map is ordered by address, which can change from run to run, so equal sizes are settled
    // by the lower index: of two components with 5 cameras and indices 4 and 2, the one with index
    // 2 wins.
    for (const auto& [component, size] : sizes)
        if (size > best || (size == best && largest && component->index < largest->index)) {
            best = size;
            largest = component;
        }
    liveCount = static_cast<std::uint32_t>(sizes.size());
    return largest;
}

// Picks the cameras by the same rule as largestComponent, without clones, and orders them by input
// id so that the printed lines do not depend on the engine's camera order. A null component gives
// an empty list. The pointers refer to the engine's own cameras.
std::vector<const vm::SfmCamera*> componentCameras(const vm::SfmEngine& engine, const vm::SfmComponent* component)
{
    std::vector<std::pair<std::uint32_t, const vm::SfmCamera*>> members;
    for (std::uint32_t j = 0; j < engine.inputs.cameraCount; ++j) {
        const vm::SfmCamera& c = engine.inputs.cameras[j];
        if (component && c.component == component && !(c.flags & vm::kCameraClone))
            members.emplace_back(c.inputId, &c);
    }
    std::sort(members.begin(), members.end());
    std::vector<const vm::SfmCamera*> out;
    for (const auto& m : members)
        out.push_back(m.second);
    return out;
}

// A block maps a point X to R X + t, so the centre, which maps to zero, is -R^T t. The first index
// of rotation runs in the sum, which applies the transpose. With R the identity and t = (1, 2, 3)
// the centre is (-1, -2, -3).
vm::Vector3 blockCentre(const vm::AdjustedCamera& b)
{
    double centre[3];
    for (int k = 0; k < 3; ++k)
        centre[k] = -(b.rotation(0, k) * b.translation.x + b.rotation(1, k) * b.translation.y +
                      b.rotation(2, k) * b.translation.z);
    return {centre[0], centre[1], centre[2]};
}

// After loading: the component set-up, matching, registration and the
// closing passes, then the printed result (n images, `fed` of them loaded).
int registerAndPrint(vm::SfmEngine& engine, std::uint32_t n, std::uint32_t fed)
{
    // No control-point store here, unlike sfm-georef. Each step builds on the state the one before
    // left in the engine, so the order is fixed, and a failure ends the run before any result is
    // printed.
    HRESULT hr = engine.addAlignmentConstraints(nullptr);
    if (FAILED(hr))
        return registerFailure("the component set-up failed", hr);
    hr = engine.runMatchingPass(false);
    if (FAILED(hr))
        return registerFailure("the matching pass failed", hr);
    hr = vm::runRegistrationLoop(engine);
    if (FAILED(hr))
        return registerFailure("the registration loop failed", hr);
    hr = vm::finishRegistration(engine);
    if (FAILED(hr))
        return registerFailure("the closing passes failed", hr);

    std::uint32_t live = 0;
    const vm::SfmComponent* largest = largestComponent(engine, live);
    // An image that was never fed counts as a component of its own. With 10 images, 8 of them fed,
    // and 3 live components, the line says 5. The subtraction cannot wrap, as fed never exceeds n.
    std::printf("components %u\n", unsigned(n - fed + live));
    std::printf("merges %u\n", engine.mergeCount);
    // If no component is live, largest is null, the list is empty and no centre is printed.
    for (const vm::SfmCamera* c : componentCameras(engine, largest)) {
        const vm::Vector3 centre = blockCentre(*c->savedBlock);
        std::printf("centre %u %.9g %.9g %.9g\n", c->inputId, centre.x, centre.y, centre.z);
    }
    return 0;
}

// Replaces text with the whole file and returns 0, or prints a message and returns 1. The file is
// opened at its end so that the position gives its size before anything is read; a file of exactly
// kMaxSceneBytes is still accepted.
int readSceneFile(const char* command, const char* path, std::string& text)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        std::fprintf(stderr, "vmprobe %s: cannot read %s\n", command, path);
        return 1;
    }
    const std::streamoff size = in.tellg();
    if (size < 0 || std::uint64_t(size) > kMaxSceneBytes) {
        std::fprintf(stderr, "vmprobe %s: %s is too large\n", command, path);
        return 1;
    }
    // Reading must start from the beginning again; from the end position the iterators would yield
    // nothing.
    in.seekg(0);
    text.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return 0;
}

int runSfmRegister(int argc, char** argv)
{
    // The shifted arguments make "--images" the callee's argv[0], so its own arguments start at
    // index 1 as in any command.
    if (argc >= 2 && std::strcmp(argv[1], "--images") == 0)
        return runSfmRegisterImages(argc - 1, argv + 1);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vmprobe sfm-register SCENE\n");
        return 1;
    }
    std::string text;
    if (readSceneFile("sfm-register", argv[1], text) != 0)
        return 1;
    RegisterScene scene;
    std::string error;
    if (!parseRegisterScene(text.data(), text.size(), scene, error)) {
        std::fprintf(stderr, "vmprobe sfm-register: %s\n", error.c_str());
        return 1;
    }
    // Owns the engine until this function returns, which covers the registration and the printing.
    SceneEngine loaded;
    if (loadSyntheticScene("sfm-register", scene, nullptr, loaded) != 0)
        return 1;
    return registerAndPrint(loaded.engine(), static_cast<std::uint32_t>(scene.images.size()), loaded.fed);
}

} // namespace vmprobe
