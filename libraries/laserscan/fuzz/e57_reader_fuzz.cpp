// An E57 file: the paged file, the document, every scan's description and
// points, and the sampling estimation of what was read.
#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/memory_stream.h"
#include "libraries/laserscan/e57_conversion.h"
#include "libraries/laserscan/xml_grammar.h"

#include <cstddef>
#include <cstdint>

using namespace vm::laserscan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built on the first input and kept for the later ones, since it does not depend on the data.
    static const auto parser = createXmlGrammarParser();
    vm::ReadOnlyMemoryStream stream;
    vm::initReadOnlyMemoryStream(stream);
    vm::setReadOnlyMemoryStreamBuffer(stream, data, size);
    StreamByteSource source(&stream);
    // The paged file keeps a pointer to source; being declared after it, it is destroyed first.
    auto file = openE57PagedFile(source, size);
    if (!file || !parser)
        return 0;
    auto document = openE57Document(*file, *parser);
    if (!document)
        return 0;
    // At most eight scans are taken, however many the document states, and the same cap holds for
    // the images. A scan that fails is skipped, so the later ones and the images are still tried.
    const std::uint32_t scans = std::min<std::uint32_t>(document->summary().scanCount, 8);
    for (std::uint32_t i = 0; i < scans; ++i) {
        auto scan = document->scan(i);
        if (!scan)
            continue;
        std::vector<ScanPoint> points;
        if (FAILED(vm::answerOutOfMemory([&] { return readE57ScanPoints(*file, *scan, points); })))
            continue;
        std::uint32_t rows = 0, columns = 0;
        float az[2], el[2];
        // The Cartesian conversion runs only on points the estimate accepted; the estimated values
        // themselves are not used further.
        if (estimateScanSampling(points.data(), static_cast<std::uint32_t>(points.size()), rows, columns, az, el))
            sphericalToCartesian(points.data(), static_cast<std::uint32_t>(points.size()));
    }
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(document->summary().imageCount, 8); ++i)
        (void)document->image(i);
    return 0;
}
