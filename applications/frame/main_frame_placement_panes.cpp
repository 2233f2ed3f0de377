// The window's panes as the 3-D placement tool takes them over: the walk
// over the layout's splitters in pane order, and each pane's view type,
// image view, followed cursor, source and repaint.
#include "applications/frame/main_frame.h"

#include "applications/frame/image_view_client.h"
#include "applications/render/tools/view_host.h"
#include "applications/ui/context_view.h"
#include "applications/ui/control_point_view_slots.h"
#include "applications/ui/image_view_2d.h"
#include "applications/ui/multi_splitter.h"
#include "applications/ui/pane_layouts.h"
#include "applications/ui/qt/context_view_widget.h"
#include "applications/ui/qt/multi_splitter_widget.h"

#include <QPointer>

namespace vm {

// Walks the panes by handing visitContextViews the main splitter and a function that classifies a
// cell as a nested splitter, a pane index or neither. The walk's own result is returned, so what
// visit reports passes through visitContextViews on its way to the caller.
HRESULT MainFrame::visitLayoutPanes(const std::function<HRESULT(std::int32_t pane)>& visit)
{
    // Before both splitters exist there is nothing to walk: visit is not called and S_FALSE, which
    // is a success code, comes back.
    if (!mainSplitter_ || !sideSplitter_)
        return S_FALSE;
    // Pane 0 sits in the side splitter, which the main splitter holds in a
    // cell of its own; the cells were made with the panes.
    auto content = [this](SplitterCell* cell) {
        SplitterCellContent found;
        if (!cell)
            return found;
        // This test must answer with the nested splitter, because the search below looks for pane
        // 0 only among the side splitter's cells. Without it the main splitter's cell would match
        // no pane, and the walk could not reach pane 0.
        if (cell == mainSplitter_->cellFor(sideSplitter_)) {
            found.splitter = &sideSplitter_->splitter();
            return found;
        }
        for (std::int32_t i = 0; i < kLayoutPaneCount; ++i) {
            panes::ContextView* window = pane(i);
            // Each pane is looked up in the splitter that owns it: index 0 asks the side splitter,
            // index 1 the main one. A pane that has not been made is skipped.
            widgets::MultiSplitter* owner = i == 0 ? sideSplitter_ : mainSplitter_;
            if (window && cell == owner->cellFor(window)) {
                found.view = i;
                break;
            }
        }
        // A cell that holds neither keeps the default content.
        return found;
    };
    return visitContextViews(mainSplitter_->splitter(), content, visit);
}

// Builds a table of callbacks that address a pane by index. They may be called after the window
// has gone or for a pane that does not exist; each then gives a neutral answer, such as
// E_UNEXPECTED, false, 0, -1 or null, or does nothing.
ViewSlotPanePort MainFrame::placementPanePort()
{
    ViewSlotPanePort port;
    // QPointer turns null when the window is destroyed, so the callbacks test it before each use;
    // a captured this would dangle.
    const QPointer<MainFrame> self(this);
    // Two types share the name ContextView: the panes one is the widget, and its pane() is the
    // logic object that knows view type, source and cursor.
    auto logic = [self](std::int32_t index) -> ContextView* {
        panes::ContextView* window = self ? self->pane(index) : nullptr;
        return window ? &window->pane() : nullptr;
    };
    port.visitPanes = [self](const std::function<HRESULT(std::int32_t)>& visit) {
        return self ? self->visitLayoutPanes(visit) : E_UNEXPECTED;
    };
    // All three are needed: the widget exists, the layout in use places it, and Qt shows it.
    // isVisible() is also false while a parent window is hidden.
    port.visible = [self](std::int32_t index) {
        panes::ContextView* window = self ? self->pane(index) : nullptr;
        return window && self->placesPane(index) && window->isVisible();
    };
    port.viewType = [logic](std::int32_t index) {
        ContextView* view = logic(index);
        return view ? view->currentViewType() : 0u;
    };
    port.imageView = [self](std::int32_t index) -> IViewNavigation2D* {
        panes::ContextView* window = self ? self->pane(index) : nullptr;
        // The cast gives null when the pane's client is some other widget, so a pane without an
        // image view answers null.
        auto* client = window ? qobject_cast<ImageViewPane*>(window->clientWidget()) : nullptr;
        IViewHost* host = client ? client->view().interactionHost() : nullptr;
        return host ? borrowInterface<IViewNavigation2D>(host) : nullptr;
    };
    port.sourceIndex = [logic](std::int32_t index) {
        ContextView* view = logic(index);
        return view ? view->followedCursor() : -1;
    };
    // -1 lets the pane follow no cursor (an explicit choice of nothing);
    // another index is followed as the pane's own rule allows.
    port.setSourceIndex = [logic](std::int32_t index, std::int32_t cursor) {
        if (ContextView* view = logic(index)) {
            // A negative cursor hands the view the source it already has, so the content stays
            // while the choice becomes explicit. Cursor 0 is a real index and takes the other
            // branch.
            if (cursor < 0)
                (void)view->setContextViewSource(view->source(), true);
            else
                view->setFollowedCursor(cursor);
        }
    };
    port.sourceObject = [logic](std::int32_t index) {
        ContextView* view = logic(index);
        return view ? Holder<IUnknown>(view->source()) : Holder<IUnknown>();
    };
    port.setSourceObject = [logic](std::int32_t index, IUnknown* source) {
        ContextView* view = logic(index);
        return view ? view->setContextViewSource(source, true) : E_UNEXPECTED;
    };
    port.clearContent = [logic](std::int32_t index) {
        if (ContextView* view = logic(index))
            (void)view->setContextViewSource(nullptr, true);
    };
    port.refresh = [self](std::int32_t index) {
        if (panes::ContextView* window = self ? self->pane(index) : nullptr) {
            // update() only schedules a paint, so repeated calls before the next paint merge into
            // one. The client is a widget of its own and is asked separately.
            window->update();
            if (QWidget* client = window->clientWidget())
                client->update();
        }
    };
    port.pinned = [logic](std::int32_t index) {
        ContextView* view = logic(index);
        // A missing view counts as not pinned, although it follows no cursor either.
        return view && !view->followsCursors();
    };
    return port;
}

} // namespace vm
