/*
 * Shows the project's images as a scrolling grid of thumbnails and turns mouse input into
 * highlight, selection, cursor and drag requests. Painting starts the ordering and computes
 * `layout_` from the model's order and the scroll position; hit tests, partial repaints and the
 * dump then read that same layout. Highlight requests go out through `data_`, and `hotImages_`
 * changes only when the answer returns through `onAppEvent`. `requested_` bridges the time
 * between, so that a moving mouse does not repeat a request.
 */
#include "applications/ui/qt/image_list_widget.h"

#include "applications/ui/client_window.h"
#include "applications/ui/imagelist/image_list_selection.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/qt_virtual_keys.h"

#include <QCursor>
#include <QFontMetrics>
#include <QImage>
#include <QJsonArray>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <memory>

namespace vm {

namespace {

QColor colourOf(std::uint32_t colourRef) { return QColor(QRgb(colourRefToRgb(colourRef))); }

QRect toQRect(const ListRect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

QString toQString(const std::u16string& text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// A frame `width` pixels wide whose inner edge is `inset` pixels outside
// the tile.
void drawTileFrame(QPainter& painter, const ListRect& tile, std::int32_t inset, std::int32_t width,
                   const QColor& colour)
{
    // Each round draws a ring one pixel thick, one pixel further out than the last. For a tile
    // from 100, 100 wide, an inset of 4 and a width of 1 give one ring from 96, 108 wide. Filled
    // strips leave the painter's pen and brush as they were.
    for (std::int32_t i = 0; i < width; ++i) {
        const std::int32_t d = inset + i;
        const QRect r(tile.left - d, tile.top - d, tile.width() + 2 * d, tile.height() + 2 * d);
        painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), colour);
        painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), colour);
        painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), colour);
        painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), colour);
    }
}

bool contains(const std::vector<std::int32_t>& images, std::int32_t image)
{
    return std::find(images.begin(), images.end(), image) != images.end();
}

// The message a mouse event passes on to the owner as; 0 for none.
std::uint32_t clientMouseMessageOf(QEvent::Type type, Qt::MouseButton button)
{
    // Tested before the button, because Qt reports no button for a move.
    if (type == QEvent::MouseMove)
        return kClientMouseMove;
    std::uint32_t first = 0;
    if (button == Qt::LeftButton)
        first = kClientLeftButtonDown;
    else if (button == Qt::RightButton)
        first = kClientRightButtonDown;
    else if (button == Qt::MiddleButton)
        first = kClientMiddleButtonDown;
    if (first == 0)
        return 0;
    // Relies on the down, up and double-click messages of a button having consecutive values.
    switch (type) {
    case QEvent::MouseButtonPress:
        return first;
    case QEvent::MouseButtonRelease:
        return first + 1;
    case QEvent::MouseButtonDblClick:
        return first + 2;
    default:
        return 0;
    }
}

} // namespace

ImageListWidget::ImageListWidget(IImageListData& data, ITimerHost& timers, std::unique_ptr<IImageListOrdering> ordering,
                                 IImageListPanel* panel, QWidget* parent)
    : ScrollableViewWidget(timers, parent), timers_(timers), data_(data), panel_(panel), model_(std::move(ordering)),
      listFont_(QStringLiteral("Tahoma")), badgeFont_(QStringLiteral("Verdana"))
{
    setObjectName(QStringLiteral("ImageListView"));
    listFont_.setPixelSize(15);
    badgeFont_.setPixelSize(9);
    // Without tracking, Qt sends moves only while a button is held, and hovering would highlight
    // nothing.
    viewport()->setMouseTracking(true);
    // Null installs the built-in popup menu.
    setMenuChooser(nullptr);
}

