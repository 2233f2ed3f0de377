// vmprobe sfm-roundtrip: a finished component written by one engine and
// continued by another. A known scene (points in a box, cameras on an arc)
// becomes synthetic image inputs with exact features, colours, descriptors
// and detected indexes. Engine 1 holds every camera at its true pose in one
// component with every point, optionally finalises it, and writes it through
// the component stream; engine 2 loads the same inputs, takes the written
// file as its run component, imports its matches and readies it for
// registration, and the probe prints the pairs it made.
#include "applications/alignment/constraints/component_import.h"
#include "applications/alignment/constraints/constraint_setup.h"
#include "applications/alignment/constraints/testing/fake_control_point_store.h"
#include "applications/core/tasks/parallel.h"
#include "applications/alignment/inputs/input_loading.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/engine/testing/feature_input.h"
#include "applications/alignment/engine/testing/recording_progress.h"
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/alignment/output/component_writing.h"
#include "applications/core/properties/property_set.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/streams/file_stream.h"
#include "applications/document/component/component.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"
#include "applications/imaging/input/feature_array.h"
#include "applications/imaging/input/image_metadata.h"
#include "platform/runtime_random.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_component_fill.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_gcp_lines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

using vm::Holder;

// Image size shared by the cameras of the scene. The larger side, 2000, is the unit of the
// normalised feature coordinates, the focal prior and the control-point marks, so these have to
// change together.
constexpr std::uint32_t kWidth = 2000, kHeight = 1500;
constexpr std::uint32_t kMaxCameras = 64, kMaxPoints = 20000;
constexpr std::uint64_t kMaxGcpBytes = 1u << 26;

// A true camera pose. A world point P has the camera coordinates rotation * (P - centre);
// placeScene turns this into the engine's form, rotation * P + translation.
struct Truth {
    double centre[3];
    double rotation[9]; // world to camera, rows x (right), y (down), z (forward)
};

// A projected point as one image sees it. Its place in the image's list and its `detected` number
// are different things: the engine's features refer to the place, the --drop-feature option to
// `detected`.
struct Feature {
    std::uint32_t point;
    std::uint32_t detected; // the detector's index of the feature
    float x, y;             // normalised by the larger side around the centre
    std::uint32_t colour;   // red | green << 8 | blue << 16 | 0xFF << 24
};

// `points` and `descriptors` run in parallel, and `features` follows the order of `cameras`.
// LoadedEngine keeps pointers into `features`, so a scene must outlive the engines loaded from it
// and stay unchanged meanwhile.
struct Scene {
    double focal = 0.0; // pixels
    std::vector<Truth> cameras;
    std::vector<std::array<double, 3>> points;
    std::vector<std::array<std::uint8_t, 48>> descriptors;
    std::vector<std::vector<Feature>> features; // per image
};

// Builds the pose of a camera at `centre` that looks at the origin. The centre must not lie on the
// y axis: the cross product with `up` would then be zero, and its normalisation a division by
// zero. The cameras of makeScene stay 6 units away from that axis.
void lookAt(const double centre[3], Truth& t)
{
    double z[3] = {-centre[0], -centre[1], -centre[2]};
    double n = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (double& v : z)
        v /= n;
    // The world's y axis points down in the images, matching the rows of Truth. For a centre of
    // (0, 0, -6), z is (0, 0, 1), x = up cross z is (1, 0, 0) and y = z cross x is (0, 1, 0), so
    // the rotation is the identity.
    const double up[3] = {0.0, 1.0, 0.0};
    double x[3] = {up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2], up[0] * z[1] - up[1] * z[0]};
    n = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (double& v : x)
        v /= n;
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    std::memcpy(t.centre, centre, sizeof t.centre);
    for (int j = 0; j < 3; ++j) {
        t.rotation[j] = x[j];
        t.rotation[3 + j] = y[j];
        t.rotation[6 + j] = z[j];
    }
}

