/*
 * Owns one dialog object and takes its window through a single life: created as a child,
 * initialised, then hidden and destroyed along with the object. After destroyHosted the host stays
 * empty, since dialog_ is set only in init, so a later createAsChild fails.
 */
#include "applications/ui/dialog_window_host.h"

#include <utility>

namespace vm {

namespace {

class DialogWindowHost final : public ComObject<DialogWindowHost, IDialogWindowHost> {
public:
    HRESULT init(std::unique_ptr<HostedDialog> dialog)
    {
        dialog_ = std::move(dialog);
        return S_OK;
    }

    HostedDialog* hostedWindow() override { return dialog_.get(); }

    HRESULT createAsChild(void* parent, const ScreenRect& rect) override
    {
        if (!dialog_ || dialog_->hasWindow())
            return E_FAIL;
        if (!dialog_->createChild(parent, rect, kHostedDialogName, kHostedDialogId))
            return E_FAIL;
        // Runs only after createChild has succeeded, because initialisation may fill controls that
        // need the window.
        dialog_->initialiseDialog();
        return S_OK;
    }

    HRESULT destroyHosted() override
    {
        if (!dialog_)
            return S_FALSE;
        // A dialog whose window was not created is simply deleted.
        if (dialog_->hasWindow())
            dialog_->hideAndDestroy();
        dialog_.reset();
        return S_OK;
    }

private:
    std::unique_ptr<HostedDialog> dialog_;
};

} // namespace

HRESULT createChildWindowHost(IDialogWindowHost** out, std::unique_ptr<HostedDialog> dialog)
{
    return createObject<IDialogWindowHost, DialogWindowHost>(out, std::move(dialog));
}

} // namespace vm
