// The Qt window of the rig creation wizard's page: a plain child widget
// of the wizard holding a background, the options stack "Rigging Panel",
// the caption "Preview of detected rigs" and the rig report "Rigging View",
// a two-column splitter with the rig tree ("Rig Report") on the left and
// the detail side on the right: the panel stack "Settings Panel" or the
// image view "Image View". The logic is `RiggingPage`; this widget only
// places the parts and shows what the report asks for.
//
// User-interface thread only.
#pragma once

#include "applications/ui/panels/rig_wizard_page.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace vm {

class DotsProgressBar;
class IInputState;
class ITimerHost;
class PanelStackView;
class TreeControlWidget;

namespace widgets {
class MultiSplitter;
}

// What the page's window borrows from the window around it; `timers` and
// `input` outlive the page.
struct RiggingPageDeps {
    ITimerHost* timers = nullptr;
    IInputState* input = nullptr;
    // The image view of the detail side for an image file (a widget with
    // `parent` as its parent), or null when it cannot be shown; empty:
    // images are not shown (E_NOTIMPL).
    std::function<QWidget*(QWidget* parent, const char16_t* path)> makeImageView;
};

class RiggingPageWidget final : public QWidget, private RigDetailSide {
    Q_OBJECT

public:
    RiggingPageWidget(const AppServices& services, const RiggingPageDeps& deps, QWidget* parent = nullptr);
    ~RiggingPageWidget() override;

    // The creation: the parts, the options panel, the listener and the
    // first read; false when any of it fails.
    bool createParts(const RigWizardHooks& hooks = {});
    HRESULT finish() { return page_.finish(); }
    // Takes the listener off (before the window goes).
    void destroyPage() { page_.destroy(); }

    RiggingPage& page() { return page_; }
    PanelStackView* optionsStack() const { return options_; }
    QLabel* caption() const { return caption_; }
    QWidget* background() const { return background_; }
    widgets::MultiSplitter* report() const { return report_; }
    TreeControlWidget* rigTree() const { return tree_; }
    PanelStackView* detailStack() const { return detail_; }
    // The image view shown on the right, or null.
    QWidget* imageView() const { return image_; }
    RigTreeView* rigTreeView() const { return treeView_.get(); }
    // The dots bar over the rig tree while a grouping runs: it shows once
    // the grouping has lasted 200 ms, and not at all when it ends sooner.
    DotsProgressBar* treeBusyBar() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class NoDrags;
    class TreeBusy;

    void relayout();
    // The report's grid: the tree, then `right`, each one cell.
    HRESULT placeRightSide(QWidget* right);

    HRESULT showEmptyPanels() override;
    HRESULT addDetailPanel(std::uint32_t titleId, const char16_t* title, const SettingsRowTable* table,
                           IPropertySet* store, IPanelListener* listener) override;
    HRESULT showDetailImage(const char16_t* path) override;
    void detailEvent(std::uint32_t code, void* data) override;

    AppServices services_;
    RiggingPageDeps deps_;
    std::unique_ptr<NoDrags> drags_;
    RiggingPage page_;
    QWidget* background_ = nullptr;
    PanelStackView* options_ = nullptr;
    QLabel* caption_ = nullptr;
    widgets::MultiSplitter* report_ = nullptr;
    TreeControlWidget* tree_ = nullptr;
    PanelStackView* detail_ = nullptr;
    QPointer<QWidget> image_;
    // Before the tree's view, whose window calls it.
    std::unique_ptr<TreeBusy> busy_;
    std::unique_ptr<RigTreeView> treeView_;
};

// The page's window object over a RiggingPageWidget made at createChild.
class RiggingPageWindow final : public RigWizardPageWindow {
public:
    RiggingPageWindow(const AppServices& services, RiggingPageDeps deps, RigWizardHooks hooks = {});
    ~RiggingPageWindow() override;

    bool createChild(void* parent, const ScreenRect& rect, const char16_t* name, std::uint32_t id) override;
    bool hasWindow() const override { return !widget_.isNull(); }
    void hideAndDestroy() override;
    // E_UNEXPECTED without the window.
    HRESULT finish() override;

    RiggingPageWidget* widget() const { return widget_.data(); }

private:
    AppServices services_;
    RiggingPageDeps deps_;
    RigWizardHooks hooks_;
    QPointer<RiggingPageWidget> widget_;
};

// The rig creation wizard's page over a RiggingPageWindow. E_POINTER for
// a null out, E_INVALIDARG without timers or input.
HRESULT createRiggingWizardPage(IWizardPage** out, const AppServices& services, const RiggingPageDeps& deps,
                                RigWizardHooks hooks = {});

} // namespace vm
