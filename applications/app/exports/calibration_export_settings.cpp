#include "applications/app/exports/calibration_export_settings.h"

#include "applications/app/exports/camera_image_writer.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/xml/keyed_block.h"
#include "applications/core/xml/xml_document.h"

#include <cstddef>
#include <cstdlib>
#include <cwctype>
#include <string>

namespace vm {

namespace {

static_assert(offsetof(CalibrationExportRecord, cutOut) == 52 && offsetof(CalibrationExportRecord, undistort) == 72);
static_assert(offsetof(CalibrationExportRecord, extension) == 74 && offsetof(CalibrationExportRecord, suffix) == 106);
static_assert(offsetof(CalibrationExportRecord, exportUndistorted) == 2410 &&
              offsetof(CalibrationExportRecord, exportDisabled) == 2411);

#define VM_RECORD_FIELD(name, type, count, member)                   \
    {                                                                \
        name, type, count, offsetof(CalibrationExportRecord, member) \
    }
const FieldDescriptor kRecordFields[] = {
    VM_RECORD_FIELD("undistortImagesWicFormat", FieldGuid, 1, container),
    VM_RECORD_FIELD("undistortImagesWicPixlFormat", FieldGuid, 1, pixelFormat),
    VM_RECORD_FIELD("undistortDownscaleFactor", FieldUInt32, 1, downscale),
    VM_RECORD_FIELD("undistortNamingConvention", FieldUInt32, 1, naming),
    VM_RECORD_FIELD("undistFitMode", FieldUInt32, 1, fit),
    VM_RECORD_FIELD("undistResMode", FieldUInt32, 1, resolution),
    VM_RECORD_FIELD("undistPrincipalMode", FieldUInt32, 1, principal),
    VM_RECORD_FIELD("undistCutOut", FieldFloat, 1, cutOut),
    VM_RECORD_FIELD("undistMaxPixels", FieldUInt32, 1, maxPixels),
    VM_RECORD_FIELD("undistBackColor", FieldUInt32, 1, background),
    VM_RECORD_FIELD("undistortCustomWidth", FieldUInt32, 1, width),
    VM_RECORD_FIELD("undistortCustomHeight", FieldUInt32, 1, height),
    VM_RECORD_FIELD("undistortCalibration", FieldBool, 1, undistort),
    VM_RECORD_FIELD("undistortImagesExtension", FieldWideChars, 16, extension),
    VM_RECORD_FIELD("undistortImageNameSuffix", FieldWideChars, 128, suffix),
    VM_RECORD_FIELD("exportUndistorted", FieldBool, 1, exportUndistorted),
    VM_RECORD_FIELD("exportDisabled", FieldBool, 1, exportDisabled),
};
#undef VM_RECORD_FIELD
constexpr std::uint32_t kRecordFieldCount = sizeof(kRecordFields) / sizeof(kRecordFields[0]);
static_assert(kRecordFieldCount == 17);

class CalibrationExportSettingsObject final
    : public ComObject<CalibrationExportSettingsObject, ICalibrationExportSettings> {
public:
    HRESULT init(const CalibrationExportRecord& record)
    {
        record_ = record;
        return S_OK;
    }
    HRESULT init(IStream* stream)
    {
        record_ = defaultCalibrationExportRecord();
        if (!stream)
            return E_INVALIDARG;
        KeyedBlockReader reader;
        VM_RETURN_IF_FAILED(
            reader.addKeyDescriptor("CalibrationExportSettings\\", &record_, kRecordFields, kRecordFieldCount));
        VM_RETURN_IF_FAILED(reader.readKeyedBlock(stream));
        return S_OK;
    }
    CalibrationExportRecord* GetSettings() override { return &record_; }
    HRESULT Save(IStream* stream) override
    {
        if (!stream)
            return E_POINTER;
        XmlDocument document;
        VM_RETURN_IF_FAILED(document.resetXmlDocumentRoot());
        VM_RETURN_IF_FAILED(setKeyedBlock(document, u"CalibrationExportSettings\\", &record_, kRecordFields,
                                          kRecordFieldCount, KeyedWriteMode::AddFields));
        return document.writeXmlDocument(stream);
    }

private:
    CalibrationExportRecord record_{};
};

void reportFailure(IProgressReportCallback* progress, HRESULT hr, const char16_t* message, const char16_t* detail)
{
    if (progress)
        progress->ReportError(hr, textArgument(message), detail);
}

// Copies a terminated text into a field; false when it does not fit.
template <std::size_t N>
bool copyText(std::u16string_view text, char16_t (&field)[N])
{
    if (text.size() >= N)
        return false;
    text.copy(field, text.size());
    field[text.size()] = 0;
    return true;
}

// A stored index, or -1 when the value is absent; `text` receives a value
// that is no number.
std::int32_t storedIndex(IPropertySet* store, const char16_t* key, std::u16string* text)
{
    if (!store->Contains(key))
        return -1;
    const char16_t* stored = store->GetString(key, nullptr);
    if (text && stored && *stored && !(*stored >= u'0' && *stored <= u'9') && *stored != u'-') {
        *text = stored;
        return -1;
    }
    return store->GetInt32(key, -1);
}

} // namespace

CalibrationExportRecord defaultCalibrationExportRecord()
{
    CalibrationExportRecord record{};
    record.container = kPngContainerFormat;
    record.pixelFormat = kBgra32PixelFormat;
    copyText(u"png", record.extension);
    return record;
}

HRESULT createCalibrationExportSettings(ICalibrationExportSettings** out, const CalibrationExportRecord& record)
{
    return createObject<ICalibrationExportSettings, CalibrationExportSettingsObject>(out, record);
}

HRESULT createCalibrationExportSettingsFromStream(ICalibrationExportSettings** out, IStream* stream)
{
    return createObject<ICalibrationExportSettings, CalibrationExportSettingsObject>(out, stream);
}

bool sameImageExtension(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

HRESULT readImageFormatSelection(IPropertySet* store, ImageFormatSelection& out)
{
    if (!store)
        return E_INVALIDARG;
    GrowableArray<ImageEncoderEntry> encoders;
    VM_RETURN_IF_FAILED(listImageEncoders(encoders));
    std::u16string named;
    std::int32_t index = storedIndex(store, u"calexUndistortImageFormat", &named);
    if (index < 0) {
        const std::u16string_view wanted = named.empty() ? std::u16string_view(u"png") : std::u16string_view(named);
        for (std::uint64_t i = 0; i < encoders.size() && index < 0; ++i)
            if (sameImageExtension(encoders[i].extension, wanted))
                index = static_cast<std::int32_t>(i);
    }
    if (index < 0 || static_cast<std::uint64_t>(index) >= encoders.size())
        return E_FAIL;
    const ImageEncoderEntry& encoder = encoders[static_cast<std::uint64_t>(index)];
    GrowableArray<PixelFormatEntry> pixels;
    VM_RETURN_IF_FAILED(listEncoderPixelFormats(encoder.container, pixels));
    if (pixels.size() == 0)
        return E_FAIL;
    std::int32_t pixel = storedIndex(store, u"calexUndistortPixelFormat", nullptr);
    if (pixel < 0) {
        pixel = 0;
        for (std::uint64_t i = 0; i < pixels.size(); ++i)
            if (pixels[i].format == kBgra32PixelFormat) {
                pixel = static_cast<std::int32_t>(i);
                break;
            }
    }
    if (static_cast<std::uint64_t>(pixel) >= pixels.size())
        return E_FAIL;
    return answerOutOfMemory([&] {
        out.container = encoder.container;
        out.pixelFormat = pixels[static_cast<std::uint64_t>(pixel)].format;
        out.extension = encoder.extension;
        return S_OK;
    });
}

HRESULT appendFolderSeparator(const char16_t* folder, char16_t (&buffer)[kExportFolderCapacity])
{
    const std::u16string_view text(folder ? folder : u"");
    if (!text.empty() && (text.back() == u'\\' || text.back() == u'/'))
        return 1;
    if (text.size() + 2 > kExportFolderCapacity)
        return E_FAIL;
    text.copy(buffer, text.size());
    buffer[text.size()] = u'/';
    buffer[text.size() + 1] = 0;
    return 0;
}

HRESULT readCalibrationExportSettings(IPropertySet* store, const ExportFormat& format, CalibrationExportRecord& out,
                                      IProgressReportCallback* progress)
{
    if (!store)
        return E_INVALIDARG;
    CalibrationExportRecord record{};
    record.undistort = format.flags[kFormatUndistortImages] ? 1 : 0;
    if (!record.undistort) {
        record.exportDisabled = store->GetBool(u"calexExportDisabled", false) ? 1 : 0;
        out = record;
        return S_OK;
    }
    ImageFormatSelection selection;
    if (FAILED(readImageFormatSelection(store, selection))) {
        reportFailure(progress, E_FAIL, u"The image format of the exported images is not offered.",
                      store->GetString(u"calexUndistortImageFormat", u""));
        return E_FAIL;
    }
    record.exportUndistorted = store->GetBool(u"calexExportUndistoted", true) ? 1 : 0;
    const bool principal = store->GetBool(u"calexUndistPrincipal", false) || format.flags[kFormatUndistortPrincipal];
    record.principal = principal ? 0 : 1;
    record.fit = store->GetUInt32(u"calexUndistFitMode", 2);
    record.resolution = format.flags[kFormatRequiresEqualResolution] ? kImageSizeCustom
                                                                     : store->GetUInt32(u"calexUndistResMode", 2);
    record.downscale = store->GetUInt32(u"calexDownscale", 1);
    record.width = store->GetUInt32(u"calexUndistResWidth", 640);
    record.height = store->GetUInt32(u"calexUndistResHeight", 480);
    record.cutOut = store->GetFloat(u"calexUndistCutOut", 1.0f);
    record.maxPixels = store->GetUInt32(u"calexUndistMaxPixels", 0);
    record.background = store->GetUInt32(u"calexUndistBackColor", 0);
    record.naming = store->GetUInt32(u"calexUndistortNaming", 1);
    record.container = selection.container;
    record.pixelFormat = selection.pixelFormat;
    if (!copyText(selection.extension, record.extension)) {
        reportFailure(progress, E_INVALIDARG, u"The image extension is too long.", selection.extension.c_str());
        return E_INVALIDARG;
    }
    if (const char16_t* suffix = store->GetString(u"calexImageLayerSuffix", nullptr)) {
        if (!copyText(suffix, record.suffix)) {
            reportFailure(progress, E_INVALIDARG, u"The image layer suffix is too long.", suffix);
            return E_INVALIDARG;
        }
    }
    if (const char16_t* folder = store->GetString(u"calexFolder", nullptr)) {
        char16_t extended[kExportFolderCapacity];
        const HRESULT appended = appendFolderSeparator(folder, extended);
        if (appended == 0) {
            VM_RETURN_IF_FAILED(store->SetString(u"calexFolder", extended));
            folder = store->GetString(u"calexFolder", extended);
        }
        if (!copyText(appended == 0 ? std::u16string_view(extended) : std::u16string_view(folder), record.folder)) {
            reportFailure(progress, E_INVALIDARG, u"The export folder is too long.", folder);
            return E_INVALIDARG;
        }
    } else {
        record.exportUndistorted = 0;
    }
    record.exportDisabled = store->GetBool(u"calexExportDisabled", false) ? 1 : 0;
    out = record;
    return S_OK;
}

HRESULT storeExportFolderAndSize(IPropertySet* store, const char16_t* folder, std::uint32_t width, std::uint32_t height,
                                 bool requiresPrincipal, bool requiresEqualResolution)
{
    if (!store)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(store->SetString(u"calexFolder", folder ? folder : u""));
    VM_RETURN_IF_FAILED(store->SetUInt32(u"calexUndistResWidth", width));
    VM_RETURN_IF_FAILED(store->SetUInt32(u"calexUndistResHeight", height));
    VM_RETURN_IF_FAILED(store->SetUInt32(u"calexRequiresUndistortPrincipal", requiresPrincipal ? 1 : 0));
    return store->SetUInt32(u"calexRequiresEqualResolution", requiresEqualResolution ? 1 : 0);
}

HRESULT cameraImageNamingFromRecord(const CalibrationExportRecord& record, std::u16string_view prefix,
                                    CameraImageNaming& out, IProgressReportCallback* progress)
{
    if (prefix.size() >= kImageNamePrefixCapacity) {
        reportFailure(progress, E_INVALIDARG, u"The image name prefix is too long.", std::u16string(prefix).c_str());
        return E_INVALIDARG;
    }
    const bool custom = record.resolution == kImageSizeCustom;
    for (const std::uint32_t v : {record.downscale, custom ? record.width : 0u, custom ? record.height : 0u}) {
        if (v > kMaxCameraImageSide) {
            reportFailure(progress, E_INVALIDARG, u"The size of the exported images is out of range.", nullptr);
            return E_INVALIDARG;
        }
    }
    return answerOutOfMemory([&] {
        out.mode = record.naming;
        out.downscale = record.downscale;
        out.fixedWidth = custom ? record.width : 0;
        out.fixedHeight = custom ? record.height : 0;
        out.extension = record.extension;
        out.layerSuffix = record.suffix;
        out.container = record.container;
        out.pixelFormat = record.pixelFormat;
        out.prefix = std::u16string(prefix);
        return S_OK;
    });
}

} // namespace vm
