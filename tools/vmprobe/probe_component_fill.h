// What the component writers of vmprobe share: their count options, and the
// random contents they put in a reconstruction component (cameras,
// observations and track points), drawn from a generator of their own so the
// written values do not depend on the standard library's engines.
#pragma once

#include "applications/document/component/component.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace vmprobe {

// A whole decimal count no larger than `max` (no minus sign).
inline bool parseCount(const char* text, std::uint32_t max, std::uint32_t* out)
{
    if (!text || !*text || *text == '-')
        return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (!end || *end || v > max)
        return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

struct CountOption {
    const char* name; // "--cameras"
    std::uint32_t* value;
};

// Reads argv[first..]: the `--name N` count options (N at most `max`) and
// one FILE. A bad value or another argument is told on standard error as
// "vmprobe COMMAND: ..." and answers false; `file` stays null without one.
inline bool readCountOptions(int argc, char** argv, int first, const char* command,
                             std::initializer_list<CountOption> options, std::uint32_t max, const char*& file)
{
    for (int i = first; i < argc; ++i) {
        const char* a = argv[i];
        std::uint32_t* target = nullptr;
        for (const CountOption& option : options)
            if (!std::strcmp(a, option.name))
                target = option.value;
        if (target) {
            if (i + 1 >= argc || !parseCount(argv[++i], max, target)) {
                std::fprintf(stderr, "vmprobe %s: bad value for %s\n", command, a);
                return false;
            }
        } else if (!file && a[0] != '-') {
            file = a;
        } else {
            std::fprintf(stderr, "vmprobe %s: unexpected argument %s\n", command, a);
            return false;
        }
    }
    return true;
}

struct Lcg {
    std::uint64_t state;
    std::uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    }
    double unit() { return (next() / 2147483648.0) - 1.0; }
};

// A camera near the unit pose for input `index`.
inline vm::CameraRecord randomCamera(Lcg& random, std::uint32_t index, std::int32_t calibrationGroup)
{
    vm::CameraRecord c{};
    for (double& v : c.rotation.m)
        v = random.unit();
    c.translation = {random.unit(), random.unit(), random.unit()};
    c.intrinsics.focal = 1.0 + 0.1 * random.unit();
    c.intrinsics.aspect = 1.0;
    c.inputIndex = index;
    vm::setCalibrationGroup(c, calibrationGroup);
    c.distortionGroup = vm::kNoCameraGroup;
    return c;
}

// Observations of random cameras (of `cameras`, not 0) at random places.
inline void fillObservations(vm::PointObservation* obs, std::int32_t n, std::uint32_t cameras, Lcg& random)
{
    for (std::int32_t i = 0; i < n; ++i)
        obs[i] = {random.next() % cameras, static_cast<std::uint32_t>(i), static_cast<float>(random.unit() * 0.5),
                  static_cast<float>(random.unit() * 0.5)};
}

// Random places and colours for the points, then the reference points, with
// the observations spread over them: one each while they last, the rest to
// the first points. Other fields are left as they are.
inline void fillTrackPoints(vm::TrackPoint* points, std::uint32_t pointCount, vm::TrackPoint* references,
                            std::uint32_t referenceCount, vm::PointObservation* obs, std::uint32_t observations,
                            Lcg& random)
{
    const std::uint64_t total = std::uint64_t(pointCount) + referenceCount;
    std::uint64_t used = 0;
    for (std::uint64_t i = 0; i < total; ++i) {
        vm::TrackPoint& p = i < pointCount ? points[i] : references[i - pointCount];
        for (int k = 0; k < 3; ++k)
            p.position[k] = random.unit() * 10;
        p.position[3] = 1.0;
        p.colour = 0xFF000000u | (random.next() & 0xFFFFFF);
        p.referenceIndex = i < pointCount ? -1 : static_cast<std::int32_t>(i - pointCount);
        const std::uint64_t left = observations - used;
        const std::uint64_t share = i + 1 == total ? left : (left > total - i ? left / (total - i) : (left ? 1 : 0));
        p.observationCount = static_cast<std::uint32_t>(share);
        p.observations = obs + used;
        used += share;
    }
}

} // namespace vmprobe
