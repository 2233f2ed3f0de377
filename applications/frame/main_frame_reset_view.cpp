// The view reset's way into the main frame: the context views of the main
// splitter (panes 1 to 12) for the visit, and the 3-D view found by its id
// for the move.
#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/reset_view_task.h"
#include "applications/frame/main_frame.h"
#include "applications/frame/scene_view_widget.h"
#include "applications/ui/qt/context_view_widget.h"

#include <QPointer>

namespace vm {

namespace {

constexpr std::int32_t kFirstSplitterPane = 1;
constexpr std::int32_t kLastSplitterPane = 12;

// Holds the frame weakly: a frame that went answers as none.
class FrameResetViews final : public IViewResetFrame {
public:
    explicit FrameResetViews(MainFrame* frame) : frame_(frame) {}

    bool hasMainFrame() const override { return !frame_.isNull(); }

    HRESULT visitContextViews(const std::function<HRESULT(const GUID& id, bool hasWindow)>& visit) override
    {
        for (std::int32_t i = kFirstSplitterPane; i <= kLastSplitterPane; ++i) {
            panes::ContextView* pane = frame_ ? frame_->pane(i) : nullptr;
            ClientWindow* client = pane ? pane->pane().client() : nullptr;
            const bool hasWindow = pane && frame_->placesPane(i) && pane->pane().clientWindow() != nullptr;
            VM_RETURN_IF_FAILED(visit(client ? client->getGuid() : GUID{}, hasWindow));
        }
        return S_OK;
    }

    HRESULT flyViewTo(const GUID& id, const float pose[16], float /*distance*/) override
    {
        for (std::int32_t i = 0; frame_ && i <= kLastSplitterPane; ++i) {
            panes::ContextView* pane = frame_->pane(i);
            auto* widget = pane ? qobject_cast<SceneViewWidget*>(pane->clientWidget()) : nullptr;
            if (widget && widget->view().getGuid() == id)
                return widget->view().follow().flyToPose(pose);
        }
        return S_FALSE;
    }

private:
    QPointer<MainFrame> frame_;
};

} // namespace

HRESULT MainFrame::resetSceneView(SceneView3D& view)
{
    ApplicationContext* context = setup_.context;
    if (!context || context->getComponentCount() <= 0)
        return view.resetCamera();
    return postResetViewTask(AppServices(*context), std::make_shared<FrameResetViews>(this), nullptr, view.getGuid());
}

} // namespace vm
