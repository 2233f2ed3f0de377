// The built-in functions every message expansion has: "test", "if" and
// "LoadString". Each runs in a scope of its own, popped before it returns.
#include "applications/core/templates/message_template.h"

#include "platform/wide_text.h"

namespace vm {

namespace {

// Testing for Double is enough because readOperand has already passed its value through
// templateValueToDouble.
bool isNumber(const TemplateValue& v) { return v.type == TemplateValueType::Double; }
bool isWide(const TemplateValue& v) { return v.type == TemplateValueType::WideText; }
bool isNarrow(const TemplateValue& v) { return v.type == TemplateValueType::NarrowText; }

template <class Char>
int compareTexts(const Char* a, const Char* b)
{
    using U = std::make_unsigned_t<Char>;
    static const Char kEmpty[1] = {0};
    if (!a)
        a = kEmpty;
    if (!b)
        b = kEmpty;
    for (;; ++a, ++b) {
        // Compares as unsigned, so byte 0xE9 sorts after "z" even where char is signed.
        const U x = static_cast<U>(*a);
        const U y = static_cast<U>(*b);
        if (x != y)
            return x < y ? -1 : 1;
        // Reached with equal characters, so a zero means both texts have ended. For "ab" and "abc"
        // the loop stops earlier, at 0 against "c", and gives -1.
        if (x == 0)
            return 0;
    }
}

HRESULT readOperand(TemplateContext* c, TemplateValue* v)
{
    VM_RETURN_IF_FAILED(skipTemplateBlanks(c));
    // A quoted operand becomes UTF-16 text in the context's scratch store; anything else is parsed
    // as an expression.
    if (peekTemplateChar(c) == u'"')
        return parseConditionLiteral(c, v);
    VM_RETURN_IF_FAILED(readTemplateArgument(c, v));
    templateValueToDouble(v);
    return S_OK;
}

enum class Comparison { None, Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual };

HRESULT readOperator(TemplateContext* c, Comparison* op)
{
    VM_RETURN_IF_FAILED(skipTemplateBlanks(c));
    const char16_t first = peekTemplateChar(c);
    // The comma is left in place, since builtinIf expects to consume it after the condition.
    if (first == u',') {
        *op = Comparison::None;
        return S_OK;
    }
    if (first != u'<' && first != u'>' && first != u'=' && first != u'!')
        return E_INVALIDARG;
    ++c->position;
    // Blanks may stand inside an operator, so "< =" reads as "<=".
    skipTemplateBlanks(c); // the end of the text is caught by the operand
    const bool equalsFollows = peekTemplateChar(c) == u'=';
    if (equalsFollows)
        ++c->position;
    switch (first) {
    case u'<':
        *op = equalsFollows ? Comparison::LessEqual : Comparison::Less;
        return S_OK;
    case u'>':
        *op = equalsFollows ? Comparison::GreaterEqual : Comparison::Greater;
        return S_OK;
    case u'=':
        *op = Comparison::Equal;
        // A single "=" is refused; equality is written "==".
        return equalsFollows ? S_OK : E_INVALIDARG;
    default:
        *op = Comparison::NotEqual;
        return equalsFollows ? S_OK : E_INVALIDARG;
    }
}

// Turns the -1, 0 or 1 of compareTexts into the answer. The default case is NotEqual, as
// evaluateCondition deals with None before it gets here.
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

HRESULT evaluateCondition(TemplateContext* c, bool* result)
{
    TemplateValue lhs;
    VM_RETURN_IF_FAILED(readOperand(c, &lhs));
    Comparison op = Comparison::None;
    VM_RETURN_IF_FAILED(readOperator(c, &op));
    if (op == Comparison::None) {
        // A condition without an operator has to be a number and holds when it is above zero, so 0
        // and -7 both count as false.
        if (!isNumber(lhs))
            return E_UNEXPECTED;
        *result = lhs.number > 0.0;
        return S_OK;
    }
    TemplateValue rhs;
    VM_RETURN_IF_FAILED(readOperand(c, &rhs));
    if (isNumber(lhs) && isNumber(rhs)) {
        const double a = lhs.number;
        const double b = rhs.number;
        // NaN fails every comparison but "!=".
        switch (op) {
        case Comparison::Less:
            *result = a < b;
            break;
        case Comparison::LessEqual:
            *result = a <= b;
            break;
        case Comparison::Greater:
            *result = a > b;
            break;
        case Comparison::GreaterEqual:
            *result = a >= b;
            break;
        case Comparison::Equal:
            *result = a == b;
            break;
        default:
            *result = a != b;
            break;
        }
        return S_OK;
    }
    if (isWide(lhs) && isWide(rhs)) {
        *result = holds(op, compareTexts(static_cast<const char16_t*>(lhs.ref), static_cast<const char16_t*>(rhs.ref)));
        return S_OK;
    }
    if (isNarrow(lhs) && isNarrow(rhs)) {
        *result = holds(op, compareTexts(static_cast<const char*>(lhs.ref), static_cast<const char*>(rhs.ref)));
        return S_OK;
    }
    // Mixed kinds are not converted: a number against a text fails, and so does a quoted literal,
    // which is UTF-16, against an 8-bit text variable.
    return E_UNEXPECTED;
}

HRESULT builtinTest(const void* arguments, std::uint64_t length, void* userData, const TemplateFunctionEntry*)
{
    auto* c = static_cast<TemplateContext*>(userData);
    TemplateScopeGuard scope(c);
    VM_RETURN_IF_FAILED(scope.result());
    setTemplateSource(c, arguments, length);
    TemplateValue value;
    VM_RETURN_IF_FAILED(readTemplateArgument(c, &value));
    VM_RETURN_IF_FAILED(expectTemplateChar(c, u','));
    // An empty value writes nothing and leaves the rest of the arguments unread, although the
    // comma is still required.
    if (isTemplateValueEmpty(value))
        return S_OK;
    return expandTemplateRange(c);
}

HRESULT builtinIf(const void* arguments, std::uint64_t length, void* userData, const TemplateFunctionEntry*)
{
    auto* c = static_cast<TemplateContext*>(userData);
    TemplateScopeGuard scope(c);
    VM_RETURN_IF_FAILED(scope.result());
    setTemplateSource(c, arguments, length);
    bool condition = false;
    VM_RETURN_IF_FAILED(evaluateCondition(c, &condition));
    VM_RETURN_IF_FAILED(expectTemplateChar(c, u','));
    // The body starts right after the comma, so "$if(2 > 1, yes)" writes " yes" with its blank.
    // When the condition is false the body is not parsed, and an error inside it does not show.
    return condition ? expandTemplateRange(c) : S_OK;
}

HRESULT builtinLoadString(const void* arguments, std::uint64_t length, void* userData, const TemplateFunctionEntry*)
{
    auto* c = static_cast<TemplateContext*>(userData);
    TemplateScopeGuard scope(c);
    VM_RETURN_IF_FAILED(scope.result());
    setTemplateSource(c, arguments, length);
    TemplateValue value;
    VM_RETURN_IF_FAILED(readTemplateArgument(c, &value));
    const auto id = static_cast<std::uint32_t>(templateValueToInt(value));
    char16_t buffer[1024];
    // A text that is found is written as it stands, without expanding any "$" in it.
    if (const char16_t* text = messageTextById(id, buffer))
        return writeTemplateText(c, text, textLength(text));
    // Without a text for the id, the part after the comma is expanded instead. If there is no such
    // part, this fails and the surrounding expansion fails with it.
    VM_RETURN_IF_FAILED(expectTemplateChar(c, u','));
    return expandTemplateRange(c);
}

} // namespace

HRESULT registerBuiltinTemplateFunctions(TemplateContext* context)
{
    // The context must already have a scope, otherwise registration answers E_UNEXPECTED.
    VM_RETURN_IF_FAILED(registerTemplateFunction(context, "test", builtinTest, context));
    VM_RETURN_IF_FAILED(registerTemplateFunction(context, "if", builtinIf, context));
    return registerTemplateFunction(context, "LoadString", builtinLoadString, context);
}

} // namespace vm
