// The "model" element and the data files of a model document.
#include "applications/core/entities/data_paths.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/own_stream.h"
#include "applications/core/text/xml_text_codec.h"
#include "applications/document/model/model_document_object.h"
#include "platform/file_io.h"

#include <cctype>
#include <charconv>
#include <string_view>
#include <cstring>

namespace vm {

namespace {

// ---------------------------------------------------------------------------
// File names

void putHex(char16_t*& p, std::uint32_t value, int digits)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    for (int k = digits - 1; k >= 0; --k)
        *p++ = kDigits[(value >> (4 * k)) & 0xF];
}

// The 32 upper-case hexadecimal digits: Data1, Data2, Data3, then the
// bytes of Data4.
void guidDigits(const GUID& g, char16_t (&out)[33])
{
    char16_t* p = out;
    putHex(p, g.Data1, 8);
    putHex(p, g.Data2, 4);
    putHex(p, g.Data3, 4);
    for (std::uint8_t b : g.Data4)
        putHex(p, b, 2);
    *p = 0;
}

HRESULT appendRenderSampleSuffix(const char16_t* path, StringHolder& out)
{
    VM_RETURN_IF_FAILED(setString(out, path));
    return appendString(out, u"_rnd.dat");
}

// ---------------------------------------------------------------------------
// Writing a file under a temporary name

// A write stream over a file handle it does not own.
class HandleStreamBase : public OwnStream {
public:
    void setHandle(FileHandle file) { file_ = file; }
    HRESULT Read(void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override
    {
        std::uint32_t done = 0;
        const HRESULT hr = writeFile(file_, buffer, size, &done);
        if (written)
            *written = done;
        return hr;
    }
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) override
    {
        return seekFile(file_, move, origin, position);
    }
    HRESULT SetSize(std::uint64_t size) override { return truncateFile(file_, size); }
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override
    {
        std::uint64_t size = 0;
        VM_RETURN_IF_FAILED(fileSize(file_, &size));
        return fillStreamStat(record, flag, size, kFileStreamWrite);
    }

protected:
    HandleStreamBase() = default;
    ~HandleStreamBase() = default;

private:
    FileHandle file_ = kInvalidFileHandle;
};

bool isMissing(HRESULT hr)
{
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// `body(stream)` writes the new content into "<target>.new", created
// exclusively (a stale entry of that name, a link included, is removed
// first and never followed), which then replaces the target. A failure
// removes the temporary file and leaves the target as it was.
template <class Body>
HRESULT writeThroughTemporary(const char16_t* target, Body&& body)
{
    StringHolder temporary;
    VM_RETURN_IF_FAILED(setString(temporary, target));
    VM_RETURN_IF_FAILED(appendString(temporary, u".new"));
    const HRESULT removed = deleteFile(stringText(temporary));
    if (FAILED(removed) && !isMissing(removed))
        return removed;
    FileHandle file = kInvalidFileHandle;
    VM_RETURN_IF_FAILED(openFile(stringText(temporary), GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, &file));
    HRESULT hr;
    {
        EmbeddedStream<HandleStreamBase> stream;
        stream.setHandle(file);
        hr = body(static_cast<IStream*>(&stream));
    }
    closeFile(file);
    if (SUCCEEDED(hr))
        hr = moveFileReplacing(stringText(temporary), target);
    if (FAILED(hr))
        (void)deleteFile(stringText(temporary));
    return hr;
}

// ---------------------------------------------------------------------------
// The element's numbers, formatted and parsed without a locale

HRESULT appendText(TextBuilder& b, const char* text) { return b.appendBytes(text, std::strlen(text)); }

HRESULT appendScientific(TextBuilder& b, double value)
{
    char digits[64];
    const auto r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific, 16);
    if (r.ec != std::errc())
        return E_FAIL;
    return b.appendBytes(digits, static_cast<std::uint64_t>(r.ptr - digits));
}

HRESULT appendFixed(TextBuilder& b, double value)
{
    char digits[400];
    const auto r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    if (r.ec != std::errc())
        return E_FAIL;
    return b.appendBytes(digits, static_cast<std::uint64_t>(r.ptr - digits));
}

HRESULT appendInteger(TextBuilder& b, std::int32_t value)
{
    char digits[16];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    return b.appendBytes(digits, static_cast<std::uint64_t>(r.ptr - digits));
}

// The attribute's leading ASCII text, at most 63 characters; a character
// outside ASCII ends it.
void narrowNumber(const char16_t* value, char (&out)[64])
{
    std::size_t n = 0;
    if (value)
        for (; value[n] && value[n] < 0x80 && n + 1 < sizeof out; ++n)
            out[n] = static_cast<char>(value[n]);
    out[n] = 0;
}

const char* skipBlanks(const char* p)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    return p;
}

