// Reads arbitrary bytes as an export descriptor file, then the template
// body, parameters and hint of every format it lists; and as a camera image
// settings block, whose texts must end inside their fields.
#include "applications/app/exports/calibration_export_settings.h"
#include "applications/app/exports/export_format_list.h"
#include "applications/core/streams/testing/byte_stream.h"

#include <cstddef>
#include <cstdint>

// Feeds one input to two independent parsers, each through its own stream over the same bytes.
// Parse failures are normal outcomes that end a stage or skip a format, so a run counts as a
// finding only through a crash, a sanitizer report or the explicit trap. The return value is 0 on
// each path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Inputs of up to 1048576 bytes are parsed; longer ones are dropped to keep single runs short.
    if (size > (1u << 20))
        return 0;
    {
        vm::Holder<IStream> settingsStream = vm::testing::pagedStreamOver(data, size);
        vm::Holder<vm::ICalibrationExportSettings> settings;
        if (settingsStream &&
            SUCCEEDED(vm::createCalibrationExportSettingsFromStream(settings.put(), settingsStream.get()))) {
            const vm::CalibrationExportRecord& record = *settings->GetSettings();
            // Both loops cover the whole fixed array, so a terminator at any position, including
            // the last, satisfies the check.
            bool extensionEnds = false, suffixEnds = false;
            for (const char16_t c : record.extension)
                extensionEnds = extensionEnds || c == 0;
            for (const char16_t c : record.suffix)
                suffixEnds = suffixEnds || c == 0;
            if (!extensionEnds || !suffixEnds)
                __builtin_trap();
        }
    }
    vm::Holder<IStream> stream = vm::testing::pagedStreamOver(data, size);
    if (!stream)
        return 0;
    vm::Holder<vm::IExportFormatList> list;
    if (FAILED(vm::createExportFormatList(stream.get(), "Calibration", list.put())) || !list)
        return 0;
    // A format that can't be fetched is skipped, so the entries after it still get parsed.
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
