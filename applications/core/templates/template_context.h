// TemplateContext: one expansion of the message-template language. It
// holds the source text and reading position, the output, a scratch store
// for string literals and a stack of scopes in which variables, functions
// and value providers are registered by 8-bit name (case-sensitive).
//
// The language: plain text in which "$$" writes "$", "$(expression[:format])"
// renders a value, and "$name(arguments)" calls a registered function that
// reads its own arguments through the operations below and writes into the
// output. Expressions are + - * / over numbers, parentheses, negation and
// variable names; "true"/"false" are Bool constants.
//
// A context belongs to one thread at a time. Registrations keep pointers
// to the caller's names, descriptor tables and storage: they must outlive
// the context (or the scope they were registered in).
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/paged_store.h"
#include "applications/core/templates/template_value.h"

#include <cstdint>

namespace vm {

struct TemplateContext;
struct TemplateScope;
struct TemplateFunctionEntry;

// Source, output and page size of an expansion.
enum class TemplateFlavour : std::uint32_t {
    Message, // UTF-16 in, UTF-16 out in pages of 1024 units
    File, // UTF-16 in, 8-bit out in pages of 65,536 bytes
    LongLived, // UTF-16 in, UTF-16 out in pages of 65,536 units
    Page, // 8-bit in (HTML page resources), UTF-16 out in pages of 65,536 units
};

// A template function: its argument text (the context's character width),
// its length in characters, its user data and its registration. A negative
// result ends the expansion.
using TemplateFunction = HRESULT (*)(const void* arguments, std::uint64_t length, void* userData,
                                     const TemplateFunctionEntry* registration);

struct TemplateFunctionEntry {
    const char* name;
    TemplateFunction callback;
    void* userData;
};

// One variable of a registration table: the storage is base + offset.
struct TemplateVariableDescriptor {
    const char* name;
    std::uint32_t type; // TemplateValueType code
    std::uint64_t offset;
};

// Objects that answer variable names on demand (report data).
struct ITemplateValueProvider : IUnknown {
    static constexpr IID IID_ = makeGuid("0B8A2A47-5C7B-4F0E-9E53-2D6A1B9C4E11");

    // Sets value->type and points *reference at the storage (for a Double,
    // at the number, which the context copies). E_INVALIDARG for an
    // unknown name.
    virtual HRESULT GetValue(const char* name, TemplateValue* value, const void** reference) = 0;
};

// Expression nesting, argument-list nesting and nested expansions deeper
// than this fail with E_INVALIDARG, so user-written export templates cannot
// exhaust the stack.
inline constexpr std::uint32_t kTemplateMaxDepth = 256;

struct TemplateContext {
    explicit TemplateContext(TemplateFlavour flavour);
    ~TemplateContext();
    TemplateContext(const TemplateContext&) = delete;
    TemplateContext& operator=(const TemplateContext&) = delete;

    TemplateFlavour flavour;
    // Source: exactly one of the two pointers is used, by flavour.
    const char16_t* source16 = nullptr;
    const char* source8 = nullptr;
    std::uint64_t length = 0;
    std::uint64_t position = 0;
    std::uint32_t depth = 0;
    PagedStore<char16_t> output16;
    PagedStore<char> output8;
    // Texts of condition literals, until the context is freed.
    PagedStore<char16_t> scratch;
    TemplateScope* scopes = nullptr; // innermost first
    // Template exports: into 8-bit output, text and string values are
    // written as UTF-8 while the template's own characters keep their low
    // byte (so an 8-bit template passes through unchanged). Off for the
    // message flavours.
    bool utf8Values = false;

    bool narrowSource() const { return flavour == TemplateFlavour::Page; }
    bool narrowOutput() const { return flavour == TemplateFlavour::File; }
    std::uint64_t outputSize() const { return narrowOutput() ? output8.size() : output16.size(); }
};

// --- Lifetime and registration ---

HRESULT pushTemplateScope(TemplateContext* context);
void popTemplateScope(TemplateContext* context);

// Pushes a scope and pops it again on every way out, early returns and
// exceptions included, when the push succeeded (`result`). `pop` pops it
// at a point of the caller's choosing, where what follows needs the outer
// scope back or the scope's variables go away; later pops do nothing.
class TemplateScopeGuard {
public:
    explicit TemplateScopeGuard(TemplateContext* context) : context_(context), hr_(pushTemplateScope(context)) {}
    ~TemplateScopeGuard() { pop(); }
    TemplateScopeGuard(const TemplateScopeGuard&) = delete;
    TemplateScopeGuard& operator=(const TemplateScopeGuard&) = delete;

