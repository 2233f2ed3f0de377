// The window of the help view (view type 16): a search box "helpSearchBox"
// with its "Next" button, the result list "helpSearchResults" and the
// HTML dialog "HelpView" that shows the help pages. The view's page source
// opens the pages that commands ask for; every text of a result is shown
// as plain text, and a result opens only a help page.
//
// Used on the user-interface thread only.
#pragma once

#include "applications/ui/context_view.h"
#include "applications/ui/contextual_view.h"
#include "applications/ui/help_page_source.h"
#include "applications/ui/qt/html_dialog.h"

#include <QJsonObject>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace vm {

class ApplicationContext;

class HelpViewWidget final : public QWidget, private PageBrowser, private HelpViewHost {
    Q_OBJECT

public:
    // `context` may be null: nothing is recorded and no search goes out.
    explicit HelpViewWidget(ApplicationContext* context, QWidget* parent = nullptr,
                            HelpSearch::Poster poster = nullptr);
    ~HelpViewWidget() override;

    ContextualView& view() { return view_; }
    DHTMLDialog* dialog() const { return dialog_; }
    HelpSearch& search() { return search_; }
    IPageContent* pageSource() const { return source_.get(); }
    // The help page shown, relative to the help folder ("" before any).
    std::u16string location() const { return helpPageSourceLocation(source_.get()); }

    // For the window's test harness: location, history, results, resultCode.
    QJsonObject dump() const;
    // The harness's entry: {"HelpView": dump()}.
    Q_INVOKABLE QJsonObject dumpExtra() const { return QJsonObject{{QStringLiteral("HelpView"), dump()}}; }

private:
    bool pageWindowExists() const override { return dialog_ != nullptr; }
    HRESULT navigatePage(const char16_t* address) override;
    HRESULT showInlinePage(const char16_t* text, const char16_t* address) override;
    void pageAppEvent(std::uint32_t code, void* data) override;

    bool helpFileExists(const std::u16string& path) override;
    HRESULT recordHelpLocation(const std::u16string& location) override;
    HRESULT showHelpFile(const std::u16string& location) override;
    HRESULT showHelpMessage(const std::u16string& text) override;
    void helpSearchChanged() override;

    void startSearch();
    void openResult(QListWidgetItem* item);

    ApplicationContext* context_;
    ContextualView view_;
    HelpSearch search_;
    Holder<IPageContent> source_;
    QLineEdit* searchBox_ = nullptr;
    QPushButton* next_ = nullptr;
    QListWidget* results_ = nullptr;
    QLabel* message_ = nullptr;
    DHTMLDialog* dialog_ = nullptr;
};

// Registers the help view as the client of view type 16 over `context`.
void registerHelpViewClient(ContextViewClientRegistry& registry, ApplicationContext* context);

} // namespace vm
