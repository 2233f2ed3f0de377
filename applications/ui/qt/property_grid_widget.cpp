/*
 * Shows a settings panel as a painted header with a tree view laid over its grid area, and keeps
 * that view in step with rows the grid owns and may rebuild at any time. Changes are found by
 * comparing version numbers: syncRows resets the model for rebuilt rows, and followExpansion
 * copies open groups and the selection into the view. The panel calls back through the seam to
 * show, place and lay out the grid, while view signals and filtered events carry user actions the
 * other way. The syncing_ flag stops expansion changes made by the code from returning to the grid
 * as user actions.
 */
#include "applications/ui/qt/property_grid_widget.h"

#include "applications/ui/qt/coordinate_system_select_dialog.h"
#include "applications/ui/qt/property_row_delegate.h"
#include "applications/ui/qt/property_row_model.h"
#include "applications/ui/qt/qt_paint_context.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/settings/panel_header.h"
#include "applications/ui/settings/property_grid.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace vm {
namespace {

// QRect takes a width and a height here, not a right and bottom edge, so the area's edges can't be
// passed straight through.
QRect qtRect(const PaintRect& area) { return QRect(area.left, area.top, area.width(), area.height()); }

bool isCopyKey(const QKeyEvent& event)
{
    // Only Control is tested, so Ctrl+Shift+C counts as a copy key too.
    if (!(event.modifiers() & Qt::ControlModifier))
        return false;
    return event.key() == Qt::Key_C || event.key() == Qt::Key_Insert;
}

// The events after which the view reads its rows: it must not read rows
// the grid has dropped.
bool readsRows(QEvent::Type type)
{
    switch (type) {
    case QEvent::Paint:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::ToolTip:
        return true;
    default:
        return false;
    }
}

} // namespace

PropertyGridView::PropertyGridView(QWidget* parent) : QTreeView(parent)
{
    setObjectName(QStringLiteral("PropertyGrid"));
    setHeaderHidden(true);
    // The view may measure one row and use its height for the others. This holds because the
    // delegate's sizeHint gives every row the same height.
    setUniformRowHeights(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed);
    // Without tracking, Qt sends mouse moves only while a button is held, and the grid would get
    // no moves for its hints.
    setMouseTracking(true);
}

bool PropertyGridView::copyCurrentRow()
{
    const PropertyRow* row = PropertyRowModel::rowOf(currentIndex());
    if (!row)
        return false;
    const std::u16string text = row->copyText();
    if (text.empty())
        return false;
    QGuiApplication::clipboard()->setText(toQString(text));
    return true;
}

