/*
 * Turns a wizard's state into what the dialog shows: which page is current, which buttons it has,
 * their texts and where everything goes. The text and layout functions keep no state, while the
 * flow holds the pages and one index that moves only after the current page has agreed. A caller
 * moves the flow, asks it for the buttons, then passes those to the layout, because a hidden
 * button gives up its place.
 */
#include "applications/ui/panels/wizard_pages.h"

#include "applications/core/localisation/localized_string.h"

#include <algorithm>
#include <iterator>

namespace vm {

namespace {

std::u16string localText(std::uint32_t id)
{
    // The text is copied into the returned string, since this buffer ends with the call. A failed
    // lookup gives an empty string.
    char16_t buffer[1024];
    const char16_t* text = loadLocalizedStringBuffer(id, buffer, std::size(buffer), nullptr);
    return text ? std::u16string(text) : std::u16string();
}

// `rect` moved so that its right edge is at `right` and its top at `top`.
PaintRect endingAt(const PaintRect& rect, std::int32_t right, std::int32_t top)
{
    return {right - rect.width(), top, right, top + rect.height()};
}

} // namespace

WizardButtonTexts loadWizardButtonTexts()
{
    WizardButtonTexts texts;
    texts.back = u"< " + localText(kWizardBackTextId);
    texts.next = localText(kWizardNextTextId) + u" >";
    texts.finish = localText(kWizardFinishTextId);
    texts.shownFinish = localText(kWizardShownFinishTextId);
    return texts;
}

WizardPageTexts wizardPageTexts(IWizardPage* page)
{
    if (!page)
        return {};
    if (IWizardPageTexts* texts = borrowInterface<IWizardPageTexts>(page))
        return {texts->getPageTitleText(), texts->getPageHeadingText()};
    return {localText(page->getPageTitleId()), localText(page->getPageHeadingId())};
}

WizardButtons wizardButtonsFor(std::uint32_t index, std::uint32_t count, bool finishPage)
{
    // The sum is taken in 64 bits so that the largest index cannot wrap to 0 and show Next. Page 2
    // of 3 has index 2, so 3 < 3 hides Next; a count of 0 hides it too.
    return {index != 0, std::uint64_t{index} + 1 < count, finishPage};
}

WizardLayout layoutWizard(const WizardLayout& current, const WizardButtons& shown, std::int32_t clientWidth,
                          std::int32_t clientHeight)
{
    // With buttons 80 x 25 in a 400 x 300 client, Finish spans 310 to 390 at top 265, Next 220 to
    // 300 and Back 130 to 210. With Finish hidden, Next takes 310 to 390.
    WizardLayout layout;
    const std::int32_t finishRight = clientWidth - kWizardButtonGap;
    const std::int32_t top = clientHeight - kWizardButtonGap - current.finish.height();
    layout.finish = endingAt(current.finish, finishRight, top);
    // Each shown button's left edge, less the gap, is where the next one to
    // its left ends.
    std::int32_t edge = shown.finish ? layout.finish.left - kWizardButtonGap : finishRight;
    layout.next = endingAt(current.next, edge, top);
    if (shown.next)
        edge = layout.next.left - kWizardButtonGap;
    layout.back = endingAt(current.back, edge, top);

    layout.heading = {current.heading.left, current.heading.top, current.heading.left + clientWidth - kWizardButtonGap,
                      current.heading.bottom};
    // The lower bound keeps the page area from getting a negative height in a short client.
    layout.page = {current.page.left, current.page.top, current.page.left + clientWidth,
                   std::max(current.page.top, layout.back.top - kWizardPageAboveButtons)};
    return layout;
}

HRESULT WizardPageFlow::addPage(IWizardPage* page)
{
    if (!page)
        return E_POINTER;
    pages_.emplace_back(page);
    return S_OK;
}

IWizardPage* WizardPageFlow::current() const { return index_ < pages_.size() ? pages_[index_].get() : nullptr; }

WizardButtons WizardPageFlow::buttons() const
{
    IWizardPage* page = current();
    return wizardButtonsFor(index_, count(), page && page->isFinishPage());
}

bool WizardPageFlow::next()
{
    IWizardPage* page = current();
    // The page is asked last, so onNext never runs when no page follows. Any success code, S_FALSE
    // included, lets the flow move on.
    if (!page || std::uint64_t{index_} + 1 >= pages_.size() || FAILED(page->onNext()))
        return false;
    ++index_;
    return true;
}

bool WizardPageFlow::back()
{
    IWizardPage* page = current();
    if (!page || index_ == 0 || FAILED(page->onBack()))
        return false;
    --index_;
    return true;
}

bool WizardPageFlow::finish()
{
    IWizardPage* page = current();
    if (!page)
        return false;
    page->onFinish();
    return true;
}

HRESULT WizardPageFlow::forwardEvent(std::uint32_t code, void* data) const
{
    IAppEventListener* events = borrowInterface<IAppEventListener>(current());
    return events ? events->onAppEvent(code, data) : E_NOINTERFACE;
}

} // namespace vm
