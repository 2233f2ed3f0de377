/*
 * Builds the OrthoExportSetup an ortho export runs from, either out of a batch record read from a
 * file or out of the user's stored settings. On the batch path the record gets its defaults, the
 * file is read over them, the named projection is looked up, and applyOrthoExportRecord then turns
 * the record's texts into numbers, paths and formats. The settings path fills the same fields
 * directly for a selection the caller passes in. Both refuse KML and KMZ unless
 * checkKmlProjections accepts the projections, so these must be in the set-up before that check. A
 * failing step returns at once and leaves the set-up partly filled, so use it only after success.
 */
#include "applications/app/jobs/ortho/ortho_export_settings.h"

#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/ortho/ortho_commands.h"
#include "applications/core/base/object_model.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/xml/keyed_block.h"
#include "applications/document/model/model_document.h"
#include "applications/imaging/codecs/wic_types.h"

#include <cstddef>
#include <cstring>

namespace vm {

namespace {

// Message ids that checkSceneGeoreferenced passes to formatMessageById for its notice.
constexpr std::uint32_t kKmlFailedTitle = 6206;
constexpr std::uint32_t kNotGeoreferencedText = 6207;
constexpr std::uint32_t kCloseButton = 6022;

// Exact, case-sensitive comparison. A null on either side is unequal, even to another null, so a
// text that was never set matches no keyword.
bool sameText(const char16_t* a, const char16_t* b)
{
    if (!a || !b)
        return false;
    // The loop ends at the first difference or at the end of a; a shorter b ends it too, since its
    // terminator differs. The texts are equal only if both stopped on their terminator: "tif"
    // against "tiff" stops at index 3 with 0 against 'f' and is unequal.
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

bool sameText(const StringHolder& a, const char16_t* b) { return sameText(stringText(a), b); }

void fillEntry(ImageEncoderEntry& entry, const GUID& id, const char16_t* extension, const char16_t* description)
{
    // Zeroing the whole entry first supplies the terminators. The loops below copy characters only
    // and stop one short of each array's size, so a text that is too long is cut and still ends in
    // zero.
    entry = ImageEncoderEntry{};
    entry.container = id;
    std::size_t k = 0;
    for (; extension[k] && k + 1 < std::size(entry.extension); ++k)
        entry.extension[k] = extension[k];
    for (k = 0; description[k] && k + 1 < std::size(entry.description); ++k)
        entry.description[k] = description[k];
}

// The first format whose extension equals the text exactly.
const ImageEncoderEntry* formatWithExtension(const GrowableArray<ImageEncoderEntry>& formats, const char16_t* text)
{
    if (!text)
        return nullptr;
    for (std::uint64_t k = 0; k < formats.size(); ++k)
        if (sameText(formats[k].extension, text))
            return &formats[k];
    // A match is returned as a pointer into the array's own storage, so callers copy the entry
    // before the array changes or goes away.
    return nullptr;
}

// COM wrapper that owns one record. Its init does the reading, with the path
// createOrthoExportRecordFromFile passes on.
class OrthoExportRecordObject final : public ComObject<OrthoExportRecordObject, IOrthoExportRecord> {
public:
    HRESULT init(const char16_t* path)
    {
        VM_RETURN_IF_FAILED(resetOrthoExportRecord(record_));
        return readOrthoExportRecordFile(path, record_);
    }
    // The pointer goes to the member itself: it is valid only while the object is held, and writes
    // through it change the shared record.
    OrthoProjectionExportRecord* record() override { return &record_; }

private:
    OrthoProjectionExportRecord record_{};
};

} // namespace

bool isKmlFormat(const GUID& format) { return format == kOrthoKmlFormat || format == kOrthoKmzFormat; }

HRESULT buildOrthoExportFormats(const ImageEncoderEntry* encoders, std::size_t count,
                                GrowableArray<ImageEncoderEntry>& out)
{
    // The output is emptied before the encoders are read, so encoders must not point into out.
    out.free();
    if (count && !encoders)
        return E_INVALIDARG;
    // The value count means "no TIFF seen yet". It is also the index an appended TIFF entry gets,
    // so the swap below needs no separate case.
    std::size_t tiff = count;
    for (std::size_t k = 0; k < count; ++k) {
        VM_RETURN_IF_FAILED(out.push(encoders[k]));
        // Only the first TIFF encoder is remembered; a second one stays where it was listed.
        if (tiff == count && encoders[k].container == GUID_ContainerFormatTiff)
            tiff = k;
    }
    if (tiff == count) {
        ImageEncoderEntry entry;
        fillEntry(entry, GUID_ContainerFormatTiff, u"tif", u"Tagged Image File Format (TIFF)");
        VM_RETURN_IF_FAILED(out.push(entry));
    }
    // A swap, not a shift: png, jpg, tif, bmp becomes tif, jpg, png, bmp. Without a TIFF encoder,
    // png, jpg gets tif appended at index 2 and becomes tif, jpg, png. With no encoders at all the
    // appended entry is already at index 0.
    if (tiff != 0) {
        const ImageEncoderEntry first = out[0];
        out[0] = out[tiff];
        out[tiff] = first;
    }
    ImageEncoderEntry kml, kmz;
    fillEntry(kml, kOrthoKmlFormat, u"kml", u"Google Keyhole Markup Language (KML)");
    fillEntry(kmz, kOrthoKmzFormat, u"kmz", u"Zipped Google Keyhole Markup Language (KMZ)");
    VM_RETURN_IF_FAILED(out.push(kml));
    return out.push(kmz);
}

HRESULT listOrthoExportFormats(GrowableArray<ImageEncoderEntry>& out)
{
    GrowableArray<ImageEncoderEntry> encoders;
    VM_RETURN_IF_FAILED(listImageEncoders(encoders));
    // Element 0 of an empty array must not be touched, so an empty list goes on as null with count
    // 0, which buildOrthoExportFormats accepts.
    return buildOrthoExportFormats(encoders.size() ? &encoders[0] : nullptr, encoders.size(), out);
}

HRESULT worldFileExtensionOf(const char16_t* extension, std::u16string& out)
{
    out.clear();
    if (!extension || !*extension)
        return E_INVALIDARG;
    const std::u16string text(extension);
    // The length does not matter: "jpg" gives "jgw", "tiff" gives "tfw", and a single character is
    // used twice.
    out = {text.front(), text.back(), u'w'};
    return S_OK;
}

HRESULT resetOrthoExportRecord(OrthoProjectionExportRecord& record)
{
    // "NONE" has no special handling in the look-up: a record that names no projection is searched
    // for under this very text.
    VM_RETURN_IF_FAILED(setString(record.orthoProjectionName, u"NONE"));
    VM_RETURN_IF_FAILED(setString(record.folder, u""));
    VM_RETURN_IF_FAILED(setString(record.fileNameWithoutExt, u"orthoProjection"));
    VM_RETURN_IF_FAILED(setString(record.extension, u"tif"));
    VM_RETURN_IF_FAILED(setString(record.worldFileCoordinateSystemType, u"projected"));
    VM_RETURN_IF_FAILED(setString(record.compression, u"none"));
    VM_RETURN_IF_FAILED(setString(record.pixelType, u"color"));
    record.exportWorldFile = true;
    record.exportProjectionParametersFile = true;
    record.appendNameToFileName = false;
    record.exportAsBigTiff = false;
    // With no tile extension set, a KML or KMZ record that does not name one is refused with
    // E_INVALIDARG by applyOrthoExportRecord.
    record.pyramidFileExtension.reset();
    // The record names no defaults for the pyramid; a file without them
    // takes the dialog's.
    record.pyramidJpegQuality = kDefaultPyramidQuality;
    record.pyramidTileSide = kDefaultPyramidTileSide;
    return S_OK;
}

HRESULT readOrthoExportRecord(IStream* stream, OrthoProjectionExportRecord& record)
{
    if (!stream)
        return E_INVALIDARG;
    using R = OrthoProjectionExportRecord;
    // Each row ties a key to a member by its offset from the record passed to addKeyDescriptor, so
    // the type in a row must agree with the member's. A new member needs a row here and a default
    // in resetOrthoExportRecord.
    static const FieldDescriptor kFields[] = {
        {"orthoProjectionName", FieldVerbatimString, 1, offsetof(R, orthoProjectionName)},
        {"folder", FieldVerbatimString, 1, offsetof(R, folder)},
        {"fileNameWithoutExt", FieldVerbatimString, 1, offsetof(R, fileNameWithoutExt)},
        {"extension", FieldString, 1, offsetof(R, extension)},
        {"worldFileCoordinateSystemType", FieldString, 1, offsetof(R, worldFileCoordinateSystemType)},
        {"compression", FieldString, 1, offsetof(R, compression)},
        {"pixelType", FieldString, 1, offsetof(R, pixelType)},
        {"exportWorldFile", FieldBool, 1, offsetof(R, exportWorldFile)},
        {"exportProjectionParametersFile", FieldBool, 1, offsetof(R, exportProjectionParametersFile)},
        {"appendNameToFileName", FieldBool, 1, offsetof(R, appendNameToFileName)},
        {"exportAsBigTiff", FieldBool, 1, offsetof(R, exportAsBigTiff)},
        {"pyramidFileExtension", FieldString, 1, offsetof(R, pyramidFileExtension)},
        {"pyramidJpegQuality", FieldUInt32, 1, offsetof(R, pyramidJpegQuality)},
        {"pyramidTileSide", FieldUInt32, 1, offsetof(R, pyramidTileSide)},
    };
    // The defaults go in before the read, so a key the block lacks keeps its default and nothing
    // survives from an earlier use of the record.
    VM_RETURN_IF_FAILED(resetOrthoExportRecord(record));
    KeyedBlockReader reader;
    VM_RETURN_IF_FAILED(reader.addKeyDescriptor("OrthoProjectionExport\\", &record, kFields,
                                                static_cast<std::uint32_t>(std::size(kFields))));
    const HRESULT hr = reader.readKeyedBlock(stream);
    // Other success codes of the reader are folded into S_OK.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT readOrthoExportRecordFile(const char16_t* path, OrthoProjectionExportRecord& record)
{
    if (!path)
        return E_INVALIDARG;
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(createFileStream(file.put(), path, 0));
    return readOrthoExportRecord(file.get(), record);
}

HRESULT createOrthoExportRecordFromFile(const char16_t* path, IOrthoExportRecord** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IOrthoExportRecord, OrthoExportRecordObject>(out, path);
}

HRESULT setOrthoExportRecordFields(IOrthoExportRecord* holder, const char16_t* name, const char16_t* folder,
                                   const char16_t* file)
{
    // Null arguments are refused before anything is written, but empty texts are accepted. If a
    // later setString fails, the earlier texts are already replaced.
    if (!holder || !name || !folder || !file)
        return E_INVALIDARG;
    OrthoProjectionExportRecord& record = *holder->record();
    VM_RETURN_IF_FAILED(setString(record.orthoProjectionName, name));
    VM_RETURN_IF_FAILED(setString(record.folder, folder));
    return setString(record.fileNameWithoutExt, file);
}

// The first projection that does not fit decides the result; an empty list passes.
HRESULT checkKmlProjections(const OrthoExportSetup& setup)
{
    for (const OrthoExportItem& item : setup.projections) {
        Holder<IOrthoProjection> projection;
        Holder<IReconstructionRegion> region;
        VM_RETURN_IF_FAILED(item.document->getOrthoProjection(projection.put()));
        VM_RETURN_IF_FAILED(item.document->getRegionRecord(region.put()));
        if (!projection || !region)
            return E_UNEXPECTED;
        // The angles point into the region's block, so region has to stay held while they are
        // read.
        const double* angles = region->getRegionBlock()->yawPitchRoll;
        // The definition is compared as text, so an equivalent one with its parameters in another
        // order is refused. The angles have no tolerance either: a yaw of 0.0001 is enough for
        // kOrthoNotKmlReady.
        if (!sameText(projection->GetCoordinateSystemDefinition(), kKmlProjectionDefinition) || angles[0] != 0.0 ||
            angles[1] != 0.0 || angles[2] != 0.0)
            return kOrthoNotKmlReady;
    }
    return S_OK;
}

HRESULT findOrthoExportItem(IComponentStore* components, const GUID& id, OrthoExportItem& out)
{
    Holder<IComponentEntry> entry;
    // The document goes straight into out, so a failure to get the component leaves out half
    // filled. setUpOrthoExportFromRecord therefore uses a local item and adds it only on success.
    VM_RETURN_IF_FAILED(findOrthoDocumentById(components, id, entry.put(), out.document.put()));
    return entry->getComponent(out.component.put());
}

HRESULT setUpOrthoExportFromRecord(OrthoExportSetup& setup, const OrthoProjectionExportRecord& record, bool interactive,
                                   IComponentStore* components)
{
    if (!components)
        return E_INVALIDARG;
    // Starting from a fresh set-up drops projections and tile fields of an earlier run.
    setup = OrthoExportSetup{};
    setup.interactive = interactive ? 1 : 0;
    Holder<IComponentItem> item;
    VM_RETURN_IF_FAILED(components->findOrthoProjectionByName(stringText(record.orthoProjectionName), item.put()));
    // The look-up can succeed without finding anything; the null item is what tells that the name
    // is unknown.
    if (!item)
        return E_FAIL;
    GUID id{};
    VM_RETURN_IF_FAILED(item->getItemId(&id));
    OrthoExportItem found;
    VM_RETURN_IF_FAILED(findOrthoExportItem(components, id, found));
    setup.projections.push_back(std::move(found));
    // This comes last because the KML check inside walks the projections added above.
    return applyOrthoExportRecord(setup, record);
}

HRESULT applyOrthoExportRecord(OrthoExportSetup& setup, const OrthoProjectionExportRecord& record)
{
    // Depth and altitude are both surface model exports and share kind 1; only pixelType tells
    // them apart.
    if (sameText(record.pixelType, u"color"))
        setup.kind = 0, setup.pixelType = kOrthoPixelColour;
    else if (sameText(record.pixelType, u"depth"))
        setup.kind = 1, setup.pixelType = kOrthoPixelDepth;
    else if (sameText(record.pixelType, u"altitude"))
        setup.kind = 1, setup.pixelType = kOrthoPixelAltitude;
    else
        return E_INVALIDARG;
    // The record has no field for the centre type, so batch exports use 0.
    setup.worldCentreType = 0;
    if (sameText(record.worldFileCoordinateSystemType, u"projected"))
        setup.worldAxesType = 1;
    else if (sameText(record.worldFileCoordinateSystemType, u"global"))
        setup.worldAxesType = 0;
    else if (sameText(record.worldFileCoordinateSystemType, u"image"))
        setup.worldAxesType = 2;
    else
        return E_INVALIDARG;
    if (sameText(record.compression, u"none"))
        setup.compression = 0;
    else if (sameText(record.compression, u"lzw"))
        setup.compression = 1;
    else
        return E_INVALIDARG;
    setup.appendName = record.appendNameToFileName;
    setup.worldFile = record.exportWorldFile;
    setup.infoFile = record.exportProjectionParametersFile;
    setup.bigTiff = record.exportAsBigTiff;

    const char16_t* folder = stringText(record.folder) ? stringText(record.folder) : u"";
    setup.folder = folder;
    setup.basePath = setup.folder;
    // A separator is added only when one is missing: folder "maps" and file "site" give
    // "maps\site", and "maps/" gives "maps/site". An empty folder gets none, which would otherwise
    // turn a relative name into a path from the root. setup.folder itself keeps the text as given.
    if (!setup.basePath.empty() && setup.basePath.back() != u'\\' && setup.basePath.back() != u'/')
        setup.basePath += u'\\';
    setup.basePath += stringText(record.fileNameWithoutExt) ? stringText(record.fileNameWithoutExt) : u"";

    GrowableArray<ImageEncoderEntry> formats;
    VM_RETURN_IF_FAILED(listOrthoExportFormats(formats));
    const ImageEncoderEntry* format = formatWithExtension(formats, stringText(record.extension));
    if (!format)
        return E_INVALIDARG;
    // Copied by value, because the format list is local to this call.
    setup.format = *format;
    VM_RETURN_IF_FAILED(worldFileExtensionOf(setup.format.extension, setup.worldFileExtension));
    if (isKmlFormat(setup.format.container)) {
        VM_RETURN_IF_FAILED(checkKmlProjections(setup));
        setup.tileSide = record.pyramidTileSide;
        // Tile fields are set for KML and KMZ only; for other formats they keep what the set-up
        // already held.
        const ImageEncoderEntry* tile = formatWithExtension(formats, stringText(record.pyramidFileExtension));
        if (!tile)
            return E_INVALIDARG;
        setup.tileFormat = *tile;
        // The quality of the record counts for JPEG tiles only; other tile formats get 0.
        setup.tileQuality = tile->container == GUID_ContainerFormatJpeg
                                ? static_cast<std::int32_t>(record.pyramidJpegQuality)
                                : 0;
    }
    return S_OK;
}

HRESULT setUpOrthoExportFromSettings(OrthoExportSetup& setup, IPropertySet* settings, const char16_t* folder,
                                     const char16_t* name, const ImageEncoderEntry& format, bool surfaceModel,
                                     std::vector<OrthoExportItem> selected)
{
    if (!settings || !folder || !name)
        return E_INVALIDARG;
    setup = OrthoExportSetup{};
    setup.interactive = 1;
    setup.kind = surfaceModel ? 1 : 0;
    // By now the set-up is already reset and marked interactive, so this holds for a caller that
    // sees kOrthoNotSelected too.
    if (selected.empty())
        return kOrthoNotSelected;
    setup.projections = std::move(selected);
    setup.worldCentreType = settings->GetUInt32(kOrthoWorldCentreTypeKey, 0);
    setup.worldAxesType = settings->GetUInt32(kOrthoWorldAxesTypeKey, 1);
    setup.compression = settings->GetUInt32(kOrthoCompressionKey, 0);
    // The stored pixel type is consulted for a surface model only; an orthophoto is colour
    // whatever the setting says.
    setup.pixelType = surfaceModel ? settings->GetUInt32(kOrthoPixelTypeKey, kOrthoPixelAltitude) : kOrthoPixelColour;
    setup.worldFile = settings->GetBool(kOrthoWorldFileKey, true);
    // The fallback here is false, while a batch record defaults to true.
    setup.infoFile = settings->GetBool(kOrthoInfoFileKey, false);
    setup.appendName = settings->GetBool(kOrthoAppendNameKey, false);
    setup.bigTiff = settings->GetBool(kOrthoBigTiffKey, false);
    setup.folder = folder;
    // No separator is inserted, unlike on the batch path: "maps\" and "site" give "maps\site", but
    // "maps" would give "mapssite".
    setup.basePath = setup.folder + name;
    setup.format = format;
    VM_RETURN_IF_FAILED(worldFileExtensionOf(setup.format.extension, setup.worldFileExtension));
    if (isKmlFormat(format.container)) {
        VM_RETURN_IF_FAILED(checkKmlProjections(setup));
        setup.tileSide = settings->GetUInt32(kOrthoPyramidTileSizeKey, kDefaultPyramidTileSide);
        GrowableArray<ImageEncoderEntry> encoders;
        VM_RETURN_IF_FAILED(listImageEncoders(encoders));
        // The stored index counts in the plain encoder list, not in the list of
        // listOrthoExportFormats, where TIFF is moved to the front. With png, jpg, tif, index 0
        // means png here but tif there.
        const std::int32_t index = settings->GetInt32(kOrthoPyramidFormatKey, 0);
        // The sign is tested before the cast, since a negative index would turn into a huge
        // unsigned one. With no encoders every index is refused.
        if (index < 0 || static_cast<std::uint64_t>(index) >= encoders.size())
            return E_INVALIDARG;
        setup.tileFormat = encoders[static_cast<std::uint64_t>(index)];
        // Taken whatever the tile format is, whereas the batch path stores 0 for tiles that are
        // not JPEG.
        setup.tileQuality = settings->GetInt32(kOrthoPyramidQualityKey,
                                               static_cast<std::int32_t>(kDefaultPyramidQuality));
    }
    return S_OK;
}

std::int32_t checkSceneGeoreferenced(const AppServices& services, const ImageEncoderEntry& format)
{
    // Without the component store or the shell nothing can be checked or shown, and the answer is
    // 0 as for a format that needs no check.
    if (!services.components || !services.shell || !isKmlFormat(format.container))
        return 0;
    Holder<IComponent> component;
    // A failed call or a missing current component falls through to the notice, just like a
    // component without the flag.
    if (SUCCEEDED(services.components->getCurrentComponentObject(component.put())) && component &&
        (component->getFlags() & kComponentGeoreferenced))
        return 0;
    StringHolder title, text, button;
    (void)formatMessageById(title, kKmlFailedTitle, 0);
    (void)formatMessageById(text, kNotGeoreferencedText, 0);
    (void)formatMessageById(button, kCloseButton, 0);
    // A message that could not be loaded is shown as an empty text. The answer is 1 even when
    // there is no UI to show the notice.
    if (UiServices* ui = services.shell->uiServices())
        (void)ui->showNoticeBox(stringText(title) ? stringText(title) : u"", stringText(text) ? stringText(text) : u"",
                                stringText(button) ? stringText(button) : u"", 0, 0, 0);
    return 1;
}

} // namespace vm
