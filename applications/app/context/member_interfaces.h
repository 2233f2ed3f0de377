// The interfaces by which the context's member objects and the tool stacks'
// input handlers identify themselves. Their operations arrive with the
// subsystems that drive them (input routing, view overlays, cursors, the
// render scene, the project document); until then the interfaces carry
// only the three common operations, which is all the context needs to hold,
// query and release them. The members the context calls (the notification
// centre, the progress tracker and its host) bring their operations here,
// and the members folder implements them. So do the view contexts, which
// the panes, panels and drags hand around (app/jobs/common/view_contexts.h
// makes those of the images and the measurements).
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/tasks/task.h"
#include "applications/core/templates/message_template.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/render/renderer_interfaces.h"
#include "applications/render/scene/view_input.h"
#include "applications/render/tools/selection_frame_source.h"
#include "platform/guid.h"
#include "platform/stream.h"

#include <cstdint>
#include <vector>

namespace vm {

// The identity of the views' drag-out handler: nothing beyond the common
// three.
struct IDragOutHandler : IUnknown {
    static constexpr IID IID_ = makeGuid("062EAE99-ACFD-43B6-AB5F-62534E08F893");
};

// The identity of the 2-D views' lens-distortion overlay.
struct ILensDistortionOverlay : IUnknown {
    static constexpr IID IID_ = makeGuid("36CA9D81-245D-4F59-B61A-CB6B6AB97230");
};

// Drawn over the image views by tools that show something there.
struct IImageViewOverlay : IUnknown {
    static constexpr IID IID_ = makeGuid("C787F511-DD47-4E8E-9ADD-2CFB28724116");
};

// The identity of the panels' and the model tools' handlers.
struct IPanelInputHandler : IUnknown {
    static constexpr IID IID_ = makeGuid("B3140E9E-D1FE-43B4-9847-E24214D524F6");
};

// The point-editing zoom handler bound to the per-user settings.
struct ISettingsBoundHandler : IUnknown {
    static constexpr IID IID_ = makeGuid("8E5AF2F2-9D5A-424D-9064-B572E697F971");
};

// What a view context builds, by the interface the views take it
// through; their operations come with the views that show them.
// The list content a panel stack shows.
struct IListContent : IUnknown {
    static constexpr IID IID_ = makeGuid("A51738F1-0E7A-4801-8D33-4EACD0B7FA68");
};

// The 2-D content a 2-D view shows.
struct IPanelContent : IUnknown {
    static constexpr IID IID_ = makeGuid("4964F09B-F238-4511-BD2F-10E8E844BE5D");
};

// The content the property panel shows.
struct IPropertyContent : IUnknown {
    static constexpr IID IID_ = makeGuid("3C0165AB-30C3-46FD-A24F-39C29E3DCC60");
};

// Bits of a view context's capabilities.
inline constexpr std::uint32_t kViewContextHasViewContent = 0x1;
inline constexpr std::uint32_t kViewContextHasPanel = 0x2;

// What a pane shows, or a panel, a drag or an editor cursor hands around:
// it names what is shown and builds the contents and the selection for it.
struct IViewContext : IUnknown {
    static constexpr IID IID_ = makeGuid("5C9E74A0-9E46-418E-A789-13EB5B55A39D");

    // Bit 0 a view content, bit 1 a panel, 0x100 a scene content.
    virtual std::uint32_t capabilities() = 0;
    // The view type wanted in a pane of the dimension class (0, 1 or 2; 3:
    // whatever the class); 0 for none.
    virtual std::uint32_t preferredViewType(std::uint32_t dimensionClass) = 0;
    virtual HRESULT createViewContent(IListContent** out) = 0;
    virtual HRESULT createPanel(IPanelContent** out) = 0;
    // Two further contents: a third object and the map view's content.
    virtual HRESULT createAuxiliaryContent(IUnknown** out) = 0;
    virtual HRESULT createMapViewContent(IUnknown** out) = 0;
    virtual HRESULT createSceneContent(IPropertyContent** out) = 0;
    virtual HRESULT createSelection(IObjectSelection** out) = 0;
};

// The id set a view context wraps.
struct IIdSetViewContext : IUnknown {
    static constexpr IID IID_ = makeGuid("7DB39095-A56E-4BB8-9313-C533E930F413");

