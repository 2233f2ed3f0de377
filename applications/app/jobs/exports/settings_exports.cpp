/*
 * Turns a property set into a Configuration file through a task, and writes the program's string
 * resources as a localisation table in one direct call. Both compose the complete content in
 * memory and hand it to writeWholeFile in a single call, so a failure while composing leaves the
 * disk untouched. The task fixes its path when it is created but reads the settings only when it
 * is invoked, so changes made to the set in between are exported too.
 */
#include "applications/app/jobs/exports/settings_exports.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/resources/string_resources.h"
#include "applications/core/streams/memory_stream.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"

#include <cstring>
#include <new>
#include <vector>

namespace vm {
namespace {

// Used when the caller gives no converter. It has no state and ignores the first argument in both
// directions, so Invoke can keep one on its stack for the length of a single write.
class OwnTextConverter final : public ConfigurationValueConverter {
public:
    HRESULT valueFromText(const char16_t*, const char16_t* text, SettingValue* out) override
    {
        out->type = SettingValue::Text;
        out->text = text;
        return S_OK;
    }
    HRESULT textFromValue(const char16_t*, const PropertyValue& value, std::u16string& out) override
    {
        out = settingValueText(value);
        return S_OK;
    }
};

// The bytes written to a stream, read back whole.
HRESULT streamBytes(IStream* stream, std::vector<std::uint8_t>& out)
{
    std::uint64_t end = 0;
    // Seeking to the end yields the length as the new position. Without the second seek the read
    // would start at the end and deliver nothing.
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_END, &end));
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    // The length has to fit the 32-bit count that Read takes, and it is checked before the buffer
    // is allocated.
    if (end > 0x7FFFFFFFu)
        return E_OUTOFMEMORY;
    out.resize(static_cast<std::size_t>(end));
    std::uint32_t read = 0;
    // An empty stream skips the read: both counts are 0, so the result is S_OK with an empty
    // vector. A short read, say 10 of 12 bytes, gives E_FAIL.
    if (end)
        VM_RETURN_IF_FAILED(stream->Read(out.data(), static_cast<std::uint32_t>(end), &read));
    return read == end ? S_OK : E_FAIL;
}

class ConfigurationExportTask final : public ComObject<ConfigurationExportTask, ITask> {
public:
    HRESULT init(const char16_t* folder, const char16_t* fileName, IPropertySet* settings,
                 ConfigurationValueConverter* converter)
    {
        if (!fileName || !*fileName || !settings)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            path_ = configurationExportPath(folder, fileName);
            return S_OK;
        }));
        settings_.retain(settings);
        // A plain pointer, unlike the settings above: no reference keeps the converter alive until
        // Invoke.
        converter_ = converter;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IStream> stream;
        VM_RETURN_IF_FAILED(createPagedMemoryStream(stream.put()));
        OwnTextConverter own;
        VM_RETURN_IF_FAILED(
            writeConfigurationFile(stream.get(), settings_.get(), nullptr, converter_ ? converter_ : &own, nullptr));
        std::vector<std::uint8_t> bytes;
        // streamBytes resizes a vector, which can throw, so it runs inside the wrapper.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            VM_RETURN_IF_FAILED(streamBytes(stream.get(), bytes));
            return S_OK;
        }));
        return writeWholeFile(path_.c_str(), bytes.data(), bytes.size());
    }

private:
    std::u16string path_;
    Holder<IPropertySet> settings_;
    ConfigurationValueConverter* converter_ = nullptr;
};

void appendEscaped(std::string& out, const char16_t* text)
{
    for (char16_t c : std::u16string_view(text)) {
        if (c == u'&')
            out += "&amp;";
        else if (c == u'<')
            out += "&lt;";
        else if (c == u'>')
            out += "&gt;";
        else if (c == u'"')
            out += "&quot;";
        else if (c < 32)
            out += "&#" + std::to_string(static_cast<unsigned>(c)) + ";";
        else
            out += utf16ToUtf8(std::u16string_view(&c, 1));
    }
}

} // namespace

std::u16string configurationExportPath(const char16_t* folder, const char16_t* fileName)
{
    std::u16string path = folder ? folder : u"";
    // An empty folder gets no slash, so the path stays relative instead of starting at the root.
    if (!path.empty() && path.back() != u'/' && path.back() != u'\\')
        path += u'/';
    const std::u16string name = fileName ? fileName : u"";
    path += name;
    // The dot is looked for in the name alone, so one in the folder does not count. The comparison
    // is case-sensitive: "a.xml" stays, "a.XML" becomes "a.XML.xml".
    const std::size_t dot = name.find_last_of(u'.');
    if (dot == std::u16string::npos || name.substr(dot) != u".xml")
        path += u".xml";
    return path;
}

HRESULT createConfigurationExportTask(const char16_t* folder, const char16_t* fileName, IPropertySet* settings,
                                      ConfigurationValueConverter* converter, ITask** out)
{
    return createObject<ITask, ConfigurationExportTask>(out, folder, fileName, settings, converter);
}

HRESULT exportLocalizationTable(const char16_t* path)
{
    if (!path || !*path)
        return E_INVALIDARG;
    std::string text;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        text = "<Localization>\r\n\t<stringtable id=\"global\">\r\n";
        // The table comes out in ascending id order. The counter is wider than the ids so that the
        // loop can end: a 16-bit one would wrap from 0xFFFF to 0.
        for (std::uint32_t id = 0; id <= 0xFFFF; ++id) {
            const char16_t* resource = findStringResource(id);
            if (!resource)
                continue;
            // An empty text never enters the loop and therefore counts as blank too.
            bool blank = true;
            for (const char16_t* p = resource; *p; ++p)
                if (*p != u' ' && *p != u'\t' && *p != u'\r' && *p != u'\n')
                    blank = false;
            if (blank)
                continue;
            text += "\t\t<string id=\"" + std::to_string(id) + "\">";
            appendEscaped(text, resource);
            text += "</string>\n";
        }
        text += "\t</stringtable>\r\n\t<stringtable id=\"ribbon\">\r\n\t</stringtable>\r\n</Localization>\r\n";
        return S_OK;
    }));
    return writeWholeFile(path, text.data(), text.size());
}

} // namespace vm
