// `vmprobe noise-profile FILE INDEX DISTANCE INTENSITY...`: the noise
// profiles of the laser-scan import seen from outside, evaluated as the
// writer of scan point files does (rounding toward negative infinity).
#include "applications/core/math/rounding_mode_scope.h"
#include "applications/core/streams/file_stream.h"
#include "libraries/laserscan/noise_profiles.h"
#include "platform/wide_text.h"

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vmprobe {

// Exits with 2 for bad usage, 1 when a call fails and 0 otherwise. The profile count is printed
// before INDEX is looked up, so a failing lookup still leaves that line in the output.
int runNoiseProfile(int argc, char** argv)
{
    using namespace vm::laserscan;
    // argv[0] is the subcommand and pairs start at argv[3]: an argc of 5 means one pair, and 3
    // means none, which is accepted and prints just the count.
    if (argc < 3 || (argc - 3) % 2 != 0) {
        std::fprintf(stderr, "usage: vmprobe noise-profile FILE INDEX DISTANCE INTENSITY...\n");
        return 2;
    }
    vm::Holder<IStream> stream;
    HRESULT hr = vm::openFileStream(vm::utf8ToUtf16(argv[1]).c_str(), 0, stream.put());
    std::unique_ptr<NoiseProfileList> list;
    if (SUCCEEDED(hr))
        hr = createNoiseProfileList(stream.get(), &list);
    if (FAILED(hr)) {
        std::printf("error 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("profiles %u\n", list->count());
    NoiseProfile profile;
    hr = list->getProfile(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)), &profile);
    std::unique_ptr<NoiseModel> model;
    if (SUCCEEDED(hr))
        hr = createNoiseModel(profile, &model);
    if (FAILED(hr)) {
        std::printf("error 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    // Holds until return, so it also governs the narrowing to float below: 0.1 becomes about
    // 0.09999999, not the nearest float 0.1000000015.
    const vm::RoundingModeScope rounding(FE_DOWNWARD);
    for (int i = 3; i + 1 < argc; i += 2) {
        const auto distance = static_cast<float>(std::strtod(argv[i], nullptr));
        // Keeps the low eight bits, so 300 is evaluated as 44.
        const auto intensity = static_cast<std::uint8_t>(std::strtoul(argv[i + 1], nullptr, 10) & 0xFF);
        const NoiseEvaluation result = model->evaluate(distance, intensity);
        std::printf("noise %u quality %u\n", result.noise, result.quality);
    }
    return 0;
}

} // namespace vmprobe
