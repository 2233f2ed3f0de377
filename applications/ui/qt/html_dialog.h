// The program's HTML dialog over a QTextBrowser: the base of the dialogs
// whose content is one of the program's pages. Pages are loaded from the
// page resources (expanded as templates), as inline text, or from the help
// folder; the browser fetches nothing else (see html_pages.h). No page
// script runs: the scripting object's three methods are native calls, and
// the page's elements act through anchors "vm:click/ID", which end the
// dialog (idYes 6, idNo 7, idCancel 2) or reach a listener, and anchors
// "vm:call/CODE/ARGUMENT", which make the scripting object's Invoke call. Sizes a page
// would report are measured from its document.
//
// Used on the user-interface thread only.
#pragma once

#include "applications/ui/html_pages.h"
#include "applications/ui/presenters.h"
#include "applications/ui/qt/window_drop_target.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTextBrowser>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <memory>

namespace vm {

class DHTMLDialog;

// End values of a page's buttons.
inline constexpr std::int32_t kPageAnswerYes = 6;
inline constexpr std::int32_t kPageAnswerNo = 7;
inline constexpr std::int32_t kPageAnswerCancel = 2;

// Codes of `DHTMLDialog::externalInvoke`.
inline constexpr std::int32_t kPageInvokeEnd = 0x1000;
inline constexpr std::int32_t kPageInvokeConfirmEnd = 0x1001;
inline constexpr std::int32_t kPageInvokeHeight = 0x1002;
inline constexpr std::int32_t kPageInvokeNavigate = 0x1005;
// The smallest height a page may ask for, and the room left to the main
// window's client area above and below a dialog.
inline constexpr std::int32_t kPageMinimumHeight = 30;
inline constexpr std::int32_t kPageHeightMargin = 100;
inline constexpr std::int32_t kPageHeightFloor = 40;
// The largest help file the browser reads.
inline constexpr qint64 kPageMaxFileBytes = 32ll << 20;

// The browser of a dialog: it loads only what the page rules allow, opens
// no link by itself and routes every anchor to the dialog. Files dropped on
// it are handled like files dropped on the main window (its own
// `PageDropTarget` over the viewport).
class PageBrowserWidget final : public QTextBrowser {
    Q_OBJECT

public:
    explicit PageBrowserWidget(DHTMLDialog& dialog, QWidget* parent = nullptr);

    // The rules the loads are checked against (the running program's by
    // default).
    void setAddressRules(const PageAddressRules& rules) { rules_ = rules; }
    const PageAddressRules& addressRules() const { return rules_; }
    // Every address a load was refused for, oldest first.
    const QStringList& refusedLoads() const { return refused_; }
    WindowDropTarget& dropTarget() { return drops_->target(); }

    QVariant loadResource(int type, const QUrl& name) override;

protected:
    bool event(QEvent* event) override;
    // F5 and Control with L, N or O do nothing in a page.
    void keyPressEvent(QKeyEvent* event) override;
    // The right button opens no menu.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    static bool swallowsKey(const QKeyEvent* event);

    DHTMLDialog& dialog_;
    PageAddressRules rules_;
    QStringList refused_;
    std::unique_ptr<PageDropTarget> drops_;
};

// What a page reaches as its scripting object: three methods that forward
// to the dialog while it lives. Holders may keep it longer than the dialog.
class PageScriptingObject {
public:
    explicit PageScriptingObject(DHTMLDialog* dialog) : dialog_(dialog) {}
    // E_FAIL once the dialog is gone.
    std::int32_t SetValue(std::int32_t id, const QVariant& value);
    // An integer holding E_FAIL once the dialog is gone.
    QVariant GetValue(std::int32_t id, std::int32_t a, std::int32_t b);
    std::int32_t Invoke(std::int32_t code, const QVariant& a, const QVariant& b);
    void dialogGone() { dialog_ = nullptr; }

private:
    DHTMLDialog* dialog_;
};

class DHTMLDialog : public QDialog {
    Q_OBJECT

public:
    explicit DHTMLDialog(QWidget* parent = nullptr);
    ~DHTMLDialog() override;

    PageBrowserWidget* browser() const { return browser_; }
    PageScriptingObject& scriptingObject() { return *scripting_; }
    std::shared_ptr<PageScriptingObject> sharedScriptingObject() const { return scripting_; }

    // Loads an address the rules allow: blank, the inline text, a page
    // resource, a help file. A web address goes to the desktop's browser
    // and the page stays; anything else is refused (E_ACCESSDENIED).
    HRESULT navigate(const QString& address);
    // Shows `text` as the page standing for `address`.
    HRESULT loadInline(const QString& text, const QString& address);
    // The address of the page shown, and what its relative addresses
    // resolve against.
    const QString& lastPageAddress() const { return lastAddress_; }
    const QUrl& pageBaseUrl() const { return baseUrl_; }

    // Follows an anchor of the page: clicks, allowed pages, web links.
    void followLink(const QUrl& link);
    // The document's size at the browser's width (what a page would
    // report of itself).
    QSizeF pageContentSize() const;
    // The height a self-sizing page reports: its document's height with the
    // browser's frame, through the 0x1002 rules.
    HRESULT sizeToPage();
    std::int32_t pageZoom() const { return zoom_; }
    // Who asks the yes/no question of 0x1001 (borrowed; null: the
    // program's platform box over the main window).
    void setConfirmPresenter(IMessagePresenter* presenter) { confirmPresenter_ = presenter; }
    HRESULT setZoom(std::int32_t percent);