void PropertyGridView::keyPressEvent(QKeyEvent* event)
{
    if (isCopyKey(*event)) {
        // The result is ignored and the key is taken even when nothing was copied. Passed on, it
        // would reach the item view's own copy handling, which puts the current cell's display
        // text on the clipboard.
        copyCurrentRow();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// Qt offers an ignored wheel event to the parent widget next, which is how it climbs out of the
// view.
void PropertyGridView::wheelEvent(QWheelEvent* event)
{
    // The panel stack around the grid scrolls, never the grid.
    event->ignore();
}

// The view, model and delegate must all exist before the panel's create runs at the end, because
// create can come back through the seam into showGrid, placeGrid and syncRows, which use them
// without a null check.
PropertyGridPanelWidget::PropertyGridPanelWidget(PropertyGridPanel& panel, QWidget* parent)
    : QWidget(parent), panel_(panel), hold_(&panel), grid_(panel.grid())
{
    setObjectName(QStringLiteral("PropertyGridPanel"));
    setMouseTracking(true);
    view_ = new PropertyGridView(this);
    view_->hide();
    applyColours();
    // The grid learns the font's height before its row height is read for the delegate, so a row
    // height that depends on the font is already the right one.
    grid_.setTextHeight(view_->fontMetrics().height());
    model_ = new PropertyRowModel(grid_, this);
    delegate_ = new PropertyRowDelegate(view_);
    delegate_->setRowHeight(grid_.rowHeight());
    coordinatePicker_ = std::make_unique<QtCoordinateSystemPicker>(panel.services(), nullptr, this);
    delegate_->setCoordinateSystemPicker(coordinatePicker_.get());
    view_->setModel(model_);
    view_->setItemDelegate(delegate_);
    // Key presses arrive at the view itself, while paint, mouse and tool tip events arrive at its
    // viewport. readsRows covers both kinds, so both objects need the filter.
    view_->installEventFilter(this);
    view_->viewport()->installEventFilter(this);
    connect(delegate_, &PropertyRowDelegate::rowEdited, this, [this](PropertyRow* row) { rowChanged(row); });
    connect(view_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        // While followExpansion drives the view, these signals only echo the grid's own state and
        // must not be written back.
        if (PropertyRow* row = PropertyRowModel::rowOf(index); row && !syncing_)
            grid_.setExpanded(*row, true);
    });
    connect(view_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (PropertyRow* row = PropertyRowModel::rowOf(index); row && !syncing_)
            grid_.setExpanded(*row, false);
    });
    // Rows that act on a click (links, rows that open something) hear it.
    connect(view_, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        if (PropertyRow* row = PropertyRowModel::rowOf(index))
            (void)row->click(index.column() == PropertyRowModel::ValueColumn ? RowClickPart::Value
                                                                             : RowClickPart::Name);
    });
    // This has to follow setModel, which gives the view a new selection model; a connection made
    // earlier would listen to the old one.
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { grid_.select(PropertyRowModel::rowOf(current)); });
    // Set before create, so that row and height changes made while the panel builds its rows
    // already reach the seam.
    grid_.setPanelStack(&seam_);
    created_ = panel_.create(&seam_, PaintRect{0, 0, width(), height()}, 0, 0);
    // A panel whose create failed is not marked open, so closePanel never calls close on it.
    open_ = SUCCEEDED(created_);
    syncRows();
}

PropertyGridPanelWidget::~PropertyGridPanelWidget()
{
    // Done in the destructor's body, while the seam and the view still exist, since closing can
    // call back into them. The timer host and the probe are then taken from the grid, because the
    // probe holds a pointer to this widget.
    closePanel();
    grid_.setTimerHost(nullptr);
    grid_.setCursorProbe({});
}

void PropertyGridPanelWidget::closePanel()
{
    if (!open_)
        return;
    // Cleared before close, so a listener that calls closePanel again on the closing notice
    // returns at once.
    open_ = false;
    panel_.close();
    grid_.setPanelStack(nullptr);
}

void PropertyGridPanelWidget::setTimerHost(ITimerHost* timers)
{
    grid_.setTimerHost(timers);
    // The probe answers whether the live cursor is over the visible view, by mapping the global
    // position into the viewport's coordinates.
    grid_.setCursorProbe([this] {
        return view_ && view_->isVisible() &&
               view_->viewport()->rect().contains(view_->viewport()->mapFromGlobal(QCursor::pos()));
    });
}

void PropertyGridPanelWidget::syncRows()
{
    // The rows the view knows are those of the grid's last build: rows built
    // anew reset the model, which also drops the button editors made for the
    // old rows.
    const std::uint64_t version = grid_.rowsVersion();
    if (version == rowsVersion_ && model_->rowCount() == static_cast<int>(grid_.topLevelRows().size())) {
        // The same rows; a group the grid opened or closed itself opens or
        // closes in the view too.
        if (grid_.expansionVersion() != expansionVersion_)
            followExpansion();
        return;
    }
    // Stored before the reset, so a call nested in it finds this version already taken.
    rowsVersion_ = version;
    model_->reset();
    followExpansion();
}

void PropertyGridPanelWidget::rowChanged(PropertyRow* row)
{
    // The rows are brought up to date first, so the model hears of the change only once it stands
    // on the grid's current rows.
    syncRows();
    model_->rowChanged(row);
}