// Makes the whole scene from its three arguments, so a later run with --from can rebuild the
// inputs that belong to a saved component. Points, descriptors and colours draw from one
// generator: an added or moved draw changes what follows it. The standard does not fix the
// algorithms of its distributions, so another library may give another scene for the same seed.
Scene makeScene(std::uint32_t cameras, std::uint32_t points, std::uint32_t seed)
{
    Scene s;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> box(-1.0, 1.0);
    std::uniform_int_distribution<int> byte(0, 255);
    s.focal = 2800.0;
    for (std::uint32_t i = 0; i < cameras; ++i) {
        // Spreads the cameras evenly from -60 to 60 degrees: three cameras stand at -60, 0 and 60,
        // the middle one at x = 0, z = -6. A single camera would take 0 and so avoid dividing by
        // cameras - 1 = 0.
        const double a = (cameras > 1 ? -60.0 + 120.0 * i / (cameras - 1) : 0.0) * M_PI / 180.0;
        const double centre[3] = {6.0 * std::sin(a), -0.5 + 0.2 * std::sin(3.0 * i), -6.0 * std::cos(a)};
        Truth t{};
        lookAt(centre, t);
        s.cameras.push_back(t);
    }
    for (std::uint32_t k = 0; k < points; ++k) {
        // A flat box around the origin. Its corners are about 3.61 from the origin and the cameras
        // at least 6, so the depth of a point is at least about 2.39 and the depth test below does
        // not reject points of this layout.
        s.points.push_back({2.5 * box(rng), 0.75 * box(rng), 2.5 * box(rng)});
        std::array<std::uint8_t, 48> d;
        for (auto& b : d)
            b = static_cast<std::uint8_t>(byte(rng));
        s.descriptors.push_back(d);
    }
    const double side = std::max(kWidth, kHeight);
    s.features.resize(cameras);
    for (std::uint32_t i = 0; i < cameras; ++i) {
        const Truth& t = s.cameras[i];
        for (std::uint32_t k = 0; k < points; ++k) {
            double q[3];
            for (int r = 0; r < 3; ++r)
                q[r] = t.rotation[3 * r] * (s.points[k][0] - t.centre[0]) +
                       t.rotation[3 * r + 1] * (s.points[k][1] - t.centre[1]) +
                       t.rotation[3 * r + 2] * (s.points[k][2] - t.centre[2]);
            if (q[2] <= 0.1)
                continue;
            // Pinhole projection with the principal point in the image centre. Camera coordinates
            // (1, 0, 7) give u = 2800 / 7 + 1000 = 1400 and v = 750, which are stored as x = 400 /
            // 2000 = 0.2 and y = 0.
            const double u = s.focal * q[0] / q[2] + 0.5 * kWidth, v = s.focal * q[1] / q[2] + 0.5 * kHeight;
            // Keeps a margin of one pixel to the border. A point outside it simply gets no feature
            // in this image, so a point may end up with fewer than two observations; placeScene
            // deals with those.
            if (!(u > 1.0 && u < kWidth - 1.0 && v > 1.0 && v < kHeight - 1.0))
                continue;
            Feature f{};
            f.point = k;
            // Gives 1, 4, 7 and so on, with gaps and never equal to the place in the list, so
            // output that confuses the two numbers can be told from output that does not.
            f.detected = 3 * static_cast<std::uint32_t>(s.features[i].size()) + 1;
            f.x = static_cast<float>((u - 0.5 * kWidth) / side);
            f.y = static_cast<float>((v - 0.5 * kHeight) / side);
            f.colour = static_cast<std::uint32_t>(byte(rng)) | static_cast<std::uint32_t>(byte(rng)) << 8 |
                       static_cast<std::uint32_t>(byte(rng)) << 16 | 0xFF000000u;
            s.features[i].push_back(f);
        }
    }
    return s;
}

// Prints the truth against which the later output can be compared. 17 significant digits let a
// double be read back exactly. Colours are printed as red, green, blue, alpha: red 0x11, green
// 0x22 and blue 0x33 give 112233FF.
void printScene(const Scene& s)
{
    for (std::size_t i = 0; i < s.cameras.size(); ++i) {
        const Truth& t = s.cameras[i];
        std::printf("truth camera %zu centre %.17g %.17g %.17g rotation", i, t.centre[0], t.centre[1], t.centre[2]);
        for (double r : t.rotation)
            std::printf(" %.17g", r);
        std::printf(" focal %.17g\n", s.focal);
    }
    for (std::size_t k = 0; k < s.points.size(); ++k)
        std::printf("truth point %zu %.17g %.17g %.17g\n", k, s.points[k][0], s.points[k][1], s.points[k][2]);
    for (std::size_t i = 0; i < s.features.size(); ++i)
        for (const Feature& f : s.features[i])
            std::printf("colour %zu %u %02X%02X%02X%02X\n", i, f.detected, f.colour & 0xFF, (f.colour >> 8) & 0xFF,
                        (f.colour >> 16) & 0xFF, f.colour >> 24);
}

// Returns 1, the exit code of a run that failed; runSfmRoundtrip itself returns 2 for a wrong
// command line.
int fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe sfm-roundtrip: %s: 0x%08X\n", what, unsigned(hr));
    return 1;
}

// What the run output of engine 1 was handed.
struct KeptOutput final : vm::ComObject<KeptOutput, vm::ISfmRunOutput> {
    // The count is not needed, as the list grows with the components that arrive.
    HRESULT setRunComponentCount(std::uint64_t) override { return S_OK; }
    // Keeps a reference, so the component can be saved and printed after writeRunComponents has
    // returned. The index is ignored: components are listed in the order of the calls.
    HRESULT setRunComponent(std::uint64_t, vm::IComponent* c) override
    {
        Holder<vm::IComponent> kept;
        kept.retain(c);
        components.push_back(kept);
        return S_OK;
    }
    std::vector<Holder<vm::IComponent>> components;
};

// An engine over the scene's inputs (without feature `dropDetected` of
// input `dropImage`), loaded.
struct LoadedEngine {
    Holder<vm::ISfmPipeline> frontEnd;
    Holder<vm::IPropertySet> settings;
    Holder<vm::ISfmEngine> holder;
    Holder<vm::testing::RecordingProgress> progress;
    // The object held by `holder`, under its concrete type; it owns no reference and is valid as
    // long as `holder` is.
    vm::SfmEngine* engine = nullptr;
    std::vector<Holder<vm::testing::FeatureInput>> inputs;
    // The pointers lead into Scene::features. The lists lack the dropped feature, so their places
    // agree with the arrays given to the input and not necessarily with the scene's lists.
    std::vector<std::vector<const Feature*>> features; // per input, in array order
};

