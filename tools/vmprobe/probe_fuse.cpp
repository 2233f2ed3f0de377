// fuse-read: the stored forms of collected samples read back from a file:
// a cell grid ('TBCS') whole and by box, one level of a sample pyramid
// ('TBLS'), a sample set ('TBSS').
#include "applications/core/streams/file_stream.h"
#include "mvs/mvsfusion/sample_chunk.h"
#include "mvs/mvsfusion/sample_pyramid_file.h"
#include "mvs/mvsfusion/sample_set.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vmprobe {

namespace {

struct Arguments {
    const char* file = nullptr;
    bool hasBox = false;
    float box[6] = {};
    std::uint32_t level = 0;
};

bool parseFloat(const char* text, float* out)
{
    char* end = nullptr;
    *out = std::strtof(text, &end);
    return end && end != text && *end == 0;
}

bool parseArguments(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--box") == 0 && i + 6 < argc) {
            for (int k = 0; k < 6; ++k) {
                if (!parseFloat(argv[++i], &args.box[k]))
                    return false;
            }
            args.hasBox = true;
        } else if (std::strcmp(a, "--level") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(argv[++i], &end, 10);
            if (!end || *end || argv[i][0] == '-' || v > 0xFFFFFFFFul)
                return false;
            args.level = static_cast<std::uint32_t>(v);
        } else if (a[0] == '-' && a[1] == '-') {
            return false;
        } else if (!args.file) {
            args.file = a;
        } else {
            return false;
        }
    }
    return args.file != nullptr;
}

// The cell grid of "every part" is the one file.
class FileCellGridSource final : public vm::ComObject<FileCellGridSource, vm::ICellGridSource> {
public:
    std::string path;

    HRESULT openPartCellGrid(std::uint32_t, IStream** outStream) override
    {
        if (!outStream)
            return E_INVALIDARG;
        return vm::createFileStream(outStream, vm::utf8ToUtf16(path.c_str()).c_str(), 0);
    }
    bool hasImageBlocks(std::uint32_t) override { return false; }
    HRESULT readImageBlocks(std::uint32_t, const vm::CameraFrustum*, std::uint32_t, std::uint32_t, vm::Vector4f*,
                            float*, vm::ImageBlockInfo*) override
    {
        return E_NOTIMPL;
    }
    HRESULT countImageBlocks(std::uint32_t, const vm::CameraFrustum*, std::uint32_t*, std::uint32_t*) override
    {
        return E_NOTIMPL;
    }
};

int refused(const char* what, const char* file, HRESULT hr)
{
    reportFailure(what, file, hr);
    return 1;
}

int readCellGrid(const Arguments& args)
{
    using namespace vm;
    Holder<FileCellGridSource> source(new (std::nothrow) FileCellGridSource);
    if (!source)
        return refused("reading", args.file, E_OUTOFMEMORY);
    source->path = args.file;
    Holder<ISampleChunk> chunk;
    source->AddRef();
    HRESULT hr = readSampleChunk(chunk.put(), source.get(), 0);
    if (FAILED(hr))
        return refused("reading cell grid", args.file, hr);
    const Vector4f* points = nullptr;
    const ObservationPair* pairs = nullptr;
    const ImageList* lists = nullptr;
    std::uint64_t n = 0, q = 0, l = 0;
    (void)chunk->getPoints(&points, &n);
    (void)chunk->getPairs(&pairs, &q);
    (void)chunk->getLists(&lists, &l);
    std::printf("chunk points %" PRIu64 " pairs %" PRIu64 " lists %" PRIu64 "\n", n, q, l);
    if (!args.hasBox)
        return 0;
    Holder<IStream> stream;
    if (!openForReading(args.file, stream))
        return 1;
    Holder<ICellGridQuery> query;
    const Vector4f boxMin{args.box[0], args.box[1], args.box[2], 0.0f};
    const Vector4f boxMax{args.box[3], args.box[4], args.box[5], 0.0f};
    hr = queryCellGrid(query.put(), boxMin, boxMax, stream.detach());
    if (FAILED(hr))
        return refused("querying cell grid", args.file, hr);
    const QueryPoint* found = nullptr;
    const std::uint32_t* references = nullptr;
    std::uint64_t count = 0, referenceCount = 0;
    (void)query->getQueryPoints(&found, &count);
    (void)query->getReferences(&references, &referenceCount);
    std::printf("query points %" PRIu64 "\n", count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const QueryPoint& p = found[i];
        std::printf("%.9g %.9g %.9g %.9g %.9g %" PRIu32, p.x, p.y, p.z, p.scale, p.radius, p.pointIndex);
        for (std::uint32_t k = 0; k < p.referenceCount; ++k)
            std::printf(" %" PRIu32, references[p.firstReference + k]);
        std::printf("\n");
    }
    return 0;
}

int readPyramidLevel(const Arguments& args)
{
    using namespace vm;
    Holder<IStream> stream;
    if (!openForReading(args.file, stream))
        return 1;
    Holder<ISampleLevel> level;
    const HRESULT hr = readSampleLevel(level.put(), args.level, stream.detach());
    if (FAILED(hr))
        return refused("reading sample level", args.file, hr);
    const LevelPosition* positions = nullptr;
    const ObservationPair* pairs = nullptr;
    const ImageList* lists = nullptr;
    std::uint64_t p = 0, q = 0, r = 0;
    (void)level->getLevelPositions(&positions, &p);
    (void)level->getLevelPairs(&pairs, &q);
    (void)level->getLevelLists(&lists, &r);
    std::printf("positions %" PRIu64 " pairs %" PRIu64 " lists %" PRIu64 "\n", p, q, r);
    return 0;
}

int readSet(const Arguments& args)
{
    using namespace vm;
    Holder<IStream> stream;
    if (!openForReading(args.file, stream))
        return 1;
    Holder<ISampleSet> set;
    const HRESULT hr = readSampleSet(set.put(), stream.get());
    if (FAILED(hr))
        return refused("reading sample set", args.file, hr);
    const Vector4f* points = nullptr;
    const ObservationPair* pairs = nullptr;
    const ImageList* lists = nullptr;
    std::uint64_t n = 0, q = 0, l = 0;
    (void)set->getPoints(&points, &n);
    (void)set->getPairs(&pairs, &q);
    (void)set->getLists(&lists, &l);
    std::printf("points %" PRIu64 " pairs %" PRIu64 " lists %" PRIu64 "\n", n, q, l);
    return 0;
}

} // namespace

int runFuseRead(int argc, char** argv)
{
    Arguments args;
    if (!parseArguments(argc, argv, args)) {
        std::fputs("usage: vmprobe fuse-read FILE [--box X0 Y0 Z0 X1 Y1 Z1] [--level L]\n", stderr);
        return 2;
    }
    using namespace vm;
    char tag[4] = {};
    {
        Holder<IStream> stream;
        if (!openForReading(args.file, stream))
            return 1;
        std::uint32_t got = 0;
        const HRESULT hr = stream->Read(tag, 4, &got);
        if (FAILED(hr) || got != 4)
            return refused("reading", args.file, FAILED(hr) ? hr : E_FAIL);
    }
    if (std::memcmp(tag, "TBCS", 4) == 0)
        return readCellGrid(args);
    if (std::memcmp(tag, "TBLS", 4) == 0)
        return readPyramidLevel(args);
    if (std::memcmp(tag, "TBSS", 4) == 0)
        return readSet(args);
    return refused("reading", args.file, E_INVALIDARG);
}

} // namespace vmprobe
