/*
 * Ties an ortho projection to its export settings and region, and moves them between the project's
 * XML, its data files and the disk cache. On loading, ReadElement gathers the attributes, loadData
 * opens the projection and links its companion files into the cache, and initSettings reads the
 * settings through that link or builds defaults. On saving, WriteElement completes missing records
 * and writes the XML line and projection file, then saveData writes the settings and exports the
 * layers. A snapshot of the serialised settings connects the two directions and lets a save skip
 * an unchanged file.
 */
#include "applications/document/ortho/ortho_document.h"

#include "applications/core/containers/growable_array.h"
#include "applications/core/entities/data_paths.h"
#include "applications/core/geometry/box_tables.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/core/streams/temporary_file_write.h"
#include "applications/core/text/element_numbers.h"
#include "applications/core/text/guid_text.h"
#include "applications/core/text/xml_text_codec.h"
#include "applications/core/xml/xml_pull_reader.h"
#include "applications/core/xml/xml_text_writer.h"
#include "platform/file_system.h"

#include <cstring>
#include <string_view>

namespace vm {

namespace {

// Both tables share one order, which is also the argument order of setVolumes: index 2 is
// sop_area2d in the properties and area2d in the XML. They have to be changed together, or values
// would move to another name on a save or load.
constexpr const char16_t* kVolumeKeys[4] = {u"sop_cutVolume", u"sop_fillVolume", u"sop_area2d", u"sop_area3d"};
constexpr const char* kVolumeAttributes[4] = {"cutVolume", "fillVolume", "area2d", "area3d"};
// The bytes a settings file may hold for the snapshot.
constexpr std::uint64_t kMaxSettingsBytes = 1u << 24;

// The tables are computed on the first call and shared by all documents; initialisation of a local
// static is thread-safe in C++.
const BoxTables& boxTables()
{
    static const BoxTables tables = [] {
        BoxTables t{};
        initBoxTables(t);
        return t;
    }();
    return tables;
}

// A document may exist without a projection, settings or region: the factory makes it with none of
// them and loading fills them in. Methods that can be called in that state therefore test the
// holders first.
class OrthoDocument final : public ComObject<OrthoDocument, IOrthoDocument, IEntity, IXmlPersistentEntity> {
public:
    HRESULT init(OrthoDocumentHost* host)
    {
        host_ = host;
        // The property set is made here, so setVolumes and getVolumes can use properties_ without
        // a null test.
        return createPropertySet(properties_.put());
    }

    // IEntity.
    const GUID* GetTypeId() override { return &kOrthoDocumentTypeId; }
    const char* GetTypeName() override { return kOrthoDocumentTypeName; }

    // IXmlPersistentEntity.
    const char16_t* GetFileName() override { return stringText(dataFileName_); }
    HRESULT SetFileName(const char16_t* name) override
    {
        // A null name clears the stored one, after which WriteElement refuses to save.
        if (!name) {
            dataFileName_.reset();
            return S_OK;
        }
        return setString(dataFileName_, name);
    }
    HRESULT WriteElement(const char* elementName, XmlTextWriter* writer, IProjectSaveContext* context) override;
    HRESULT ReadElement(IXmlPullReader* reader, IProjectLoadContext* context, IString** name) override;