// Writes the colours in list order, the order of the positions, descriptors and indexes set by
// loadEngine; another order would give features the colours of their neighbours.
void fillColours(vm::testing::FeatureInput& input, const std::vector<const Feature*>& list)
{
    const std::uint32_t count = static_cast<std::uint32_t>(list.size());
    input.setArray(vm::kFeatureColours, count, 4, [&](std::uint8_t* d) {
        for (std::uint32_t k = 0; k < count; ++k)
            std::memcpy(d + 4 * std::size_t(k), &list[k]->colour, 4);
    });
}

// Loading lets the inputs drop their arrays; a cached input reads its
// colours again when the writer asks.
void restoreColours(LoadedEngine& e)
{
    // Relies on `inputs` and `features` having the same length and order, as loadEngine appends to
    // both once per image.
    for (std::size_t i = 0; i < e.inputs.size(); ++i)
        fillColours(*e.inputs[i].get(), e.features[i]);
}

// Builds an engine with one input per camera and loads it. A `dropImage` of -1 matches no image
// and keeps every feature. On failure `out` stays partly filled, and the callers give up on it.
HRESULT loadEngine(const Scene& s, std::int64_t dropImage, std::uint32_t dropDetected, LoadedEngine& out)
{
    using namespace vm;
    const std::uint32_t n = static_cast<std::uint32_t>(s.cameras.size());
    // The extra pair of parentheses keeps the comma between the template arguments from splitting
    // the macro's argument in two.
    VM_RETURN_IF_FAILED((createObject<ISfmPipeline, testing::FakeSfmPipeline>(out.frontEnd.put())));
    VM_RETURN_IF_FAILED(createPropertySet(out.settings.put()));
    VM_RETURN_IF_FAILED((createObject<testing::RecordingProgress, testing::RecordingProgress>(out.progress.put())));
    VM_RETURN_IF_FAILED(createSfmEngine(out.holder.put(), n, out.frontEnd.get(), out.settings.get(), nullptr));
    out.engine = static_cast<SfmEngine*>(out.holder.get());
    // Attached before the inputs are added and loaded, so messages from those steps can be
    // recorded as well.
    out.engine->progress.retain(out.progress.get());
    auto* fake = static_cast<testing::FakeSfmPipeline*>(out.frontEnd.get());
    const double side = std::max(kWidth, kHeight);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::vector<const Feature*> list;
        // Dropping a feature moves the later ones up by one place but leaves their detected
        // numbers: 1, 4, 7 without 4 becomes 1, 7 at places 0 and 1. A number no feature has, such
        // as 5, drops nothing.
        for (const Feature& f : s.features[i])
            if (!(std::int64_t(i) == dropImage && f.detected == dropDetected))
                list.push_back(&f);
        const std::uint32_t count = static_cast<std::uint32_t>(list.size());
        Holder<testing::FeatureInput> input;
        VM_RETURN_IF_FAILED((createObject<testing::FeatureInput, testing::FeatureInput>(
            input.put(), kWidth, kHeight, static_cast<std::int32_t>(i))));
        input->setArray(kFeaturePositions, count, 8, [&](std::uint8_t* d) {
            for (std::uint32_t k = 0; k < count; ++k) {
                const float xy[2] = {list[k]->x, list[k]->y};
                std::memcpy(d + 8 * std::size_t(k), xy, 8);
            }
        });
        fillColours(*input.get(), list);
        input->setArray(kFeatureKeys, count, 4, [&](std::uint8_t* d) {
            for (std::uint32_t k = 0; k < count; ++k) {
                // Stores the bits of a float that cycles through 3, 4, 5, 6, 7 with the place in
                // the list; the array takes raw 4-byte elements.
                const std::uint32_t w = std::bit_cast<std::uint32_t>(3.0f + float(k % 5));
                std::memcpy(d + 4 * std::size_t(k), &w, 4);
            }
        });
        // The descriptor is looked up by point, so the features of one point carry the same 48
        // bytes in each image that sees it and match exactly.
        input->setArray(kFeatureDescriptors, count, 48, [&](std::uint8_t* d) {
            for (std::uint32_t k = 0; k < count; ++k)
                std::memcpy(d + 48 * std::size_t(k), s.descriptors[list[k]->point].data(), 48);
        });
        input->setArray(kFeatureIndexes, count, 4, [&](std::uint8_t* d) {
            for (std::uint32_t k = 0; k < count; ++k)
                std::memcpy(d + 4 * std::size_t(k), &list[k]->detected, 4);
        });
        // The true focal length as exact; centred principal point, aspect
        // 1, skew 0 and zero distortion as initial values.
        input->prior[0] = s.focal / side;
        // The focal length in prior[0] is in units of the larger side: 2800 / 2000 = 1.4. The flag
        // declares it exact.
        input->priorFlags = vm::kCalibrationDefault | vm::kCalibrationFocalExact;
        input->poseResult = S_OK;
        // The front end and `out.inputs` share the same input object. Both lists are filled in
        // image order, so an image index finds the same input in either.
        Holder<ISfmInput> asInput;
        asInput.retain(input.get());
        fake->inputs.push_back(asInput);
        out.inputs.push_back(input);
        out.features.push_back(list);
        VM_RETURN_IF_FAILED(out.engine->addInputWithFeatures(input.get(), &out.engine->detector));
    }
    return out.engine->loadAlignmentInputs();
}

