// The image list's Qt window: paints the grid of thumbnails its
// ImageListModel orders (frames of the selected, highlighted and cursor
// images, the thumbnails or their paths, registration dots and badges, the
// footer and the selection summary) with the overlay bars over it, and
// turns clicks into selection changes, double clicks into the similarity
// order. The project comes through IImageListData, the information panel
// through IImageListPanel (none: no panel). Used on the user-interface
// thread only.
#pragma once

#include "applications/ui/imagelist/image_list_data.h"
#include "applications/ui/imagelist/image_list_interaction.h"
#include "applications/ui/imagelist/image_list_model.h"
#include "applications/ui/qt/image_info_panel_painter.h"
#include "applications/ui/qt/scrollable_view_widget.h"

#include <QFont>
#include <QJsonObject>

#include <functional>

namespace vm {

class IInputState;

class ImageListWidget final : public ScrollableViewWidget {
    Q_OBJECT

public:
    // `data` and `panel` are borrowed (the panel may be null) and outlive
    // the widget.
    ~ImageListWidget() override;
    ImageListWidget(IImageListData& data, ITimerHost& timers, std::unique_ptr<IImageListOrdering> ordering = nullptr,
                    IImageListPanel* panel = nullptr, QWidget* parent = nullptr);

    ImageListModel& model() { return model_; }
    // A ribbon command of the list; false when it is not the list's.
    bool runCommand(std::uint32_t id, std::int32_t sliderPosition);
    ImageListCommandState commandState(std::uint32_t id) const;
    // The layout of the last paint.
    const ImageListLayout& layout() const { return layout_; }
    // Repaints one image's tile when it is visible (its thumbnail arrived).
    void repaintImage(std::int32_t image);
    // An application event; `component` is the current component. The
    // answer says whether the activation must run again.
    ImageListEventResult onAppEvent(std::uint32_t code, void* data, std::int32_t component);
    bool refreshTimerRunning() const { return refreshTimer_ != 0; }
    bool hoverTimerRunning() const { return hoverTimer_ != 0; }
    // The application's highlighted images, as the last highlight event
    // gave them.
    const std::vector<std::int32_t>& highlighted() const { return hotImages_; }
    // The highlight last asked of the application: an image, -1 for none
    // (cleared), -2 for a set it holds of another view's making.
    std::int32_t requestedHighlight() const { return requested_; }
    // Where the mouse messages go after the list handled them: the client
    // window's owner (message, key flags, point). None by default.
    using OwnerMouse = std::function<void(std::uint32_t message, std::uint32_t keyFlags, const QPoint& at)>;
    void setOwnerMouse(OwnerMouse owner) { owner_ = std::move(owner); }

    // Chooses a command of the context menu shown at a global point (0 for
    // none); by default a popup menu.
    using MenuChooser = std::function<std::uint32_t(const std::vector<ImageListMenuItem>& items, const QPoint& global)>;
    void setMenuChooser(MenuChooser chooser);
    // The keyboard the held digit keys are read from (borrowed; null: none
    // is held).
    void setInputState(const IInputState* keys) { keys_ = keys; }
    // Scrolls the image's row into sight and highlights the image (a
    // negative index only scrolls).
    void scrollToImage(std::int32_t image);
    // The view became the active view of its pane: the selection summary
    // is drawn again.
    void activated();

    // {"imagelist": {order, first, end, columns, tile, scroll, maxScroll,
    // sortType, reference, options, footer, summary, stats, panel}}.
    Q_INVOKABLE QJsonObject dumpExtra() const;

protected:
    void paintContent(QPainter& painter) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void ownerMouseEvent(QMouseEvent* event) override;

private:
    void refreshLayout();
    std::int32_t imageAt(std::int32_t x, std::int32_t y) const;
    void paintFrames(QPainter& painter) const;
    void paintTile(QPainter& painter, std::int32_t position) const;
    void paintStatistics(QPainter& painter);
    void paintFooter(QPainter& painter);
    void paintPanel(QPainter& painter);
    // The image the panel shows: the highlight's single image, else the
    // first cursor view's, else -1.
    std::int32_t panelImageNow();
    // The reference the dump shows: the similarity order's while the list
    // is in that order, else the statistics' (the first cursor view's).
    std::int32_t shownReference() const;
    // Asks the application to highlight `image` (-1: clear the highlight),
    // unless the last request already asked for it.
    void requestHighlight(std::int32_t image);
    void onHighlightChanged(IUnknown* set);
    void onHoverTick();
    void stopTimer(ITimerHost::TimerId& id);
    void showContextMenu(const QPoint& at, const QPoint& global);
    void startDrag(const QPoint& at);
    bool onFrameEvent(std::uint32_t code, void* data);
    void paintFlags(QPainter& painter, std::int32_t position) const;
    // Repaints only what a change touches: the frames of `images`, the
    // panel of the highlight, the summary line.
    void updateFrames(const std::vector<std::int32_t>& images);
    void updatePanel(std::int32_t image);
    void updateSummary();

    ITimerHost& timers_;
    ITimerHost::TimerId refreshTimer_ = 0;
    ITimerHost::TimerId hoverTimer_ = 0;
    IImageListData& data_;
    IImageListPanel* panel_ = nullptr;
    ImageListModel model_;
    ImageListLayout layout_;
    // The last highlight asked of the application (-1 none, -2 a set of
    // another view's making).
    std::int32_t requested_ = -1;
    OwnerMouse owner_;
    std::int32_t mouseState_ = 0;
    QPoint press_;
    std::u16string footer_;
    std::u16string summary_;
    ImageInfoPanelPainter panelPainter_;
    PanelLayout panelLayout_;
    MenuChooser menu_;
    const IInputState* keys_ = nullptr;
    // The selected images the last paint framed; the application's
    // highlighted images (its hot items).
    mutable std::vector<std::int32_t> framedSelection_;
    std::vector<std::int32_t> hotImages_;
    QFont listFont_;
    QFont badgeFont_;
};

} // namespace vm
