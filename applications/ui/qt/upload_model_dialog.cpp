/*
 * Shows the upload dialog's pages as Qt widgets inside the program's message band. A page is built
 * from a resource number and a map of named values; replacePage then swaps it in, and the events
 * announcing it are raised from a zero-delay timer. Button clicks and the end of the redirect
 * countdown reach the same event receiver, which reads what the user entered through
 * readPageElement. A page serial, raised on each replacement, makes timers and avatar answers
 * meant for an earlier page do nothing. BandUploadWindowHost runs one window at a time and shows
 * dialogs that arrive meanwhile afterwards, in order.
 */
#include "applications/ui/qt/upload_model_dialog.h"

#include "applications/ui/hints/message_overlay.h"
#include "applications/ui/qt/image_button.h"
#include "applications/ui/qt/message_overlay_window.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/qt/qt_timer_host.h"

#include <QBuffer>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QJsonValue>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace vm {

namespace {

// The Win32 code for "not found"; readPageElement wraps it as 0x80070490 for a missing element or
// an attribute the element does not have.
constexpr std::uint32_t kErrorNotFound = 1168;
constexpr std::uint32_t kDefaultPageWidth = 600;
constexpr std::uint32_t kMaxPageWidth = 4096;
// Caps the redirect countdown at one hour, which also keeps the value well inside the signed
// counter.
constexpr std::uint32_t kMaxRedirectSeconds = 3600;
// The part of a message page's maximum height that is not left to the scrolling text.
constexpr std::uint32_t kMessageChromeHeight = 145;
constexpr int kDescriptionRows = 5;
constexpr int kMargin = 12;
// Decoding an avatar may take at most this many megabytes.
constexpr int kAvatarDecodeLimitMb = 16;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kPrimaryButtonColour = 0x008286;

// The page's fixed texts.
constexpr std::uint32_t kFormWindowTitle = 8107;
constexpr std::uint32_t kDifferentAccountText = 8108;
constexpr std::uint32_t kModelNameText = 8109;
constexpr std::uint32_t kDescriptionText = 8110;
constexpr std::uint32_t kTagsText = 8111;
constexpr std::uint32_t kPasswordText = 8112;
constexpr std::uint32_t kPasswordNoteText = 8113;
constexpr std::uint32_t kPublishText = 8114;
constexpr std::uint32_t kSimplifyText = 8115;
constexpr std::uint32_t kOpenAfterText = 8116;
constexpr std::uint32_t kRedirectWindowTitle = 8117;
constexpr std::uint32_t kRedirectCountText = 8118;
constexpr std::uint32_t kUploadHeadingText = 8200;
constexpr std::uint32_t kTokenIntroText = 8213;
constexpr std::uint32_t kTokenWindowTitle = 8034;
constexpr std::uint32_t kApiTokenText = 8087;
constexpr std::uint32_t kRememberText = 8088;
constexpr std::uint32_t kGetTokenText = 8089;
constexpr std::uint32_t kGetTokenLinkText = 8090;
constexpr std::uint32_t kUploadButtonText = 8009;
constexpr std::uint32_t kCancelButtonText = 8000;

const char16_t* kValueAttribute = u"value";
const char16_t* kCheckedAttribute = u"checked";
const char16_t* kInnerTextAttribute = u"innerText";

// The pointer leads into the map itself, so it is good only while the caller's values live and
// keep that entry.
const UploadPageValue* findValue(const UploadPageValues& values, const char16_t* name)
{
    const auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
}

QString textValue(const UploadPageValues& values, const char16_t* name)
{
    const UploadPageValue* value = findValue(values, name);
    return value && value->kind == UploadPageValue::Kind::Text ? toQString(value->text) : QString();
}

bool hasText(const UploadPageValues& values, const char16_t* name) { return !textValue(values, name).isEmpty(); }

// A flag is read as 1 or 0. A text is not parsed: even "600" gives the fallback.
std::uint32_t numberValue(const UploadPageValues& values, const char16_t* name, std::uint32_t fallback)
{
    const UploadPageValue* value = findValue(values, name);
    if (!value)
        return fallback;
    if (value->kind == UploadPageValue::Kind::Number)
        return value->number;
    if (value->kind == UploadPageValue::Kind::Flag)
        return value->flag ? 1 : 0;
    return fallback;
}

// Mirrors numberValue: a number other than 0 counts as set, and a text gives the fallback.
bool flagValue(const UploadPageValues& values, const char16_t* name, bool fallback)
{
    const UploadPageValue* value = findValue(values, name);
    if (!value)
        return fallback;
    if (value->kind == UploadPageValue::Kind::Flag)
        return value->flag;
    if (value->kind == UploadPageValue::Kind::Number)
        return value->number != 0;
    return fallback;
}

QLabel* plainLabel(const QString& text, QWidget* parent, const char* name = nullptr)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    if (name)
        label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Scales the label's own font, so a 10 point font gives a 14 point heading.
QLabel* heading(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent, "idHeading");
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.4);
    label->setFont(font);
    return label;
}

// The mask drops anything above the 24 colour bits; 0x008286 becomes "#008286", which style sheets
// and QColor both accept.
QString colourName(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb & 0xFFFFFFu)).name(); }