// Engine 1's component: every camera at its true pose in the first slot,
// every point with the features that see it.
HRESULT placeScene(const Scene& s, vm::SfmEngine& engine)
{
    using namespace vm;
    VM_RETURN_IF_FAILED(engine.addAlignmentConstraints(nullptr));
    const std::uint32_t n = engine.inputs.cameraCount;
    // The engine must hold a camera for each image, since the written component is compared with
    // the whole scene. Camera 0 below exists because the command demands at least two cameras.
    if (n != s.cameras.size())
        return E_FAIL;
    SfmComponent* into = engine.inputs.cameras[0].component;
    if (!into)
        return E_FAIL;
    for (std::uint32_t j = 1; j < n; ++j) {
        SfmComponent* from = engine.inputs.cameras[j].component;
        if (!from)
            return E_FAIL;
        // Cameras that already share the target are passed over, so the component is not merged
        // into itself. Afterwards one component holds the cameras, which runEngine1 relies on when
        // it expects a single written component.
        if (from != into)
            mergeComponentInto(engine, *from, *into);
    }
    into->state = kSlotComponent;
    // Feature of (input, detected index) and the points' observation lists.
    std::vector<std::vector<SfmFeature*>> byPoint(s.points.size());
    // The engine's camera order is not taken to be the image order: the pose and the features are
    // looked up through inputId.
    for (std::uint32_t j = 0; j < n; ++j) {
        SfmCamera& c = engine.inputs.cameras[j];
        const std::uint32_t input = c.inputId;
        if (input >= s.cameras.size())
            return E_FAIL;
        const Truth& t = s.cameras[input];
        // Both blocks get the pose, so the working and the saved state agree. runEngine1 later
        // reads the centres from the saved one.
        for (AdjustedCamera* b : {c.workingBlock, c.savedBlock}) {
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k)
                    b->rotation(r, k) = t.rotation[3 * r + k];
            // The translation is -(rotation * centre). With the identity rotation and the centre
            // (0, 0, -6) it is (0, 0, 6): the origin lies 6 units in front of the camera.
            double tr[3];
            for (int r = 0; r < 3; ++r)
                tr[r] = -(t.rotation[3 * r] * t.centre[0] + t.rotation[3 * r + 1] * t.centre[1] +
                          t.rotation[3 * r + 2] * t.centre[2]);
            b->translation = {tr[0], tr[1], tr[2]};
        }
        const std::vector<Feature>& features = s.features[input];
        for (std::uint64_t k = 0; k < c.featureCount; ++k) {
            SfmFeature& f = c.features[k];
            // f.index is used as a place in the scene's own list. That holds because engine 1 is
            // loaded without a dropped feature; otherwise the features after the gap would be tied
            // to the wrong points.
            if (f.index >= features.size())
                return E_FAIL;
            byPoint[features[f.index].point].push_back(&f);
        }
    }
    // A point with fewer than two observations is left out. The written points may therefore be
    // numbered differently from the "truth point" lines.
    for (std::size_t k = 0; k < s.points.size(); ++k) {
        if (byPoint[k].size() < 2)
            continue;
        SfmPoint* p = nullptr;
        // The slot is set to a fresh SfmPoint right after it is taken, so nothing here depends on
        // what the pool had in it.
        VM_RETURN_IF_FAILED(engine.tracks.pointPool.takeNextSlot(&p));
        *p = SfmPoint{};
        for (int a = 0; a < 3; ++a)
            p->position[a] = s.points[k][a];
        // The position is homogeneous; a last coordinate of 1 makes the first three the plain
        // world coordinates.
        p->position[3] = 1.0;
        // Remembers the tail of the observation list: the first node becomes the head in
        // p->observations and later ones are hung behind the last, so the list keeps the order of
        // the engine's cameras.
        PointObservationNode* previous = nullptr;
        for (SfmFeature* f : byPoint[k]) {
            PointObservationNode* node = nullptr;
            VM_RETURN_IF_FAILED(engine.tracks.observationPool.takeNextSlot(&node));
            node->feature = f;
            node->next = nullptr;
            (previous ? previous->next : p->observations) = node;
            previous = node;
            // The link goes both ways, node to feature and feature to point, and the count has to
            // equal the length of the list. Changing one of the three without the others leaves
            // the track inconsistent.
            f->point = p;
            ++p->observationCount;
        }
        // Inserts the point before the sentinel, at the end of the component's circular list. The
        // order matters: the old last point is reached through sentinel.previous, so its `next` is
        // set before sentinel.previous moves to the new point.
        SfmPoint& sentinel = into->pointSentinel;
        p->next = &sentinel;
        p->previous = sentinel.previous;
        sentinel.previous->next = p;
        sentinel.previous = p;
    }
    return S_OK;
}

// Passes on the result of the write, so a failure of the component's own saving is not lost behind
// the file handling.
HRESULT saveComponent(vm::IComponent* component, const std::string& name)
{
    return writeFileSafely(name.c_str(), [component](IStream* stream) { return component->saveToStream(stream); });
}

// Reads a component back from a file. `out` is assigned at the very end, so after a failure it
// still holds what it held before.
HRESULT loadComponent(const std::string& name, Holder<vm::IComponent>& out)
{
    using namespace vm;
    const std::u16string path = utf8ToUtf16(name.c_str());
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(createEmptyComponent(component.put()));
    // The storage interface belongs to the same object as `component`: loading through it fills
    // the component that is returned.
    Holder<IUpdatableDataFile> storage;
    VM_RETURN_IF_FAILED(
        component->QueryInterface(iidOf<IUpdatableDataFile>(), reinterpret_cast<void**>(storage.put())));
    VM_RETURN_IF_FAILED(storage->SetFileName(path.c_str()));
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(createFileStream(file.put(), path.c_str(), 0));
    VM_RETURN_IF_FAILED(storage->Load(file.get()));
    // The table is not used further; asking for it makes a component that cannot supply one fail
    // here and not later in the run.
    Holder<IInputRecordTable> table;
    VM_RETURN_IF_FAILED(component->getInputRecordTable(table.put()));
    out = component;
    return S_OK;
}

