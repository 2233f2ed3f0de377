// The coordinate-system picker's logic, free of Qt: the recently used
// systems of "appConfig" followed by the entries of a coordinate-system
// database file, filtered by key words while the file is still being read,
// and the choice written into the caller's store.
//
// Everything the background touches lives in one shared state
// (CoordinateSystemPickerShared) that every queued task holds: closing the
// dialog sets its `closing` flag and returns at once, a task that has not
// started does nothing, and one that runs stops within its 200 ms slice.
// The dialog never waits for the background queue.
//
// The database is read through the host (CoordinateSystemPickerHost): the
// queues, the settings store, files, the error and file boxes, the clock
// and the program folder. A relative database path (".\epsg.xml") is taken
// from the program folder, never from the current directory.
//
// Threads: CoordinateSystemSelectDialogState and the placement helpers are
// user-interface thread only; the loads and filter passes run on the
// background queue and reach the store only through tasks posted to the
// main queue.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/ui/panels/coordinate_system_dialog_callbacks.h"
#include "applications/ui/panels/panel_dialog_layout.h"
#include "applications/ui/screen_areas.h"
#include "platform/stream.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ICoordinateSystem;

namespace vm {

struct IPropertySet;

// --- Keys and limits ---------------------------------------------------------

inline constexpr std::uint32_t kCsRecentSlots = 6;
// A text must fit one 64 KiB page with its two closing characters.
inline constexpr std::size_t kCsMaxEntryText = 32766;
inline constexpr std::size_t kCsMaxFilterChars = 63;
// "Type" is appended to the caller's key in a 64-character buffer.
inline constexpr std::size_t kCsMaxKeyChars = 59;
inline constexpr std::uint32_t kCsSliceMs = 200;
// Pending filter passes (queued or running) at most.
inline constexpr std::uint64_t kCsMaxPendingPasses = 2;

inline constexpr char16_t kCsLruId[] = u"CoordinateSystemLruId";
inline constexpr char16_t kCsLruName[] = u"CoordinateSystemLruName";
inline constexpr char16_t kCsLruDesc[] = u"CoordinateSystemLruDesc";
inline constexpr char16_t kCsDatabaseLruName[] = u"CoordinateSystemDatabaseLruName";
inline constexpr char16_t kCsDatabaseLruFile[] = u"CoordinateSystemDatabaseLruFile";
inline constexpr char16_t kCsDatabaseFolderValue[] = u"csdbpath";
inline constexpr char16_t kCsDefaultDatabaseName[] = u"epsg";
inline constexpr char16_t kCsDefaultDatabaseFile[] = u".\\epsg.xml";

// One row of the list. A recent entry's id carries its authority
// ("epsg:4326"); a database entry's is the bare code ("4326").
struct CoordinateSystemListEntry {
    std::u16string id;
    std::u16string name;
    std::u16string units;
    std::u16string definition;
};

// Whether every word of `filter` (cut at white space, each word cut to 63
// characters) occurs, ignoring case, in `id` or in `name`. An empty filter
// matches every entry.
bool matchFilterWords(std::u16string_view id, std::u16string_view name, std::u16string_view filter);

// `path` with "\" taken as a separator; a relative path is joined to
// `programFolder` (a leading "./" dropped). An absolute path stays as it is.
std::u16string resolveDatabasePath(std::u16string_view path, std::u16string_view programFolder);

// --- The host ----------------------------------------------------------------

class CoordinateSystemPickerHost {
public:
    virtual ~CoordinateSystemPickerHost() = default;
    // Runs `work` later on the background queue or the user-interface
    // thread; a failure when it cannot be queued (it then never runs).
    virtual HRESULT postBackground(std::function<void()> work) = 0;
    virtual HRESULT postMain(std::function<void()> work) = 0;
    // "appConfig": the recently used systems and databases (borrowed).
    virtual IPropertySet* settings() = 0;
    // A text written into a store (the caller's or "appConfig").
    virtual HRESULT writeText(IPropertySet* store, const char16_t* key, const char16_t* text) = 0;
    // The description keys of `system` under `key` + "Projection",
    // "PrimeMeridian", "Units" and "Input".
    virtual HRESULT writeSystemDetails(IPropertySet* store, const char16_t* key, ICoordinateSystem* system) = 0;
    // Any thread.
    virtual HRESULT openFile(const std::u16string& path, IStream** out) = 0;
    virtual std::uint32_t tickMs() = 0;
    virtual std::u16string programFolder() = 0;
    // Any thread: queue the list refresh and the box of a database that
    // cannot be opened for the user-interface thread, holding the link (the
    // window's callbacks, refreshCoordinateSystemList and
    // reportDatabaseOpenError).
    virtual HRESULT postListRefresh(CoordinateSystemDialogLink* link) = 0;
    virtual HRESULT postOpenError(CoordinateSystemDialogLink* link) = 0;
    // User-interface thread: the open-file dialog of Import (true with the
    // chosen full path).
    virtual bool chooseDatabaseFile(std::u16string* path) = 0;
};

// What the background brings to the dialog, on the user-interface thread.
class CoordinateSystemPickerView {
public:
    virtual void refreshList() = 0;
    virtual void refillDatabases() = 0;

protected:
    ~CoordinateSystemPickerView() = default;
};

// --- The shared state --------------------------------------------------------

// The dialog as the callbacks' link names it: a refresh reaches the view.
struct CoordinateSystemPickerShared final : CoordinateSystemListDialog {
    CoordinateSystemPickerShared();
    ~CoordinateSystemPickerShared();
    CoordinateSystemPickerShared(const CoordinateSystemPickerShared&) = delete;
    CoordinateSystemPickerShared& operator=(const CoordinateSystemPickerShared&) = delete;
    HRESULT refreshCoordinateSystemList() override;

