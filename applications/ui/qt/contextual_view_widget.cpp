#include "applications/ui/qt/contextual_view_widget.h"

#include "applications/ui/qt/qt_text.h"

#include <QResizeEvent>

namespace vm {

ContextualViewWidget::ContextualViewWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ContextualViewClient"));
    dialog_ = new DHTMLDialog(this);
    // A child window over the client, not a dialog of its own.
    dialog_->setWindowFlags(Qt::Widget);
    dialog_->setObjectName(QStringLiteral("ContextualView"));
    dialog_->setGeometry(rect());
    dialog_->show();
    view_.setBrowser(this);
    view_.windowCreated();
}

ContextualViewWidget::~ContextualViewWidget()
{
    view_.setBrowser(nullptr);
    view_.windowDestroyed();
}

void ContextualViewWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    dialog_->setGeometry(rect());
}

HRESULT ContextualViewWidget::navigatePage(const char16_t* address) { return dialog_->navigate(toQString(address)); }

HRESULT ContextualViewWidget::showInlinePage(const char16_t* text, const char16_t* address)
{
    return loadInlinePage(dialog_, text, address);
}

void ContextualViewWidget::pageAppEvent(std::uint32_t code, void* data)
{
    // Pages run no scripts, so no page event handler can take the event.
    (void)code;
    (void)data;
}

void registerContextualViewClient(ContextViewClientRegistry& registry)
{
    registry.add({kContextualViewType}, [](ContextView&, void* paneWindow) {
        auto* widget = new ContextualViewWidget(static_cast<QWidget*>(paneWindow));
        // The pane shows it when it attaches the client.
        widget->hide();
        return ContextViewClient{&widget->view(), static_cast<QWidget*>(widget)};
    });
}

} // namespace vm
