// The "model" element and the data files of a model document.
#include "applications/core/entities/data_paths.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/temporary_file_write.h"
#include "applications/core/text/element_numbers.h"
#include "applications/core/text/xml_text_codec.h"
#include "applications/document/model/model_document_object.h"
#include "platform/file_io.h"
#include "platform/file_system.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <string_view>

namespace vm {

namespace {

// ---------------------------------------------------------------------------
// File names

HRESULT appendRenderSampleSuffix(const char16_t* path, StringHolder& out)
{
    // The suffix goes after the whole main file name, extension included: "a.dat" gives
    // "a.dat_rnd.dat". saveData and loadData both come through here, so the sample's name is not
    // stored in the element and a changed suffix would leave existing samples unfound.
    VM_RETURN_IF_FAILED(setString(out, path));
    return appendString(out, u"_rnd.dat");
}

// Calls visit(code, key, tag, name) for each cache entry file of the
// container in DATA_FOLDER: the present entries of every part (mesh,
// colours, texture map), then every layer of every texture page; the first
// failure ends the walk. The texture map is present by the part's own
// flag, or with `mapByCompleteness` when every part is textured.
template <class Visit>
HRESULT forEachItemFile(IReconstruction* reconstruction, const char16_t* dataFolder, bool mapByCompleteness,
                        Visit&& visit)
{
    const std::uint32_t count = reconstruction->getModelCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<IModelObject> model;
        VM_RETURN_IF_FAILED(reconstruction->getModel(i, model.put()));
        const GUID id = model->getModelId();
        // Each entry pairs a cache entry code with whether this part holds that item. The code
        // ends up both in the file name and in the cache key, so save and load must walk the same
        // codes to meet at the same files.
        const struct {
            std::uint32_t code;
            bool present;
        } entries[3] = {
            {kPartMeshEntryCode, model->hasMesh() != 0},
            {kPartColoursEntryCode, model->hasColours() != 0},
            {kPartTextureMapEntryCode,
             mapByCompleteness ? reconstruction->allModelsTextured() : model->hasTextureMap() != 0},
        };
        for (const auto& entry : entries) {
            if (!entry.present)
                continue;
            StringHolder name;
            VM_RETURN_IF_FAILED(modelItemFileName(entry.code, id, dataFolder, name));
            // The part object itself is the cache key and the tag is 0, since a part has at most
            // one entry of each code. Texture pages below share one key and differ by tag instead.
            VM_RETURN_IF_FAILED(visit(entry.code, model.get(), 0, name));
        }
    }