void ImageListWidget::setMenuChooser(MenuChooser chooser)
{
    if (chooser) {
        menu_ = std::move(chooser);
        return;
    }
    // Each action carries its command id as data. `exec` blocks until the menu closes, and a
    // dismissed menu gives 0, which stands for no command.
    menu_ = [this](const std::vector<ImageListMenuItem>& items, const QPoint& global) -> std::uint32_t {
        QMenu menu(this);
        for (const ImageListMenuItem& item : items) {
            QAction* action = menu.addAction(toQString(item.text));
            action->setEnabled(item.enabled);
            action->setData(item.command);
        }
        const QAction* chosen = menu.exec(global);
        return chosen ? chosen->data().toUInt() : 0u;
    };
}

ImageListWidget::~ImageListWidget()
{
    // Both timer callbacks capture `this`, so neither timer may outlive the widget.
    stopTimer(refreshTimer_);
    stopTimer(hoverTimer_);
}

void ImageListWidget::stopTimer(ITimerHost::TimerId& id)
{
    // An id of 0 means no timer is running; resetting it makes a second stop do nothing.
    if (id != 0)
        timers_.stopTimer(id);
    id = 0;
}

ImageListEventResult ImageListWidget::onAppEvent(std::uint32_t code, void* data, std::int32_t component)
{
    // Highlight and selection events end here with a default result; the model does not see them.
    if (onFrameEvent(code, data))
        return {};
    const ImageListEventResult result = model_.onAppEvent(code, data, component, data_.applicationSettings());
    if (result.startRefresh) {
        // The old timer is stopped first, since overwriting its id would leave it running with no
        // way to stop it.
        stopTimer(refreshTimer_);
        refreshTimer_ = timers_.startTimer(kImageListRefreshPeriodMs, true, [this] {
            model_.refreshTick();
            viewport()->update();
        });
    }
    // Checked after the start, so a result that asks for both ends with the timer stopped.
    if (result.stopRefresh)
        stopTimer(refreshTimer_);
    // The event's data is read as an image set only when the model's result asks for it.
    if (result.repaintSet) {
        for (const std::int32_t image : imageListImagesOf(static_cast<IUnknown*>(data)))
            repaintImage(image);
    }
    if (result.invalidate)
        viewport()->update();
    return result;
}

void ImageListWidget::requestHighlight(std::int32_t image)
{
    // The highlight is posted: until it comes back as an event, asking for
    // the same image again would only post it again.
    if (image == requested_)
        return;
    // Stored before the call, so that an answer arriving during the call is not overwritten by the
    // older request.
    requested_ = image;
    if (image < 0)
        data_.clearHighlight();
    else
        data_.highlightImage(image);
}

// Moves over the view stop once the cursor is outside, so its position is polled here. After
// asking for the highlight to be cleared, the timer runs on until the answer has emptied
// `hotImages_`.
void ImageListWidget::onHoverTick()
{
    // The cursor left the window: the highlight goes.
    const bool over = viewport()->rect().contains(viewport()->mapFromGlobal(QCursor::pos()));
    // While scrolling holds the mouse capture the cursor may be outside the view, and the
    // highlight stays.
    if (!over && !scrolling().holdsCapture() && !hotImages_.empty())
        requestHighlight(-1);
    // Stopped once nothing is highlighted nor asked for.
    if (hotImages_.empty() && requested_ < 0)
        stopTimer(hoverTimer_);
}

bool ImageListWidget::runCommand(std::uint32_t id, std::int32_t sliderPosition)
{
    ImageListRepaint repaint = ImageListRepaint::None;
    // False tells the caller that the model did not take the command. A command that was taken
    // need not cause a repaint.
    if (!model_.runCommand(id, sliderPosition, &repaint))
        return false;
    if (repaint != ImageListRepaint::None)
        viewport()->update();
    return true;
}

ImageListCommandState ImageListWidget::commandState(std::uint32_t id) const
{
    return model_.commandState(id, data_.hasComponent());
}

void ImageListWidget::refreshLayout()
{
    const QRect area = viewport()->rect();
    // The current scroll position goes in and the layout's own value is written back to the bars
    // below, so grid and scroll bar agree when the list or the window has changed size.
    layout_ = computeImageListLayout(area.width(), area.height(), model_.tileWidth(), model_.tileHeight(),
                                     static_cast<std::int32_t>(model_.order().size()), scrolling().y());
    ScrollableView& bars = scrolling();
    bars.setMaximumY(layout_.maxScroll);
    bars.setY(layout_.scroll);
}