    // IOrthoDocument.
    GUID* getId(GUID* out) override
    {
        // The result is zeroed first, so a document without a projection answers with the zero
        // GUID.
        if (out) {
            *out = GUID{};
            if (projection_)
                (void)projection_->GetId(out);
        }
        return out;
    }
    GUID* getComponentId(GUID* out) override
    {
        if (out) {
            *out = GUID{};
            if (projection_)
                (void)projection_->GetSourceModelId(out);
        }
        return out;
    }
    const char16_t* getName() override
    {
        // The name is kept in the export settings and not in the document, so there is none until
        // those settings exist.
        return exportSettings_ ? stringText(exportSettings_->getRecord()->name) : nullptr;
    }
    HRESULT setName(const char16_t* name) override
    {
        if (!exportSettings_)
            return E_UNEXPECTED;
        return setString(exportSettings_->getRecord()->name, name ? name : u"");
    }
    HRESULT getOrthoProjection(IOrthoProjection** out) override { return handOut(projection_, out); }
    HRESULT getExportSettings(IOrthoParameters** out) override { return handOut(exportSettings_, out); }
    HRESULT getRegionRecord(IReconstructionRegion** out) override { return handOut(region_, out); }
    HRESULT setVolumes(double cut, double fill, double area2d, double area3d) override
    {
        const double values[4] = {cut, fill, area2d, area3d};
        // A failure stops the loop and leaves the volumes before it already changed.
        for (int k = 0; k < 4; ++k)
            VM_RETURN_IF_FAILED(properties_->SetDouble(kVolumeKeys[k], values[k]));
        return S_OK;
    }
    HRESULT getVolumes(double out[4]) override
    {
        if (!out)
            return E_POINTER;
        // A volume that was not set comes back as kUnsetOrthoVolume, which a save then writes out
        // like any other value.
        for (int k = 0; k < 4; ++k)
            out[k] = properties_->GetDouble(kVolumeKeys[k], kUnsetOrthoVolume);
        return S_OK;
    }
    HRESULT getRegionExtents(double out[3]) override
    {
        if (!out)
            return E_POINTER;
        if (!region_ || !exportSettings_)
            return E_UNEXPECTED;
        const std::uint32_t code = exportSettings_->getRecord()->boxSideConerIndex;
        // The table has 24 orientations; a code read from a file may not.
        if (code > 23)
            return E_INVALIDARG;
        const BoxTables& tables = boxTables();
        const double* scales = region_->getRegionBlock()->widthHeightDepth;
        // For each output axis the orientation gives an axis code, and axisOfCode turns it into an
        // index into width, height and depth. If that index is 2 for k = 0, out[0] is the region's
        // depth.
        for (int k = 0; k < 3; ++k)
            out[k] = scales[tables.axisOfCode[tables.orientations[code][k]]];
        return S_OK;
    }
    HRESULT getScaledExtents(double out[2]) override
    {
        if (!out)
            return E_POINTER;
        double extents[3];
        // Success here also proves that exportSettings_ is set, which the dereference below needs.
        VM_RETURN_IF_FAILED(getRegionExtents(extents));
        const OrthoParametersRecord& r = *exportSettings_->getRecord();
        // The result is region units per pixel: an extent of 50 across a width of 1000 pixels
        // gives 0.05.
        out[0] = extents[0] / r.width;
        out[1] = extents[1] / r.height;
        return S_OK;
    }

    HRESULT initialise(IOrthoParameters* settings, IReconstructionRegion* region, IOrthoProjection* projection)
    {
        // The projection is required, while settings and region may be null, since WriteElement
        // makes whichever is missing. No snapshot is taken, so the first save writes the settings
        // file.
        if (!projection)
            return E_INVALIDARG;
        projection_.retain(projection);
        exportSettings_.retain(settings);
        region_.retain(region);
        countProjection();
        return S_OK;
    }

private:
    template <class I>
    static HRESULT handOut(const Holder<I>& held, I** out)
    {
        // An empty holder gives E_FAIL with a null result; otherwise the caller receives a
        // reference of its own and has to release it.
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!held)
            return E_FAIL;
        *out = held.get();
        (*out)->AddRef();
        return S_OK;
    }

    // Whether the projection has its colour (0) or depth (1) layer entry.
    bool hasLayerItem(std::uint32_t index) const
    {
        // This dereferences projection_, so it may be called only once a projection is set.
        return (index == 0 ? projection_->HasColorLayer() : projection_->HasDepthLayer()) != 0;
    }
    // The export settings' size is the projection's in pixels.
    void setSettingsSize(OrthoParametersRecord& record) const
    {
        std::uint32_t width = 0, height = 0;
        (void)projection_->GetSize(&width, &height);
        record.width = width;
        record.height = height;
    }

