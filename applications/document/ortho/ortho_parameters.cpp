#include "applications/document/ortho/ortho_parameters.h"

#include "applications/core/xml/keyed_block.h"

#include <cstddef>

namespace vm {

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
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

const FieldDescriptor kHeaderFields[] = {
    {"magic", FieldUInt32, 1, offsetof(OrthoParametersHeader, magic)},
    {"version", FieldUInt32, 1, offsetof(OrthoParametersHeader, version)},
};

class OrthoParameters final : public ComObject<OrthoParameters, IOrthoParameters> {
public:
    OrthoParametersRecord* getRecord() override { return &record_; }
    HRESULT writeXml(IStream* stream) override { return writeOrthoParametersXml(record_, stream); }

private:
    OrthoParametersRecord record_{};
};

} // namespace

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
    record.backFaceColor = 0xFF0000FF;
    record.projectionType = 0;
    record.bShowOrthoProjection = false;
    return S_OK;
}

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
    VM_RETURN_IF_FAILED(resetOrthoParameters(record));
    OrthoParametersHeader header{};
    KeyedBlockReader reader;
    VM_RETURN_IF_FAILED(reader.addKeyDescriptor("OrthoProjection\\", &record, kRecordFields, kRecordFieldCount));
    VM_RETURN_IF_FAILED(reader.addKeyDescriptor("OrthoProjection\\Header", &header, kHeaderFields, 2));
    VM_RETURN_IF_FAILED(reader.readKeyedBlock(stream));
    if (reader.recordsReadForKey("OrthoProjection\\Header") == 0 || header.magic != kOrthoParametersMagic ||
        header.version != kOrthoParametersVersion)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT writeOrthoParametersXml(const OrthoParametersRecord& record, IStream* stream)
{
    if (!stream)
        return E_POINTER;
    const OrthoParametersHeader header{kOrthoParametersMagic, kOrthoParametersVersion};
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
    Holder<IOrthoParameters> made;
    VM_RETURN_IF_FAILED((createObject<IOrthoParameters, OrthoParameters>(made.put())));
    VM_RETURN_IF_FAILED(readOrthoParametersFromXml(*made->getRecord(), stream));
    *out = made.detach();
    return S_OK;
}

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

HRESULT createDefaultOrthoParameters(IOrthoParameters** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IOrthoParameters> made;
    VM_RETURN_IF_FAILED((createObject<IOrthoParameters, OrthoParameters>(made.put())));
    VM_RETURN_IF_FAILED(resetOrthoParameters(*made->getRecord()));
    *out = made.detach();
    return S_OK;
}

} // namespace vm