void ImageListWidget::repaintImage(std::int32_t image)
{
    const std::int32_t position = imageListPositionOf(model_.order(), image);
    // `end` is exclusive, and an image outside the visible range has no pixels to refresh.
    if (position < layout_.first || position >= layout_.end)
        return;
    viewport()->update(toQRect(layout_.tile(position)));
}

std::int32_t ImageListWidget::imageAt(std::int32_t x, std::int32_t y) const
{
    const std::int32_t position = layout_.hitTest(x, y);
    // A position counts within the sorted order and is not an image index: with the order 7, 2, 5,
    // position 1 is image 2. The layout must have been computed from this same order.
    return position < 0 ? -1 : model_.order()[static_cast<std::size_t>(position)];
}

void ImageListWidget::paintContent(QPainter& painter)
{
    const QRect area = viewport()->rect();
    painter.fillRect(area, colourOf(kImageListBackground));
    // Texts and panel are cleared up front, so that none of the early returns below leaves values
    // of an earlier paint for the dump.
    footer_.clear();
    summary_.clear();
    panelLayout_.image = -1;
    const std::int32_t inputs = data_.inputCount();
    if (inputs <= 0) {
        // Drops the old grid, so that the mouse no longer meets tiles that are not drawn.
        layout_ = ImageListLayout{};
        painter.setFont(listFont_);
        painter.setPen(colourOf(kImageListFooterText));
        // Without its string only the background shows.
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, toQString(ImageListModel::emptyProjectText()));
        return;
    }
    const HRESULT ordered = model_.startOrdering(inputs);
    // Done even when the ordering is still pending, so the scroll bars follow the window while
    // only the background shows.
    refreshLayout();
    if (ordered == kImageListPending || model_.order().empty())
        return;
    // Reports the visible slice before `paintTile` asks for thumbnails.
    data_.visibleRange(model_.order(), layout_.first, layout_.end);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Frames come before the tiles, statistics after them: badges and dots must lie on top of the
    // thumbnails.
    paintFrames(painter);
    // An empty rectangle means that the painter has no clip, and then each visible tile is drawn.
    // Otherwise a partial update redraws just the tiles it touches.
    const QRect clip = painter.clipBoundingRect().toAlignedRect();
    for (std::int32_t p = layout_.first; p < layout_.end; ++p) {
        const QRect tile = toQRect(layout_.tile(p));
        if (clip.isEmpty() || clip.intersects(tile)) {
            paintTile(painter, p);
            paintFlags(painter, p);
        }
    }
    paintStatistics(painter);
    // The texts of the list's end, drawn once the end is in sight.
    footer_ = ImageListModel::footerText(static_cast<std::int32_t>(model_.order().size()), inputs);
    summary_ = ImageListModel::summaryText(data_.selectedImages().size());
    if (layout_.showsEnd())
        paintFooter(painter);
    // Comes last because the panel is blended over what is already drawn.
    if (model_.options() & kImageListShowPanel)
        paintPanel(painter);
}

void ImageListWidget::paintPanel(QPainter& painter)
{
    if (!panel_)
        return;
    const std::int32_t image = panelImageNow();
    PanelFacts facts;
    if (image < 0 || !panel_->readFacts(image, facts))
        return;
    const QRect area = viewport()->rect();
    // Any result other than S_OK, success codes included, counts as no panel. The image is then
    // reset, as the layout may have been filled in part.
    if (panelPainter_.layout(image, model_.options(), facts, area.width(), area.height(), panelLayout_) != S_OK) {
        panelLayout_.image = -1;
        return;
    }
    // A panel whose bitmap cannot be made is left undrawn.
    (void)panelPainter_.paint(painter, panelLayout_);
}

