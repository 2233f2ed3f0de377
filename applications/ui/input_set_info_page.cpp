/*
 * Builds an HTML table with one row for each input of a set, giving its path, width and height.
 * The set supplies only ids; the lookup turns each id into a row. The text is built anew for every
 * request, so a replaced set shows up the next time the page is written. The same object serves as
 * info page and as inline page content, and both routes end in writeInfoPage.
 */
#include "applications/ui/input_set_info_page.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/text/text_utilities.h"
#include "applications/ui/contextual_view.h"

#include <algorithm>
#include <vector>

namespace vm {

namespace {

class InputSetInfoPage final : public ComObject<InputSetInfoPage, IEntityInfoPage, IPageContent> {
public:
    HRESULT init(ICameraSet* inputs, InputSetRowLookup lookup)
    {
        // An empty lookup is refused here because writeInfoPage calls it without testing.
        if (!lookup)
            return E_INVALIDARG;
        lookup_ = std::move(lookup);
        return setSource(inputs);
    }

    HRESULT setSource(ICameraSet* inputs)
    {
        if (!inputs)
            return E_INVALIDARG;
        // Null was refused above, so once init has succeeded inputs_ stays set, and a failed
        // replacement keeps the old set.
        inputs_.retain(inputs);
        return S_OK;
    }

    // IEntityInfoPage
    std::int32_t hasInfoPage() override { return 1; }
    HRESULT writeInfoPage(IString** out) override
    {
        if (!out)
            return E_POINTER;
        std::u16string page;
        // Each step that grows the text runs inside answerOutOfMemory, whose HRESULT ends the
        // function when the step fails.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            page = kInputSetPageHeader;
            return S_OK;
        }));
        std::vector<std::uint32_t> ids;
        VM_RETURN_IF_FAILED(sortedIds(ids));
        for (std::uint32_t id : ids) {
            InputSetRow row;
            // One failed lookup gives up the whole page. out is written only at the very end, so
            // no partial table is handed out.
            VM_RETURN_IF_FAILED(lookup_(id, row));
            VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                // Characters such as & and < in a path would be read as markup, so the path is
                // escaped; the numbers consist of digits and perhaps a sign.
                page += u"<tr><td>" + escapeHtml(row.path) + u"</td><td>" + number(row.width) + u"</td><td>" +
                        number(row.height) + u"</td></tr>";
                return S_OK;
            }));
        }
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            page += kInputSetPageFooter;
            return S_OK;
        }));
        StringHolder text;
        VM_RETURN_IF_FAILED(setStringN(text, page.data(), page.size()));
        *out = text.detach();
        return S_OK;
    }
    HRESULT writeSecondPage(IString**) override { return E_FAIL; }
    void infoPageNotification(std::uint32_t, void*) override {}

    // IPageContent: the page as inline text.
    std::uint32_t GetPageKind() override { return kPageKindInline; }
    HRESULT GetInlineHtml(IString** out) override { return writeInfoPage(out); }
    HRESULT GetAddress(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT OnAppEvent(void*, std::uint32_t, void*) override { return S_OK; }

private:
    friend class ComObject<InputSetInfoPage, IEntityInfoPage, IPageContent>;
    ~InputSetInfoPage() override = default;

    // The width and height as the page's "%d" writes them.
    static std::u16string number(std::uint32_t value)
    {
        // The signed cast follows "%d": 4000 stays "4000", while 0xFFFFFFFF is written as "-1".
        const std::string digits = std::to_string(static_cast<std::int32_t>(value));
        // Digits and the minus sign are ASCII, so widening character by character gives valid
        // UTF-16.
        return std::u16string(digits.begin(), digits.end());
    }

    HRESULT sortedIds(std::vector<std::uint32_t>& out)
    {
        return answerOutOfMemory([&] {
            out.clear();
            out.reserve(inputs_->count());
            IdSetIterator it;
            for (inputs_->begin(it); it.node; it.table->next(it))
                out.push_back(it.node->key);
            // Sorting by id makes the row order independent of the order in which the set's table
            // is walked.
            std::sort(out.begin(), out.end());
            return S_OK;
        });
    }

    Holder<ICameraSet> inputs_;
    InputSetRowLookup lookup_;
};

} // namespace

HRESULT createInputSetInfoPage(IEntityInfoPage** out, ICameraSet* inputs, InputSetRowLookup lookup)
{
    return createObject<IEntityInfoPage, InputSetInfoPage>(out, inputs, std::move(lookup));
}

HRESULT setInfoPageSource(IEntityInfoPage* page, ICameraSet* inputs)
{
    // A null page or one of another class ends as E_INVALIDARG, the same answer setSource gives
    // for a null set.
    auto* own = dynamic_cast<InputSetInfoPage*>(page);
    return own ? own->setSource(inputs) : E_INVALIDARG;
}

} // namespace vm
