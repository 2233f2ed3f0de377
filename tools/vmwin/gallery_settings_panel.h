// The gallery's settings panel: one of the program's three settings panels
// ("Application Settings", "Reconstruction Settings", "Alignment
// Settings"), named by the file `{"table": TITLE}`, over the per-user
// store in a host of its own that scrolls when the rows are taller than
// the window. The host hands the panel the application's events, as a
// panel stack does, and closes the panel (saving its state) when it goes.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/ui/settings/property_grid.h"

#include <QJsonObject>
#include <QScrollArea>
#include <QString>

namespace vm {
class ApplicationContext;
class ITimerHost;
class PropertyGridPanelWidget;
struct IAppEventListener;
struct IStackPanel;
} // namespace vm

namespace vm::vmwin {

// "" when the file names one of the three tables, else why not.
QString checkSettingsPanelFile(const QJsonObject& file);

class GallerySettingsPanel final : public QScrollArea, private PanelStackLayout {
    Q_OBJECT

public:
    // Null when the panel cannot be made (see `made`).
    GallerySettingsPanel(const QJsonObject& file, ApplicationContext& context, ITimerHost& timers, QWidget* parent);
    ~GallerySettingsPanel() override;

    bool made() const { return panelWidget_ != nullptr; }
    PropertyGridPanelWidget* panelWidget() const { return panelWidget_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class EventForwarder;

    void fitPanel();
    // The host stands as the panel's stack: a change of the panel's height
    // fits the panel again.
    bool isLayoutInProgress() const override { return fitting_; }
    void layoutPanelStack() override { fitPanel(); }

    ApplicationContext& context_;
    Holder<IStackPanel> panel_;
    Holder<IAppEventListener> forwarder_;
    PropertyGridPanelWidget* panelWidget_ = nullptr;
    bool fitting_ = false;
};

} // namespace vm::vmwin
