// The text-import probe: a ground control file, a measurement file or a
// flight log read through a descriptor format into a fresh control-point
// store or the given images, printing what the import left and what it
// reported; and the localisation export of the string table.
#include "applications/app/jobs/exports/settings_exports.h"
#include "applications/app/jobs/imports/flight_log_import.h"
#include "applications/app/jobs/imports/ground_control_import.h"
#include "applications/app/jobs/imports/measurement_file_reader.h"
#include "applications/app/settings/configuration_file.h"
#include "applications/app/settings/settings_store.h"
#include "applications/core/streams/file_stream.h"
#include "applications/imaging/input/image_input.h"
#include "platform/wide_format.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command_tables.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

using vm::Holder;

// Every key declared as text, so the values take the types their texts
// suggest (the index keys read as numbers).
class TextConverter final : public vm::ConfigurationValueConverter {
public:
    // The key is not looked at: whatever the file declares for it, the value goes out as text, and
    // the call cannot fail.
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

// Keeps one record on one output line. Null becomes empty text, and each line break character
// turns into one space, so "\r\n" gives two. Working on bytes is sound after the conversion, since
// in UTF-8 neither character's value occurs inside a longer sequence.
std::string lineText(const char16_t* text)
{
    std::string out = vm::utf16ToUtf8(text ? text : u"");
    for (char& c : out)
        if (c == '\n' || c == '\r')
            c = ' ';
    return out;
}

// Prints log lines and errors as they come.
class PrintingSink final : public vm::ComObject<PrintingSink, vm::IProgressReportCallback> {
public:
    // Stages and progress are accepted and dropped; the S_OK answers let the import carry on.
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(vm::TextOrStringId format, ...) override
    {
        // The argument is either a pointer to text or a string id in the pointer's place. An id
        // has no characters to read, so such a message is left out and must not reach the
        // formatter.
        if (!format || vm::isStringIdArgument(format))
            return S_OK;
        char16_t text[1024];
        va_list args;
        va_start(args, format);
        // A message that cannot be formatted into the buffer is not printed, yet the import still
        // gets S_OK, so logging cannot stop it.
        const HRESULT hr = vm::formatTextCheckedV(text, 1024, reinterpret_cast<const char16_t*>(format), args);
        va_end(args);
        if (SUCCEEDED(hr))
            std::printf("log %s\n", lineText(text).c_str());
        return S_OK;
    }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT code, vm::TextOrStringId message, const char16_t*) override
    {
        // Unlike Log, an error without usable text is still printed, with its code and an empty
        // message, so no reported error goes unseen.
        const char16_t* text = message && !vm::isStringIdArgument(message) ? reinterpret_cast<const char16_t*>(message)
                                                                           : u"";
        std::printf("error 0x%08X %s\n", unsigned(code), lineText(text).c_str());
        return S_OK;
    }
    // The output is cleared before the refusal, so the caller is not left with an old pointer.
    HRESULT CreateChildSink(vm::IProgressReportCallback** out) override { return *out = nullptr, E_NOTIMPL; }
};

// An empty string means the option was not given: without `settings` the per-user store is loaded,
// and without `descriptor` an empty path goes to openImportFormatList.
struct Options {
    std::string kind;
    std::string file;
    std::string settings;
    std::string descriptor;
    std::vector<std::string> images;
    bool undo = false;
};

// Returns the exit code for bad usage, so a caller can leave with `return usage()`.
int usage()
{
    std::fputs("usage: vmprobe text-import gcp|measurements|flightlog FILE [--settings CONFIG.xml] "
               "[--descriptor PATH] [--images PATH...] [--undo]\n",
               stderr);
    return 2;
}

// Resolves against the current directory. If that fails, the path is used as it was typed.
std::u16string absolutePath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return vm::utf8ToUtf16(error ? path : absolute.string());
}

void printPoints(vm::IControlPointStore* store, const char* prefix)
{
    for (std::uint32_t i = 0; i < store->getControlPointCount(); ++i) {
        const vm::ControlPoint* point = store->controlPointAt(i);
        if (!point)
            continue;
        // Seventeen significant digits reproduce a double exactly, so the lines before and after
        // an undo can be compared as text.
        std::printf("%spoint %s %.17g %.17g %.17g\n", prefix, lineText(vm::stringText(point->name)).c_str(),
                    point->position[0], point->position[1], point->position[2]);
    }
}

