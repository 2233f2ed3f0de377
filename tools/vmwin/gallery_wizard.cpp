/*
 * Checks a JSON list of pages, builds a wizard dialog of scripted pages from it and opens that
 * dialog when the host widget is first shown. The constructor reads the file without checking it,
 * so checkWizardFile has to pass first. wizard_ and made_ are set only after all pages are in, and
 * showEvent does nothing without wizard_.
 */
#include "tools/vmwin/gallery_wizard.h"

#include "applications/app/context/application_context.h"
#include "applications/ui/panels/testing/scripted_wizard_page.h"
#include "applications/ui/qt/qt_hosted_dialog.h"
#include "applications/ui/qt/wizard_dialog.h"

#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QVBoxLayout>

namespace vm::vmwin {

namespace {

constexpr qsizetype kMaxWizardPages = 64;

// A page's window: its heading as a label.
std::unique_ptr<HostedDialog> pageWindow(const QString& heading)
{
    auto* dialog = new QDialog;
    auto* layout = new QVBoxLayout(dialog);
    auto* label = new QLabel(heading, dialog);
    label->setObjectName(QStringLiteral("wizardPageText"));
    layout->addWidget(label);
    return std::make_unique<QtHostedDialog>(dialog);
}

} // namespace

QString checkWizardFile(const QJsonObject& file)
{
    const QJsonValue pages = file.value(QStringLiteral("pages"));
    // With a size of exactly 1 and "pages" present, no other member can be there.
    if (file.size() != 1 || !pages.isArray() || pages.toArray().isEmpty() || pages.toArray().size() > kMaxWizardPages)
        return QStringLiteral("the file must be {\"pages\": [PAGE...]} with 1 to 64 pages");
    for (const QJsonValue& page : pages.toArray()) {
        const QJsonObject object = page.toObject();
        if (!page.isObject() || !object.value(QStringLiteral("title")).isString())
            return QStringLiteral("every page needs a \"title\"");
        const QJsonValue heading = object.value(QStringLiteral("heading"));
        const QJsonValue finish = object.value(QStringLiteral("finish"));
        const QJsonValue refuse = object.value(QStringLiteral("refuseNext"));
        // toInteger(-1) gives -1 for a number with a fraction, so 1.5 is refused along with
        // negative counts.
        if ((!heading.isUndefined() && !heading.isString()) || (!finish.isUndefined() && !finish.isBool()) ||
            (!refuse.isUndefined() && (!refuse.isDouble() || refuse.toInteger(-1) < 0 || refuse.toInteger() > 1000)))
            return QStringLiteral("a page's \"heading\" is a text, \"finish\" a boolean, \"refuseNext\" 0 to 1000");
    }
    return {};
}

GalleryWizard::GalleryWizard(const QJsonObject& file, ApplicationContext& context, ITimerHost& timers, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("WizardHost"));
    // The dialog's parent is the host's parent, not this widget, so either may be destroyed first.
    auto* wizard = new WizardDialog(AppServices(&context), parent, &timers);
    wizard->setObjectName(QStringLiteral("Wizard"));
    for (const QJsonValue& value : file.value(QStringLiteral("pages")).toArray()) {
        const QJsonObject page = value.toObject();
        testing::ScriptedPageScript script;
        script.title = page.value(QStringLiteral("title")).toString().toStdU16String();
        const QString heading = page.value(QStringLiteral("heading")).toString();
        script.heading = heading.toStdU16String();
        script.finish = page.value(QStringLiteral("finish")).toBool(false);
        script.refuseNext = static_cast<std::int32_t>(page.value(QStringLiteral("refuseNext")).toInteger(0));
        Holder<IWizardPage> made;
        // The lambda holds its own copy of the heading, because it may run after this loop's
        // string is gone.
        if (FAILED(testing::createScriptedWizardPage(made.put(), script, [heading] { return pageWindow(heading); })) ||
            FAILED(wizard->addWizardPage(made.get()))) {
            // Drops the half-built dialog and leaves wizard_ null and made_ false, which callers
            // see through made().
            delete wizard;
            return;
        }
    }
    wizard_ = wizard;
    made_ = true;
}

GalleryWizard::~GalleryWizard()
{
    // The QPointer turns null when the dialog was already destroyed through its parent, which
    // prevents a second delete.
    if (wizard_)
        delete wizard_.data();
}

void GalleryWizard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (opened_ || !wizard_)
        return;
    // Set before opening, so hiding and showing the host again does not open the wizard twice.
    opened_ = true;
    if (QWidget* window = this->window())
        wizard_->setInitialSize(window->width(), window->height());
    wizard_->open();
}

} // namespace vm::vmwin
