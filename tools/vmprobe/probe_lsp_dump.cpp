// `vmprobe lsp-dump FILE`: a laser-scan face file as the reader hands it
// out, as one JSON line. Parts read on request that fail print {"error"}
// in their place; only a file refused at opening exits non-zero.
#include "applications/core/base/memory.h"
#include "applications/core/text/guid_text.h"
#include "applications/imaging/scans/laser_scan_file.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_json.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace vmprobe {

namespace {

using vm::Holder;

// Turns a laser-scan face file into one line of JSON on stdout. runLspDump opens the scan, takes
// the small header values straight from it and appends what recordsJson, blockJson, gridJson and
// imageJson return. Each of those helpers reads its own part and gives back either a complete JSON
// value or the error object built here, so one failed part leaves the line well formed and the
// rest readable. Bulk data is reduced to counts or sizes, a byte sum or the first element. The
// line is gathered in a string and written at the end.
std::string errorJson(HRESULT hr)
{
    char text[48];
    std::snprintf(text, sizeof text, "{\"error\": \"0x%08" PRIX32 "\"}", static_cast<std::uint32_t>(hr));
    return text;
}

// The format decides how much survives: %.17g, used for the pose, has enough digits to read back
// the same double, and %.9g does the same for a float.
std::string number(double v, const char* format)
{
    // JSON has no notation for infinity or NaN, and printf would write inf or nan, which a JSON
    // parser rejects.
    if (!std::isfinite(v))
        return "null";
    // Long enough for the widest %.17g text: -1.7976931348623157e+308 has 24 characters.
    char text[40];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// The text as a JSON string; null for no text.
std::string jsonText(const char16_t* text) { return text ? jsonString(vm::utf16ToUtf8(text)) : "null"; }

// Adds the bytes as unsigned values, so FF 01 gives 256. The order of the bytes does not show in
// the sum: two swapped records give the same number. The total cannot wrap below 2^56 bytes.
std::uint64_t byteSum(const void* data, std::uint64_t size)
{
    std::uint64_t sum = 0;
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::uint64_t i = 0; i < size; ++i)
        sum += p[i];
    return sum;
}

// A buffer from the core heap, so that a size the file vouched for but
// memory cannot give becomes an error instead of an exception.
struct HeapBytes {
    // Null when the memory could not be had; users must test it before reading into it.
    void* data = nullptr;
    // A size of 0 still asks for one byte, so an empty part is not mistaken for a lack of memory.
    explicit HeapBytes(std::uint64_t size) : data(vm::allocateBlock(size ? size : 1)) {}
    ~HeapBytes() { vm::freeBlock(data); }
    // A copy would free the same block twice.
    HeapBytes(const HeapBytes&) = delete;
    HeapBytes& operator=(const HeapBytes&) = delete;
};

std::string recordsJson(vm::ILaserScan* scan)
{
    const std::uint32_t count = scan->getRecordCount();
    // Widened before the multiplication, since the count comes from the scan and the product may
    // need more than 32 bits.
    const std::uint64_t size = std::uint64_t(count) * vm::kScanRecordBytes;
    HeapBytes buffer(size);
    if (!buffer.data)
        return errorJson(E_OUTOFMEMORY);
    const HRESULT hr = scan->readRecords(count, buffer.data);
    if (FAILED(hr))
        return errorJson(hr);
    return "{\"count\": " + std::to_string(count) + ", \"sum\": " + std::to_string(byteSum(buffer.data, size)) + "}";
}

std::string blockJson(vm::ILaserScan* scan, std::uint64_t index)
{
    Holder<vm::ILaserScanPointBlock> block;
    HRESULT hr = scan->readPointBlock(index, block.put());
    if (FAILED(hr))
        return errorJson(hr);
    const std::uint32_t points = block->getPointCount();
    HeapBytes buffer(std::uint64_t(points) * sizeof(vm::ScanPoint));
    if (!buffer.data)
        return errorJson(E_OUTOFMEMORY);
    auto* p = static_cast<vm::ScanPoint*>(buffer.data);
    float step = 0.0f;
    hr = block->copyPoints(points, p, &step);
    if (FAILED(hr))
        return errorJson(hr);
    // The sum runs over the ScanPoint structures as they lie in memory, not over the bytes of the
    // file.
    std::string out = "{\"points\": " + std::to_string(points) + ", \"sum\": " +
                      std::to_string(byteSum(p, std::uint64_t(points) * sizeof(vm::ScanPoint))) + ", \"first\": ";
    // An empty block has no p[0]: the buffer is then just the one spare byte, so the object is
    // closed with null.
    if (points == 0)
        return out + "null}";
    return out + "[" + number(p[0].x, "%.9g") + ", " + number(p[0].y, "%.9g") + ", " + number(p[0].z, "%.9g") +
           ", " + std::to_string(p[0].attributes[0]) + ", " + std::to_string(p[0].attributes[1]) + "]}";
}

std::string gridJson(vm::ILaserScan* scan)
{
    Holder<vm::IPointGrid> grid;
    const HRESULT hr = scan->readPointGrid(grid.put());
    if (FAILED(hr))
        return errorJson(hr);
    std::uint32_t w = 0, h = 0;
    // Set by the grid and not freed here, so it may be used only while the holder keeps the grid.
    const vm::GridPoint* points = nullptr;
    (void)grid->getSamples(&w, &h, &points);
    std::string out = "{\"width\": " + std::to_string(w) + ", \"height\": " + std::to_string(h) +
                      ", \"cellWidth\": " + number(grid->getCellWidth(), "%.9g") +
                      ", \"cellHeight\": " + number(grid->getCellHeight(), "%.9g") + ", \"first\": ";
    // The 64-bit product keeps a grid of 65536 x 65536 from wrapping to 0 and passing for an empty
    // one. As the result of getSamples is ignored, the test also covers the starting values 0, 0
    // and null.
    if (std::uint64_t(w) * h == 0 || !points)
        return out + "null}";
    return out + "[" + number(points[0].x, "%.9g") + ", " + number(points[0].y, "%.9g") + ", " +
           number(points[0].z, "%.9g") + "]}";
}

std::string imageJson(vm::ILaserScan* scan)
{
    Holder<IWICBitmapFrameDecode> image;
    HRESULT hr = scan->openImage(image.put());
    if (FAILED(hr))
        return errorJson(hr);
    std::uint32_t w = 0, h = 0;
    hr = image->GetSize(&w, &h);
    if (FAILED(hr))
        return errorJson(hr);
    // One pixel, the top left, is copied with a stride and buffer of 4 bytes. The zeros stay in
    // place for bytes that the copy does not fill.
    std::uint8_t first[4] = {};
    const WICRect corner{0, 0, 1, 1};
    hr = image->CopyPixels(&corner, 4, 4, first);
    if (FAILED(hr))
        return errorJson(hr);
    return "{\"width\": " + std::to_string(w) + ", \"height\": " + std::to_string(h) + ", \"first\": [" +
           std::to_string(first[0]) + ", " + std::to_string(first[1]) + ", " + std::to_string(first[2]) + ", " +
           std::to_string(first[3]) + "]}";
}

} // namespace

