/*
 * Runs the rig creation page: places its parts, routes application events to them and swaps the
 * panel on the detail side. RiggingPage::create builds the options panel, then the report with its
 * preview object, then the listener, and starts the report's first read last. From then on events
 * come in through the listener, and the report either passes them to the grouping state or turns
 * them into a panel or image. Each show method builds its panel completely before showPanel
 * touches what is on screen.
 */
#include "applications/ui/panels/rig_wizard_page.h"

#include "applications/ui/panels/camera_pose_panel.h"
#include "applications/ui/panels/rig_item_panels.h"
#include "applications/ui/panels/rig_mapping_options.h"
#include "applications/ui/panels/rig_properties_panel.h"

#include <algorithm>

namespace vm {

namespace {

inline constexpr char16_t kOptionsTitle[] = u"Rig mapping options";

} // namespace

RiggingPageLayout layoutRiggingPage(const PaintRect& client, std::int32_t captionHeight)
{
    // For a client of (0, 0, 700, 500) and a caption 13 high, the options take y 0 to 112, the
    // caption runs from (9, 125) to (700, 138) and the report takes y 152 to 500.
    RiggingPageLayout layout;
    layout.background = client;
    layout.options = {client.left, client.top, client.right, client.top + kRiggingOptionsHeight};
    const std::int32_t captionTop = client.top + kRiggingCaptionTop;
    // The maximums keep the rectangle from turning inside out: a client narrower than 9 pixels
    // gives a caption of zero width, and a negative height counts as 0.
    layout.caption = {client.left + kRiggingCaptionLeft, captionTop,
                      std::max(client.left + kRiggingCaptionLeft, client.right),
                      captionTop + std::max<std::int32_t>(captionHeight, 0)};
    // A client shorter than 152 pixels gives a report of zero height at y 152.
    layout.report = {client.left, client.top + kRiggingReportTop, client.right,
                     std::max(client.bottom, client.top + kRiggingReportTop)};
    return layout;
}

// A hook the caller supplies is kept; only empty ones get the report's own. The defaults capture
// `this`, so the report must stay at one address while its state can call them. They use tree_,
// detail_ and preview_, which are declared before state_ and therefore exist when this initializer
// runs.
RigReport::RigReport(const AppServices& services, RigTreeView& tree, RigDetailSide& detail, RigWizardHooks hooks)
    : services_(services), tree_(tree), detail_(detail),
      state_(services, services.settings ? services.settings->userSettings() : nullptr, [&] {
          if (!hooks.rebuildTree)
              hooks.rebuildTree = [this](IRigList* list, IRigMapping* mapping) { return giveTree(list, mapping); };
          if (!hooks.clearDetail)
              hooks.clearDetail = [this] {
                  setShown(nullptr);
                  return detail_.showEmptyPanels();
              };
          return std::move(hooks);
      }())
{
}

// A null preview is accepted: setShown then does nothing and giveTree feeds the tree directly. The
// settings slot is filled once here, and a failure to fill it is ignored.
void RigReport::setPreview(IRigPreviewSlots* preview)
{
    preview_ = Holder<IRigPreviewSlots>(preview);
    if (preview_)
        (void)preview_->setSlot(kRigPreviewSettingsStore,
                                services_.settings ? services_.settings->userSettings() : nullptr);
}

// Null empties the slot. The result is dropped, so a preview that refuses the object does not stop
// the panel from being shown.
void RigReport::setShown(IUnknown* object)
{
    if (preview_)
        (void)preview_->setSlot(kRigPreviewShownObject, object);
}

HRESULT RigReport::giveTree(IRigList* list, IRigMapping* mapping)
{
    if (!preview_) {
        tree_.setRigTreeSources(list, mapping);
        return tree_.rebuildRigTree();
    }
    // The tree is given its sources through the preview object.
    VM_RETURN_IF_FAILED(preview_->setSlot(kRigPreviewRigList, list));
    VM_RETURN_IF_FAILED(preview_->setSlot(kRigPreviewRigMapping, mapping));
    // The sources are read back instead of reusing the arguments, so the tree shows exactly what
    // the preview object hands out. A failure up to here returns before the tree is touched, which
    // keeps its former sources.
    Holder<IRigPreviewSources> sources;
    VM_RETURN_IF_FAILED(preview_.queryTo(sources));
    Holder<IRigList> shownList;
    Holder<IRigMapping> shownMapping;
    VM_RETURN_IF_FAILED(sources->getRigSources(shownList.put(), shownMapping.put()));
    tree_.setRigTreeSources(shownList.get(), shownMapping.get());
    return tree_.rebuildRigTree();
}

HRESULT RigReport::onAppEvent(std::uint32_t code, void* data)
{
    // Both calls come before the switch, so the tree and the detail side also receive codes the
    // report ignores and events whose null data is refused below.
    tree_.onAppEvent(code, data);
    detail_.detailEvent(code, data);
    // The code alone decides what `data` points to: a GUID, an IRigInstance, a
    // RigCameraPoseSelection or a UTF-16 path. The casts check nothing, so a sender must pair each
    // code with its own type.
    switch (code) {
    case kAppEventSettingChanged:
    case kAppEventRigDetection:
        return state_.onAppEvent(code, data);
    case kAppEventRigSelected:
        return data ? showRigPanel(*static_cast<const GUID*>(data)) : E_INVALIDARG;
    case kAppEventRigInstanceSelected:
        // Null is not tested here because showRigPosePanel refuses it itself.
        return showRigPosePanel(static_cast<IRigInstance*>(data));
    case kAppEventRigCameraPoseSelected: {
        if (!data)
            return E_INVALIDARG;
        const auto* request = static_cast<const RigCameraPoseSelection*>(data);
        return showCameraPosePanel(request->rig, request->camera);
    }
    case kAppEventRigDefinitionSelected:
        return data ? showRigDefinitionPanel(*static_cast<const GUID*>(data)) : E_INVALIDARG;
    case kAppEventRigImageSelected:
        if (!data)
            return E_INVALIDARG;
        setShown(nullptr);
        return detail_.showDetailImage(static_cast<const char16_t*>(data));
    case kRigClearDetail:
        setShown(nullptr);
        return detail_.showEmptyPanels();
    default:
        return S_OK;
    }
}

HRESULT RigReport::findRig(const GUID& rig, IRigDefinition** out) const
{
    IRigMapping* mapping = state_.rigMapping();
    if (!mapping)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(mapping->getRigDefinition(rig, out));
    // A lookup that succeeds without an object becomes E_FAIL, so callers can use the definition
    // after any success.
    return *out ? S_OK : E_FAIL;
}

HRESULT RigReport::showPanel(std::uint32_t titleId, const char16_t* title, const SettingsRowTable* table,
                             IPropertySet* store, IPanelListener* listener)
{
    // The slot is emptied before the old panel goes and filled only once the new one is on the
    // stack. If adding fails, the slot stays null and does not name a panel that is not shown.
    setShown(nullptr);
    VM_RETURN_IF_FAILED(detail_.showEmptyPanels());
    VM_RETURN_IF_FAILED(detail_.addDetailPanel(titleId, title, table, store, listener));
    setShown(listener);
    return S_OK;
}

HRESULT RigReport::showRigPanel(const GUID& rig)
{
    Holder<IRigDefinition> definition;
    VM_RETURN_IF_FAILED(findRig(rig, definition.put()));
    Holder<RigPropertiesPanel> panel;
    // The rig is the grouping's, not yet the project's.
    VM_RETURN_IF_FAILED(
        (createObject<RigPropertiesPanel, RigPropertiesPanel>(panel.put(), services_, definition.get())));
    return showPanel(kRigPanelTitleId, u"Rig", RigPropertiesPanel::rowTable(), panel->store(), panel.get());
}

HRESULT RigReport::showRigPosePanel(IRigInstance* instance)
{
    if (!instance)
        return E_INVALIDARG;
    IRigMapping* mapping = state_.rigMapping();
    GUID id{};
    VM_RETURN_IF_FAILED(instance->getInstanceId(&id));
    Holder<IRigInstance> known;
    if (!mapping)
        return E_UNEXPECTED;
    // Only the id is taken from the clicked instance; the panel is built on the object the current
    // mapping returns for it. An instance the mapping does not know therefore gives an error, and
    // the panel already shown stays.
    VM_RETURN_IF_FAILED(mapping->getRigInstance(id, known.put()));
    if (!known)
        return E_FAIL;
    Holder<RigInstancePanel> panel;
    VM_RETURN_IF_FAILED((createObject<RigInstancePanel, RigInstancePanel>(panel.put(), known.get())));
    return showPanel(kRigPosePanelTitleId, u"Rig Pose", RigInstancePanel::rowTable(), panel->store(), panel.get());
}

HRESULT RigReport::showCameraPosePanel(const GUID& rig, std::int32_t camera)
{
    // Tested before the cast below, which would turn -1 into camera 4294967295.
    if (camera < 0)
        return E_INVALIDARG;
    Holder<IRigDefinition> definition;
    VM_RETURN_IF_FAILED(findRig(rig, definition.put()));
    Holder<CameraPosePanel> panel;
    VM_RETURN_IF_FAILED((createObject<CameraPosePanel, CameraPosePanel>(panel.put(), definition.get(),
                                                                        static_cast<std::uint32_t>(camera))));
    return showPanel(kCameraPosePanelTitleId, u"Camera Pose", panel->rowTable(), panel->store(), panel.get());
}

HRESULT RigReport::showRigDefinitionPanel(const GUID& rig)
{
    Holder<IRigDefinition> definition;
    VM_RETURN_IF_FAILED(findRig(rig, definition.put()));
    Holder<RigDefinitionPanel> panel;
    VM_RETURN_IF_FAILED(
        (createObject<RigDefinitionPanel, RigDefinitionPanel>(panel.put(), services_, definition.get())));
    return showPanel(kRigDefinitionPanelTitleId, u"Rig Definition", RigDefinitionPanel::rowTable(), panel->store(),
                     panel.get());
}

RiggingPage::RiggingPage(const AppServices& services) : services_(services) {}

RiggingPage::~RiggingPage() { destroy(); }

HRESULT RiggingPage::create(PanelStack& options, RigTreeView& tree, RigDetailSide& detail, RigWizardHooks hooks)
{
    // report_ is never reset, so one page is created once: a further call is refused even after
    // destroy.
    if (report_)
        return E_UNEXPECTED;
    // The store and the event source are checked before anything is added to the options stack.
    IPropertySet* store = services_.settings ? services_.settings->userSettings() : nullptr;
    if (!store || !services_.events)
        return E_UNEXPECTED;
    Holder<IPanelListener> formats;
    VM_RETURN_IF_FAILED(createRigMappingOptionsListener(formats.put(), store));
    VM_RETURN_IF_FAILED(options.createAndAddSettingsPanel(services_, kOptionsTitle, kPanelNoNameId, 0,
                                                          rigMappingOptionsRowTable(), store, formats.get(),
                                                          kRigMappingOptionsTableId, false, nullptr));
    options.layoutPanelStack();
    // Running out of memory is turned into an HRESULT like the other failures; other exceptions
    // pass through.
    try {
        report_ = std::make_unique<RigReport>(services_, tree, detail, std::move(hooks));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    Holder<IRigPreviewSlots> preview;
    VM_RETURN_IF_FAILED(createRigPreviewObject(preview.put(), nullptr));
    report_->setPreview(preview.get());
    // Set before the listener exists, because its first callback reads it.
    options_ = &options;
    // The callback holds a plain pointer. It stays valid because report_ lives until the page is
    // destroyed, and the destructor detaches the listener first.
    RigReport* report = report_.get();
    VM_RETURN_IF_FAILED(createRigWizardListener(
        listener_.put(), services_,
        [this](std::uint32_t code, void* data) {
            // After destroy the pointer is null and the event is skipped. The options panel's
            // result is not passed on.
            if (options_)
                options_->onAppEvent(code, data);
            return S_OK;
        },
        [report](std::uint32_t code, void* data) { return report->onAppEvent(code, data); }));
    (void)report_->start();
    return S_OK;
}

HRESULT RiggingPage::finish()
{
    if (!report_)
        return E_UNEXPECTED;
    return finishRigWizard(services_, listener_.get(), report_->state());
}

void RiggingPage::destroy()
{
    // Can run twice, once by an explicit call and again from the destructor. The listener object
    // is kept, so detach is then called again.
    if (listener_)
        (void)listener_->detach();
    options_ = nullptr;
}

HRESULT RigWizardPage::init(std::unique_ptr<RigWizardPageWindow> window)
{
    if (!window)
        return E_INVALIDARG;
    window_ = std::move(window);
    return S_OK;
}

// The wizard's interface returns nothing here, so the result is stored for finishResult; a page
// without a window records E_UNEXPECTED.
void RigWizardPage::onFinish() { finished_ = window_ ? window_->finish() : E_UNEXPECTED; }

HRESULT createRigWizardPage(IWizardPage** out, std::unique_ptr<RigWizardPageWindow> window)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IWizardPage, RigWizardPage>(out, std::move(window));
}

} // namespace vm