// The message text as the page writes it: its line breaks are "<br />";
// nothing else in it is markup.
QString messageText(QString text)
{
    // The longer form goes first: "a<br />\nb" must become one line break. Replacing the bare tag
    // first would leave the original newline behind it and show an empty line.
    text.replace(QStringLiteral("<br />\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("<br />"), QStringLiteral("\n"));
    return text;
}

bool isHttpsAddress(const std::u16string& address)
{
    return toQString(address).startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
}

// Cuts to at most `limit` UTF-16 units. With a limit of 5 and a pair at positions 4 and 5, four
// units remain rather than half a character.
QString cutBeforeSplitPair(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype keep = limit;
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep);
}

} // namespace

QJsonObject ModelUploadDialogEvents::dumpState() const
{
    return QJsonObject{
        {QStringLiteral("state"), dialog_.page()},
        {QStringLiteral("previousState"), dialog_.previousPage()},
        {QStringLiteral("pageHeight"), static_cast<qint64>(dialog_.pageHeight())},
        {QStringLiteral("zoom"), static_cast<qint64>(dialog_.zoom())},
        {QStringLiteral("estimatedSize"), static_cast<qint64>(dialog_.estimatedSize())},
        {QStringLiteral("packageSize"), static_cast<qint64>(dialog_.packageSize())},
        {QStringLiteral("fitFlags"), static_cast<qint64>(dialog_.fitFlags)},
        {QStringLiteral("sizeLimit"), static_cast<qint64>(dialog_.limits.sizeLimit)},
        {QStringLiteral("errorMessageId"), static_cast<qint64>(dialog_.errorMessageId())},
    };
}

