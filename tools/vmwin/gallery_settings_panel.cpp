/*
 * Shows one settings table as a property panel inside a scroll area that sizes the panel by hand.
 * The constructor finds the table, creates the panel item, wraps it in a widget and subscribes a
 * forwarder to the context's events; a step that fails before the widget is stored leaves made()
 * false. The destructor unsubscribes before it closes the panel.
 */
#include "tools/vmwin/gallery_settings_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/frame/settings/settings_panel_tables.h"
#include "applications/ui/qt/property_grid_widget.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/settings/property_grid_panel.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QTreeView>

namespace vm::vmwin {

namespace {

// Shared by the check and the constructor, so both resolve a title alike; null for a missing,
// non-string or unknown title.
const SettingsPanelTable* tableOf(const QJsonObject& file)
{
    const QJsonValue title = file.value(QStringLiteral("table"));
    if (!title.isString())
        return nullptr;
    return findSettingsPanelTable(title.toString().toStdU16String());
}

} // namespace

QString checkSettingsPanelFile(const QJsonObject& file)
{
    if (file.size() != 1 || !file.value(QStringLiteral("table")).isString())
        return QStringLiteral("the file must be {\"table\": TITLE}");
    if (!tableOf(file))
        return QStringLiteral("no settings table \"%1\"").arg(file.value(QStringLiteral("table")).toString());
    return {};
}

// The application's events reach the panel as they reach a panel in the
// settings stack; what they changed is shown at once.
class GallerySettingsPanel::EventForwarder final : public ComObject<EventForwarder, IAppEventListener> {
public:
    HRESULT init(GallerySettingsPanel* host)
    {
        host_ = host;
        return S_OK;
    }
    // The forwarder is reference-counted and may outlive the host; with the pointer cleared, a
    // late event returns S_OK without touching it.
    void detach() { host_ = nullptr; }

    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        if (!host_ || !host_->panel_)
            return S_OK;
        bool redraw = false;
        const HRESULT result = host_->panel_->onAppEvent(code, data, &redraw);
        if (PropertyGridPanelWidget* widget = host_->panelWidget_;
            widget && (redraw || code == kAppEventSettingChanged)) {
            // The rows are brought up to date before repainting. A setting change refreshes them
            // even if the panel asked for no redraw, and the tree's viewport is updated separately
            // because it is a widget of its own that paints the rows.
            widget->syncRows();
            widget->update();
            if (widget->view())
                widget->view()->viewport()->update();
        }
        return result;
    }

private:
    GallerySettingsPanel* host_ = nullptr;
};

GallerySettingsPanel::GallerySettingsPanel(const QJsonObject& file, ApplicationContext& context, ITimerHost& timers,
                                           QWidget* parent)
    : QScrollArea(parent), context_(context)
{
    setObjectName(QStringLiteral("SettingsPanelHost"));
    // fitPanel sets the widget's size; a resizable scroll area would override it.
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const SettingsPanelTable* table = tableOf(file);
    if (!table)
        return;
    const AppServices services(&context);
    if (FAILED(createSettingsPanelItem(panel_.put(), services, nullptr, table->titleId, table->flags, table->rows,
                                       context.userSettings(), nullptr, table->rows->identity)))
        return;
    PropertyGridPanel* panel = propertyGridPanelOf(panel_.get());
    if (!panel)
        return;
    auto* widget = new PropertyGridPanelWidget(*panel, this);
    if (FAILED(widget->createResult())) {
        delete widget;
        return;
    }
    widget->setObjectName(QStringLiteral("SettingsPanel"));
    widget->setTimerHost(&timers);
    widget->setPanelStack(this);
    panelWidget_ = widget;
    setWidget(widget);
    // Without a forwarder the panel still works but gets no events, and the destructor skips the
    // unsubscribing.
    if (SUCCEEDED(createObject<IAppEventListener, EventForwarder>(forwarder_.put(), this)))
        (void)context_.addAppEventListener(forwarder_.get());
    fitPanel();
}

GallerySettingsPanel::~GallerySettingsPanel()
{
    if (forwarder_) {
        (void)context_.removeAppEventListener(forwarder_.get());
        static_cast<EventForwarder*>(forwarder_.get())->detach();
    }
    // The scroll area deletes the widget only in its base destructor, after panel_ has been
    // released, so the panel is closed here while it is still held.
    if (panelWidget_)
        panelWidget_->closePanel();
}

void GallerySettingsPanel::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    fitPanel();
}

void GallerySettingsPanel::fitPanel()
{
    if (!panelWidget_ || fitting_)
        return;
    // Resizing can lead back here through resizeEvent or layoutPanelStack; the flag ends such
    // nested calls at once. The width follows the viewport and the height the rows: a 300 pixel
    // viewport and a hint of 900 give 300 x 900, which scrolls in a lower window.
    fitting_ = true;
    const int width = viewport()->width();
    const int height = panelWidget_->sizeHint().height();
    if (panelWidget_->width() != width || panelWidget_->height() != height)
        panelWidget_->resize(width, std::max(1, height));
    fitting_ = false;
}

} // namespace vm::vmwin