std::int32_t ImageListWidget::panelImageNow()
{
    // Each set is passed as its size and first image, with -1 for an empty one: highlighted images
    // 5 and 9 become {2, 5}. `panelImage` decides between the two sets.
    const PanelIdSet hovered{static_cast<std::uint32_t>(hotImages_.size()), hotImages_.empty() ? -1 : hotImages_[0]};
    const std::vector<std::int32_t> shown = data_.cursorImages(0);
    const PanelIdSet cursor{static_cast<std::uint32_t>(shown.size()), shown.empty() ? -1 : shown.front()};
    return panelImage(&hovered, &cursor);
}

std::int32_t ImageListWidget::shownReference() const
{
    // Outside the similarity sort the reference is the one `paintStatistics` took from the first
    // cursor view.
    return model_.sortType() == kImageSortSimilarity ? model_.reference() : model_.statisticsReference();
}

void ImageListWidget::paintFrames(QPainter& painter) const
{
    const std::vector<std::int32_t>& order = model_.order();
    // Runs one kind of frame over the whole visible range, so that a later kind covers an earlier
    // one on neighbouring tiles too.
    const auto visible = [&](const auto& paint) {
        for (std::int32_t p = layout_.first; p < layout_.end; ++p)
            paint(order[static_cast<std::size_t>(p)], layout_.tile(p));
    };
    const std::vector<std::int32_t> selected = data_.selectedImages();
    // Remembers what is on screen; `onFrameEvent` needs it to erase these frames after the
    // selection has changed.
    framedSelection_ = selected;
    visible([&](std::int32_t image, const ListRect& tile) {
        // This ring lies 4 pixels out, the highlight and cursor frames 1 and 2, so a selected
        // image shows both.
        if (contains(selected, image))
            drawTileFrame(painter, tile, 4, 1, colourOf(kImageListSelectedFrame));
    });
    visible([&](std::int32_t image, const ListRect& tile) {
        if (contains(hotImages_, image))
            drawTileFrame(painter, tile, 1, 2, colourOf(kImageListFrameGrey));
    });
    // Runs through slots 3, 2, 1, 0, so the first cursor view is drawn last and wins when an image
    // is shown in several.
    for (std::uint32_t slot = 4; slot-- > 0;) {
        const std::vector<std::int32_t> shown = data_.cursorImages(slot);
        visible([&](std::int32_t image, const ListRect& tile) {
            if (!contains(shown, image))
                return;
            // The cursor frame covers the grey highlight frame exactly, so the lighter colour is
            // what still shows the highlight here.
            const std::uint32_t colour = contains(hotImages_, image) ? kImageListCursorLight[slot]
                                                                     : kImageListCursorStrong[slot];
            drawTileFrame(painter, tile, 1, 2, colourOf(colour));
        });
    }
}

void ImageListWidget::paintTile(QPainter& painter, std::int32_t position) const
{
    const std::int32_t image = model_.order()[static_cast<std::size_t>(position)];
    const ListRect tile = layout_.tile(position);
    ImageListThumbnail thumbnail;
    ListRect drawn;
    // If there is no thumbnail, no pixels or no fitting rectangle, the tile falls back to the
    // file's path below.
    if (data_.thumbnail(image, &thumbnail) && thumbnail.pixels &&
        fitThumbnail(tile, thumbnail.width, thumbnail.height, &drawn)) {
        // The fitted picture may leave part of the tile free, which must not show older content.
        painter.fillRect(toQRect(tile), colourOf(kImageListBackground));
        // This QImage wraps the thumbnail's memory without copying it, so the pixels must stay
        // valid until the draw call returns. Rows are width * 4 bytes with no padding, and the
        // format ignores the fourth byte.
        const QImage pixels(reinterpret_cast<const uchar*>(thumbnail.pixels), thumbnail.width, thumbnail.height,
                            thumbnail.width * 4, QImage::Format_RGB32);
        painter.drawImage(toQRect(drawn), pixels);
        return;
    }
    const std::u16string path = data_.inputPath(image);
    if (path.empty())
        return;
    // With an inset of 0 the frame takes the tile's own outermost pixels, hence the inside
    // rectangle smaller by one on each side.
    drawTileFrame(painter, tile, 0, 1, colourOf(kImageListFrameGrey));
    const ListRect inside{tile.left + 1, tile.top + 1, tile.right - 1, tile.bottom - 1};
    painter.fillRect(toQRect(inside), colourOf(kImageListBackground));
    // The path's end shows; what does not fit is cut at the tile's inside.
    painter.save();
    // Intersecting keeps the clip of a partial update in force; replacing it would let the text
    // draw outside the updated area.
    painter.setClipRect(toQRect(inside), Qt::IntersectClip);
    painter.setFont(listFont_);
    painter.setPen(colourOf(kImageListFrameGrey));
    painter.drawText(toQRect(inside), Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine,
                     toQString(missingThumbnailText(path)));
    painter.restore();
}