// As a "%lf" conversion reads it: blanks, a sign, then the longest number
// that follows. False when there is none.
bool parseDouble(const char16_t* value, double* out)
{
    char text[64];
    narrowNumber(value, text);
    const char* p = skipBlanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p == '+' || *p == '-')
        return false;
    double v = 0;
    const auto r = std::from_chars(p, text + std::strlen(text), v, std::chars_format::general);
    if (r.ptr == p)
        return false;
    *out = negative ? -v : v;
    return true;
}

// As a "%i" conversion reads it: blanks, a sign, then "0x" for
// hexadecimal, a leading 0 for octal, else decimal; the value is cut to 32
// bits as an int would be.
bool parseInteger(const char16_t* value, std::int32_t* out)
{
    char text[64];
    narrowNumber(value, text);
    const char* p = skipBlanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(p[2]))) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    std::uint64_t v = 0;
    const char* end = text + std::strlen(text);
    const auto r = std::from_chars(p, end, v, base);
    if (r.ptr == p)
        return false;
    if (r.ec == std::errc::result_out_of_range)
        v = negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
    const std::uint64_t signedValue = negative ? (~v + 1) : v;
    *out = static_cast<std::int32_t>(static_cast<std::uint32_t>(signedValue));
    return true;
}

// Calls visit(code, key, tag, name) for each cache item file of the
// container in DATA_FOLDER: the present items of every model, then every
// image of every texture page; the first failure ends the walk. The third
// model item is present by the model's own flag, or with
// `thirdByCompleteness` by the container's completeness.
template <class Visit>
HRESULT forEachItemFile(IReconstruction* reconstruction, const char16_t* dataFolder, bool thirdByCompleteness,
                        Visit&& visit)
{
    const std::uint32_t count = reconstruction->getModelCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<IModelObject> model;
        GUID id{};
        VM_RETURN_IF_FAILED(reconstruction->getModel(i, model.put()));
        VM_RETURN_IF_FAILED(model->getId(&id));
        for (std::uint32_t k = 0; k < 3; ++k) {
            const bool present = k < 2 || !thirdByCompleteness ? model->hasItem(k) : reconstruction->isCompleteA();
            if (!present)
                continue;
            StringHolder name;
            VM_RETURN_IF_FAILED(modelItemFileName(kModelItemCodes[k], id, dataFolder, name));
            VM_RETURN_IF_FAILED(visit(kModelItemCodes[k], model.get(), 0, name));
        }
    }

    Holder<ITextureSet> textures;
    GUID id{};
    VM_RETURN_IF_FAILED(reconstruction->getTextureSet(textures.put()));
    VM_RETURN_IF_FAILED(reconstruction->getId(&id));
    const std::uint32_t pages = textures->getPageCount();
    const std::uint32_t images = textures->getImageCount();
    for (std::uint32_t p = 0; p < pages; ++p) {
        for (std::uint32_t q = 0; q < images; ++q) {
            StringHolder name;
            VM_RETURN_IF_FAILED(modelTextureFileName(p, q, id, dataFolder, name));
            VM_RETURN_IF_FAILED(visit(kTextureItemCode, reconstruction, p * 256 + q, name));
        }
    }
    return S_OK;
}

} // namespace

HRESULT modelItemFileName(std::uint32_t code, const GUID& modelId, const char16_t* dataFolder, StringHolder& out)
{
    if (!dataFolder)
        return E_INVALIDARG;
    char16_t g[33];
    guidDigits(modelId, g);
    return formatString(out, u"%ls\\model%ls%i.dat", dataFolder, g, static_cast<int>(code));
}