    HRESULT result() const { return hr_; }
    void pop()
    {
        if (context_ && SUCCEEDED(hr_))
            popTemplateScope(context_);
        context_ = nullptr;
    }

private:
    TemplateContext* context_;
    HRESULT hr_;
};
// Frees every scope (releasing value providers) and both stores; the
// context can be used again from scratch.
void freeTemplateContext(TemplateContext* context);
// When one name is registered twice in a scope, the later registration wins.
HRESULT registerTemplateVariables(TemplateContext* context, const TemplateVariableDescriptor* table,
                                  std::uint64_t count, const void* base);
HRESULT registerTemplateVariable(TemplateContext* context, const char* name, std::uint32_t type, const void* storage);
HRESULT registerTemplateFunction(TemplateContext* context, const char* name, TemplateFunction callback, void* userData);
HRESULT registerTemplateValueProvider(TemplateContext* context, const char* name, ITemplateValueProvider* provider);

// The binding of a registered variable, innermost scope first (within one
// scope the later registration): its type code and storage pointer, which
// the caller may change to rebind the variable. E_INVALIDARG when no scope
// holds a variable of that name (value providers are not searched).
struct TemplateVariableBinding {
    std::uint32_t* type = nullptr;
    const void** storage = nullptr;
};
HRESULT findTemplateVariable(TemplateContext* context, const char* name, TemplateVariableBinding* out);

// Empties the output before a new expansion; registrations stay (for
// contexts that live across expansions).
void resetTemplateOutput(TemplateContext* context);

// Points the context at a text (the character width of its flavour).
void setTemplateSource(TemplateContext* context, const void* text, std::uint64_t length);

// --- Expansion ---

// From the current position to the end of the source, into the output.
HRESULT expandTemplate(TemplateContext* context);
HRESULT expandTemplateToBytes(TemplateContext* context);

// Renders and appends a value with padding. Letters: 0 (none), 'x', 'd',
// 'e', 'f', 'g'.
HRESULT formatTemplateValue(TemplateContext* context, const TemplateValue& value, char16_t fill, std::uint32_t width,
                            bool rightAligned, std::uint32_t precision, char letter);

// Appends plain text to the output. Bytes widen to the unit of the same
// value (Latin-1); into 8-bit output, units above 255 have no byte and are
// written as "?".
HRESULT writeTemplateText(TemplateContext* context, const char16_t* text, std::uint64_t n);
HRESULT writeTemplateText(TemplateContext* context, const char* text, std::uint64_t n);

// Copies the output into a new string object.
HRESULT templateOutputToString(TemplateContext* context, IString** out);

// --- Reading arguments inside a template function ---
// Each returns 0 when characters follow the token, 1 when the token ended
// the text, or a failure code.

HRESULT readTemplateArgument(TemplateContext* context, TemplateValue* value);
HRESULT expectTemplateChar(TemplateContext* context, char16_t c);
HRESULT skipTemplateBlanks(TemplateContext* context);
HRESULT readTemplateName(TemplateContext* context, char (&name)[64]);
// A double-quoted literal, expanded, kept NUL-terminated as NarrowText in
// one block of `scratch` (at most 1023 characters). With `escapes` a
// backslash makes the next character literal. E_UNEXPECTED for a missing
// closing quote, a trailing backslash or a longer result.
HRESULT parseTemplateString(TemplateContext* context, TemplateValue* value, PagedStore<char>& scratch, bool escapes);
// A numeric argument: a double-quoted literal (as parseTemplateString reads
// it, without escapes) or an expression, as a double by variantToDouble, so
// "0.25", "0.25px" and 0.25 give the same number.
HRESULT readTemplateNumber(TemplateContext* context, PagedStore<char>& scratch, double* out);

// --- Values ---

void templateValueToDouble(TemplateValue* value);
// Any value as a double: numbers, integers and Bool converted (0 without
// storage), date-times 0, and texts read as their longest numeric prefix
// whatever follows it ("2.5x" gives 2.5; 0 without a number): string
// objects and wide texts by parseDoubleStrict, 8-bit texts by
// parseNarrowDouble.
double variantToDouble(const TemplateValue& value);
// Float and Double truncated toward zero (NaN gives 0, values beyond the
// 64-bit range 0x80000000), integers by bit pattern, Bool its byte, texts
// as a signed decimal (0 without digits), date-times 0.
std::int32_t templateValueToInt(const TemplateValue& value);
bool isTemplateValueEmpty(const TemplateValue& value);
// "true"/"1" or "false"/"0" (any case) after leading spaces, followed by the
// end, a tab or a space. E_UNEXPECTED for another word, E_FAIL for a word
// with more letters after it.
HRESULT parseBoolText(const char* text, bool* out);

// The number rendering of the language into `buffer` (1024 characters):
// the text length, or -1 when it does not fit. NaN renders as "nan" and
// infinities as "inf"/"-inf" under 'e', 'f', 'g' and no letter; 'd', 'x'
// and ".0f" convert to 32 bits as `templateValueToInt` does.
int formatTemplateNumber(double value, char letter, std::uint32_t precision, char* buffer);

} // namespace vm

namespace vm {

// For the built-in functions: expansion of the rest of the current source
// whatever the output width, and the quoted operand of a condition
// (expanded, kept in the context's scratch store as WideText).
HRESULT expandTemplateRange(TemplateContext* context);
HRESULT parseConditionLiteral(TemplateContext* context, TemplateValue* value);
// The character at the reading position, or 0xFFFF at the end.
char16_t peekTemplateChar(const TemplateContext* context);

} // namespace vm