// A message or log line as printed: ASCII kept, anything else '?'.
std::string narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

void printLogs(const vm::testing::RecordingProgress& progress)
{
    for (const std::u16string& line : progress.logs)
        std::printf("log %s\n", narrow(line).c_str());
}

// The inverse of the translation in placeScene: centre = -(transposed rotation * translation). The
// identity with (0, 0, 6) gives (0, 0, -6) again. A template, as it serves both the engine's
// blocks and the written camera records.
template <class Pose>
void centreOf(const Pose& c, double centre[3])
{
    for (int k = 0; k < 3; ++k)
        centre[k] = -(c.rotation(0, k) * c.translation.x + c.rotation(1, k) * c.translation.y +
                      c.rotation(2, k) * c.translation.z);
}

// The scale the written cameras took: their spread over the spread of the
// same cameras in the engine (given by input index).
double appliedScale(const vm::CameraRecord* written, std::int32_t n, const std::vector<std::array<double, 3>>& before)
{
    // Sums the distances over all pairs of cameras, which a rotation or shift of the frame leaves
    // alone, so the quotient shows the scale by itself. Sums of 30 after and 10 before writing
    // give 3.
    double a = 0.0, b = 0.0;
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = i + 1; j < n; ++j) {
            // A negative input index becomes a very large unsigned number, so the range test
            // passes over it together with indexes that are too high.
            const std::uint32_t ii = written[i].inputIndex, jj = written[j].inputIndex;
            if (ii >= before.size() || jj >= before.size())
                continue;
            double ci[3], cj[3];
            centreOf(written[i], ci);
            centreOf(written[j], cj);
            a += std::hypot(ci[0] - cj[0], ci[1] - cj[1], ci[2] - cj[2]);
            b += std::hypot(before[ii][0] - before[jj][0], before[ii][1] - before[jj][1], before[ii][2] - before[jj][2]);
        }
    // Without a usable pair, or with the centres all in one place, there is nothing to divide by,
    // and 1 stands for no change.
    return b > 0.0 ? a / b : 1.0;
}

// Prints the component as the writer left it, cameras first and then points. `before` holds the
// centres in the engine by input index and serves to measure the scale.
int printWritten(vm::IComponent* component, const std::vector<std::array<double, 3>>& before)
{
    using namespace vm;
    CameraRecord* cameras = nullptr;
    TrackPoint* points = nullptr;
    std::int32_t nCameras = 0, nPoints = 0;
    HRESULT hr = component->getCameras(&cameras, &nCameras);
    if (SUCCEEDED(hr))
        hr = component->getPoints(&points, &nPoints);
    if (FAILED(hr))
        return fail("cannot read the written component", hr);
    std::uint64_t observations = 0;
    for (std::int32_t k = 0; k < nPoints; ++k)
        observations += points[k].observationCount;
    // The scale is measured from the camera centres and not read from the component, so it shows
    // what really happened to the coordinates.
    std::printf("component cameras %d points %d observations %llu flags 0x%08X scale %.17g model 0x%03X\n", nCameras,
                nPoints, static_cast<unsigned long long>(observations), component->getFlags(),
                appliedScale(cameras, nCameras, before), unsigned(component->getCameraModelCode()));
    for (std::int32_t i = 0; i < nCameras; ++i) {
        const CameraRecord& c = cameras[i];
        double centre[3];
        centreOf(c, centre);
        std::printf("camera %d %.17g %.17g %.17g\n", c.inputIndex, centre[0], centre[1], centre[2]);
    }
    for (std::int32_t k = 0; k < nPoints; ++k) {
        const TrackPoint& p = points[k];
        std::printf("point %d colour 0x%08X flags %u obs", k, p.colour, p.pointFlags);
        for (std::uint32_t o = 0; o < p.observationCount; ++o) {
            // An observation names a place in the component's camera array. It is printed as the
            // input index of that camera, which stays comparable with the truth lines whatever
            // order the cameras were written in; a place beyond the array prints as -1.
            const std::uint32_t camera = p.observations[o].cameraIndex;
            const std::int32_t input = camera < std::uint32_t(nCameras) ? cameras[camera].inputIndex : -1;
            std::printf(" %d:%u", input, p.observations[o].featureIndex);
        }
        std::printf("\n");
    }
    Holder<IInputRecordTable> table;
    // A component without a record is no error, and the line is then left out. Otherwise the
    // record is dumped byte by byte in memory order.
    if (SUCCEEDED(component->getInputRecordTable(table.put())) && table && table->getRecord()) {
        const auto* bytes = static_cast<const std::uint8_t*>(table->getRecord());
        std::printf("record ");
        for (std::size_t b = 0; b < sizeof(AlignmentRunRecord); ++b)
            std::printf("%02X", bytes[b]);
        std::printf("\n");
    }
    return 0;
}