void printPriors(const std::vector<Holder<vm::IImageInput>>& inputs, const char* prefix)
{
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        double pose[12] = {};
        std::uint32_t flags = 0;
        Holder<ICoordinateSystem> system;
        // An input whose prior cannot be read, or whose flags lack this bit, prints nothing. The
        // number printed is the input's index, so gaps in the numbering show which inputs have no
        // prior.
        if (FAILED(inputs[i]->getPosePrior(pose, &flags, system.put())) || !(flags & 0x20000000u))
            continue;
        // The last three of the twelve pose numbers are the position.
        std::printf("%sprior %zu %.17g %.17g %.17g 0x%08X\n", prefix, i, pose[9], pose[10], pose[11], flags);
    }
}

int runTextImport(int argc, char** argv)
{
    Options options;
    if (argc < 3)
        return usage();
    options.kind = argv[1];
    options.file = argv[2];
    // Checked here because the later branches do not test again: whatever is neither
    // "measurements" nor "gcp" is run as a flight log.
    if (options.kind != "gcp" && options.kind != "measurements" && options.kind != "flightlog")
        return usage();
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--settings" && i + 1 < argc)
            options.settings = argv[++i];
        else if (arg == "--descriptor" && i + 1 < argc)
            options.descriptor = argv[++i];
        else if (arg == "--undo")
            options.undo = true;
        else if (arg == "--images") {
            // Takes words until the next one that starts with "--". In `--images a.jpg b.jpg
            // --undo` the two files become inputs 0 and 1, and --undo is left for the outer loop.
            // A second --images adds to the list, and one without any paths is accepted.
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
                options.images.push_back(argv[++i]);
        } else
            return usage();
    }

    Holder<vm::IPropertySet> settings;
    HRESULT hr = S_OK;
    if (!options.settings.empty()) {
        Holder<IStream> stream;
        hr = vm::openFileStream(vm::utf8ToUtf16(options.settings).c_str(), 0, stream.put());
        TextConverter converter;
        GUID identifier{};
        if (SUCCEEDED(hr))
            hr = vm::readConfigurationFile(stream.get(), &converter, settings.put(), &identifier);
    } else {
        hr = vm::loadUserSettingsStore(settings.put());
    }
    // The pointer is tested as well as the code, because `settings` is dereferenced further down.
    if (FAILED(hr) || !settings) {
        std::fprintf(stderr, "vmprobe text-import: settings cannot be read (0x%08X)\n", unsigned(hr));
        return 1;
    }

    // The ground control values are the defaults, and the other two kinds replace them.
    // Measurements keep the ground control system keys, which has no effect because the coordinate
    // system lookup below leaves that kind out.
    const char16_t* descriptorFile = vm::kGroundControlFormatsFile;
    const char* root = vm::kGroundControlFormatsRoot;
    const char16_t* formatKey = vm::kGroundControlFormatKey;
    const char16_t* systemKey = u"CoordinateSystemGcp";
    const char16_t* typeKey = u"CoordinateSystemGcpType";
    if (options.kind == "measurements") {
        descriptorFile = vm::kMeasurementFormatsFile;
        root = vm::kMeasurementFormatsRoot;
        formatKey = vm::kMeasurementFormatKey;
    } else if (options.kind == "flightlog") {
        descriptorFile = vm::kFlightLogFormatsFile;
        root = vm::kFlightLogFormatsRoot;
        formatKey = vm::kFlightLogFormatKey;
        systemKey = u"CoordinateSystemFlightLog";
        typeKey = u"CoordinateSystemFlightLogType";
    }
    Holder<vm::IImportFormatList> list;
    const std::u16string descriptor = options.descriptor.empty() ? u"" : vm::utf8ToUtf16(options.descriptor);
    hr = vm::openImportFormatList(descriptorFile, root, list.put(), descriptor.c_str());
    // Declared after the settings and the format list it is bound to, so it is destroyed before
    // both of them.
    vm::ImportFormatChoice choice;
    vm::ImportFormatEntry entry{};
    // The choice has to be bound to the settings and the list before its current entry can be
    // asked for. One message covers a failure of any of the three steps.
    if (SUCCEEDED(hr))
        hr = choice.bind(formatKey, settings.get(), list.get());
    if (SUCCEEDED(hr))
        hr = choice.currentEntry(&entry);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe text-import: no usable format (0x%08X)\n", unsigned(hr));
        return 1;
    }

    Holder<ICoordinateSystemTable> systems;
    CreateCoordinateSystemTable(systems.put());
    Holder<ICoordinateSystem> system;
    const char16_t* definition = settings->GetString(systemKey, nullptr);
    const char16_t* type = settings->GetString(typeKey, nullptr);
    // Without a definition, or with an empty one, `system` stays null and the import command
    // receives it so. A missing type alone is replaced by an empty string.
    if (options.kind != "measurements" && definition && *definition) {
        hr = systems->GetCoordinateSystem(type ? type : u"", definition, system.put());
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe text-import: coordinate system refused (0x%08X)\n", unsigned(hr));
            return 1;
        }
    }

    std::vector<Holder<vm::IImageInput>> inputs;
    for (std::size_t i = 0; i < options.images.size(); ++i) {
        const std::u16string path = absolutePath(options.images[i]);
        Holder<vm::IImageInput> input;
        // The second argument is the position on the command line, the same number that the prior
        // and measurement lines print. A single image that cannot be opened ends the run before
        // the import starts.
        hr = vm::createImageInput(path.c_str(), static_cast<std::int32_t>(i), nullptr, nullptr, 0, systems.get(),
                                  nullptr, vm::IImageInput::IID_, reinterpret_cast<void**>(input.put()));
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe text-import: %s: open failed (0x%08X)\n", options.images[i].c_str(),
                         unsigned(hr));
            return 1;
        }
        inputs.push_back(input);
    }

    Holder<PrintingSink> sink;
    vm::createObject<PrintingSink, PrintingSink>(sink.put());
    const std::u16string file = absolutePath(options.file);

    // This kind is complete in itself: it fills a list instead of building a command, so it
    // returns from here and --undo has no effect on it.
    if (options.kind == "measurements") {
        vm::MeasurementFormat format;
        hr = vm::readMeasurementFormat(entry, format);
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe text-import: format refused (0x%08X)\n", unsigned(hr));
            return 1;
        }
        std::vector<vm::MeasurementImage> images;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            vm::MeasurementImage image;
            // getPath may give null, which the string cannot be assigned from, so an empty path
            // stands in.
            image.path = inputs[i]->getPath() ? inputs[i]->getPath() : u"";
            image.inputId = static_cast<std::uint32_t>(i);
            // The size has to be filled in before the push, which copies the record into the list.
            inputs[i]->getSize(&image.width, &image.height);
            images.push_back(image);
        }
        // Hides the format list of the same name for the rest of this block. The format was
        // already read from `entry`, so the outer list is not needed here.
        Holder<vm::IMeasurementList> list;
        vm::createMeasurementList(list.put());
        Holder<IStream> stream;
        hr = vm::openFileStream(file.c_str(), 0, stream.put());
        if (SUCCEEDED(hr))
            hr = vm::readMeasurementFile(stream.get(), format, images, sink.get(), list.get());
        // The missing-images code gets a test of its own, so the measurements that were read are
        // printed with that result too, and not only after a full success.
        if (SUCCEEDED(hr) || hr == vm::kImportMissingImages) {
            vm::MeasurementItem* items = nullptr;
            std::uint32_t count = 0;
            list->items(&items, &count);
            for (std::uint32_t i = 0; i < count; ++i)
                std::printf("measurement %u %s %.9g %.9g\n", items[i].imageId,
                            lineText(vm::stringText(items[i].name)).c_str(), items[i].record.x, items[i].record.y);
        }
        // The outcome of reading goes into this line, while the exit code stays 0 even when it is
        // a failure.
        std::printf("result 0x%08X\n", unsigned(hr));
        return 0;
    }

    Holder<vm::IUndoableCommand> command;
    // Set in the ground control branch only. From there on a non-null store tells the two kinds
    // apart, for the result query and for printing points.
    Holder<vm::IControlPointStore> store;
    if (options.kind == "gcp") {
        Holder<vm::IControlPointStoreData> data;
        hr = vm::createControlPointStore(data.put());
        // The query takes a reference of its own, so the store lives on after `data` is released
        // at the end of this block.
        if (SUCCEEDED(hr))
            hr = data->QueryInterface(vm::IControlPointStore::IID_, reinterpret_cast<void**>(store.put()));
        if (SUCCEEDED(hr))
            hr = vm::createGroundControlImportCommand(store.get(), entry, system.get(), file.c_str(), sink.get(),
                                                      command.put());
    } else {
        // Plain pointers borrowed from `inputs`, which keeps the images alive until the function
        // returns, after the undo.
        std::vector<vm::IImageInput*> raw;
        for (auto& input : inputs)
            raw.push_back(input.get());
        hr = vm::createFlightLogImportCommand(raw, entry, system.get(), file.c_str(), sink.get(), command.put());
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe text-import: the import cannot start (0x%08X)\n", unsigned(hr));
        return 1;
    }
    // The calls above only create the command; the import happens here. Its outcome is asked for
    // separately, through the function that matches the kind of command.
    command->Execute();
    HRESULT result = S_OK;
    if (store)
        vm::groundControlImportResult(command.get(), &result, nullptr);
    else
        vm::flightLogImportResult(command.get(), &result);
    if (store)
        printPoints(store.get(), "");
    // Printed for both kinds, because the images given to a ground control import can carry priors
    // too.
    printPriors(inputs, "");
    std::printf("result 0x%08X\n", unsigned(result));
    // Comes after the result line, so the output holds the full state after the import first and
    // then the state after the undo, in the same order and told apart by the prefix.
    if (options.undo) {
        command->Undo();
        if (store)
            printPoints(store.get(), "after-undo ");
        printPriors(inputs, "after-undo ");
    }
    return 0;
}

