// `match-descriptors`: the descriptor index and its search on synthetic
// descriptors, for a brute-force check from outside.
#include "applications/core/tasks/parallel.h"
#include "applications/alignment/matching/descriptor_matcher.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_numbers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

namespace vmprobe {

namespace {

// Runs the descriptor matcher on made-up descriptors and prints both the input and the reported
// matches, so an outside program can recompute them. runMatchDescriptors draws random scene
// points, gives each camera a noisy copy of every point, builds the matcher over these features
// and queries it with the same features. RecordingSink files each callback's list under the index
// of its query, and printing waits until matching has ended. Features are identified by their
// place in one array, so that array must not move while the sink is in use.
struct TouchedLine {
    std::uint32_t camera;
    // Index over all cameras, not within one: with 100 points, feature 205 is point 5 of camera 2.
    std::uint64_t feature;
    std::uint32_t best;
    std::uint32_t second;
};

// Records every query's touched list; the lines are printed afterwards in
// query order.
class RecordingSink final : public vm::ComObject<RecordingSink, vm::IDescriptorMatchSink> {
public:
    // One slot for each query exists from the start, so callbacks fill slots and never grow the
    // outer vector.
    RecordingSink(const vm::SfmFeature* base, std::size_t count)
        : base_(base)
        , lists(count)
    {
    }
    HRESULT onDescriptorMatches(vm::SfmFeature* query, vm::ImageMatchCandidate* touched) override
    {
        // The list is copied into plain values before the lock is taken, so callbacks on several
        // threads wait for each other only during the short move.
        std::vector<TouchedLine> lines;
        for (vm::ImageMatchCandidate* c = touched; c != nullptr; c = c->next)
            lines.push_back({c->best->cameraIndex, static_cast<std::uint64_t>(c->best - base_), c->bestDistance,
                             c->secondDistance});
        std::lock_guard<std::mutex> guard(lock_);
        // query must point into the array behind base_, as the difference is its index. Callbacks
        // may therefore come in any order.
        lists[static_cast<std::size_t>(query - base_)] = std::move(lines);
        return S_OK;
    }

private:
    const vm::SfmFeature* base_;
    std::mutex lock_;

public:
    // Read without the lock by runMatchDescriptors, which therefore has to wait until
    // matchDescriptors has returned.
    std::vector<std::vector<TouchedLine>> lists;
};

} // namespace

int runMatchDescriptors(int argc, char** argv)
{
    std::uint64_t points = 0;
    std::uint64_t cameras = 0;
    std::uint64_t seed = 0;
    std::uint64_t budget = 25;
    std::uint64_t threads = 0;
    bool havePoints = false, haveCameras = false, haveSeed = false;
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Each option below only names its target and its largest value; one shared check then
        // parses. A target still null marks an unknown option.
        std::uint64_t* target = nullptr;
        std::uint64_t max = 0;
        if (std::strcmp(option, "--synthetic") == 0) {
            target = &points, max = 100000, havePoints = true;
        } else if (std::strcmp(option, "--cameras") == 0) {
            target = &cameras, max = 1000, haveCameras = true;
        } else if (std::strcmp(option, "--seed") == 0) {
            target = &seed, max = UINT32_MAX, haveSeed = true;
        } else if (std::strcmp(option, "--leaf-budget") == 0) {
            target = &budget, max = INT32_MAX;
        } else if (std::strcmp(option, "--threads") == 0) {
            target = &threads, max = 256;
        }
        if (target == nullptr || !parseDecimalCount(value, max, target)) {
            std::fprintf(stderr, "vmprobe match-descriptors: bad or unknown option %s\n", option);
            return 2;
        }
        // Steps over the value; the loop steps over the option itself.
        ++i;
    }
    // The product has its own limit, since the two maxima together would make 100 million
    // features. It also keeps the feature count within the 32-bit integer that matchDescriptors
    // takes.
    if (!havePoints || !haveCameras || !haveSeed || points == 0 || cameras == 0 || points * cameras > 2000000) {
        std::fputs("vmprobe match-descriptors: --synthetic N (1 … 100000), --cameras C (1 … 1000) and --seed S "
                   "are required, with N x C at most 2000000\n",
                   stderr);
        return 2;
    }
    // The default of 0 leaves the thread limit as it is.
    if (threads > 0)
        vm::setParallelMaxThreads(static_cast<int>(threads));