int runLspDump(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: vmprobe lsp-dump FILE\n", stderr);
        return 2;
    }
    Holder<vm::ILaserScan> scan;
    const HRESULT hr = vm::openLaserScanFile(vm::utf8ToUtf16(argv[1]).c_str(), scan.put());
    // Nothing has gone to stdout yet, so a refused file leaves no partial line.
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe: opening '%s' failed: 0x%08" PRIX32 "\n", argv[1], static_cast<std::uint32_t>(hr));
        return 1;
    }
    // The results of getScanId, getPose and getTexts are dropped, so the id, the pose and the text
    // pointers start with values that can be printed.
    GUID id{};
    (void)scan->getScanId(&id);
    char idText[vm::kGuidTextBytes];
    (void)vm::formatGuid(id, idText, sizeof idText);
    std::int32_t kind = 0;
    double pose[12] = {};
    (void)scan->getPose(&kind, pose);
    const float step = scan->getAngularStep();
    // Printing the bits in hex lets the step be compared exactly, without decimal rounding: 1.0f
    // gives 3f800000. memcpy reads them without breaking the aliasing rules.
    std::uint32_t stepBits;
    std::memcpy(&stepBits, &step, 4);
    char stepText[16];
    std::snprintf(stepText, sizeof stepText, "%08" PRIx32, stepBits);
    const char16_t* first = nullptr;
    const char16_t* second = nullptr;
    (void)scan->getTexts(&first, &second);

    std::string out = "{\"version\": " + std::to_string(scan->getFileVersion()) + ", \"scanId\": \"" + idText +
                      "\", \"face\": " + std::to_string(scan->getFaceIndex()) +
                      ", \"poseKind\": " + std::to_string(kind) + ", \"angularStepBits\": \"" + stepText +
                      "\", \"scanValue\": " + std::to_string(scan->getScanValue()) +
                      ", \"imageSide\": " + std::to_string(scan->getImageSide()) + ", \"pose\": [";
    for (int i = 0; i < 12; ++i)
        out += (i ? ", " : "") + number(pose[i], "%.17g");
    out += "], \"texts\": ";
    // null stands for both texts missing. With just one of them the array keeps its two places, as
    // in ["left", null].
    out += first || second ? "[" + jsonText(first) + ", " + jsonText(second) + "]" : std::string("null");
    out += ", \"records\": " + recordsJson(scan.get()) + ", \"blocks\": [";
    // A failing block puts its error object in its own place, so a position in the array is still
    // the index passed to readPointBlock.
    for (std::uint64_t b = 0; b < scan->getBlockCount(); ++b)
        out += (b ? ", " : "") + blockJson(scan.get(), b);
    // C++ does not fix whether the grid or the image is read first within this expression, so
    // neither may rely on the other having run.
    out += "], \"grid\": " + gridJson(scan.get()) + ", \"image\": " + imageJson(scan.get()) + "}\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}

} // namespace vmprobe
