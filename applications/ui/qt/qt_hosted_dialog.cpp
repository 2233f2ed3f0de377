/*
 * Owns a QDialog and embeds it as a child widget, holding it through QPointer because the new
 * parent may delete it first.
 */
#include "applications/ui/qt/qt_hosted_dialog.h"

#include "applications/ui/qt/qt_text.h"

#include <QDialog>

namespace vm {

QtHostedDialog::QtHostedDialog(QDialog* dialog, std::function<void(QDialog&)> initialise)
    : dialog_(dialog), initialise_(std::move(initialise))
{
}

QtHostedDialog::~QtHostedDialog() { delete dialog_.data(); }

bool QtHostedDialog::createChild(void* parent, const ScreenRect& rect, const char16_t* name, std::uint32_t id)
{
    auto* owner = static_cast<QWidget*>(parent);
    if (!dialog_ || !owner)
        return false;
    // Changing the parent hides a widget, so show() has to come after this.
    dialog_->setParent(owner, Qt::Widget);
    dialog_->setObjectName(toQString(name));
    dialog_->setProperty("controlId", static_cast<unsigned>(id));
    dialog_->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    dialog_->show();
    created_ = true;
    return true;
}

void QtHostedDialog::initialiseDialog()
{
    if (dialog_ && initialise_)
        initialise_(*dialog_);
}

void QtHostedDialog::hideAndDestroy()
{
    if (!dialog_)
        return;
    dialog_->hide();
    // The delete also nulls the QPointer, so a second call returns early and createChild() then
    // refuses.
    delete dialog_.data();
    created_ = false;
}

} // namespace vm
