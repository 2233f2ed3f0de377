// The rig creation wizard over the main window: its one page in the wizard
// dialog, shown window-modal at 700 x 500. The dialog is opened rather than
// run, so that the task that showed it ends and the queues go on; it
// deletes itself when it ends.
#include "applications/app/context/application_context.h"
#include "applications/frame/image_view_client.h"
#include "applications/frame/main_frame.h"
#include "applications/ui/input_image_page_host.h"
#include "applications/ui/qt/rigging_page_widget.h"
#include "applications/ui/qt/wizard_dialog.h"

namespace vm {

namespace {

// The image view of the wizard's right side, showing the image file
// `path`; null when it cannot.
QWidget* rigImageView(ApplicationContext& context, ITimerHost* timers, const IInputState* input, QWidget* parent,
                      const char16_t* path)
{
    ImageViewClientSetup setup;
    setup.loader = context.tileService();
    setup.timers = timers;
    setup.input = input;
    InputImagePageWiring wiring;
    wiring.loader = [&context]() -> IViewImageLoader* { return context.tileService(); };
    std::shared_ptr<InputImagePageHost> host;
    try {
        host = std::make_shared<AppInputImagePageHost>(AppServices(&context), std::move(wiring));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    Holder<IViewContext> file;
    if (FAILED(createFileItem(file.put(), path, std::move(host))))
        return nullptr;
    auto* pane = new ImageViewPane(setup, parent);
    if (FAILED(pane->createResult()) || FAILED(pane->showObject(file.get()))) {
        delete pane;
        return nullptr;
    }
    return pane;
}

} // namespace

HRESULT MainFrame::showRigWizard()
{
    if (!setup_.context || !setup_.timers)
        return E_UNEXPECTED;
    const AppServices services(setup_.context);
    RiggingPageDeps deps;
    deps.timers = setup_.timers;
    deps.input = &inputState();
    ApplicationContext* context = setup_.context;
    ITimerHost* timers = setup_.timers;
    const IInputState* input = &inputState();
    deps.makeImageView = [context, timers, input](QWidget* parent, const char16_t* path) {
        return rigImageView(*context, timers, input, parent, path);
    };
    Holder<IWizardPage> page;
    VM_RETURN_IF_FAILED(createRiggingWizardPage(page.put(), services, deps));
    auto* dialog = new WizardDialog(services, this, setup_.timers);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setInitialSize(kRigWizardWidth, kRigWizardHeight);
    if (const HRESULT added = dialog->addWizardPage(page.get()); FAILED(added)) {
        delete dialog;
        return added;
    }
    dialog->open();
    return dialog->lastShowResult();
}

} // namespace vm
