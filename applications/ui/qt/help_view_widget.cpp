/*
 * Builds the help pane and serves as both browser and host for its page source. Commands and
 * activated results go to the source, which calls back here to check a file, record the location
 * and show a page or a message in the HTML dialog. Searches run beside this: the box and the Next
 * button start a request through the poster, and helpSearchChanged() later rebuilds the list from
 * what search_ holds. The source is given pointers to this widget and to search_, so it is
 * declared after search_ and destroyed before it.
 */
#include "applications/ui/qt/help_view_widget.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/application_context.h"
#include "applications/app/help/help_search_request.h"
#include "applications/app/jobs/common/help_page_task.h"
#include "applications/ui/html_pages.h"
#include "applications/ui/qt/qt_text.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace vm {

namespace {

// The context is captured as a plain pointer and has to outlive the poster. With a null context
// each search fails with E_UNEXPECTED instead of being sent.
HelpSearch::Poster contextPoster(ApplicationContext* context)
{
    return [context](const std::u16string& text, std::int32_t page) {
        return context ? postHelpSearch(AppServices(context), text.c_str(), page) : E_UNEXPECTED;
    };
}

// A result's file as the index names it, without a leading separator.
std::u16string_view resultPage(const std::u16string& file)
{
    std::u16string_view page(file);
    if (!page.empty() && (page[0] == u'/' || page[0] == u'\\'))
        page.remove_prefix(1);
    return page;
}

} // namespace