    // The set with a reference; E_POINTER for a null out, E_FAIL when the
    // context wraps none.
    virtual HRESULT getIdSet(ISelectionSet** out) = 0;
};

// What a drag onto a pane carries.
struct IDragObject : IUnknown {
    static constexpr IID IID_ = makeGuid("C9EF0349-F4B2-4553-952B-5AF5CC761988");

    // The member with a reference; E_POINTER for a null out, E_FAIL when
    // the drag carries none.
    virtual HRESULT getDraggedViewContext(IViewContext** out) = 0;
    virtual HRESULT getDraggedSelection(IObjectSelection** out) = 0;
};

// The view context of the map panes over the map tile providers.
struct IMapSource : IUnknown {
    static constexpr IID IID_ = makeGuid("B341074E-7F6C-437C-B132-31048F4A4AF8");

    // Copies the source's id into `out` and returns `out`.
    virtual GUID* getMapSourceId(GUID* out) = 0;
};

// The object a view shows, as the selection code asks for it.
struct IViewObject : IUnknown {
    static constexpr IID IID_ = makeGuid("63AE0CD2-9CA3-47D3-A293-23C47A031320");
};

// --- Members of the application context ---

// The status window at the foot of the main window.
struct IStatusWindow : IUnknown {
    static constexpr IID IID_ = makeGuid("435A3B3A-6CA8-4AF9-8C70-387E2C5A1C0D");
};

// A service the registry holds, found by the 16-byte id it reports.
struct IRegisteredService : IUnknown {
    static constexpr IID IID_ = makeGuid("DBC44306-7BF5-4649-8CFA-30C46852B4DC");
    virtual HRESULT getServiceId(GUID* out) = 0;
};

// The registry of the program's services (model upload among them).
// User-interface thread only.
struct IServiceRegistry : IUnknown {
    static constexpr IID IID_ = makeGuid("97737A1A-CD97-45EC-9132-62222117227C");
    // Appends the service with a reference; E_INVALIDARG for null.
    virtual HRESULT addService(IRegisteredService* service) = 0;
    // The first service whose id is `id`, with a reference; E_POINTER for
    // a null out, E_FAIL when none matches.
    virtual HRESULT findService(const GUID& id, IRegisteredService** out) = 0;
};

// The 3-D tool host that both tool stacks share: widgets and tools.
struct IToolHost : IUnknown {
    static constexpr IID IID_ = makeGuid("70434FD5-4415-4881-B4F4-6D45242FAB3D");
};

// The project document's root: the control-point store and the entities.
struct IDocumentRoot : IUnknown {
    static constexpr IID IID_ = makeGuid("CCB383EE-9A12-4DBC-8230-4AE0D027D843");
};

// The list of web map tile providers and the one selected
// (applications/app/members/map_provider_list.h makes it). The tile
// loader's threads call the readers while the user-interface thread may
// select another provider; each call reads the selection once.
struct IMapProviderList : IUnknown {
    static constexpr IID IID_ = makeGuid("A5B63445-9B0A-4961-8B63-67D6A47FE584");
    // The selected provider's request path for one tile, terminated, into
    // `out`: prefix, "/zoom/column/row", postfix and, when the provider
    // needs it and the connection may carry it, "?access_token=" and the
    // token. E_FAIL when it does not fit, when a prefix or postfix is over
    // 100 characters, or when a text would put a blank or a control
    // character into the request line.
    virtual HRESULT buildTileRequest(char* out, std::uint64_t size, std::int32_t zoom, std::int32_t row,
                                     std::int32_t column) = 0;
    // The selected provider's host, one byte a character, terminated.
    // E_FAIL when the host and its terminator do not fit (the first
    // size - 1 characters are written all the same).
    virtual HRESULT getHost(char* out, std::uint64_t size) = 0;
    virtual std::uint16_t getPort() = 0;
    virtual std::uint16_t getZoomLevels() = 0;
    virtual std::uint32_t getTileResolution() = 0;
    virtual std::uint64_t getProviderCount() = 0;
    // With a reference. E_POINTER, E_INVALIDARG for an index out of range.
    virtual HRESULT getProviderName(std::uint64_t index, IString** out) = 0;
    virtual std::int32_t getSelectedIndex() = 0;
    // Selects and stores the index ("mapProviderSelectionIndex").
    // E_INVALIDARG for an index out of range.
    virtual HRESULT selectProvider(std::int32_t index) = 0;
    // The token as stored, scrambled, terminated. E_FAIL when it does not fit.
    virtual HRESULT getStoredToken(char* out, std::uint64_t size) = 0;
    // Keeps the new token (one byte a character, at most 199) and writes it
    // to the registry; E_FAIL when the write failed (the token is kept).
    virtual HRESULT setToken(const char16_t* text) = 0;
    virtual bool hasToken() = 0;
    // Whether the selected provider needs the user's token.
    virtual bool needsToken() = 0;
};

// Flags of a notification of the centre, which
// applications/app/members/notification_center.h makes.
inline constexpr std::uint32_t kNotifyDropWithProject = 0x01;
inline constexpr std::uint32_t kNotifyReplaceSame = 0x02;
inline constexpr std::uint32_t kNotifyNoDismiss = 0x04;
inline constexpr std::uint32_t kNotifyRemoveAfterAction = 0x08;
inline constexpr std::uint32_t kNotifyWholeText = 0x10;
inline constexpr std::uint32_t kNotifyToastNoTitle = 0x20;

// Events the centre broadcasts: the list changed; an entry was added (data:
// its index as a signed 32-bit value).
inline constexpr std::uint32_t kAppEventNotificationsChanged = 0x5205;
inline constexpr std::uint32_t kAppEventNotificationAdded = 0x5206;

// Adding and removing notifications, and running their actions. The list
// operations of the notification panel (clearing, saving, loading,
// removing by action) follow these in the interface when they arrive.
struct INotificationCenter : IUnknown {
    static constexpr IID IID_ = makeGuid("B37E62BE-953D-4952-86B7-F4C8A29D1F33");

