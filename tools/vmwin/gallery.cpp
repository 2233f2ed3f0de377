/*
 * Keeps the table of controls that can be shown on their own and reads the JSON object that feeds
 * one. Each entry pairs a check, which answers an empty string for a well-formed object, with a
 * make, which builds the widget under the given parent from the same object. The makers explain
 * nothing when they fail: they give back null, so reasons about the file's form come from the
 * check and have to be asked for first.
 */
#include "tools/vmwin/gallery.h"

#include "applications/frame/about_box.h"
#include "applications/ui/qt/panorama_preview_window.h"
#include "applications/ui/qt/style_gallery.h"
#include "tools/vmwin/gallery_settings_panel.h"
#include "tools/vmwin/gallery_tree.h"
#include "tools/vmwin/gallery_wizard.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QResizeEvent>
#include <QStringList>

#include <cmath>
#include <string>

namespace vm::vmwin {

namespace {

// Room for a tree of 100,000 rows and more.
constexpr qint64 kMaxGalleryFileBytes = 16 << 20;

// The form `{}`: any member is a mistake in the file.
QString emptyObject(const QJsonObject& object)
{
    if (object.isEmpty())
        return {};
    // Qt gives the keys sorted, so of several stray members the alphabetically first is named:
    // {"b": 1, "a": 2} reports 'a'.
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
    // Both services are pointers that default to null, and the host takes them as references, so
    // they are tested before being dereferenced.
    if (!services.context || !services.timers)
        return nullptr;
    auto* host = new GallerySettingsPanel(file, *services.context, *services.timers, parent);
    // A constructor cannot return a failure, so the host is asked afterwards. A half-made one is
    // deleted here, or it would stay behind as a child of the parent.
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
    // The rows are built anew from the JSON, then moved into the widget, which needs nothing of
    // the local tree afterwards.
    if (FAILED(buildGalleryTree(file, tree)) || !services.timers)
        return nullptr;
    return new GalleryTreeWidget(std::move(tree), *services.timers, parent);
}

// The form {"image": PATH, "layout": N} with N from 0 to 8.
QString checkPanoramaPreviewFile(const QJsonObject& file)
{
    for (const QString& key : file.keys())
        if (key != QStringLiteral("image") && key != QStringLiteral("layout"))
            return QStringLiteral("unexpected member '%1'").arg(key);
    if (!file.value(QStringLiteral("image")).isString())
        return QStringLiteral("'image' is not a file name");
    const QJsonValue layout = file.value(QStringLiteral("layout"));
    // A missing or non-numeric layout becomes -1. Comparing with the floor refuses fractions: 2.5
    // has floor 2 and fails, 3 passes, 9 is past the last layout. The constructor's toInt relies
    // on this, since it turns a fraction into 0 without complaint.
    const double n = layout.toDouble(-1);
    if (!layout.isDouble() || n != std::floor(n) || n < 0 || n >= kPanoramaLayoutCount)
        return QStringLiteral("'layout' is not a whole number from 0 to %1").arg(kPanoramaLayoutCount - 1);
    return {};
}

// The preview as the import dialog holds it: the panorama is decoded at
// the client's size, so it is loaded again whenever that changes. A file
// that cannot be read leaves the sketch over black.
class GalleryPanoramaPreview final : public PanoramaPreviewWindow {
public:
    GalleryPanoramaPreview(const QJsonObject& file, QWidget* parent)
        : PanoramaPreviewWindow(parent), image_(file.value(QStringLiteral("image")).toString().toStdU16String()),
          layout_(file.value(QStringLiteral("layout")).toInt())
    {
        (void)setLayout(layout_);
    }

protected:
    // The constructor only sets the layout; the picture is loaded here. The base class handles the
    // event first, and a failed load is ignored so that the control stays usable.
    void resizeEvent(QResizeEvent* event) override
    {
        PanoramaPreviewWindow::resizeEvent(event);
        (void)loadPreview(layout_, image_.c_str());
    }

private:
    std::u16string image_;
    std::int32_t layout_;
};

QWidget* makePanoramaPreview(const QJsonObject& file, QWidget* parent, GalleryServices&)
{
    auto* preview = new GalleryPanoramaPreview(file, parent);
    if (FAILED(preview->createResult())) {
        delete preview;
        return nullptr;
    }
    return preview;
}

} // namespace

const std::vector<GalleryControl>& galleryControls()
{
    // Built at the first call and never changed afterwards, so the pointers that
    // findGalleryControl hands out stay valid for the rest of the run.
    static const std::vector<GalleryControl> controls{
        {QStringLiteral("about"), emptyObject, makeAbout},
        {QStringLiteral("style"), emptyObject, makeStyle},
        {QStringLiteral("tree"), checkGalleryTree, makeTree},
        {QStringLiteral("settings-panel"), checkSettingsPanelFile, makeSettingsPanel},
        {QStringLiteral("wizard"), checkWizardFile, makeWizard},
        {QStringLiteral("panorama-preview"), checkPanoramaPreviewFile, makePanoramaPreview},
    };
    return controls;
}

const GalleryControl* findGalleryControl(const QString& name)
{
    // The match is exact and case-sensitive: "About" does not find "about".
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
    // One byte more than the limit is asked for, so a file that grew after the size test, or whose
    // size is reported too small, is refused instead of being cut off at 16 MiB and parsed as a
    // fragment.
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
    // A top-level array such as [] is valid JSON and gets this far, but the checks and makers take
    // objects. The output is assigned only after this last test, so a refused file leaves the
    // caller's object untouched.
    if (!document.isObject()) {
        reason = QStringLiteral("%1 does not hold an object").arg(path);
        return false;
    }
    out = document.object();
    return true;
}

} // namespace vm::vmwin
