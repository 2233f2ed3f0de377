// vmprobe pair-filter and link-tracks: the engine's match filter on cases
// of two cameras' match lists, and one pass of track building over a
// correspondence list of fresh features.
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/pairs/pair_geometry.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/core/properties/property_set.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_tracks_input.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

// Takes a text from standard input, builds the engine's structures from it by hand and prints what
// the match filter or the track linking made of them. The filter command parses all its cases
// first, then runs them one after another through a single shared context; the linking command
// makes an engine on a fake pipeline and gives it one correspondence list. Features, cameras and
// matches refer to each other by raw address, so their vectors must not grow once those addresses
// are taken. Input that doesn't parse exits with 1, bad arguments and engine failures with 2.
std::string readStandardInput()
{
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// Builds both cameras and their matches as locals, so nothing in `context` may be relied on to
// point at them after the return. The outcome goes to standard output only; the answer is 0
// whatever the filter kept.
int filterCase(vm::PairGeometryContext& context, const FilterCase& c)
{
    vm::SfmComponent components[2]{};
    vm::SfmCamera cameras[2]{};
    std::vector<vm::SfmFeature> features[2];
    const std::uint32_t counts[2] = {c.featuresA, c.featuresB};
    const std::vector<std::uint32_t>* bounds[2] = {&c.minA, &c.minB};
    const std::int32_t states[2] = {c.stateA, c.stateB};
    for (int k = 0; k < 2; ++k) {
        components[k].state = states[k];
        cameras[k].component = &components[k];
        cameras[k].cameraIndex = std::uint32_t(k);
        features[k].resize(counts[k]);
        for (std::uint32_t i = 0; i < counts[k]; ++i) {
            features[k][i] = vm::SfmFeature{};
            features[k][i].camera = &cameras[k];
            features[k][i].index = i;
            // Read without a bounds check, so minA and minB need at least featuresA and featuresB
            // entries.
            features[k][i].minDistance = (*bounds[k])[i];
        }
        cameras[k].features = features[k].data();
        cameras[k].featureCount = counts[k];
    }
    std::vector<vm::FeatureMatch> forward(c.forward.size()), reverse(c.reverse.size());
    // Threads the array into a linked list in input order: three matches link 0 to 1, 1 to 2, and
    // 2 to null.
    for (std::size_t i = 0; i < forward.size(); ++i)
        forward[i] = {i + 1 < forward.size() ? &forward[i + 1] : nullptr, c.forward[i].query, c.forward[i].found, 0,
                      c.forward[i].distance};
    for (std::size_t i = 0; i < reverse.size(); ++i)
        reverse[i] = {i + 1 < reverse.size() ? &reverse[i + 1] : nullptr, c.reverse[i].query, c.reverse[i].found, 0,
                      c.reverse[i].distance};
    vm::SfmCameraPair pair{};
    pair.cameras[0] = &cameras[0];
    pair.cameras[1] = &cameras[1];
    pair.matches[0] = forward.empty() ? nullptr : forward.data();
    pair.matches[1] = reverse.empty() ? nullptr : reverse.data();
    pair.forwardCount = std::uint32_t(forward.size());
    pair.reverseCount = std::uint32_t(reverse.size());
    pair.controlCount = c.controlCount;
    pair.requiredInliers = std::int32_t(c.requiredInliers);
    // Starting values; both fractions are printed after the filter, so any change it makes shows.
    pair.expectedFraction = 0.95f;
    pair.keptFraction = 0.95f;
    pair.weight = 1.0f;
    pair.inlierRatio = vm::kNeverEstimatedRatio;
    vm::filterPairMatches(context, pair);
    // Nine significant digits are enough to read a float back exactly.
    std::printf("kept %u score %u keptFraction %.9g expectedFraction %.9g\n", pair.keptCount, pair.score,
                double(pair.keptFraction), double(pair.expectedFraction));
    std::uint32_t k = 0;
    // Starts from the head the pair holds after the filter, not from `forward`, and stops at the
    // kept count even if the list goes on.
    for (const vm::FeatureMatch* n = pair.matches[0]; n && k < pair.keptCount; n = n->next, ++k)
        std::printf("%u %u\n", n->first, n->second);
    return 0;
}

} // namespace