    // Appends an entry (kind 0 information, 1 warning, 2 and 3 higher)
    // after the removals its flags and id ask for: with kNotifyReplaceSame
    // every entry with the same title and message, with a non-zero id every
    // entry with that id, and, at the "MaxNotificationItems" limit (default
    // 10; negative: none), the newest entry. An all-zero id gets a fresh
    // one. Then announces the change and the addition. E_OUTOFMEMORY leaves
    // the list as it was and announces nothing.
    virtual HRESULT addNotification(std::int32_t kind, IString* title, IString* message, std::uint32_t flags,
                                    ITask* action, IString* buttonText, std::int32_t actionQueue, const GUID& id) = 0;
    // Removes the first entry with the id, if any, and announces the
    // change either way. Always S_OK.
    virtual HRESULT removeNotification(const GUID& id) = 0;
    // Submits the action of the first entry with the id to its queue (0
    // main, 1 processing, 2 background; any other: nothing, S_OK); the
    // entry stays. E_FAIL when no entry has the id; the submit result.
    virtual HRESULT runNotificationAction(const GUID& id) = 0;
    // Finds the first entry whose button action (or the object it acts on)
    // is `action` and removes it with every entry of the same title and
    // message; announces the change when something went. S_FALSE when no
    // entry has the action.
    virtual HRESULT removeNotificationsLikeAction(IUnknown* action) = 0;
    // Lets go of every entry and announces the change. S_OK.
    virtual HRESULT clearNotifications() = 0;
    // The binary form of the list: the count (8 bytes), then per entry the
    // id, kind, image index, a 16-byte marker, the message (a 32-bit unit
    // count and its UTF-16 units) and the saved word. Loading overwrites
    // those fields of the places from the front and announces nothing;
    // short transfers are E_FAIL, stream errors come back unchanged.
    virtual HRESULT saveNotifications(IStream* stream) = 0;
    virtual HRESULT loadNotifications(IStream* stream) = 0;
};

// A copy of one notification: its plain fields and a reference to each of
// its interfaces (every one may be null). The image index (80, 76, 77, 78
// for kinds 0 to 3) indexes the small-button image strip.
struct NotificationEntry {
    GUID id{};
    std::int32_t kind = 0;
    std::uint32_t flags = 0;
    std::uint32_t imageIndex = 0;
    Holder<IUnknown> action;
    Holder<IString> buttonText;
    std::int32_t actionQueue = 0;
    Holder<IString> title;
    Holder<IString> message;
    std::uint32_t savedWord = 0;
};

// Copies of the entries for the views that show them.
struct INotificationList : IUnknown {
    static constexpr IID IID_ = makeGuid("04E95FA4-DC58-4E16-A355-8F4AEC0CC24C");