void ImageListWidget::paintStatistics(QPainter& painter)
{
    // The reference of the shared counts: the single image of the first
    // cursor view.
    const std::vector<std::int32_t> first = data_.cursorImages(0);
    // Several images in the view, or none, give no reference (-1).
    model_.setStatisticsReference(first.size() == 1 ? first[0] : -1);
    const HRESULT hr = model_.updateStatistics(layout_.first, layout_.end);
    // A pending result is let through, so that counts already available are drawn; positions
    // without a statistic are skipped below.
    if (FAILED(hr) && hr != kImageListPending)
        return;
    const QFontMetrics metrics(badgeFont_);
    const auto sizeOf = [&](std::uint32_t value) {
        const QRect r = metrics.boundingRect(QString::number(value));
        return BadgeTextSize{r.width(), r.height()};
    };
    for (std::int32_t p = layout_.first; p < layout_.end; ++p) {
        const ImageListStat* stat = model_.statAt(p);
        if (!stat)
            continue;
        const ListRect tile = layout_.tile(p);
        if (stat->registered) {
            const ListRect dot = registrationDot(tile);
            painter.setPen(colourOf(kImageListDotOutline));
            painter.setBrush(colourOf(kImageListDotFill));
            // A one pixel outline reaches one pixel beyond the given size, so a dot 8 wide is
            // passed as 7.
            painter.drawEllipse(QRect(dot.left, dot.top, dot.width() - 1, dot.height() - 1));
        }
        painter.setFont(badgeFont_);
        for (const ImageListBadge& badge :
             imageListBadges(tile, stat->pair, stat->shared, sizeOf(stat->pair), sizeOf(stat->shared))) {
            const QRect r = toQRect(badge.area);
            painter.fillRect(r, colourOf(badge.fill));
            drawTileFrame(painter, badge.area, 0, 1, Qt::black);
            painter.setPen(Qt::black);
            painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, QString::number(badge.value));
        }
    }
    // The footer and the panel use the same painter and must not inherit the dot's fill.
    painter.setBrush(Qt::NoBrush);
}

void ImageListWidget::paintFooter(QPainter& painter)
{
    const QRect area = viewport()->rect();
    const ListRect client{0, 0, area.width(), area.height()};
    painter.setFont(listFont_);
    painter.setPen(colourOf(kImageListFooterText));
    painter.drawText(toQRect(layout_.footerLine(client)), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     toQString(footer_));
    if (!summary_.empty())
        painter.drawText(toQRect(layout_.summaryLine(client)), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         toQString(summary_));
}

void ImageListWidget::mousePressEvent(QMouseEvent* event)
{
    ScrollableViewWidget::mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && layout_.hitTest(at.x(), at.y()) >= 0) {
        // State 2 means the left button went down on a tile; 0 is idle. `press_` is where the drag
        // distance is measured from.
        mouseState_ = 2;
        press_ = at;
    }
}

