// The main frame's project tree: the tree's client with its rows, the
// drags of the rows' objects, and the input list's Display commands.
#include "applications/frame/main_frame.h"

#include "applications/app/context/application_context.h"
#include "applications/frame/frame_input.h"
#include "applications/frame/tree/camera_poses_item.h"
#include "applications/frame/tree/component_properties_panel.h"
#include "applications/frame/tree/component_tree_item.h"
#include "applications/frame/tree/control_point_list.h"
#include "applications/frame/tree/input_group_item.h"
#include "applications/frame/tree/model_tree_item.h"
#include "applications/frame/tree/ortho_tree_item.h"
#include "applications/frame/tree/project_tree.h"
#include "applications/frame/tree/project_tree_view.h"
#include "applications/ui/pane_layouts.h"
#include "applications/ui/qt/context_view_widget.h"
#include "applications/ui/qt/qt_input_state.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/selection_drag_object.h"

#include <QImage>
#include <QPointer>

#include <memory>
#include <new>

namespace vm {

namespace {

// Drags of rows' objects out of the frame's trees, with a plain image: the
// drag carries the selection and its view context.
class FrameSelectionDrags final : public ISelectionDragSource, private SelectionDragHost {
public:
    // The drag helper gets this object as its host, so a drag begun through the public method
    // comes back to the private overrides below for the view context, the tile and the actual
    // start.
    FrameSelectionDrags(MainFrame& frame, ApplicationContext* context)
        : frame_(frame), context_(context), drags_(*this, nullptr)
    {
    }
    HRESULT beginSelectionDrag(IUnknown* set) override { return drags_.beginSelectionDrag(set); }

private:
    HRESULT viewContextOf(IObjectSelection* selection, IViewContext** out) override
    {
        return viewContextOfSelection(selection, out);
    }
    HRESULT loadInputTile(std::uint32_t image, IUnknown** tile) override
    {
        *tile = nullptr;
        // The tile handed back is null in every case: the call only requests it from the context,
        // and without a context it still succeeds.
        return context_ ? context_->requestInputTile(image) : S_OK;
    }
    HRESULT beginDrag(void*, IUnknown* dragObject, IUnknown*, std::uint32_t iconId) override
    {
        // The icon of what is dragged; without the resources, a plain square.
        QImage image = interfaceBitmap(iconId).toImage();
        // A QImage made by size starts with undefined pixels, so the fill must cover it before
        // use. The format carries alpha, which the fill needs: 140 of 255 is about 55 percent
        // opaque.
        if (image.isNull()) {
            image = QImage(ViewDragSession::kStripCell, ViewDragSession::kStripCell, QImage::Format_ARGB32);
            image.fill(QColor(0, 96, 191, 140));
        }
        // The image is a local lent by address, so the pointer is good only until this call
        // returns.
        return frame_.viewDrag().beginViewDrag(nullptr, nullptr, dragObject, &image, nullptr);
    }

    MainFrame& frame_;
    ApplicationContext* context_;
    HostSelectionDrags drags_;
};

} // namespace

// Gathers functions that make the tree's rows on demand, then registers the tree's client with
// them. The context, the clients and the commands must be in place, and the drag source is made
// first because the registration takes a reference to it.
void MainFrame::registerProjectTree(ITimerHost& timers)
{
    ApplicationContext& context = *setup_.context;
    // The pointer state given in the setup wins; otherwise the frame's own is used, which must
    // then exist.
    IInputState& pointer = setup_.pointer ? *setup_.pointer : *inputState_;
    selectionDrags_ = std::make_unique<FrameSelectionDrags>(*this, setup_.context);
    ComponentRowSetup rows;
    // These functions run after this method has returned. The captured references bind to the
    // context, timers and pointer objects themselves, not to local copies, so those objects must
    // outlive the rows.
    rows.makePoses = [&context, &pointer](IComponentEntry* entry, ITreeItem** out) {
        return createCameraPosesItem(context, entry, out, &pointer);
    };
    rows.makeModel = [&context, &timers](IComponentEntry* entry, IUnknown* document, ITreeItem** out) {
        return createModelTreeItem(context, &timers, entry, document, out);
    };
    rows.makeOrtho = [&context, &timers, &pointer](IComponentEntry* entry, IUnknown* document, ITreeItem** out) {
        return createOrthoProjectionTreeItem(AppServices(context), &timers, &pointer, entry, document, out);
    };
    rows.openPanel = [&context](IComponentEntry* entry) { return openComponentPropertiesPanel(context, entry); };
    // The guarded pointer lets the rig wizard's callback notice that the window has gone and
    // answer E_UNEXPECTED.
    QPointer<MainFrame> frame(this);
    rows.makeInputs = [&context, &pointer, frame](ITreeItem** out) {
        const auto showRigWizard = [frame] { return frame ? frame->showRigWizard() : E_UNEXPECTED; };
        return createInputsRootItem(
            out, createAppInputTreeHost(context, &pointer, mainWindowInputTreePanels(context, showRigWizard)));
    };
    rows.makeControlPoints = [&context, &pointer](ITreeItem** out) {
        std::shared_ptr<ControlPointListHost> host;
        // The caller expects an HRESULT, so a failed allocation of the host becomes E_OUTOFMEMORY
        // instead of leaving as an exception.
        try {
            host = std::make_shared<ControlPointListHost>(AppServices(context), &pointer);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return createControlPointListItem(out, std::move(host));
    };
    // The row functions are moved into the registration, so rows must not be used after this line.
    registerProjectTreeClient(*clients_, context, timers, pointer, *selectionDrags_, std::move(rows));
    // The input list's Display commands act on the list a pane shows.
    QPointer<MainFrame> self(this);
    (void)registerInputListCommands(commands_, [self]() -> InputListView* {
        // Panes are tried in index order and the first match wins: if two panes show the tree, the
        // commands act on the lower index. The window is tested in the loop condition, so once it
        // has gone the answer is null.
        for (std::int32_t i = 0; self && i < kLayoutPaneCount; ++i) {
            // The layout is asked first, so a pane that is not placed is skipped before it is
            // dereferenced.
            if (!self->placesPane(i) || self->pane(i)->pane().currentViewType() != kProjectTreeViewType)
                continue;
            // The view type alone does not prove the client's class; when the cast fails, the
            // search goes on with the next pane.
            if (auto* client = dynamic_cast<ProjectTreeClient*>(self->pane(i)->pane().client()))
                return &client->list();
        }
        // Null tells the commands that no input list is on show.
        return nullptr;
    });
}

} // namespace vm
