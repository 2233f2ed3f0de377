/*
 * Holds the export settings of an orthographic projection in one record and moves them between
 * memory, a keyed XML block and a property set. Both readers first reset the record to defaults
 * and then overwrite it with what the source supplies. The create functions wrap a record in a
 * reference-counted object and hand it out only once it is completely filled. The XML form covers
 * the whole field table and is guarded by a magic and version header, while the property set
 * carries only part of the record.
 */
#include "applications/document/ortho/ortho_parameters.h"

#include "applications/core/streams/file_stream.h"
#include "applications/core/xml/keyed_block.h"

#include <cmath>
#include <cstring>

#include <cstddef>

namespace vm {

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Reader and writer share this table, so the two directions cannot drift apart. The names are the
// keys in stored blocks: renaming one changes the format, and each type must match the member at
// its offset. The offsets are taken in a record that holds string objects, hence the silenced
// warning.
const FieldDescriptor kRecordFields[] = {
    {"width", FieldDouble, 1, offsetof(OrthoParametersRecord, width)},
    {"height", FieldDouble, 1, offsetof(OrthoParametersRecord, height)},
    {"name", FieldVerbatimString, 1, offsetof(OrthoParametersRecord, name)},
    {"modelName", FieldVerbatimString, 1, offsetof(OrthoParametersRecord, modelName)},
    {"modelGuid", FieldGuid, 1, offsetof(OrthoParametersRecord, modelGuid)},
    {"colorType", FieldString, 1, offsetof(OrthoParametersRecord, colorType)},
    {"boxSideConerIndex", FieldUInt32, 1, offsetof(OrthoParametersRecord, boxSideConerIndex)},
    {"bEmpty", FieldBool, 1, offsetof(OrthoParametersRecord, bEmpty)},
    {"backFaceColorType", FieldUInt32, 1, offsetof(OrthoParametersRecord, backFaceColorType)},
    {"backFaceColor", FieldUInt32, 1, offsetof(OrthoParametersRecord, backFaceColor)},
    {"projectionType", FieldUInt32, 1, offsetof(OrthoParametersRecord, projectionType)},
    {"bShowOrthoProjection", FieldBool, 1, offsetof(OrthoParametersRecord, bShowOrthoProjection)},
};
#pragma GCC diagnostic pop
constexpr std::uint32_t kRecordFieldCount = sizeof(kRecordFields) / sizeof(kRecordFields[0]);

// The calls that use this table pass its length as a literal 2, so a new entry needs the count
// changed in both the reader and the writer.
const FieldDescriptor kHeaderFields[] = {
    {"magic", FieldUInt32, 1, offsetof(OrthoParametersHeader, magic)},
    {"version", FieldUInt32, 1, offsetof(OrthoParametersHeader, version)},
};

class OrthoParameters final : public ComObject<OrthoParameters, IOrthoParameters> {
public:
    // The pointer leads into this object and is valid only as long as the object lives; edits
    // through it show up in the next write.
    OrthoParametersRecord* getRecord() override { return &record_; }
    HRESULT writeToSettings(IPropertySet* settings) override
    {
        return writeOrthoParametersToSettings(record_, settings);
    }
    HRESULT writeXml(IStream* stream) override { return writeOrthoParametersXml(record_, stream); }

private:
    OrthoParametersRecord record_{};
};

} // namespace

// Sets the defaults that both readers and the default object start from. It stops at the first
// string that cannot be set, leaving the later fields as they were.
HRESULT resetOrthoParameters(OrthoParametersRecord& record)
{
    record.width = 0;
    record.height = 0;
    VM_RETURN_IF_FAILED(setString(record.name, u"undefined"));
    VM_RETURN_IF_FAILED(setString(record.modelName, u"selected"));
    record.modelGuid = GUID{};
    VM_RETURN_IF_FAILED(setString(record.colorType, u"texturing"));
    record.boxSideConerIndex = kDefaultBoxSideCornerIndex;
    record.bEmpty = false;
    record.backFaceColorType = 1;
    // The top byte is alpha, the same layout that the property set reader assembles.
    record.backFaceColor = 0xFF0000FF;
    record.projectionType = 0;
    record.bShowOrthoProjection = false;
    return S_OK;
}