// Uses the caller's timers if there are any and otherwise owns a Qt timer host; later code goes
// through timers_ without caring which. The alive_ flag is shared with avatar answers, which may
// arrive after the window is gone.
UploadModelDialog::UploadModelDialog(UploadDialogEvents* events, const UploadWindowPlace& place, QWidget* parent)
    : VeldmarkModalDialog(parent, place.timers), events_(events), place_(place), alive_(std::make_shared<bool>(true))
{
    setObjectName(QStringLiteral("UploadDialog"));
    // Shown inside the message band, the window runs a loop of its own: a
    // window check goes on with its steps inside it.
    setProperty("vmModalLoop", true);
    if (place_.timers) {
        timers_ = place_.timers;
    } else {
        ownTimers_ = std::make_unique<QtTimerHost>();
        timers_ = ownTimers_.get();
    }
    // Taken before any zoom is applied, because setZoom computes every size from this value.
    baseFontSize_ = font().pointSizeF();
    setAutoFillBackground(true);
    closeButton_ = new ImageButton(this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setProperty("controlId", kCloseButtonControlId);
    Holder<IImageButtonAction> action;
    if (SUCCEEDED(createCancelAction(this, action.put())))
        (void)closeButton_->setupImageButton(kImageButtonHeight, action.get());
    placeCloseButton();
}

// Timer callbacks hold a bare `this`, so the countdown and the waiting events are stopped here.
// Avatar fetches cannot be recalled; they find the cleared flag or an expired pointer instead.
UploadModelDialog::~UploadModelDialog()
{
    *alive_ = false;
    stopCountdown();
    for (const ITimerHost::TimerId id : pending_)
        timers_->stopTimer(id);
}

// An address with the page prefix shows a page again only if its number parses and that page was
// shown before in this window; otherwise the current page stays and E_INVALIDARG is returned.
// Other addresses get a blank page and S_OK, and the failure arrives later as an event.
HRESULT UploadModelDialog::navigate(const char16_t* address)
{
    if (!address)
        return E_INVALIDARG;
    const std::u16string target(address);
    const std::u16string prefix(kUploadPageAddressPrefix);
    if (target.compare(0, prefix.size(), prefix) == 0) {
        // A program page again: its values are those it was shown with.
        bool ok = false;
        const unsigned resource = toQString(target.substr(prefix.size())).toUInt(&ok);
        const auto shown = ok ? shownValues_.find(resource) : shownValues_.end();
        if (shown == shownValues_.end())
            return E_INVALIDARG;
        // Copied because showResourcePage writes the very map entry that a reference would point
        // to.
        const UploadPageValues values = shown->second;
        return showResourcePage(resource, values);
    }
    // No engine to load it: the address fails as an unreachable one, on a
    // blank page standing for it.
    replacePage(new QWidget(this), 0, target);
    UploadDialogEvent failed;
    failed.code = kUploadEventNavigationError;
    failed.value = kUploadNoEngineStatus;
    failed.address = target;
    UploadDialogEvent complete;
    complete.code = kUploadEventDocumentComplete;
    complete.address = target;
    // Raised after replacePage, which cancels waiting events and changes the serial. The
    // navigation error comes before the completion of the document.
    raiseLater({failed, complete});
    return S_OK;
}

void UploadModelDialog::endDialog(std::int32_t code) { done(code); }

// The flag is set before the base class ends the dialog, so events still queued in raiseLater are
// not delivered to a window that has ended. endDialog passes through here too.
void UploadModelDialog::done(int code)
{
    ended_ = true;
    stopCountdown();
    VeldmarkModalDialog::done(code);
}

// The page is built first, so an unknown resource leaves the shown page and its stored values
// untouched. Building also sets members such as countLeft_ and the tag limits, which are used once
// the page is in place.
HRESULT UploadModelDialog::showResourcePage(std::uint32_t resource, const UploadPageValues& values)
{
    QWidget* page = makePage(resource, values);
    if (!page)
        return E_INVALIDARG;
    shownValues_[resource] = values;
    std::u16string address(kUploadPageAddressPrefix);
    address += toU16String(QString::number(resource));
    // Must come before raiseLater: it stops the pending timers and raises the serial that the new
    // events are tied to.
    replacePage(page, resource, address);
    std::vector<UploadDialogEvent> events(3);
    events[0].code = kUploadEventNavigationComplete;
    events[1].code = kUploadEventPageLoaded;
    events[2].code = kUploadEventDocumentComplete;
    for (UploadDialogEvent& event : events)
        event.address = address;
    raiseLater(std::move(events));
    return S_OK;
}

QWidget* UploadModelDialog::makePage(std::uint32_t resource, const UploadPageValues& values)
{
    switch (resource) {
    case kUploadFormResource:
        return makeUploadForm(values);
    case kUploadApiTokenResource:
        return makeTokenPage(values);
    case kUploadNotAllowedResource:
        return makeRedirectPage(values);
    case kUploadMessageResource:
        return makeMessagePage(values);
    default:
        return nullptr;
    }
}

// Takes the window from one page to the next: timers of the old page stop, the serial changes, the
// old widget is removed, and the new one is sized and zoomed. The countdown starts here and not in
// makeRedirectPage, since the stop at the top would end it at once.
void UploadModelDialog::replacePage(QWidget* page, std::uint32_t resource, std::u16string address)
{
    stopCountdown();
    for (const ITimerHost::TimerId id : pending_)
        timers_->stopTimer(id);
    pending_.clear();
    ++pageSerial_;
    if (page_) {
        // A button of the old page may be calling us; out of the window at
        // once, so that only the new page's elements are found.
        QWidget* old = page_.data();
        old->hide();
        old->setParent(nullptr);
        // Deletion waits for the event loop, so a click handler of the old button can still return
        // into a living object.
        old->deleteLater();
    }
    page_ = page;
    resource_ = resource;
    address_ = std::move(address);
    page->setGeometry(rect());
    if (zoom_ != 100)
        setZoom(zoom_);
    page->show();
    // The new page covers the whole window and would otherwise lie over the close button.
    closeButton_->raise();
    if (resource == kUploadNotAllowedResource && countLeft_ >= 0) {
        // The serial is captured as well, so a tick that still arrives after a page change counts
        // nothing down.
        const std::uint64_t serial = pageSerial_;
        countTimer_ = timers_->startTimer(kUploadRedirectIntervalMs, true, [this, serial] {
            if (serial == pageSerial_)
                countDown();
        });
    }
}

void UploadModelDialog::raise(UploadDialogEvent event)
{
    if (events_)
        (void)events_->onDialogEvent(event);
}

// Delivers the events from the event loop instead of from within the call, so navigate and
// showResourcePage return to their caller before the receiver hears of the page.
void UploadModelDialog::raiseLater(std::vector<UploadDialogEvent> events)
{
    const std::uint64_t serial = pageSerial_;
    // The timer's number is known only after startTimer returns, yet the callback needs it to
    // remove itself from pending_; the shared cell carries it across.
    auto id = std::make_shared<ITimerHost::TimerId>(0);
    *id = timers_->startTimer(0, false, [this, serial, id, events = std::move(events)] {
        pending_.erase(std::remove(pending_.begin(), pending_.end(), *id), pending_.end());
        // A page shown or a window ended by one event takes the rest away.
        for (const UploadDialogEvent& event : events) {
            // Checked before each event, not once: the receiver of the first may show another
            // page, and the remaining events would then describe the wrong one.
            if (serial != pageSerial_ || ended_)
                return;
            raise(event);
        }
    });
    pending_.push_back(*id);
}

// Cancel ends the window once the receiver has heard of it. Other commands leave it open, and the
// receiver decides what follows.
void UploadModelDialog::onButton(std::int32_t command)
{
    UploadDialogEvent event;
    event.code = kUploadEventButton;
    event.value = command;
    // The receiver may destroy this window while handling the event; the pointer then turns null
    // and no member is touched.
    QPointer<UploadModelDialog> self(this);
    raise(event);
    if (self && command == kPageAnswerCancel)
        endDialog(kPageAnswerCancel);
}

// Searches the current page at any depth but not the window around it, so the close button cannot
// be reached by its name.
QWidget* UploadModelDialog::pageElement(const QString& id) const
{
    if (!page_ || id.isEmpty())
        return nullptr;
    return page_->findChild<QWidget*>(id);
}

// Reads one element by object name and attribute. The output is cleared before the other checks,
// so a failed read leaves an empty string and no old value.
HRESULT UploadModelDialog::readPageElement(const char16_t* id, const char16_t* attribute, std::u16string* out)
{
    if (!out)
        return E_POINTER;
    out->clear();
    if (!id || !attribute)
        return E_INVALIDARG;
    QWidget* element = pageElement(toQString(id));
    const std::u16string_view name(attribute);
    const HRESULT missing = HRESULT_FROM_WIN32(kErrorNotFound);
    if (!element)
        return missing;
    auto* line = qobject_cast<QLineEdit*>(element);
    auto* area = qobject_cast<QPlainTextEdit*>(element);
    auto* button = qobject_cast<QAbstractButton*>(element);
    auto* label = qobject_cast<QLabel*>(element);
    QString text;
    // The name is a string view, so these comparisons look at the characters and not at the
    // pointers.
    if (name == kValueAttribute && (line || area)) {
        text = line ? line->text() : area->toPlainText();
    } else if (name == kCheckedAttribute && button && button->isCheckable()) {
        text = button->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    } else if (name == kInnerTextAttribute && (area || label || button || line)) {
        // A line edit has no inner text: it answers S_OK with an empty string, whereas an
        // unsupported attribute is reported as not found.
        text = area ? area->toPlainText() : label ? label->text() : button ? button->text() : QString();
    } else {
        return missing;
    }
    *out = toU16String(text);
    return S_OK;
}

// Sizes come from the base font, so repeated calls do not add up: a 12 point base at 150 gives 18
// points, and going back to 100 gives 12 again. The percentage is kept even without a page, and
// replacePage applies it to the next one.
void UploadModelDialog::setZoom(std::uint32_t percent)
{
    zoom_ = std::clamp<std::uint32_t>(percent, 1, 1000);
    // Qt reports a point size of -1 for a font set in pixels; there is nothing to scale then.
    if (!page_ || baseFontSize_ <= 0)
        return;
    QFont zoomed = page_->font();
    // At least one point remains: a 10 point base at 5 percent would give 0.5.
    zoomed.setPointSizeF(std::max(1.0, baseFontSize_ * zoom_ / 100.0));
    page_->setFont(zoomed);
}

// Answers the height the overlay is heading for, not the one it has during an animation; without
// an overlay, the window's own height.
std::uint32_t UploadModelDialog::overlayHeight() const
{
    return place_.overlay ? place_.overlay->targetHeight() : static_cast<std::uint32_t>(height());
}

void UploadModelDialog::setOverlayHeight(std::uint32_t height)
{
    if (place_.overlay)
        place_.overlay->animateOverlayHeight(height);
}

// Includes the window frame, unlike mainClientHeight. Both answer 0 without a main window.
std::int32_t UploadModelDialog::mainWindowHeight() const
{
    return place_.mainWindow ? place_.mainWindow->frameGeometry().height() : 0;
}

std::int32_t UploadModelDialog::mainClientHeight() const { return place_.mainWindow ? place_.mainWindow->height() : 0; }

QJsonObject UploadModelDialog::dumpExtra() const
{
    QJsonObject out = events_ ? events_->dumpState() : QJsonObject();
    out.insert(QStringLiteral("resource"), static_cast<qint64>(resource_));
    out.insert(QStringLiteral("address"), toQString(address_));
    out.insert(QStringLiteral("windowZoom"), static_cast<qint64>(zoom_));
    return out;
}

// The tag box is recognised by its object name. The event is passed on afterwards, so the box
// still handles the key or the loss of focus itself.
bool UploadModelDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched->objectName() == QLatin1String("idTags")) {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyRelease || type == QEvent::FocusOut)
            applyTagRules();
    }
    return VeldmarkModalDialog::eventFilter(watched, event);
}

