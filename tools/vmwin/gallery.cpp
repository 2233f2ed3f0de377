#include "tools/vmwin/gallery.h"

#include "applications/frame/about_box.h"
#include "applications/ui/qt/style_gallery.h"
#include "tools/vmwin/gallery_settings_panel.h"
#include "tools/vmwin/gallery_tree.h"
#include "tools/vmwin/gallery_wizard.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

namespace vm::vmwin {

namespace {

// Room for a tree of 100,000 rows and more.
constexpr qint64 kMaxGalleryFileBytes = 16 << 20;

// The form `{}`: any member is a mistake in the file.
QString emptyObject(const QJsonObject& object)
{
    if (object.isEmpty())
        return {};
    return QStringLiteral("unexpected member '%1'").arg(object.keys().front());
}

QWidget* makeAbout(const QJsonObject&, QWidget* parent, GalleryServices&)
{
    // The box's content inside the gallery window, not a dialog of its own.
    auto* box = new AboutBox(parent);
    box->setWindowFlags(Qt::Widget);
    box->setModal(false);
    return box;
}

QWidget* makeStyle(const QJsonObject&, QWidget* parent, GalleryServices&) { return createStyleGallery(parent); }

QWidget* makeSettingsPanel(const QJsonObject& file, QWidget* parent, GalleryServices& services)
{
    if (!services.context || !services.timers)
        return nullptr;
    auto* host = new GallerySettingsPanel(file, *services.context, *services.timers, parent);
    if (!host->made()) {
        delete host;
        return nullptr;
    }
    return host;
}

QWidget* makeWizard(const QJsonObject& file, QWidget* parent, GalleryServices& services)
{
    if (!services.context || !services.timers)
        return nullptr;
    auto* host = new GalleryWizard(file, *services.context, *services.timers, parent);
    if (!host->made()) {
        delete host;
        return nullptr;
    }
    return host;
}

QWidget* makeTree(const QJsonObject& file, QWidget* parent, GalleryServices& services)
{
    GalleryTree tree;
    if (FAILED(buildGalleryTree(file, tree)) || !services.timers)
        return nullptr;
    return new GalleryTreeWidget(std::move(tree), *services.timers, parent);
}

} // namespace

const std::vector<GalleryControl>& galleryControls()
{
    static const std::vector<GalleryControl> controls{
        {QStringLiteral("about"), emptyObject, makeAbout},
        {QStringLiteral("style"), emptyObject, makeStyle},
        {QStringLiteral("tree"), checkGalleryTree, makeTree},
        {QStringLiteral("settings-panel"), checkSettingsPanelFile, makeSettingsPanel},
        {QStringLiteral("wizard"), checkWizardFile, makeWizard},
    };
    return controls;
}

const GalleryControl* findGalleryControl(const QString& name)
{
    for (const GalleryControl& control : galleryControls())
        if (control.name == name)
            return &control;
    return nullptr;
}

bool readGalleryFile(const QString& path, QJsonObject& out, QString& reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    if (file.size() > kMaxGalleryFileBytes) {
        reason = QStringLiteral("%1 is longer than 16 MiB").arg(path);
        return false;
    }
    const QByteArray bytes = file.read(kMaxGalleryFileBytes + 1);
    if (bytes.size() > kMaxGalleryFileBytes) {
        reason = QStringLiteral("%1 is longer than 16 MiB").arg(path);
        return false;
    }
    // Qt's reader is strict and bounds its own nesting.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        reason = QStringLiteral("%1 is not JSON (%2 at byte %3)").arg(path, error.errorString()).arg(error.offset);
        return false;
    }
    if (!document.isObject()) {
        reason = QStringLiteral("%1 does not hold an object").arg(path);
        return false;
    }
    out = document.object();
    return true;
}

} // namespace vm::vmwin
