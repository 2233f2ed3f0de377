// The functions that only the window calls: the headless programs never
// reach them, so this table is their one list, and the test holds each to
// the rule every command of the window keeps: without the application's
// services, or with nothing to work on, it refuses.
#include "applications/app/context/app_services.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/exports/model/part_list_export.h"
#include "applications/app/jobs/alignment/input_edit_command.h"
#include "applications/app/jobs/alignment/lock_group_commands.h"
#include "applications/app/jobs/controlpoints/control_point_commands.h"
#include "applications/app/jobs/controlpoints/control_point_edit_commands.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/app/jobs/exports/export_tasks.h"
#include "applications/app/jobs/exports/image_list_export.h"
#include "applications/app/jobs/exports/xmp_export_tasks.h"
#include "applications/app/jobs/imports/component_import_task.h"
#include "applications/app/jobs/imports/panorama_import_task.h"
#include "applications/app/jobs/markers/marker_detection_tool.h"
#include "applications/app/jobs/model/batch_model_task.h"
#include "applications/app/jobs/model/model_check_tasks.h"
#include "applications/app/jobs/model/model_display_tasks.h"
#include "applications/app/jobs/model/model_job.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/jobs/model/model_small_tasks.h"
#include "applications/app/jobs/model/texturing_job.h"
#include "applications/app/jobs/model/vertex_colouring_task.h"
#include "applications/app/jobs/ortho/ortho_commands.h"
#include "applications/app/jobs/ortho/ortho_export_settings.h"
#include "applications/app/jobs/ortho/ortho_projection_task.h"
#include "applications/app/jobs/ortho/ortho_volume_task.h"
#include "applications/app/jobs/rigs/rig_detection.h"
#include "applications/app/jobs/rigs/rig_image_import.h"
#include "applications/app/jobs/rigs/rig_setup_import.h"
#include "applications/app/jobs/suggestions/suggestion_commands.h"
#include "applications/app/jobs/suggestions/suggestion_commit.h"
#include "applications/app/jobs/suggestions/suggestion_engine.h"
#include "applications/render/animation/clips.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace vm {
namespace {

// Brings functions with different parameters to one signature so that a single loop can call them.
// Where a function answers with a number instead of an HRESULT, its entry translates it:
// showHtmlMessageBox refuses with 0 or less, checkSceneGeoreferenced with 0, and both become
// E_ABORT.
struct EntryPoint {
    // Written by hand and shown when the entry fails, so it has to match the function called
    // beside it; nothing checks that it does.
    const char* name;
    std::function<HRESULT(const AppServices&)> call;
};

// Each called with the arguments a window would give when nothing is
// selected: empty sets, id 0, default records.
std::vector<EntryPoint> windowEntryPoints()
{
    // Static because the entries are called after this function has returned. A lambda can use a
    // static without capturing it, and a reference or pointer to it, such as &kMeasurement, stays
    // valid; a plain local would be gone by then.
    static const PropertyValue kValue{};
    static const ImageMeasurement kMeasurement{};
    static const CameraExportSettings kCameraExport{};
    static const TexturingParams kTexturing{};
    static const RigDetectionParams kRigs{};
    static const std::vector<std::uint32_t> kNoIds;
    // Plain locals, unlike the records above, so the groundDistance entry captures both arrays by
    // value and carries its own copies. The two points differ in their first coordinate, so they
    // are not one and the same point.
    const float a[4] = {0, 0, 0, 1};
    const float b[4] = {1, 0, 0, 1};
    // A function newly called by the window alone belongs in this list; the test covers what is
    // listed and cannot notice an omission. Most entries pass the services on whole, while
    // postPartListExport and startColourNormalization take just the queues. For
    // detectMarkersToolActions the result tested is that of the detect action it returns, not of
    // the call that makes the actions.
    return {
        {"postPartListExport", [](const AppServices& s) { return postPartListExport(s.queues.get(), u"", nullptr); }},
        {"postEditSfmInputCommand",
         [](const AppServices& s) { return postEditSfmInputCommand(s, nullptr, 0, kValue, nullptr); }},
        {"lockSelectedCameras", [](const AppServices& s) { return lockSelectedCameras(s); }},
        {"postRemoveConstraint", [](const AppServices& s) { return postRemoveConstraint(s, 0); }},
        {"postRemoveControlPoint", [](const AppServices& s) { return postRemoveControlPoint(s, 0); }},
        {"postEditCameraProperties",
         [](const AppServices& s) { return postEditCameraProperties(s, nullptr, nullptr, 0, kValue); }},
        {"postEditConstraint", [](const AppServices& s) { return postEditConstraint(s, nullptr, 0, kValue); }},
        {"postEditControlPoint",
         [](const AppServices& s) { return postEditControlPoint(s, nullptr, 0, kValue, nullptr); }},
        {"postAddMeasurement", [](const AppServices& s) { return postAddMeasurement(s, 0, &kMeasurement, 0); }},
        {"postRemoveMeasurement", [](const AppServices& s) { return postRemoveMeasurement(s, 0, 0, false); }},
        {"submitMoveMeasurement", [](const AppServices& s) { return submitMoveMeasurement(s, 0, 0, 0.0f, 0.0f); }},
        {"postCameraExport",
         [](const AppServices& s) {
             // Apart from the services, every argument is zero, false, null, empty or a default
             // record, so the call names no component and no selection to export.
             return postCameraExport(s, 0, false, nullptr, u"", u"", kCameraExport, nullptr, nullptr, nullptr, nullptr);
         }},
        {"postComponentExport", [](const AppServices& s) { return postComponentExport(s, 0, u""); }},
        {"exportImageList", [](const AppServices& s) { return exportImageList(s, u"", nullptr, nullptr); }},
        {"postXmpExportForInputs", [](const AppServices& s) { return postXmpExportForInputs(s, kNoIds); }},
        {"importComponentFromCommandLine", [](const AppServices& s) { return importComponentFromCommandLine(s, u""); }},
        {"submitPanoramaImport", [](const AppServices& s) { return submitPanoramaImport(s, u"", 0, u"", 0); }},
        {"postBatchModelTask", [](const AppServices& s) { return postBatchModelTask(s, nullptr, false); }},
        {"checkTopologyCommand", [](const AppServices& s) { return checkTopologyCommand(s); }},
        {"startModelIntegrityCheck", [](const AppServices& s) { return startModelIntegrityCheck(s); }},
        {"startModelUnwrapCheck", [](const AppServices& s) { return startModelUnwrapCheck(s); }},
        {"postReprojectionStatsTask", [](const AppServices& s) { return postReprojectionStatsTask(s, nullptr); }},
        {"startHighDetailModel", [](const AppServices& s) { return startHighDetailModel(s); }},
        {"startPreviewModel", [](const AppServices& s) { return startPreviewModel(s); }},
        {"createAverageEdgeLengthTask",
         [](const AppServices& s) {
             // The factories need somewhere to put a task. The holder is local to the call, so a
             // task made against expectation is released at once without being run, and the
             // HRESULT alone reaches the test. The other create entries work the same way.
             Holder<ITask> task;
             return createAverageEdgeLengthTask(task.put(), s, nullptr);
         }},
        {"createConnectivityTask",
         [](const AppServices& s) {
             Holder<ITask> task;
             return createConnectivityTask(task.put(), s, nullptr);
         }},
        {"postExpandTriangleSelection", [](const AppServices& s) { return postExpandTriangleSelection(s); }},
        {"postUnwrapStatistics", [](const AppServices& s) { return postUnwrapStatistics(s, nullptr, 1.0); }},
        {"createUnwrapPanelTexturingJob",
         [](const AppServices& s) {
             // The texturing parameters are a default record here, so the entry depends on no
             // stored settings.
             Holder<ITask> task;
             return createUnwrapPanelTexturingJob(task.put(), s, nullptr, kTexturing);
         }},
        {"startColourNormalization", [](const AppServices& s) { return startColourNormalization(s.queues.get()); }},
        {"postEditOrthoProjectionCommand",
         [](const AppServices& s) { return postEditOrthoProjectionCommand(s, nullptr, 0, &kValue); }},
        {"postOrthoRemovalGroup", [](const AppServices& s) { return postOrthoRemovalGroup(s, nullptr); }},
        {"postOrthoProjectionTask", [](const AppServices& s) { return postOrthoProjectionTask(s, nullptr, nullptr); }},
        {"recalculateSelectedOrthoProjections",
         [](const AppServices& s) { return recalculateSelectedOrthoProjections(s, nullptr); }},
        {"createReportOrthoVolumeTask",
         [](const AppServices& s) {
             Holder<ITask> task;
             return createReportOrthoVolumeTask(task.put(), s, nullptr, nullptr);
         }},
        {"createViewOrthoVolumeTask",
         [](const AppServices& s) {
             // The two numbers differ, so the call does not pass an empty span between them; what
             // is absent is the services and the two pointers.
             Holder<ITask> task;
             return createViewOrthoVolumeTask(task.put(), s, nullptr, nullptr, 0.0, 1.0);
         }},
        {"submitRigDetection", [](const AppServices& s) { return submitRigDetection(s, kRigs, nullptr, nullptr); }},
        {"importRigSetup", [](const AppServices& s) { return importRigSetup(s, u"", nullptr); }},
        {"importImagesWithRig", [](const AppServices& s) { return importImagesWithRig(s, RigImageSetup{}); }},
        {"addEditConstraintToGroup",
         [](const AppServices& s) { return addEditConstraintToGroup(nullptr, s, nullptr, 0, kValue); }},
        {"clearSuggestedMeasurementsOfPoints",
         [](const AppServices& s) { return clearSuggestedMeasurementsOfPoints(s, nullptr); }},
        {"groundDistance",
         [a, b](const AppServices& s) {
             // Receives the result and is thrown away: the test looks at the returned code and not
             // at the distance.
             double distance = 0;
             return groundDistance(s, &distance, a, b);
         }},
        {"postCommitSuggestionAsNewPoint",
         [](const AppServices& s) { return postCommitSuggestionAsNewPoint(s, nullptr, GUID{}); }},
        {"postActivateAndSuggest", [](const AppServices& s) { return postActivateAndSuggest(s, nullptr); }},
        {"suggestForControlPoint", [](const AppServices& s) { return suggestForControlPoint(s, 0); }},
        {"detectMarkersToolActions",
         [](const AppServices& s) { return detectMarkersToolActions(s, nullptr).detect(); }},
        {"setUpOrthoExportFromSettings",
         [](const AppServices&) {
             // This function takes no services, so the lambda leaves its parameter unnamed. The
             // refusal has to come from the arguments: a null pointer and a default encoder entry.
             // The setup record is local and dropped whatever was written to it.
             OrthoExportSetup setup;
             return setUpOrthoExportFromSettings(setup, nullptr, u"", u"", ImageEncoderEntry{}, false, {});
         }},
        {"showHtmlMessageBox",
         [](const AppServices& s) { return showHtmlMessageBox(s, 0, 0, 0) > 0 ? S_OK : E_ABORT; }},
        {"checkSceneGeoreferenced",
         [](const AppServices& s) { return checkSceneGeoreferenced(s, ImageEncoderEntry{}) != 0 ? S_OK : E_ABORT; }},
        // The screen capture's picture clips.
        {"createImageClip",
         [](const AppServices&) {
             // No services are involved here either. The size is an ordinary 64 by 48, so it is
             // the null pointer and the zero after it that leave the clip nothing to show, and the
             // call must fail on those.
             Holder<IClip> clip;
             return createImageClip(clip.put(), 1.0f, 64, 48, false, nullptr, 0);
         }},
    };
}

// One loop over the table instead of a test per function. The expectation is not fatal, so one
// entry that accepts does not hide the results of those after it.
TEST(WindowEntryPoints, EachRefusesWithoutTheApplicationsServices)
{
    // Holds no service at all: s.queues.get() gives null in the entries that use it. An entry must
    // notice this and return an error; using the missing service would end the whole test program
    // rather than fail one check.
    const AppServices none{};
    // The table is a temporary, but the range-based for keeps it alive until the loop ends, so the
    // reference to each entry stays valid.
    for (const EntryPoint& entry : windowEntryPoints()) {
        // Adds the entry's name to any failure reported in this pass of the loop. Without it a
        // failure would show a bare code and not say which function returned it.
        SCOPED_TRACE(entry.name);
        const HRESULT hr = entry.call(none);
        // Any failure code will do, since the functions refuse for different reasons. S_FALSE is a
        // success code (1, without the sign bit that marks failure), so an entry that answers
        // "nothing done" that way does not count as refusing. The code is printed in hexadecimal,
        // the usual form for an HRESULT.
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    }
}

} // namespace
} // namespace vm
