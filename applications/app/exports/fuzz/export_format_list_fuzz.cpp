// Reads arbitrary bytes as an export descriptor file, then the template
// body, parameters and hint of every format it lists.
#include "applications/app/exports/export_format_list.h"
#include "applications/core/streams/testing/byte_stream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    vm::Holder<IStream> stream = vm::testing::pagedStreamOver(data, size);
    if (!stream)
        return 0;
    vm::Holder<vm::IExportFormatList> list;
    if (FAILED(vm::createExportFormatList(stream.get(), "Calibration", list.put())) || !list)
        return 0;
    for (std::uint32_t i = 0; i < list->GetCount(); ++i) {
        vm::ExportFormat format;
        if (FAILED(list->GetFormat(i, &format)))
            continue;
        vm::TemplateJob job;
        (void)vm::readTemplateBody(format.body, job);
        vm::FormatParameter parameters[vm::kMaxFormatParameters];
        vm::FormatHint hint;
        std::uint32_t count = 0;
        (void)vm::readFormatParameters(format.body, parameters, &count, &hint);
        vm::ExportFormat found;
        (void)vm::findExportFormat(list.get(), u"a", true, &found);
    }
    return 0;
}