// Loads the scene, places it, finalises it if asked, and then writes, saves and prints the
// component. Nothing is dropped here, as placeScene needs the complete feature lists.
int runEngine1(const Scene& s, bool finalize, const std::string& file)
{
    LoadedEngine e;
    HRESULT hr = loadEngine(s, -1, 0, e);
    if (FAILED(hr))
        return fail("engine 1 cannot load the inputs", hr);
    hr = placeScene(s, *e.engine);
    if (FAILED(hr))
        return fail("engine 1 cannot place the scene", hr);
    if (finalize) {
        hr = e.engine->finalizeComponents();
        if (FAILED(hr))
            return fail("finalisation failed", hr);
    }
    // Comes after loading and finalisation and directly before the writing, which is the step that
    // needs the colours.
    restoreColours(e);
    // The cameras' centres before the frame moves them.
    std::vector<std::array<double, 3>> before(s.cameras.size());
    for (std::uint32_t j = 0; j < e.engine->inputs.cameraCount; ++j) {
        const vm::SfmCamera& c = e.engine->inputs.cameras[j];
        // Stored by input index, the key under which appliedScale looks up the written cameras.
        if (c.inputId < before.size())
            centreOf(*c.savedBlock, before[c.inputId].data());
    }
    Holder<KeptOutput> output;
    hr = vm::createObject<KeptOutput, KeptOutput>(output.put());
    vm::AlignmentRunRecord run{};
    if (SUCCEEDED(hr))
        hr = vm::writeRunComponents(*e.engine, e.frontEnd.get(), run, output.get());
    if (FAILED(hr))
        return fail("writing the components failed", hr);
    printLogs(*e.progress.get());
    // placeScene put the cameras in one component, so another number means that the writer split
    // or refused it. The logs are printed before this test and are there to explain it.
    if (output->components.size() != 1)
        return fail("not one written component", E_FAIL);
    hr = saveComponent(output->components[0].get(), file);
    if (FAILED(hr))
        return fail("cannot save the component", hr);
    return printWritten(output->components[0].get(), before);
}

// Continues from the file: loads the scene, perhaps without one feature, adds the component's
// cameras, imports its matches and prepares the registration. The drop lets the saved component
// refer to a feature that the new inputs lack.
int runEngine2(const Scene& s, std::int64_t dropImage, std::uint32_t dropDetected, const std::string& file)
{
    Holder<vm::IComponent> component;
    HRESULT hr = loadComponent(file, component);
    if (FAILED(hr))
        return fail("cannot read the run component", hr);
    LoadedEngine e;
    hr = loadEngine(s, dropImage, dropDetected, e);
    if (FAILED(hr))
        return fail("engine 2 cannot load the inputs", hr);
    vm::SfmEngine& engine = *e.engine;
    // The component's cameras are added after the inputs are loaded and before the constraints are
    // set up; the second call is skipped when the first fails, so `hr` keeps the first error.
    hr = engine.addRunComponentCameras(0, component.get());
    if (SUCCEEDED(hr))
        hr = engine.addAlignmentConstraints(nullptr);
    if (FAILED(hr))
        return fail("engine 2 cannot take the run component", hr);
    // Kept apart from `hr` because its success value matters: S_FALSE passes the FAILED test and
    // is printed as 1, S_OK as 0.
    const HRESULT imported = engine.importComponentMatches(component.get());
    if (FAILED(imported))
        return fail("importing failed", imported);
    std::printf("import %d\n", int(imported));
    if (imported == S_FALSE) {
        hr = engine.markComponentCameras(component.get());
        if (FAILED(hr))
            return fail("marking the cameras failed", hr);
    }
    hr = engine.registerImages();
    if (FAILED(hr))
        return fail("registration preparation failed", hr);
    // With b starting at a + 1, each pair of cameras is visited once. Pairs whose cameras lie in
    // different components, or in none, are left out, and the printed numbers are input ids, not
    // places in the engine.
    for (std::uint32_t a = 0; a < engine.inputs.cameraCount; ++a)
        for (std::uint32_t b = a + 1; b < engine.inputs.cameraCount; ++b) {
            const vm::SfmCameraPair* pair = engine.pairGraph.findPair(a, b);
            if (!pair || !engine.inputs.cameras[a].component || engine.inputs.cameras[a].component != engine.inputs.cameras[b].component)
                continue;
            std::printf("pair %u %u inliers %u flags 0x%08X\n", engine.inputs.cameras[a].inputId,
                        engine.inputs.cameras[b].inputId, pair->inlierCount, pair->flags);
        }
    printLogs(*e.progress.get());
    return 0;
}

// The run's inputs as the front end opens them: the scene's inputs by index.
class SceneInputSeam final : public vm::FrontEndSeam {
public:
    // Keeps a reference to the caller's vector and not a copy, so the vector must outlive the
    // seam.
    explicit SceneInputSeam(std::vector<Holder<vm::testing::FeatureInput>>& inputs) : inputs_(inputs) {}
    // Finds the input by its index alone and ignores the path, so no image file is needed. The
    // pointer handed out carries a reference of its own, which the receiver has to release, as
    // usual in COM.
    HRESULT openImageInput(const char16_t*, std::int32_t index, vm::ISensorDatabase*, IWICMetadataQueryReader*,
                           std::uint32_t, ICoordinateSystemTable*, vm::IMetadataCache*,
                           vm::ISfmInput** out) override
    {
        if (index < 0 || std::size_t(index) >= inputs_.size())
            return E_INVALIDARG;
        *out = inputs_[std::size_t(index)].get();
        (*out)->AddRef();
        return S_OK;
    }

private:
    std::vector<Holder<vm::testing::FeatureInput>>& inputs_;
};