// Copies member by member, so a field added to the record has to be added here too, as well as to
// the field table and the reset.
void copyOrthoParametersRecord(OrthoParametersRecord& destination, const OrthoParametersRecord& source)
{
    if (&destination == &source)
        return;
    destination.width = source.width;
    destination.height = source.height;
    destination.name = source.name;
    destination.modelName = source.modelName;
    destination.modelGuid = source.modelGuid;
    destination.colorType = source.colorType;
    destination.boxSideConerIndex = source.boxSideConerIndex;
    destination.bEmpty = source.bEmpty;
    destination.backFaceColorType = source.backFaceColorType;
    destination.backFaceColor = source.backFaceColor;
    destination.projectionType = source.projectionType;
    destination.bShowOrthoProjection = source.bShowOrthoProjection;
}

HRESULT readOrthoParametersFromXml(OrthoParametersRecord& record, IStream* stream)
{
    if (!stream)
        return E_POINTER;
    // The defaults must go in before the block is read; a later reset would wipe the values just
    // loaded.
    VM_RETURN_IF_FAILED(resetOrthoParameters(record));
    OrthoParametersHeader header{};
    KeyedBlockReader reader;
    VM_RETURN_IF_FAILED(reader.addKeyDescriptor("OrthoProjection\\", &record, kRecordFields, kRecordFieldCount));
    VM_RETURN_IF_FAILED(reader.addKeyDescriptor("OrthoProjection\\Header", &header, kHeaderFields, 2));
    VM_RETURN_IF_FAILED(reader.readKeyedBlock(stream));
    // The header can be judged only after the whole block has been read, so on E_INVALIDARG the
    // record may already hold values from the rejected block. Callers should discard it then, as
    // createOrthoParametersFromXml does by releasing its object.
    if (reader.recordsReadForKey("OrthoProjection\\Header") == 0 || header.magic != kOrthoParametersMagic ||
        header.version != kOrthoParametersVersion)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT writeOrthoParametersXml(const OrthoParametersRecord& record, IStream* stream)
{
    if (!stream)
        return E_POINTER;
    // The header comes from the constants rather than the record, so the output carries the magic
    // and version that the reader demands.
    const OrthoParametersHeader header{kOrthoParametersMagic, kOrthoParametersVersion};
    // The document is built in memory first, so a failure while adding fields leaves the stream
    // unwritten.
    XmlDocument document;
    VM_RETURN_IF_FAILED(document.resetXmlDocumentRoot());
    VM_RETURN_IF_FAILED(setKeyedBlock(document, u"OrthoProjection\\", &record, kRecordFields, kRecordFieldCount,
                                      KeyedWriteMode::AddFields));
    VM_RETURN_IF_FAILED(
        setKeyedBlock(document, u"OrthoProjection\\Header\\", &header, kHeaderFields, 2, KeyedWriteMode::AddFields));
    return document.writeXmlDocument(stream);
}

HRESULT createOrthoParametersFromXml(IOrthoParameters** out, IStream* stream)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The holder releases the new object on an early return; detach passes its reference to the
    // caller, and out stays null on failure.
    Holder<IOrthoParameters> made;
    VM_RETURN_IF_FAILED((createObject<IOrthoParameters, OrthoParameters>(made.put())));
    VM_RETURN_IF_FAILED(readOrthoParametersFromXml(*made->getRecord(), stream));
    *out = made.detach();
    return S_OK;
}

// The new object has its own record, so changing its sizes or flags later does not affect the
// source.
HRESULT createOrthoParametersCopy(IOrthoParameters** out, const OrthoParametersRecord& record)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IOrthoParameters> made;
    VM_RETURN_IF_FAILED((createObject<IOrthoParameters, OrthoParameters>(made.put())));
    copyOrthoParametersRecord(*made->getRecord(), record);
    *out = made.detach();
    return S_OK;
}

namespace {

// Admits exactly the values whose cast to 32 bits is defined. Zero passes, NaN and negative values
// do not, and a fraction is cut off by the cast: 1000.9 is stored as 1000.
bool storableSize(double v) { return std::isfinite(v) && v >= 0 && v < 4294967296.0; }

// Case-sensitive comparison of whole strings; a null text equals nothing. Both pointers must reach
// their terminators together, so "color" does not match "coloring".
bool textIs(const StringHolder& text, const char16_t* expected)
{
    const char16_t* t = stringText(text);
    if (!t)
        return false;
    while (*t && *t == *expected) {
        ++t;
        ++expected;
    }
    return *t == *expected;
}

} // namespace

