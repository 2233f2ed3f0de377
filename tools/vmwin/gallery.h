// vmwin's gallery: single controls shown in a window of their own over the
// context without the main frame, each fed by a JSON file. Issues add
// their controls to the table.
#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace vm {
class ApplicationContext;
class ITimerHost;
} // namespace vm

namespace vm::vmwin {

// What a control may use of the run: the window timers on vmwin's clock
// and the application context.
struct GalleryServices {
    ITimerHost* timers = nullptr;
    ApplicationContext* context = nullptr;
};

struct GalleryControl {
    QString name;
    // "" when the file's object has the control's form, else why not.
    std::function<QString(const QJsonObject&)> check;
    std::function<QWidget*(const QJsonObject&, QWidget* parent, GalleryServices& services)> make;
};

const std::vector<GalleryControl>& galleryControls();
const GalleryControl* findGalleryControl(const QString& name);

// Reads a gallery file: at most 16 MiB of strict JSON whose top is an
// object. False with the reason otherwise.
bool readGalleryFile(const QString& path, QJsonObject& out, QString& reason);

} // namespace vm::vmwin
