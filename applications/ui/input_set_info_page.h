// The information page of a set of several inputs: an HTML table in the
// program's dark colours listing every input of the set with its file path
// and image size. The image view context makes it the content of a pane
// that shows several images; the contextual view shows it as an inline
// page.
//
// Paths are HTML-escaped, so that a file name holding "<" or "&" does not
// garble the page.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/core/base/string_object.h"
#include "applications/core/selection/id_set.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vm {

// The page's own interface. It is the list content the view contexts hand
// out, under the list content's identity.
struct IEntityInfoPage : IListContent {
    // 1: the object has a page.
    virtual std::int32_t hasInfoPage() = 0;
    // The page's text. On a failure `out` is left as it was.
    virtual HRESULT writeInfoPage(IString** out) = 0;
    // There is no second page: E_FAIL.
    virtual HRESULT writeSecondPage(IString** out) = 0;
    // Nothing to react to.
    virtual void infoPageNotification(std::uint32_t code, void* data) = 0;
};

// What the page shows of one input.
struct InputSetRow {
    std::u16string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// Looks one input up; a failure ends the page with that code.
using InputSetRowLookup = std::function<HRESULT(std::uint32_t input, InputSetRow& out)>;

inline constexpr char16_t kInputSetPageHeader[] =
    u"<HTML><body style=\"background-color:#202020;color:#ccc;\"><table style=\"font-size:11px;font-family:Tahoma;\">";
inline constexpr char16_t kInputSetPageFooter[] = u"</table></body></HTML>";

// The page over `inputs` (a reference is taken), listed in increasing id
// order. E_POINTER for a null out, E_INVALIDARG for a null set or lookup,
// E_OUTOFMEMORY. The object also answers the contextual view's IPageContent
// with the page as inline text.
HRESULT createInputSetInfoPage(IEntityInfoPage** out, ICameraSet* inputs, InputSetRowLookup lookup);

// Points the page at another set, letting go of the one before;
// E_INVALIDARG for null (the old set kept) or an object that is not such
// a page.
HRESULT setInfoPageSource(IEntityInfoPage* page, ICameraSet* inputs);

} // namespace vm