void UploadModelDialog::resizeEvent(QResizeEvent* event)
{
    VeldmarkModalDialog::resizeEvent(event);
    if (page_)
        page_->setGeometry(rect());
    placeCloseButton();
}

void UploadModelDialog::placeCloseButton()
{
    // A resize may arrive before the constructor has created the button.
    if (!closeButton_)
        return;
    closeButton_->resize(closeButton_->sizeHint());
    closeButton_->move(width() - closeButton_->width() - kCloseButtonRightGap, kCloseButtonTop);
    closeButton_->raise();
}

// Runs on key release, loss of focus and edits, so the limits hold however the text was entered.
// Tags filled in by the page are left as they are until then.
void UploadModelDialog::applyTagRules()
{
    auto* box = qobject_cast<QLineEdit*>(pageElement(QStringLiteral("idTags")));
    if (!box)
        return;
    // Limits of 0 are no limits.
    const std::uint32_t length = maxTagLength_ > 0 ? maxTagLength_ : UINT32_MAX;
    const std::uint32_t count = maxTagCount_ > 0 ? maxTagCount_ : UINT32_MAX;
    const std::u16string typed = toU16String(box->text());
    const std::u16string kept = limitUploadTags(typed, length, count);
    // Unchanged text is not written back, since setText moves the cursor to the end and clears the
    // undo history.
    if (kept == typed)
        return;
    const QSignalBlocker blocker(box);
    box->setText(toQString(kept));
}

