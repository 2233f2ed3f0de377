// The settings-file probes: `config-read` prints what a Configuration file
// holds, with every key declared as text so that the values take the
// types their texts suggest; `config-dump` what a global settings file
// holds.
#include "applications/app/settings/configuration_file.h"
#include "applications/app/settings/global_settings_file.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/text/guid_text.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command_tables.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

using vm::Holder;

// Both methods ignore the key, so a key nobody has heard of is handled like any other. The
// converter has no state, and the one on the stack of runConfigRead serves the whole read.
class TextDeclaringConverter final : public vm::ConfigurationValueConverter {
public:
    HRESULT valueFromText(const char16_t*, const char16_t* text, vm::SettingValue* out) override
    {
        out->type = vm::SettingValue::Text;
        out->text = text;
        return S_OK;
    }
    // Uses the same function as printEntry, so a value turned into text here reads as it does on
    // an entry line.
    HRESULT textFromValue(const char16_t*, const vm::PropertyValue& value, std::u16string& out) override
    {
        out = vm::settingValueText(value);
        return S_OK;
    }
};

// A type outside the five named ones comes out as "void", so one unusual value does not stop the
// listing.
const char* typeName(vm::PropertyValueType type)
{
    switch (type) {
    case vm::PropertyValueType::Bool:
        return "bool";
    case vm::PropertyValueType::Int32:
        return "int";
    case vm::PropertyValueType::UInt32:
        return "uint";
    case vm::PropertyValueType::Double:
        return "double";
    case vm::PropertyValueType::Text:
        return "text";
    default:
        return "void";
    }
}

// Both commands print through here. They hold just the key, one from the order list and the other
// from the enumerator, so the value is looked up in the set again.
void printEntry(vm::IPropertySet* settings, const std::u16string& key)
{
    const vm::PropertyValue* value = settings->FindValue(key.c_str());
    // A key without a value in the set leaves no line and is not an error.
    if (!value)
        return;
    std::printf("entry %s %s %s\n", vm::utf16ToUtf8(key).c_str(), typeName(value->type),
                vm::utf16ToUtf8(vm::settingValueText(*value)).c_str());
}

int runConfigRead(int argc, char** argv)
{
    // The count includes the command's own name in argv[0], so 2 means exactly one file.
    if (argc != 2) {
        std::fputs("usage: vmprobe config-read FILE.xml\n", stderr);
        return 2;
    }
    Holder<IStream> file;
    HRESULT hr = vm::openFileStream(vm::utf8ToUtf16(argv[1]).c_str(), 0, file.put());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe config-read: cannot open %s (0x%08X)\n", argv[1], unsigned(hr));
        return 1;
    }
    TextDeclaringConverter converter;
    Holder<vm::IPropertySet> settings;
    GUID identifier{};
    // Filled by the reader next to the set, so that the entries can be printed in file order
    // without relying on the order in which the set enumerates them.
    std::vector<std::u16string> order;
    hr = vm::readConfigurationFile(file.get(), &converter, settings.put(), &identifier, &order);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe config-read: %s is not a Configuration file (0x%08X)\n", argv[1], unsigned(hr));
        return 1;
    }
    // The identifier was value-initialised above, so one that the reader leaves unset compares
    // equal here.
    if (identifier == GUID{}) {
        std::puts("id none");
    } else {
        char text[vm::kGuidTextBytes];
        (void)vm::formatGuid(identifier, text, sizeof text);
        std::printf("id %s\n", text);
    }
    // Should a key stand twice in the list, both lines show the one value that the set holds.
    for (const std::u16string& key : order)
        printEntry(settings.get(), key);
    return 0;
}

int runConfigDump(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: vmprobe config-dump FILE.vmconfig\n", stderr);
        return 2;
    }
    Holder<vm::IPropertySet> settings;
    const HRESULT hr = vm::readGlobalSettingsFile(vm::utf8ToUtf16(argv[1]).c_str(), settings.put());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe config-dump: %s does not read as a settings file (0x%08X)\n", argv[1],
                     unsigned(hr));
        return 1;
    }
    // The global settings reader hands back no identifier, so this line is fixed; the output keeps
    // the shape that config-read gives.
    std::puts("id none");
    Holder<vm::IPropertySetEnumerator> walk;
    if (FAILED(settings->GetEnumerator(walk.put())))
        return 1;
    // Reset comes before the first IsDone, so the walk does not depend on where a new enumerator
    // stands.
    for (walk->Reset(); !walk->IsDone(); walk->Next())
        printEntry(settings.get(), walk->Key());
    return 0;
}

} // namespace

const ProbeCommand kSettingsFilesCommands[] = {
    {"config-read",
     "usage: vmprobe config-read FILE.xml\n"
     "Reads a Configuration file with every key declared as text and prints \"id {GUID}\" or\n"
     "\"id none\", then \"entry KEY TYPE VALUE\" (TYPE bool, int, uint, double or text) in file\n"
     "order. A file that does not read exits 1.\n",
     runConfigRead},
    {"config-dump",
     "usage: vmprobe config-dump FILE.vmconfig\n"
     "Reads a global settings file and prints \"id none\", then \"entry KEY TYPE VALUE\" per\n"
     "setting in the order the file holds them. A file that does not read exits 1.\n",
     runConfigDump},
};
// Worked out from the array itself, so a command added above is counted without a second edit.
// This has to stay in the file that defines the array, where its length is known.
const std::size_t kSettingsFilesCommandsCount = sizeof kSettingsFilesCommands / sizeof kSettingsFilesCommands[0];

} // namespace vmprobe
