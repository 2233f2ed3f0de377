// The rig creation wizard's one page, free of a window: where its parts go,
// the rig report behind its preview (the grouping state, the rig tree and
// the detail side that shows the panel of the object clicked in the tree),
// the page's listener and its Finish.
//
// The page's window holds, top to bottom: the "Rig mapping options" panel
// (112 pixels high), the caption "Preview of detected rigs" at (9, 125),
// and the rig report from 152 pixels down to the bottom, with the rig tree
// on its left half and the detail side on its right half. Every
// application event goes first to the options panel, then to the report;
// the listener is taken off at Finish and before the page goes.
//
// User-interface thread only.
#pragma once

#include "applications/app/jobs/rigs/rig_wizard_listener.h"
#include "applications/app/jobs/rigs/rig_wizard_state.h"
#include "applications/ui/dialog_window_host.h"
#include "applications/ui/panels/panel_stack.h"
#include "applications/ui/panels/rig_pose_rows.h"
#include "applications/ui/panels/rig_preview.h"
#include "applications/ui/panels/wizard_pages.h"
#include "applications/ui/tree/rig_tree.h"

#include <cstdint>
#include <memory>

namespace vm {

// The request that empties the detail side (the selection events of the
// rig tree and of a rig's pose rows show their panels).
inline constexpr std::uint32_t kRigClearDetail = 0x5758;

// Panel titles (string ids and texts) of the detail side.
inline constexpr std::uint32_t kRigPanelTitleId = 4705;
inline constexpr std::uint32_t kRigPosePanelTitleId = 4706;
inline constexpr std::uint32_t kCameraPosePanelTitleId = 4707;
inline constexpr std::uint32_t kRigDefinitionPanelTitleId = 4708;

// The page's caption and heading.
inline constexpr std::uint32_t kRigWizardTitleId = 10093;
inline constexpr std::uint32_t kRigWizardHeadingId = 10094;
inline constexpr std::int32_t kRigWizardWidth = 700;
inline constexpr std::int32_t kRigWizardHeight = 500;

inline constexpr std::int32_t kRiggingOptionsHeight = 112;
inline constexpr std::int32_t kRiggingCaptionLeft = 9;
inline constexpr std::int32_t kRiggingCaptionTop = 125;
inline constexpr std::int32_t kRiggingReportTop = 152;
// The report's two columns share its width equally.
inline constexpr float kRiggingColumnWeight = 0.5F;

struct RiggingPageLayout {
    PaintRect background;
    PaintRect options;
    // Its height is the caption's own; only its top-left corner and width
    // are the page's.
    PaintRect caption;
    PaintRect report;
};

// The parts' places in a client rectangle; a caption of `captionHeight`.
RiggingPageLayout layoutRiggingPage(const PaintRect& client, std::int32_t captionHeight);

// The right side of the rig report as the report drives it.
class RigDetailSide {
public:
    virtual ~RigDetailSide() = default;
    // Hides the image view and shows the panel stack without panels.
    virtual HRESULT showEmptyPanels() = 0;
    // Appends one settings panel to the shown stack and lays it out.
    virtual HRESULT addDetailPanel(std::uint32_t titleId, const char16_t* title, const SettingsRowTable* table,
                                   IPropertySet* store, IPanelListener* listener) = 0;
    // Hides the stack and shows the image file in the image view.
    virtual HRESULT showDetailImage(const char16_t* path) = 0;
    // An application event for the panels on the stack.
    virtual void detailEvent(std::uint32_t code, void* data) = 0;
};

// The rig report: the grouping state over the per-user settings, handing
// each finished grouping to the rig tree, and the detail side following
// the tree's clicks.
class RigReport {
public:
    RigReport(const AppServices& services, RigTreeView& tree, RigDetailSide& detail, RigWizardHooks hooks = {});

    // The first read of the settings (a change starts a grouping).
    HRESULT start() { return state_.start(); }
    // The tree and the detail panels hear the event first; then settings
    // changes regroup, a finished grouping rebuilds the tree, and the
    // selection events show their panel or image. Other codes: S_OK.
    HRESULT onAppEvent(std::uint32_t code, void* data);

