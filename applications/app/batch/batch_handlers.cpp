/*
 * Runs a bound function as a task that reports its failure, and turns a "key=value" text into a
 * typed setting that a second task stores. parseSettingAssignment splits the text, has the
 * translator name and type it, and sends a value still typed Text through classifyText. Key and
 * value then go into a SetSettingTask, whose Invoke writes them with storeSettingValue and
 * afterwards announces the change. That task copies key and value but keeps the context as a plain
 * pointer, so the context must outlive it.
 */
#include "applications/app/batch/batch_handlers.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/text/strict_number.h"

#include <cstdio>

namespace vm {

namespace {

class BoundCallTask final : public ComObject<BoundCallTask, ITask> {
public:
    HRESULT init(BoundCall call, IProgressReportCallback* reportTo)
    {
        // Calling an empty std::function throws, so it is refused here and Invoke can call without
        // a check.
        if (!call)
            return E_INVALIDARG;
        call_ = std::move(call);
        reportTo_.retain(reportTo);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback* sink) override
    {
        // The sink chosen here serves both the call and the failure report, so one given at
        // creation replaces the invocation's sink for the call as well.
        IProgressReportCallback* target = reportTo_ ? reportTo_.get() : sink;
        return reportBoundCallFailure(target, call_(target));
    }

private:
    friend class ComObject<BoundCallTask, ITask>;
    ~BoundCallTask() override = default;
    BoundCall call_;
    Holder<IProgressReportCallback> reportTo_;
};

// Narrower than the skipping in decimalLong and classifyText, which also passes vertical tab and
// form feed.
bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

std::u16string trimmed(std::u16string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return std::u16string(text.substr(begin, end - begin));
}

// `lower` must already be in lower case: the folding is applied to `text` alone, and to A-Z only.
bool equalsFolded(std::u16string_view text, std::u16string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

std::u16string widen(const char* text)
{
    std::u16string out;
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a wrong
    // UTF-16 unit.
    for (const char* p = text; *p; ++p)
        out.push_back(static_cast<unsigned char>(*p));
    return out;
}

// The decimal conversion of the C library's 32-bit long: blanks, a sign,
// digits; saturating.
std::int32_t decimalLong(const std::u16string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    std::int64_t value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        any = true;
        // Once the value passes 2^31 further digits are dropped, so it stays far below the 64-bit
        // limit and still out of range for the clamps below. "99999999999" stops growing at
        // 9999999999 and gives INT32_MAX.
        if (value <= 0x80000000LL)
            value = value * 10 + (text[i] - u'0');
    }
    // Text without digits gives 0, which the caller tells from a real "0" by formatting the result
    // back.
    if (!any)
        return 0;
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// Tries the forms from narrowest to widest; when none fits, `value` is left untouched and so stays
// Text. `text` is taken by value because the caller passes value.text, which each assignment of a
// fresh SettingValue would otherwise wipe while it is still being read.
void classifyText(std::u16string text, SettingValue& value)
{
    if (equalsFolded(text, u"true") || equalsFolded(text, u"false")) {
        value = SettingValue{};
        value.type = SettingValue::Boolean;
        value.boolean = equalsFolded(text, u"true");
        return;
    }
    char buffer[32];
    const std::int32_t integer = decimalLong(text);
    std::snprintf(buffer, sizeof buffer, "%d", integer);
    // Only the canonical spelling counts as an integer: "42" comes back as "42", but "+42", "042"
    // and "42 " do not and go on to the next forms. An integer beyond 32 bits fails too, since its
    // clamped value prints differently.
    if (widen(buffer) == text) {
        value = SettingValue{};
        value.type = SettingValue::Int32;
        value.int32 = integer;
        return;
    }
    // An empty value stays an empty text.
    double number = 0.0;
    // Tried after the integer, so "1" becomes Int32 while "1.0", which prints back as "1", gets
    // here and becomes Double.
    if (!text.empty() && SUCCEEDED(parseDoubleStrict(text.c_str(), &number, text.size()))) {
        value = SettingValue{};
        value.type = SettingValue::Double;
        value.number = number;
        return;
    }
    const char16_t* p = text.c_str();
    while (*p == u' ' || (*p >= u'\t' && *p <= u'\r'))
        ++p;
    if (*p == u'+' || *p == u'-')
        ++p;
    const std::uint64_t unsignedValue = scanAutoBaseDigits(p, 0xFFFFFFFFull, nullptr);
    std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(unsignedValue));
    // Comparing with the whole text, not from `p`, rules out skipped blanks or a sign: "0x1f"
    // matches as 31, while "+0x1f", "0x1F" and "0x001f" stay Text. An empty text cannot match
    // either, as the formatted one starts with "0x".
    if (widen(buffer) == text) {
        value = SettingValue{};
        value.type = SettingValue::UInt32;
        value.uint32 = static_cast<std::uint32_t>(unsignedValue);
        return;
    }
}

class SetSettingTask final : public ComObject<SetSettingTask, ITask> {
public:
    HRESULT init(ApplicationContext* context, const char16_t* key, const SettingValue& value, IPropertySet* store)
    {
        if (!key)
            return E_INVALIDARG;
        // Copying the key and the value can run out of memory, which has to leave as a result
        // code, not an exception.
        return answerOutOfMemory([&] {
            context_ = context;
            key_ = key;
            value_ = value;
            store_.retain(store);
            return S_OK;
        });
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // A local holder, so a store fetched from the context is not kept in the task: each run
        // without a given store asks the context again.
        Holder<IPropertySet> store = store_;
        if (!store) {
            if (!context_)
                return E_UNEXPECTED;
            VM_RETURN_IF_FAILED(context_->getApplicationSettings(store.put()));
            if (!store)
                return E_FAIL;
        }
        const HRESULT r = storeSettingValue(store.get(), key_.c_str(), value_);
        // Stops on everything but S_OK, including the S_FALSE of a value without a type, so
        // listeners are not told of a change that was not stored.
        if (r != S_OK)
            return r;
        if (!context_)
            return S_OK;
        // Without a main window the change was heard by everyone there is.
        SettingChange change{store.get(), key_.c_str()};
        const HRESULT announced = context_->dispatchAppEvent(kAppEventSettingChanged, &change);
        // Other success codes of the dispatch are folded into S_OK; a failure is returned although
        // the value has already been stored.
        return FAILED(announced) ? announced : S_OK;
    }

private:
    friend class ComObject<SetSettingTask, ITask>;
    ~SetSettingTask() override = default;
    ApplicationContext* context_ = nullptr;
    std::u16string key_;
    SettingValue value_;
    Holder<IPropertySet> store_;
};

} // namespace

HRESULT reportBoundCallFailure(IProgressReportCallback* sink, HRESULT code)
{
    // Success codes such as S_FALSE open no stage and go back to the caller unchanged.
    if (FAILED(code) && sink) {
        sink->BeginStage(kBoundCallFailureStage, 1.0f);
        sink->EndStage(code, nullptr);
    }
    return code;
}

HRESULT createBoundCallTask(ITask** out, BoundCall call, IProgressReportCallback* reportTo)
{
    return createObject<ITask, BoundCallTask>(out, std::move(call), reportTo);
}

HRESULT parseSettingAssignment(ISettingNameTranslator* translator, const char16_t* argument, std::u16string& key,
                               SettingValue& value)
{
    if (!translator || !argument)
        return E_INVALIDARG;
    return answerOutOfMemory([&]() -> HRESULT {
        std::u16string_view text(argument);
        while (!text.empty() && isBlank(text.front()))
            text.remove_prefix(1);
        // The first "=" splits, so the value may hold more of them: "a=b=c" gives key "a" and
        // value "b=c". An empty value, as in "a=", is passed on as well.
        const std::size_t equals = text.find(u'=');
        if (equals == std::u16string_view::npos)
            return E_UNEXPECTED;
        const std::u16string publicKey = trimmed(text.substr(0, equals));
        const std::u16string valueText = trimmed(text.substr(equals + 1));
        // The stored key comes first because the translator types the value by that key, not by
        // the public one. `key` is therefore already overwritten when the value fails.
        key = translator->toStoredKey(publicKey.c_str());
        VM_RETURN_IF_FAILED(translator->valueFromText(key.c_str(), valueText.c_str(), &value));
        // A type other than Text was decided by the translator and is kept; guessing by form is
        // left to plain text.
        if (value.type == SettingValue::Text)
            classifyText(value.text, value);
        return S_OK;
    });
}

HRESULT storeSettingValue(IPropertySet* store, const char16_t* key, const SettingValue& value)
{
    if (!store || !key)
        return E_INVALIDARG;
    switch (value.type) {
    case SettingValue::None:
        // Nothing is written here, and S_FALSE lets SetSettingTask tell this from a stored value.
        return S_FALSE;
    case SettingValue::Int32:
        return store->SetInt32(key, value.int32);
    case SettingValue::UInt32:
        return store->SetUInt32(key, value.uint32);
    case SettingValue::Boolean:
        return store->SetBool(key, value.boolean ? 1 : 0);
    case SettingValue::Double:
        return store->SetDouble(key, value.number);
    case SettingValue::Text:
        return store->SetString(key, value.text.c_str());
    default:
        return E_FAIL;
    }
}

HRESULT createSetSettingTask(ITask** out, ApplicationContext* context, const char16_t* key, const SettingValue& value,
                             IPropertySet* store)
{
    return createObject<ITask, SetSettingTask>(out, context, key, value, store);
}

} // namespace vm
