/*
 * Moves a model export's camera image settings between a CameraImageSettings record and an XML
 * block, through one field table that both directions share. Writing saves the table's fields
 * under the block's key; reading starts from the defaults, lets the block overwrite what it holds,
 * then ends the texts before handing the record over. A member without a table row, such as
 * folder, is neither saved nor loaded.
 */
#include "applications/app/exports/model/model_camera_settings.h"

#include "applications/core/xml/keyed_block.h"
#include "applications/core/xml/xml_document.h"

#include <cstring>

namespace vm {

namespace {

#define VM_IMAGE_FIELD(name, type, count, member)                \
    {                                                            \
        name, type, count, offsetof(CameraImageSettings, member) \
    }
// Each row ties a key to a byte offset in the record, so type and count must match the member
// exactly. Text counts are in 16-bit units: extension starts at byte 74 and its 16 units end at
// 106, where suffix begins. Renaming a key makes values saved under the old name read as defaults.
const FieldDescriptor kImageFields[] = {
    VM_IMAGE_FIELD("undistortImagesWicFormat", FieldGuid, 1, container),
    VM_IMAGE_FIELD("undistortImagesWicPixlFormat", FieldGuid, 1, pixelFormat),
    VM_IMAGE_FIELD("undistortDownscaleFactor", FieldUInt32, 1, downscale),
    VM_IMAGE_FIELD("undistortNamingConvention", FieldUInt32, 1, naming),
    VM_IMAGE_FIELD("undistFitMode", FieldUInt32, 1, fit),
    VM_IMAGE_FIELD("undistResMode", FieldUInt32, 1, resolution),
    VM_IMAGE_FIELD("undistPrincipalMode", FieldUInt32, 1, principal),
    VM_IMAGE_FIELD("undistCutOut", FieldFloat, 1, cutOut),
    VM_IMAGE_FIELD("undistMaxPixels", FieldUInt32, 1, maxPixels),
    VM_IMAGE_FIELD("undistBackColor", FieldUInt32, 1, background),
    VM_IMAGE_FIELD("undistortCustomWidth", FieldUInt32, 1, width),
    VM_IMAGE_FIELD("undistortCustomHeight", FieldUInt32, 1, height),
    VM_IMAGE_FIELD("undistortCalibration", FieldBool, 1, undistort),
    VM_IMAGE_FIELD("undistortImagesExtension", FieldWideChars, 16, extension),
    VM_IMAGE_FIELD("undistortImageNameSuffix", FieldWideChars, 128, suffix),
    VM_IMAGE_FIELD("exportUndistorted", FieldBool, 1, exportUndistorted),
    VM_IMAGE_FIELD("exportDisabled", FieldBool, 1, exportDisabled),
};
#undef VM_IMAGE_FIELD
constexpr std::uint32_t kImageFieldCount = sizeof kImageFields / sizeof kImageFields[0];

} // namespace

void setDefaultCameraImageSettings(CameraImageSettings* settings)
{
    // Clearing the whole record first means the three letters put into extension below are already
    // followed by their terminator.
    std::memset(settings, 0, sizeof *settings);
    settings->container = makeGuid("1B7CFAF4-713F-473C-BBCD-6137425FAEAF");
    settings->pixelFormat = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC90F");
    settings->extension[0] = u'p';
    settings->extension[1] = u'n';
    settings->extension[2] = u'g';
}

HRESULT writeCameraImageSettings(const CameraImageSettings& settings, IStream* stream)
{
    if (!stream)
        return E_POINTER;
    XmlDocument document;
    VM_RETURN_IF_FAILED(document.resetXmlDocumentRoot());
    VM_RETURN_IF_FAILED(setKeyedBlock(document, u"CalibrationExportSettings\\", &settings, kImageFields,
                                      kImageFieldCount, KeyedWriteMode::AddFields));
    return document.writeXmlDocument(stream);
}

HRESULT readCameraImageSettings(IStream* stream, CameraImageSettings* settings)
{
    if (!stream || !settings)
        return E_POINTER;
    CameraImageSettings read;
    setDefaultCameraImageSettings(&read);
    KeyedBlockReader reader;
    VM_RETURN_IF_FAILED(reader.addKeyDescriptor("CalibrationExportSettings\\", &read, kImageFields, kImageFieldCount));
    VM_RETURN_IF_FAILED(reader.readKeyedBlock(stream));
    // The wide texts end within their fields whatever the file held.
    read.extension[15] = 0;
    // A saved text can fill all 128 units and leave no terminator, so the last unit is given up
    // and at most 127 characters remain.
    read.suffix[127] = 0;
    read.folder[1023] = 0;
    *settings = read;
    return S_OK;
}

} // namespace vm