// One tick of the redirect page. Starting from 3 the label shows 2, 1 and 0, and the third tick
// raises the event; a start of 0 raises it on the first tick.
void UploadModelDialog::countDown()
{
    auto* counter = page_ ? page_->findChild<QLabel*>(QStringLiteral("idCounter")) : nullptr;
    countLeft_ = std::max(0, countLeft_ - 1);
    if (counter)
        counter->setText(QString::number(countLeft_));
    if (countLeft_ > 0)
        return;
    // The repeating timer stops before the receiver is called, so the event cannot be raised again
    // while the receiver is at work.
    stopCountdown();
    UploadDialogEvent event;
    event.code = kUploadEventScriptCall;
    event.value = kUploadScriptCallReturn;
    raise(event);
}

// 0 means that no countdown runs, so repeated calls do nothing.
void UploadModelDialog::stopCountdown()
{
    if (countTimer_ != 0)
        timers_->stopTimer(countTimer_);
    countTimer_ = 0;
}

// Without a fetcher or with an address other than https the avatar simply stays hidden, as it does
// after any failure below.
void UploadModelDialog::fetchAvatar(const std::u16string& address)
{
    if (!place_.avatars || !isHttpsAddress(address))
        return;
    // This runs while the page is being built, before replacePage raises the serial. If the serial
    // is 4 now, the finished page will have 5, and the answer is accepted for that page alone.
    const std::uint64_t serial = pageSerial_ + 1; // the page being made
    std::weak_ptr<bool> alive = alive_;
    place_.avatars->fetch(toQString(address).toStdString(), [this, alive, serial](HRESULT result, QByteArray bytes) {
        const std::shared_ptr<bool> living = alive.lock();
        // The flag is tested first because the serial and the page are members of the window,
        // which may no longer exist.
        if (!living || !*living || serial != pageSerial_ || FAILED(result) || !page_)
            return;
        auto* avatar = page_->findChild<QLabel*>(QStringLiteral("idAvatar"));
        if (!avatar)
            return;
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer);
        // Limits the memory of the decoded picture, which can be far larger than its compressed
        // bytes. A picture beyond the limit reads as null and is not shown.
        reader.setAllocationLimit(kAvatarDecodeLimitMb);
        const QImage image = reader.read();
        if (image.isNull())
            return;
        // The picture is stretched to the square label whatever its proportions.
        avatar->setPixmap(QPixmap::fromImage(
            image.scaled(kUploadAvatarSide, kUploadAvatarSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        avatar->show();
    });
}

// Adds the row with avatar, user name and account link. The avatar label starts hidden, so no gap
// is shown unless a picture arrives.
void UploadModelDialog::addUserBox(QWidget* page, QVBoxLayout* layout, const UploadPageValues& values)
{
    auto* row = new QHBoxLayout();
    auto* avatar = new QLabel(page);
    avatar->setObjectName(QStringLiteral("idAvatar"));
    avatar->setFixedSize(kUploadAvatarSide, kUploadAvatarSide);
    avatar->hide();
    row->addWidget(avatar);
    row->addWidget(plainLabel(textValue(values, u"userName"), page, "idUserName"), 1);
    auto* link = new QPushButton(resourceText(kDifferentAccountText, "Upload with a different account"), page);
    link->setObjectName(QStringLiteral("idBtnReserved"));
    link->setFlat(true);
    link->setAutoDefault(false);
    link->setStyleSheet(QStringLiteral("color: #0b66c3; text-decoration: underline; border: none;"));
    connect(link, &QPushButton::clicked, this, [this] { onButton(kUploadButtonReserved); });
    row->addWidget(link);
    layout->addLayout(row);
    const UploadPageValue* url = findValue(values, u"avatarURL");
    if (url && url->kind == UploadPageValue::Kind::Text)
        fetchAvatar(url->text);
}

namespace {

// A page of `width` centred in the window, white unless told otherwise.
QWidget* pageFrame(QWidget* window, const UploadPageValues& values, QVBoxLayout** content,
                   std::uint32_t background = kWhite)
{
    auto* page = new QWidget(window);
    page->setObjectName(QStringLiteral("idPage"));
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor(colourName(background)));
    page->setPalette(palette);
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    auto* column = new QWidget(page);
    column->setObjectName(QStringLiteral("idFrame"));
    // Kept between 1 and 4096 before it becomes an int; a missing or textual width gives 600.
    const std::uint32_t width = std::clamp<std::uint32_t>(numberValue(values, u"width", kDefaultPageWidth), 1,
                                                          kMaxPageWidth);
    column->setMaximumWidth(static_cast<int>(width));
    outer->addStretch(1);
    // The column outweighs the two side stretches by 100 to 1, so it grows to its maximum width
    // first; what remains is shared equally and centres it.
    outer->addWidget(column, 100);
    outer->addStretch(1);
    *content = new QVBoxLayout(column);
    (*content)->setContentsMargins(0, 0, 0, 0);
    return page;
}

QPushButton* pageButton(QWidget* parent, const QString& text, const char* id)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(id));
    // In a dialog Qt makes push buttons auto-default, and Enter in a text field would press one.
    // Turning this off leaves Enter without such an effect.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// Builds the form and fills it from the values. The object names are the ids that readPageElement
// looks up, so renaming one breaks reading that field.
QWidget* UploadModelDialog::makeUploadForm(const UploadPageValues& values)
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = pageFrame(this, values, &layout);
    page->setWindowTitle(resourceText(kFormWindowTitle, "Model Upload"));
    layout->addWidget(heading(resourceText(kUploadHeadingText, "Upload Model"), page));
    if (flagValue(values, u"showUserInfo", false))
        addUserBox(page, layout, values);

    layout->addWidget(plainLabel(resourceText(kModelNameText, "Model Name"), page));
    auto* title = new QLineEdit(page);
    title->setObjectName(QStringLiteral("idTitle"));
    // 0 sets no limit and leaves Qt's own 32767, which is also the cap for larger values. The
    // limit precedes the text so that a long title is cut.
    if (const std::uint32_t max = numberValue(values, u"maxTitleLength", 0); max > 0)
        title->setMaxLength(static_cast<int>(std::min<std::uint32_t>(max, 32767)));
    title->setText(textValue(values, u"modelTitle"));
    layout->addWidget(title);

    layout->addWidget(plainLabel(resourceText(kDescriptionText, "Description"), page));
    auto* description = new QPlainTextEdit(page);
    description->setObjectName(QStringLiteral("idDescription"));
    description->setTabChangesFocus(true);
    description->setFixedHeight(description->fontMetrics().lineSpacing() * kDescriptionRows + 2 * kMargin);
    const std::uint32_t maxDescription = numberValue(values, u"maxDescLength", 0);
    // The first text is cut by hand, because the handler below is not connected yet.
    description->setPlainText(maxDescription > 0 ? cutBeforeSplitPair(textValue(values, u"description"), maxDescription)
                                                 : textValue(values, u"description"));
    if (maxDescription > 0)
        connect(description, &QPlainTextEdit::textChanged, description, [description, maxDescription] {
            const QString text = description->toPlainText();
            if (static_cast<std::uint32_t>(text.size()) <= maxDescription)
                return;
            // Without the blocker, setting the shortened text would call this handler again.
            const QSignalBlocker blocker(description);
            description->setPlainText(cutBeforeSplitPair(text, maxDescription));
            description->moveCursor(QTextCursor::End);
        });
    layout->addWidget(description);

    layout->addWidget(plainLabel(resourceText(kTagsText, "Tags"), page));
    auto* tags = new QLineEdit(page);
    tags->setObjectName(QStringLiteral("idTags"));
    tags->setText(textValue(values, u"tags"));
    tags->installEventFilter(this);
    // Kept in members because applyTagRules runs long after the values of this call are gone.
    maxTagLength_ = numberValue(values, u"maxTagLength", 0);
    maxTagCount_ = numberValue(values, u"maxTagCount", 0);
    // A paste from the menu comes without a key.
    connect(tags, &QLineEdit::textEdited, this, [this] { applyTagRules(); });
    layout->addWidget(tags);

    // For other accounts the field does not exist, so reading "idPassword" answers not found
    // instead of an empty password.
    if (flagValue(values, u"isProAccount", false)) {
        layout->addWidget(plainLabel(resourceText(kPasswordText, "Password"), page));
        auto* password = new QLineEdit(page);
        password->setObjectName(QStringLiteral("idPassword"));
        password->setEchoMode(QLineEdit::Password);
        layout->addWidget(password);
        layout->addWidget(plainLabel(resourceText(kPasswordNoteText, "Leave blank to make public"), page));
    }

    auto* publish = new QCheckBox(resourceText(kPublishText, "Publish the model after upload"), page);
    publish->setObjectName(QStringLiteral("idPublish"));
    publish->setChecked(flagValue(values, u"publishedChecked", false));
    layout->addWidget(publish, 0, Qt::AlignLeft);
    auto* simplify = new QCheckBox(resourceText(kSimplifyText, "Simplify the model to fit Sketchfab limits"), page);
    simplify->setObjectName(QStringLiteral("idSimplify"));
    simplify->setChecked(flagValue(values, u"simplifyChecked", false));
    layout->addWidget(simplify, 0, Qt::AlignLeft);
    if (hasText(values, u"warning")) {
        auto* row = new QHBoxLayout();
        auto* icon = new QLabel(page);
        icon->setObjectName(QStringLiteral("idWarningIcon"));
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
        row->addWidget(icon);
        QLabel* warning = plainLabel(QStringLiteral("(%1)").arg(textValue(values, u"warning")), page, "idWarning");
        warning->setStyleSheet(QStringLiteral("color: #d00000;"));
        row->addWidget(warning, 1);
        layout->addLayout(row);
    }
    auto* open = new QCheckBox(resourceText(kOpenAfterText, "Open in the default web browser after upload"), page);
    open->setObjectName(QStringLiteral("idOpenAfterUpload"));
    open->setChecked(flagValue(values, u"openInBrowser", false));
    layout->addWidget(open, 0, Qt::AlignLeft);
    layout->addStretch(1);

    // The ampersand makes the first letter of the label its keyboard shortcut.
    addYesCancelButtons(page, layout, QStringLiteral("&") + resourceText(kUploadButtonText, "Upload"));
    return page;
}

