// The descriptor-driven exports of cameras, points and control points as
// the command line runs them: the format chosen from the kind's descriptor
// file in the program folder, the export frame read from the settings
// store, the format's writer ("cvs": the format's template expanded into
// one file; "vma": the component written as a component file) and the
// cameras of the current component in input order (those of the current
// image selection when there is one).
//
// Output files are written under a temporary name and moved over the
// target once complete.
#pragma once

#include "applications/app/exports/camera_point_functions.h"
#include "applications/app/exports/export_format_list.h"
#include "applications/app/exports/export_transform.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

struct AppServices;

enum class ExportKind : std::int32_t {
    Registration = 0,
    PointCloud = 1,
    Measurements = 2,
    GroundControl = 3,
};

struct ExportKindInfo {
    const char16_t* descriptor; // file in the program folder
    const char* root; // its root element
    std::uint32_t titleId;
    std::uint32_t progressId;
};
const ExportKindInfo& exportKindInfo(ExportKind kind);

// The batch's format: the one named by "calexFileFormat" when the store
// has it, else the offered format whose file-type key (exportFileTypeKey)
// is `rememberedType` (the type last chosen for the kind, remembered under
// the descriptor file's name), else the first offered one (formats that
// require georeferencing are offered only for a georeferenced component).
// E_FAIL when none fits or the chosen format has no body.
HRESULT chooseBatchExportFormat(IExportFormatList* list, IPropertySet* store, bool georeferenced, ExportFormat* out,
                                const char16_t* rememberedType = nullptr);

// The key under which a file type of the save dialog is remembered: the
// format's mask followed by its index in the list ("*.txt1").
std::u16string exportFileTypeKey(const ExportFormat& format, std::uint32_t index);

// The cameras of the component in input order (orderExportCameras), only
// those of the inputs `selection` holds when it holds any.
HRESULT orderSelectedExportCameras(ICameraSet* selection, ISfmPipeline* pipeline, IComponent* component,
                                   bool includeDisabled, GrowableArray<std::uint32_t>& out);

// The export frame of the component from the store: "MvsExportMoveX/Y/Z"
// (default 0), "MvsExportScaleX/Y/Z" (default 1); a georeferenced
// component exports in the work system ("CoordinateSystemWork",
// "CoordinateSystemWorkType"; kind 2, around a rounded origin, with
// "MvsExportcoordinatesystemtype" 2), any other in its own frame (kind 0).
HRESULT readExportCoordinateSettings(IPropertySet* store, IComponent* component, ExportCoordinateSettings& out);

struct IFormatWriter : IUnknown {
    static constexpr IID IID_ = makeGuid("C296A69A-CDCE-4D0D-80E0-E66BA0598EEC");
    // `folder` carries its trailing separator (or is empty).
    virtual HRESULT Write(const char16_t* folder, const char16_t* fileName, IExportTransform* transform,
                          ISfmPipeline* pipeline, IComponent* component, std::uint32_t count,
                          const std::uint32_t* cameras, IProgressReportCallback* progress) = 0;
};

// Adds data providers to a template writer; the component-file writer has
// none (E_NOINTERFACE).
struct IProviderSink : IUnknown {
    static constexpr IID IID_ = makeGuid("4D5C9823-2107-4DDD-ADF9-7E00C8BCDEA3");
    virtual HRESULT AddProvider(ITemplateDataProvider* provider) = 0;
};

// "cvs" and "vma" (compared whole); any other keyword E_NOTIMPL. With
// `images` the template writer first writes the cameras' undistorted
// images into the output folder, named as `images` says, and the camera
// records describe them; how their pixel formats changed goes to the log
// unless `logConversions` is off (an interactive run shows it instead).
HRESULT createFormatWriter(const ExportFormat& format, IFormatWriter** out, const CameraImageNaming* images = nullptr,
                           bool logConversions = true);

// The image naming of a batch export: the settings record of the format
// from the store (readCalibrationExportSettings) and the output file's name
// without its extension as the prefix (at most 127 characters). `images`
// tells whether the cameras describe undistorted images; the naming's
// writeFiles whether they are written. E_INVALIDARG, with a message, for a
// text that does not fit; E_FAIL for an image format that is not offered.
HRESULT readCameraImageNaming(IPropertySet* store, const ExportFormat& format, const char16_t* outputFileName,
                              CameraImageNaming& out, bool* images, IProgressReportCallback* progress);

// The command-line export of `kind` into `outputPath` with the settings of
// `settings` (null: the application's). The failure of any step is
// returned; a failure is reported to `progress` with its message.
HRESULT runTemplateExport(const AppServices& services, ExportKind kind, const char16_t* outputPath,
                          IPropertySet* settings, IProgressReportCallback* progress);

// The component an export writes, with a reference: the current
// component, or an empty one when there is none. E_POINTER for a null out,
// E_INVALIDARG without the component list.
HRESULT getExportComponent(const AppServices& services, IComponent** out);

// What an interactive run hands back for the report that follows it: the
// naming its camera images were written with and the exported cameras in
// export order. `written` is false when no image file was written.
struct ChosenExportImages {
    CameraImageNaming naming;
    std::vector<std::uint32_t> cameras;
    bool written = false;
};

// The export of a chosen format, the same for the command line and the
// window: the cameras of `component` (those of `cameraSelection`'s inputs
// when it holds any), the control points of `controlPoints` (null: all),
// the settings of `settings` (null: the application's; given ones also
// feed the template's custom values), written to `outputPath` inside the
// kind's stage. `customValues`, when given, feeds the template's custom
// values in place of `settings` (the window's typed values of the format's
// parameters). `interactive`, when given, makes it the window's run: the
// pixel-format conversions of written images are not logged but handed
// back there for the window's report. Failures are returned and reported
// as runTemplateExport does.
HRESULT runChosenTemplateExport(const AppServices& services, ExportKind kind, IComponent* component,
                                const ExportFormat& format, const char16_t* outputPath, IPropertySet* settings,
                                ICameraSet* cameraSelection, IControlPointSet* controlPoints,
                                IProgressReportCallback* progress, IPropertySet* customValues = nullptr,
                                ChosenExportImages* interactive = nullptr);

} // namespace vm
