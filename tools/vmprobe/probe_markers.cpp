// marker-random, marker-synth and marker-detect.
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/markers/marker_detector.h"
#include "applications/imaging/markers/marker_sheets.h"
#include "applications/imaging/markers/marker_synthesis.h"
#include "tools/vmprobe/probe_files.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// Drives the marker code from the command line: it writes marker sheets, prints random numbers and
// codes, renders synthetic samples with a truth file, and runs the detector over images. Each
// command checks its numbers through parseNumber and returns 2 with a usage line when they do not
// fit. The commands share no state; files are their link, as detection can be run on the images
// that synthesis wrote. PrintingSink prints what the detector finds, labelled with the image name
// that runMarkerDetect sets before each call.
bool parseNumber(const char* text, long long lo, long long hi, long long* out)
{
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // Empty text needs its own test, because *end is 0 there as well; *end turns away trailing
    // characters, as in "12x". On overflow strtoll returns its largest or smallest value, which
    // lies outside the ranges used here.
    if (!text[0] || *end || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

class PrintingSink final : public vm::ComObject<PrintingSink, vm::IMarkerDetectionSink> {
public:
    HRESULT onMarkerDetected(const vm::MarkerDetection& d) override
    {
        vm::Matrix3 m;
        // A find whose matrix cannot be worked out prints nothing, and the detector is still told
        // S_OK.
        if (SUCCEEDED(vm::targetToImage(*d.candidate, &m)))
            std::printf("%s %d %.4f %.4f\n", image, d.code, m.m[2], m.m[5]);
        return S_OK;
    }
    // Borrowed, not copied: it points at an argv string, which outlives the sink.
    const char* image = "";
};

} // namespace

int runMarkerSheet(int argc, char** argv)
{
    long long type = 0, count = 0;
    // TYPE is let through well beyond the 0 to 3 of the synth and detect commands, so other types
    // reach writeMarkerSheets and its answer shows in the result line. Once the arguments pass,
    // the exit code is 0 whatever that answer is.
    if (argc != 4 || !parseNumber(argv[2], -1000, 1000, &type) || !parseNumber(argv[3], 0, 0xFFFFFFFFll, &count)) {
        std::fprintf(stderr, "usage: vmprobe marker-sheet OUT.png TYPE COUNT\n");
        return 2;
    }
    const std::u16string path = widePath(argv[1]);
    std::vector<std::u16string> written;
    const HRESULT hr = vm::writeMarkerSheets(path.c_str(), std::int32_t(type), std::uint32_t(count), &written);
    std::printf("result 0x%08X\n", unsigned(hr));
    // Page numbers from the names, so that a page that failed leaves a gap.
    std::uint32_t page = 0;
    // page is not reset between files, so the names have to come in page order. If pages 0 and 2
    // were written, the second file steps past 1 and prints page 2. The bound of 100000 ends the
    // search for a name that matches no page.
    for (const std::u16string& file : written) {
        while (page < 100000 && vm::markerSheetPagePath(path, page) != file)
            ++page;
        std::string narrow;
        for (char16_t c : file)
            narrow.push_back(char(c));
        std::printf("page %u %s\n", page, narrow.c_str());
    }
    return 0;
}

int runMarkerRandom(int argc, char** argv)
{
    long long seed = 0;
    if (argc != 2 || !parseNumber(argv[1], 0, 0xFFFFFFFFll, &seed)) {
        std::fprintf(stderr, "usage: vmprobe marker-random SEED\n");
        return 2;
    }
    // The C++ standard fixes this generator's output, so a seed gives the same numbers on each
    // platform; seed 5489 gives 4123659995 as the 10000th.
    std::mt19937 twister{std::uint32_t(seed)};
    for (int i = 1; i <= 10000; ++i) {
        const std::uint32_t v = twister();
        if (i <= 5 || i == 10000)
            std::printf("mt %d %u\n", i, v);
    }
    vm::LehmerUniform lehmer{std::uint32_t(seed)};
    std::uint32_t value = 0;
    for (int i = 1; i <= 10000; ++i)
        value = lehmer.next();
    std::printf("lehmer 10000 %u\n", value);
    for (std::int32_t type = 0; type < 4; ++type) {
        // A fresh generator for each type, so its ten codes do not depend on how many draws the
        // types before it took.
        vm::LehmerUniform codes{std::uint32_t(seed)};
        for (int i = 0; i < 10; ++i) {
            std::uint32_t code = 0;
            if (FAILED(vm::randomMarkerCode(type, codes, &code)))
                return 1;
            std::printf("code %d %u\n", type, code);
        }
    }
    return 0;
}

int runMarkerSynth(int argc, char** argv)
{
    long long type = 0, seed = 0, count = 0, size = 0;
    if (argc != 6 || !parseNumber(argv[1], 0, 3, &type) || !parseNumber(argv[2], 0, 0xFFFFFFFFll, &seed) ||
        !parseNumber(argv[3], 0, 9999, &count) || !parseNumber(argv[4], 16, 4096, &size)) {
        std::fprintf(stderr, "usage: vmprobe marker-synth TYPE SEED COUNT SIZE DIR\n");
        return 2;
    }
    const std::string dir = argv[5];
    // Seeded once and then drawn from in order, so repeating a sample takes the same seed and the
    // same place in the run.
    vm::SyntheticMarkerSampler sampler{std::int32_t(type)};
    if (FAILED(sampler.initSampler(std::uint32_t(seed))))
        return 1;
    vm::ImagingHelper helper;
    // One byte a pixel and no row padding, which is why the size is also passed as the stride
    // below. At the limit of 4096 this is 16,777,216 bytes, reused for each sample.
    std::vector<std::uint8_t> image(std::size_t(size * size));
    std::string truth;
    for (long long i = 0; i < count; ++i) {
        vm::SyntheticSample sample{};
        HRESULT hr = sampler.nextSample(std::uint32_t(size), image.data(), &sample);
        char name[32];
        // COUNT is at most 9999, so four digits are enough and the names sort in sample order, up
        // to s9998.png.
        std::snprintf(name, sizeof name, "s%04lld.png", i);
        if (SUCCEEDED(hr))
            hr = helper.writeImageFile(widePath(dir + "/" + name).c_str(), GUID_ContainerFormatPng,
                                       GUID_WICPixelFormat8bppGray, std::uint32_t(size), std::uint32_t(size),
                                       std::uint32_t(size), image.data());
        // A failure ends the run before truth.txt is written, while the images already made stay
        // in the folder.
        if (FAILED(hr)) {
            std::fprintf(stderr, "sample %lld failed 0x%08X\n", i, unsigned(hr));
            return 1;
        }
        char line[160];
        std::snprintf(line, sizeof line, "%04lld %u %.9g %.9g %.9g\n", i, sample.code, sample.view.tilt,
                      sample.view.distance, sample.view.focal);
        truth += line;
    }
    std::FILE* file = std::fopen((dir + "/truth.txt").c_str(), "wb");
    if (!file)
        return 1;
    const bool ok = std::fwrite(truth.data(), 1, truth.size(), file) == truth.size();
    // fclose comes first in the condition, so the file is closed after a short write too. It also
    // flushes, so a full disk may show only here.
    return std::fclose(file) == 0 && ok ? 0 : 1;
}

int runMarkerDetect(int argc, char** argv)
{
    long long type = 0;
    if (argc < 3 || !parseNumber(argv[1], 0, 3, &type)) {
        std::fprintf(stderr, "usage: vmprobe marker-detect TYPE IMAGE...\n");
        return 2;
    }
    int status = 0;
    vm::ImagingHelper helper;
    vm::Holder<PrintingSink> sink;
    // The inner parentheses keep the comma of the template arguments from splitting the argument
    // of FAILED where that is a macro.
    if (FAILED((vm::createObject<PrintingSink, PrintingSink>(sink.put()))))
        return 1;
    for (int i = 2; i < argc; ++i) {
        vm::Holder<IWICBitmapSource> grey;
        HRESULT hr = helper.openImageConverted(widePath(argv[i]).c_str(), GUID_WICPixelFormat8bppGray, grey.put());
        sink->image = argv[i];
        if (SUCCEEDED(hr))
            hr = vm::detectMarkersInSource(grey.get(), std::int32_t(type), sink.get());
        // One bad image does not stop the others; it only turns the final exit code into 1.
        if (FAILED(hr)) {
            std::fprintf(stderr, "%s error 0x%08X\n", argv[i], unsigned(hr));
            status = 1;
        }
    }
    return status;
}

} // namespace vmprobe
