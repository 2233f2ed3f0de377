// Feeds arbitrary bytes to the laser-scan face reader and reads every part
// it offers: header, records, point blocks, point grid and colour image.
#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/codecs/codec_support.h"
#include "applications/imaging/scans/laser_scan_file.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    // The limit of 16 MiB also acts when the reader opens: at four bytes per pixel it refuses an
    // image side above 2048.
    imaging::setDecodeByteLimit(std::uint64_t(1) << 24);
    Holder<IStream> stream;
    if (FAILED(createMemoryStream64(stream.put(), size)))
        return 0;
    if (size)
        std::memcpy(static_cast<MemoryStreamBase*>(stream.get())->block().data(), data, size);
    Holder<ILaserScan> scan;
    if (FAILED(createLaserScanReader(stream.get(), scan.put())))
        return 0;
    const std::uint32_t records = scan->getRecordCount();
    // Opening bounded the table by the file (or 1032 times its packed bytes).
    if (std::uint64_t(records) * kScanRecordBytes <= (std::uint64_t(1) << 26)) {
        std::vector<std::uint8_t> buffer(std::size_t(records) * kScanRecordBytes);
        (void)scan->readRecords(records, buffer.data());
    }
    // Eight indices are tried whatever the file holds. Past the end of the index the point count
    // is 0 and readPointBlock fails, so the loop just goes on.
    for (std::uint64_t b = 0; b < 8; ++b) {
        const std::uint32_t points = scan->getBlockPointCount(b);
        Holder<ILaserScanPointBlock> block;
        if (FAILED(scan->readPointBlock(b, block.put())) || std::uint64_t(points) * 16 > (std::uint64_t(1) << 26))
            continue;
        std::vector<ScanPoint> buffer(points);
        float step = 0.0f;
        (void)block->copyPoints(buffer.size(), buffer.data(), &step);
    }
    Holder<IPointGrid> grid;
    (void)scan->readPointGrid(grid.put());
    Holder<IWICBitmapFrameDecode> image;
    if (SUCCEEDED(scan->openImage(image.put()))) {
        std::uint32_t w = 0, h = 0;
        // GetSize answers from the header alone; the PNG is first read and decoded by CopyPixels.
        if (SUCCEEDED(image->GetSize(&w, &h)) && std::uint64_t(w) * h * 4 <= (std::uint64_t(1) << 24)) {
            std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
            (void)image->CopyPixels(nullptr, w * 4, std::uint32_t(pixels.size()), pixels.data());
        }
    }
    // The reader hands out pointers to its own strings, so nothing is released here.
    const char16_t* first = nullptr;
    const char16_t* second = nullptr;
    (void)scan->getTexts(&first, &second);
    return 0;
}