    // Tells the host about a projection. It is called when a document is given one and when a load
    // has got as far as its file, including loads that then fail.
    void countProjection()
    {
        if (host_)
            host_->countOrthoProjection();
    }
    // Null when there is no host, so callers have to test the result before using it.
    IFileDiskCache* cache() const { return host_ ? host_->diskCache() : nullptr; }

    HRESULT saveData(IProjectSaveContext* context);
    HRESULT loadData(const char16_t* path, const GUID& expectedId, IProjectLoadContext* context);
    HRESULT initSettings();
    HRESULT buildDefaultSettings();
    HRESULT settingsBytes(GrowableArray<std::uint8_t>& out);
    HRESULT takeSnapshot();

    // A plain pointer without a reference, so the host has to outlive the document.
    OrthoDocumentHost* host_ = nullptr;
    Holder<IOrthoProjection> projection_;
    Holder<IOrthoParameters> exportSettings_;
    Holder<IReconstructionRegion> region_;
    StringHolder dataFileName_;
    Holder<IPropertySet> properties_;
    // The settings file's content as last loaded or written; a save
    // rewrites the file only when the settings now differ from it.
    GrowableArray<std::uint8_t> savedSettings_;
    // Tells a missing snapshot from an empty one. It stays false after default settings are built,
    // which makes the next save write them.
    bool haveSnapshot_ = false;
};

class OrthoEntityFactory final : public ComObject<OrthoEntityFactory, IEntityFactory> {
public:
    HRESULT init(OrthoDocumentHost* host)
    {
        host_ = host;
        return S_OK;
    }
    // The type id is ignored because this factory makes one kind of entity. The document comes
    // back without a projection, ready for ReadElement.
    HRESULT Create(const GUID&, IEntity** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Holder<IOrthoDocument> document;
        VM_RETURN_IF_FAILED((createObject<IOrthoDocument, OrthoDocument>(document.put(), host_)));
        // The query gives the caller its own reference, and the holder then drops the one from
        // creation; if the query fails, that frees the document.
        return document->QueryInterface(iidOf<IEntity>(), reinterpret_cast<void**>(out));
    }

private:
    OrthoDocumentHost* host_ = nullptr;
};

// ---------------------------------------------------------------------------
// Settings

HRESULT OrthoDocument::buildDefaultSettings()
{
    // Both records are built in locals and assigned together at the end, so a failure leaves the
    // members unchanged. No snapshot is taken, because nothing has been stored yet.
    Holder<IOrthoParameters> settings;
    VM_RETURN_IF_FAILED(createDefaultOrthoParameters(settings.put()));
    setSettingsSize(*settings->getRecord());
    Holder<IReconstructionRegion> region;
    VM_RETURN_IF_FAILED(createRegionFromProjection(projection_.get(), region.put()));
    exportSettings_ = settings;
    region_ = region;
    return S_OK;
}

HRESULT OrthoDocument::initSettings()
{
    Holder<IUnknown> key;
    VM_RETURN_IF_FAILED(projection_->QueryInterface(iidOf<IGuidValue>(), reinterpret_cast<void**>(key.put())));
    IFileDiskCache* files = cache();
    // Any answer other than S_OK counts as no stored settings, so a projection without a settings
    // file still opens, with defaults.
    if (!files || files->exists(kOrthoSettingsItem, key.get(), 0) != S_OK)
        return buildDefaultSettings();

    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(files->openEntryStream(kOrthoSettingsItem, key.get(), 0, stream.put()));
    Holder<IOrthoParameters> settings;
    VM_RETURN_IF_FAILED(createOrthoParametersFromXml(settings.put(), stream.get()));
    // The parameters and the region share one file, and the region reader has to start from the
    // beginning again.
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    Holder<IReconstructionRegion> region;
    VM_RETURN_IF_FAILED(createReconstructionRegionObject(stream.get(), region.put()));
    if (region->getHeader()->version == 1) {
        // An old record takes the projection's similarity.
        Holder<IReconstructionRegion> upgraded;
        SimilarityTransform similarity{};
        VM_RETURN_IF_FAILED(projection_->GetModelSimilarity(&similarity));
        // The block and centre of the old record are carried over; the similarity is the one new
        // part.
        VM_RETURN_IF_FAILED(
            createRegionRecord(upgraded.put(), *region->getRegionBlock(), region->getCentre(), similarity));
        region = upgraded;
    }
    exportSettings_ = settings;
    region_ = region;
    // The snapshot is made by serialising the loaded records again, not from the file's own bytes.
    // A save then compares two results of the same writer, so different formatting in the file or
    // the version 1 upgrade alone does not count as a change.
    return takeSnapshot();
}

// Serialises the parameters and then the region into one buffer, the content of a settings file.
// Both records have to be set: initSettings and WriteElement see to that before this runs.
HRESULT OrthoDocument::settingsBytes(GrowableArray<std::uint8_t>& out)
{
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createPagedMemoryStream(stream.put()));
    VM_RETURN_IF_FAILED(exportSettings_->writeXml(stream.get()));
    VM_RETURN_IF_FAILED(region_->save(stream.get()));
    std::uint64_t size = 0;
    // Seeking to the end yields the length, so the stream has to be rewound before it is read
    // back.
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_END, &size));
    // The limit of 2^24 bytes also keeps the size within the 32-bit count passed to readExactly.
    if (size > kMaxSettingsBytes)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    VM_RETURN_IF_FAILED(out.setSize(size));
    return size ? readExactly(stream.get(), out.data(), static_cast<std::uint32_t>(size)) : S_OK;
}

