// The list of formats the library writes or reads and the factory of the
// exporter for a version identifier.
#include "libraries/importexport/exporter_objects.h"

#include "libraries/importexport/fbx/fbx_scene.h"
#include "platform/wide_text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace vm::importexport {

using Orvanta::ImportExport::FormatCaps;
using Orvanta::ImportExport::FormatsProviderType;

namespace {

// The terminator of an identifier must lie within this many units, which leaves 127 for the text.
constexpr std::size_t kVersionIdUnits = 128;

struct Version {
    // Zero for the library's own formats, otherwise the writer's index in the scene layer's
    // registry. It is part of the version identifier.
    std::int32_t number;
    std::u16string name;
    std::u16string description;
};

struct Format {
    FormatCaps caps;
    std::u16string extension;
    std::u16string description;
    // Newest insertion first.
    std::vector<Version> versions;
};

// Holds a table of formats, each with its list of versions. init fills the table and the other
// public methods only read it, so format and version indices stay valid for the life of the
// object. GetVersionId and ParseVersionId turn a pair of indices into text and back, and
// CreateExporter picks the exporter from such a text.
class FormatsProvider final : public LibraryObject<FormatsProvider, IFormatsProvider> {
public:
    // The library's own formats go in before the scene layer's writers. They thereby claim their
    // extensions, since addSceneWriters passes over a non-FBX writer whose extension is taken, and
    // "obj" gets index 0 for both types, which GetDefaultVersionId relies on.
    HRESULT init(std::int32_t type)
    {
        if (type != 0 && type != 1)
            return E_INVALIDARG;
        type_ = static_cast<FormatsProviderType>(type);
        if (type == 0) {
            VM_RETURN_IF_FAILED(addOwn(u"obj", u"Wavefront obj (*.obj)", {0, 1, 1, 0, 1}));
            VM_RETURN_IF_FAILED(addOwn(u"ply", u"Polygon File Format (*.ply)", {1, 0, 0, 0, 1}));
            VM_RETURN_IF_FAILED(addOwn(u"xyz", u"XYZ Point Cloud (*.xyz)", {0, 0, 1, 0, 1}));
            VM_RETURN_IF_FAILED(addOwn(u"partList", u"List of visible parts (*.partList)", {0, 0, 0, 0, 0}));
        } else {
            VM_RETURN_IF_FAILED(addOwn(u"obj", u"Wavefront obj (*.obj)", {0, 1, 1, 0, 0}));
        }
        return addSceneWriters();
    }

    FormatsProviderType GetType() override { return type_; }
    std::uint32_t GetFormatCount() override { return static_cast<std::uint32_t>(formats_.size()); }

    // The extension must match exactly, including case and without a dot. addSceneWriters also
    // uses the failure to learn that a format is not listed yet.
    HRESULT FindFormat(const char16_t* extension, std::uint32_t* index) override
    {
        if (!extension || !index)
            return E_INVALIDARG;
        const auto found = keys_.find(extension);
        if (found == keys_.end())
            return E_INVALIDARG;
        *index = found->second;
        return S_OK;
    }

    HRESULT GetFormatCaps(std::uint32_t index, FormatCaps* caps) override
    {
        if (index >= formats_.size() || !caps)
            return E_INVALIDARG;
        *caps = formats_[index].caps;
        return S_OK;
    }

    HRESULT GetFormatExtension(std::uint32_t index, char16_t* buffer, std::uint32_t capacity) override
    {
        if (index >= formats_.size())
            return E_INVALIDARG;
        return copyText(formats_[index].extension, buffer, capacity);
    }

    HRESULT GetFormatDescription(std::uint32_t index, char16_t* buffer, std::uint32_t capacity) override
    {
        if (index >= formats_.size())
            return E_INVALIDARG;
        return copyText(formats_[index].description, buffer, capacity);
    }

    HRESULT GetVersionCount(std::uint32_t index, std::uint32_t* count) override
    {
        if (index >= formats_.size() || !count)
            return E_INVALIDARG;
        *count = static_cast<std::uint32_t>(formats_[index].versions.size());
        return S_OK;
    }

    HRESULT GetVersionName(std::uint32_t index, std::uint32_t version, char16_t* buffer,
                           std::uint32_t capacity) override
    {
        const Version* v = nullptr;
        // An unknown format answers E_INVALIDARG and an unknown version of a known format E_FAIL;
        // the other version getters behave the same way.
        VM_RETURN_IF_FAILED(versionAt(index, version, &v));
        return copyText(v->name, buffer, capacity);
    }

