/*
 * Lets HTML pages call into the program: dispatchIdOf turns a method name into a dispatch id, and
 * invokeMethod checks the arguments and forwards to SetValue, GetValue or Invoke. GetValue finds
 * the id's range in kValueRows and calls the answer method of that row, which writes into an
 * already cleared variant, so returning S_OK without writing means an empty answer. The value
 * slots and the page history are the state kept here; counts, errors and window state are fetched
 * from the application context on each call.
 */
#include "applications/app/context/application_properties.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/main_window_queries.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "platform/wide_format.h"

#include <algorithm>
#include <iterator>

namespace vm {
namespace {

// The program's version as the pages show it.
constexpr std::int32_t kVersionMajor = 1;
constexpr std::int32_t kVersionMinor = 0;
constexpr std::int32_t kVersionRevision = 3;
constexpr std::int32_t kVersionBuild = 4658;
constexpr const char* kVersionTag = "VM";

// The panes and view types a page may switch between.
constexpr std::int32_t kLastPane = 12;
// Both limits are inclusive: Invoke accepts panes 0 to 12 and view types 0 to 20.
constexpr std::int32_t kLastViewType = 20;
// The help view and the other view that shows pages.
constexpr std::int32_t kHelpViewType = 16;
constexpr std::int32_t kPageViewType = 20;
// The input flag bit 259 asks about.
constexpr std::uint32_t kFlaggedInputBit = 0x2;

struct Method {
    const char16_t* name;
    std::int32_t dispatchId;
    std::uint32_t argumentCount;
};

// dispatchIdOf and invokeMethod both read this table. A new method needs a row here and a case in
// invokeMethod's switch; without the case it would land in the default branch and run as GetValue.
constexpr Method kMethods[] = {
    {u"SetValue", ApplicationProperties::kDispatchSetValue, 2},
    {u"GetValue", ApplicationProperties::kDispatchGetValue, 3},
    {u"Invoke", ApplicationProperties::kDispatchInvoke, 3},
};

char16_t foldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool sameNameFolded(const char16_t* a, const char16_t* b)
{
    for (; *a && *b; ++a, ++b)
        if (foldAscii(*a) != foldAscii(*b))
            return false;
    // The loop stops when either text ends, so equal names leave both pointers at their
    // terminators. "Get" against "GetValue" compares 0 with 'V' here and fails.
    return *a == *b;
}

// Overwrites the variant without releasing what it held, so `out` must be empty on entry; GetValue
// sees to that by clearing it. The new BSTR belongs to whoever clears the variant.
HRESULT setText(VARIANT* out, const char16_t* text)
{
    BSTR copy = SysAllocString(text ? text : u"");
    if (!copy)
        return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    out->bstrVal = copy;
    return S_OK;
}

HRESULT setUnsigned(VARIANT* out, std::uint32_t value)
{
    out->vt = VT_UI4;
    out->ulVal = value;
    return S_OK;
}

// Also carries the HRESULTs of SetValue and Invoke to the page, where E_FAIL arrives as
// -2147467259.
HRESULT setSigned(VARIANT* out, std::int32_t value)
{
    out->vt = VT_I4;
    out->lVal = value;
    return S_OK;
}

HRESULT setBool(VARIANT* out, bool value)
{
    out->vt = VT_BOOL;
    // VARIANT_TRUE is -1 and not 1, so the bool cannot be stored as it is.
    out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// The integer a page passed: the integer types as they are, a double only
// when it is a whole number in range.
bool integerOf(const VARIANT& v, std::int32_t* out)
{
    // Types not listed, such as texts and empty variants, are refused and not converted, and `out`
    // is then left untouched.
    switch (v.vt) {
    case VT_I2:
        *out = v.iVal;
        return true;
    case VT_I4:
    case VT_INT:
        *out = v.lVal;
        return true;
    // A value above 2147483647 keeps its bits and turns negative: 4294967295 reads as -1. The cast
    // back in Invoke's postCommand call restores it.
    case VT_UI4:
    case VT_UINT:
        *out = static_cast<std::int32_t>(v.ulVal);
        return true;
    case VT_BOOL:
        *out = v.boolVal ? 1 : 0;
        return true;
    case VT_R8:
        // The range test must come first, because casting an out-of-range double to an integer is
        // undefined. It is written negated so that a NaN, which fails both comparisons, is
        // refused. 3.0 gives 3; 3.5 truncates to 3, differs and is refused.
        if (!(v.dblVal >= -2147483648.0 && v.dblVal <= 2147483647.0) ||
            v.dblVal != static_cast<double>(static_cast<std::int32_t>(v.dblVal)))
            return false;
        *out = static_cast<std::int32_t>(v.dblVal);
        return true;
    default:
        return false;
    }
}

} // namespace

// GetValue takes the first row whose inclusive range holds the id, so ranges must not overlap. A
// range may cover ids that have no answer, such as 258; the answer method has to filter those out
// itself.
const ApplicationProperties::ValueRow ApplicationProperties::kValueRows[] = {
    {kPropertyVersion, kPropertyVersion, &ApplicationProperties::answerVersion},
    {kPropertyFirstSlot, kPropertyLastSlot, &ApplicationProperties::answerSlot},
    {kPropertyEmptyText, kPropertyEmptyText, &ApplicationProperties::answerEmptyText},
    {kPropertyHistoryBack, kPropertyHistoryTop, &ApplicationProperties::answerHistory},
    {kPropertyErrorCode, kPropertyErrorDetail, &ApplicationProperties::answerError},
    {kPropertyHelpViewShown, kPropertyModeFlag, &ApplicationProperties::answerWindow},
    {kPropertyInputCount, kPropertyAnyFlaggedInput, &ApplicationProperties::answerInputs},
    {kPropertyControlPointCount, kPropertyControlPointCount, &ApplicationProperties::answerControlPoints},
    {kPropertyDistanceCount, kPropertyDistanceCount, &ApplicationProperties::answerControlPoints},
    {kPropertyComponentCount, kPropertyRegionBox, &ApplicationProperties::answerComponents},
};

ApplicationProperties::~ApplicationProperties()
{
    // A VARIANT has no destructor of its own, so texts and references kept in the slots would leak
    // without this.
    for (VARIANT& slot : slots_)
        VariantClear(&slot);
}

HRESULT ApplicationProperties::SetValue(std::int32_t id, const VARIANT& value)
{
    // Ids are shifted by one: id 2 goes to slots_[1] and id 79 to slots_[78], the last element.
    // VariantCopy releases the slot's former value.
    if (id >= kPropertyFirstSlot && id <= kPropertyLastSlot)
        return VariantCopy(&slots_[id - 1], &value);
    if (id != kPropertyHistoryBack || value.vt != VT_BSTR)
        return E_FAIL;
    // A null BSTR counts as an empty string, so it is recorded as an empty entry and not
    // dereferenced.
    const char16_t* page = value.bstrVal ? value.bstrVal : u"";
    return answerOutOfMemory([&] {
        // Made before the history changes, so a failure leaves it as it was.
        std::u16string entry(page);
        // With room for one more entry secured here, the erase and the push below need no
        // allocation that could fail halfway.
        history_.reserve(history_.size() + 1);
        // Each page stays in the history once, at its latest visit: A, B, C followed by a visit to
        // A becomes B, C, A.
        history_.erase(std::remove(history_.begin(), history_.end(), entry), history_.end());
        history_.push_back(std::move(entry));
        return S_OK;
    });
}

HRESULT ApplicationProperties::GetValue(std::int32_t id, std::int32_t a, std::int32_t b, VARIANT* out)
{
    if (!out)
        return E_POINTER;
    // VariantClear reads the variant's type, so the caller must pass an initialised one.
    VariantClear(out);
    for (const ValueRow& row : kValueRows)
        if (id >= row.first && id <= row.last)
            return (this->*row.answer)(id, a, b, out);
    // An id outside the table's ranges is not an error; the page gets an empty value.
    return S_OK;
}

HRESULT ApplicationProperties::answerVersion(std::int32_t, std::int32_t, std::int32_t, VARIANT* out)
{
    char16_t text[64];
    // Gives "Version 1.0.3.4658 VM."; the tag is a narrow string, hence %S in a wide format.
    if (formatText(text, std::size(text), u"Version %d.%d.%d.%d %S.", kVersionMajor, kVersionMinor, kVersionRevision,
                   kVersionBuild, kVersionTag) < 0)
        return E_FAIL;
    return setText(out, text);
}

HRESULT ApplicationProperties::answerSlot(std::int32_t id, std::int32_t, std::int32_t, VARIANT* out)
{
    // A slot that was never set is still zero-initialised, which is VT_EMPTY, so the page reads an
    // empty value.
    return VariantCopy(out, &slots_[id - 1]);
}

HRESULT ApplicationProperties::answerEmptyText(std::int32_t, std::int32_t, std::int32_t, VARIANT* out)
{
    return setText(out, u"");
}

HRESULT ApplicationProperties::answerHistory(std::int32_t id, std::int32_t, std::int32_t, VARIANT* out)
{
    if (id == kPropertyHistoryTop)
        return setText(out, history_.empty() ? kHelpStartPage : history_.back().c_str());
    // Back: the page shown now goes, and the one before it (which the help
    // view opens and records again).
    if (!history_.empty())
        history_.pop_back();
    // With a single entry the pop above has emptied the history. Otherwise, from A, B, C it
    // dropped C; B is answered and dropped as well, leaving A, and the help view's new record of B
    // makes it A, B.
    if (history_.empty())
        return setText(out, kHelpStartPage);
    const HRESULT hr = setText(out, history_.back().c_str());
    // The entry goes only once its text has been made; on failure it stays on top.
    if (SUCCEEDED(hr))
        history_.pop_back();
    // A history that emptied to under half of what it held gives the room back.
    if (history_.size() < history_.capacity() / 2)
        (void)answerOutOfMemory([&] {
            // Shrinking may itself allocate and fail. The answer is already in `out`, so the
            // failure is ignored and the history just keeps its larger block.
            history_.shrink_to_fit();
            return S_OK;
        });
    return hr;
}

HRESULT ApplicationProperties::answerError(std::int32_t id, std::int32_t, std::int32_t, VARIANT* out)
{
    IProcessingStatus* tracker = context_.progressTracker();
    if (!tracker)
        return S_OK;
    // Unsigned, so a code with the top bit set reaches the page as a positive number: 0x80004005
    // reads as 2147500037.
    if (id == kPropertyErrorCode)
        return setUnsigned(out, static_cast<std::uint32_t>(tracker->GetErrorCode()));
    StringHolder text;
    // The table row admits 96 to 98 and 96 is answered above, so only the text and the detail are
    // left. A failed fetch gives an empty answer, not an error.
    const HRESULT hr = id == kPropertyErrorText ? tracker->GetErrorText(text.put())
                                                : tracker->GetErrorDetail(text.put());
    if (FAILED(hr))
        return S_OK;
    return setText(out, stringText(text));
}

HRESULT ApplicationProperties::answerWindow(std::int32_t id, std::int32_t, std::int32_t, VARIANT* out)
{
    IMainWindowQueries* window = context_.mainWindowQueries();
    if (!window || !window->hasMainWindow())
        return S_OK;
    const std::int16_t mode = window->modeFlag();
    if (id == kPropertyModeFlag) {
        out->vt = VT_I2;
        out->iVal = mode;
        return S_OK;
    }
    const std::int32_t view = window->currentViewType();
    // A help view counts as shown only while the mode flag is 0; view type 16 with mode 1 answers
    // false.
    return setBool(out, mode == 0 && (view == kHelpViewType || view == kPageViewType));
}

HRESULT ApplicationProperties::answerInputs(std::int32_t id, std::int32_t, std::int32_t, VARIANT* out)
{
    ISfmPipeline* front = context_.sfmPipeline();
    // Without a pipeline the count is 0, so the answers are 0 or false and not empty, and the loop
    // below never touches the null pointer.
    const std::uint32_t count = front ? front->getInputCount() : 0;
    if (id == kPropertyInputCount)
        return setUnsigned(out, count);
    // Lets go of id 258, which lies inside the table row but has no answer.
    if (id != kPropertyLaserScanCount && id != kPropertyAnyFlaggedInput)
        return S_OK;
    std::uint32_t scans = 0;
    bool flagged = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<ISfmInput> input;
        if (FAILED(front->getInput(i, input.put())) || !input)
            continue;
        GUID kind{};
        if (SUCCEEDED(input->getClassId(&kind)) && kind == kLaserScanInputType)
            ++scans;
        if (input->getInputFlags() & kFlaggedInputBit)
            flagged = true;
    }
    return id == kPropertyLaserScanCount ? setUnsigned(out, scans) : setBool(out, flagged);
}

HRESULT ApplicationProperties::answerControlPoints(std::int32_t id, std::int32_t, std::int32_t, VARIANT* out)
{
    IControlPointStore* store = context_.controlPointStore();
    // Unlike the input counts, a missing store gives an empty value and not 0.
    if (!store)
        return S_OK;
    return setUnsigned(out, id == kPropertyControlPointCount ? store->getControlPointCount()
                                                             : store->getDistanceConstraintCount());
}

HRESULT ApplicationProperties::answerComponents(std::int32_t id, std::int32_t a, std::int32_t, VARIANT* out)
{
    switch (id) {
    case kPropertyComponentCount:
        return setSigned(out, context_.getComponentCount());
    case kPropertyCurrentComponent:
        return setSigned(out, context_.currentComponentIndex());
    case kPropertyRegionBox: {
        IMainWindowQueries* window = context_.mainWindowQueries();
        // `a` is the component index. One outside the list gives an empty answer, which a page can
        // tell apart from false.
        if (!window || !window->hasMainWindow() || a < 0 || a >= context_.getComponentCount())
            return S_OK;
        return setBool(out, window->hasRegionBox(a));
    }
    case kPropertyComponentCameras:
    case kPropertyComponentModels:
    case kPropertyComponentOrthos:
        break;
    default:
        // The model and entry figures have no source among the entries yet.
        return S_OK;
    }
    // A negative index would name the current component in the list's own
    // calls; a page asks for a numbered one.
    if (a < 0)
        return S_OK;
    // An index past the end makes getComponent fail, which turns into an empty answer here.
    Holder<IComponentEntry> entry;
    if (FAILED(context_.getComponent(a, entry.put())) || !entry)
        return S_OK;
    if (id == kPropertyComponentModels)
        return setUnsigned(out, entry->getModelCount());
    if (id == kPropertyComponentOrthos)
        return setUnsigned(out, entry->getOrthoProjectionCount());
    // Models and projections are counted by the entry, cameras by the component behind it, hence
    // this second look-up.
    Holder<IComponent> component;
    if (FAILED(entry->getComponent(component.put())) || !component)
        return S_OK;
    return setUnsigned(out, component->getCameraCount());
}

HRESULT ApplicationProperties::Invoke(std::int32_t id, const VARIANT& a, const VARIANT& b)
{
    switch (id) {
    case kActionClearHistory:
        history_.clear();
        return S_OK;
    case kActionScriptTask:
        // The pages' script task comes with the control-point scripting.
        return E_NOTIMPL;
    case kActionApplyLayout:
    case kActionSetViewType:
    case kActionPostCommand:
        break;
    default:
        return E_FAIL;
    }
    IMainWindowQueries* window = context_.mainWindowQueries();
    if (!window)
        return E_NOTIMPL;
    // The hook can exist while its window does not. Layout and view requests then fail, while a
    // command is dropped with S_OK.
    const bool shown = window->hasMainWindow();
    std::int32_t first = 0;
    std::int32_t second = 0;
    if (id == kActionApplyLayout) {
        if (!shown)
            return E_FAIL;
        return integerOf(a, &first) ? window->applyLayout(first) : E_INVALIDARG;
    }
    if (id == kActionSetViewType) {
        if (!shown)
            return E_FAIL;
        // S_OK means the request was taken, not that the view changed: bad arguments are ignored,
        // and so is the window's own result.
        if (integerOf(a, &first) && integerOf(b, &second) && first >= 0 && first <= kLastPane && second >= 0 &&
            second <= kLastViewType)
            (void)window->setContextViewType(first, second);
        return S_OK;
    }
    // A command for a window that is gone is dropped.
    if (shown && integerOf(a, &first))
        (void)window->postCommand(static_cast<std::uint32_t>(first));
    return S_OK;
}

HRESULT ApplicationProperties::dispatchIdOf(const char16_t* name, std::int32_t* out)
{
    if (!name || !out)
        return E_INVALIDARG;
    for (const Method& method : kMethods)
        if (sameNameFolded(name, method.name))
            return *out = method.dispatchId, S_OK;
    return E_FAIL;
}

HRESULT ApplicationProperties::invokeMethod(std::int32_t dispatchId, const VARIANT* arguments, std::uint32_t count,
                                            VARIANT* result)
{
    if (!result)
        return E_POINTER;
    VariantClear(result);
    const Method* method = nullptr;
    for (const Method& m : kMethods)
        if (m.dispatchId == dispatchId)
            method = &m;
    // The count has to match before any argument is read, since the code below indexes up to
    // arguments[2].
    if (!method || count != method->argumentCount || !arguments)
        return E_INVALIDARG;
    std::int32_t id = 0;
    if (!integerOf(arguments[0], &id))
        return E_INVALIDARG;
    switch (dispatchId) {
    case kDispatchSetValue:
        // The inner HRESULT becomes the page's value while this call itself succeeds: SetValue
        // with id 500 returns S_OK here, with E_FAIL inside `result`.
        return setSigned(result, SetValue(id, arguments[1]));
    case kDispatchInvoke:
        return setSigned(result, Invoke(id, arguments[1], arguments[2]));
    // Only GetValue gets this far, as the table look-up refused unknown ids. Both extra arguments
    // must be integers even for ids that ignore them.
    default: {
        std::int32_t a = 0;
        std::int32_t b = 0;
        if (!integerOf(arguments[1], &a) || !integerOf(arguments[2], &b))
            return E_INVALIDARG;
        return GetValue(id, a, b, result);
    }
    }
}

} // namespace vm