    std::mutex lock;
    // Under the lock.
    std::vector<CoordinateSystemListEntry> entries;
    std::uint32_t recentCount = 0;
    std::vector<std::uint32_t> shown;
    std::size_t scanPosition = 0;
    std::u16string filterText;
    std::uint64_t filterGeneration = 0;
    // The filter generation `shown` was built for.
    std::uint64_t shownGeneration = 0;
    // The authority of the database being read.
    std::u16string authority;

    std::atomic<std::uint64_t> loadGeneration{0};
    std::atomic<std::uint64_t> loadsFinished{0};
    std::atomic<std::uint64_t> filterPassesStarted{0};
    std::atomic<std::uint64_t> filterPassesFinished{0};
    std::atomic<bool> closing{false};

    // User-interface thread only; null once the dialog left.
    CoordinateSystemPickerView* view = nullptr;
    // Names this state until the dialog closes; every posted callback
    // holds it.
    Holder<CoordinateSystemDialogLink> link;
};

// What a load reads of the store before it is queued.
struct CoordinateSystemLoadRequest {
    std::uint64_t generation = 0;
    std::u16string path;
    // Id, name, definition of each recent slot, up to the first empty id.
    std::vector<std::array<std::u16string, 3>> recent;
};

// The background work, exposed for tests: one load, one filter pass. The
// tasks hold the host as they hold the state, so a dialog that went takes
// neither away from a task under way. Both count themselves finished in
// every case.
void loadCoordinateSystemDatabase(const std::shared_ptr<CoordinateSystemPickerShared>& shared,
                                  const std::shared_ptr<CoordinateSystemPickerHost>& host,
                                  const CoordinateSystemLoadRequest& request);
void filterCoordinateSystemList(const std::shared_ptr<CoordinateSystemPickerShared>& shared,
                                const std::shared_ptr<CoordinateSystemPickerHost>& host);

// --- The dialog's state ------------------------------------------------------

class CoordinateSystemSelectDialogState {
public:
    explicit CoordinateSystemSelectDialogState(std::shared_ptr<CoordinateSystemPickerHost> host);
    ~CoordinateSystemSelectDialogState();
    CoordinateSystemSelectDialogState(const CoordinateSystemSelectDialogState&) = delete;
    CoordinateSystemSelectDialogState& operator=(const CoordinateSystemSelectDialogState&) = delete;