// Shared by the form and the token page. Both buttons report through onButton, where Cancel also
// ends the window and Yes does not.
void UploadModelDialog::addYesCancelButtons(QWidget* page, QVBoxLayout* layout, const QString& yesText)
{
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    QPushButton* yes = pageButton(page, yesText, "idYes");
    QPushButton* cancel = pageButton(page, QStringLiteral("&") + resourceText(kCancelButtonText, "Cancel"), "idCancel");
    connect(yes, &QPushButton::clicked, this, [this] { onButton(kPageAnswerYes); });
    connect(cancel, &QPushButton::clicked, this, [this] { onButton(kPageAnswerCancel); });
    buttons->addWidget(yes);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

QWidget* UploadModelDialog::makeTokenPage(const UploadPageValues& values)
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = pageFrame(this, values, &layout);
    page->setWindowTitle(resourceText(kTokenWindowTitle, "Veldmark Message Box"));
    layout->addWidget(heading(resourceText(kUploadHeadingText, "Upload Model"), page));
    layout->addWidget(plainLabel(
        resourceText(kTokenIntroText, "You can use your Sketchfab API token to upload the model."), page, "idText"));
    layout->addWidget(plainLabel(resourceText(kApiTokenText, "API Token"), page));
    auto* token = new QLineEdit(page);
    token->setObjectName(QStringLiteral("idToken"));
    // Only the display is masked; readPageElement still gets the real text.
    token->setEchoMode(QLineEdit::Password);
    if (const std::uint32_t max = numberValue(values, u"maxTokenLength", 0); max > 0)
        token->setMaxLength(static_cast<int>(std::min<std::uint32_t>(max, 32767)));
    token->setText(textValue(values, u"token"));
    layout->addWidget(token);

    auto* remember = new QCheckBox(resourceText(kRememberText, "Remember token"), page);
    remember->setObjectName(QStringLiteral("idRemember"));
    // Ticked unless the values say that nothing can be remembered. The box is then cleared as well
    // as disabled, so it reads as "0".
    if (flagValue(values, u"rememberAvailable", true)) {
        remember->setChecked(true);
    } else {
        remember->setChecked(false);
        remember->setEnabled(false);
        remember->setToolTip(resourceText(kNoKeyringText, "No keyring is available to keep the token."));
    }
    layout->addWidget(remember, 0, Qt::AlignLeft);

    auto* row = new QHBoxLayout();
    row->addWidget(plainLabel(resourceText(kGetTokenText, "You can get your API token"), page));
    auto* here = new QPushButton(resourceText(kGetTokenLinkText, "here"), page);
    here->setObjectName(QStringLiteral("idBtnReserved"));
    here->setFlat(true);
    here->setAutoDefault(false);
    here->setStyleSheet(QStringLiteral("color: #0b66c3; text-decoration: underline; border: none;"));
    connect(here, &QPushButton::clicked, this, [this] { onButton(kUploadButtonReserved); });
    row->addWidget(here);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);

    addYesCancelButtons(page, layout,
                        hasText(values, u"buttonText") ? textValue(values, u"buttonText") : QStringLiteral("&Next"));
    return page;
}

