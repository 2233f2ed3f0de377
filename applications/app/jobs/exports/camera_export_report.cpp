#include "applications/app/jobs/exports/camera_export_report.h"

#include "applications/app/context/message_boxes.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/properties/template_value_type.h"

#include <string>

namespace vm {

HRESULT showPixelFormatReportBox(const AppServices& services, const std::vector<PixelFormatConversion>& conversions)
{
    std::u16string list;
    const HRESULT listed = pixelFormatReportList(conversions, list);
    if (listed != S_OK)
        return listed;
    const MessageArgument argument{"pixelFormatsList", static_cast<std::uint32_t>(TemplateValueType::WideText),
                                   list.c_str()};
    const std::int32_t answer = showMessageBoxKind(services, kPixelReportBoxText, kPixelReportCaptionText,
                                                   kBoxClose | kBoxDontShowAgain, kPixelReportBoxHeight, 1, &argument);
    return answer < 0 ? E_FAIL : S_OK;
}

HRESULT showPixelFormatReport(const AppServices& services, ISfmPipeline* inputs, IComponent* component,
                              const CameraImageNaming& naming, std::uint32_t count, const std::uint32_t* cameras)
{
    std::vector<PixelFormatConversion> conversions;
    VM_RETURN_IF_FAILED(collectPixelFormatConversions(inputs, component, naming, count, cameras, conversions));
    return showPixelFormatReportBox(services, conversions);
}

HRESULT showPixelFormatReport(const AppServices& services, ISfmPipeline* inputs, IComponent* component,
                              const CalibrationExportRecord& record, std::uint32_t count, const std::uint32_t* cameras)
{
    if (!record.undistort || !record.exportUndistorted)
        return S_FALSE;
    CameraImageNaming naming;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        naming.container = record.container;
        naming.pixelFormat = record.pixelFormat;
        naming.layerSuffix = std::u16string_view(record.suffix, std::char_traits<char16_t>::length(record.suffix));
        return S_OK;
    }));
    return showPixelFormatReport(services, inputs, component, naming, count, cameras);
}

HRESULT setCameraExportReport(const AppServices& services, const CameraImageNaming& naming,
                              CameraExportSettings& settings, CameraExportReport& report)
{
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        report = [services, naming](IComponent* component, ISfmPipeline* pipeline, const CameraExportSettings&,
                                    std::uint32_t count, const std::uint32_t* cameras) {
            return showPixelFormatReport(services, pipeline, component, naming, count, cameras);
        };
        return S_OK;
    }));
    settings.report = naming.writeFiles ? 1 : 0;
    return S_OK;
}

} // namespace vm
