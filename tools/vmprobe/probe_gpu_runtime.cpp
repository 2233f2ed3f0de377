// `vmprobe gpu-runtime`: device allocations through the accounting of the
// GPU stage, draws of the XORWOW generator and texture fetches of the
// CUDA-shaped layer, for comparison with an independent model.
#include "applications/mvs/gpu/device_memory.h"
#include "applications/mvs/gpu/gpu_device_counters.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "applications/mvs/gpu/gpu_notice.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/cuda/kernel_launch.h"
#include "platform/cuda/xorwow.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_numbers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

constexpr std::uint64_t kMaxExtent = 1ull << 20;
constexpr std::uint64_t kMaxDraws = 10000000;
constexpr std::uint64_t kMaxTextureBytes = 256ull << 20;
constexpr std::size_t kMaxFetches = 100000;

int usageError(const char* message)
{
    std::fprintf(stderr, "vmprobe gpu-runtime: %s\n", message);
    return 2;
}

// Prints the label, the number of live allocations and their bytes on device 0. The line is left
// open, since callers may have printed something before it, and they end it themselves.
void printLive(const char* label)
{
    const vm::GpuDeviceCounters* c = vm::gpuDeviceCounters(0);
    std::printf("%s %d %llu", label, c->liveAllocationCount.load(),
                static_cast<unsigned long long>(c->liveAllocatedBytes.load()));
}

// One allocation of the given kind: the row request, the pitch and the
// accounted bytes, then the release.
struct Allocation {
    HRESULT result = S_OK;
    std::uint64_t request = 0, pitch = 0, accounted = 0;
    HRESULT release = S_OK;
};

// Returns false when the kind, element size or depth is not supported, which the caller reports as
// wrong usage. A failed allocation still returns true and leaves its code in a->result. The fields
// of a must be filled before afterAllocation is called, because the callback prints them while the
// memory is held; the release follows only if the callback returns true.
bool allocate(const std::string& kind, std::uint64_t elem, std::uint64_t w, std::uint64_t h, std::uint64_t d,
              Allocation* a, bool (*afterAllocation)())
{
    if (kind == "pitched") {
        if (d != 1)
            return false;
        vm::DevicePitchedBuffer r;
        // The request is the rounded row width in elements times the element size, so it can
        // exceed elem * w. The pitch below is the one the allocation chose, which allows the two
        // to be compared.
        a->request = vm::roundedPitchWidth(elem, w) * elem;
        a->result = vm::allocPitchedBuffer(&r, elem, w, h);
        // Here E_INVALIDARG counts as an unsupported request and not as an allocation result, so
        // it ends in the usage message.
        if (a->result == E_INVALIDARG)
            return false;
        a->pitch = r.pitchBytes;
        a->accounted = r.accountedBytes;
        if (SUCCEEDED(a->result) && afterAllocation())
            a->release = vm::freePitchedBuffer(&r);
        return true;
    }
    if (kind == "array") {
        vm::DeviceArrayFormat format;
        if (d != 1)
            return false;
        // The element size alone picks the format, so no size outside these three can be asked
        // for.
        if (elem == 4)
            format = vm::DeviceArrayFormat::Uchar4;
        else if (elem == 8)
            format = vm::DeviceArrayFormat::Float2;
        else if (elem == 16)
            format = vm::DeviceArrayFormat::Float4Surface;
        else
            return false;
        vm::DeviceArray r;
        // No pitch is read back for an array, so the row request stands in for it: elem 8 and w
        // 100 report 800 for both.
        a->request = a->pitch = elem * w;
        a->result = vm::allocDeviceArray(&r, format, w, h);
        a->accounted = r.accountedBytes;
        if (SUCCEEDED(a->result) && afterAllocation())
            a->release = vm::freeDeviceArray(&r);
        return true;
    }
    if (kind == "layered") {
        vm::DeviceLayeredArray r;
        a->request = a->pitch = elem * w;
        // The Float2 call takes no depth, so elem 8 is accepted only with d equal to 2, while elem
        // 4 passes d on as the layer count.
        if (elem == 4)
            a->result = vm::allocLayeredArray(&r, w, h, d, false);
        else if (elem == 8 && d == 2)
            a->result = vm::allocLayeredFloat2Array(&r, w, h);
        else
            return false;
        a->accounted = r.accountedBytes;
        if (SUCCEEDED(a->result) && afterAllocation())
            a->release = vm::freeLayeredArray(&r);
        return true;
    }
    if (kind == "volume") {
        if (elem != 4 && elem != 16)
            return false;
        vm::DevicePitchedVolume r;
        a->request = elem * w;
        a->result = vm::allocPitchedVolume(&r, elem, w, h, d);
        a->pitch = r.pitchBytes;
        a->accounted = r.accountedBytes;
        if (SUCCEEDED(a->result) && afterAllocation())
            a->release = vm::freePitchedVolume(&r);
        return true;
    }
    return false;
}