HelpViewWidget::HelpViewWidget(ApplicationContext* context, QWidget* parent, HelpSearch::Poster poster)
    : QWidget(parent), context_(context), search_(poster ? std::move(poster) : contextPoster(context))
{
    setObjectName(QStringLiteral("HelpViewClient"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* row = new QHBoxLayout;
    searchBox_ = new QLineEdit(this);
    searchBox_->setObjectName(QStringLiteral("helpSearchBox"));
    next_ = new QPushButton(QStringLiteral("Next"), this);
    next_->setObjectName(QStringLiteral("helpSearchNext"));
    // Stays disabled until helpSearchChanged() finds a full page of results.
    next_->setEnabled(false);
    row->addWidget(searchBox_, 1);
    row->addWidget(next_);
    layout->addLayout(row);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("helpSearchMessage"));
    message_->setTextFormat(Qt::PlainText);
    message_->hide();
    layout->addWidget(message_);
    results_ = new QListWidget(this);
    results_->setObjectName(QStringLiteral("helpSearchResults"));
    results_->hide();
    layout->addWidget(results_);
    dialog_ = new DHTMLDialog(this);
    // A child window in the view, not a dialog of its own.
    dialog_->setWindowFlags(Qt::Widget);
    dialog_->setObjectName(QStringLiteral("HelpView"));
    layout->addWidget(dialog_, 3);
    // Changing window flags can leave a widget hidden, so the dialog is shown explicitly.
    dialog_->show();

    connect(searchBox_, &QLineEdit::returnPressed, this, &HelpViewWidget::startSearch);
    connect(next_, &QPushButton::clicked, this, [this] {
        // Once the request is out, a second click must not ask for another page;
        // helpSearchChanged() enables the button again if there is reason to. A failed request
        // leaves it enabled for another try.
        if (SUCCEEDED(search_.next()))
            next_->setEnabled(false);
    });
    connect(results_, &QListWidget::itemActivated, this, &HelpViewWidget::openResult);

    // The view gets its browser before it learns of the window, and the source comes last, when
    // the child widgets it may call for already exist.
    view_.setBrowser(this);
    view_.windowCreated();
    if (SUCCEEDED(createHelpPageSource(source_.put(), this, &search_)))
        (void)view_.setSource(source_.get(), false);
}

HelpViewWidget::~HelpViewWidget()
{
    // The browser is taken away first, so that nothing the view does on windowDestroyed() can call
    // back into a widget being destroyed.
    view_.setBrowser(nullptr);
    view_.windowDestroyed();
}

HRESULT HelpViewWidget::navigatePage(const char16_t* address) { return dialog_->navigate(toQString(address)); }

HRESULT HelpViewWidget::showInlinePage(const char16_t* text, const char16_t* address)
{
    return loadInlinePage(dialog_, text, address);
}

void HelpViewWidget::pageAppEvent(std::uint32_t code, void* data)
{
    // Pages run no scripts: the page source took what the view answers.
    (void)code;
    (void)data;
}

bool HelpViewWidget::helpFileExists(const std::u16string& path)
{
    PageAddressRules rules;
    if (FAILED(currentPageAddressRules(rules)))
        return false;
    // The two strings are joined as they are, so the separator has to come from one of them. A
    // folder of that name does not count as a file.
    const QFileInfo info(toQString(rules.helpFolder) + toQString(path));
    return info.isFile() && info.isReadable();
}

// Without a context the answer is S_FALSE, still a success code, so a caller testing with
// SUCCEEDED does not take it for a failure.
HRESULT HelpViewWidget::recordHelpLocation(const std::u16string& location)
{
    if (!context_)
        return S_FALSE;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(location.data(), static_cast<std::uint32_t>(location.size()));
    if (!value.bstrVal)
        return E_OUTOFMEMORY;
    const HRESULT hr = context_->applicationProperties().SetValue(kPropertyHistoryBack, value);
    // Frees the string allocated above, whether or not SetValue succeeded.
    VariantClear(&value);
    return hr;
}

HRESULT HelpViewWidget::showHelpFile(const std::u16string& location)
{
    // The location is relative to the help folder: "a.htm" is turned into the URL of
    // "./help/a.htm".
    StringHolder address;
    VM_RETURN_IF_FAILED(programFileUrl((u"./help/" + location).c_str(), address));
    return dialog_->navigate(toQString(stringText(address)));
}

HRESULT HelpViewWidget::showHelpMessage(const std::u16string& text)
{
    // Escaped before it is put into markup, so a message such as "a<b" reads as typed and cannot
    // form a tag.
    const QString html = QStringLiteral("<p>") + toQString(text).toHtmlEscaped() + QStringLiteral("</p>");
    return loadInlinePage(dialog_, toU16String(html).c_str(), kInlinePageAddress);
}

void HelpViewWidget::helpSearchChanged()
{
    // The list is rebuilt from nothing on each change; an item made with results_ as its parent
    // adds itself to it.
    results_->clear();
    for (const HelpSearchResult& result : search_.results()) {
        // Plain text only: a result's texts never become markup.
        QString text = toQString(result.title);
        if (!result.extract.empty())
            text += QStringLiteral("\n") + toQString(result.extract);
        auto* item = new QListWidgetItem(text, results_);
        // openResult() reads the file back from this role, so the item needs no index into the
        // search's results, which may change later.
        item->setData(Qt::UserRole, toQString(result.file));
        item->setToolTip(toQString(result.file));
    }
    results_->setVisible(!search_.results().empty());
    message_->setText(toQString(search_.message()));
    message_->setVisible(!search_.message().empty());
    // A full page suggests that more may follow, while a shorter one is the last. The last page
    // can also be exactly full, in which case Next is still offered.
    next_->setEnabled(!search_.results().empty() && search_.results().size() >= kHelpResultsPerPage);
}

void HelpViewWidget::startSearch()
{
    // Next belongs to the previous search, so it is disabled as soon as a new one is under way. If
    // the start fails, the button keeps its state.
    if (SUCCEEDED(search_.start(toU16String(searchBox_->text().trimmed()))))
        next_->setEnabled(false);
}

void HelpViewWidget::openResult(QListWidgetItem* item)
{
    if (!item)
        return;
    // Kept in a local because resultPage() returns a view into it. The page is opened through the
    // source and not by navigating the dialog directly, so it takes the same path as pages asked
    // for by commands.
    const std::u16string file = toU16String(item->data(Qt::UserRole).toString());
    (void)openHelpPageFrom(source_.get(), resultPage(file), false);
}

QJsonObject HelpViewWidget::dump() const
{
    QJsonObject out;
    out[QStringLiteral("location")] = toQString(location());
    QJsonArray history;
    if (context_)
        for (const std::u16string& page : context_->applicationProperties().pageHistory())
            history.append(toQString(page));
    out[QStringLiteral("history")] = history;
    QJsonArray results;
    for (const HelpSearchResult& result : search_.results()) {
        QJsonObject entry;
        entry[QStringLiteral("file")] = toQString(result.file);
        entry[QStringLiteral("title")] = toQString(result.title);
        entry[QStringLiteral("extract")] = toQString(result.extract);
        entry[QStringLiteral("highlight")] = toQString(result.highlight);
        results.append(entry);
    }
    out[QStringLiteral("results")] = results;
    // Narrowing to 32 bits first keeps the sign whatever the width of HRESULT: 0x80004005 is
    // written as -2147467259.
    out[QStringLiteral("resultCode")] = static_cast<qint64>(static_cast<std::int32_t>(search_.resultCode()));
    out[QStringLiteral("message")] = toQString(search_.message());
    out[QStringLiteral("page")] = search_.page();
    return out;
}

void registerHelpViewClient(ContextViewClientRegistry& registry, ApplicationContext* context)
{
    registry.add({static_cast<std::uint32_t>(kHelpViewType)}, [context](ContextView&, void* paneWindow) {
        // The pane's window must have been passed as a QWidget pointer, because a void pointer is
        // cast back without adjustment. As the parent, it owns the widget. The captured context
        // must outlive the registration.
        auto* widget = new HelpViewWidget(context, static_cast<QWidget*>(paneWindow));
        // The pane shows it when it attaches the client.
        widget->hide();
        return ContextViewClient{&widget->view(), static_cast<QWidget*>(widget)};
    });
}

} // namespace vm