// `--gcp`: the front end's ground-control re-run over the run component
// with the file's control points; prints every camera's centre in
// earth-centred metres.
int runGroundControl(const Scene& s, const std::string& file, const char* gcpPath)
{
    using namespace vm;
    std::string text;
    if (!readBoundedText(gcpPath, text, kMaxGcpBytes)) {
        std::fprintf(stderr, "vmprobe sfm-roundtrip: cannot read %s\n", gcpPath);
        return 1;
    }
    // Tells a file above the limit of 64 MiB apart from one that cannot be read, which was
    // reported above.
    if (text.size() > kMaxGcpBytes) {
        std::fprintf(stderr, "vmprobe sfm-roundtrip: %s is too large\n", gcpPath);
        return 1;
    }
    GcpLines lines;
    std::string error;
    if (!parseGcpLines(text.data(), text.size(), static_cast<std::uint32_t>(s.cameras.size()), lines, error)) {
        std::fprintf(stderr, "vmprobe sfm-roundtrip: %s: %s\n", gcpPath, error.c_str());
        return 1;
    }
    // The parser accepts a text without a crs line, but here the system is needed both for the
    // store and for converting the points.
    if (lines.system.empty()) {
        std::fprintf(stderr, "vmprobe sfm-roundtrip: %s has no crs line\n", gcpPath);
        return 1;
    }
    Holder<ICoordinateSystem> system;
    HRESULT hr = CreateCoordinateSystem(lines.system.c_str(), system.put());
    if (FAILED(hr))
        return fail("the crs cannot be made", hr);
    Holder<testing::MemoryControlPointStore> store;
    hr = createObject<testing::MemoryControlPointStore, testing::MemoryControlPointStore>(store.put());
    if (FAILED(hr))
        return fail("no control-point store", hr);
    store->workSystem = system;
    const double side = std::max(kWidth, kHeight);
    // Gathers the marks of point k, wherever they stand in the file. Pixels are normalised like
    // the features: a mark at (1400, 1050) becomes (400 / 2000, 300 / 2000) = (0.2, 0.15).
    for (std::uint32_t k = 0; k < lines.points.size(); ++k) {
        std::vector<testing::MemoryControlPointStore::Mark> marks;
        for (const GcpMark& m : lines.marks)
            if (m.point == k)
                marks.push_back({m.image, float((m.x - 0.5 * kWidth) / side), float((m.y - 0.5 * kHeight) / side)});
        const GcpPoint& p = lines.points[k];
        // The file gives geographic positions in degrees; the store keeps radians.
        double stored[3] = {p.position[0], p.position[1], p.position[2]};
        // Converts in place, which is why the position is copied out of the parsed point first.
        hr = coordsys::systemPositionToStored(system.get(), stored);
        if (FAILED(hr))
            return fail("a control point cannot be stored", hr);
        store->addPoint(p.type, stored[0], stored[1], stored[2], marks);
    }

    Holder<IComponent> component;
    hr = loadComponent(file, component);
    if (FAILED(hr))
        return fail("cannot read the run component", hr);
    // These inputs get a size, a calibration and a pose result but no feature arrays; the cameras
    // to be realigned come from the run component.
    std::vector<Holder<testing::FeatureInput>> inputs;
    for (std::uint32_t i = 0; i < s.cameras.size(); ++i) {
        Holder<testing::FeatureInput> input;
        hr = createObject<testing::FeatureInput, testing::FeatureInput>(input.put(), kWidth, kHeight,
                                                                         static_cast<std::int32_t>(i));
        if (FAILED(hr))
            return fail("cannot make an input", hr);
        input->prior[0] = s.focal / side;
        input->priorFlags = kCalibrationDefault | kCalibrationFocalExact;
        input->poseResult = S_OK;
        inputs.push_back(input);
    }
    // The front end receives a plain pointer to the seam, and the seam refers to `inputs`. Locals
    // are destroyed in reverse order, so declaring them in this order keeps both alive until the
    // front end's holder is gone.
    SceneInputSeam seam(inputs);
    Holder<ISfmPipeline> frontEnd;
    Holder<IPropertySet> settings;
    Holder<testing::RecordingProgress> progress;
    // From here on each step runs if the ones before it succeeded, so `hr` still holds the first
    // failure when it is reported once at the end.
    hr = createSfmPipeline(frontEnd.put(), nullptr, nullptr, store.get(), nullptr, nullptr, nullptr, &seam);
    if (SUCCEEDED(hr))
        hr = createPropertySet(settings.put());
    if (SUCCEEDED(hr))
        hr = frontEnd->setSfmSettingsStore(settings.get());
    if (SUCCEEDED(hr))
        hr = createObject<testing::RecordingProgress, testing::RecordingProgress>(progress.put());
    for (std::uint32_t i = 0; SUCCEEDED(hr) && i < s.cameras.size(); ++i) {
        // Makes up names such as "image0.jpg"; no such file has to exist, because SceneInputSeam
        // opens inputs by index.
        const std::u16string path = u"image" + utf8ToUtf16(std::to_string(i).c_str()) + u".jpg";
        hr = frontEnd->addInput(path.c_str(), nullptr, 0, nullptr);
    }
    // Makes room for one run component before slot 0 is filled.
    if (SUCCEEDED(hr))
        hr = frontEnd->resetRunComponents(1);
    if (SUCCEEDED(hr))
        hr = frontEnd->setRunComponent(0, component.get());
    if (FAILED(hr))
        return fail("cannot set up the front end", hr);
    // The messages are printed before the result is tested, so that they also appear when the
    // re-run fails.
    hr = frontEnd->realignToGroundControl(progress.get());
    for (const testing::RecordingProgress::Error& m : progress->errors)
        std::printf("message %s\n", narrow(m.message).c_str());
    if (FAILED(hr))
        return fail("the ground-control re-run failed", hr);
    Holder<IComponent> realigned;
    hr = frontEnd->getRunComponent(0, realigned.put());
    CameraRecord* cameras = nullptr;
    std::int32_t n = 0;
    if (SUCCEEDED(hr))
        hr = realigned->getCameras(&cameras, &n);
    if (FAILED(hr))
        return fail("cannot read the realigned component", hr);
    // Takes a centre from the component's frame to earth-centred coordinates: origin plus frame
    // applied to it. The indexes k, 3 + k and 6 + k walk down a column, so the matrix stored by
    // rows is applied transposed. With the identity, the result is origin + c.
    const double* origin = realigned->getOrigin();
    const double* frame = realigned->getGeoRotation();
    for (std::int32_t i = 0; i < n; ++i) {
        double c[3];
        centreOf(cameras[i], c);
        double x[3];
        for (int k = 0; k < 3; ++k)
            x[k] = origin[k] + frame[k] * c[0] + frame[3 + k] * c[1] + frame[6 + k] * c[2];
        std::printf("realigned %d %.17g %.17g %.17g\n", cameras[i].inputIndex, x[0], x[1], x[2]);
    }
    return 0;
}