    // Every entry, oldest first, replacing what `out` held. E_POINTER,
    // E_OUTOFMEMORY.
    virtual HRESULT getNotifications(std::vector<NotificationEntry>* out) = 0;
    // The entry of the highest severity (kind 0 to 3: 1 to 4, others 0),
    // the oldest among equals; the newest entry. E_FAIL when empty.
    virtual HRESULT getMostSevereNotification(NotificationEntry* out) = 0;
    virtual HRESULT getNewestNotification(NotificationEntry* out) = 0;
};

// What a notification's action tells the panel that shows its button: an
// optional interface of the action object. Its state may be asked from
// any thread while the action runs on its queue.
struct INotificationAction : IUnknown {
    static constexpr IID IID_ = makeGuid("BF2D39A4-F3AC-4792-ABD6-008A2ED11E4C");

    // Whether the action stands for a choice already made (default false).
    virtual bool isActionChecked() = 0;
    // Whether the button can be pressed (default true).
    virtual bool isActionEnabled() = 0;
    // Whether the action is running (default false).
    virtual bool isActionRunning() = 0;
    // False when the notification has become pointless and should go
    // (default true).
    virtual bool isActionValid() = 0;
};

// The status of the running job as the processing window reads it.
struct IProcessingStatus : IUnknown {
    static constexpr IID IID_ = makeGuid("5DF85079-479D-4F64-8A05-675775201D31");

    // Copies: a reference to the error message or detail (null when there
    // is none), safe against a report replacing them meanwhile. S_OK, or
    // E_POINTER for a null out pointer.
    virtual HRESULT GetErrorText(IString** out) = 0;
    virtual HRESULT GetErrorDetail(IString** out) = 0;
    // The code of the last error recorded for the job (0 for none).
    virtual HRESULT GetErrorCode() = 0;
    // Seconds since the outermost open section began (0 when none is).
    virtual double GetElapsedSeconds() = 0;
};

// What the tracker needs of the program; the application context gives
// it. Called on the reporting thread unless noted.
class ProgressHost {
public:
    virtual ~ProgressHost() = default;
    // The application's handling of an event: the dispatch result.
    virtual HRESULT dispatchProgressEvent(std::uint32_t code, void* data) = 0;
    virtual HRESULT postProgressTask(ITask* task) = 0;
    // A localised message with arguments, a ready line, and a line for
    // the log file only.
    virtual HRESULT writeProgressMessage(std::uint32_t id, std::uint32_t count, const MessageArgument* arguments) = 0;
    virtual HRESULT writeProgressLine(const char16_t* line) = 0;
    virtual HRESULT appendProgressLineToFile(const char16_t* line) = 0;
    // The per-user settings store with a reference.
    virtual HRESULT getProgressSettings(IPropertySet** out) = 0;
    // Starts a command line (program, then its arguments).
    virtual HRESULT startCommandLine(const char16_t* text) = 0;
    // Quits without asking (sets the abort request and closes the window).
    virtual void requestQuitWithoutAsking() {}
    // Whether a failed job quits whatever "appQuitOnError" says (a run
    // without a window).
    virtual bool quitOnErrorForced() { return false; }
    virtual void playSound(std::uint32_t /*resource*/) {}
    // On the user-interface thread: the processing window's state, and the
    // progress context of the ribbon. E_FAIL without a main window.
    virtual HRESULT setProcessingWindowState(bool /*visible*/, const char16_t* /*title*/, HRESULT /*status*/,
                                             std::uint32_t /*kind*/, std::int32_t /*count*/, const char16_t* /*detail*/)
    {
        return E_FAIL;
    }
    virtual HRESULT showRibbonContext(std::uint32_t /*context*/, bool /*visible*/) { return E_FAIL; }
    // One input finished by the alignment: the context's counters.
    virtual void countFinishedInput(IUnknown* /*input*/) {}
    // The feature count and file name of an image of the image list.
    virtual HRESULT describeImage(std::uint32_t /*index*/, std::int32_t* /*features*/, IString** /*name*/)
    {
        return E_FAIL;
    }
    // The image name of camera `camera` of the current component.
    virtual HRESULT componentImageName(std::int32_t /*camera*/, IString** /*name*/) { return E_FAIL; }
};

} // namespace vm
