/*
 * Describes the marker panel as constant tables and carries out its buttons. The tool holds the
 * settings store that the rows refer to by key and two callable actions, so it needs no knowledge
 * of queues or tasks. A button press arrives as a row id and is passed to the matching action. The
 * actions built at the end of the file create a detection task for the processing queue or a sheet
 * task for the main queue. init must supply the store before the tool can hand it out or generate
 * markers.
 */
#include "applications/app/jobs/markers/marker_detection_tool.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/markers/marker_detection_job.h"
#include "applications/app/jobs/markers/marker_sheet_task.h"

#include <string>

namespace vm {

namespace {

// Counts tools that were initialised and not yet destroyed; atomic, so it can be changed and read
// from different threads.
std::atomic<std::uint32_t> gLiveTools{0};

// The first value is what gets stored and later passed to the detector as the type. A new entry
// also needs the upper limit 2 and the count 3 in the type row changed.
constexpr ToolPanelChoice kMarkerTypeChoices[] = {
    {0, u"Circular, single ring, 12-bit", u"Circular target with a 12-bit data ring"},
    {1, u"Circular, single ring, 16-bit", u"Circular target with a 16-bit data ring"},
    {2, u"Circular, single ring, 20-bit", u"Circular target with a 20-bit data ring"},
};

// The largest signed 32-bit value, 2^31 - 1.
constexpr std::int64_t kLargest = 2147483647;

constexpr ToolPanelRow kGeneratorRows[] = {
    {kMarkerRowCount, ToolPanelRowKind::Integer, u"Markers count", nullptr, u"generateMarkersCount", 1, kLargest, u"4",
     u"Number of different markers to generate", nullptr, 0, nullptr},
    {kMarkerRowGenerate, ToolPanelRowKind::Button, u"Generate", u"Generate", u"detectMarkersGoButton", 0, 0, nullptr,
     u"Press this button to generate and save the markers to external file", nullptr, 0, nullptr},
};

// The last number is the length of the row table and must change with it.
constexpr ToolPanelDescriptor kGeneratorGroup{kDetectMarkersGeneratorGroupId, kGeneratorRows, 2};

// The default texts "0" and "1" repeat the fallbacks in readMarkerDetectionSettings, as "4" above
// repeats the one in onPanelCommand. Changing one side alone would make the panel show a value
// other than the one used.
constexpr ToolPanelRow kPanelRows[] = {
    {kMarkerRowType, ToolPanelRowKind::Choice, u"Marker type", nullptr, u"detectMarkersMarkerType", 0, 2, u"0",
     u"Type of markers to be detected", kMarkerTypeChoices, 3, nullptr},
    {kMarkerRowMinMeasurements, ToolPanelRowKind::Integer, u"Required measurements", nullptr,
     u"detectMarkersMinMeasurements", 1, kLargest, u"1",
     u"Filter out markers that are found in less than the specified number of images", nullptr, 0, nullptr},
    {kMarkerRowDetect, ToolPanelRowKind::Button, u"Detect markers", u"Detect", u"detectMarkersGoButton", 0, 0, nullptr,
     u"Detect markers in selected input images now", nullptr, 0, nullptr},
    {kMarkerRowGenerator, ToolPanelRowKind::Group, u"Generator", nullptr, nullptr, 0, 0, nullptr,
     u"Use this panel to generate and export markers to external files so that you can print and use them", nullptr, 0,
     &kGeneratorGroup},
};

constexpr ToolPanelDescriptor kPanel{kDetectMarkersPanelId, kPanelRows, 4};

} // namespace

const ToolPanelDescriptor& detectMarkersPanelDescriptor() { return kPanel; }

DetectMarkersTool::~DetectMarkersTool()
{
    // A tool whose init never succeeded was not counted and must not lower the number.
    if (counted_)
        gLiveTools.fetch_sub(1);
}

// May be called again to replace the store and actions; `counted_` keeps the tool from being
// counted twice. A null store is refused before anything changes.
HRESULT DetectMarkersTool::init(IPropertySet* settings, Actions actions)
{
    if (!settings)
        return E_UNEXPECTED;
    settings_.retain(settings);
    actions_ = std::move(actions);
    if (!counted_) {
        gLiveTools.fetch_add(1);
        counted_ = true;
    }
    return S_OK;
}

HRESULT DetectMarkersTool::getSettingsStore(IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!settings_)
        return E_FAIL;
    return settings_.copyTo(out);
}

// Acts on notifications only and answers S_OK for rows without a button action. The values are
// read from the store at the moment of the press, so the latest edits apply.
HRESULT DetectMarkersTool::onPanelCommand(bool notify, std::uint32_t rowId, std::uint32_t)
{
    if (!notify)
        return S_OK;
    if (rowId == kMarkerRowDetect)
        return actions_.detect ? actions_.detect() : E_NOTIMPL;
    if (rowId == kMarkerRowGenerate) {
        if (!actions_.generate || !settings_)
            return E_NOTIMPL;
        return actions_.generate(settings_->GetInt32(u"detectMarkersMarkerType", 0),
                                 settings_->GetUInt32(u"generateMarkersCount", 4));
    }
    return S_OK;
}

HRESULT DetectMarkersTool::onPanelEvent(std::uint32_t code, void* data, bool* handled)
{
    if (handled)
        *handled = false;
    if (code == kAppEventUserSettingsReplaced && data) {
        const auto* replaced = static_cast<const SettingsReplacement*>(data);
        // Follows the replacement only when this tool was using the store being replaced; a tool
        // on another store keeps its own. `handled` stays false even after a switch.
        if (replaced->current == settings_.get())
            settings_.retain(replaced->replacement);
    }
    return S_OK;
}

std::uint32_t DetectMarkersTool::liveCount() { return gLiveTools.load(); }

DetectMarkersTool::Actions detectMarkersToolActions(const AppServices& services,
                                                    std::function<bool(std::u16string&)> choosePath)
{
    DetectMarkersTool::Actions actions;
    // The services are captured by value, so the action does not depend on the caller's object.
    // startMarkerDetection fails when `queues` is null, which is why it can be used unchecked
    // below.
    actions.detect = [services]() -> HRESULT {
        Holder<ITask> task;
        VM_RETURN_IF_FAILED(startMarkerDetection(services, task.put()));
        return services.queues->postProcessingTask(task.get());
    };
    Holder<IAppQueues> queues = services.queues;
    actions.generate = [queues, choosePath](std::int32_t type, std::uint32_t count) -> HRESULT {
        std::u16string path;
        // A missing chooser is treated like a cancelled one: success, with no task created.
        if (!choosePath || !choosePath(path))
            return S_OK; // cancelled
        Holder<ITask> task;
        VM_RETURN_IF_FAILED(createMarkerSheetTask(task.put(), queues.get(), path.c_str(), type, count));
        return queues->postMainTask(task.get());
    };
    return actions;
}

} // namespace vm
