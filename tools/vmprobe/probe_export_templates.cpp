// `vmprobe descriptor-export` and `vmprobe matrix-cs`: export descriptor
// files, template exports over the base and settings functions, and the
// matrix coordinate system.
#include "applications/app/exports/export_format_list.h"
#include "applications/app/exports/template_exporter.h"
#include "applications/app/exports/template_functions.h"
#include "applications/app/settings/configuration_file.h"
#include "applications/coordsys/matrix_coordinate_system.h"
#include "applications/core/streams/file_stream.h"
#include "platform/wide_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vmprobe {
namespace {

using vm::Holder;

// Hands each setting on as text, whatever its name, so a configuration file can be read without
// knowing the types of its settings.
class TextDeclaringConverter final : public vm::ConfigurationValueConverter {
public:
    HRESULT valueFromText(const char16_t*, const char16_t* text, vm::SettingValue* out) override
    {
        out->type = vm::SettingValue::Text;
        out->text = text;
        return S_OK;
    }
    HRESULT textFromValue(const char16_t*, const vm::PropertyValue& value, std::u16string& out) override
    {
        out = vm::settingValueText(value);
        return S_OK;
    }
};

int usage()
{
    std::fputs("usage: vmprobe descriptor-export --descriptor FILE --root NAME (--formats | --format DESC --out PATH)"
               " [--settings CONFIG.xml]\n",
               stderr);
    return 2;
}

// Returns 0 for failures too: the printed code is the answer, and only a bad command line gives
// another exit code.
int result(HRESULT hr)
{
    std::printf("result 0x%08X\n", unsigned(hr));
    return 0;
}

// Exports one format and hands the exporter over through kept once Export has run, even if it
// failed. An earlier return leaves kept as the caller set it, so the caller has to start with null
// and release what it gets.
HRESULT exportFormat(vm::IExportFormatList* list, const char* desc, const char* outPath, const char* settingsPath,
                     vm::ITemplateExporter** kept)
{
    vm::ExportFormat format;
    VM_RETURN_IF_FAILED(vm::findExportFormat(list, vm::utf8ToUtf16(desc).c_str(), true, &format));
    Holder<vm::ITemplateExporter> exporter;
    VM_RETURN_IF_FAILED(vm::createTemplateExporter(exporter.put()));
    Holder<vm::ITemplateDataProvider> base, stored;
    VM_RETURN_IF_FAILED(vm::createBaseTemplateFunctions(base.put()));
    VM_RETURN_IF_FAILED(exporter->AddProvider(base.get()));
    if (settingsPath) {
        Holder<IStream> file;
        VM_RETURN_IF_FAILED(vm::openFileStream(vm::utf8ToUtf16(settingsPath).c_str(), 0, file.put()));
        TextDeclaringConverter converter;
        Holder<vm::IPropertySet> settings;
        GUID identifier{};
        VM_RETURN_IF_FAILED(vm::readConfigurationFile(file.get(), &converter, settings.put(), &identifier));
        VM_RETURN_IF_FAILED(vm::createSettingsTemplateFunctions(stored.put(), settings.get()));
        VM_RETURN_IF_FAILED(exporter->AddProvider(stored.get()));
    }
    // The Euler order is known once the body is read; the run reads it again.
    vm::TemplateJob probe;
    // This separate read serves only to print the Euler order. If it fails, the line is left out
    // and the export goes ahead.
    const HRESULT order = vm::readTemplateBody(format.body, probe);
    if (SUCCEEDED(order))
        std::printf("euler %s %u\n", probe.eulerFormat, probe.eulerOrder);
    const std::u16string out = vm::utf8ToUtf16(outPath);
    Holder<IStream> stream;
    // The output is created only after the format was found and the settings were read, so a
    // failure in those steps leaves an existing file at that path untouched.
    VM_RETURN_IF_FAILED(vm::createFileStream(stream.put(), out.c_str(), vm::kFileStreamWrite | vm::kFileStreamCreate));
    // The result is held back instead of returned at once, because the exporter must be handed
    // over first in either case.
    const HRESULT hr = exporter->Export(format.body, out.c_str(), stream.get(), nullptr, nullptr);
    *kept = exporter.detach();
    return hr;
}

} // namespace

