/*
 * Supplies two template data providers: one with the basics of the language (conditions, loops,
 * folds, includes, text rewriting, extra files) and one that exposes a property set. Registration
 * binds names to memory and callbacks owned by the provider, so a provider must outlive its use by
 * the context. A typical call makes its argument text the context's source, reads the leading
 * arguments, and expands the rest into the output or takes that output back to change it. Declared
 * and rebound values live in each provider's ValueStore, because the context holds pointers to
 * them.
 */
#include "applications/app/exports/template_functions.h"

#include "applications/app/exports/template_exporter.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/temporary_file_write.h"
#include "platform/wide_text.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <new>
#include <string>
#include <sys/time.h>
#include <vector>

namespace vm {

namespace {

constexpr std::uint64_t kMaxIncludeBytes = 256ull << 20;
// Limit of 2,147,483,648 passes for one For call, checked before the loop starts, so that a tiny
// step over a wide range is refused instead of running on.
constexpr std::uint64_t kMaxForPasses = 1ull << 31;

bool isBlankChar(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

bool isNumeric(TemplateValueType t)
{
    return t == TemplateValueType::Float || t == TemplateValueType::Double || t == TemplateValueType::Int32 ||
           t == TemplateValueType::UInt32;
}

// Reads a number or bool as a double, which holds 32-bit integers exactly. Only Double carries its
// value in the object; the other kinds are read through ref, which must not be null. Text and
// other kinds give 0, so callers check the type first.
double numberOf(const TemplateValue& v)
{
    switch (v.type) {
    case TemplateValueType::Double:
        return v.number;
    case TemplateValueType::Float:
        return *static_cast<const float*>(v.ref);
    case TemplateValueType::Int32:
        return *static_cast<const std::int32_t*>(v.ref);
    case TemplateValueType::UInt32:
        return *static_cast<const std::uint32_t*>(v.ref);
    case TemplateValueType::Bool:
        return *static_cast<const std::uint8_t*>(v.ref) ? 1.0 : 0.0;
    default:
        return 0.0;
    }
}

// Takes back what the output received from `mark` on.
std::string takeOutput(TemplateContext* c, std::uint64_t mark)
{
    // mark is an earlier size of the same output. Cutting back to it keeps what enclosing calls
    // have already written.
    std::string bytes(c->output8.size() - mark, '\0');
    c->output8.read(mark, bytes.data(), bytes.size());
    c->output8.truncate(mark);
    return bytes;
}

// Expands the rest of the source and hands back the bytes it produced,
// leaving the output as it was.
HRESULT expandBody(TemplateContext* c, std::string* bytes)
{
    // The bytes are taken back on failure as well, so a half expanded body does not stay in the
    // output.
    const std::uint64_t mark = c->output8.size();
    const HRESULT hr = expandTemplateToBytes(c);
    *bytes = takeOutput(c, mark);
    return hr;
}

HRESULT writeBytes(TemplateContext* c, const std::string& bytes)
{
    return writeTemplateText(c, bytes.data(), std::uint64_t(bytes.size()));
}

std::u16string resolveAgainst(const std::u16string& folder, const std::u16string& name)
{
    // Plain joining: the folder must already end in a separator, as the job's filePath does when
    // it is not empty. Names that start with a separator are used as they are.
    if (name.empty() || name[0] == u'/' || name[0] == u'\\' || folder.empty())
        return name;
    return folder + name;
}

// Values copied for declared variables, freed with the provider.
class ValueStore {
public:
    // Gives back the references that copy took on string objects; the other containers free their
    // own memory.
    ~ValueStore()
    {
        for (IString* s : strings_)
            if (s)
                s->Release();
    }

    // Copies one value and returns an address for a variable binding. The address must hold until
    // the store is destroyed, whatever is added later. Kinds not listed fail with E_UNEXPECTED.
    HRESULT copy(const TemplateValue& v, const void** storage)
    {
        std::uint64_t bytes = 0;
        const void* from = v.ref;
        switch (v.type) {
        case TemplateValueType::Double:
            bytes = 8;
            // A Double sits in the value object itself and has no ref to copy from.
            from = &v.number;
            break;
        case TemplateValueType::Float:
        case TemplateValueType::Int32:
        case TemplateValueType::UInt32:
            bytes = 4;
            break;
        case TemplateValueType::Bool:
            bytes = 1;
            break;
        case TemplateValueType::DateTime:
            bytes = sizeof(TemplateDateTime);
            break;
        case TemplateValueType::NarrowText:
            bytes = std::strlen(v.ref ? static_cast<const char*>(v.ref) : "") + 1;
            break;
        case TemplateValueType::WideText:
            bytes = 2 * (textLength(v.ref ? static_cast<const char16_t*>(v.ref) : u"") + 1);
            break;
        case TemplateValueType::StringObject: {
            IString* const* slot = static_cast<IString* const*>(v.ref);
            IString* s = slot ? *slot : nullptr;
            if (s)
                s->AddRef();
            // The binding needs the address of a pointer, so the pointer is kept in a slot of its
            // own, even when it is null.
            strings_.push_back(s);
            *storage = &strings_.back();
            return S_OK;
        }
        default:
            return E_UNEXPECTED;
        }
        // The limit includes the terminator: at most 1023 narrow characters, or 511 wide ones, as
        // 2 * (511 + 1) = 1024.
        if (bytes > 1024)
            return E_UNEXPECTED;
        // Rounded up to whole 8-byte words, which also aligns the block for a double: 13 bytes
        // take (13 + 7) / 8 = 2 words. The zeros matter when ref is null, since the untouched
        // block then reads as an empty text or 0.
        blocks_.emplace_back((bytes + 7) / 8, 0);
        void* block = blocks_.back().data();
        if (v.ref || v.type == TemplateValueType::Double)
            std::memcpy(block, from, bytes);
        *storage = block;
        return S_OK;
    }

    // A binding refers to its name by pointer, so names parsed from a call are copied here to
    // outlast the call.
    const char* keepName(const char* name)
    {
        names_.emplace_back(name);
        return names_.back().c_str();
    }
    const char16_t* keepText(std::u16string text)
    {
        texts_.push_back(std::move(text));
        return texts_.back().c_str();
    }

private:
    // Deques, because adding at the end leaves existing elements where they are. In a vector,
    // growth would move short strings, whose characters lie inside the object, and break the
    // pointers handed out.
    std::deque<std::vector<std::uint64_t>> blocks_;
    std::deque<IString*> strings_;
    std::deque<std::string> names_;
    std::deque<std::u16string> texts_;
};

// Assigns a value to a bound variable: in place for the same numeric or
// bool kind, else rebound to a copy with the value's kind.
HRESULT assignVariable(TemplateContext* c, ValueStore& store, const char* name, const TemplateValue& value)
{
    TemplateVariableBinding binding;
    VM_RETURN_IF_FAILED(findTemplateVariable(c, name, &binding));
    const auto type = static_cast<TemplateValueType>(*binding.type);
    // Writing in place changes the very memory the variable was bound to, for instance the counter
    // of a real-valued For. An Int32 variable given a UInt32 value does not match and takes the
    // copying path below.
    if (type == value.type && *binding.storage) {
        void* target = const_cast<void*>(*binding.storage);
        const double x = numberOf(value);
        switch (type) {
        case TemplateValueType::Double:
            *static_cast<double*>(target) = x;
            return S_OK;
        case TemplateValueType::Float:
            *static_cast<float*>(target) = static_cast<float>(x);
            return S_OK;
        case TemplateValueType::Int32:
            *static_cast<std::int32_t*>(target) = *static_cast<const std::int32_t*>(value.ref);
            return S_OK;
        case TemplateValueType::UInt32:
            *static_cast<std::uint32_t*>(target) = *static_cast<const std::uint32_t*>(value.ref);
            return S_OK;
        case TemplateValueType::Bool:
            *static_cast<std::uint8_t*>(target) = *static_cast<const std::uint8_t*>(value.ref);
            return S_OK;
        default:
            break;
        }
    }
    const void* storage = nullptr;
    // Copied before the binding is touched, so a value that cannot be stored leaves the variable
    // with its old type and storage.
    VM_RETURN_IF_FAILED(store.copy(value, &storage));
    *binding.type = static_cast<std::uint32_t>(value.type);
    *binding.storage = storage;
    return S_OK;
}

// A value argument: a quoted text when it begins with a quote, else an
// expression.
HRESULT readValueArgument(TemplateContext* c, PagedStore<char>& scratch, bool escapes, TemplateValue* value)
{
    skipTemplateBlanks(c);
    if (peekTemplateChar(c) == u'"')
        return parseTemplateString(c, value, scratch, escapes);
    return readTemplateArgument(c, value);
}

enum class Comparison { None, Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual };

HRESULT readConditionOperand(TemplateContext* c, TemplateValue* v, PagedStore<char>& scratch)
{
    VM_RETURN_IF_FAILED(skipTemplateBlanks(c));
    if (peekTemplateChar(c) == u'"')
        return parseTemplateString(c, v, scratch, false);
    return readTemplateArgument(c, v);
}

// order is negative, zero or positive for a before, equal to or after b. The default case serves
// NotEqual; None does not arrive here, as a condition without an operator is answered earlier.
bool holds(Comparison op, int order)
{
    switch (op) {
    case Comparison::Less:
        return order < 0;
    case Comparison::LessEqual:
        return order <= 0;
    case Comparison::Greater:
        return order > 0;
    case Comparison::GreaterEqual:
        return order >= 0;
    case Comparison::Equal:
        return order == 0;
    default:
        return order != 0;
    }
}

bool isConditionNumber(TemplateValueType t) { return isNumeric(t) || t == TemplateValueType::Bool; }

template <class Char>
int compareTexts(const Char* a, const Char* b)
{
    using U = std::make_unsigned_t<Char>;
    // A null text compares as an empty one.
    static const Char kEmpty[1] = {0};
    a = a ? a : kEmpty;
    b = b ? b : kEmpty;
    for (;; ++a, ++b) {
        // Compared as unsigned units, so a byte such as 0xC3 sorts after 'z' (0x7A) even where
        // char is signed.
        const U x = static_cast<U>(*a), y = static_cast<U>(*b);
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
}

} // namespace

// Reads one operand, or two with an operator between them, and stops after the condition so that
// the caller can expect its comma. For 3 <= 4 the operator is LessEqual, the order is -1 and the
// result is true. An unsupported pair of types fails instead of counting as false.
HRESULT readTemplateCondition(TemplateContext* c, PagedStore<char>& scratch, bool* result)
{
    if (!c || !result)
        return E_POINTER;
    TemplateValue lhs;
    VM_RETURN_IF_FAILED(readConditionOperand(c, &lhs, scratch));
    skipTemplateBlanks(c);
    Comparison op = Comparison::None;
    const char16_t first = peekTemplateChar(c);
    // One character and an optional '='. Only '<' and '>' may stand alone; a single '=' or '!' is
    // an invalid argument.
    if (first == u'<' || first == u'>' || first == u'=' || first == u'!') {
        ++c->position;
        const bool eq = peekTemplateChar(c) == u'=';
        if (eq)
            ++c->position;
        if (first == u'<')
            op = eq ? Comparison::LessEqual : Comparison::Less;
        else if (first == u'>')
            op = eq ? Comparison::GreaterEqual : Comparison::Greater;
        else if (!eq)
            return E_INVALIDARG;
        else
            op = first == u'=' ? Comparison::Equal : Comparison::NotEqual;
    }
    if (lhs.type == TemplateValueType::StringObject)
        return E_UNEXPECTED;
    // Without an operator a number is true only above 0, so -1 and NaN are false, and a text is
    // true when it has at least one character.
    if (op == Comparison::None) {
        if (isConditionNumber(lhs.type))
            *result = numberOf(lhs) > 0.0;
        else if (lhs.type == TemplateValueType::NarrowText)
            *result = lhs.ref && *static_cast<const char*>(lhs.ref);
        else if (lhs.type == TemplateValueType::WideText)
            *result = lhs.ref && *static_cast<const char16_t*>(lhs.ref);
        else
            return E_UNEXPECTED;
        return S_OK;
    }
    TemplateValue rhs;
    VM_RETURN_IF_FAILED(readConditionOperand(c, &rhs, scratch));
    // Mixed number kinds meet as doubles, so -1 is less than 4294967295 with no wrap to unsigned.
    // A Float 0.1 and a Double 0.1 are not equal, since the float was rounded before it was
    // widened.
    if (isConditionNumber(lhs.type) && isConditionNumber(rhs.type)) {
        const double a = numberOf(lhs), b = numberOf(rhs);
        // NaN is neither below nor above anything, so the order below would come out as 0 and pass
        // for equal. Here only != holds.
        if (std::isnan(a) || std::isnan(b))
            *result = op == Comparison::NotEqual;
        else
            *result = holds(op, a < b ? -1 : (a > b ? 1 : 0));
        return S_OK;
    }
    // Texts compare only within one character width; a narrow text against a wide one ends in the
    // E_UNEXPECTED below.
    if (lhs.type == TemplateValueType::NarrowText && rhs.type == TemplateValueType::NarrowText) {
        *result = holds(op, compareTexts(static_cast<const char*>(lhs.ref), static_cast<const char*>(rhs.ref)));
        return S_OK;
    }
    if (lhs.type == TemplateValueType::WideText && rhs.type == TemplateValueType::WideText) {
        *result = holds(op, compareTexts(static_cast<const char16_t*>(lhs.ref), static_cast<const char16_t*>(rhs.ref)));
        return S_OK;
    }
    return E_UNEXPECTED;
}

namespace {

class BaseTemplateFunctions final : public ComObject<BaseTemplateFunctions, PlainTemplateDataProvider> {
public:
    // Keeps a copy of the job, since registerFunctions binds variables straight to the characters
    // of its fileName and filePath. It therefore has to run before registerFunctions, and those
    // strings must not change while the bindings are in use.
    HRESULT Prepare(const TemplateJob& job) override
    {
        job_.eulerOrder = job.eulerOrder;
        std::memcpy(job_.eulerFormat, job.eulerFormat, 4);
        job_.body = job.body;
        job_.fileName = job.fileName;
        job_.filePath = job.filePath;
        job_.attachments = job.attachments;
        job_.progress = job.progress;
        return S_OK;
    }
    float expandWeight() override { return 0.5f; }
    // Binds the job's variables and the built-in functions to c and remembers c for the calls that
    // follow. An attachments folder whose path cannot be read counts as none, and both attachment
    // variables are then empty.
    HRESULT registerFunctions(TemplateContext* c) override
    {
        if (!c)
            return E_INVALIDARG;
        c_ = c;
        std::u16string attachment;
        if (job_.attachments) {
            StringHolder path;
            if (SUCCEEDED(job_.attachments->GetPath(path.put())) && stringText(path)) {
                attachment = stringText(path);
                if (!attachment.empty() && attachment.back() != u'/' && attachment.back() != u'\\')
                    attachment.push_back(u'/');
            }
        }
        setDateTime();
        // Computed only with an attachments folder. If one of the two paths is absolute and the
        // other relative there is no answer, and registration fails.
        std::u16string relative;
        if (!attachment.empty())
            VM_RETURN_IF_FAILED(relativeFolderPath(job_.filePath, attachment, relative));
        VM_RETURN_IF_FAILED(setString(attachmentPath_, attachment.c_str()));
        VM_RETURN_IF_FAILED(setString(relAttachmentPath_, relative.c_str()));
        VM_RETURN_IF_FAILED(formatString(appVersion_, u"%i.%i.%i.%i %s", 1, 0, 3, 4658, u"VM"));
        VM_RETURN_IF_FAILED(
            registerTemplateVariable(c, "dateTime", std::uint32_t(TemplateValueType::DateTime), &dateTime_));
        VM_RETURN_IF_FAILED(
            registerTemplateVariable(c, "fileName", std::uint32_t(TemplateValueType::WideText), job_.fileName.c_str()));
        VM_RETURN_IF_FAILED(
            registerTemplateVariable(c, "filePath", std::uint32_t(TemplateValueType::WideText), job_.filePath.c_str()));
        VM_RETURN_IF_FAILED(registerStringVariable(c, "appVersion", appVersion_));
        VM_RETURN_IF_FAILED(registerStringVariable(c, "attachmentPath", attachmentPath_));
        VM_RETURN_IF_FAILED(registerStringVariable(c, "relAttachmentPath", relAttachmentPath_));
        struct Entry {
            const char* name;
            HRESULT (BaseTemplateFunctions::*call)(const void*, std::uint64_t);
        };
        static const Entry kEntries[] = {
            {"WriteFile", &BaseTemplateFunctions::writeFile},
            {"Ifdef", &BaseTemplateFunctions::ifdef},
            {"Ifndef", &BaseTemplateFunctions::ifndef},
            {"If", &BaseTemplateFunctions::ifCall},
            {"Min", &BaseTemplateFunctions::minCall},
            {"Max", &BaseTemplateFunctions::maxCall},
            {"For", &BaseTemplateFunctions::forCall},
            {"Set", &BaseTemplateFunctions::setCall},
            {"Sum", &BaseTemplateFunctions::sumCall},
            {"Prod", &BaseTemplateFunctions::prodCall},
            {"Declare", &BaseTemplateFunctions::declare},
            {"Include", &BaseTemplateFunctions::include},
            {"EscapeBackslashes", &BaseTemplateFunctions::escapeBackslashes},
            {"EscapeSpaces", &BaseTemplateFunctions::escapeSpaces},
            {"Replace", &BaseTemplateFunctions::replace},
        };
        calls_.clear();
        calls_.reserve(std::size(kEntries));
        // All records are in place before the next loop hands out their addresses as user data; a
        // vector that grew in between would move them.
        for (const Entry& e : kEntries)
            calls_.push_back(Call{this, e.call});
        for (std::size_t i = 0; i < std::size(kEntries); ++i)
            VM_RETURN_IF_FAILED(registerTemplateFunction(c, kEntries[i].name, dispatch, &calls_[i]));
        return S_OK;
    }

private:
    // Ties a provider object to one of its methods, because the context calls back with a single
    // untyped pointer.
    struct Call {
        BaseTemplateFunctions* self;
        HRESULT (BaseTemplateFunctions::*call)(const void*, std::uint64_t);
    };
    // The one callback shared by all functions of this provider: it recovers the Call from the
    // user data and runs its method on its object.
    static HRESULT dispatch(const void* arguments, std::uint64_t length, void* userData, const TemplateFunctionEntry*)
    {
        auto* call = static_cast<Call*>(userData);
        return (call->self->*call->call)(arguments, length);
    }

    HRESULT registerStringVariable(TemplateContext* c, const char* name, StringHolder& holder)
    {
        // The variable is bound to the address of a string pointer. The slot takes no reference,
        // so the StringHolder member must keep the same string while the variable is in use; the
        // deque keeps earlier slots in place.
        slots_.push_back(holder.get());
        return registerTemplateVariable(c, name, std::uint32_t(TemplateValueType::StringObject), &slots_.back());
    }

    void setDateTime()
    {
        // Read once at registration, so dateTime has the same value throughout one expansion.
        timeval now{};
        gettimeofday(&now, nullptr);
        std::tm local{};
        const std::time_t seconds = now.tv_sec;
        localtime_r(&seconds, &local);
        // std::tm counts years from 1900 and months from 0, hence the two additions. The weekday
        // stands between month and day, and microseconds are cut to milliseconds: 999,999 gives
        // 999.
        dateTime_ = TemplateDateTime{std::uint16_t(local.tm_year + 1900), std::uint16_t(local.tm_mon + 1),
                                     std::uint16_t(local.tm_wday),        std::uint16_t(local.tm_mday),
                                     std::uint16_t(local.tm_hour),        std::uint16_t(local.tm_min),
                                     std::uint16_t(local.tm_sec),         std::uint16_t(now.tv_usec / 1000)};
    }

    // Reads a quoted narrow text with escapes off. It serves for variable names and for the two
    // texts of Replace.
    HRESULT readName(TemplateValue* name)
    {
        VM_RETURN_IF_FAILED(skipTemplateBlanks(c_));
        VM_RETURN_IF_FAILED(parseTemplateString(c_, name, scratch_, false));
        if (name->type != TemplateValueType::NarrowText)
            return E_UNEXPECTED;
        return S_OK;
    }

    // Expands the whole argument first, so the file name may itself come from template calls, and
    // then splits the resulting bytes. From "a.txt", hi the name is a.txt and the content is
    // everything after the comma, with its leading blank. Text without a quoted name and a comma
    // writes no file and still succeeds.
    HRESULT writeFile(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = c_;
        const std::uint64_t mark = c->output8.size();
        setTemplateSource(c, arguments, length);
        const HRESULT expanded = expandTemplateToBytes(c);
        const std::string bytes = takeOutput(c, mark);
        // Checked after the output was taken back, so a failed expansion leaves nothing behind in
        // the main output.
        VM_RETURN_IF_FAILED(expanded);
        std::size_t i = 0;
        auto blanks = [&] {
            while (i < bytes.size() && isBlankChar(char16_t(static_cast<unsigned char>(bytes[i]))))
                ++i;
        };
        blanks();
        if (i >= bytes.size() || bytes[i] != '"')
            return S_OK;
        // The increment steps over the opening quote, so close - i is the length of the name in
        // bytes, at most 1020.
        const std::size_t close = bytes.find('"', ++i);
        if (close == std::string::npos || close - i > 1020)
            return S_OK;
        const std::u16string name = utf8ToUtf16(std::string_view(bytes).substr(i, close - i));
        i = close + 1;
        blanks();
        if (i >= bytes.size() || bytes[i] != ',')
            return S_OK;
        ++i;
        // A relative name is placed in the folder of the main output.
        const std::u16string path = resolveAgainst(job_.filePath, name);
        // Written beside the target and moved over it, in writes of at most
        // 64 KiB; a short write fails.
        const HRESULT hr = writeFileThroughTemporary(path.c_str(), [&](IStream* file) -> HRESULT {
            for (std::size_t at = i; at < bytes.size();) {
                const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - at, 65536));
                std::uint32_t written = 0;
                VM_RETURN_IF_FAILED(file->Write(bytes.data() + at, n, &written));
                if (written != n)
                    return E_FAIL;
                at += n;
            }
            return S_OK;
        });
        // Reported here and also returned. The message shows the name as the template gave it, not
        // the resolved path.
        if (FAILED(hr) && job_.progress) {
            StringHolder message;
            (void)formatString(message, u"Could not output file \"%s\"", name.c_str());
            job_.progress->ReportError(hr, textArgument(stringText(message)), nullptr);
        }
        return hr;
    }

    // Arguments are a condition, a comma and a body. The body is expanded straight into the
    // output, and only when the condition holds; otherwise it is left unread, so calls inside it
    // have no effect.
    HRESULT ifCall(const void* arguments, std::uint64_t length)
    {
        TemplateScopeGuard scope(c_);
        VM_RETURN_IF_FAILED(scope.result());
        setTemplateSource(c_, arguments, length);
        bool condition = false;
        VM_RETURN_IF_FAILED(readTemplateCondition(c_, scratch_, &condition));
        VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        return condition ? expandTemplateToBytes(c_) : S_OK;
    }

    // Shared by Ifdef and Ifndef, and judges the value of an expression, not the mere presence of
    // a name.
    HRESULT definedCall(const void* arguments, std::uint64_t length, bool wantDefined)
    {
        TemplateScopeGuard scope(c_);
        VM_RETURN_IF_FAILED(scope.result());
        setTemplateSource(c_, arguments, length);
        TemplateValue value;
        VM_RETURN_IF_FAILED(readTemplateArgument(c_, &value));
        VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        const bool empty = value.type == TemplateValueType::Double ? value.number == 0.0 : isTemplateValueEmpty(value);
        // Ifdef passes true and expands a value that is not empty; Ifndef passes false and expands
        // an empty one. With a Double 0.0 empty is true, so only Ifndef produces its body.
        return empty != wantDefined ? expandTemplateToBytes(c_) : S_OK;
    }
    HRESULT ifdef(const void* a, std::uint64_t n) { return definedCall(a, n, true); }
    HRESULT ifndef(const void* a, std::uint64_t n) { return definedCall(a, n, false); }

    enum class Fold { Min, Max, Sum, Prod };
    // Folds a list of numbers into the named variable. Sum over 2, 3, 4 stores 9 as UInt32, over
    // 2, -5 it stores -3 as Int32, and one Float or Double in the list makes the result a Double.
    // Text and bool values are refused.
    HRESULT foldCall(const void* arguments, std::uint64_t length, Fold fold)
    {
        TemplateScopeGuard scope(c_);
        VM_RETURN_IF_FAILED(scope.result());
        setTemplateSource(c_, arguments, length);
        TemplateValue name;
        VM_RETURN_IF_FAILED(readName(&name));
        VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        double result = 0;
        bool anyFloat = false;
        // The first value starts the result, so no neutral start is needed; starting from 0 would
        // make each product 0 and each minimum of positive numbers 0.
        for (bool first = true;; first = false) {
            TemplateValue value;
            VM_RETURN_IF_FAILED(readTemplateArgument(c_, &value));
            if (!isNumeric(value.type))
                return E_UNEXPECTED;
            anyFloat |= value.type == TemplateValueType::Float || value.type == TemplateValueType::Double;
            const double x = numberOf(value);
            if (first)
                result = x;
            else if (fold == Fold::Min)
                result = x < result ? x : result;
            else if (fold == Fold::Max)
                result = x > result ? x : result;
            else if (fold == Fold::Sum)
                result += x;
            else
                result *= x;
            skipTemplateBlanks(c_);
            if (peekTemplateChar(c_) != u',')
                break;
            ++c_->position;
        }
        std::int32_t asInt = 0;
        std::uint32_t asUInt = 0;
        TemplateValue value = TemplateValue::ofDouble(result);
        // An integer result takes its kind from its sign. It is clamped first, because converting
        // an out-of-range double to an integer is undefined: 4,000,000,000 + 4,000,000,000 gives
        // 4,294,967,295.
        if (!anyFloat) {
            if (result < 0) {
                asInt = static_cast<std::int32_t>(std::max(result, -2147483648.0));
                value = TemplateValue::ofRef(TemplateValueType::Int32, &asInt);
            } else {
                asUInt = static_cast<std::uint32_t>(std::min(result, 4294967295.0));
                value = TemplateValue::ofRef(TemplateValueType::UInt32, &asUInt);
            }
        }
        // value may point at the two locals above; assignVariable writes or copies the number
        // before they go away.
        return assignVariable(c_, store_, static_cast<const char*>(name.ref), value);
    }
    HRESULT minCall(const void* a, std::uint64_t n) { return foldCall(a, n, Fold::Min); }
    HRESULT maxCall(const void* a, std::uint64_t n) { return foldCall(a, n, Fold::Max); }
    HRESULT sumCall(const void* a, std::uint64_t n) { return foldCall(a, n, Fold::Sum); }
    HRESULT prodCall(const void* a, std::uint64_t n) { return foldCall(a, n, Fold::Prod); }

    // Arguments are the name, start, step, end and body, with the step before the end, and the end
    // is exclusive: 0, 2, 5 runs the body with 0, 2 and 4. An empty range succeeds without a pass,
    // even when the step would be refused.
    HRESULT forCall(const void* arguments, std::uint64_t length)
    {
        TemplateScopeGuard scope(c_);
        VM_RETURN_IF_FAILED(scope.result());
        setTemplateSource(c_, arguments, length);
        TemplateValue name;
        VM_RETURN_IF_FAILED(readName(&name));
        VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        TemplateValue values[3];
        // One Float or Double makes the loop Real, whatever else is in the list. Otherwise a
        // negative Int32 makes it Signed, and it stays Unsigned when no value is below 0.
        enum class Kind { Unsigned, Signed, Real } kind = Kind::Unsigned;
        for (TemplateValue& v : values) {
            VM_RETURN_IF_FAILED(readTemplateArgument(c_, &v));
            VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
            if (!isNumeric(v.type))
                return E_UNEXPECTED;
            if (v.type == TemplateValueType::Float || v.type == TemplateValueType::Double)
                kind = Kind::Real;
            else if (kind == Kind::Unsigned && v.type == TemplateValueType::Int32 &&
                     *static_cast<const std::int32_t*>(v.ref) < 0)
                kind = Kind::Signed;
        }
        // Each pass sets the position back to here and expands the same body again.
        const std::uint64_t bodyStart = c_->position;
        const char* loopName = static_cast<const char*>(name.ref);
        if (kind == Kind::Real) {
            double variable = numberOf(values[0]);
            const double step = numberOf(values[1]), end = numberOf(values[2]);
            // Written as a negation so that NaN in either value also ends the call here.
            if (!(variable < end))
                return S_OK;
            // A step that never reaches the end would loop for ever.
            if (!(step > 0) || !std::isfinite(step) || !((end - variable) / step <= double(kMaxForPasses)))
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(
                registerTemplateVariable(c_, loopName, std::uint32_t(TemplateValueType::Double), &variable));
            // The pass count is bounded here as well, because the body can set the bound variable
            // back and outrun the check made beforehand.
            for (std::uint64_t pass = 0; variable < end && pass <= kMaxForPasses; ++pass) {
                c_->position = bodyStart;
                VM_RETURN_IF_FAILED(expandTemplateToBytes(c_));
                const double next = variable + step;
                // A small step can vanish in rounding: 1e16 + 1 is 1e16 again in a double, and the
                // loop would stand still.
                if (!(next > variable))
                    break; // the step no longer moves the variable
                variable = next;
            }
            return S_OK;
        }
        if (kind == Kind::Signed) {
            std::int32_t variable = templateValueToInt(values[0]);
            // Held in 64 bits so that the sums below cannot overflow near the ends of the 32-bit
            // range.
            const std::int64_t step = templateValueToInt(values[1]), end = templateValueToInt(values[2]);
            if (variable >= end)
                return S_OK;
            // The division rounds up to the number of passes: from -3 to 4 by 2 it is (4 + 3 + 2 -
            // 1) / 2 = 4, for -3, -1, 1 and 3.
            if (step <= 0 || (end - variable + step - 1) / step > std::int64_t(kMaxForPasses))
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(
                registerTemplateVariable(c_, loopName, std::uint32_t(TemplateValueType::Int32), &variable));
            // v drives the loop and the bound variable is refilled from it, so an assignment in
            // the body cannot change the number of passes.
            for (std::int64_t v = variable; v < end; v += step) {
                variable = static_cast<std::int32_t>(v);
                c_->position = bodyStart;
                VM_RETURN_IF_FAILED(expandTemplateToBytes(c_));
            }
            return S_OK;
        }
        std::uint32_t variable = static_cast<std::uint32_t>(templateValueToInt(values[0]));
        const std::uint64_t step = static_cast<std::uint32_t>(templateValueToInt(values[1]));
        const std::uint64_t end = static_cast<std::uint32_t>(templateValueToInt(values[2]));
        if (variable >= end)
            return S_OK;
        if (step == 0 || (end - variable + step - 1) / step > kMaxForPasses)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(
            registerTemplateVariable(c_, loopName, std::uint32_t(TemplateValueType::UInt32), &variable));
        // With end 4,294,967,295 and step 2, v goes from 4,294,967,294 to 4,294,967,296 and the
        // loop ends. A 32-bit counter would wrap to 0 and start over.
        for (std::uint64_t v = variable; v < end; v += step) {
            variable = static_cast<std::uint32_t>(v);
            c_->position = bodyStart;
            VM_RETURN_IF_FAILED(expandTemplateToBytes(c_));
        }
        return S_OK;
    }

    // Assigns to a variable that can already be found; Declare is the call that makes a new one. A
    // quoted value is read with escapes on.
    HRESULT setCall(const void* arguments, std::uint64_t length)
    {
        TemplateScopeGuard scope(c_);
        VM_RETURN_IF_FAILED(scope.result());
        setTemplateSource(c_, arguments, length);
        TemplateValue name;
        VM_RETURN_IF_FAILED(readName(&name));
        VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        TemplateValue value;
        VM_RETURN_IF_FAILED(readValueArgument(c_, scratch_, true, &value));
        return assignVariable(c_, store_, static_cast<const char*>(name.ref), value);
    }

    // Creates a variable that stays after the call. Value and name are both copied into store_
    // first, because the parsed originals belong to this call; the value is subject to the store's
    // limit of 1024 bytes.
    HRESULT declare(const void* arguments, std::uint64_t length)
    {
        TemplateScopeGuard scope(c_);
        VM_RETURN_IF_FAILED(scope.result());
        setTemplateSource(c_, arguments, length);
        TemplateValue name;
        VM_RETURN_IF_FAILED(readName(&name));
        if (std::strlen(static_cast<const char*>(name.ref)) > 1023)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        TemplateValue value;
        VM_RETURN_IF_FAILED(readValueArgument(c_, scratch_, true, &value));
        const void* storage = nullptr;
        VM_RETURN_IF_FAILED(store_.copy(value, &storage));
        const char* kept = store_.keepName(static_cast<const char*>(name.ref));
        // The binding belongs to the scope the call stands in.
        scope.pop();
        return registerTemplateVariable(c_, kept, std::uint32_t(value.type), storage);
    }

    // Expands another file as a template at this point. The argument is taken literally, so calls
    // and variables in the file name are not expanded. An unquoted name is used whole, with any
    // blanks around it.
    HRESULT include(const void* arguments, std::uint64_t length)
    {
        const auto* text = static_cast<const char16_t*>(arguments);
        std::uint64_t begin = 0;
        while (begin < length && isBlankChar(text[begin]))
            ++begin;
        std::u16string name;
        if (begin < length && text[begin] == u'"') {
            std::uint64_t last = length;
            while (last > begin && isBlankChar(text[last - 1]))
                --last;
            // The name runs from after the quote to before the last character.
            if (last < begin + 2)
                return E_INVALIDARG;
            // For "ab" followed by a blank, begin is 0 and last is 4, so two characters from index
            // 1 are taken. An empty pair of quotes gives an empty name, which is refused below.
            name.assign(text + begin + 1, last - 1 - (begin + 1));
        } else {
            name.assign(text, length);
        }
        if (name.empty())
            return E_INVALIDARG;
        const std::u16string path = resolveAgainst(job_.filePath, name);
        Holder<IStream> file;
        VM_RETURN_IF_FAILED(createFileStream(file.put(), path.c_str(), 0));
        if (!file)
            return E_FAIL;
        std::string bytes;
        char buffer[65536];
        for (;;) {
            std::uint32_t got = 0;
            const HRESULT hr = file->Read(buffer, sizeof buffer, &got);
            VM_RETURN_IF_FAILED(hr);
            bytes.append(buffer, got);
            // Checked after each block, so the text held in memory exceeds the limit by at most
            // one 64 KiB buffer.
            if (bytes.size() > kMaxIncludeBytes)
                return E_OUTOFMEMORY;
            if (got == 0 || hr == S_FALSE)
                break;
        }
        std::u16string source;
        // The second byte picks the encoding: 41 42 is read as 8-bit text, 41 00 as 16-bit units
        // with the low byte first.
        if (bytes.size() > 1 && bytes[1] != 0) {
            // Each byte becomes one unit of the same value. The cast stops sign extension, which
            // would turn 0xE9 into 0xFFE9.
            for (char b : bytes)
                source.push_back(char16_t(static_cast<unsigned char>(b)));
        } else {
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
                source.push_back(
                    char16_t(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
        // The included text runs in its own scope, so variables it declares end with the call.
        // source must stay alive until the expansion is done.
        TemplateScopeGuard scope(c_);
        VM_RETURN_IF_FAILED(scope.result());
        setTemplateSource(c_, source.data(), source.size());
        return expandTemplateToBytes(c_);
    }

    // Expands the body, takes the bytes back and replaces one character by a text. Working on
    // bytes does not damage UTF-8, since a backslash or space byte does not occur inside a
    // multi-byte character.
    HRESULT rewriteBody(const void* arguments, std::uint64_t length, char from, const char* to)
    {
        TemplateScopeGuard scope(c_);
        VM_RETURN_IF_FAILED(scope.result());
        setTemplateSource(c_, arguments, length);
        std::string bytes;
        VM_RETURN_IF_FAILED(expandBody(c_, &bytes));
        std::string rewritten;
        rewritten.reserve(bytes.size());
        for (char b : bytes) {
            if (b == from)
                rewritten += to;
            else
                rewritten.push_back(b);
        }
        return writeBytes(c_, rewritten);
    }
    HRESULT escapeBackslashes(const void* a, std::uint64_t n) { return rewriteBody(a, n, '\\', "\\\\"); }
    HRESULT escapeSpaces(const void* a, std::uint64_t n) { return rewriteBody(a, n, ' ', "_"); }

    // Arguments are the search text, the replacement and a body. The search runs over the expanded
    // bytes, so it also finds text that calls in the body produced.
    HRESULT replace(const void* arguments, std::uint64_t length)
    {
        TemplateScopeGuard scope(c_);
        VM_RETURN_IF_FAILED(scope.result());
        setTemplateSource(c_, arguments, length);
        TemplateValue search, replacement;
        VM_RETURN_IF_FAILED(readName(&search));
        VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        VM_RETURN_IF_FAILED(readName(&replacement));
        VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        // Both texts are copied before the body is expanded, because calls within the body parse
        // their strings into the same scratch_.
        const std::string what = static_cast<const char*>(search.ref);
        const std::string with = static_cast<const char*>(replacement.ref);
        // An empty search text would match at every position without end.
        if (what.empty())
            return E_INVALIDARG;
        std::string bytes;
        VM_RETURN_IF_FAILED(expandBody(c_, &bytes));
        std::string rewritten;
        std::size_t at = 0;
        // Goes left to right without overlap, and inserted text is not searched again: replacing
        // aa by b in aaa gives ba. The append after the loop adds what follows the last hit.
        for (std::size_t hit; (hit = bytes.find(what, at)) != std::string::npos; at = hit + what.size())
            rewritten.append(bytes, at, hit - at).append(with);
        rewritten.append(bytes, at, std::string::npos);
        // The pieces are data: written as they are, never expanded again.
        return writeBytes(c_, rewritten);
    }

    TemplateJob job_;
    // Borrowed, and set by registerFunctions: the calls reach the context through it because
    // dispatch does not receive one.
    TemplateContext* c_ = nullptr;
    PagedStore<char> scratch_{65536};
    ValueStore store_;
    std::vector<Call> calls_;
    std::deque<IString*> slots_;
    TemplateDateTime dateTime_{};
    StringHolder appVersion_, attachmentPath_, relAttachmentPath_;
};

// Makes a property set available to templates in two ways. Each entry becomes a variable holding a
// copy made at registration, while Get, Set and Unset work on the set itself, so a later Set
// changes what Get returns but not the variable. Set here writes a setting; the function of that
// name in BaseTemplateFunctions assigns a variable.
class SettingsTemplateFunctions final : public ComObject<SettingsTemplateFunctions, PlainTemplateDataProvider> {
public:
    explicit SettingsTemplateFunctions(IPropertySet* settings) : settings_(settings) {}
    HRESULT registerFunctions(TemplateContext* c) override
    {
        if (!c)
            return E_INVALIDARG;
        c_ = c;
        Holder<IPropertySetEnumerator> entries;
        VM_RETURN_IF_FAILED(settings_->GetEnumerator(entries.put()));
        // A missing enumerator is treated like an empty set: no variables, but the functions are
        // still registered.
        for (; entries && !entries->IsDone(); entries->Next()) {
            const std::string name = utf16ToUtf8(entries->Key());
            if (name.size() > 1023)
                return E_UNEXPECTED;
            const PropertyValue* value = entries->Value();
            TemplateValue copy;
            // These stand outside the switch because copy only points at them until the store has
            // taken the value.
            std::int32_t i = 0;
            std::uint32_t u = 0;
            std::uint8_t b = 0;
            switch (value->type) {
            case PropertyValueType::UInt32:
                u = static_cast<std::uint32_t>(value->payload);
                copy = TemplateValue::ofRef(TemplateValueType::UInt32, &u);
                break;
            case PropertyValueType::Bool:
                // Looks at the low 32 bits only and reduces any nonzero value to 1.
                b = (value->payload & 0xFFFFFFFFu) != 0;
                copy = TemplateValue::ofRef(TemplateValueType::Bool, &b);
                break;
            case PropertyValueType::Double: {
                double d = 0;
                // The payload holds the bits of the double, so they are copied as they are; a cast
                // would convert the integer to a number.
                std::memcpy(&d, &value->payload, sizeof d);
                copy = TemplateValue::ofDouble(d);
                break;
            }
            case PropertyValueType::Text:
                copy = TemplateValue::ofRef(TemplateValueType::WideText,
                                            store_.keepText(stringText(value->text) ? stringText(value->text) : u""));
                break;
            default:
                i = static_cast<std::int32_t>(value->payload & 0xFFFFFFFFu);
                copy = TemplateValue::ofRef(TemplateValueType::Int32, &i);
                break;
            }
            const void* storage = copy.type == TemplateValueType::WideText ? copy.ref : nullptr;
            if (!storage)
                VM_RETURN_IF_FAILED(store_.copy(copy, &storage));
            VM_RETURN_IF_FAILED(
                registerTemplateVariable(c, store_.keepName(name.c_str()), std::uint32_t(copy.type), storage));
        }
        VM_RETURN_IF_FAILED(registerTemplateFunction(c, "Get", getCall, this));
        VM_RETURN_IF_FAILED(registerTemplateFunction(c, "Set", setCall, this));
        return registerTemplateFunction(c, "Unset", unsetCall, this);
    }

private:
    // Reads a quoted key for all three functions. The limit of 511 counts UTF-16 units after the
    // conversion, not the bytes in the template.
    HRESULT readKey(std::u16string* key)
    {
        VM_RETURN_IF_FAILED(skipTemplateBlanks(c_));
        TemplateValue value;
        VM_RETURN_IF_FAILED(parseTemplateString(c_, &value, scratch_, false));
        *key = utf8ToUtf16(static_cast<const char*>(value.ref));
        return key->size() > 511 ? E_UNEXPECTED : S_OK;
    }

    // Writes the setting's text, or the optional second argument when the key is not in the set.
    // Without that argument a missing key writes an empty text and is no error.
    static HRESULT getCall(const void* arguments, std::uint64_t length, void* self, const TemplateFunctionEntry*)
    {
        auto* p = static_cast<SettingsTemplateFunctions*>(self);
        TemplateContext* c = p->c_;
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        setTemplateSource(c, arguments, length);
        std::u16string key;
        VM_RETURN_IF_FAILED(p->readKey(&key));
        TemplateValue fallback = TemplateValue::ofRef(TemplateValueType::NarrowText, "");
        skipTemplateBlanks(c);
        if (peekTemplateChar(c) == u',') {
            ++c->position;
            // Read before the lookup, so a malformed fallback fails the call even when the key
            // exists.
            VM_RETURN_IF_FAILED(readValueArgument(c, p->scratch_, false, &fallback));
        }
        if (PropertyValue* found = p->settings_->FindValue(key.c_str())) {
            // A stored text is data: written as it stands, never expanded.
            const StringHolder text = variantToString(*found);
            const TemplateValue value = TemplateValue::ofRef(TemplateValueType::WideText,
                                                             stringText(text) ? stringText(text) : u"");
            return formatTemplateValue(c, value, u' ', 0, false, 0, 0);
        }
        return formatTemplateValue(c, fallback, u' ', 0, false, 4, 'd');
    }

    // Stores a value under the kind it was read as, with quoted text converted to UTF-16. The
    // results of the setters are dropped, so a refused value does not stop the expansion.
    static HRESULT setCall(const void* arguments, std::uint64_t length, void* self, const TemplateFunctionEntry*)
    {
        auto* p = static_cast<SettingsTemplateFunctions*>(self);
        TemplateContext* c = p->c_;
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        setTemplateSource(c, arguments, length);
        std::u16string key;
        // Unlike in Get and Unset, an unreadable key or a missing comma makes the call do nothing
        // and succeed.
        if (FAILED(p->readKey(&key)) || FAILED(expectTemplateChar(c, u',')))
            return S_OK;
        TemplateValue value;
        VM_RETURN_IF_FAILED(readValueArgument(c, p->scratch_, false, &value));
        IPropertySet* set = p->settings_.get();
        const bool quoted = value.type == TemplateValueType::NarrowText;
        switch (value.type) {
        case TemplateValueType::NarrowText:
            if (quoted)
                (void)set->SetString(key.c_str(), utf8ToUtf16(static_cast<const char*>(value.ref)).c_str());
            return S_OK;
        case TemplateValueType::Float:
            (void)set->SetFloat(key.c_str(), *static_cast<const float*>(value.ref));
            return S_OK;
        case TemplateValueType::Double:
            (void)set->SetDouble(key.c_str(), value.number);
            return S_OK;
        case TemplateValueType::Int32:
            (void)set->SetInt32(key.c_str(), *static_cast<const std::int32_t*>(value.ref));
            return S_OK;
        case TemplateValueType::UInt32:
            (void)set->SetUInt32(key.c_str(), *static_cast<const std::uint32_t*>(value.ref));
            return S_OK;
        case TemplateValueType::Bool:
            (void)set->SetBool(key.c_str(), *static_cast<const std::uint8_t*>(value.ref));
            return S_OK;
        case TemplateValueType::StringObject:
        case TemplateValueType::WideText:
            return E_UNEXPECTED;
        case TemplateValueType::DateTime:
            return E_NOTIMPL;
        default:
            return E_INVALIDARG;
        }
    }

    static HRESULT unsetCall(const void* arguments, std::uint64_t length, void* self, const TemplateFunctionEntry*)
    {
        auto* p = static_cast<SettingsTemplateFunctions*>(self);
        TemplateScopeGuard scope(p->c_);
        VM_RETURN_IF_FAILED(scope.result());
        setTemplateSource(p->c_, arguments, length);
        std::u16string key;
        VM_RETURN_IF_FAILED(p->readKey(&key));
        // The result of Remove is the result of the call, so a failure there is passed on to the
        // expansion.
        return p->settings_->Remove(key.c_str());
    }

    // The caller's own set, not a copy: what templates set or unset is still changed there after
    // the export.
    Holder<IPropertySet> settings_;
    TemplateContext* c_ = nullptr;
    PagedStore<char> scratch_{65536};
    ValueStore store_;
};

} // namespace

HRESULT createBaseTemplateFunctions(ITemplateDataProvider** out)
{
    if (!out)
        return E_POINTER;
    *out = new (std::nothrow) BaseTemplateFunctions;
    if (*out)
        (*out)->AddRef(); // objects start without references
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT createSettingsTemplateFunctions(ITemplateDataProvider** out, IPropertySet* settings)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Refused here because registerFunctions and the calls use the set without checking it.
    if (!settings)
        return E_INVALIDARG;
    *out = new (std::nothrow) SettingsTemplateFunctions(settings);
    if (*out)
        (*out)->AddRef(); // objects start without references
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace vm