QWidget* UploadModelDialog::makeRedirectPage(const UploadPageValues& values)
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = pageFrame(this, values, &layout);
    page->setWindowTitle(resourceText(kRedirectWindowTitle, "Veldmark Redirect"));
    layout->addWidget(heading(textValue(values, u"title"), page));
    layout->addWidget(plainLabel(messageText(textValue(values, u"text")), page, "idText"));
    // The larger values are cut before the conversion to a signed number: 5000 becomes 3600.
    // replacePage starts the timer from this member.
    countLeft_ = static_cast<std::int32_t>(std::min(numberValue(values, u"timeToRedirect", 3), kMaxRedirectSeconds));
    auto* row = new QHBoxLayout();
    row->addWidget(plainLabel(resourceText(kRedirectCountText, "You will be redirected in ..."), page));
    row->addWidget(plainLabel(QString::number(countLeft_), page, "idCounter"));
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
    return page;
}

// Builds a message with an optional check box and up to three buttons, each present only if the
// values give it a text.
QWidget* UploadModelDialog::makeMessagePage(const UploadPageValues& values)
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = pageFrame(this, values, &layout, numberValue(values, u"backColor", kWhite));
    page->setWindowTitle(textValue(values, u"title"));
    layout->addWidget(heading(textValue(values, u"title"), page));
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(plainLabel(messageText(textValue(values, u"text")), scroll, "idText"));
    // QScrollArea turns background filling on in setWidget, so it must be turned off after that
    // call. Otherwise the message colour of the page would be hidden behind the text.
    scroll->widget()->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    const std::uint32_t maxHeight = numberValue(values, u"maxHeight", 0);
    // A maximum of 400 leaves 255 for the text. Values up to 145 set no limit, which also keeps
    // the unsigned subtraction from wrapping.
    if (maxHeight > kMessageChromeHeight)
        scroll->setMaximumHeight(static_cast<int>(maxHeight - kMessageChromeHeight));
    layout->addWidget(scroll, 1);
    if (hasText(values, u"check1")) {
        auto* check = new QCheckBox(textValue(values, u"check1"), page);
        check->setObjectName(QStringLiteral("idCheck1"));
        check->setChecked(flagValue(values, u"check1State", false));
        layout->addWidget(check, 0, Qt::AlignLeft);
    }
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    struct Slot {
        const char16_t* value;
        const char* id;
        std::int32_t command;
    };
    for (const Slot& slot : {Slot{u"btn1", "idYes", kPageAnswerYes}, Slot{u"btn2", "idNo", kPageAnswerNo},
                             Slot{u"btn3", "idCancel", kPageAnswerCancel}}) {
        if (!hasText(values, slot.value))
            continue;
        QPushButton* button = pageButton(page, textValue(values, slot.value), slot.id);
        if (slot.command == kPageAnswerYes)
            button->setStyleSheet(QStringLiteral("background-color: %1; color: white;")
                                      .arg(colourName(numberValue(values, u"leftBtnColor", kPrimaryButtonColour))));
        // Copied for the click handler, since the list that `slot` refers to is gone once the loop
        // ends.
        const std::int32_t command = slot.command;
        connect(button, &QPushButton::clicked, this, [this, command] { onButton(command); });
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    return page;
}