int runLocalisationExport(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: vmprobe localisation-export OUT\n", stderr);
        return 2;
    }
    const HRESULT hr = vm::exportLocalizationTable(absolutePath(argv[1]).c_str());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe localisation-export: %s (0x%08X)\n", argv[1], unsigned(hr));
        return 1;
    }
    return 0;
}

} // namespace

// Each entry joins a command's name, its help text and the function that runs it. The help states
// the output formats and exit codes, so a change to a printf or a return value above has to be
// repeated here.
const ProbeCommand kTextImportCommands[] = {
    {"text-import",
     "usage: vmprobe text-import gcp|measurements|flightlog FILE [--settings CONFIG.xml] [--descriptor PATH]\n"
     "       [--images PATH...] [--undo]\n"
     "Reads FILE with the chosen format of the descriptor (PATH, else the program folder's) and the\n"
     "settings of CONFIG (else the per-user store), the images as inputs 0, 1, ..., and prints\n"
     "\"point NAME X Y Z\" per control point (%.17g), \"measurement INPUT NAME X Y\" (normalised, %.9g),\n"
     "\"prior INPUT X Y Z 0xFLAGS\" per input with a position prior, \"log TEXT\" and \"error 0xCODE TEXT\"\n"
     "as reported, and \"result 0xCODE\". --undo undoes the import and prints the state again, each line\n"
     "prefixed \"after-undo \". Exit 0 when the import ran, 1 when it could not start, 2 bad usage.\n",
     runTextImport},
    {"localisation-export",
     "usage: vmprobe localisation-export OUT\n"
     "Writes the string table of the program (every non-blank string resource by id, escaped UTF-8) to\n"
     "OUT as translators receive it. A file that cannot be written exits 1.\n",
     runLocalisationExport},
};
// Worked out from the array itself, so a new entry is counted without a change here.
const std::size_t kTextImportCommandsCount = sizeof kTextImportCommands / sizeof kTextImportCommands[0];

} // namespace vmprobe
