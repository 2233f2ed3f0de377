// A PTX file: every scan read into points and handed to a sink that keeps
// nothing; a noise-profile file read from the same bytes.
#include "applications/core/streams/memory_stream.h"
#include "libraries/laserscan/noise_profiles.h"
#include "libraries/laserscan/ptx_reader.h"

#include <cstddef>
#include <cstdint>

using namespace vm::laserscan;

namespace {

class DiscardingSink : public ScanConversionSink {
public:
    // The vector arrives as an rvalue reference but is not moved from, so the points stay with the
    // caller. S_OK lets the reading go on.
    HRESULT submitScan(const ScanDescription&, std::vector<ScanPoint>&&) override { return S_OK; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vm::ReadOnlyMemoryStream stream;
    vm::initReadOnlyMemoryStream(stream);
    vm::setReadOnlyMemoryStreamBuffer(stream, data, size);
    vm::TextScanner scanner;
    if (FAILED(scanner.attach(&stream)))
        return 0;
    DiscardingSink sink;
    // One progress object serves all scans of the input, so what readPtxScan leaves in it carries
    // over to the next.
    PtxProgress state;
    const ScanImportOptions options;
    for (std::uint32_t index = 0; index < 64; ++index) {
        std::uint32_t columns = 0;
        std::uint32_t rows = 0;
        // Compared with S_OK rather than tested with FAILED, so a success code such as S_FALSE
        // also ends the loop.
        if (scanner.readUnsignedNumber(&columns) != S_OK || scanner.readUnsignedNumber(&rows) != S_OK)
            break;
        if (FAILED(readPtxScan(scanner, columns, rows, index, options, nullptr, state, sink)))
            break;
    }

    // A second stream over the same bytes, because the scanner has already moved the first one on.
    vm::ReadOnlyMemoryStream profiles;
    vm::initReadOnlyMemoryStream(profiles);
    vm::setReadOnlyMemoryStreamBuffer(profiles, data, size);
    std::unique_ptr<NoiseProfileList> list;
    if (SUCCEEDED(createNoiseProfileList(&profiles, &list))) {
        for (std::uint32_t i = 0; i < list->count(); ++i) {
            NoiseProfile profile;
            std::unique_ptr<NoiseModel> model;
            // The && keeps createNoiseModel from being given a profile that getProfile failed to
            // fill.
            if (SUCCEEDED(list->getProfile(i, &profile)) && SUCCEEDED(createNoiseModel(profile, &model))) {
                (void)model->evaluate(12.5f, std::uint8_t{100});
                (void)model->evaluate(-1.0f, std::uint8_t{255});
            }
        }
    }
    return 0;
}