    HRESULT GetVersionDescription(std::uint32_t index, std::uint32_t version, char16_t* buffer,
                                  std::uint32_t capacity) override
    {
        const Version* v = nullptr;
        VM_RETURN_IF_FAILED(versionAt(index, version, &v));
        return copyText(v->description, buffer, capacity);
    }

    HRESULT GetVersionNumber(std::uint32_t index, std::uint32_t version, std::int32_t* number) override
    {
        const Version* v = nullptr;
        VM_RETURN_IF_FAILED(versionAt(index, version, &v));
        if (!number)
            return E_INVALIDARG;
        *number = v->number;
        return S_OK;
    }

    // Builds extension, number padded to three digits, and name, separated by blanks. Number 5 of
    // "fbx" with name "A" gives "fbx 005 A"; an own format has no name, so "obj" gives "obj 000 "
    // with a trailing blank.
    HRESULT GetVersionId(std::uint32_t index, std::uint32_t version, char16_t* buffer, std::uint32_t capacity) override
    {
        const Version* v = nullptr;
        VM_RETURN_IF_FAILED(versionAt(index, version, &v));
        char digits[16];
        std::snprintf(digits, sizeof digits, "%03i", static_cast<int>(v->number));
        std::u16string id = formats_[index].extension + u" ";
        for (const char* p = digits; *p; ++p)
            id.push_back(static_cast<char16_t>(*p));
        id += u" ";
        id += v->name;
        return copyText(id, buffer, capacity);
    }