HRESULT OrthoDocument::takeSnapshot()
{
    // The bytes go to a local first, so a failure keeps the previous snapshot.
    GrowableArray<std::uint8_t> bytes;
    VM_RETURN_IF_FAILED(settingsBytes(bytes));
    savedSettings_ = std::move(bytes);
    haveSnapshot_ = true;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Writing

HRESULT OrthoDocument::WriteElement(const char*, XmlTextWriter* writer, IProjectSaveContext* context)
{
    if (!writer || !context)
        return E_INVALIDARG;
    if (!projection_)
        return E_UNEXPECTED;
    const char16_t* path = GetFileName();
    if (!path)
        return E_UNEXPECTED;
    // The settings file needs both records: a missing one is made from the
    // defaults, keeping the other as it is.
    if (!exportSettings_ && !region_) {
        // At this point a load or initialise has supplied the projection, and both defaults are
        // derived from it.
        VM_RETURN_IF_FAILED(buildDefaultSettings());
    } else if (!exportSettings_) {
        Holder<IOrthoParameters> settings;
        VM_RETURN_IF_FAILED(createDefaultOrthoParameters(settings.put()));
        setSettingsSize(*settings->getRecord());
        exportSettings_ = settings;
    } else if (!region_) {
        VM_RETURN_IF_FAILED(createRegionFromProjection(projection_.get(), region_.put()));
    }

    GUID id{};
    VM_RETURN_IF_FAILED(projection_->GetId(&id));
    char idText[kGuidTextBytes];
    VM_RETURN_IF_FAILED(formatGuid(id, idText, sizeof idText));
    double volumes[4];
    VM_RETURN_IF_FAILED(getVolumes(volumes));

    TextBuilder line;
    // This builder is used for the name and again for the file name, so each escaped text is
    // appended to line before the next call.
    TextBuilder escaped;
    const char* text = nullptr;
    VM_RETURN_IF_FAILED(appendText(line, "<orthoprojection name=\""));
    VM_RETURN_IF_FAILED(appendXmlEscapedUtf8(escaped, getName(), &text));
    VM_RETURN_IF_FAILED(appendText(line, text));
    VM_RETURN_IF_FAILED(appendText(line, "\" fileName=\""));
    VM_RETURN_IF_FAILED(appendXmlEscapedUtf8(escaped, context->RelativeFileName(path), &text));
    VM_RETURN_IF_FAILED(appendText(line, text));
    VM_RETURN_IF_FAILED(appendText(line, "\" id=\""));
    VM_RETURN_IF_FAILED(appendText(line, idText));
    for (int k = 0; k < 4; ++k) {
        // Each pass first closes the quote left open by the attribute before it, starting with id;
        // the closing text after the loop ends the last one.
        VM_RETURN_IF_FAILED(appendText(line, "\" "));
        VM_RETURN_IF_FAILED(appendText(line, kVolumeAttributes[k]));
        VM_RETURN_IF_FAILED(appendText(line, "=\""));
        VM_RETURN_IF_FAILED(appendScientific(line, volumes[k]));
    }
    VM_RETURN_IF_FAILED(appendText(line, "\" />\r\n"));
    // The builder holds plain bytes, so the terminator is added before the text is passed on as a
    // string.
    VM_RETURN_IF_FAILED(line.putByte(0));
    VM_RETURN_IF_FAILED(writer->writeXmlLine(line.text()));

    VM_RETURN_IF_FAILED(context->AddSavedFile(path));
    VM_RETURN_IF_FAILED(
        writeFileThroughTemporary(path, [&](IStream* stream) { return projection_->Save(stream); }));
    return saveData(context);
}

// Saves the companion files under names built from the projection's id, so documents sharing a
// data folder do not overwrite one another's files. The settings are compared with the snapshot,
// while present layers are exported on every save.
HRESULT OrthoDocument::saveData(IProjectSaveContext* context)
{
    const char16_t* dataFolder = context->GetDataFolder();
    GUID id{};
    VM_RETURN_IF_FAILED(projection_->GetId(&id));

    // The settings file is written when it is missing or the settings
    // changed since they were loaded or last written.
    StringHolder settingsName;
    VM_RETURN_IF_FAILED(orthoItemFileName(kOrthoSettingsItem, id, dataFolder, settingsName));
    GrowableArray<std::uint8_t> bytes;
    VM_RETURN_IF_FAILED(settingsBytes(bytes));
    // The sizes are compared first, so memcmp reads equal lengths, and it is skipped for empty
    // buffers, whose data pointer may be null.
    const bool unchanged = haveSnapshot_ && bytes.size() == savedSettings_.size() &&
                           (bytes.size() == 0 || std::memcmp(bytes.data(), savedSettings_.data(), bytes.size()) == 0);
    // The existence test matters when the project is saved to another folder: the settings may be
    // unchanged while the new folder has no file yet.
    if (!unchanged || fileExists(stringText(settingsName)) != S_OK) {
        VM_RETURN_IF_FAILED(writeFileThroughTemporary(stringText(settingsName), [&](IStream* stream) {
            return bytes.size() ? writeExactly(stream, bytes.data(), static_cast<std::uint32_t>(bytes.size()))
                                : S_OK;
        }));
        // The snapshot is replaced after the write has succeeded, so a failed write is tried again
        // by the next save.
        savedSettings_ = std::move(bytes);
        haveSnapshot_ = true;
    }
    // The file is reported even when it was not rewritten, because it still belongs to the saved
    // project.
    VM_RETURN_IF_FAILED(context->AddSavedFile(stringText(settingsName)));

    Holder<IUnknown> key;
    VM_RETURN_IF_FAILED(projection_->QueryInterface(iidOf<IGuidValue>(), reinterpret_cast<void**>(key.put())));
    // The order follows hasLayerItem: index 0 is the colour layer and index 1 the depth layer.
    const std::uint32_t layerCodes[2] = {kOrthoFirstLayerItem, kOrthoSecondLayerItem};
    for (std::uint32_t k = 0; k < 2; ++k) {
        if (!hasLayerItem(k))
            continue;
        StringHolder name;
        VM_RETURN_IF_FAILED(orthoItemFileName(layerCodes[k], id, dataFolder, name));
        // A present layer is reported whether or not there is a cache to export it from.
        VM_RETURN_IF_FAILED(context->AddSavedFile(stringText(name)));
        if (IFileDiskCache* files = cache()) {
            const HRESULT exported = files->exportEntry(0, layerCodes[k], key.get(), 0, stringText(name));
            // A disabled cache holds nothing to hand over.
            if (FAILED(exported) && exported != E_NOTIMPL)
                return exported;
        }
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Reading

HRESULT OrthoDocument::ReadElement(IXmlPullReader* reader, IProjectLoadContext* context, IString** name)
{
    if (!reader || !context)
        return E_INVALIDARG;
    // Attributes are collected in locals and applied later, because the name and volumes are set
    // after the projection has loaded, whatever order the attributes come in.
    StringHolder readName;
    StringHolder path;
    bool named = false;
    GUID id{};
    double volumes[4] = {kUnsetOrthoVolume, kUnsetOrthoVolume, kUnsetOrthoVolume, kUnsetOrthoVolume};

    VM_RETURN_IF_FAILED(forEachChildItem(reader, [&](std::uint32_t kind, const char* attribute,
                                                     const char16_t* value) -> HRESULT {
        if (kind != ItemNameValue || !attribute)
            return S_OK;
        if (std::strcmp(attribute, "name") == 0) {
            named = true;
            return setString(readName, value ? value : u"");
        }
        for (int k = 0; k < 4; ++k) {
            if (std::strcmp(attribute, kVolumeAttributes[k]) == 0) {
                // A value that cannot be parsed becomes 0, while an absent attribute keeps
                // kUnsetOrthoVolume.
                if (!parseDouble(value, &volumes[k]))
                    volumes[k] = 0;
                return S_OK;
            }
        }
        if (std::strcmp(attribute, "fileName") == 0) {
            const char16_t* stored = value ? value : u"";
            // A stored name with a backslash is a path for the context to resolve. A bare name
            // belongs to the data folder: a.dat with the folder C:\p becomes C:\p\a.dat.
            if (std::u16string_view(stored).find(u'\\') != std::u16string_view::npos)
                return context->ResolveDataFile(stored, path.put());
            StringHolder joined;
            VM_RETURN_IF_FAILED(setString(joined, context->GetDataFolder()));
            VM_RETURN_IF_FAILED(appendString(joined, u"\\"));
            VM_RETURN_IF_FAILED(appendString(joined, stored));
            return normalizeDataPath(stringText(joined), path);
        }
        // A malformed id ends the load. An absent one leaves the zero GUID, which loadData still
        // compares with the projection's id.
        if (std::strcmp(attribute, "id") == 0)
            return SUCCEEDED(parseGuidBraced(value, &id)) ? S_OK : E_FAIL;
        return S_OK;
    }));

    if (path)
        VM_RETURN_IF_FAILED(SetFileName(stringText(path)));
    const HRESULT registered = context->AddReferencedFile(stringText(path));
    if (FAILED(registered)) {
        // loadData, which otherwise does the counting, is not reached on this path.
        countProjection();
        return registered;
    }
    // This has to come before setName, which stores the name in the export settings that loadData
    // creates and would otherwise return E_UNEXPECTED.
    VM_RETURN_IF_FAILED(loadData(stringText(path), id, context));

    if (!name)
        return E_POINTER;
    *name = nullptr;
    // An empty name is accepted, but an element without the attribute fails, even though its
    // projection has already been loaded.
    if (!named)
        return E_FAIL;
    VM_RETURN_IF_FAILED(setName(stringText(readName)));
    VM_RETURN_IF_FAILED(setVolumes(volumes[0], volumes[1], volumes[2], volumes[3]));
    *name = readName.detach();
    return S_OK;
}

HRESULT OrthoDocument::loadData(const char16_t* path, const GUID& expectedId, IProjectLoadContext* context)
{
    // The work runs inside a lambda so that its early returns all lead to the one countProjection
    // call below.
    const HRESULT hr = [&]() -> HRESULT {
        Holder<IStream> file;
        VM_RETURN_IF_FAILED(createFileStream(file.put(), path, 0));
        Holder<IOrthoProjection> projection;
        VM_RETURN_IF_FAILED(loadOrthoProjection(file.get(), cache(), projection.put()));
        GUID id{};
        VM_RETURN_IF_FAILED(projection->GetId(&id));
        // The file has to hold the projection named in the XML. The member is assigned after this
        // test, so another file's projection is not kept.
        if (id != expectedId)
            return E_UNEXPECTED;
        // The steps below read projection_ for the key and the layer flags, so it is set before
        // them.
        projection_ = projection;

        Holder<IUnknown> key;
        VM_RETURN_IF_FAILED(projection_->QueryInterface(iidOf<IGuidValue>(), reinterpret_cast<void**>(key.put())));
        const char16_t* dataFolder = context->GetDataFolder();
        // The settings item is linked without a condition, and initSettings deals with its
        // absence; a layer is linked only if the projection has it.
        const struct {
            std::uint32_t code;
            bool present;
        } items[3] = {{kOrthoSettingsItem, true},
                      {kOrthoFirstLayerItem, hasLayerItem(0)},
                      {kOrthoSecondLayerItem, hasLayerItem(1)}};
        for (const auto& item : items) {
            if (!item.present)
                continue;
            StringHolder name;
            VM_RETURN_IF_FAILED(orthoItemFileName(item.code, id, dataFolder, name));
            VM_RETURN_IF_FAILED(context->AddReferencedFile(stringText(name)));
            if (IFileDiskCache* files = cache()) {
                // Linking ties the file in the data folder to the cache entry, so initSettings can
                // open the settings by code and key. It therefore has to run after this loop.
                const HRESULT linked = files->setLink(0, item.code, key.get(), 0, stringText(name));
                if (FAILED(linked) && linked != E_NOTIMPL)
                    return linked;
            }
        }
        return initSettings();
    }();
    countProjection();
    return hr;
}

} // namespace

// Builds the one naming scheme shared by saving and loading, so a change here would stop existing
// projects from finding their files. Code 7 gives the folder, then ortho, the id's digits and
// 7.dat.
HRESULT orthoItemFileName(std::uint32_t code, const GUID& projectionId, const char16_t* dataFolder,
                          StringHolder& out)
{
    if (!dataFolder)
        return E_INVALIDARG;
    // Room for the 32 digits of a GUID and the terminator.
    char16_t g[33];
    guidDigits(projectionId, g);
    return formatString(out, u"%ls\\ortho%ls%i.dat", dataFolder, g, static_cast<int>(code));
}

HRESULT createOrthoDocument(OrthoDocumentHost* host, IOrthoDocument** out, IOrthoParameters* exportSettings,
                            IReconstructionRegion* region, IOrthoProjection* projection)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!projection)
        return E_INVALIDARG;
    Holder<IOrthoDocument> document;
    VM_RETURN_IF_FAILED((createObject<IOrthoDocument, OrthoDocument>(document.put(), host)));
    // The cast holds because the object was created as an OrthoDocument just above. If this step
    // fails, the holder frees it and the caller keeps null.
    VM_RETURN_IF_FAILED(static_cast<OrthoDocument*>(document.get())->initialise(exportSettings, region, projection));
    *out = document.detach();
    return S_OK;
}

HRESULT createOrthoEntityFactory(OrthoDocumentHost* host, IEntityFactory** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IEntityFactory, OrthoEntityFactory>(out, host);
}

} // namespace vm