// Runs one window for the dialog: create it, attach it, show it in the band until it ends, detach
// and delete it. A failure to attach or to wrap the window skips the showing, but the cleaning up
// still takes place.
HRESULT runUploadWindowInBand(MessageOverlayWindow& band, ModelUploadDialog& dialog, std::uint32_t height,
                              UploadWindowPlace place)
{
    if (!place.overlay)
        place.overlay = &band.overlay();
    ModelUploadDialogEvents events(dialog);
    QPointer<UploadModelDialog> window(new UploadModelDialog(&events, place));
    // An ended window takes no more pages: what the dialog shows next
    // waits for its next window.
    bool attached = false;
    // The handler refers to local variables. That holds because the window is also the context of
    // the connection and is deleted before this function returns.
    QObject::connect(window.data(), &QDialog::finished, window.data(), [&dialog, &attached] {
        if (attached)
            (void)dialog.attachWindow(nullptr);
        attached = false;
    });
    // Set before attaching, so that a window which ends during the attachment is detached by the
    // handler too.
    attached = true;
    HRESULT hr = dialog.attachWindow(window.data());
    Holder<IOverlayContent> content;
    if (SUCCEEDED(hr))
        hr = createWidgetOverlayContent(window.data(), content.put());
    std::int32_t result = 0;
    if (SUCCEEDED(hr)) {
        result = band.showOverlayModal(content.get(), height);
        // The band did not take the window, so this value is an error and not an answer of the
        // user.
        if (result == MessageOverlay::kOverlayBusy)
            hr = E_UNEXPECTED;
    }
    // Reached when the window never finished, for example after a failed attachment; `attached`
    // keeps the dialog from being detached twice.
    if (attached)
        (void)dialog.attachWindow(nullptr);
    attached = false;
    // The pointer is null if the window has already been destroyed, and deleting null does
    // nothing.
    delete window.data();
    // On success the number the window ended with is returned as it is, so callers must read it as
    // an answer and not merely as S_OK.
    return FAILED(hr) ? hr : static_cast<HRESULT>(result);
}

// Band and main window are asked for at each showing, so a waiting dialog gets those of its own
// turn. The overlay is left open here and filled in from the band.
HRESULT BandUploadWindowHost::showOne(ModelUploadDialog& dialog, std::uint32_t height)
{
    MessageOverlayWindow* band = setup_.band ? setup_.band() : nullptr;
    QWidget* main = setup_.mainWindow ? setup_.mainWindow() : nullptr;
    if (!band || !main)
        return E_FAIL;
    UploadWindowPlace place;
    place.mainWindow = main;
    place.timers = setup_.timers;
    place.avatars = setup_.avatars.get();
    return runUploadWindowInBand(*band, dialog, height, place);
}

// A showing runs an event loop, in which another dialog may ask to be shown. Such a call is queued
// and answered with S_FALSE at once; its later result is dropped.
HRESULT BandUploadWindowHost::run(ModelUploadDialog& dialog, std::uint32_t height)
{
    if (showing_) {
        // The queue does not keep a dialog alive. One not owned by a shared pointer could not be
        // checked later, so it is refused with E_UNEXPECTED.
        std::weak_ptr<ModelUploadDialog> later = dialog.weak_from_this();
        if (later.expired())
            return E_UNEXPECTED;
        try {
            waiting_.push_back({std::move(later), height});
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_FALSE;
    }
    showing_ = true;
    const HRESULT hr = showOne(dialog, height);
    // With A on show and B and C waiting, the order is A, B, C, and the call for A returns only
    // after C. The emptiness is tested anew each time because a showing can add entries.
    while (!waiting_.empty()) {
        // Taken out before it is shown, since new entries may move the vector's contents
        // meanwhile.
        const Waiting next = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        // The lock holds the dialog for the whole showing; one destroyed while waiting is passed
        // over.
        if (const std::shared_ptr<ModelUploadDialog> held = next.dialog.lock())
            (void)showOne(*held, next.height);
    }
    showing_ = false;
    return hr;
}

// The returned function shares ownership of the host, so the queue and its flag live as long as
// any copy of it. A null host answers E_FAIL.
UploadWindowHost makeBandUploadWindowHost(std::shared_ptr<BandUploadWindowHost> host)
{
    return [host = std::move(host)](ModelUploadDialog& dialog, std::uint32_t height) {
        return host ? host->run(dialog, height) : E_FAIL;
    };
}

} // namespace vm
