// `vmprobe e57-info FILE`, `e57-points FILE SCAN`, `e57-sampling FILE SCAN`:
// the E57 reader seen from outside. A file the reader refuses exits 1 with a
// message on the standard error stream.
#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/file_stream.h"
#include "libraries/laserscan/e57_conversion.h"
#include "libraries/laserscan/xml_grammar.h"
#include "platform/file_status.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace vmprobe {

namespace {

using namespace vm::laserscan;

// The file opened as the conversion opens it.
struct OpenFile {
    // Each object is built over earlier ones: the source over the stream, the paged file over the
    // source, the document over the paged file and the parser. The stream is declared first so
    // that it is destroyed last.
    vm::Holder<IStream> stream;
    std::unique_ptr<StreamByteSource> source;
    std::unique_ptr<GoldParser> parser;
    std::unique_ptr<E57PagedFile> file;
    std::unique_ptr<E57Document> document;
    // Releases the document, the paged file and the source in that order, each before what it
    // reads from. The parser and the stream follow when the members are destroyed.
    ~OpenFile()
    {
        document.reset();
        file.reset();
        source.reset();
    }
};

// Each step runs only if the ones before it succeeded, so the single test of the document at the
// end covers every failure. The caller then gets false, with the message already printed.
bool openFile(const char* command, const char* path, OpenFile& f)
{
    const std::u16string wide = vm::utf8ToUtf16(path);
    vm::FileStatus status;
    if (SUCCEEDED(vm::createFileStream(f.stream.put(), wide.c_str(), 0)) &&
        SUCCEEDED(vm::getFileStatus(wide.c_str(), &status))) {
        f.source = std::make_unique<StreamByteSource>(f.stream.get());
        f.parser = createXmlGrammarParser();
        f.file = openE57PagedFile(*f.source, status.size);
        if (f.parser && f.file)
            f.document = openE57Document(*f.file, *f.parser);
    }
    if (!f.document) {
        std::fprintf(stderr, "vmprobe %s: '%s' is not a readable E57 file\n", command, path);
        return false;
    }
    return true;
}

// A missing text becomes an empty string, so the field prints with nothing after its label.
std::string utf8(const std::u16string* text) { return text ? vm::utf16ToUtf8(*text) : std::string(); }

// The value is compared with the scan count before it is narrowed, so a number too large for 32
// bits cannot wrap round to a valid scan.
bool scanIndex(const char* text, const E57Document& d, std::uint32_t& out)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (!end || *end || v >= d.summary().scanCount)
        return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// The scan's points as the conversion reads them, under its rounding mode.
bool readPoints(const char* command, OpenFile& f, const char* indexText, std::vector<ScanPoint>& points)
{
    std::uint32_t index = 0;
    if (!scanIndex(indexText, *f.document, index)) {
        std::fprintf(stderr, "vmprobe %s: no scan %s\n", command, indexText);
        return false;
    }
    auto scan = f.document->scan(index);
    // Stays the answer if the document gives no scan, so a refused scan and unreadable points lead
    // to the same message.
    HRESULT hr = E_FAIL;
    if (scan) {
        const int mode = std::fegetround();
        // The rounding mode can change the last digit of a converted coordinate. It belongs to the
        // whole thread, so it is saved, set for the read alone and put back before anything else
        // computes or prints.
        std::fesetround(FE_DOWNWARD);
        hr = vm::answerOutOfMemory([&] { return readE57ScanPoints(*f.file, *scan, points); });
        std::fesetround(mode);
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe %s: the points of scan %u cannot be read\n", command, index);
        return false;
    }
    return true;
}

} // namespace