    std::mt19937 rng(static_cast<std::uint32_t>(seed));
    std::vector<std::uint8_t> scene(points * vm::kDescriptorBytes);
    for (auto& b : scene)
        b = static_cast<std::uint8_t>(rng() & 255);
    const std::uint64_t n = points * cameras;
    std::vector<std::uint8_t> bytes(n * vm::kDescriptorBytes);
    std::vector<vm::SfmFeature> features(n);
    // The standard does not fix how this distribution uses the generator, so one seed can give
    // other noise under another standard library. A checker has to go by the printed descriptors.
    std::uniform_int_distribution<int> noise(-8, 8);
    for (std::uint64_t c = 0; c < cameras; ++c) {
        for (std::uint64_t p = 0; p < points; ++p) {
            const std::uint64_t i = c * points + p;
            // Clamped, not wrapped: 250 + 8 becomes 255, whereas the cast alone would make it 2,
            // far from the scene point.
            for (std::uint32_t k = 0; k < vm::kDescriptorBytes; ++k)
                bytes[i * vm::kDescriptorBytes + k] = static_cast<std::uint8_t>(
                    std::clamp(static_cast<int>(scene[p * vm::kDescriptorBytes + k]) + noise(rng), 0, 255));
            vm::SfmFeature& f = features[i];
            // Points into bytes, so that vector must neither grow nor be freed while the features
            // are in use.
            f.descriptor = &bytes[i * vm::kDescriptorBytes];
            f.cameraIndex = static_cast<std::uint32_t>(c);
            f.minDistance = vm::kUnmatchedDistance;
            // Chains the features in array order, straight across from one camera to the next,
            // with null at the end.
            f.next = i + 1 < n ? &features[i + 1] : nullptr;
        }
    }

    vm::IDescriptorMatcher* matcher = nullptr;
    HRESULT hr = vm::createDescriptorMatcher(&matcher, 85275, features.data(), nullptr);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe match-descriptors: building the index failed (0x%08X)\n",
                     static_cast<unsigned>(hr));
        return 1;
    }
    auto* sink = new RecordingSink(features.data(), n);
    // This reference is given back by Release() on both ways out below.
    sink->AddRef();
    // Every feature is also a query, in array order, so query i and feature i in the output are
    // the same descriptor.
    std::vector<vm::SfmFeature*> queries(n);
    for (std::uint64_t i = 0; i < n; ++i)
        queries[i] = &features[i];
    hr = matcher->matchDescriptors(static_cast<std::int32_t>(budget), static_cast<std::int32_t>(n), queries.data(),
                                   sink);
    // Released before hr is tested, so success and failure share the one call.
    matcher->Release();
    if (FAILED(hr)) {
        sink->Release();
        std::fprintf(stderr, "vmprobe match-descriptors: matching failed (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    static const char kHex[] = "0123456789abcdef";
    for (std::uint64_t i = 0; i < n; ++i) {
        char hex[2 * vm::kDescriptorBytes + 1];
        for (std::uint32_t k = 0; k < vm::kDescriptorBytes; ++k) {
            // High half first, so the byte 0x3F prints as 3f.
            hex[2 * k] = kHex[features[i].descriptor[k] >> 4];
            hex[2 * k + 1] = kHex[features[i].descriptor[k] & 15];
        }
        hex[2 * vm::kDescriptorBytes] = '\0';
        std::printf("feature %llu camera %u %s\n", static_cast<unsigned long long>(i), features[i].cameraIndex, hex);
    }
    // A query that got no callback, or an empty list, still prints its query line, with nothing
    // under it.
    for (std::uint64_t i = 0; i < n; ++i) {
        std::printf("query %llu\n", static_cast<unsigned long long>(i));
        for (const TouchedLine& t : sink->lists[i])
            std::printf("touched %u %llu %u %u\n", t.camera, static_cast<unsigned long long>(t.feature), t.best,
                        t.second);
    }
    // Comes after the last use of lists, which belong to the sink.
    sink->Release();
    return 0;
}

} // namespace vmprobe
