// The image list's state without its window: the option bits, the tile
// size, the sort type and reference, the displayed order, the statistics of
// the visible positions, the ribbon commands with their update rule, the
// double click's reordering, and the footer and summary texts.
//
// The order and the per-position statistics come from an ordering source;
// the default source gives the index order and no statistics, so the list
// works without the background ordering. The information panel draws
// through a panel painter; without one there is no panel. Used on the
// user-interface thread only.
#pragma once

#include "applications/ui/imagelist/image_list_layout.h"
#include "platform/hresult.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vm {

struct IPropertySet;

// An ordering or statistics run still going on in the background.
inline constexpr HRESULT kImageListPending = makeHresult(0x8000000Au);

// Option bits.
inline constexpr std::uint32_t kImageListShowPanel = 0x1;
inline constexpr std::uint32_t kImageListShowFlags = 0x2;
inline constexpr std::uint32_t kImageListFilterRegistered = 0x1000;
inline constexpr std::uint32_t kImageListFilterUnregistered = 0x2000;
inline constexpr std::uint32_t kImageListInitialOptions = 0xFF7;

// Commands.
inline constexpr std::uint32_t kImageListOptionFirst = 32960; // ID_IMAGELIST_SHOW_PANEL
inline constexpr std::uint32_t kImageListOptionLast = 32971;
inline constexpr std::uint32_t kImageListTileSizeCommand = 32972; // ID_IMAGELIST_TILE_SIZE
inline constexpr std::uint32_t kImageListSortFirst = 32983; // ID_IMAGELIST_SORT_INDEX
inline constexpr std::uint32_t kImageListSortInliers = 32986; // ID_IMAGELIST_SORT_INLIERS
inline constexpr std::uint32_t kImageListSortLast = 32988; // ID_IMAGELIST_SORT_FEATURES
inline constexpr std::uint32_t kImageListFilterAll = 33412; // ID_IMAGELIST_FILTER_ALL
inline constexpr std::uint32_t kImageListFilterRegisteredCommand = 33413;
inline constexpr std::uint32_t kImageListFilterUnregisteredCommand = 33414;
inline constexpr std::uint32_t kImageListRibbonContext = 33464; // ID_VIEW_2D_IMAGELIST
inline constexpr std::uint32_t kImageListViewType = 8;

// Sort types.
inline constexpr std::int32_t kImageSortIndex = 0;
inline constexpr std::int32_t kImageSortName = 1;
inline constexpr std::int32_t kImageSortSimilarity = 2;
inline constexpr std::int32_t kImageSortObservations = 3;
inline constexpr std::int32_t kImageSortFeatures = 5;

// Timers and the idle release of cached thumbnails.
inline constexpr std::uint32_t kImageListRefreshTimer = 2;
inline constexpr std::uint32_t kImageListRefreshPeriodMs = 100;
inline constexpr std::uint32_t kImageListHoverTimer = 3;
inline constexpr std::uint32_t kImageListHoverPeriodMs = 150;

// The view type a pane of view kind k shows beside the list: 0 → 8, 2 → 10.
std::uint32_t imageListViewTypeForKind(std::int32_t kind);

// The statistics of one displayed position.
struct ImageListStat {
    std::int32_t position = 0;
    std::int32_t image = -1;
    bool computed = false;
    std::uint8_t registered = 0;
    std::uint32_t shared = 0;
    std::uint32_t pair = 0;
};

// What the ordering asks for.
struct ImageListOrderRequest {
    std::int32_t sortType = 0;
    std::int32_t reference = -1;
    std::uint32_t options = 0;
    std::int32_t inputCount = 0;
};

// The seam to the background ordering and statistics.
class IImageListOrdering {
public:
    virtual ~IImageListOrdering() = default;
    // The displayed order: S_OK with `out` filled, E_PENDING while it runs
    // in the background (the view draws its background until it ends),
    // E_NOTIMPL for a sort that does not exist.
    virtual HRESULT order(const ImageListOrderRequest& request, std::vector<std::int32_t>* out) = 0;
    // The statistics of positions first .. end − 1 of `order`: S_OK,
    // E_PENDING (records so far), or a failure (no dots or badges).
    virtual HRESULT statistics(const std::vector<std::int32_t>& order, std::int32_t reference, std::int32_t first,
                               std::int32_t end, std::vector<ImageListStat>* out) = 0;
    virtual void cancelOrdering() = 0;
    virtual void cancelStatistics() = 0;
};

// Index order (the filter is not applied: there is no registration state)
// and no statistics.
std::unique_ptr<IImageListOrdering> makeIndexImageListOrdering();

// What an application event asks the window to do.
struct ImageListEventResult {
    bool invalidate = false;
    bool startRefresh = false; // start the refresh timer (replacing one)
    bool stopRefresh = false;
    // Repaint the tiles of the event's image set at once (the rest stays).
    bool repaintSet = false;
    // Run the activation again when the view is its pane's active view.
    bool reactivate = false;
};

