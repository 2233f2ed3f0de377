// vmprobe sfm-stages: the engine's inner registration stages on a synthetic
// scene. The seed pair is initialised from its two starting cameras, every
// other image is resected against the component and refined, and the
// component is adjusted with outlier trimming; the step codes and the
// camera centres are printed for an outside check.
#include "applications/alignment/adjustment/adjustment_problem.h"
#include "applications/alignment/adjustment/point_passes.h"
#include "applications/alignment/tracks/point_triangulator.h"
#include "applications/alignment/inputs/input_loading.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/registration/component_adjustment.h"
#include "applications/alignment/registration/image_resection.h"
#include "applications/alignment/registration/new_image_refinement.h"
#include "applications/alignment/registration/track_tallies.h"
#include "applications/alignment/registration/two_view_seed.h"
#include "applications/core/properties/property_set.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"
#include "platform/runtime_random.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_sfm_stages_input.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

using namespace vm;

// Everything the run points into; kept alive until the engine is gone.
struct StagesRun {
    Holder<ISfmPipeline> frontEnd;
    Holder<IPropertySet> store;
    Holder<ISfmEngine> holder;
    // Points at the object that holder owns; it carries no reference of its own.
    SfmEngine* engine = nullptr;
    // One inner vector per image. The cameras keep raw pointers into these buffers, so no feature
    // may be added once the pointers are handed out.
    std::vector<std::vector<SfmFeature>> features;
    // One inner vector per pair, its elements chained through their next pointers. Resizing an
    // inner vector later would break both the chain and the pair's head pointer.
    std::vector<std::vector<FeatureMatch>> matches;
    std::vector<SfmCameraPair*> pairs;
    BundleAdjustmentWorkspace workspace;
    ResectionWorker worker;
};

// Writes the pose and the focal length only, so the block must already hold its other lens values.
// The rotation is read row by row, entry (1, 2) being element 5. The focal length goes from pixels
// to the unit of the features: 1000 with a scale of 2000 becomes 0.5.
void setPose(AdjustedCamera& block, const SceneStart& s, double scale)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            block.rotation(i, j) = s.rotation[3 * i + j];
    block.translation = {s.translation[0], s.translation[1], s.translation[2]};
    block.intrinsics.focal = s.focal / scale;
}

// Copies pose and lens but leaves the residual scale, model type and block ids of the target
// alone. From working to saved block it commits a stage's result; from saved to working it undoes
// one.
void copyParameters(const AdjustedCamera& from, AdjustedCamera& to)
{
    to.rotation = from.rotation;
    to.translation = from.translation;
    to.intrinsics = from.intrinsics;
}

// The pairs of `image` whose other camera belongs to `component`.
std::vector<SfmCameraPair*> pairsWithComponent(const StagesRun& run, const SfmCamera* image,
                                               const SfmComponent* component)
{
    std::vector<SfmCameraPair*> out;
    for (SfmCameraPair* p : run.pairs) {
        // Stays null when the image is on neither side of the pair, which drops that pair. The
        // image itself need not belong to the component yet.
        const SfmCamera* other = p->cameras[0] == image ? p->cameras[1] : p->cameras[1] == image ? p->cameras[0] : nullptr;
        if (other && other->component == component)
            out.push_back(p);
    }
    return out;
}