// Works in one of two modes on the same descriptor: --formats lists its formats, --format with
// --out runs one of them. The settings file matters only to the second.
int runDescriptorExport(int argc, char** argv)
{
    const char* descriptor = nullptr;
    const char* root = nullptr;
    const char* format = nullptr;
    const char* out = nullptr;
    const char* settings = nullptr;
    bool formats = false;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--descriptor") && more)
            descriptor = argv[++i];
        else if (!std::strcmp(argv[i], "--root") && more)
            root = argv[++i];
        else if (!std::strcmp(argv[i], "--format") && more)
            format = argv[++i];
        else if (!std::strcmp(argv[i], "--out") && more)
            out = argv[++i];
        else if (!std::strcmp(argv[i], "--settings") && more)
            settings = argv[++i];
        else if (!std::strcmp(argv[i], "--formats"))
            formats = true;
        else
            return usage();
    }
    // The comparison is true if both modes are given or neither is, so exactly one is required. An
    // export also needs its output path.
    if (!descriptor || !root || formats == (format != nullptr) || (format && !out))
        return usage();
    Holder<IStream> file;
    HRESULT hr = vm::openFileStream(vm::utf8ToUtf16(descriptor).c_str(), 0, file.put());
    if (FAILED(hr))
        return result(hr);
    Holder<vm::IExportFormatList> list;
    hr = vm::createExportFormatList(file.get(), root, list.put());
    if (FAILED(hr))
        return result(hr);
    if (formats) {
        for (std::uint32_t i = 0; i < list->GetCount(); ++i) {
            vm::ExportFormat f;
            // A format that cannot be read is skipped, but the numbers printed remain the
            // positions in the list, so they may have gaps.
            if (FAILED(list->GetFormat(i, &f)))
                continue;
            std::printf("format %u %s writer %s mask %s flags", i, f.desc, f.writer, f.mask);
            for (int k = 0; k < 6; ++k)
                std::printf(" %u", unsigned(f.flags[k]));
            std::printf("\n");
        }
        // hr still holds the success of creating the list; skipped formats do not change it.
        return result(hr);
    }
    vm::ITemplateExporter* exporter = nullptr;
    hr = exportFormat(list.get(), format, out, settings, &exporter);
    if (exporter) {
        vm::StringHolder path;
        // The path is asked for after the export, through the job that the exporter holds. That is
        // why the exporter was kept, and why it is released only after the line is printed.
        if (exporter->Job().attachments && SUCCEEDED(exporter->Job().attachments->GetPath(path.put())) &&
            vm::stringText(path))
            std::printf("attachments %s\n", vm::utf16ToUtf8(vm::stringText(path)).c_str());
        exporter->Release();
    }
    return result(hr);
}

int runMatrixCs(int argc, char** argv)
{
    // 20 is the subcommand name, 16 matrix entries and 3 coordinates: the matrix stands in argv[1]
    // to argv[16] and the point in argv[17] to argv[19].
    if (argc != 20) {
        std::fputs("usage: vmprobe matrix-cs M00 ... M15 X Y Z\n", stderr);
        return 2;
    }
    double m[16];
    double p[3];
    for (int i = 0; i < 16; ++i)
        m[i] = std::strtod(argv[1 + i], nullptr);
    for (int i = 0; i < 3; ++i)
        p[i] = std::strtod(argv[17 + i], nullptr);
    Holder<ICoordinateSystem> system;
    const HRESULT hr = vm::coordsys::createMatrixCoordinateSystem(system.put(), m);
    if (FAILED(hr)) {
        std::printf("error 0x%08X\n", unsigned(hr));
        return 0;
    }
    // The transforms work in place, so each direction gets its own copy of the input. "back" is
    // therefore the inverse direction applied to the point given, not to the "common" result: for
    // 1 2 3, both start from 1 2 3.
    double common[3] = {p[0], p[1], p[2]};
    double back[3] = {p[0], p[1], p[2]};
    system->transformPoints(1, common);
    system->transformPointsFromCommon(1, back);
    std::printf("common %.17g %.17g %.17g\n", common[0], common[1], common[2]);
    std::printf("back %.17g %.17g %.17g\n", back[0], back[1], back[2]);
    return 0;
}

} // namespace vmprobe