HRESULT modelTextureFileName(std::uint32_t page, std::uint32_t image, const GUID& reconstructionId,
                             const char16_t* dataFolder, StringHolder& out)
{
    if (!dataFolder)
        return E_INVALIDARG;
    char16_t g[33];
    guidDigits(reconstructionId, g);
    return formatString(out, u"%ls\\model%ls_tex%i_%i.dat", dataFolder, g, static_cast<int>(page),
                        static_cast<int>(image));
}

HRESULT ModelDocument::SetFileName(const char16_t* name)
{
    if (!name) {
        dataFileName_.reset();
        return S_OK;
    }
    StringHolder copy;
    if (FAILED(setString(copy, name)))
        return E_OUTOFMEMORY;
    dataFileName_ = copy;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Writing

HRESULT ModelDocument::WriteElement(const char*, XmlTextWriter* writer, IProjectSaveContext* context)
{
    if (!writer || !context)
        return E_INVALIDARG;
    const char16_t* path = GetFileName();
    if (!path)
        return E_UNEXPECTED;

    TextBuilder line;
    TextBuilder escaped;
    const char* text = nullptr;
    VM_RETURN_IF_FAILED(appendText(line, "<model name=\""));
    VM_RETURN_IF_FAILED(appendXmlEscapedUtf8(escaped, getName(), &text));
    VM_RETURN_IF_FAILED(appendText(line, text));
    VM_RETURN_IF_FAILED(appendText(line, "\" fileName=\""));
    VM_RETURN_IF_FAILED(appendXmlEscapedUtf8(escaped, context->RelativeFileName(path), &text));
    VM_RETURN_IF_FAILED(appendText(line, text));

    struct Attribute {
        const char* name;
        char format; // 'e' "%.16e", 'f' "%f", 'i' "%i"
        double real;
        std::int32_t integer;
    };
    const Attribute attributes[] = {
        {"unwrappedArea", 'e', getUnwrappedArea(), 0},
        {"unwrappLargeTriRemThr", 'f', static_cast<double>(getUnwrapLargeTriangleRemovalThr()), 0},
        {"minimalTexelSize", 'e', getMinimalTexelSize(), 0},
        {"texturesUtilization", 'e', getTexturesUtilization(), 0},
        {"texelSize", 'e', getTexelSize(), 0},
        {"chartsGutterSize", 'i', 0, static_cast<std::int32_t>(getChartsGutterSize())},
        {"averageEdgeLength", 'e', getAverageEdgeLength(), 0},
        {"texturingStyle", 'i', 0, static_cast<std::int32_t>(getTexturingStyle())},
        {"minimalAdaptiveTexelSize", 'e', getMinimalAdaptiveTexelSize(), 0},
        {"maximalAdaptiveTexelSize", 'e', getMaximalAdaptiveTexelSize(), 0},
        {"unwrappingStyle", 'i', 0, static_cast<std::int32_t>(getUnwrappingStyle())},
        {"cleanMark", 'i', 0, static_cast<std::int32_t>(getCleanMark())},
    };
    for (const Attribute& a : attributes) {
        VM_RETURN_IF_FAILED(appendText(line, "\" "));
        VM_RETURN_IF_FAILED(appendText(line, a.name));
        VM_RETURN_IF_FAILED(appendText(line, "=\""));
        if (a.format == 'e')
            VM_RETURN_IF_FAILED(appendScientific(line, a.real));
        else if (a.format == 'f')
            VM_RETURN_IF_FAILED(appendFixed(line, a.real));
        else
            VM_RETURN_IF_FAILED(appendInteger(line, a.integer));
    }
    VM_RETURN_IF_FAILED(appendText(line, "\"  />\r\n"));
    VM_RETURN_IF_FAILED(line.putByte(0));
    VM_RETURN_IF_FAILED(writer->writeXmlLine(line.text()));
    return saveData(path, context);
}

HRESULT ModelDocument::saveData(const char16_t* path, IProjectSaveContext* context)
{
    if (!reconstruction_)
        return E_UNEXPECTED;
    const char16_t* dataFolder = context->GetDataFolder();
    IFileDiskCache* cache = host_ ? host_->diskCache() : nullptr;
    // One index write for the whole document, not one per item.
    const bool suspended = cache && SUCCEEDED(cache->suspendFlush());

    // The name is registered first: a failed write leaves the previous file
    // in place, and the project keeps it.
    HRESULT hr = context->AddSavedFile(path);
    if (SUCCEEDED(hr))
        hr = writeThroughTemporary(path, [&](IStream* stream) { return reconstruction_->save(stream); });

    const auto exportItem = [&](std::uint32_t code, IUnknown* key, std::uint32_t tag, const StringHolder& name) {
        if (cache) {
            const HRESULT exported = cache->exportEntry(0, code, key, tag, stringText(name));
            // A disabled cache holds nothing to hand over.
            if (FAILED(exported) && exported != E_NOTIMPL)
                return exported;
        }
        return context->AddSavedFile(stringText(name));
    };

    if (SUCCEEDED(hr))
        hr = forEachItemFile(reconstruction_.get(), dataFolder, false, exportItem);

    if (suspended) {
        const HRESULT resumed = cache->resumeFlush();
        if (FAILED(resumed))
            hr = resumed;
    }
    if (FAILED(hr))
        return hr;

    // The sample is derived data: a document without one (never built, or
    // loaded without a readable one) builds it now; when that cannot be
    // done the project is saved without it and the next load rebuilds it.
    if (!renderSample_)
        (void)rebuildRenderSample();
    if (!renderSample_)
        return S_OK;
    StringHolder samplePath;
    VM_RETURN_IF_FAILED(appendRenderSampleSuffix(path, samplePath));
    VM_RETURN_IF_FAILED(context->AddSavedFile(stringText(samplePath)));
    return writeThroughTemporary(stringText(samplePath),
                                 [&](IStream* stream) { return renderSample_->save(stream); });
}

// ---------------------------------------------------------------------------
// Reading

HRESULT ModelDocument::ReadElement(IXmlPullReader* reader, IProjectLoadContext* context, IString** name)
{
    if (!reader || !context)
        return E_INVALIDARG;
    StringHolder readName;
    StringHolder path;
    bool named = false;
    double unwrappedArea = 0, minimalTexelSize = 0, texturesUtilization = 0, texelSize = 0, averageEdgeLength = 0,
           minimalAdaptiveTexelSize = 0, maximalAdaptiveTexelSize = 0;
    double threshold = 0;
    std::int32_t chartsGutterSize = 0, cleanMark = 0;
    std::int32_t texturingStyle = static_cast<std::int32_t>(kUnsetModelStyle);
    std::int32_t unwrappingStyle = static_cast<std::int32_t>(kUnsetModelStyle);

    struct RealAttribute {
        const char* name;
        double* value;
    };
    const RealAttribute reals[] = {
        {"unwrappedArea", &unwrappedArea},
        {"unwrappLargeTriRemThr", &threshold},
        {"minimalTexelSize", &minimalTexelSize},
        {"texturesUtilization", &texturesUtilization},
        {"texelSize", &texelSize},
        {"averageEdgeLength", &averageEdgeLength},
        {"minimalAdaptiveTexelSize", &minimalAdaptiveTexelSize},
        {"maximalAdaptiveTexelSize", &maximalAdaptiveTexelSize},
    };
    struct IntegerAttribute {
        const char* name;
        std::int32_t* value;
        std::int32_t unreadable;
    };
    const IntegerAttribute integers[] = {
        {"chartsGutterSize", &chartsGutterSize, 0},
        {"texturingStyle", &texturingStyle, static_cast<std::int32_t>(kUnsetModelStyle)},
        {"unwrappingStyle", &unwrappingStyle, static_cast<std::int32_t>(kUnsetModelStyle)},
        {"cleanMark", &cleanMark, 0},
    };

    VM_RETURN_IF_FAILED(forEachChildItem(reader, [&](std::uint32_t kind, const char* attribute,
                                                     const char16_t* value) -> HRESULT {
        if (kind != ItemNameValue || !attribute)
            return S_OK;
        if (std::strcmp(attribute, "name") == 0) {
            named = true;
            return setString(readName, value ? value : u"");
        }
        if (std::strcmp(attribute, "fileName") == 0) {
            const char16_t* stored = value ? value : u"";
            if (std::u16string_view(stored).find(u'\\') != std::u16string_view::npos)
                return context->ResolveDataFile(stored, path.put());
            StringHolder joined;
            VM_RETURN_IF_FAILED(setString(joined, context->GetDataFolder()));
            VM_RETURN_IF_FAILED(appendString(joined, u"\\"));
            VM_RETURN_IF_FAILED(appendString(joined, stored));
            return normalizeDataPath(stringText(joined), path);
        }
        for (const RealAttribute& a : reals) {
            if (std::strcmp(attribute, a.name) == 0) {
                if (!parseDouble(value, a.value))
                    *a.value = 0;
                return S_OK;
            }
        }
        for (const IntegerAttribute& a : integers) {
            if (std::strcmp(attribute, a.name) == 0) {
                if (!parseInteger(value, a.value))
                    *a.value = a.unreadable;
                return S_OK;
            }
        }
        return S_OK;
    }));

    if (path)
        VM_RETURN_IF_FAILED(SetFileName(stringText(path)));
    VM_RETURN_IF_FAILED(loadData(stringText(path), context));

    if (!name)
        return E_POINTER;
    *name = nullptr;
    if (!named)
        return E_FAIL;
    VM_RETURN_IF_FAILED(setName(stringText(readName)));
    // As read: the setter's rule for a zero edge length does not apply.
    VM_RETURN_IF_FAILED(setUnwrappedArea(unwrappedArea));
    VM_RETURN_IF_FAILED(setUnwrapLargeTriangleRemovalThr(static_cast<float>(threshold)));
    VM_RETURN_IF_FAILED(setMinimalTexelSize(minimalTexelSize));
    VM_RETURN_IF_FAILED(setTexturesUtilization(texturesUtilization));
    VM_RETURN_IF_FAILED(setTexelSize(texelSize));
    VM_RETURN_IF_FAILED(setChartsGutterSize(static_cast<std::uint32_t>(chartsGutterSize)));
    VM_RETURN_IF_FAILED(properties_->SetDouble(u"sm_averageEdgeLength", averageEdgeLength));
    VM_RETURN_IF_FAILED(setTexturingStyle(static_cast<std::uint32_t>(texturingStyle)));
    VM_RETURN_IF_FAILED(setMinimalAdaptiveTexelSize(minimalAdaptiveTexelSize));
    VM_RETURN_IF_FAILED(setMaximalAdaptiveTexelSize(maximalAdaptiveTexelSize));
    VM_RETURN_IF_FAILED(setUnwrappingStyle(static_cast<std::uint32_t>(unwrappingStyle)));
    VM_RETURN_IF_FAILED(properties_->SetInt32(u"sm_cleanMark", cleanMark));
    *name = readName.detach();
    return S_OK;
}

HRESULT ModelDocument::loadData(const char16_t* path, IProjectLoadContext* context)
{
    loadMarker_ = 0x7FFFFFFF;
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(createFileStream(file.put(), path, 0));
    VM_RETURN_IF_FAILED(context->AddReferencedFile(path));
    IFileDiskCache* cache = host_ ? host_->diskCache() : nullptr;
    Holder<IReconstruction> reconstruction;
    VM_RETURN_IF_FAILED(loadReconstruction(file.get(), cache, reconstruction.put()));
    file.reset();
    reconstruction_ = reconstruction;

    const char16_t* dataFolder = context->GetDataFolder();
    const auto bind = [&](std::uint32_t code, IUnknown* key, std::uint32_t tag, const StringHolder& name) {
        if (cache) {
            const HRESULT linked = cache->setLink(0, code, key, tag, stringText(name));
            if (FAILED(linked) && linked != E_NOTIMPL)
                return linked;
        }
        return context->AddReferencedFile(stringText(name));
    };
    // The third item is bound by the container's completeness, not by the
    // model's own flag.
    VM_RETURN_IF_FAILED(forEachItemFile(reconstruction_.get(), dataFolder, true, bind));

    // A missing, unreadable or foreign sample leaves the document without
    // one; checkDisplayLimit then has it rebuilt.
    renderSample_.reset();
    StringHolder samplePath;
    VM_RETURN_IF_FAILED(appendRenderSampleSuffix(path, samplePath));
    Holder<IStream> sampleFile;
    if (SUCCEEDED(createFileStream(sampleFile.put(), stringText(samplePath), 0))) {
        VM_RETURN_IF_FAILED(context->AddReferencedFile(stringText(samplePath)));
        Holder<IRenderSample> sample;
        if (SUCCEEDED(readRenderSample(sampleFile.get(), sample.put())))
            renderSample_ = sample;
    }
    return assignModelDefaultName();
}

} // namespace vm