void ImageListWidget::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    // A click takes effect on release. A press that became a drag has already set the state to 0
    // and so leaves the selection alone.
    if (event->button() == Qt::LeftButton && mouseState_ == 2) {
        // The image under the release counts, not the one under the press; a release beside the
        // tiles changes nothing.
        const std::int32_t image = imageAt(at.x(), at.y());
        const std::vector<std::int32_t> selected = data_.selectedImages();
        ImageListClick click;
        click.image = image;
        click.shift = (event->modifiers() & Qt::ShiftModifier) != 0;
        click.control = (event->modifiers() & Qt::ControlModifier) != 0;
        ImageListClickResult result;
        if (image >= 0 && imageListClickSelection(model_.order(), model_.anchor(),
                                                  selected.empty() ? -1 : selected.front(), click, &result)) {
            data_.setSelectedImages(combineImageSelection(selected, result.images, result.combine));
            model_.setAnchor(result.anchor);
            // The digit keys held choose the cursor view.
            const ImageListToolSlot slot = imageListHeldToolSlot(keys_);
            data_.showInCursor(image, slot.slot, slot.toggle);
            viewport()->update();
        }
    }
    if (event->button() == Qt::RightButton)
        showContextMenu(at, event->globalPosition().toPoint());
    // Reset for any button, and only after the context menu has returned.
    mouseState_ = 0;
    ScrollableViewWidget::mouseReleaseEvent(event);
}

void ImageListWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && (mouseState_ == 0 || mouseState_ == 2) &&
        model_.doubleClick(imageAt(at.x(), at.y()))) {
        // Goes to scroll position 10, or to the end of a shorter range: with a maximum of 4 it
        // goes to 4, with 300 to 10.
        scrolling().setY(std::min(layout_.maxScroll, 10));
        viewport()->update();
    }
    ScrollableViewWidget::mouseDoubleClickEvent(event);
}

void ImageListWidget::mouseMoveEvent(QMouseEvent* event)
{
    ScrollableViewWidget::mouseMoveEvent(event);
    const QPoint at = event->position().toPoint();
    // Moving with the left button held after a press on a tile can only start a drag; hovering is
    // not considered.
    if (mouseState_ == 2 && (event->buttons() & Qt::LeftButton)) {
        startDrag(at);
        return;
    }
    if (event->buttons() != Qt::NoButton || mouseState_ != 0)
        return;
    const std::int32_t image = imageAt(at.x(), at.y());
    if (hotImages_.size() == 1 && hotImages_[0] == image)
        return;
    // Over a gap the image is -1, which asks for the highlight to be cleared.
    requestHighlight(image);
    // One timer serves the whole hover; moving on to another tile does not start a second.
    if (image >= 0 && hoverTimer_ == 0)
        hoverTimer_ = timers_.startTimer(kImageListHoverPeriodMs, true, [this] { onHoverTick(); });
}

void ImageListWidget::ownerMouseEvent(QMouseEvent* event)
{
    if (!owner_)
        return;
    // Buttons other than left, right and middle give 0 and are not passed on.
    const std::uint32_t message = clientMouseMessageOf(event->type(), event->button());
    if (message != 0)
        owner_(message, viewInputModifiers(event->buttons(), event->modifiers()), event->position().toPoint());
}

void ImageListWidget::showContextMenu(const QPoint& at, const QPoint& global)
{
    const std::int32_t image = imageAt(at.x(), at.y());
    // An installed chooser may return any id whatever the enabled flags say, so the check for a
    // missing image is repeated below.
    const std::uint32_t command = menu_ ? menu_(imageListContextMenu(image >= 0), global) : 0u;
    // A disabled item cannot be chosen.
    if (command == kImageListMenuFindSimilar && image < 0)
        return;
    switch (runImageListMenuCommand(model_, command, image)) {
    case ImageListMenuEffect::ScrollToTop:
        scrolling().setY(std::min(layout_.maxScroll, 10));
        viewport()->update();
        break;
    case ImageListMenuEffect::Invalidate:
        viewport()->update();
        break;
    case ImageListMenuEffect::None:
        break;
    }
}