    // Each finds its object in the rig mapping (its failure changes
    // nothing) and shows that object's panel alone on the stack.
    HRESULT showRigPanel(const GUID& rig);
    HRESULT showRigPosePanel(IRigInstance* instance);
    HRESULT showCameraPosePanel(const GUID& rig, std::int32_t camera);
    HRESULT showRigDefinitionPanel(const GUID& rig);

    RigWizardState& state() { return state_; }
    const RigWizardState& state() const { return state_; }
    // The preview object the report keeps up to date: the settings store,
    // the rig list and mapping the tree was last given, and the object the
    // right side shows (a panel's owner; none for an image or when empty).
    // Null until `setPreview`.
    void setPreview(IRigPreviewSlots* preview);
    IRigPreviewSlots* preview() const { return preview_.get(); }

private:
    HRESULT giveTree(IRigList* list, IRigMapping* mapping);
    void setShown(IUnknown* object);
    HRESULT findRig(const GUID& rig, IRigDefinition** out) const;
    HRESULT showPanel(std::uint32_t titleId, const char16_t* title, const SettingsRowTable* table, IPropertySet* store,
                      IPanelListener* listener);

    AppServices services_;
    RigTreeView& tree_;
    RigDetailSide& detail_;
    Holder<IRigPreviewSlots> preview_;
    RigWizardState state_;
};

// The page's logic over its window's parts: the options panel on its
// stack, the report and the listener that feeds both.
class RiggingPage {
public:
    explicit RiggingPage(const AppServices& services);
    // Takes the listener off.
    ~RiggingPage();
    RiggingPage(const RiggingPage&) = delete;
    RiggingPage& operator=(const RiggingPage&) = delete;

    // The "Rig mapping options" panel over the per-user settings on
    // `options`, the report over `tree` and `detail`, the listener
    // registered, then the report's first read (whose failure is kept
    // out). Any other failure fails the creation. The three parts outlive
    // the page or its `destroy`.
    HRESULT create(PanelStack& options, RigTreeView& tree, RigDetailSide& detail, RigWizardHooks hooks = {});
    // The listener taken off, then the images imported with the rigs
    // found; E_UNEXPECTED before `create`.
    HRESULT finish();
    // Takes the listener off (the window goes); the parts are not used
    // again.
    void destroy();

    RigReport* report() const { return report_.get(); }
    RigWizardListener* listener() const { return listener_.get(); }

private:
    AppServices services_;
    PanelStack* options_ = nullptr;
    std::unique_ptr<RigReport> report_;
    Holder<RigWizardListener> listener_;
};

// The window of the page: a hosted dialog that runs the page's Finish.
class RigWizardPageWindow : public HostedDialog {
public:
    virtual HRESULT finish() = 0;
};

// The page as the wizard dialog shows it: caption 10093, heading 10094, a
// finish page whose Finish runs the window's. Owns its window object.
class RigWizardPage final : public ComObject<RigWizardPage, IWizardPage> {
public:
    HRESULT init(std::unique_ptr<RigWizardPageWindow> window);

    std::uint32_t getPageTitleId() override { return kRigWizardTitleId; }
    std::uint32_t getPageHeadingId() override { return kRigWizardHeadingId; }
    HostedDialog* getPageWindow() override { return window_.get(); }
    bool isFinishPage() override { return true; }
    HRESULT onNext() override { return S_OK; }
    HRESULT onBack() override { return S_OK; }
    void onFinish() override;
    // The result of the last Finish (S_FALSE before one).
    HRESULT finishResult() const { return finished_; }

private:
    friend class ComObject<RigWizardPage, IWizardPage>;
    ~RigWizardPage() override = default;

    std::unique_ptr<RigWizardPageWindow> window_;
    HRESULT finished_ = S_FALSE;
};

// E_POINTER for a null out, E_INVALIDARG without a window.
HRESULT createRigWizardPage(IWizardPage** out, std::unique_ptr<RigWizardPageWindow> window);

} // namespace vm