void PropertyGridPanelWidget::followExpansion()
{
    expansionVersion_ = grid_.expansionVersion();
    syncing_ = true;
    for (PropertyRow* row : grid_.allRows()) {
        if (row->childCount() > 0)
            view_->setExpanded(model_->indexOf(row), row->isExpanded());
        // A persistent editor keeps the button visible without the user starting an edit. Opening
        // one where it is already open keeps the existing editor, so following the expansion again
        // makes no duplicates.
        if (row->editor() == RowEditor::Button)
            view_->openPersistentEditor(model_->indexOf(row, PropertyRowModel::ValueColumn));
    }
    // The flag does not hold back currentRowChanged, so if the current row moves here the grid is
    // handed the row it already has selected.
    if (const PropertyRow* selected = grid_.selected())
        view_->setCurrentIndex(model_->indexOf(selected));
    syncing_ = false;
}

void PropertyGridPanelWidget::applyColours()
{
    const PropertyGridColours& colours = grid_.colours();
    QPalette palette = view_->palette();
    // A negative colour means none is set, and the view keeps its palette's own colour.
    if (colours.background >= 0)
        palette.setColor(QPalette::Base,
                         QColor::fromRgb(deviceColourToRgb(static_cast<std::uint32_t>(colours.background))));
    if (colours.text >= 0)
        palette.setColor(QPalette::Text, QColor::fromRgb(deviceColourToRgb(static_cast<std::uint32_t>(colours.text))));
    view_->setPalette(palette);
}

QSize PropertyGridPanelWidget::sizeHint() const
{
    PaintSize size;
    // If the panel can't tell its size, Qt's default hint is used.
    if (FAILED(panel_.getSize(&size)))
        return QWidget::sizeHint();
    return QSize(size.width, size.height);
}

void PropertyGridPanelWidget::paintEvent(QPaintEvent*)
{
    syncRows();
    QPainter painter(this);
    const PropertyGridColours& colours = grid_.colours();
    // The header must be filled with something, so an unset background becomes device colour 0
    // here, unlike in applyColours.
    const std::uint32_t background = static_cast<std::uint32_t>(colours.background >= 0 ? colours.background : 0);
    painter.fillRect(rect(), QColor::fromRgb(deviceColourToRgb(background)));
    QtPaintContext context(painter);
    panel_.draw(context, maximisedByDefaultAllowed_);
}

void PropertyGridPanelWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Qt can send resizes while the panel has no window, before create or after closing; those are
    // not passed on.
    if (panel_.hasWindow())
        panel_.setRect(PaintRect{0, 0, width(), height()});
}

void PropertyGridPanelWidget::markButton(std::int32_t action, std::int32_t button)
{
    // A button's action can run code that deletes this widget, so members are touched afterwards
    // only if the guarded pointer is still set.
    const QPointer<PropertyGridPanelWidget> alive(this);
    panel_.buttonAction(action, button, maximisedByDefaultAllowed_ ? 1 : 0);
    if (alive)
        update();
}

// Example: button 2 is pressed, so it is both pressed and hot. Moving off it gives -1: the hot
// mark is cleared and the button is drawn pressed but not hot. Further moves give -1 again, equal
// to hotButton_, and return early. Moving back on gives 2, which becomes hot and pressed again.
// While 2 is held, no other button lights up.
void PropertyGridPanelWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    lastCursor_ = at;
    const std::int32_t button = panel_.hitTestButton(at.x(), at.y());
    if (button == hotButton_)
        return;
    clearHotButton();
    if (pressedButton_ >= 0 && button != pressedButton_) {
        // Held off the pressed button: still pressed, no longer hot.
        markButton(kPanelActionPress, pressedButton_);
        return;
    }
    if (button < 0)
        return;
    hotButton_ = button;
    markButton(button == pressedButton_ ? kPanelActionPressHot : kPanelActionHover, button);
}

void PropertyGridPanelWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    lastCursor_ = at;
    pressedButton_ = panel_.hitTestButton(at.x(), at.y());
    if (pressedButton_ < 0)
        return;
    hotButton_ = pressedButton_;
    markButton(kPanelActionPressHot, pressedButton_);
}

void PropertyGridPanelWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    const QPoint at = event->position().toPoint();
    lastCursor_ = at;
    // The press is forgotten before any action runs, so code reached from the click does not see a
    // button still held. A release with no earlier press on a button ends here.
    const std::int32_t pressed = std::exchange(pressedButton_, -1);
    if (pressed < 0)
        return;
    if (panel_.hitTestButton(at.x(), at.y()) == pressed) {
        // The click may close the panel, and its owner delete this widget.
        const QPointer<PropertyGridPanelWidget> alive(this);
        // Set before markButton, since the widget may be gone once it returns.
        hotButton_ = pressed;
        markButton(kPanelActionClick, pressed);
        if (alive)
            syncRows();
    } else {
        markButton(kPanelActionClear, pressed);
    }
}

void PropertyGridPanelWidget::leaveEvent(QEvent* event)
{
    clearHotButton();
    QWidget::leaveEvent(event);
}

void PropertyGridPanelWidget::clearHotButton()
{
    if (hotButton_ < 0)
        return;
    // Reset before the action, so a nested call finds nothing left to clear.
    const std::int32_t button = std::exchange(hotButton_, -1);
    markButton(kPanelActionClear, button);
}

bool PropertyGridPanelWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Qt runs the filter before the watched object handles the event, so the view sees rows that
    // are already current. The base filter's result then lets the event go on to the view.
    if (readsRows(event->type()))
        syncRows();
    if (view_ && watched == view_->viewport() && event->type() == QEvent::MouseMove) {
        // Off the header: no button stays hot.
        clearHotButton();
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        grid_.onMouseMove(at.x(), at.y());
    }
    return QWidget::eventFilter(watched, event);
}

void PropertyGridPanelWidget::showGrid(bool visible)
{
    if (visible)
        syncRows();
    view_->setVisible(visible);
    update();
}

void PropertyGridPanelWidget::placeGrid(const PaintRect& gridRect)
{
    view_->setGeometry(qtRect(gridRect));
    // The view has no frame and no scroll bars: its viewport is the grid's
    // rectangle (read from it, since a hidden view learns its new size only
    // when shown).
    grid_.setClientSize(PaintSize{gridRect.right - gridRect.left, gridRect.bottom - gridRect.top});
    // The name column ends where the grid's hit test puts it.
    view_->setColumnWidth(0, grid_.nameColumnWidth());
    // Taken after setGeometry, so it reflects the new place. With the view at (14, 15) in a widget
    // at (10, 40) of its window, the origin is (24, 55).
    const QPoint origin = view_->viewport()->mapTo(window(), QPoint(0, 0));
    grid_.setMainWindowOffset(PaintPoint{origin.x(), origin.y()});
    update();
}

PaintPoint PropertyGridPanelWidget::Seam::cursorInMainWindow()
{
    // This is the position last stored by the widget's own mouse handlers, not the live cursor;
    // moves over the grid do not update it.
    const QPoint at = widget_.mapTo(widget_.window(), widget_.lastCursor_);
    return {at.x(), at.y()};
}

PaintPoint PropertyGridPanelWidget::Seam::hostOriginInMainWindow()
{
    const QPoint at = widget_.mapTo(widget_.window(), QPoint(0, 0));
    return {at.x(), at.y()};
}

bool PropertyGridPanelWidget::Seam::isLayoutInProgress() const
{
    return widget_.outerStack_ && widget_.outerStack_->isLayoutInProgress();
}

// Calls that arrive while followExpansion is running skip the sync, which would otherwise start
// again inside itself. The outer stack is told last, when the view's rows and the size hint are
// ready to be asked for.
void PropertyGridPanelWidget::Seam::layoutPanelStack()
{
    // The grid's rows or height changed: follow the rows, then the stack.
    if (!widget_.syncing_)
        widget_.syncRows();
    widget_.updateGeometry();
    if (widget_.outerStack_)
        widget_.outerStack_->layoutPanelStack();
}

} // namespace vm
