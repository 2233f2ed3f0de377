// The Qt form of a hosted dialog: a QDialog made a plain child widget of
// another window (a page of a wizard or a panel) instead of a window of
// its own. `createChild` reparents it under the parent widget with the
// given name and control identifier (the property "controlId") over the
// rectangle and shows it; `hideAndDestroy` hides and deletes it. Used on
// the user-interface thread only.
#pragma once

#include "applications/ui/dialog_window_host.h"

#include <QPointer>

#include <functional>

class QDialog;

namespace vm {

class QtHostedDialog final : public HostedDialog {
public:
    // Takes the dialog; `initialise` (may be empty) runs once it is a
    // child.
    explicit QtHostedDialog(QDialog* dialog, std::function<void(QDialog&)> initialise = {});
    ~QtHostedDialog() override;

    // `parent` is a QWidget*.
    bool createChild(void* parent, const ScreenRect& rect, const char16_t* name, std::uint32_t id) override;
    void initialiseDialog() override;
    bool hasWindow() const override { return dialog_ && created_; }
    void hideAndDestroy() override;

    QDialog* dialog() const { return dialog_.data(); }

private:
    QPointer<QDialog> dialog_;
    std::function<void(QDialog&)> initialise_;
    bool created_ = false;
};

} // namespace vm