// Splits "I:F" at the first colon: "3:7" means image 3 and detected feature 7. The image is
// limited to 63 here, and runSfmRoundtrip compares it with the actual number of cameras. On false
// the outputs may be partly set.
bool parseDrop(const char* text, std::uint32_t& image, std::uint32_t& feature)
{
    const char* colon = text ? std::strchr(text, ':') : nullptr;
    if (!colon)
        return false;
    const std::string left(text, colon);
    return parseCount(left.c_str(), kMaxCameras - 1, &image) && parseCount(colon + 1, 0x7FFFFFFF, &feature);
}

} // namespace

int runSfmRoundtrip(int argc, char** argv)
{
    // The camera and point counts start at 0, which the check after the loop refuses, so both
    // options must be given; the seed may be left out and is then 1.
    std::uint32_t cameras = 0, points = 0, seed = 1, dropImage = 0, dropFeature = 0;
    bool finalize = false, drop = false;
    const char* from = nullptr;
    const char* gcp = nullptr;
    const char* dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        // Parsing the value is part of the condition. With "--cameras abc" no branch matches, and
        // since the option begins with "--" it is not taken for the directory either, so the error
        // names "--cameras".
        if (a == "--cameras" && more && parseCount(argv[i + 1], kMaxCameras, &cameras))
            ++i;
        else if (a == "--points" && more && parseCount(argv[i + 1], kMaxPoints, &points))
            ++i;
        else if (a == "--seed" && more && parseCount(argv[i + 1], 0xFFFFFFFFu, &seed))
            ++i;
        else if (a == "--finalize")
            finalize = true;
        else if (a == "--drop-feature" && more && parseDrop(argv[i + 1], dropImage, dropFeature))
            drop = true, ++i;
        else if (a == "--from" && more)
            from = argv[++i];
        else if (a == "--gcp" && more)
            gcp = argv[++i];
        else if (!dir && a.rfind("--", 0) != 0)
            dir = argv[i];
        else {
            // A second directory ends here as well, because `dir` is already set.
            std::fprintf(stderr, "vmprobe sfm-roundtrip: cannot read %s\n", argv[i]);
            return 2;
        }
    }
    // Checked after the loop because the options may come in any order: --drop-feature can stand
    // before the --cameras value its image is compared with. The --gcp option needs the saved
    // component that --from names.
    if (!dir || cameras < 2 || points < 1 || (gcp && !from) || (drop && dropImage >= cameras)) {
        std::fputs("usage: vmprobe sfm-roundtrip --cameras N --points P --seed S [--finalize] "
                   "[--drop-feature I:F] [--from FILE [--gcp GCP]] DIR\n",
                   stderr);
        return 2;
    }
    // One thread and a fixed seed for the runtime's random numbers, set before an engine exists,
    // so that runs with the same arguments can be compared.
    vm::setParallelMaxThreads(1);
    vm::seedRuntimeRand(1);
    const Scene scene = makeScene(cameras, points, seed);
    printScene(scene);
    std::string file = from ? std::string(from) : std::string(dir) + "/component.bin";
    // With --from, engine 1 is skipped and the given file is used. It has to stem from the same
    // --cameras, --points and --seed values, or its features and poses do not fit the scene
    // rebuilt here.
    if (!from) {
        const int result = runEngine1(scene, finalize, file);
        if (result != 0)
            return result;
    }
    // The ground-control run takes the place of engine 2, so a dropped feature has no effect on
    // it.
    if (gcp)
        return runGroundControl(scene, file, gcp);
    // Without --drop-feature the image is -1, which matches none, so the feature number passed
    // along does not matter.
    return runEngine2(scene, drop ? std::int64_t(dropImage) : -1, dropFeature, file);
}

} // namespace vmprobe