void ImageListWidget::startDrag(const QPoint& at)
{
    // Needs a highlighted image as well as the distance moved since the press; until then further
    // moves ask again.
    if (!imageListStartsDrag(true, !hotImages_.empty(), at.x() - press_.x(), at.y() - press_.y()))
        return;
    // One drag per press: the frame holds the mouse from here on.
    mouseState_ = 0;
    // Copies, so that a highlight event arriving while the drag runs cannot change the dragged
    // set.
    const std::vector<std::int32_t> hot = hotImages_;
    const std::vector<std::int32_t> selected = data_.selectedImages();
    const bool whole = imageListDragsSelection(selected, hot);
    (void)data_.beginDrag(this, whole ? selected : hot, whole);
}

void ImageListWidget::scrollToImage(std::int32_t image)
{
    // The order or the window may have changed since the last paint, and the target must be
    // computed from the present grid.
    refreshLayout();
    const std::int32_t scroll = imageListScrollTo(layout_, imageListPositionOf(model_.order(), image));
    if (scroll != scrolling().y()) {
        scrolling().setY(scroll);
        viewport()->update();
    }
    if (image >= 0) {
        // Set directly instead of through `requestHighlight`, whose duplicate check would drop a
        // repeated request for the same image.
        requested_ = image;
        data_.highlightImage(image);
    }
}

void ImageListWidget::activated() { updateSummary(); }

// True means that the event is used up and `onAppEvent` goes no further.
bool ImageListWidget::onFrameEvent(std::uint32_t code, void* data)
{
    auto* set = static_cast<IUnknown*>(data);
    if (code == kImageListEventHighlight) {
        onHighlightChanged(set);
        return true;
    }
    if (code == kImageListEventSelection) {
        // The frames drawn last, those of the selection still held and
        // those of the new one.
        const std::vector<std::int32_t> next = imageListImagesOf(set);
        updateFrames(imageListChangedFrames(imageListChangedFrames(framedSelection_, data_.selectedImages()), next));
        updateSummary();
        return true;
    }
    return false;
}

void ImageListWidget::onHighlightChanged(IUnknown* set)
{
    // `requested_` follows from this list: none gives -1, image 7 alone gives 7, and 7 with 8
    // gives -2. As -2 matches no request, the next one is sent whatever it asks for.
    std::vector<std::int32_t> hot = imageListImagesOf(set);
    // What the application holds now answers the requests made so far.
    requested_ = hot.empty() ? -1 : (hot.size() == 1 ? hot[0] : -2);
    if (hot == hotImages_)
        return;
    // Needs the old and the new list, so it runs before `hotImages_` is replaced; the panel comes
    // after, as `panelImageNow` reads the new one.
    updateFrames(imageListChangedFrames(hotImages_, hot));
    hotImages_ = std::move(hot);
    if (model_.options() & kImageListShowPanel)
        updatePanel(panelImageNow());
}

void ImageListWidget::updateFrames(const std::vector<std::int32_t>& images)
{
    for (const std::int32_t image : images) {
        const std::int32_t position = imageListPositionOf(model_.order(), image);
        // Refreshes the frame's area and not just the tile, because frames are drawn outside the
        // tile's edge.
        if (image >= 0 && position >= layout_.first && position < layout_.end)
            viewport()->update(toQRect(imageListFrameArea(layout_.tile(position))));
    }
}