int runPairFilter(int argc, char**)
{
    if (argc != 1) {
        std::fprintf(stderr, "vmprobe pair-filter: takes no arguments\n");
        return 2;
    }
    const std::string text = readStandardInput();
    std::vector<FilterCase> cases;
    std::string error;
    // No case runs unless the whole input parses, so a bad input leaves standard output empty.
    if (!parseFilterCases(text.data(), text.size(), cases, error)) {
        std::fprintf(stderr, "vmprobe pair-filter: %s\n", error.c_str());
        return 1;
    }
    vm::Holder<vm::IPropertySet> store;
    // Static like the context set up from it below, so the two live equally long.
    static vm::AlignmentSettings settings{};
    vm::DetectorSettings detector{};
    if (FAILED(vm::createPropertySet(store.put())) ||
        FAILED(vm::readAlignmentSettings(store.get(), nullptr, &settings, &detector))) {
        std::fprintf(stderr, "vmprobe pair-filter: no settings\n");
        return 2;
    }
    // One context serves every case, so it is sized for the largest camera: cases of 100 and 250,
    // then 80 and 300 features, give 300.
    std::uint32_t largest = 0;
    for (const FilterCase& c : cases)
        largest = std::max({largest, c.featuresA, c.featuresB});
    static vm::PairGeometryContext context;
    if (FAILED(vm::setUpPairGeometryContext(context, settings, largest))) {
        std::fprintf(stderr, "vmprobe pair-filter: out of memory\n");
        return 2;
    }
    for (const FilterCase& c : cases)
        filterCase(context, c);
    return 0;
}

int runLinkTracks(int argc, char**)
{
    if (argc != 1) {
        std::fprintf(stderr, "vmprobe link-tracks: takes no arguments\n");
        return 2;
    }
    const std::string text = readStandardInput();
    TrackInput input;
    std::string error;
    if (!parseTrackInput(text.data(), text.size(), input, error)) {
        std::fprintf(stderr, "vmprobe link-tracks: %s\n", error.c_str());
        return 1;
    }
    // The highest camera index plus one, so indices 0 and 2 make three cameras, the middle one
    // without features.
    std::uint32_t cameraCount = 0;
    for (std::uint32_t c : input.cameraOf)
        cameraCount = std::max(cameraCount, c + 1);
    vm::Holder<vm::ISfmPipeline> frontEnd;
    vm::Holder<vm::IPropertySet> store;
    vm::Holder<vm::ISfmEngine> holder;
    if (FAILED((vm::createObject<vm::ISfmPipeline, vm::testing::FakeSfmPipeline>(frontEnd.put()))) ||
        FAILED(vm::createPropertySet(store.put())) ||
        FAILED(vm::createSfmEngine(holder.put(), cameraCount, frontEnd.get(), store.get(), nullptr))) {
        std::fprintf(stderr, "vmprobe link-tracks: no engine\n");
        return 2;
    }
    // The cast reaches the engine's cameras and tracks, which the probe fills and reads directly;
    // it holds only while createSfmEngine makes an SfmEngine.
    vm::SfmEngine& engine = *static_cast<vm::SfmEngine*>(holder.get());
    std::vector<vm::SfmFeature> features(input.cameraOf.size());
    for (std::size_t i = 0; i < features.size(); ++i) {
        features[i] = vm::SfmFeature{};
        features[i].camera = &engine.inputs.cameras[input.cameraOf[i]];
        features[i].index = std::uint32_t(i);
    }
    std::vector<vm::FeatureCorrespondence> list;
    for (const auto& [a, b] : input.correspondences)
        list.push_back({&features[a], &features[b], 0, 0});
    // Rewound before linking, so the entries counted at the end are those of this pass.
    engine.tracks.changedPoints.rewind();
    // fetch_add answers the value before the increment, so the pass gets the current stamp and the
    // engine moves on to the next.
    const HRESULT hr = vm::linkCorrespondences(engine, engine.passStamp.fetch_add(1), list.data(), list.size());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe link-tracks: linking failed (0x%08X)\n", unsigned(hr));
        return 2;
    }
    const vm::SfmPoint* marker = &engine.tracks.rejectedPointMarker;
    std::vector<const vm::SfmPoint*> live;
    for (std::size_t i = 0; i < features.size(); ++i) {
        const vm::SfmPoint* p = features[i].point;
        if (!p) {
            std::printf("%zu point none\n", i);
        } else if (p == marker) {
            std::printf("%zu point rejected\n", i);
        } else {
            // Names a point by its smallest feature index, which depends on neither addresses nor
            // list order: a point seen by features 4, 2 and 7 prints as 2 for all three.
            std::uint32_t smallest = 0xFFFFFFFFu;
            for (const vm::PointObservationNode* n = p->observations; n; n = n->next)
                smallest = std::min(smallest, n->feature->index);
            std::printf("%zu point %u\n", i, smallest);
            live.push_back(p);
        }
    }
    // `live` has one entry per feature, and unique only drops neighbours, so it is sorted first:
    // three features on one point and two on another give five entries and 2 points.
    std::sort(live.begin(), live.end());
    const std::size_t points = std::size_t(std::unique(live.begin(), live.end()) - live.begin());
    std::uint64_t changed = 0;
    // Adds 1 for each entry handed out that isn't the rejected marker; an entry that occurs twice
    // counts twice.
    for (std::uint64_t i = 0; i < engine.tracks.changedPoints.handedOut(); ++i)
        changed += engine.tracks.changedPoints[i] != marker;
    std::printf("points %zu\nchanged %llu\n", points, static_cast<unsigned long long>(changed));
    return 0;
}

} // namespace vmprobe
