// The window of the contextual view: the HTML dialog "ContextualView" over
// the whole client area, showing the page of the pane's object (see
// contextual_view.h for the rules).
//
// Used on the user-interface thread only.
#pragma once

#include "applications/ui/context_view.h"
#include "applications/ui/contextual_view.h"
#include "applications/ui/qt/html_dialog.h"

#include <QWidget>

namespace vm {

class ContextualViewWidget final : public QWidget, private PageBrowser {
    Q_OBJECT

public:
    explicit ContextualViewWidget(QWidget* parent = nullptr);
    ~ContextualViewWidget() override;

    ContextualView& view() { return view_; }
    DHTMLDialog* dialog() const { return dialog_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool pageWindowExists() const override { return dialog_ != nullptr; }
    HRESULT navigatePage(const char16_t* address) override;
    HRESULT showInlinePage(const char16_t* text, const char16_t* address) override;
    void pageAppEvent(std::uint32_t code, void* data) override;

    ContextualView view_;
    DHTMLDialog* dialog_ = nullptr;
};

// Registers the contextual view as the client of view type 20: each pane
// that shows the type makes its own.
void registerContextualViewClient(ContextViewClientRegistry& registry);

} // namespace vm
