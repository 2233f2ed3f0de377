// The model upload dialog's window (object name "UploadDialog"): the
// dialog's pages as native widgets, made from the values the dialog hands
// with each page, with the close button in the top right corner. There is
// no web engine: the element ids of the pages are the widgets' object
// names, and the window plays the browser's part towards the dialog by
// passing on the events a browser would raise.
//
// Pages (showResourcePage):
// - 390, the upload form: "idTitle", "idDescription", "idTags",
//   "idPassword" (only for a pro account), "idPublish", "idSimplify" with
//   the warning "idWarning", "idOpenAfterUpload", "idYes", "idCancel"; with
//   the user's box the avatar "idAvatar", the name "idUserName" and the
//   link "idBtnReserved". The tags box splits its text at blanks, commas
//   and semicolons on key release, focus loss and paste, cuts each tag to
//   maxTagLength and keeps maxTagCount of them, and rewrites itself with
//   single blanks only when something was cut.
// - 393, the API token: "idToken" (masked), "idRemember" (ticked; unticked
//   and disabled when the value "rememberAvailable" is false), the link
//   "idBtnReserved", "idYes" (buttonText) and "idCancel".
// - 391, the redirect: counts "idCounter" down from timeToRedirect once a
//   second on the timer host, then raises 0x5704 with 0x5705.
// - 338, the message page: "idYes", "idNo", "idCancel" for the button texts
//   given, "idCheck1" for check1; "<br />" in its text breaks the line.
// A shown page raises 0x5703, 0x5702 and 0x5701 for "res://veldmark/N", as
// posted work (a zero timer): the dialog has finished its switch first.
// Buttons raise 0x5700 with their command (6, 7, 2, 0x5432101); idCancel
// and the close button then end the window with 2.
//
// Texts from outside (the display name, an error's detail, a failed
// address) are shown as plain text, never as markup. The avatar is fetched
// only for an https address, through the fetcher, off the user-interface
// thread; it shows 32 x 32 once its bytes decode, and stays hidden
// otherwise.
//
// `navigate` to any address but a page shown before: there is no engine,
// so the window raises 0x5707 (ERROR_INTERNET_CANNOT_CONNECT) and then
// 0x5701 for the address, which lets the dialog show its error page.
//
// User-interface thread only.
#pragma once

#include "applications/ui/panels/model_upload_dialog.h"
#include "applications/ui/qt/modal_dialog.h"

#include <QByteArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vm {

class ImageButton;
class MessageOverlay;

// The status 0x5707 carries: the address could not be reached.
inline constexpr std::int64_t kUploadNoEngineStatus = 12029;
inline constexpr std::uint32_t kUploadAvatarSide = 32;
inline constexpr std::uint32_t kUploadRedirectIntervalMs = 1000;
inline constexpr std::uint32_t kNoKeyringText = 8239;
inline constexpr char16_t kNoKeyringFallback[] = u"No keyring is available to keep the token.";

// Where the window's events go and what its dump shows.
class UploadDialogEvents {
public:
    virtual ~UploadDialogEvents() = default;
    virtual HRESULT onDialogEvent(const UploadDialogEvent& event) = 0;
    // The members of the window's dump node.
    virtual QJsonObject dumpState() const { return {}; }
};

// The dialog object as the window's events' receiver: its events, and its
// state, pages and sizes in the dump ("state", "previousState",
// "pageHeight", "zoom", "estimatedSize", "packageSize", "fitFlags",
// "sizeLimit", "errorMessageId").
class ModelUploadDialogEvents final : public UploadDialogEvents {
public:
    explicit ModelUploadDialogEvents(ModelUploadDialog& dialog) : dialog_(dialog) {}
    HRESULT onDialogEvent(const UploadDialogEvent& event) override { return dialog_.onDialogEvent(event); }
    QJsonObject dumpState() const override;

private:
    ModelUploadDialog& dialog_;
};

// Fetches the avatar's bytes. `done` runs later on the user-interface
// thread with the result and at most kUploadAvatarMaxBytes; it is never
// called from inside `fetch`.
class UploadAvatarFetcher {
public:
    using Done = std::function<void(HRESULT result, QByteArray bytes)>;
    virtual ~UploadAvatarFetcher() = default;
    virtual void fetch(const std::string& address, Done done) = 0;
};

// What the window is shown in; every member may be null.
struct UploadWindowPlace {
    // The main window: its heights, and the parent.
    QWidget* mainWindow = nullptr;
    // The band the window is shown in: its height and animation.
    MessageOverlay* overlay = nullptr;
    // The redirect's count and the posted events; null: Qt's timers.
    ITimerHost* timers = nullptr;
    // Null: no avatar is fetched.
    UploadAvatarFetcher* avatars = nullptr;
};

class UploadModelDialog final : public VeldmarkModalDialog, public UploadDialogWindow {
    Q_OBJECT

public:
    // `events` is borrowed and outlives the window.
    UploadModelDialog(UploadDialogEvents* events, const UploadWindowPlace& place, QWidget* parent = nullptr);
    ~UploadModelDialog() override;