// Stores the size, colour type and projection type only; names, back-face values and the show flag
// are not written to the property set.
HRESULT writeOrthoParametersToSettings(const OrthoParametersRecord& record, IPropertySet* settings)
{
    if (!settings)
        return E_INVALIDARG;
    // Both sizes are checked before the first value is set, so a bad size leaves the settings
    // unchanged.
    if (!storableSize(record.width) || !storableSize(record.height))
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(settings->SetUInt32(kOrthoWidthKey, static_cast<std::uint32_t>(record.width)));
    VM_RETURN_IF_FAILED(settings->SetUInt32(kOrthoHeightKey, static_cast<std::uint32_t>(record.height)));
    // The colour type is text in the record but a number in the settings: "texturing" is 0 and
    // "coloring" is 1. Other text returns an error after width and height have already been
    // stored.
    std::uint32_t colour = 0;
    if (textIs(record.colorType, u"coloring"))
        colour = 1;
    else if (!textIs(record.colorType, u"texturing"))
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(settings->SetUInt32(kOrthoColorTypeKey, colour));
    return settings->SetUInt32(kOrthoCommandTypeKey, record.projectionType);
}

HRESULT readOrthoParametersFromSettings(OrthoParametersRecord& record, IPropertySet* settings)
{
    if (!settings)
        return E_INVALIDARG;
    // Fields without a key here, such as the name and the model name, keep the defaults from this
    // reset.
    VM_RETURN_IF_FAILED(resetOrthoParameters(record));
    record.width = static_cast<float>(settings->GetUInt32(kOrthoWidthKey, 1000));
    record.height = static_cast<float>(settings->GetUInt32(kOrthoHeightKey, 1000));
    record.backFaceColorType = settings->GetUInt32(kOrthoBackFaceColorTypeKey, 1);
    const float transparency = static_cast<float>(settings->GetUInt32(kOrthoBackFaceTransparencyKey, 50));
    // Maps 0 to 100 onto an alpha of 0 to 255, dropping the fraction. The default 50 gives 127.5,
    // so alpha 127 (0x7F), and the default colour 0xFF0000FF becomes 0x7F0000FF because its own
    // top byte is masked out.
    const float scaled = transparency * 2.55f;
    const auto alpha = static_cast<std::uint32_t>(static_cast<std::uint64_t>(scaled) & 0xFFu);
    record.backFaceColor = (settings->GetUInt32(kOrthoBackFaceColorKey, 0xFF0000FFu) & 0x00FFFFFFu) | (alpha << 24);
    record.projectionType = settings->GetUInt32(kOrthoCommandTypeKey, 0);
    // An unknown colour number does not stop the read: the colour type stays "texturing", the show
    // flag is still filled and the error is returned at the end. Number 0 needs no branch because
    // the reset already chose "texturing".
    HRESULT result = S_OK;
    const std::uint32_t colour = settings->GetUInt32(kOrthoColorTypeKey, 0);
    if (colour == 1)
        result = setString(record.colorType, u"coloring");
    else if (colour != 0)
        result = E_INVALIDARG;
    // A missing key means shown, unlike the plain defaults, where the flag is false.
    record.bShowOrthoProjection = settings->GetBool(kOrthoShowKey, true);
    return result;
}

HRESULT createOrthoParametersFromSettings(IOrthoParameters** out, IPropertySet* settings)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IOrthoParameters> made;
    VM_RETURN_IF_FAILED((createObject<IOrthoParameters, OrthoParameters>(made.put())));
    // Null settings are rejected inside this call with E_INVALIDARG, and the object just made is
    // released.
    VM_RETURN_IF_FAILED(readOrthoParametersFromSettings(*made->getRecord(), settings));
    *out = made.detach();
    return S_OK;
}

HRESULT readOrthoParametersFile(const char16_t* path, IOrthoParameters** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!path)
        return E_INVALIDARG;
    // The holder keeps the stream alive until parsing has finished and releases it on return,
    // whether or not the block was accepted.
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(createFileStream(file.put(), path, 0));
    return createOrthoParametersFromXml(out, file.get());
}

HRESULT createDefaultOrthoParameters(IOrthoParameters** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IOrthoParameters> made;
    VM_RETURN_IF_FAILED((createObject<IOrthoParameters, OrthoParameters>(made.put())));
    // A new object starts with a zeroed record, which is not the default state; the reset supplies
    // the texts, colour and corner index.
    VM_RETURN_IF_FAILED(resetOrthoParameters(*made->getRecord()));
    *out = made.detach();
    return S_OK;
}

} // namespace vm
