// `vmprobe point-sample MODEL CACHEDIR [--put CODE {GUID} SUB FILE]... --max R
// [--write OUT.drm] [--read IN.drm] [--volumes FILE] [--small T]`: the
// display point sample of a stored model (or the one read from IN.drm):
// "step S samples N components K", "part I first F count C" per part,
// "flagged X" after the flagging asked for, and "result 0x..." with a
// non-zero exit when a step fails.
#include "applications/document/model/point_sample.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_stored_model.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// The pointers refer to argv and are not owned; null means the option was not given. The two
// numbers need flags of their own because 0 is a value a user may pass.
struct Options {
    const char* model = nullptr;
    const char* cache = nullptr;
    const char* write = nullptr;
    const char* read = nullptr;
    const char* volumes = nullptr;
    std::uint32_t maximum = 0;
    bool haveMaximum = false;
    std::uint32_t small = 0;
    bool haveSmall = false;
    std::vector<ModelPut> puts;
};

bool parseU32(const char* text, std::uint32_t* out)
{
    // The first character must be a digit, since strtoull would skip leading blanks and would
    // accept "-1", turning it into a huge positive number.
    if (!text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // errno catches values beyond 64 bits; the comparison catches those that fit 64 bits but not
    // 32, such as 4294967296.
    if (*end || errno || v > 0xFFFFFFFFull)
        return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

// An option that needs a value but stands last fails its `i + 1 < argc` test and ends in the final
// else, so it is refused like an unknown one. MODEL and CACHEDIR are required even with --read.
bool parseOptions(int argc, char** argv, Options& o)
{
    if (argc < 3)
        return false;
    o.model = argv[1];
    o.cache = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--put") {
            if (!parseModelPut(argc, argv, i, o.puts))
                return false;
        } else if (option == "--max" && i + 1 < argc) {
            if (!parseU32(argv[++i], &o.maximum))
                return false;
            o.haveMaximum = true;
        } else if (option == "--small" && i + 1 < argc) {
            if (!parseU32(argv[++i], &o.small))
                return false;
            o.haveSmall = true;
        } else if (option == "--write" && i + 1 < argc) {
            o.write = argv[++i];
        } else if (option == "--read" && i + 1 < argc) {
            o.read = argv[++i];
        } else if (option == "--volumes" && i + 1 < argc) {
            o.volumes = argv[++i];
        } else {
            return false;
        }
    }
    // --max is needed only to compute a sample from the model; one read from a stream does not use
    // it.
    return o.haveMaximum || o.read;
}

// One volume a line: 16 floats (the origin row, then the three axis rows)
// and the mode.
bool readVolumes(const char* name, std::vector<vm::SampleVolume>& out)
{
    std::ifstream file(name);
    if (!file)
        return false;
    std::string line;
    while (std::getline(file, line)) {
        // Blank lines are allowed, also those holding only a carriage return.
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        std::istringstream words(line);
        vm::SampleVolume v{};
        for (auto& row : v.rows)
            for (float& x : row)
                if (!(words >> x))
                    return false;
        long long mode = 0;
        // Read as a signed 64-bit number so that a negative mode is seen and refused instead of
        // wrapping into the 32-bit range.
        if (!(words >> mode) || mode < 0 || mode > 0xFFFFFFFFll)
            return false;
        v.mode = static_cast<std::uint32_t>(mode);
        // A line must hold exactly 17 values; a further word makes the whole file invalid.
        std::string rest;
        if (words >> rest)
            return false;
        out.push_back(v);
    }
    return true;
}

// The cache holder belongs to the caller because VM_RETURN_IF_FAILED can leave at many points. The
// sample held here is released on return, before the caller closes the cache. With --read the
// cache stays null.
HRESULT runSample(const Options& o, Holder<vm::IFileDiskCache>& cache)
{
    Holder<vm::IModelPointSample> sample;
    if (o.read) {
        Holder<IStream> stream;
        if (!openForReading(o.read, stream))
            return E_FAIL;
        VM_RETURN_IF_FAILED(vm::createPointSampleFromStream(sample.put(), stream.get()));
    } else {
        Holder<vm::IReconstruction> model;
        VM_RETURN_IF_FAILED(openStoredModel(o.model, o.cache, o.puts, cache, model));
        VM_RETURN_IF_FAILED(vm::createPointSampleFromModel(sample.put(), o.maximum, model.get()));
    }
    // Seventeen significant digits restore a double exactly, so the step can be compared without
    // rounding error.
    std::printf("step %.17g samples %u components %u\n", sample->step(), sample->sampleCount(),
                sample->componentCount());
    for (std::uint32_t p = 0; p < sample->partCount(); ++p) {
        std::uint32_t count = 0;
        // With null for the four other outputs, only the count of the part is asked for.
        VM_RETURN_IF_FAILED(sample->partSamples(p, nullptr, nullptr, nullptr, nullptr, &count));
        std::printf("part %u first %u count %u\n", p, sample->partFirst(p), count);
    }
    // Tests the flag and not the number, so `--small 0` still makes the call.
    if (o.haveSmall)
        sample->flagSmallComponents(o.small);
    if (o.volumes) {
        std::vector<vm::SampleVolume> volumes;
        if (!readVolumes(o.volumes, volumes)) {
            std::fprintf(stderr, "vmprobe point-sample: bad volumes file '%s'\n", o.volumes);
            return E_INVALIDARG;
        }
        sample->flagByVolumes(volumes.data(), static_cast<std::uint32_t>(volumes.size()));
    }
    // Printed once after both kinds of flagging, so with --small and --volumes together the number
    // covers their combined effect.
    if (o.haveSmall || o.volumes)
        std::printf("flagged %u\n", sample->flaggedCount());
    // Comes last so that the stream is written after the flagging has been applied. A bad volumes
    // file returns earlier and leaves OUT untouched.
    if (o.write)
        VM_RETURN_IF_FAILED(writeFileSafely(o.write, [&](IStream* stream) { return sample->write(stream); }));
    return S_OK;
}

} // namespace

int runPointSample(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::fprintf(stderr, "vmprobe point-sample: bad arguments (see vmprobe point-sample --help)\n");
        return 2;
    }
    Holder<vm::IFileDiskCache> cache;
    const HRESULT hr = runSample(o, cache);
    // Closed on success and failure alike; its own result is dropped so that it cannot hide that
    // of the run.
    if (cache)
        (void)cache->close();
    std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    std::fflush(stdout);
    // FAILED looks at the sign only, so any non-negative HRESULT gives exit code 0, though the
    // printed result still shows it.
    return FAILED(hr) ? 1 : 0;
}

} // namespace vmprobe
