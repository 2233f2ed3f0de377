// Reads arbitrary bytes as an export descriptor file and makes the settings
// page's row of every parameter of every format: a row that is made has a
// label and a variable of at most 511 characters, its id carries the
// parameter rows' mark, and an integer row's limits are in order when the
// parameter's were.
#include "applications/app/exports/export_format_list.h"
#include "applications/core/streams/testing/byte_stream.h"
#include "applications/ui/panels/exporter_settings_page.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
    struct Read {
        vm::FormatParameter parameters[vm::kMaxFormatParameters];
        vm::FormatHint hint;
    };
    auto records = std::make_unique<Read>();
    for (std::uint32_t i = 0; i < list->GetCount(); ++i) {
        vm::ExportFormat format;
        if (FAILED(list->GetFormat(i, &format)))
            continue;
        std::uint32_t count = 0;
        vm::FormatParameter(&read)[vm::kMaxFormatParameters] = records->parameters;
        if (FAILED(vm::readFormatParameters(format.body, read, &count, &records->hint)))
            continue;
        if (count > vm::kMaxFormatParameters)
            __builtin_trap();
        for (std::uint32_t n = 0; n < count; ++n) {
            vm::CustomParameterTexts texts;
            vm::SettingsRow row;
            std::u16string failure;
            if (FAILED(vm::makeCustomParameterRow(read[n], n, texts, row, &failure))) {
                if (failure.empty())
                    __builtin_trap();
                continue;
            }
            const std::u16string label = row.label.text() ? row.label.text() : u"";
            const std::u16string key = row.key ? row.key : u"";
            if (label.empty() || key.empty() || label.size() > vm::kMaxCustomParameterText ||
                key.size() > vm::kMaxCustomParameterText || (row.rowId & vm::kCustomParameterRowBase) == 0)
                __builtin_trap();
            if (row.type == vm::kRowSignedInteger && read[n].min <= read[n].max &&
                row.minimum.integer > row.maximum.integer)
                __builtin_trap();
        }
    }
    return 0;
}