    void setView(CoordinateSystemPickerView* view) { shared_->view = view; }
    // Queues a load of database 0; E_FAIL when it cannot be queued.
    HRESULT startLoad();
    // The search text (cut to 63 characters): a pass is queued while
    // fewer than two are pending.
    void setFilterText(std::u16string_view text);
    // The names of the recent databases (stopping at the first missing
    // one, empty ones skipped), in box order, with their slots.
    std::vector<std::pair<std::u16string, std::uint32_t>> databaseNames() const;
    // The database of that slot becomes slot 0 and is loaded.
    HRESULT selectDatabase(std::uint32_t slot);
    // Import: the open-file dialog; a file among the recent ones is
    // selected, another one becomes slot 0. S_FALSE when nothing was
    // chosen; the box row to select in `row` (0 for a new file).
    HRESULT importDatabase(std::int32_t* row);

    std::size_t rowCount() const;
    // A copy of the row; false past the end.
    bool row(std::size_t index, CoordinateSystemListEntry* out) const;
    // The entry shown at `row`; -1 past the end.
    std::int64_t entryOfRow(std::size_t row) const;
    std::size_t entryCount() const;
    std::uint32_t recentCount() const;

    // Writes entry `entry` under `key` into `store` and moves it to the head
    // of the recent list. E_FAIL when no entry has that index; the first
    // failure otherwise (the recent list then unchanged).
    HRESULT commit(std::int64_t entry, const char16_t* key, IPropertySet* store);

    // Sets `closing`, detaches the view; queued work becomes a no-op.
    void close();
    const std::shared_ptr<CoordinateSystemPickerShared>& shared() const { return shared_; }

private:
    HRESULT updateRecentList(const CoordinateSystemListEntry& chosen, bool recent, std::uint32_t slot);

    std::shared_ptr<CoordinateSystemPickerHost> hostRef_;
    CoordinateSystemPickerHost& host_;
    std::shared_ptr<CoordinateSystemPickerShared> shared_;
};

// Shifts slots 0 … `count` - 1 of the numbered keys `prefix`0 … 5 down by
// one (a missing text moves as an empty one).
HRESULT shiftNumberedTexts(CoordinateSystemPickerHost& host, IPropertySet* store, const char16_t* prefix,
                           std::uint32_t count);

// --- Placement ---------------------------------------------------------------

inline constexpr char16_t kCsDialogRegistryKey[] = u"DC-CoordinateSystemSelectDialog";
inline constexpr char16_t kCsDialogRectValue[] = u"winRect";
inline constexpr std::size_t kCsPlacementBytes = 28;
inline constexpr std::int32_t kCsDialogMinWidth = 450;
inline constexpr std::int32_t kCsDialogMinHeight = 400;
inline constexpr std::array<std::int32_t, 3> kCsDefaultColumnWidths{125, 360, 45};
inline constexpr std::int32_t kCsMaxColumnWidth = 2000;

struct CsDialogPlacement {
    ScreenRect window;
    std::array<std::int32_t, 3> columns{};
};

std::array<std::uint8_t, kCsPlacementBytes> encodeCsDialogPlacement(const CsDialogPlacement& placement);
// Anything but 28 bytes reads as nothing.
std::optional<CsDialogPlacement> decodeCsDialogPlacement(std::span<const std::uint8_t> bytes);
// The rectangle the dialog opens at: nothing (centre it) when there is no
// stored one or it is not usable (a size that is not positive or exceeds
// the virtual screen); the stored size at `current`'s corner when no
// monitor holds its top strip; else the stored rectangle.
std::optional<ScreenRect> placeCsDialog(const std::optional<CsDialogPlacement>& stored, const ScreenRect& current,
                                        std::span<const ScreenRect> monitors);
// Stored widths of 1 to 2000 pixels; others take the defaults.
std::array<std::int32_t, 3> csColumnWidths(const std::optional<CsDialogPlacement>& stored);

std::optional<CsDialogPlacement> readCsDialogPlacement();
bool writeCsDialogPlacement(const CsDialogPlacement& placement);
// Forgets the stored placement: S_OK when removed, S_FALSE when there was
// none, E_FAIL when the section cannot be opened.
HRESULT clearCoordinateSystemDialogPlacement();

} // namespace vm