int runAlloc(int argc, char** argv)
{
    if (argc != 7)
        return usageError("alloc KIND ELEM W H D");
    std::uint64_t elem = 0, w = 0, h = 0, d = 0;
    if (!parseDecimalCount(argv[3], 64, &elem) || !parseDecimalCount(argv[4], kMaxExtent, &w) ||
        !parseDecimalCount(argv[5], kMaxExtent, &h) || !parseDecimalCount(argv[6], kMaxExtent, &d))
        return usageError("ELEM, W, H and D are decimal counts (W, H, D at most 1048576)");
    // The recorder is set up ahead of the device calls, and the failure path below reads the
    // notices from it.
    vm::GpuNoticeRecorder recorder;
    const HRESULT selected = vm::setCudaDevice(0);
    // Without a device the counters are not read; the line carries fixed zeros and the exit code
    // is 1.
    if (FAILED(selected)) {
        std::printf("result 0x%08X live 0 0\n", static_cast<unsigned>(selected));
        return 1;
    }
    Allocation a;
    // The live counters are printed while the allocation is held.
    static Allocation* current = nullptr;
    // allocate takes a plain function pointer, so the lambda cannot capture a. It reaches it
    // through this static pointer, which has to be set before the call.
    current = &a;
    const bool known = allocate(argv[2], elem, w, h, d, &a, [] {
        std::printf("request %llu pitch %llu accounted %llu ", static_cast<unsigned long long>(current->request),
                    static_cast<unsigned long long>(current->pitch),
                    static_cast<unsigned long long>(current->accounted));
        printLive("live");
        std::printf("\n");
        return true;
    });
    if (!known)
        return usageError("KIND pitched (ELEM 1, 4, 8, 12, 16, 48; D 1), array (4, 8, 16; D 1), layered (4, or 8 "
                          "with D 2) or volume (4, 16)");
    // A failed allocation is a result to compare, not a failure of the probe, so it is printed
    // with the counters and the exit code is 0.
    if (FAILED(a.result)) {
        std::printf("result 0x%08X ", static_cast<unsigned>(a.result));
        printLive("live");
        std::printf("\n");
        for (const auto& notice : recorder.notices()) {
            std::string text = vm::utf16ToUtf8(notice.text);
            // Line breaks within a notice become spaces, which keeps each message on one output
            // line.
            for (char& c : text)
                if (c == '\n')
                    c = ' ';
            std::printf("message %s\n", text.c_str());
        }
        return 0;
    }
    if (FAILED(a.release)) {
        std::printf("release 0x%08X\n", static_cast<unsigned>(a.release));
        return 1;
    }
    // Printed after the release, so it can be set against the live line to see whether the
    // accounting went back down.
    printLive("released");
    std::printf("\n");
    return 0;
}

int runRng(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
        return usageError("rng SEED N [SKIP]");
    std::uint64_t seed = 0, n = 0, skip = 0;
    if (!parseDecimalCount(argv[2], UINT64_MAX, &seed) || !parseDecimalCount(argv[3], kMaxDraws, &n) ||
        (argc == 5 && !parseDecimalCount(argv[4], UINT64_MAX, &skip)))
        return usageError("SEED and SKIP are 64-bit decimal counts, N at most 10000000");
    vm::cuda::XorwowState state;
    vm::cuda::xorwowInit(seed, 0, 0, &state);
    // The skip is applied once, before the first draw, and stays 0 when SKIP is not given.
    vm::cuda::xorwowSkipAhead(skip, &state);
    // Nine significant digits are enough to restore a float exactly, so the printed draws can be
    // compared bit for bit.
    for (std::uint64_t i = 0; i < n; ++i)
        std::printf("%.9g\n", static_cast<double>(vm::cuda::xorwowUniform(&state)));
    return 0;
}

struct Fetch {
    float x, y;
    int layer;
};