    // Reads back what GetVersionId writes. The two indices are stored only when a version matches
    // in both number and name, so they stay unchanged on failure.
    HRESULT ParseVersionId(const char16_t* id, std::uint32_t* formatIndex, std::uint32_t* versionIndex) override
    {
        if (!id || !formatIndex || !versionIndex)
            return E_INVALIDARG;
        std::size_t length = 0;
        // Stops at the limit, so an unterminated field of that size is never read beyond its end.
        while (length < kVersionIdUnits && id[length] != 0)
            ++length;
        if (length == kVersionIdUnits)
            return E_INVALIDARG;
        // Fields: extension, up to three digits, the rest as the name (a
        // name is one blank-free field).
        std::size_t at = 0;
        const auto skipBlanks = [&] {
            while (at < length && (id[at] == u' ' || id[at] == u'\t' || id[at] == u'\n' || id[at] == u'\r'))
                ++at;
        };
        const auto isBlank = [&](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
        skipBlanks();
        const std::size_t extStart = at;
        while (at < length && !isBlank(id[at]))
            ++at;
        if (at == extStart)
            return E_INVALIDARG;
        const std::u16string extension(id + extStart, at - extStart);
        skipBlanks();
        bool negative = false;
        if (at < length && (id[at] == u'-' || id[at] == u'+')) {
            negative = id[at] == u'-';
            ++at;
        }
        std::int32_t number = 0;
        std::size_t digits = 0;
        // At most three digits are taken, and a fourth would start the name: "obj 0001" is read as
        // number 0 with name "1" and matches no own version. Fewer digits are fine, so "obj 0"
        // equals "obj 000 ".
        while (at < length && digits < 3 && id[at] >= u'0' && id[at] <= u'9') {
            number = number * 10 + (id[at] - u'0');
            ++at;
            ++digits;
        }
        if (digits == 0)
            return E_INVALIDARG;
        if (negative)
            number = -number;
        skipBlanks();
        const std::size_t nameStart = at;
        while (at < length && !isBlank(id[at]))
            ++at;
        // Empty when nothing follows the number, which is how the unnamed versions are matched.
        const std::u16string name(id + nameStart, at - nameStart);
        std::uint32_t index = 0;
        // An unlisted extension answers E_INVALIDARG here, while a listed one without this version
        // ends in E_FAIL below.
        VM_RETURN_IF_FAILED(FindFormat(extension.c_str(), &index));
        const auto& versions = formats_[index].versions;
        for (std::size_t i = 0; i < versions.size(); ++i) {
            if (versions[i].number == number && versions[i].name == name) {
                *formatIndex = index;
                *versionIndex = static_cast<std::uint32_t>(i);
                return S_OK;
            }
        }
        return E_FAIL;
    }

    HRESULT GetDefaultVersionId(char16_t* buffer, std::uint32_t capacity) override
    {
        // The first version of the first format, which is "obj 000 ". The buffer therefore needs
        // room for nine units with the terminator.
        return GetVersionId(0, 0, buffer, capacity);
    }

    // Only the extension of the parsed version chooses the exporter; each exporter gets the params
    // and can read the version from there.
    HRESULT CreateExporter(const char16_t* folder, const char16_t* name, const char16_t* textureBaseName,
                           const XmlModelExportParams* params, IReconstructionExporter** out) override
    {
        if (!params)
            return E_INVALIDARG;
        std::uint32_t format = 0;
        std::uint32_t version = 0;
        VM_RETURN_IF_FAILED(ParseVersionId(params->versionId, &format, &version));
        const std::u16string& extension = formats_[format].extension;
        if (extension == u"ply")
            return createPlyExporter(folder, name, params, out);
        if (extension == u"obj")
            return createObjExporter(folder, name, textureBaseName, params, out);
        if (extension == u"xyz")
            return createXyzExporter(folder, name, params, out);
        // This format is listed but has no exporter to create.
        if (extension == u"partList")
            return E_UNEXPECTED;
        // Every remaining extension came from the scene layer's writers, including those that are
        // not FBX.
        return Orvanta::ImportExport::CreateReconstructionExporterFbx(folder, name, textureBaseName, params, out);
    }

private:
    // The FBX scene layer's writers, in registry order. FBX writers with
    // version names share the one "fbx" format; a version enters at the
    // head of its format's list with the writer's index as its number.
    HRESULT addSceneWriters()
    {
        // Needed only for its list of writers; names and descriptions are copied into the table,
        // so it can go at the end of the call.
        const fbx::Manager manager;
        const auto& writers = manager.writers();
        for (std::size_t index = 0; index < writers.size(); ++index) {
            const fbx::WriterInfo& writer = writers[index];
            // Skipped writers still count in the index. If writer 1 of 0 to 2 is skipped, the last
            // one keeps number 2, so a number leads back to its place in the registry.
            if (writer.description.find("encrypted") != std::string::npos ||
                writer.description.find("FBX 6.0") != std::string::npos)
                continue;
            const std::u16string extension = widened(writer.extension);
            const std::u16string description = widened(writer.description);
            // For other writers the first to claim an extension wins, be it an own format or an
            // earlier writer. FBX writers go on, because several of them may add versions to one
            // format.
            if (!writer.isFbx && keys_.count(extension))
                continue;
            std::vector<std::u16string> names;
            for (const std::string& name : writer.versions)
                if (name != "FBX201600")
                    names.push_back(widened(name));
            const std::int32_t number = static_cast<std::int32_t>(index);
            if (writer.isFbx && !writer.versions.empty()) {
                std::uint32_t format = 0;
                // The first FBX writer with versions creates the format, and later ones with the
                // same extension only add to it.
                if (FAILED(FindFormat(extension.c_str(), &format)))
                    VM_RETURN_IF_FAILED(
                        addFormat(extension, u"Autodesk's file format (*.fbx)", {0, 1, 1, 1, 0}, &format));
                // Each name is inserted at the head, so names A and B of one writer end up as B,
                // A, and the next writer's names go in front of both.
                for (const std::u16string& name : names)
                    addVersion(format, Version{number, name, description});
                continue;
            }
            std::uint32_t format = 0;
            VM_RETURN_IF_FAILED(addFormat(
                extension, description, writer.isFbx ? FormatCaps{0, 1, 1, 1, 0} : FormatCaps{0, 1, 1, 0, 0}, &format));
            // A writer without any version names gets a single unnamed version, so that the format
            // can still be selected by an identifier.
            if (names.empty() && (writer.isFbx || writer.versions.empty()))
                addVersion(format, Version{number, u"", description});
            for (const std::u16string& name : names)
                addVersion(format, Version{number, name, description});
        }
        return S_OK;
    }

    static std::u16string widened(const std::string& text)
    {
        std::u16string wide;
        // The step through unsigned char keeps bytes above 127 from being sign-extended: byte 0xE9
        // becomes 0x00E9, not 0xFFE9.
        for (const char c : text)
            wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
        return wide;
    }

    // Adds a format without versions; the caller adds those afterwards through the returned index.
    // The index is the table size before the push, which keeps keys_ and formats_ in step.
    HRESULT addFormat(const std::u16string& extension, const std::u16string& description, FormatCaps caps,
                      std::uint32_t* index)
    {
        if (keys_.count(extension))
            return E_UNEXPECTED;
        *index = static_cast<std::uint32_t>(formats_.size());
        keys_.emplace(extension, *index);
        formats_.push_back(Format{caps, extension, description, {}});
        return S_OK;
    }

    void addVersion(std::uint32_t format, Version version)
    {
        auto& versions = formats_[format].versions;
        // Shifts the versions already listed by one, so a version's index is settled only when
        // init is done; its number does not change.
        versions.insert(versions.begin(), std::move(version));
    }

    // An own format has exactly one version, with number 0, no name and the description of the
    // format itself.
    HRESULT addOwn(const char16_t* extension, const char16_t* description, FormatCaps caps)
    {
        if (keys_.count(extension))
            return E_UNEXPECTED;
        Format format{caps, extension, description, {}};
        format.versions.push_back(Version{0, u"", description});
        keys_.emplace(extension, static_cast<std::uint32_t>(formats_.size()));
        formats_.push_back(std::move(format));
        return S_OK;
    }

    // Gives a pointer into the table, not a copy; it stays valid because nothing is added after
    // init.
    HRESULT versionAt(std::uint32_t index, std::uint32_t version, const Version** out) const
    {
        if (index >= formats_.size())
            return E_INVALIDARG;
        if (version >= formats_[index].versions.size())
            return E_FAIL;
        *out = &formats_[index].versions[version];
        return S_OK;
    }

    FormatsProviderType type_ = Orvanta::ImportExport::kExportFormats;
    std::vector<Format> formats_;
    // Maps an extension to its position in formats_. Entries are never removed, so the positions
    // hold.
    std::unordered_map<std::u16string, std::uint32_t> keys_;
};

} // namespace

HRESULT createFormatsProvider(std::int32_t type, IFormatsProvider** out)
{
    if (type != 0 && type != 1)
        return E_INVALIDARG;
    return createObject<IFormatsProvider, FormatsProvider>(out, type);
}

// The capacity counts units and must include the terminator: "obj" needs 4. Text that does not fit
// is refused rather than cut, and the buffer is then left untouched.
HRESULT copyText(const std::u16string& text, char16_t* buffer, std::uint32_t capacity)
{
    if (!buffer || text.size() + 1 > capacity)
        return E_FAIL;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return S_OK;
}

// Replaces blanks, zero units and everything beyond ASCII one for one, so the length stays the
// same. A character stored as a surrogate pair becomes two underscores.
std::u16string sanitizedName(const std::u16string& text)
{
    std::u16string result = text;
    for (char16_t& c : result)
        if (c == u' ' || c < 1 || c > 127)
            c = u'_';
    return result;
}

std::string narrowAscii(const std::u16string& text) { return utf16ToUtf8(std::u16string_view(text)); }

// Reads a fixed-size field that may lack a terminator. Without one within the capacity the result
// is empty, not the cut text, so callers cannot tell such a field from an empty one.
std::u16string fixedText(const char16_t* field, std::size_t capacity)
{
    std::size_t n = 0;
    while (n < capacity && field[n])
        ++n;
    return n == capacity ? std::u16string() : std::u16string(field, n);
}

std::string numberFormatOf(const XmlModelExportParams& params)
{
    std::size_t n = 0;
    while (n < sizeof params.numberFormat && params.numberFormat[n])
        ++n;
    return n == sizeof params.numberFormat ? std::string() : std::string(params.numberFormat, n);
}

// Accepts a printf format with exactly one floating-point conversion, which is what a call passing
// a single double needs. "%.6f" and "%8.3lf%%" pass; "%d", "%s" and "%f %f" do not, nor does
// "%*f", whose star would take a further argument.
bool isNumberFormat(const std::string& format)
{
    std::size_t conversions = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        // A doubled percent sign prints as text and takes no argument, so it is not counted.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        ++i;
        while (i < format.size() && std::strchr("-+ #0", format[i]))
            ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9')
            ++i;
        if (i < format.size() && format[i] == '.') {
            ++i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9')
                ++i;
        }
        // One "l" makes no difference to a double. A capital "L" would ask for a long double and
        // fails the test below.
        if (i < format.size() && format[i] == 'l')
            ++i;
        if (i >= format.size() || !std::strchr("eEfFgGaA", format[i]))
            return false;
        ++conversions;
    }
    return conversions == 1;
}

// Checks that every index names an existing vertex. A count of zero passes even with a null array.
HRESULT checkTriangleIndices(std::uint32_t count, const std::int32_t* indices, std::uint32_t vertexCount)
{
    if (count && !indices)
        return E_INVALIDARG;
    // The product is computed in size_t, because in 32 bits it would wrap from 1431655766
    // triangles on and leave most indices unchecked.
    for (std::size_t i = 0; i < std::size_t(count) * 3; ++i)
        if (indices[i] < 0 || static_cast<std::uint32_t>(indices[i]) >= vertexCount)
            return E_INVALIDARG;
    return S_OK;
}

} // namespace vm::importexport
