// How the main frame turns an application event into updates of what it
// shows. `dispatchFrameEvent` is the switch and the fixed order in which
// the frame's parts hear the event; `FrameEventHost` is what those parts
// do, each reaction a virtual that does nothing until the part exists.
// `ContextFrameEventHost` gives the reactions the application context can
// already give; the frame derives from it and adds its windows' parts.
//
// Threads: the user-interface thread only (the frame receives every event
// there). Posted work runs on the main queue, also that thread.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>
#include <memory>

namespace vm {

class ApplicationContext;
struct ITask;

// The codes the frame reacts to, where no other header names them.
inline constexpr std::uint32_t kFrameEventHotCamerasChanged = 0x5012;
inline constexpr std::uint32_t kFrameEventComponentChanged = 0x5014;
inline constexpr std::uint32_t kFrameEventInputChanged = 0x5016;
inline constexpr std::uint32_t kFrameEventRelationsSuggested = 0x580A;
inline constexpr std::uint32_t kFrameEventShowHint = 0x6100;
inline constexpr std::uint32_t kFrameEventUpdateHint = 0x6101;
inline constexpr std::uint32_t kFrameEventRemoveHints = 0x6102;
inline constexpr std::uint32_t kFrameEventLanguageChanged = 0x50004;

// The process kind whose end writes the image metadata cache.
inline constexpr std::uint32_t kProcessKindImageImport = 0x10000;
// Whether the end of a successful process of `kind` brings a 3-D view to
// the front.
bool processEndShows3dView(std::uint32_t kind);

class FrameEventHost {
public:
    virtual ~FrameEventHost() = default;

    // --- Parts that hear every event. ---
    // First: the processing window.
    virtual void processingWindowEvent(std::uint32_t code, void* data) { (void)code, (void)data; }
    // After the frame's own reaction: the settings stack, the panes in
    // index order (each pane applies its cursor rule on 0x5010 and
    // refreshes on 0x5080, then hands the event to its client), last the
    // notification popups.
    virtual void settingsStackEvent(std::uint32_t code, void* data) { (void)code, (void)data; }
    virtual std::int32_t paneCount() { return 0; }
    virtual void paneEvent(std::int32_t pane, std::uint32_t code, void* data) { (void)pane, (void)code, (void)data; }
    virtual void notificationHostEvent(std::uint32_t code) { (void)code; }

    // --- Reactions. Those named post* queue work on the main queue and
    // never run it inside the event. ---
    virtual void postInitRibbonControls() {}
    virtual void postActivateViewOfType(std::int32_t viewType) { (void)viewType; }
    virtual void writeMetadataCacheInBackground() {}
    virtual void postIncompleteSensorNotice() {}
    // The hot-camera marker of the editor slot follows its object.
    virtual void onEditorSlotChanged(std::uint32_t slot) { (void)slot; }
    virtual void updateHotCameraMarkers() {}
    // Forgets the context's cached current component.
    virtual void clearCachedComponent() {}
    // The current component's scale and scene content, made again.
    virtual void rebuildCurrentComponentContent() {}
    virtual void updateCameraCloudColour(std::uint32_t input) { (void)input; }
    // The sets are borrowed for the call (may be null).
    virtual void highlightChanged(IUnknown* set) { (void)set; }
    virtual void selectionChanged(IUnknown* set) { (void)set; }
    // Control points with their constraints; constraints; camera
    // residuals.
    virtual void refreshComponentScene() {}
    virtual void refreshConstraintScene() {}
    virtual void refreshResidualScene() {}
    virtual void showSuggestedRelations() {}
    // The hint data is borrowed for the call, never null.
    virtual void showHint(void* data) { (void)data; }
    virtual void updateHint(void* data) { (void)data; }
    virtual void removeHints(std::uint32_t kind) { (void)kind; }
    // Every pane redrawn, with erase.
    virtual void invalidatePanes() {}
    // The settings stack closes its panels, lays out and repaints.
    virtual void settingsStackNewProject() {}

    // --- Questions. ---
    // Whether the run that ended stored entries in the metadata cache.
    virtual bool metadataCacheTouched() { return false; }
    // The "appCacheImageMetadata" setting.
    virtual bool cacheImageMetadataSetting() { return true; }
    virtual std::uint32_t incompleteSensorCount() { return 0; }
    virtual bool isCurrentComponent(std::uint32_t index)
    {
        (void)index;
        return false;
    }
};

// The frame's reaction to one application event: the processing window,
// the frame's own reaction, then the settings stack, the panes and the
// notification popups. Data is what the code's sender passes (indexes as
// a pointer to a 32-bit value); null data skips only what needs it.
void dispatchFrameEvent(FrameEventHost& host, std::uint32_t code, void* data);

// The reactions the application context gives. The context is borrowed
// and outlives the host. Posted work holds a weak reference to the host
// and does nothing once the host has gone.
class ContextFrameEventHost : public FrameEventHost {
public:
    explicit ContextFrameEventHost(ApplicationContext& context);
    ~ContextFrameEventHost() override;
    ContextFrameEventHost(const ContextFrameEventHost&) = delete;
    ContextFrameEventHost& operator=(const ContextFrameEventHost&) = delete;

    // What the posted work runs on the main queue (the frame's).
    virtual void initRibbonControls() {}
    virtual void activateViewOfType(std::int32_t viewType) { (void)viewType; }

    void postInitRibbonControls() override;
    void postActivateViewOfType(std::int32_t viewType) override;
    // Flushes the cache on the background queue.
    void writeMetadataCacheInBackground() override;
    // A warning notification whose button runs the sensor-database update
    // (no button while there is no update action).
    void postIncompleteSensorNotice() override;
    void clearCachedComponent() override;
    void refreshComponentScene() override;
    void refreshConstraintScene() override;
    void refreshResidualScene() override;
    bool metadataCacheTouched() override;
    bool cacheImageMetadataSetting() override;
    bool isCurrentComponent(std::uint32_t index) override;

protected:
    ApplicationContext& context() { return context_; }
    // The task that updates the sensor database, or null for none.
    virtual HRESULT createSensorUpdateAction(ITask** out);

private:
    using WeakHost = std::weak_ptr<ContextFrameEventHost* const>;
    template <class F>
    void postToHost(F body);

    ApplicationContext& context_;
    std::shared_ptr<ContextFrameEventHost* const> self_;
};

} // namespace vm