void ImageListWidget::updatePanel(std::int32_t image)
{
    const PanelRect previous = panelLayout_.image >= 0 ? panelLayout_.rect : PanelRect{};
    PanelRect next;
    PanelFacts facts;
    if ((model_.options() & kImageListShowPanel) && panel_ && image >= 0 && panel_->readFacts(image, facts)) {
        const QRect area = viewport()->rect();
        // Laid out into a temporary: `panelLayout_` must keep describing the panel on screen until
        // the next paint replaces it.
        auto laidOut = std::make_unique<PanelLayout>();
        if (panelPainter_.layout(image, model_.options(), facts, area.width(), area.height(), *laidOut) == S_OK)
            next = laidOut->rect;
    }
    // Takes in the old and the new rectangle, so a panel that moves or disappears is also erased;
    // without either there is nothing to update.
    const PanelRect r = panelRepaintRect(previous, next);
    if (r.right > r.left && r.bottom > r.top)
        viewport()->update(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
}

void ImageListWidget::updateSummary()
{
    // The summary line is visible only at the end of the list, so elsewhere a changed selection
    // needs no repaint of it.
    if (!layout_.showsEnd() || layout_.count == 0)
        return;
    const QRect area = viewport()->rect();
    viewport()->update(toQRect(layout_.summaryLine(ListRect{0, 0, area.width(), area.height()})));
}

void ImageListWidget::paintFlags(QPainter& painter, std::int32_t position) const
{
    const std::uint32_t flags = data_.inputFlags(model_.order()[static_cast<std::size_t>(position)]);
    // Only the two lowest bits have icons; a value of 4, for example, draws nothing.
    if ((flags & 0x3) == 0)
        return;
    const QPixmap& strip = interfaceBitmap(kBitmapIconStrip);
    if (strip.isNull())
        return;
    // Icons are square, so the strip's height is also the width of one icon.
    const std::int32_t side = strip.height();
    for (const ImageListFlagIcon& icon : imageListFlagIcons(layout_.tile(position), flags, side)) {
        // Skips an icon that the strip does not hold: with a side of 16 and a strip 64 wide, 48 is
        // the last offset that fits.
        if (icon.stripX + side > strip.width())
            continue;
        drawTileFrame(painter, icon.frame, 0, 1, colourOf(kImageListBackground));
        painter.drawPixmap(icon.icon.left, icon.icon.top, strip, icon.stripX, 0, side, side);
    }
}

QJsonObject ImageListWidget::dumpExtra() const
{
    QJsonObject list;
    QJsonArray order;
    for (const std::int32_t image : model_.order())
        order.append(image);
    list.insert(QStringLiteral("order"), order);
    list.insert(QStringLiteral("first"), layout_.first);
    list.insert(QStringLiteral("end"), layout_.end);
    list.insert(QStringLiteral("columns"), layout_.columns);
    list.insert(QStringLiteral("tile"), QJsonArray{model_.tileWidth(), model_.tileHeight()});
    list.insert(QStringLiteral("scroll"), layout_.scroll);
    list.insert(QStringLiteral("maxScroll"), layout_.maxScroll);
    list.insert(QStringLiteral("sortType"), model_.sortType());
    list.insert(QStringLiteral("reference"), shownReference());
    // QJsonValue has no constructor for unsigned integers, hence the signed 64-bit type, which
    // holds any 32-bit value.
    list.insert(QStringLiteral("options"), static_cast<qint64>(model_.options()));
    // The texts as the next paint draws them: a selection posted since the
    // last paint already counts.
    const std::int32_t inputs = data_.inputCount();
    // Without a grid the texts kept by the last paint are used instead.
    const bool grid = inputs > 0 && !model_.order().empty();
    const std::u16string footer = grid ? ImageListModel::footerText(static_cast<std::int32_t>(model_.order().size()),
                                                                    inputs)
                                       : footer_;
    const std::u16string summary = grid ? ImageListModel::summaryText(data_.selectedImages().size()) : summary_;
    list.insert(QStringLiteral("footer"), toQString(footer));
    list.insert(QStringLiteral("summary"), toQString(summary));
    QJsonArray stats;
    for (const ImageListStat& stat : model_.stats()) {
        stats.append(QJsonObject{{QStringLiteral("position"), stat.position},
                                 {QStringLiteral("image"), stat.image},
                                 {QStringLiteral("computed"), stat.computed},
                                 {QStringLiteral("registered"), stat.registered},
                                 {QStringLiteral("shared"), static_cast<qint64>(stat.shared)},
                                 {QStringLiteral("pair"), static_cast<qint64>(stat.pair)}});
    }
    list.insert(QStringLiteral("stats"), stats);
    // This is the panel as last painted, unlike the texts above, which are computed afresh.
    list.insert(QStringLiteral("panel"), panelDumpValue(panelLayout_));
    return QJsonObject{{QStringLiteral("imagelist"), list}};
}

} // namespace vm