    HRESULT navigate(const char16_t* address) override;
    const char16_t* currentAddress() const override { return address_.c_str(); }
    void endDialog(std::int32_t code) override;
    HRESULT showResourcePage(std::uint32_t resource, const UploadPageValues& values) override;
    HRESULT readPageElement(const char16_t* id, const char16_t* attribute, std::u16string* out) override;
    void setZoom(std::uint32_t percent) override;
    std::uint32_t overlayHeight() const override;
    void setOverlayHeight(std::uint32_t height) override;
    std::int32_t mainWindowHeight() const override;
    std::int32_t mainClientHeight() const override;

    std::uint32_t zoom() const { return zoom_; }
    // The resource of the page shown (0: none).
    std::uint32_t shownResource() const { return resource_; }
    // The redirect's count left.
    std::int32_t redirectCount() const { return countLeft_; }
    ImageButton* closeButton() const { return closeButton_; }

    Q_INVOKABLE QJsonObject dumpExtra() const;
    // Every end (a button, the close button, Escape, the dialog) stops the
    // count and the events still to come.
    void done(int code) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makePage(std::uint32_t resource, const UploadPageValues& values);
    QWidget* makeUploadForm(const UploadPageValues& values);
    QWidget* makeTokenPage(const UploadPageValues& values);
    QWidget* makeRedirectPage(const UploadPageValues& values);
    QWidget* makeMessagePage(const UploadPageValues& values);
    // The page's row of a Yes button with the given text and Cancel, at the right.
    void addYesCancelButtons(QWidget* page, QVBoxLayout* layout, const QString& yesText);
    void addUserBox(QWidget* page, QVBoxLayout* layout, const UploadPageValues& values);
    QWidget* pageElement(const QString& id) const;
    void replacePage(QWidget* page, std::uint32_t resource, std::u16string address);
    void raise(UploadDialogEvent event);
    void raiseLater(std::vector<UploadDialogEvent> events);
    void onButton(std::int32_t command);
    void applyTagRules();
    void countDown();
    void stopCountdown();
    void fetchAvatar(const std::u16string& address);
    void placeCloseButton();

    UploadDialogEvents* events_;
    UploadWindowPlace place_;
    std::unique_ptr<ITimerHost> ownTimers_;
    ITimerHost* timers_ = nullptr;
    QPointer<QWidget> page_;
    ImageButton* closeButton_ = nullptr;
    std::uint32_t resource_ = 0;
    std::u16string address_;
    std::map<std::uint32_t, UploadPageValues> shownValues_;
    std::uint32_t zoom_ = 100;
    qreal baseFontSize_ = 0;
    std::uint32_t maxTagLength_ = 0;
    std::uint32_t maxTagCount_ = 0;
    std::int32_t countLeft_ = 0;
    ITimerHost::TimerId countTimer_ = 0;
    std::vector<ITimerHost::TimerId> pending_;
    // Each page's number: an avatar that arrives for an older page is dropped.
    std::uint64_t pageSerial_ = 0;
    bool ended_ = false;
    // Shared with the fetcher's answer, which may come after the window went.
    std::shared_ptr<bool> alive_;
};

class MessageOverlayWindow;

// Runs a window of `dialog` in `band`: makes it over `place`, attaches it,
// shows it at `height` and waits until it ends; the dialog lets go of it
// as soon as it ends. The window's end code; E_UNEXPECTED when the band
// shows another content.
HRESULT runUploadWindowInBand(MessageOverlayWindow& band, ModelUploadDialog& dialog, std::uint32_t height,
                              UploadWindowPlace place);

// Where a dialog's windows show: the band and the main window as they are
// when a window is asked for (either null: E_FAIL), the timers and the
// avatar fetcher.
struct UploadBandSetup {
    std::function<MessageOverlayWindow*()> band;
    std::function<QWidget*()> mainWindow;
    ITimerHost* timers = nullptr;
    std::shared_ptr<UploadAvatarFetcher> avatars;
};

// The dialog's window host over a band, one window at a time. A window
// asked for while another one's loop has not returned yet (the upload
// task's answer can come while the window it closed is still ending)
// waits, answering S_FALSE, and shows once that loop has returned; it
// needs a dialog held by a shared pointer (else E_UNEXPECTED).
class BandUploadWindowHost {
public:
    explicit BandUploadWindowHost(UploadBandSetup setup) : setup_(std::move(setup)) {}
    HRESULT run(ModelUploadDialog& dialog, std::uint32_t height);
    bool showing() const { return showing_; }

private:
    struct Waiting {
        std::weak_ptr<ModelUploadDialog> dialog;
        std::uint32_t height = 0;
    };
    HRESULT showOne(ModelUploadDialog& dialog, std::uint32_t height);

    UploadBandSetup setup_;
    bool showing_ = false;
    std::vector<Waiting> waiting_;
};

// The host as the dialog takes it; the dialog keeps `host` alive.
UploadWindowHost makeBandUploadWindowHost(std::shared_ptr<BandUploadWindowHost> host);

} // namespace vm