// Application events the list follows.
inline constexpr std::uint32_t kImageListEventProcessingBegins = 0x5000;
inline constexpr std::uint32_t kImageListEventProcessingEnds = 0x5002;
inline constexpr std::uint32_t kImageListEventEditorTool = 0x5010;
inline constexpr std::uint32_t kImageListEventReorder = 0x5012;
inline constexpr std::uint32_t kImageListEventComponentAdded = 0x5013;
inline constexpr std::uint32_t kImageListEventComponentChanged = 0x5014;
inline constexpr std::uint32_t kImageListEventHighlight = 0x5025;
inline constexpr std::uint32_t kImageListEventSelection = 0x5026;
inline constexpr std::uint32_t kImageListEventProjectReset = 0x5080;
inline constexpr std::uint32_t kImageListEventRedraw = 0x5100;
inline constexpr std::uint32_t kImageListEventSettingChanged = 0x5500;
inline constexpr std::uint32_t kImageListEventFeatures = 0x10004;
// The job kind of an alignment run in the processing events' data.
inline constexpr std::uint32_t kImageListRefreshedJob = 0x10000;

// What a command asks the window to do.
enum class ImageListRepaint : std::uint8_t { None = 0, Invalidate = 1, InvalidateErase = 2 };

struct ImageListCommandState {
    bool known = false;
    bool enabled = false;
    bool checked = false;
};

class ImageListModel {
public:
    explicit ImageListModel(std::unique_ptr<IImageListOrdering> ordering = nullptr);

    std::uint32_t options() const { return options_; }
    std::int32_t tileWidth() const { return tileWidth_; }
    std::int32_t tileHeight() const { return tileHeight_; }
    std::int32_t sortType() const { return sortType_; }
    std::int32_t reference() const { return reference_; }
    bool isSorted() const { return sorted_; }
    const std::vector<std::int32_t>& order() const { return order_; }
    const std::vector<ImageListStat>& stats() const { return stats_; }
    std::int32_t anchor() const { return anchor_; }
    void setAnchor(std::int32_t anchor) { anchor_ = anchor; }
    // The reference of the statistics: the single image of cursor slot 0,
    // else -1 (no badges). Set by the view before a paint.
    void setStatisticsReference(std::int32_t reference);
    std::int32_t statisticsReference() const { return statsReference_; }

    // Whether a command is the list's, and how it shows.
    ImageListCommandState commandState(std::uint32_t id, bool hasComponent) const;
    // Runs a command; `sliderPosition` is the ribbon slider's position (0
    // when there is none). False for a command that is not the list's.
    bool runCommand(std::uint32_t id, std::int32_t sliderPosition, ImageListRepaint* repaint);

    // Orders when the list is not sorted or the input count changed; the
    // source's answer.
    HRESULT startOrdering(std::int32_t inputCount);
    void cancelOrdering();
    void cancelStatistics();
    // Computes the statistics of the visible range unless the kept records
    // cover it.
    HRESULT updateStatistics(std::int32_t first, std::int32_t end);
    // The kept record of a position, or null.
    const ImageListStat* statAt(std::int32_t position) const;

    // A double click on `image` (-1 on empty space): the similarity order
    // to that image. True when the order changes (the view then scrolls to
    // min(maximum scroll, 10)).
    bool doubleClick(std::int32_t image);
    // "Reset similar": back to the index order.
    void resetSimilar();
    // The reordering of an event (`forceCancel` for the order-changing
    // events; otherwise only a filter or a data-dependent sort reorders).
    void resort();

    // An application event; `data` as the event carries it, `component`
    // the current component's index, `applicationSettings` the store whose
    // colour-normalisation keys change the tiles (null: none).
    ImageListEventResult onAppEvent(std::uint32_t code, const void* data, std::int32_t component,
                                    const IPropertySet* applicationSettings = nullptr);
    // The refresh timer's tick: the order and statistics follow a running
    // alignment.
    void refreshTick();

    // The text an empty project shows; empty when the string is missing.
    static std::u16string emptyProjectText();
    // The texts at the end of the list.
    static std::u16string footerText(std::int32_t displayed, std::int32_t inputCount);
    static std::u16string summaryText(std::size_t selectedImages);

private:
    void setSort(std::int32_t sortType);

    std::unique_ptr<IImageListOrdering> ordering_;
    std::uint32_t options_ = kImageListInitialOptions;
    std::int32_t tileWidth_ = kImageListInitialTileWidth;
    std::int32_t tileHeight_ = imageListTileHeight(kImageListInitialTileWidth);
    std::int32_t sortType_ = kImageSortIndex;
    std::int32_t reference_ = 0;
    std::int32_t statsReference_ = -1;
    bool sorted_ = false;
    std::int32_t orderedInputs_ = -1;
    std::vector<std::int32_t> order_;
    std::vector<ImageListStat> stats_;
    std::int32_t statsFirst_ = -1;
    std::int32_t statsEnd_ = -1;
    std::int32_t anchor_ = -1;
};

} // namespace vm
