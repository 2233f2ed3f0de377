// Any units as a version identifier field (the program's settings hand it
// over): the parser must stay inside the 128 units and never crash. The
// same field then goes through the exporter factory.
#include "libraries/importexport/exporter_objects.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Orvanta::ModelExport::XmlModelExportParams params;
    std::memset(&params, 0, sizeof params);
    std::memcpy(params.versionId, data, size < sizeof params.versionId ? size : sizeof params.versionId);
    if (size > sizeof params.versionId)
        std::memcpy(params.numberFormat, data + sizeof params.versionId,
                    size - sizeof params.versionId < sizeof params.numberFormat ? size - sizeof params.versionId
                                                                                : sizeof params.numberFormat);
    vm::Holder<vm::importexport::IFormatsProvider> provider;
    if (FAILED(vm::importexport::createFormatsProvider(0, provider.put())))
        return 0;
    std::uint32_t format = 0;
    std::uint32_t version = 0;
    (void)provider->ParseVersionId(params.versionId, &format, &version);
    // The folder does not exist: creation may succeed, Begin would fail.
    vm::Holder<vm::importexport::IReconstructionExporter> exporter;
    (void)provider->CreateExporter(u"/nonexistent-fuzz-folder/", u"m", u"m", &params, exporter.put());
    return 0;
}