    Holder<ITexturePageTable> pages;
    VM_RETURN_IF_FAILED(reconstruction->getTexturePageTable(pages.put()));
    // A container without a page table is normal, not an error: the walk then ends with the part
    // entries already visited.
    if (!pages)
        return S_OK;
    const GUID id = reconstruction->getReconstructionId();
    const std::uint32_t pageCount = pages->getPageCount();
    const std::uint32_t layers = pages->getLayerCount();
    for (std::uint32_t p = 0; p < pageCount; ++p) {
        for (std::uint32_t q = 0; q < layers; ++q) {
            StringHolder name;
            VM_RETURN_IF_FAILED(modelTextureFileName(p, q, id, dataFolder, name));
            // The file name takes page and image apart, while the cache tag packs them as q + p ×
            // 256. Page 2, image 1 is file "_tex2_1.dat" and tag 513. Tags stay distinct as long
            // as a page has at most 256 layers; layer 256 of page 0 would share tag 256 with layer
            // 0 of page 1.
            VM_RETURN_IF_FAILED(visit(kTexturePageEntryCode, pages.get(), texturePageSubIndex(q, p), name));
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
    // The decimal code follows the id digits without a separator. The name still splits one way
    // because the id part is always 32 characters: code 12 gives "model", 32 digits, then
    // "12.dat".
    return formatString(out, u"%ls\\model%ls%i.dat", dataFolder, g, static_cast<int>(code));
}

HRESULT modelTextureFileName(std::uint32_t page, std::uint32_t image, const GUID& reconstructionId,
                             const char16_t* dataFolder, StringHolder& out)
{
    if (!dataFolder)
        return E_INVALIDARG;
    char16_t g[33];
    guidDigits(reconstructionId, g);
    // The id here is the container's, not a part's, because pages belong to the container as a
    // whole. Page comes before image, the reverse of the argument order of texturePageSubIndex.
    return formatString(out, u"%ls\\model%ls_tex%i_%i.dat", dataFolder, g, static_cast<int>(page),
                        static_cast<int>(image));
}

// Null clears the name, after which WriteElement refuses to save until a new one is set.
HRESULT ModelDocument::SetFileName(const char16_t* name)
{
    if (!name) {
        dataFileName_.reset();
        return S_OK;
    }
    // The text is copied before the member is replaced, so a failed copy keeps the previous name
    // and `name` may point into the current one. Whatever the copy's failure code, the caller sees
    // E_OUTOFMEMORY.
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

    // The element is put together in memory and handed to the writer in one call, so a failure
    // while building it leaves nothing in the project XML. `escaped` is scratch space used for
    // both strings; each result is appended to `line` before the next call reuses it.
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
    // The names must match the tables in StoredModelElement::readItem letter for letter,
    // "unwrappLargeTriRemThr" included, because a name unknown there is skipped without an error.
    // The 'e' format carries 17 significant digits, enough to bring a double back exactly; the
    // threshold, written with 'f', keeps six decimals.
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
        // Each pass first closes the quote left open by the attribute before it, starting with
        // fileName's. The last value is closed by the text appended after the loop, so an
        // attribute added to the table needs no quote handling of its own.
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
    // The terminating zero makes the builder's bytes a C string for writeXmlLine.
    VM_RETURN_IF_FAILED(line.putByte(0));
    VM_RETURN_IF_FAILED(writer->writeXmlLine(line.text()));
    // The data files follow the XML line, so when they fail the element has already been written
    // and the returned error is what tells the caller that the save is incomplete.
    return saveData(path, context);
}

// Writes the container's stream, then exports the cached items, then writes the render sample.
// Each file is also registered with the save context, which is how the project learns that it
// belongs to the save.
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
    // From the suspended flush to resumeFlush, errors are carried in `hr` instead of returned. An
    // early return in between would leave the cache suspended.
    if (SUCCEEDED(hr))
        hr = writeFileThroughTemporary(path,
                                       [&](IStream* stream) { return reconstruction_->writeReconstruction(stream); });

    // The name is registered even when there is no cache or the cache answers E_NOTIMPL, so an
    // item file already in the data folder stays listed. Any other export failure ends the walk.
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

    // Resumes only what was really suspended, and does so after failures too. A failed resume
    // replaces an earlier error, so a save whose index could not be flushed does not report
    // success.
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
    // Tested again because the rebuild may have left the member null. From here on a sample
    // exists, and failing to register or write it does fail the save.
    if (!renderSample_)
        return S_OK;
    StringHolder samplePath;
    VM_RETURN_IF_FAILED(appendRenderSampleSuffix(path, samplePath));
    VM_RETURN_IF_FAILED(context->AddSavedFile(stringText(samplePath)));
    return writeFileThroughTemporary(stringText(samplePath),
                                     [&](IStream* stream) { return renderSample_->save(stream); });
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// The attributes of a stored model element, as read.
struct StoredModelElement {
    // Values are collected here first and reach the document only after its data has loaded, so
    // the order of attributes in the element does not matter. A repeated attribute overwrites the
    // earlier one.
    StringHolder readName;
    StringHolder path;
    // Set apart from the text so that name="" counts as named, while an element lacking the
    // attribute is refused by ReadElement.
    bool named = false;
    double unwrappedArea = 0, minimalTexelSize = 0, texturesUtilization = 0, texelSize = 0, averageEdgeLength = 0,
           minimalAdaptiveTexelSize = 0, maximalAdaptiveTexelSize = 0;
    // Held as a double so that it fits the table of reals; ReadElement narrows it to float.
    double threshold = 0;
    std::int32_t chartsGutterSize = 0, cleanMark = 0;
    // The initial values equal the fallbacks in readItem's tables, so a missing attribute and an
    // unreadable one give the same result. For the styles that is "unset" rather than 0. Keep both
    // places in step.
    std::int32_t texturingStyle = static_cast<std::int32_t>(kUnsetModelStyle);
    std::int32_t unwrappingStyle = static_cast<std::int32_t>(kUnsetModelStyle);

    // One name-value item; unknown attributes are ignored, unreadable
    // numbers take their fallback.
    HRESULT readItem(IProjectLoadContext* context, const char* attribute, const char16_t* value)
    {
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
        if (std::strcmp(attribute, "name") == 0) {
            named = true;
            return setString(readName, value ? value : u"");
        }
        if (std::strcmp(attribute, "fileName") == 0) {
            const char16_t* stored = value ? value : u"";
            // A stored name with a backslash is a path for the context to resolve; a bare one is
            // looked up in the data folder. With folder "D:\p", "m.dat" becomes "D:\p\m.dat"
            // before normalising, while "sub\m.dat" goes to ResolveDataFile.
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
                // The fallback is written explicitly, so an earlier value of the same attribute
                // does not survive an unreadable later one.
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
    }
};

} // namespace

// Collects the attributes, loads the data files, then applies name and parameters. Loading must
// come before setName because loadData ends by assigning a default name, which would otherwise
// replace the stored one. `name` receives its string only once every setter has succeeded.
HRESULT ModelDocument::ReadElement(IXmlPullReader* reader, IProjectLoadContext* context, IString** name)
{
    if (!reader || !context)
        return E_INVALIDARG;
    StoredModelElement e;
    VM_RETURN_IF_FAILED(
        forEachChildItem(reader, [&](std::uint32_t kind, const char* attribute, const char16_t* value) -> HRESULT {
            if (kind != ItemNameValue || !attribute)
                return S_OK;
            return e.readItem(context, attribute, value);
        }));

    if (e.path)
        VM_RETURN_IF_FAILED(SetFileName(stringText(e.path)));
    VM_RETURN_IF_FAILED(loadData(stringText(e.path), context));

    if (!name)
        return E_POINTER;
    *name = nullptr;
    if (!e.named)
        return E_FAIL;
    VM_RETURN_IF_FAILED(setName(stringText(e.readName)));
    // As read: the setter's rule for a zero edge length does not apply.
    VM_RETURN_IF_FAILED(setUnwrappedArea(e.unwrappedArea));
    VM_RETURN_IF_FAILED(setUnwrapLargeTriangleRemovalThr(static_cast<float>(e.threshold)));
    VM_RETURN_IF_FAILED(setMinimalTexelSize(e.minimalTexelSize));
    VM_RETURN_IF_FAILED(setTexturesUtilization(e.texturesUtilization));
    VM_RETURN_IF_FAILED(setTexelSize(e.texelSize));
    VM_RETURN_IF_FAILED(setChartsGutterSize(static_cast<std::uint32_t>(e.chartsGutterSize)));
    // Written straight to the property set: setAverageEdgeLength would turn a stored 0 into
    // kAverageEdgeLengthEpsilon, and the next save would then write that instead of 0.
    VM_RETURN_IF_FAILED(properties_->SetDouble(u"sm_averageEdgeLength", e.averageEdgeLength));
    VM_RETURN_IF_FAILED(setTexturingStyle(static_cast<std::uint32_t>(e.texturingStyle)));
    VM_RETURN_IF_FAILED(setMinimalAdaptiveTexelSize(e.minimalAdaptiveTexelSize));
    VM_RETURN_IF_FAILED(setMaximalAdaptiveTexelSize(e.maximalAdaptiveTexelSize));
    VM_RETURN_IF_FAILED(setUnwrappingStyle(static_cast<std::uint32_t>(e.unwrappingStyle)));
    VM_RETURN_IF_FAILED(properties_->SetInt32(u"sm_cleanMark", e.cleanMark));
    *name = e.readName.detach();
    return S_OK;
}

// Reads the container from `path`, ties the cache entries to their files and picks up the render
// sample if there is one. Failures of the container or the bindings fail the load; a sample that
// cannot be opened or read does not.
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
    // The member changes only after the container has been read completely, so an unreadable file
    // leaves the previous one attached. A failure further down returns with the new container
    // already in place.
    reconstruction_ = reconstruction;

    const char16_t* dataFolder = context->GetDataFolder();
    const auto bind = [&](std::uint32_t code, IUnknown* key, std::uint32_t tag, const StringHolder& name) {
        // Pages of an older model are collected from its parts' maps into
        // the cache while it loads; the project holds no file for them, and
        // a link would hide the collected page.
        if (code == kTexturePageEntryCode && fileExists(stringText(name)) != S_OK)
            return S_OK;
        // As in exportItem, a missing or disabled cache is no error and the file is still
        // registered, which keeps it among the project's referenced files.
        if (cache) {
            const HRESULT linked = cache->setLink(0, code, key, tag, stringText(name));
            if (FAILED(linked) && linked != E_NOTIMPL)
                return linked;
        }
        return context->AddReferencedFile(stringText(name));
    };
    // Texture maps are bound when every part is textured, not by each
    // part's own flag.
    VM_RETURN_IF_FAILED(forEachItemFile(reconstruction_.get(), dataFolder, true, bind));

    // A missing, unreadable or foreign sample leaves the document without
    // one; checkDisplayLimit then has it rebuilt.
    renderSample_.reset();
    StringHolder samplePath;
    VM_RETURN_IF_FAILED(appendRenderSampleSuffix(path, samplePath));
    Holder<IStream> sampleFile;
    if (SUCCEEDED(createFileStream(sampleFile.put(), stringText(samplePath), 0))) {
        // Registered as soon as it opens, before its content is known, so an unreadable sample is
        // still a referenced file. A failure to register, unlike a failure to read, ends the load.
        VM_RETURN_IF_FAILED(context->AddReferencedFile(stringText(samplePath)));
        Holder<IRenderSample> sample;
        if (SUCCEEDED(readRenderSample(sampleFile.get(), sample.put())))
            renderSample_ = sample;
    }
    return assignModelDefaultName();
}

} // namespace vm
