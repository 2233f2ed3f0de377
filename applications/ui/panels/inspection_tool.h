// The inspection tool: shows how well the cameras of the current component
// hold together. It analyses the camera graph in the background whenever
// its settings, the selection or the current component change, colours
// the camera cloud's records by group and draws the graph as the node
// "connectivityGraph" under "reconstruction\geometry". Its settings panel
// holds the only lasting reference; when the panel goes, the tool restores
// the cameras' mode colours and removes the graph.
//
// What the tool needs of the application goes through InspectionToolPorts,
// so that tests hand it a scene, a component and queues of their own.
//
// Threads: the tool, its panel calls and the show step run on the main
// thread; only the analysis itself runs on the background queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/project/camera_connectivity.h"
#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/task.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vm {

struct AppServices;
struct ICameraSet;
struct IComponent;
struct IRenderScene;

inline constexpr std::int32_t kInspectionToolPanelType = 4731;
inline constexpr std::uint32_t kInspectionToolPanelFlags = 211;
inline constexpr GUID kInspectionToolRows = makeGuid("6C9DABC5-D19C-4A95-85FC-3B48B2AE2E75");
inline constexpr char16_t kInspectionHelpPage[] = u"./tools/inspection.htm";
inline constexpr char16_t kConnectivityGraphNodeName[] = u"connectivityGraph";
inline constexpr std::uint32_t kInspectionFirstRowId = 4304;
inline constexpr std::uint32_t kInspectionLastRowId = 4311;
// The current component changed.
inline constexpr std::uint32_t kAppEventCurrentComponentChanged = 0x5012;

// The panel's rows, in the order of ConnectivitySettings.
const SettingsRowTable& inspectionToolRows();

// The settings of `store`, each absent key at its ConnectivitySettings
// value.
ConnectivitySettings readConnectivitySettings(IPropertySet* store);

// The groups of the last shown analysis, for widening a camera selection
// to whole groups.
class CameraGroupProvider final : public ComObject<CameraGroupProvider, ICameraSelectionWidener> {
public:
    void take(Holder<IComponent> component, std::vector<std::uint32_t> parents);
    bool ready();
    // The cameras (by input key) whose group is that of a camera in
    // `selected`; E_FAIL before a result arrived.
    HRESULT widenCameraSelection(ICameraSet* selected, ICameraSet** out) override;

private:
    std::mutex lock_;
    Holder<IComponent> component_;
    std::vector<std::uint32_t> parents_;
    std::vector<std::uint8_t> markers_;
    bool ready_ = false;
};

// What the tool reaches of the application. Every member must be set but
// the group provider's registration, which may be empty.
struct InspectionToolPorts {
    std::function<std::int32_t()> componentCount;
    std::function<HRESULT(IComponent**)> currentComponent;
    // The selection holder's object (null out when empty).
    std::function<HRESULT(IUnknown**)> currentSelection;
    // Queues the task on the background queue and wakes its thread.
    std::function<HRESULT(ITask*)> postBackground;
    std::function<HRESULT(ITask*)> postMain;
    std::function<IRenderScene*()> scene;
    std::function<void(const char16_t*)> showHelp;
    std::function<void(CameraGroupProvider*, bool registered)> registerGroupProvider;
};

// The ports of the application's services.
InspectionToolPorts inspectionToolPortsOf(const AppServices& services);

class ConnectivityAnalysisTask;

// Its panel's listener, and the check that refuses a typed number outside
// its row's range (the grid alone would clamp it).
class InspectionTool final : public ComObject<InspectionTool, IPanelListener, IPanelTextRowCheck> {
public:
    HRESULT init(InspectionToolPorts ports);
    ~InspectionTool() override;

    IPropertySet* settings() { return settings_.get(); }
    CameraGroupProvider* groupProvider() { return provider_.get(); }
    // Cancels the current analysis and starts another.
    HRESULT restart();
    // The show step of `task` (main thread): E_ABORT for a superseded
    // task.
    HRESULT showResult(ConnectivityAnalysisTask* task);
    // A task going away: the tool stops naming it as its current one.
    void forgetTask(ConnectivityAnalysisTask* task);
    // The edges of the last shown analysis.
    const std::vector<ConnectivityEdge>& shownEdges() const { return shownEdges_; }
    // Its cameras, whose centres the graph's lines join.
    const std::vector<ConnectivityCamera>& shownCameras() const { return shownCameras_; }

    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;
    HRESULT checkRowText(const char16_t* key, std::uint32_t rowId, const char16_t* text,
                         std::u16string* refusal) override;

private:
    HRESULT cameraFilter(IComponent* component, bool analyzeSelection, std::vector<std::uint8_t>* enabled);
    HRESULT colourCameras(ConnectivityAnalysisTask* task);
    HRESULT drawGraph(ConnectivityAnalysisTask* task);
    void resetScene();

    InspectionToolPorts ports_;
    std::mutex lock_; // guards current_
    // Not counted: the task holds the tool, and its show step clears this.
    ConnectivityAnalysisTask* current_ = nullptr;
    Holder<IPropertySet> settings_;
    Holder<CameraGroupProvider> provider_;
    std::vector<ConnectivityEdge> shownEdges_;
    std::vector<ConnectivityCamera> shownCameras_;
    bool counted_ = false;
};

// One analysis: computed by Invoke on the background queue, which then
// posts its show step to the main queue.
class ConnectivityAnalysisTask final : public ComObject<ConnectivityAnalysisTask, ITask> {
public:
    ConnectivityAnalysisTask(Holder<IComponent> component, Holder<InspectionTool> owner,
                             std::vector<std::uint8_t> enabled, const ConnectivitySettings& settings,
                             std::function<HRESULT(ITask*)> postMain);
    ~ConnectivityAnalysisTask() override;
    HRESULT Invoke(std::uint32_t workerIndex, IProgressReportCallback* sink) override;
    HRESULT cancel();
    bool cancelled() const { return cancel_.load(); }
    ConnectivityGraph& graph() { return graph_; }
    const ConnectivitySettings& settings() const { return settings_; }
    IComponent* component() { return component_.get(); }
    // The show step as a main-queue task.
    HRESULT show();

private:
    HRESULT postShow();

    Holder<IComponent> component_;
    Holder<InspectionTool> owner_;
    std::vector<std::uint8_t> enabled_;
    ConnectivitySettings settings_;
    std::function<HRESULT(ITask*)> postMain_;
    ConnectivityGraph graph_;
    HRESULT computed_ = E_FAIL;
    // Written by the main thread, read by the worker between points.
    std::atomic<bool> cancel_{false};
};

// How many inspection tools are alive (the command's check mark).
std::int32_t liveInspectionTools();
// The live tool, null when none (main thread).
InspectionTool* liveInspectionTool();

// Opens the tool and its panel, or brings the open panel to the front.
// S_FALSE when there are no components.
HRESULT openInspectionTool(const InspectionToolPorts& ports);

} // namespace vm
