/*
 * Connects the export commands to the window they run in. Registration checks the three required
 * pointers, then builds one host from the setup and hands it to the commands as a shared pointer.
 * The host answers their questions by forwarding to the context, the file dialogs, the input state
 * and the setup's callbacks. Callbacks are asked again on each call, so answers follow the
 * window's present state. An empty panel dialog callback turns the model export to its path
 * without a dialog.
 */
#include "applications/frame/main_frame_exports.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/export_predicates.h"
#include "applications/app/jobs/common/help_page_task.h"
#include "applications/ui/panels/descriptor_export_command.h"
#include "applications/ui/panels/export_commands.h"
#include "applications/ui/panels/exporter_settings_page.h"
#include "applications/ui/panels/image_format_rows.h"
#include "applications/ui/panels/model_export_command.h"
#include "applications/ui/scene_view.h"
#include "platform/ui/input_state.h"

#include <memory>
#include <utility>

namespace vm {

namespace {

// The exporter page's image rows: the encoder-backed format choice and the
// layer row over one shared set of rows.
ExporterImageRows exporterImageRows(const AppServices& services)
{
    ImageRowHooks hooks;
    // On failure the caller gets rows with every callback empty, not an error.
    if (FAILED(createImageRowHooks(services, hooks)))
        return {};
    ExporterImageRows rows;
    rows.init = std::move(hooks.init);
    rows.onEvent = std::move(hooks.rowEvent);
    // The row callback returns nothing, so the result of the key change is dropped here.
    rows.onSettingChanged = [changed = std::move(hooks.keyChanged)](const char16_t* key) { (void)changed(key); };
    return rows;
}

class FrameExportHost final : public ExportCommandHost {
public:
    // Dereferences context, files and input unchecked; registerFrameExportCommands must have
    // refused nulls before this runs.
    explicit FrameExportHost(const FrameExportSetup& setup)
        : context_(*setup.context), files_(*setup.files), input_(*setup.input),
          help_(makeContextHelpPageHost(setup.context, setup.frame)), dialogs_(setup.panelDialog),
          showsOrtho_(setup.activeViewShowsOrtho), sceneView_(setup.sceneView), upload_(setup.upload)
    {
        // Points into this same object, so a copied or moved host would keep the address of the
        // old one's dialogs.
        descriptorExports_.dialogs = &dialogs_;
        descriptorExports_.imageRows = [services = AppServices(context_)] { return exporterImageRows(services); };
    }

    ApplicationContext& context() override { return context_; }
    IFileDialogPresenter& fileDialogs() override { return files_; }
    std::shared_ptr<HelpPageHost> helpPages() override { return help_; }
    bool shiftHeld() override { return (input_.modifiers() & kModifierShift) != 0; }
    bool activeViewShowsOrtho() override { return showsOrtho_ && showsOrtho_(); }
    bool hasMeasurementsToExport(const AppServices& services, IControlPointSet* filter) override
    {
        // The vm:: qualifier is needed: the member hides the free function of the same name, and
        // an unqualified call would recurse.
        return vm::hasMeasurementsToExport(services, filter);
    }
    bool hasGroundControlToExport(const AppServices& services, IControlPointSet* filter) override
    {
        return vm::hasGroundControlToExport(services, filter);
    }
    HRESULT exportModel(const ModelExportTarget& target) override
    {
        if (!dialogs_.runner)
            return exportActiveModel(AppServices(context_), target);
        return exportActiveModelWithDialog(AppServices(context_), dialogs_, target,
                                           frameModelExportHooks(AppServices(context_)));
    }
    HRESULT runUploadDialog(ModelUploadDialog& dialog) override
    {
        return runFrameUploadDialog(AppServices(context_), dialog, upload_);
    }
    const DescriptorExportWindow* descriptorExportWindow() override { return &descriptorExports_; }
    PanelDialogRunner* panelDialogs() override { return dialogs_.runner ? &dialogs_ : nullptr; }
    // Three outcomes leave the output null: S_FALSE without a view callback, S_OK when the
    // callback gives no view, and E_FAIL for a view without a camera. As S_FALSE also counts as
    // success, a caller must test the pointer too.
    HRESULT snapshotViewCamera(IViewCamera** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!sceneView_)
            return S_FALSE;
        SceneView3D* view = sceneView_();
        if (!view)
            return S_OK;
        IViewCamera* camera = view->camera();
        if (!camera)
            return E_FAIL;
        // The caller receives its own reference and must release it.
        camera->AddRef();
        *out = camera;
        return S_OK;
    }

private:
    ApplicationContext& context_;
    IFileDialogPresenter& files_;
    IInputState& input_;
    std::shared_ptr<HelpPageHost> help_;
    // The frame's panel dialogs as a runner.
    struct Dialogs final : PanelDialogRunner {
        explicit Dialogs(std::function<HRESULT(const PanelDialogRequest&)> run) : runner(std::move(run)) {}
        // The descriptor exports hold this object even when the runner is empty; the test gives
        // them E_UNEXPECTED instead of an exception from calling an empty function.
        HRESULT run(const PanelDialogRequest& request) override { return runner ? runner(request) : E_UNEXPECTED; }
        std::function<HRESULT(const PanelDialogRequest&)> runner;
    } dialogs_;
    DescriptorExportWindow descriptorExports_;
    std::function<bool()> showsOrtho_;
    std::function<SceneView3D*()> sceneView_;
    FrameUploadSetup upload_;
};

} // namespace

ModelExportPanelHooks frameModelExportHooks(const AppServices& services)
{
    ModelExportPanelHooks hooks;
    // Captures the services by value, so the hook can run after this function has returned.
    hooks.makeImageChoice = [services] { return makeModelExportImageChoice(services); };
    hooks.undistortedImageRows = [](IPropertySet*) { return &undistortedImageRowTable(); };
    return hooks;
}

HRESULT registerFrameExportCommands(CommandRegistry& registry, const FrameExportSetup& setup)
{
    if (!setup.context || !setup.files || !setup.input)
        return E_INVALIDARG;
    return registerExportCommands(registry, std::make_shared<FrameExportHost>(setup));
}

} // namespace vm