// Prints as it goes: if a scan is refused, the lines of the scans before it are already out when
// the run ends with 1.
int runE57Info(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: vmprobe e57-info FILE\n", stderr);
        return 2;
    }
    OpenFile f;
    if (!openFile("e57-info", argv[1], f))
        return 1;
    const E57RootSummary& s = f.document->summary();
    std::printf("format %s\n", utf8(s.formatName).c_str());
    std::printf("scans %u images %u\n", s.scanCount, s.imageCount);
    for (std::uint32_t i = 0; i < s.scanCount; ++i) {
        auto scan = f.document->scan(i);
        if (!scan) {
            std::fprintf(stderr, "vmprobe e57-info: scan %u is refused\n", i);
            return 1;
        }
        // A scan without a pose is printed with the values of a default E57Pose, so the line has
        // the same number of fields either way.
        const E57Pose pose = scan->pose ? *scan->pose : E57Pose{};
        // Remains "none" both for a scan without points and for one whose columns do not make a
        // point reader. The intensity and colour answers are still taken from the columns in the
        // second case.
        const char* kind = "none";
        bool intensity = false, colour = false;
        if (scan->points) {
            auto reader = scan->points->createReader();
            if (auto points = makeE57PointReader(*reader)) {
                // Indexed by the value of kind(), so the order of the names has to follow that
                // enumeration.
                const char* names[] = {"cartesian", "cartesian-state", "spherical", "spherical-state"};
                kind = names[static_cast<int>(points->kind())];
            }
            intensity = reader->column(kSlotIntensity) != nullptr;
            // Colour needs all three columns: red and green without blue give "no".
            colour = reader->column(kSlotColorRed) && reader->column(kSlotColorGreen) && reader->column(kSlotColorBlue);
        }
        // rotation[3] is printed ahead of rotation[0] to rotation[2]. Seventeen significant digits
        // are enough to get the same double back.
        std::printf("scan %u guid %s name %s records %llu pose %.17g %.17g %.17g %.17g %.17g %.17g %.17g "
                    "points %s intensity %s colour %s\n",
                    i, utf8(scan->guid).c_str(), utf8(scan->name).c_str(),
                    static_cast<unsigned long long>(scan->points ? scan->points->recordCount() : 0), pose.rotation[3],
                    pose.rotation[0], pose.rotation[1], pose.rotation[2], pose.translation[0], pose.translation[1],
                    pose.translation[2], kind, intensity ? "yes" : "no", colour ? "yes" : "no");
    }
    return 0;
}

int runE57Points(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: vmprobe e57-points FILE SCAN\n", stderr);
        return 2;
    }
    OpenFile f;
    std::vector<ScanPoint> points;
    // The points are read only if the file opened; both helpers print their own message.
    if (!openFile("e57-points", argv[1], f) || !readPoints("e57-points", f, argv[2], points))
        return 1;
    // Converts in place before printing, after the rounding mode has been restored. runE57Sampling
    // leaves this step out and passes the points on as they were read.
    sphericalToCartesian(points.data(), static_cast<std::uint32_t>(points.size()));
    for (const ScanPoint& p : points)
        std::printf("point %.9g %.9g %.9g %u %u %u %u\n", p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity);
    std::printf("count %zu\n", points.size());
    return 0;
}

int runE57Sampling(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: vmprobe e57-sampling FILE SCAN\n", stderr);
        return 2;
    }
    OpenFile f;
    std::vector<ScanPoint> points;
    if (!openFile("e57-sampling", argv[1], f) || !readPoints("e57-sampling", f, argv[2], points))
        return 1;
    std::uint32_t rows = 0, columns = 0;
    float az[2] = {}, el[2] = {};
    const int mode = std::fegetround();
    std::fesetround(FE_DOWNWARD);
    // readPoints has already restored the caller's mode, so the estimate needs downward rounding
    // set again for itself.
    const bool ok = estimateScanSampling(points.data(), static_cast<std::uint32_t>(points.size()), rows, columns, az,
                                         el);
    std::fesetround(mode);
    // A failed estimate is reported as an answer and the exit code stays 0; only a file or scan
    // that cannot be read gives 1.
    if (!ok)
        std::puts("sampling failed");
    else
        std::printf("rows %u columns %u azimuth %.9g %.9g elevation %.9g %.9g\n", rows, columns, az[0], az[1], el[0],
                    el[1]);
    return 0;
}

} // namespace vmprobe
