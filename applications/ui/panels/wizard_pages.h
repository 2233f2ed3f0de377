// The wizard's pages and rules, free of a window: the page interface, the
// page flow (which page is current, Next and Back that a page may refuse,
// Finish, application events to the current page only), the button texts,
// which buttons a page shows, and where the buttons, the heading and the
// page area go in a client of a given size.
//
// Buttons line up from the right 10 pixels apart: Finish's bottom-right
// corner 10 pixels from the client's, Next left of Finish (or at Finish's
// place when Finish is hidden), Back left of Next (or of Finish, or at the
// edge). The page area is client wide and ends 24 pixels above Back.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/ui/dialog_window_host.h"
#include "applications/ui/panels/panel_dialog_layout.h"
#include "applications/ui/tree/paint_context.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

// One page of a wizard. A page that also answers IAppEventListener hears
// the application's events while it is current.
struct IWizardPage : IUnknown {
    static constexpr IID IID_ = makeGuid("6E2F7C41-95A8-4B0D-9F3E-2C81D4A7B615");
    // String ids of the caption while the page is shown and of the heading.
    virtual std::uint32_t getPageTitleId() = 0;
    virtual std::uint32_t getPageHeadingId() = 0;
    // The page's window object (borrowed, not yet created); the dialog
    // creates it as its page and destroys it when the page goes. Null for
    // a page without a window.
    virtual HostedDialog* getPageWindow() = 0;
    // Whether the page shows Finish.
    virtual bool isFinishPage() = 0;
    // A failure keeps the dialog on this page.
    virtual HRESULT onNext() = 0;
    virtual HRESULT onBack() = 0;
    // Before the dialog ends with Finish.
    virtual void onFinish() = 0;
};

// What a page may answer to give its caption and heading as texts rather
// than string ids (pages built at run time); preferred when answered.
struct IWizardPageTexts : IUnknown {
    static constexpr IID IID_ = makeGuid("0D9C4E27-6A1B-4F83-B5E2-7C3A91F0D846");
    // Empty: no caption change.
    virtual std::u16string getPageTitleText() = 0;
    virtual std::u16string getPageHeadingText() = 0;
};

// A page's caption (empty: the caption stays) and heading (empty when the
// id has no text), in the interface language.
struct WizardPageTexts {
    std::u16string title;
    std::u16string heading;
};
WizardPageTexts wizardPageTexts(IWizardPage* page);

// Control ids of the wizard's template, and the result of Finish.
inline constexpr std::int32_t kWizardFinishId = 1054;
inline constexpr std::int32_t kWizardNextId = 1055;
inline constexpr std::int32_t kWizardBackId = 1056;
inline constexpr std::int32_t kWizardPlaceholderId = 1057;
inline constexpr std::int32_t kWizardHeadingId = 1058;
inline constexpr std::int32_t kWizardPageId = 1059;
inline constexpr char16_t kWizardPageName[] = u"WizardPage";

inline constexpr std::uint32_t kWizardBackTextId = 10090;
inline constexpr std::uint32_t kWizardNextTextId = 10091;
inline constexpr std::uint32_t kWizardFinishTextId = 10092;
// The text a shown Finish gets.
inline constexpr std::uint32_t kWizardShownFinishTextId = 8319;

inline constexpr std::int32_t kWizardButtonGap = 10;
inline constexpr std::int32_t kWizardPageAboveButtons = 24;
inline constexpr std::int32_t kWizardMinWidth = 400;
inline constexpr std::int32_t kWizardMinHeight = 400;
inline constexpr std::int32_t kWizardInitialWidth = 400;
inline constexpr std::int32_t kWizardInitialHeight = 300;
// The background above and below the page area (0x00BBGGRR).
inline constexpr std::uint32_t kWizardBandColour = 0xF0F0F0;

// The template, in dialog units.
struct WizardTemplate {
    DialogUnitRect next;
    DialogUnitRect finish;
    DialogUnitRect back;
    DialogUnitRect page;
    DialogUnitRect heading;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
inline constexpr WizardTemplate kWizardTemplate{
    {196, 155, 50, 14}, {252, 155, 50, 14}, {141, 155, 50, 14}, {0, 29, 309, 112}, {6, 7, 296, 19}, 309, 176};

// "< " + Back, Next + " >", Finish, and the shown Finish's text, in the
// interface language.
struct WizardButtonTexts {
    std::u16string back;
    std::u16string next;
    std::u16string finish;
    std::u16string shownFinish;
};
WizardButtonTexts loadWizardButtonTexts();

struct WizardButtons {
    bool back = false;
    bool next = false;
    bool finish = false;
    bool operator==(const WizardButtons&) const = default;
};

// Back unless first, Next unless last, Finish on a finish page.
WizardButtons wizardButtonsFor(std::uint32_t index, std::uint32_t count, bool finishPage);

struct WizardLayout {
    PaintRect back;
    PaintRect next;
    PaintRect finish;
    PaintRect heading;
    PaintRect page;
};

// Where everything goes in a client of that size; `current` gives the
// buttons' sizes and the heading's and page area's corners.
WizardLayout layoutWizard(const WizardLayout& current, const WizardButtons& shown, std::int32_t clientWidth,
                          std::int32_t clientHeight);

// The pages and the current one. Holds a reference on each page.
class WizardPageFlow {
public:
    // E_POINTER for a null page.
    HRESULT addPage(IWizardPage* page);
    std::uint32_t count() const { return static_cast<std::uint32_t>(pages_.size()); }
    std::uint32_t index() const { return index_; }
    // Null without pages.
    IWizardPage* current() const;
    WizardButtons buttons() const;

    // The next page becomes current when there is one and the current page
    // takes Next; true when the page changed.
    bool next();
    // The previous one, the same way with Back.
    bool back();
    // The current page's onFinish; false without pages.
    bool finish();
    // An application event to the current page when it answers
    // IAppEventListener: that call's result, else E_NOINTERFACE.
    HRESULT forwardEvent(std::uint32_t code, void* data) const;

private:
    std::vector<Holder<IWizardPage>> pages_;
    std::uint32_t index_ = 0;
};

} // namespace vm