// New points and new observations from the inlier matches of the pairs.
HRESULT extendPoints(SfmEngine& engine, const std::vector<SfmCameraPair*>& pairs)
{
    // The match's first index belongs to cameras[0] and its second to cameras[1]. A failure
    // returns at once and leaves the points made so far in place.
    for (SfmCameraPair* p : pairs) {
        SfmCamera* a = p->cameras[0];
        SfmCamera* b = p->cameras[1];
        std::uint32_t k = 0;
        // The walk ends at the end of the chain or after keptCount entries, whichever comes first.
        // Entries skipped for lacking the inlier flag still count towards keptCount.
        for (FeatureMatch* m = p->matches[0]; m && k < p->keptCount; m = m->next, ++k) {
            if (!(m->flags & kMatchInlier))
                continue;
            const HRESULT hr = createPointFromPair(engine, &a->features[m->first], a, &b->features[m->second], b, 0);
            if (FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}

// Places and classifies every point of the component again.
HRESULT evaluateComponentPoints(SfmEngine& engine, SfmComponent* component)
{
    // Only thread state 0 is used, and runStages must have initialised its triangulator before
    // this is called.
    PointTriangulator& triangulator = engine.threadStates[0].triangulator;
    SfmPoint* sentinel = &component->pointSentinel;
    // The list is a ring closed by a sentinel inside the component, so an empty ring ends at once;
    // the null test covers a list that was never linked. The next pointer is read after the
    // evaluation, so the current point has to stay linked during it.
    for (SfmPoint* p = sentinel->next; p && p != sentinel; p = p->next) {
        float error = 0.0f;
        // A single viewing ray does not fix a position in space, so points with fewer than two
        // observations are left as they are. The returned error is not used here.
        if (p->observationCount >= 2) {
            const HRESULT hr = evaluatePoint(triangulator, p, &error);
            if (FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}

// Image indices in the observations, starts and seed pair must be below the image count, since
// they index the arrays directly. Failing calls return 2, while a refused seed or image is a
// result: its code is printed and the exit code stays 0.
int runStages(const StagesScene& scene)
{
    StagesRun run;
    const std::uint32_t n = static_cast<std::uint32_t>(scene.images.size());
    // The extra parentheses around createObject keep the comma between its template arguments from
    // splitting the macro's argument.
    if (FAILED((createObject<ISfmPipeline, testing::FakeSfmPipeline>(run.frontEnd.put()))) ||
        FAILED(createPropertySet(run.store.put())) ||
        FAILED(createSfmEngine(run.holder.put(), n, run.frontEnd.get(), run.store.get(), nullptr))) {
        std::fprintf(stderr, "vmprobe sfm-stages: no engine\n");
        return 2;
    }
    SfmEngine& engine = *static_cast<SfmEngine*>(run.holder.get());
    run.engine = &engine;
    if (FAILED(engine.componentSlots.createComponentSlots(n + 1)) || FAILED(initBundleAdjustmentWorkspace(run.workspace, &engine)) ||
        FAILED(initResectionWorker(run.worker, engine.settings)) ||
        FAILED(initPointTriangulator(engine.threadStates[0].triangulator, engine.settings.squaredError,
                                     engine.inputs.workingBlocks))) {
        std::fprintf(stderr, "vmprobe sfm-stages: set-up failed\n");
        return 2;
    }
    // A fixed seed makes whatever the stages draw from this generator repeat from run to run.
    seedRuntimeRand(1);

    // Cameras and features: normalised coordinates (x - W/2) / s, s the
    // larger side.
    std::vector<double> scales(n);
    run.features.resize(n);
    std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> seenBy; // point -> (image, feature)
    for (const SceneObservation& o : scene.observations)
        seenBy[o.point];
    for (std::uint32_t i = 0; i < n; ++i) {
        const SceneImage& im = scene.images[i];
        const double s = std::max(im.width, im.height);
        scales[i] = s;
        SfmCamera& c = engine.inputs.cameras[i];
        // Each camera has a working block, which the stages change, and a saved block with the
        // last accepted state. Both start out equal, with an identity rotation and a zero focal
        // length replaced by the default.
        AdjustedCamera& block = *c.workingBlock;
        block = AdjustedCamera{};
        block.rotation(0, 0) = block.rotation(1, 1) = block.rotation(2, 2) = 1.0;
        block.intrinsics.focal = im.focal > 0.0 ? im.focal / s : kDefaultPriorFocal;
        block.intrinsics.aspect = 1.0;
        block.residualScale = s;
        block.modelType = engine.settings.imageModelType;
        // No two cameras share lens parameters in this scene, so the block ids are all unshared
        // and the groups below are -1.
        block.focalBlockId = block.principalPointBlockId = block.aspectBlockId = block.skewBlockId =
            block.distortionBlockId = kUnsharedBlock;
        *c.savedBlock = block;
        c.priorCalibration = block.intrinsics;
        c.calibration = block.intrinsics;
        // Without this flag the default focal length counts as a guess, and registration later
        // starts from the component's mean instead.
        c.calibrationFlags = im.focal > 0.0 ? kPriorFocalKnown : 0;
        c.intrinsicsGroup = c.distortionGroup = -1;
        c.width = im.width;
        c.height = im.height;
    }
    for (const SceneObservation& o : scene.observations) {
        const SceneImage& im = scene.images[o.image];
        const double s = scales[o.image];
        SfmFeature f{};
        f.camera = &engine.inputs.cameras[o.image];
        // The index is the feature's position in its image's vector, and the matches built below
        // refer to features by that number.
        f.index = static_cast<std::uint32_t>(run.features[o.image].size());
        // For a 4000 by 3000 image s is 4000, so x runs from -0.5 to 0.5 and y from -0.375 to
        // 0.375.
        f.x = static_cast<float>((o.x - 0.5 * im.width) / s);
        f.y = static_cast<float>((o.y - 0.5 * im.height) / s);
        seenBy[o.point].emplace_back(o.image, f.index);
        run.features[o.image].push_back(f);
    }
    // The pointers are taken in a separate pass after the last push_back, because a growing vector
    // would move its features and leave them dangling.
    for (std::uint32_t i = 0; i < n; ++i) {
        engine.inputs.cameras[i].features = run.features[i].data();
        engine.inputs.cameras[i].featureCount = run.features[i].size();
    }

    // One pair per two images sharing points, a kept inlier match per point.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<FeatureMatch>> byPair;
    // A point seen in images 0, 1 and 3 adds one match to each of the pairs (0, 1), (0, 3) and (1,
    // 3).
    for (const auto& [point, list] : seenBy)
        for (std::size_t u = 0; u < list.size(); ++u)
            for (std::size_t v = u + 1; v < list.size(); ++v) {
                // The lower image index goes first, so both orders of two images land in the same
                // list and the match's first index refers to the lower image.
                auto a = list[u], b = list[v];
                if (a.first > b.first)
                    std::swap(a, b);
                byPair[{a.first, b.first}].push_back({nullptr, a.second, b.second, kMatchInlier, 0});
            }
    run.matches.reserve(byPair.size());
    for (auto& [key, list] : byPair) {
        // Moving the list hands over its buffer. The links are set only now that the list is
        // complete, since growth would have moved the elements; the last one keeps its null next
        // pointer and ends the chain.
        run.matches.push_back(std::move(list));
        std::vector<FeatureMatch>& m = run.matches.back();
        for (std::size_t k = 0; k + 1 < m.size(); ++k)
            m[k].next = &m[k + 1];
        SfmCameraPair* pair = nullptr;
        if (FAILED(engine.pairGraph.createPair(&engine.inputs.cameras[key.first], &engine.inputs.cameras[key.second], &pair))) {
            std::fprintf(stderr, "vmprobe sfm-stages: no pair\n");
            return 2;
        }
        engine.pairGraph.linkPairToCameras(pair);
        // No matching stage runs in this probe, so the state of an accepted pair is written by
        // hand. Every match was made as an inlier, which is why the kept count equals the list
        // size.
        pair->flags |= kPairSameComponent | kPairAccepted;
        pair->matches[0] = m.data();
        pair->keptCount = pair->forwardCount = static_cast<std::uint32_t>(m.size());
        pair->requiredInliers = engine.settings.requiredInliers;
        run.pairs.push_back(pair);
    }

    // Seed pair.
    SfmCamera* seedA = &engine.inputs.cameras[scene.seedA];
    SfmCamera* seedB = &engine.inputs.cameras[scene.seedB];
    // The starts go into the working blocks only; the saved blocks of the seed cameras follow once
    // the seed has been accepted.
    for (const SceneStart& s : scene.starts)
        setPose(*engine.inputs.cameras[s.image].workingBlock, s, scales[s.image]);
    SfmCameraPair* seed = engine.pairGraph.findPair(scene.seedA, scene.seedB);
    // This stays the printed code, with 0 kept, when the two seed images share no points and so
    // have no usable pair.
    std::int32_t code = kSeedRefused;
    std::uint32_t kept = 0;
    if (seed && seed != &engine.pairGraph.deadPairMarker) {
        Matrix3 h;
        for (int k = 0; k < 9; ++k)
            h.m[k] = scene.homography[k];
        // The scene gives the matrix from seed A to seed B, while pairs are created with the lower
        // index first. With seeds 3 and 1 the matrix maps 3 to 1, so its inverse is needed for the
        // pair (1, 3).
        if (seed->cameras[0] != seedA) { // the homography maps the pair's first camera to its second
            Matrix3 inverse{};
            invertMatrix3(h, inverse);
            h = inverse;
        }
        seed->rawPose.model = h;
        std::vector<PointCorrespondence> correspondences;
        for (FeatureMatch* m = seed->matches[0]; m; m = m->next) {
            const SfmFeature& a = seed->cameras[0]->features[m->first];
            const SfmFeature& b = seed->cameras[1]->features[m->second];
            // The first field carries the address of the match, so an entry can be traced back to
            // its list element. The ones make both positions homogeneous.
            correspondences.push_back({reinterpret_cast<std::uint64_t>(m), a.x, a.y, 1.0f, b.x, b.y, 1.0f});
        }
        const HRESULT hr = initialisePairReconstruction(run.workspace, *seed, 0,
                                                        static_cast<std::uint32_t>(correspondences.size()),
                                                        correspondences.data(), &code, &kept);
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe sfm-stages: seed failed (0x%08X)\n", unsigned(hr));
            return 2;
        }
    }
    std::printf("seed %d %u\n", code, kept);
    if (code != 0)
        return 0;

    SfmComponent* component = nullptr;
    if (FAILED(engine.componentSlots.takeFreeComponent(&component))) {
        std::fprintf(stderr, "vmprobe sfm-stages: no component\n");
        return 2;
    }
    component->state = kSlotComponent;
    // The component's cameras form a singly linked chain ending in null. The variable last keeps
    // its tail, so later images are appended without walking it.
    component->firstCamera = seedA;
    seedA->nextInComponent = seedB;
    seedB->nextInComponent = nullptr;
    SfmCamera* last = seedB;
    for (SfmCamera* c : {seedA, seedB}) {
        c->component = component;
        // Commits the seed poses. The mean focal length, the lens passed to resection and the
        // printed centres are all read from saved blocks.
        copyParameters(*c->workingBlock, *c->savedBlock);
    }
    if (FAILED(extendPoints(engine, {seed})) || FAILED(evaluateComponentPoints(engine, component))) {
        std::fprintf(stderr, "vmprobe sfm-stages: seed points failed\n");
        return 2;
    }

    // Every other image in index order.
    EngineThreadState& state = engine.threadStates[0];
    PoseCorrespondenceList items;
    // Each image gets one attempt. An accepted image joins the component before the next is tried,
    // so its pairs count for later images, and index order can affect the outcome.
    for (std::uint32_t i = 0; i < n; ++i) {
        SfmCamera* image = &engine.inputs.cameras[i];
        if (image == seedA || image == seedB)
            continue;
        std::vector<SfmCameraPair*> pairs = pairsWithComponent(run, image, component);
        (void)items.setSize(0);
        TrackCollection collection{};
        // fetch_add returns the old value, so adding 1 gives the counter's new value: from 7 the
        // stamp is 8. Each image thus collects its tracks under a stamp of its own.
        const std::int32_t stamp = engine.passStamp.fetch_add(1) + 1;
        HRESULT hr = collectImageTracks(state, image, stamp, pairs.size(), pairs.data(), items, &collection);
        // Set before the test below, so an image with too few items is reported with this code and
        // not with the previous image's.
        code = kStageNotEnoughData;
        const std::uint32_t total = static_cast<std::uint32_t>(items.size());
        const std::uint32_t trusted = std::min(collection.trustedItems, total);
        // Six trusted items are enough by themselves; with fewer, the total including untrusted
        // ones must reach the engine's growth minimum.
        if (SUCCEEDED(hr) && (trusted >= 6 || std::int64_t(total) >= engine.settings.growthMinimum)) {
            // A focal not known starts from the component's mean focal.
            CameraIntrinsics lens = image->savedBlock->intrinsics;
            std::uint32_t flags = kResectionK1Known | kResectionPrincipalPointKnown;
            if (image->calibrationFlags & kPriorFocalKnown) {
                flags |= kResectionFocalKnown;
            } else {
                // The component holds at least the two seed cameras, so m is never zero. Focal
                // lengths are relative to each image's larger side, which lets images of different
                // sizes be averaged: 0.8 and 1.0 give 0.9.
                double sum = 0.0;
                std::uint32_t m = 0;
                for (SfmCamera* c = component->firstCamera; c; c = c->nextInComponent, ++m)
                    sum += c->savedBlock->intrinsics.focal;
                lens.focal = sum / m;
                flags |= kResectionFocalEstimated;
            }
            // Resection works on a copy, so a refusal leaves the working block untouched.
            // Refinement writes to the working block directly and runs only after resection gave
            // code 0; the printed code then comes from refinement.
            AdjustedCamera camera = *image->workingBlock;
            hr = robustResection(run.worker, *image, lens, flags, pairs.size(), pairs.data(), trusted, total,
                                 items.data(), &camera, &code);
            if (SUCCEEDED(hr) && code == 0) {
                copyParameters(camera, *image->workingBlock);
                hr = refineNewImagePose(run.workspace, image, component, image->workingBlock, collection.untracked,
                                        trusted, total, items.data(), pairs.size(), pairs.data(), &code);
            }
        }
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe sfm-stages: registration of %u failed (0x%08X)\n", i, unsigned(hr));
            return 2;
        }
        std::printf("register %u %d\n", i, code);
        if (code != 0) {
            // Undoes what a refused refinement may have left behind. The image keeps no component,
            // so later images ignore their pairs with it and no centre is printed for it.
            copyParameters(*image->savedBlock, *image->workingBlock);
            continue;
        }
        copyParameters(*image->workingBlock, *image->savedBlock);
        image->component = component;
        last->nextInComponent = image;
        image->nextInComponent = nullptr;
        last = image;
        // The new image adds observations, so after its matches are turned into points every point
        // of the component is evaluated again, not just the new ones.
        if (FAILED(extendPoints(engine, pairs)) || FAILED(evaluateComponentPoints(engine, component))) {
            std::fprintf(stderr, "vmprobe sfm-stages: points of %u failed\n", i);
            return 2;
        }
    }

    const HRESULT adjusted = adjustComponentWithRejection(run.workspace, component);
    // Any success code prints as 0 and a failure as its signed decimal value. The centres are
    // printed in either case, and the exit code does not change.
    std::printf("adjust %d\n", FAILED(adjusted) ? int(adjusted) : 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        const SfmCamera& c = engine.inputs.cameras[i];
        if (c.component != component)
            continue;
        const AdjustedCamera& b = *c.savedBlock;
        double centre[3];
        // This is minus the transposed rotation times the translation, the point that the pose
        // maps to the origin. With an identity rotation and translation (0, 0, 5) the centre is
        // (0, 0, -5).
        for (int k = 0; k < 3; ++k)
            centre[k] = -(b.rotation(0, k) * b.translation.x + b.rotation(1, k) * b.translation.y +
                          b.rotation(2, k) * b.translation.z);
        std::printf("centre %u %.9g %.9g %.9g\n", i, centre[0], centre[1], centre[2]);
    }
    return 0;
}

} // namespace

// Exit code 1 covers a wrong argument count, an unreadable file and a scene that does not parse; 2
// comes from runStages when a call fails.
int runSfmStages(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vmprobe sfm-stages SCENE\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "vmprobe sfm-stages: cannot read %s\n", argv[1]);
        return 1;
    }
    // The parentheses around the first iterator keep this from being read as a function
    // declaration. The file is opened in binary mode, so the parser gets its bytes unchanged.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    StagesScene scene;
    std::string error;
    if (!parseStagesScene(text.data(), text.size(), scene, error)) {
        std::fprintf(stderr, "vmprobe sfm-stages: %s\n", error.c_str());
        return 1;
    }
    return runStages(scene);
}

} // namespace vmprobe