    // --- What subclasses change. ---
    virtual void onPageShown(const QString& address);
    virtual HRESULT externalSetValue(std::int32_t id, const QVariant& value);
    virtual QVariant externalGetValue(std::int32_t id, std::int32_t a, std::int32_t b);
    virtual HRESULT externalInvoke(std::int32_t code, const QVariant& a, const QVariant& b);
    // A click on the element `id`: idYes, idNo and idCancel end the dialog.
    virtual void onElementClick(const QString& id);
    // An anchor's call: by default the scripting object's Invoke with the
    // argument and 0.
    virtual HRESULT onPageCall(std::int32_t code, std::uint32_t argument);
    virtual void onBeforeNavigate(const QString& address);
    virtual void onNavigateComplete(const QString& address);
    // A page has no "OnOk" or "OnCancel" to keep it open: Enter ends with
    // 6, Escape with 2.
    void accept() override;
    void reject() override;
    // A dialog inside another window (a pane's page) keeps showing when
    // it ends: it records the value and tells `finished`.
    void done(int value) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Both take the address by value: it may be the inline address they clear.
    HRESULT showPage(const QString& html, QString address);
    HRESULT loadHelpFile(QString address);
    // The height limit of 0x1002: the main window's client height less the
    // margin, at least the floor.
    std::int32_t heightLimit() const;

    PageBrowserWidget* browser_;
    std::shared_ptr<PageScriptingObject> scripting_;
    QString pendingInline_;
    QString inlineAddress_;
    QString lastAddress_;
    QUrl baseUrl_;
    std::int32_t zoom_ = 100;
    qreal baseFontSize_ = 0;
    IMessagePresenter* confirmPresenter_ = nullptr;
};

// The HTML dialog with a check box "idCheck1": a click on it turns the
// check state over.
class DHTMLDialogCheck : public DHTMLDialog {
    Q_OBJECT

public:
    explicit DHTMLDialogCheck(bool checked, QWidget* parent = nullptr);
    bool checked() const { return checked_; }
    void onElementClick(const QString& id) override;

private:
    bool checked_;
};

// Codes of the events a TBEventPassingDHTMLDialog hands its listener.
inline constexpr std::uint32_t kPageEventClick = 0x5700;
inline constexpr std::uint32_t kPageEventNavigated = 0x5701;
inline constexpr std::uint32_t kPageEventShown = 0x5702;
inline constexpr std::uint32_t kPageEventBeforeNavigate = 0x5703;
inline constexpr std::uint32_t kPageEventInvoke = 0x5704;
inline constexpr std::uint32_t kPageEventOk = 0x5709;
inline constexpr std::uint32_t kPageEventCancel = 0x570A;
// The value of a click on "idBtnReserved".
inline constexpr std::int32_t kPageReservedButtonValue = 0x5432101;

// Record of a click: the button's value and the element's id.
struct PageEventRecord {
    std::int32_t value;
    const QString* element;
};
// Record of a navigation: no browser object here, and the address.
struct PageNavigationRecord {
    void* browser;
    const QString* address;
};
// Record of an external Invoke.
struct PageInvokeRecord {
    std::int32_t code;
    const QVariant* a;
    const QVariant* b;
};

class PageEventListener {
public:
    virtual ~PageEventListener() = default;
    virtual HRESULT onPageEvent(std::uint32_t code, void* record) = 0;
};

// The HTML dialog that hands its clicks, navigations, invokes and the
// Enter and Escape keys to a listener. Enter leaves the dialog open;
// Escape and idCancel end it with 2 after the event.
class TBEventPassingDHTMLDialog : public DHTMLDialog {
    Q_OBJECT

public:
    // The listener is borrowed and may be null.
    explicit TBEventPassingDHTMLDialog(PageEventListener* listener, QWidget* parent = nullptr);
    void setListener(PageEventListener* listener) { listener_ = listener; }

    void onElementClick(const QString& id) override;
    void onPageShown(const QString& address) override;
    void onBeforeNavigate(const QString& address) override;
    void onNavigateComplete(const QString& address) override;
    HRESULT externalInvoke(std::int32_t code, const QVariant& a, const QVariant& b) override;
    void accept() override;
    void reject() override;

private:
    HRESULT pass(std::uint32_t code, void* record);

    PageEventListener* listener_;
};

// Expands the page resource with the variables and shows it inline under
// its resource address.
HRESULT expandHtmlTemplate(DHTMLDialog* dialog, const PageResourceRef& resource,
                           const TemplateVariableDescriptor* variables, std::uint64_t count, const void* record);
// The resource without variables, or as it is stored when it does not
// expand; false for a missing resource.
bool loadResourcePage(DHTMLDialog* dialog, const PageResourceRef& resource);
HRESULT loadInlinePage(DHTMLDialog* dialog, const char16_t* text, const char16_t* address);
HRESULT setPageZoom(DHTMLDialog* dialog, std::int32_t percent);
// Pages run no scripts: E_NOTIMPL.
HRESULT callPageScript(DHTMLDialog* dialog, const char* function, const QVariant* arguments,
                       std::uint32_t argumentCount, QVariant* result);

} // namespace vm