int runTexture(int argc, char** argv)
{
    // Seven entries come before the fetches and each fetch takes three, so argc is 10 for one
    // fetch and 13 for two.
    if (argc < 10 || (argc - 7) % 3 != 0)
        return usageError("texture FILE W H L MODE X Y LAYER...");
    std::uint64_t w = 0, h = 0, l = 0;
    if (!parseDecimalCount(argv[3], kMaxExtent, &w) || !parseDecimalCount(argv[4], kMaxExtent, &h) ||
        !parseDecimalCount(argv[5], 65536, &l) || !w || !h || !l)
        return usageError("W, H and L are positive counts");
    // Dividing the limit by 4 bytes and by the layers gives the texels allowed per layer. With L =
    // 4 that is 16777216, so 4096 x 4096 just passes.
    if (w * h > kMaxTextureBytes / 4 / l)
        return usageError("the texture is larger than 256 MiB");
    const std::string mode = argv[6];
    if (mode != "point" && mode != "linear")
        return usageError("MODE is point or linear");
    std::vector<Fetch> fetches;
    for (int i = 7; i + 2 < argc && fetches.size() < kMaxFetches; i += 3) {
        double x = 0, y = 0, layer = 0;
        if (!parseFiniteNumber(argv[i], x) || !parseFiniteNumber(argv[i + 1], y) ||
            !parseFiniteNumber(argv[i + 2], layer) || layer != static_cast<int>(layer) || std::fabs(x) > 1e7 ||
            std::fabs(y) > 1e7)
            return usageError("X and Y are numbers of at most 1e7, LAYER an integer");
        fetches.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<int>(layer)});
    }

    const std::size_t bytes = static_cast<std::size_t>(w * h * l * 4);
    std::vector<unsigned char> texels(bytes);
    std::FILE* file = std::fopen(argv[2], "rb");
    if (!file) {
        std::fprintf(stderr, "vmprobe gpu-runtime: cannot open '%s'\n", argv[2]);
        return 1;
    }
    const std::size_t got = std::fread(texels.data(), 1, bytes, file);
    std::fclose(file);
    // A short file is refused, since the rest of the buffer would otherwise be uploaded as zeros.
    // Bytes beyond the expected size are not read.
    if (got != bytes) {
        std::fprintf(stderr, "vmprobe gpu-runtime: '%s' holds fewer than W * H * L * 4 bytes\n", argv[2]);
        return 1;
    }

    namespace cuda = vm::cuda;
    cuda::ArrayHandle array = 0;
    cuda::Copy3DParams up;
    // The host rows are packed, so pitch and row width are both w * 4 bytes; a width of 100 gives
    // 400.
    up.srcPtr = cuda::PitchedPtr{texels.data(), w * 4, w * 4, h};
    up.extent = cuda::Extent{w, h, l};
    up.kind = cuda::CopyKind::HostToDevice;
    cuda::TextureSettings settings;
    settings.filter = mode == "linear" ? cuda::FilterMode::Linear : cuda::FilterMode::Point;
    // Zero means success. Each following step runs only while e is zero, so the first error is
    // kept and printed below.
    cuda::Error e = cuda::setDevice(0);
    if (!e)
        e = cuda::malloc3DArray(&array, cuda::kFormatUchar4, up.extent, cuda::kArrayLayered);
    // The handle is valid only after malloc3DArray has filled it, so it is put into the copy
    // parameters here and not with the other fields above.
    up.dstArray = array;
    if (!e)
        e = cuda::memcpy3D(up);
    if (!e)
        e = cuda::setTextureSettings(cuda::TextureRef::Stor01, settings);
    if (!e)
        e = cuda::bindTextureToArray(cuda::TextureRef::Stor01, array, cuda::kFormatUchar4);
    std::vector<cuda::Float4> results(fetches.size());
    if (!e) {
        // The grid has one block per fetch. The block index selects both the fetch and its result
        // slot, so no two blocks write to the same place and the results stay in argument order.
        cuda::launchKernel(cuda::Dim3{static_cast<unsigned>(fetches.size()), 1, 1}, cuda::Dim3{}, cuda::kDefaultStream,
                           [](const Fetch* in, cuda::Float4* out) {
                               const Fetch& f = in[cuda::blockIdx().x];
                               out[cuda::blockIdx().x] =
                                   cuda::tex2DLayered(cuda::TextureRef::Stor01, f.x, f.y, f.layer);
                           },
                           fetches.data(), results.data());
        // Kernel launches may be asynchronous, so results must not be read, nor fetches released,
        // before this wait. Its return value is also the error checked for the kernel step.
        e = cuda::deviceSynchronize();
    }
    if (e) {
        std::fprintf(stderr, "vmprobe gpu-runtime: runtime error %d (%s)\n", e, cuda::errorString(e));
        return 1;
    }
    for (const cuda::Float4& r : results)
        std::printf("%.7g %.7g %.7g %.7g\n", double(r.x), double(r.y), double(r.z), double(r.w));
    (void)cuda::freeArray(array);
    return 0;
}

} // namespace

// Unlike a mode that gets a shortened argument list, each function here receives the full argv, so
// its own arguments start at argv[2] and its argc checks count the two leading words.
int runGpuRuntime(int argc, char** argv)
{
    if (argc < 2)
        return usageError("MODE is alloc, rng or texture");
    const std::string mode = argv[1];
    if (mode == "alloc")
        return runAlloc(argc, argv);
    if (mode == "rng")
        return runRng(argc, argv);
    if (mode == "texture")
        return runTexture(argc, argv);
    return usageError("MODE is alloc, rng or texture");
}

} // namespace vmprobe
