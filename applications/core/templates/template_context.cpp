/*
 * Implements the template language: scopes of names, an expression parser, and the loop that
 * writes the result. A caller pushes a scope, registers names in it, sets the source and then
 * expands. expandTemplateRange copies plain text, sends "$(...)" through the expression parser to
 * the formatter, and hands the raw arguments of "$name(...)" to a registered callback, which may
 * call back into the same loop. Source, position, depth and output live in the context, so nested
 * work must restore the source it replaced. Several readers return 1, a success code, when they
 * stop at the end of the source, so callers test for failure and do not compare with S_OK.
 */
#include "applications/core/templates/template_context.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/hash_table.h"
#include "platform/wide_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

namespace vm {

// ---------------------------------------------------------------------------
// Scopes: three chained tables keyed by 8-bit names.

namespace {

// Each byte is shifted by its index modulo 16 and mixed in by exclusive or. For "if", 0x69 and
// 0x66 shifted by one (0xCC) give 0xA5. Case matters, here as in the comparison of names.
std::uint32_t hashTemplateName(const char* name)
{
    std::uint32_t h = 0;
    for (std::uint32_t i = 0; name[i] != 0; ++i)
        h ^= std::uint32_t(static_cast<unsigned char>(name[i])) << (i % 16);
    return h;
}

struct VariableEntry {
    const char* name;
    std::uint32_t type;
    // Read when the name is looked up and not when it is registered, so a later expansion sees the
    // variable's new value. The storage has to stay alive until then.
    const void* storage;
};

struct ProviderEntry {
    const char* name;
    ITemplateValueProvider* provider; // one reference held
};

// Names are the caller's 8-bit texts, kept by pointer.
struct TemplateNameKey {
    using Key = const char*;
    using Lookup = const char*;
    static std::uint32_t hash(Lookup name) { return hashTemplateName(name); }
    static std::uint32_t storedHash(const Key& key) { return hashTemplateName(key); }
    static bool equals(const Key& stored, Lookup name) { return std::strcmp(stored, name) == 0; }
};

// A later registration of a name replaces the earlier one in its scope
// (rather than hiding it in a chain whose order a rehash may change).
template <class Entry>
class NameTable {
public:
    Entry* find(const char* name)
    {
        auto* node = table_.find(name);
        return node ? &node->value : nullptr;
    }
    // Returns S_FALSE when the name was already there. The old entry is handed back through
    // `replaced`, because the table itself knows nothing of references an entry may hold.
    HRESULT add(const Entry& entry, Entry* replaced = nullptr)
    {
        if (auto* node = table_.find(entry.name)) {
            if (replaced)
                *replaced = node->value;
            // The node keeps the key pointer of the first registration, so that name text must
            // live as long as the scope even after a replacement.
            node->value = entry;
            return S_FALSE;
        }
        return table_.insert(entry.name, entry);
    }
    template <class Visit>
    void forEach(Visit&& visit)
    {
        for (auto& node : table_)
            visit(node.value);
    }
    std::uint64_t bucketCount() const { return table_.bucketCount(); }

private:
    HashTable<TemplateNameKey, Entry> table_;
};

} // namespace

struct TemplateScope {
    TemplateScope* outer = nullptr;
    NameTable<VariableEntry> variables;
    NameTable<TemplateFunctionEntry> functions;
    NameTable<ProviderEntry> providers;

    // Gives back the reference that registerTemplateValueProvider took for each entry still in the
    // table.
    ~TemplateScope()
    {
        providers.forEach([](ProviderEntry& e) { e.provider->Release(); });
    }
};

TemplateContext::TemplateContext(TemplateFlavour f)
    : flavour(f), output16(f == TemplateFlavour::Message ? kMessageOutputPage : kLongOutputPage), output8(65536),
      scratch(32768)
{
}

TemplateContext::~TemplateContext() { freeTemplateContext(this); }

HRESULT pushTemplateScope(TemplateContext* context)
{
    if (!context)
        return E_POINTER;
    void* block = allocateBlock(sizeof(TemplateScope));
    if (!block)
        return E_OUTOFMEMORY;
    // The scope is built by hand in a raw block, so popTemplateScope has to call the destructor
    // itself before it frees the block.
    TemplateScope* scope = new (block) TemplateScope();
    scope->outer = context->scopes;
    context->scopes = scope;
    return S_OK;
}

void popTemplateScope(TemplateContext* context)
{
    if (!context || !context->scopes)
        return;
    TemplateScope* scope = context->scopes;
    // Unlinked before it is destroyed: releasing a provider can run that provider's code, which
    // must not find a half-destroyed scope through the context.
    context->scopes = scope->outer;
    scope->~TemplateScope();
    freeBlock(scope);
}

void freeTemplateContext(TemplateContext* context)
{
    if (!context)
        return;
    // Scopes that a failed caller left pushed are reclaimed here, innermost first.
    while (context->scopes)
        popTemplateScope(context);
    context->output16.free();
    context->output8.free();
    context->scratch.free();
}

HRESULT registerTemplateVariable(TemplateContext* context, const char* name, std::uint32_t type, const void* storage)
{
    if (!context || !name)
        return E_POINTER;
    if (!context->scopes)
        return E_UNEXPECTED;
    const HRESULT hr = context->scopes->variables.add(VariableEntry{name, type, storage});
    // Replacing a name yields S_FALSE from the table; callers get S_OK in both cases.
    return FAILED(hr) ? hr : S_OK;
}

// Hands out pointers into the entry itself, so the caller can change the type or storage of a
// registered variable in place. The pointers must not be used after the scope is popped. Value
// providers and the words "true" and "false" are not consulted.
HRESULT findTemplateVariable(TemplateContext* context, const char* name, TemplateVariableBinding* out)
{
    if (!context || !name || !out)
        return E_POINTER;
    for (TemplateScope* s = context->scopes; s; s = s->outer) {
        if (VariableEntry* v = s->variables.find(name)) {
            out->type = &v->type;
            out->storage = &v->storage;
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

HRESULT registerTemplateVariables(TemplateContext* context, const TemplateVariableDescriptor* table,
                                  std::uint64_t count, const void* base)
{
    if (!context || (!table && count))
        return E_POINTER;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Offsets count bytes from `base`, so one table can describe the fields of any object of a
        // type. If a registration fails, the ones before it stay.
        const void* storage = static_cast<const char*>(base) + table[i].offset;
        VM_RETURN_IF_FAILED(registerTemplateVariable(context, table[i].name, table[i].type, storage));
    }
    return S_OK;
}

HRESULT registerTemplateFunction(TemplateContext* context, const char* name, TemplateFunction callback, void* userData)
{
    if (!context || !name || !callback)
        return E_POINTER;
    if (!context->scopes)
        return E_UNEXPECTED;
    const HRESULT hr = context->scopes->functions.add(TemplateFunctionEntry{name, callback, userData});
    return FAILED(hr) ? hr : S_OK;
}

HRESULT registerTemplateValueProvider(TemplateContext* context, const char* name, ITemplateValueProvider* provider)
{
    if (!context || !name || !provider)
        return E_POINTER;
    if (!context->scopes)
        return E_UNEXPECTED;
    ProviderEntry replaced{};
    const HRESULT hr = context->scopes->providers.add(ProviderEntry{name, provider}, &replaced);
    if (FAILED(hr))
        return hr;
    // The reference is taken once the entry is in the table, so a failed insert leaves nothing to
    // undo. The new one is added before the old one is released, otherwise registering the same
    // provider again could destroy it in between.
    provider->AddRef();
    if (replaced.provider)
        replaced.provider->Release();
    return S_OK;
}

void resetTemplateOutput(TemplateContext* context)
{
    context->output16.clear();
    context->output8.clear();
}

// The text is not copied and must outlive the expansion. The length counts characters of the
// source's width, and a null text is treated as empty. Position starts again at 0, while the
// output is kept.
void setTemplateSource(TemplateContext* context, const void* text, std::uint64_t length)
{
    if (context->narrowSource())
        context->source8 = static_cast<const char*>(text);
    else
        context->source16 = static_cast<const char16_t*>(text);
    context->length = text ? length : 0;
    context->position = 0;
}

// ---------------------------------------------------------------------------
// Reading the source.

namespace {

constexpr char16_t kEnd = 0xFFFF; // never a source character we act on

bool atEnd(const TemplateContext* c) { return c->position >= c->length; }

char16_t peekChar(const TemplateContext* c)
{
    if (atEnd(c))
        return kEnd;
    // The byte goes through unsigned char so that 0xE9 becomes 0x00E9; a signed char would be
    // extended to 0xFFE9.
    return c->narrowSource() ? char16_t(static_cast<unsigned char>(c->source8[c->position])) : c->source16[c->position];
}

char16_t charAt(const TemplateContext* c, std::uint64_t i)
{
    return c->narrowSource() ? char16_t(static_cast<unsigned char>(c->source8[i])) : c->source16[i];
}

bool isBlank(char16_t ch) { return ch == u' ' || ch == u'\t' || ch == u'\n' || ch == u'\r'; }
bool isDigit(char16_t ch) { return ch >= u'0' && ch <= u'9'; }
bool isLetter(char16_t ch) { return (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') || ch == u'_'; }

void skipBlanks(TemplateContext* c)
{
    while (!atEnd(c) && isBlank(peekChar(c)))
        ++c->position;
}

// The value 1 is S_FALSE: the token was read, and nothing follows it.
HRESULT tokenResult(const TemplateContext* c) { return atEnd(c) ? 1 : 0; }

HRESULT readName(TemplateContext* c, char (&name)[64])
{
    std::uint32_t n = 0;
    while (!atEnd(c)) {
        const char16_t ch = peekChar(c);
        // A digit may also come first here. In expressions it cannot, because parseFactor calls
        // this after seeing a letter or underscore, but a function name may begin with one.
        if (!isLetter(ch) && !isDigit(ch))
            break;
        // Room for 63 characters and the terminator; a longer name fails instead of being cut to
        // one that might match something else.
        if (n == 63)
            return E_INVALIDARG;
        name[n++] = static_cast<char>(ch);
        ++c->position;
    }
    name[n] = 0;
    return n ? S_OK : E_INVALIDARG;
}

// Keeps nesting bounded for every recursive path of the language.
class DepthGuard {
public:
    explicit DepthGuard(TemplateContext* c) : c_(c) { ++c_->depth; }
    ~DepthGuard() { --c_->depth; }
    // The constructor has already counted this level, so exactly kTemplateMaxDepth levels are
    // allowed. The destructor counts down after a refusal too, which keeps the counter balanced.
    bool tooDeep() const { return c_->depth > kTemplateMaxDepth; }

private:
    TemplateContext* c_;
};

// Bool values are passed by reference, so the constants "true" and "false" need bytes that outlive
// the lookup.
const std::uint8_t kTrueByte = 1;
const std::uint8_t kFalseByte = 0;

bool equalsNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        char x = *a;
        char y = *b;
        if (x >= 'A' && x <= 'Z')
            x = char(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = char(y + 32);
        if (x != y)
            return false;
    }
    // The loop stops at the end of the shorter text; the two are equal if both ended there.
    return *a == *b;
}

// The value a registration's storage holds: a Double is copied (0 without
// storage), any other type refers to the storage.
TemplateValue valueAt(TemplateValueType type, const void* storage)
{
    if (type == TemplateValueType::Double)
        return TemplateValue::ofDouble(storage ? *static_cast<const double*>(storage) : 0.0);
    return TemplateValue::ofRef(type, storage);
}

HRESULT lookupVariable(TemplateContext* c, const char* name, TemplateValue* value)
{
    // An inner scope hides an outer one, and within a scope a variable comes before a provider of
    // the same name. "true" and "false" are tried last, so a registered name can take their place.
    for (TemplateScope* s = c->scopes; s; s = s->outer) {
        if (VariableEntry* v = s->variables.find(name)) {
            *value = valueAt(static_cast<TemplateValueType>(v->type), v->storage);
            return S_OK;
        }
        if (ProviderEntry* p = s->providers.find(name)) {
            // Holds its own reference during the call, since the provider's code might replace or
            // pop its registration.
            Holder<ITemplateValueProvider> provider(p->provider);
            const void* reference = nullptr;
            TemplateValue got;
            VM_RETURN_IF_FAILED(provider->GetValue(name, &got, &reference));
            *value = valueAt(got.type, reference);
            return S_OK;
        }
    }
    if (equalsNoCase(name, "true")) {
        *value = TemplateValue::ofRef(TemplateValueType::Bool, &kTrueByte);
        return S_OK;
    }
    if (equalsNoCase(name, "false")) {
        *value = TemplateValue::ofRef(TemplateValueType::Bool, &kFalseByte);
        return S_OK;
    }
    return E_INVALIDARG;
}

// Arithmetic converts its operands to Double; texts and date-times have no
// numeric value and make the expression fail.
HRESULT numericValue(const TemplateValue& v, double* out)
{
    switch (v.type) {
    case TemplateValueType::Double:
        *out = v.number;
        return S_OK;
    case TemplateValueType::Float:
    case TemplateValueType::Int32:
    case TemplateValueType::UInt32:
    case TemplateValueType::Bool: {
        // The conversion works in place, so it is done on a copy.
        TemplateValue copy = v;
        templateValueToDouble(&copy);
        *out = copy.number;
        return S_OK;
    }
    default:
        return E_INVALIDARG;
    }
}

HRESULT parseExpression(TemplateContext* c, TemplateValue* out);

// Collects the number as 8-bit text, because std::from_chars does not read UTF-16. At most 511
// characters are accepted. A sign in front is not part of the number; parseFactor handles the
// minus.
HRESULT parseNumber(TemplateContext* c, TemplateValue* out)
{
    char digits[512];
    std::uint32_t n = 0;
    auto take = [&]() -> bool {
        if (n + 1 >= sizeof digits)
            return false;
        digits[n++] = static_cast<char>(peekChar(c));
        ++c->position;
        return true;
    };
    while (!atEnd(c) && isDigit(peekChar(c)))
        if (!take())
            return E_INVALIDARG;
    if (!atEnd(c) && peekChar(c) == u'.') {
        if (!take())
            return E_INVALIDARG;
        while (!atEnd(c) && isDigit(peekChar(c)))
            if (!take())
                return E_INVALIDARG;
    }
    if (!atEnd(c) && (peekChar(c) == u'e' || peekChar(c) == u'E')) {
        if (!take())
            return E_INVALIDARG;
        if (!atEnd(c) && (peekChar(c) == u'+' || peekChar(c) == u'-'))
            if (!take())
                return E_INVALIDARG;
        // An "e" directly after the digits commits to an exponent, so "2e" is an error and not the
        // number 2 followed by a name.
        if (atEnd(c) || !isDigit(peekChar(c)))
            return E_INVALIDARG;
        while (!atEnd(c) && isDigit(peekChar(c)))
            if (!take())
                return E_INVALIDARG;
    }
    double v = 0.0;
    const auto r = std::from_chars(digits, digits + n, v);
    if (r.ec == std::errc::result_out_of_range)
        v = std::strchr(digits, '-') ? 0.0 : HUGE_VAL;
    *out = TemplateValue::ofDouble(v);
    return S_OK;
}

HRESULT parseFactor(TemplateContext* c, TemplateValue* out)
{
    DepthGuard guard(c);
    if (guard.tooDeep())
        return E_INVALIDARG;
    skipBlanks(c);
    if (atEnd(c))
        return E_INVALIDARG;
    const char16_t ch = peekChar(c);
    if (ch == u'-') {
        ++c->position;
        TemplateValue inner;
        // Minus applies to the next factor alone: "-2*3" is (-2)*3. Each further minus sign costs
        // a level of depth, which bounds a long row of them.
        VM_RETURN_IF_FAILED(parseFactor(c, &inner));
        double v = 0.0;
        VM_RETURN_IF_FAILED(numericValue(inner, &v));
        *out = TemplateValue::ofDouble(-v);
        return S_OK;
    }
    if (ch == u'(') {
        ++c->position;
        // The inner parser stops at the first character it cannot use, which has to be the closing
        // parenthesis.
        VM_RETURN_IF_FAILED(parseExpression(c, out));
        skipBlanks(c);
        if (atEnd(c) || peekChar(c) != u')')
            return E_INVALIDARG;
        ++c->position;
        return S_OK;
    }
    if (isDigit(ch))
        return parseNumber(c, out);
    if (isLetter(ch)) {
        char name[64];
        VM_RETURN_IF_FAILED(readName(c, name));
        // A name on its own keeps its registered type. It becomes a Double once an operator is
        // applied, so "u" and "u+0" can be formatted differently.
        return lookupVariable(c, name, out);
    }
    return E_INVALIDARG;
}

HRESULT parseTerm(TemplateContext* c, TemplateValue* out)
{
    VM_RETURN_IF_FAILED(parseFactor(c, out));
    for (;;) {
        skipBlanks(c);
        const char16_t op = peekChar(c);
        // At the end of the source peekChar gives kEnd, which matches neither operator, so no
        // separate test is needed.
        if (op != u'*' && op != u'/')
            return S_OK;
        ++c->position;
        TemplateValue rhs;
        VM_RETURN_IF_FAILED(parseFactor(c, &rhs));
        double a = 0.0;
        double b = 0.0;
        VM_RETURN_IF_FAILED(numericValue(*out, &a));
        VM_RETURN_IF_FAILED(numericValue(rhs, &b));
        *out = TemplateValue::ofDouble(op == u'*' ? a * b : a / b);
    }
}

HRESULT parseExpression(TemplateContext* c, TemplateValue* out)
{
    DepthGuard guard(c);
    if (guard.tooDeep())
        return E_INVALIDARG;
    // Terms are read whole before any sum is made, which gives "*" and "/" precedence: "2+3*4"
    // adds 2 and 12. Blanks after the last term are consumed before the return.
    VM_RETURN_IF_FAILED(parseTerm(c, out));
    for (;;) {
        skipBlanks(c);
        const char16_t op = peekChar(c);
        if (op != u'+' && op != u'-')
            return S_OK;
        ++c->position;
        TemplateValue rhs;
        VM_RETURN_IF_FAILED(parseTerm(c, &rhs));
        double a = 0.0;
        double b = 0.0;
        VM_RETURN_IF_FAILED(numericValue(*out, &a));
        VM_RETURN_IF_FAILED(numericValue(rhs, &b));
        *out = TemplateValue::ofDouble(op == u'+' ? a + b : a - b);
    }
}

// ---------------------------------------------------------------------------
// Output.

HRESULT writeUnit(TemplateContext* c, char16_t unit)
{
    if (c->narrowOutput())
        return c->output8.appendUnit(unit > 0xFF ? '?' : static_cast<char>(unit));
    return c->output16.appendUnit(unit);
}

} // namespace

HRESULT writeTemplateText(TemplateContext* c, const char16_t* text, std::uint64_t n)
{
    if (!c->narrowOutput())
        return c->output16.append(text, n);
    // 8-bit output keeps one byte per character: characters beyond Latin-1
    // have no byte and are written as "?" rather than as an unrelated one.
    for (std::uint64_t i = 0; i < n; ++i)
        VM_RETURN_IF_FAILED(writeUnit(c, text[i]));
    return S_OK;
}

HRESULT writeTemplateText(TemplateContext* c, const char* text, std::uint64_t n)
{
    if (c->narrowOutput())
        return c->output8.append(text, n);
    // Each byte becomes the unit of the same value (Latin-1).
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    return c->output16.append(bytes, n);
}

HRESULT templateOutputToString(TemplateContext* c, IString** out)
{
    if (!out)
        return E_POINTER;
    // The whole output is copied and also stays in the context, so without resetTemplateOutput a
    // later string would contain it again.
    const std::uint64_t n = c->outputSize();
    HeapString* s = nullptr;
    VM_RETURN_IF_FAILED(allocHeapString(n + 1, &s));
    char16_t* units = nullptr;
    std::uint64_t count = 0;
    s->GetWritableBuffer(&units, &count);
    if (c->narrowOutput()) {
        for (std::uint64_t i = 0; i < n; ++i)
            units[i] = char16_t(static_cast<unsigned char>(*c->output8.at(i)));
    } else {
        c->output16.read(0, units, n);
    }
    units[n] = 0;
    *out = s;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Expansion.

namespace {

HRESULT readFormatNumber(TemplateContext* c, std::uint32_t* out)
{
    std::uint32_t v = 0;
    while (!atEnd(c) && isDigit(peekChar(c))) {
        v = v * 10 + std::uint32_t(peekChar(c) - u'0');
        // Widths and precisions beyond this only exhaust memory.
        if (v > 65535)
            return E_INVALIDARG;
        ++c->position;
    }
    *out = v;
    return S_OK;
}

// Reads what follows "$(": an expression, then optionally a colon, "-" for left alignment, a fill
// character, a width, a dot with the precision, and a letter. "$(i:-08.3f)" gives left alignment,
// fill "0", width 8, precision 3 and letter "f".
HRESULT expandDirective(TemplateContext* c)
{
    TemplateValue value;
    VM_RETURN_IF_FAILED(parseExpression(c, &value));
    skipBlanks(c);
    bool right = true;
    char16_t fill = u' ';
    std::uint32_t width = 0;
    std::uint32_t precision = 16;
    char letter = 0;
    if (!atEnd(c) && peekChar(c) == u':') {
        ++c->position;
        if (!atEnd(c) && peekChar(c) == u'-') {
            right = false;
            ++c->position;
        }
        // A leading 0 is taken as the fill and not as a digit of the width, so ":08" means width 8
        // filled with zeros.
        if (!atEnd(c) && (peekChar(c) == u' ' || peekChar(c) == u'0')) {
            fill = peekChar(c);
            ++c->position;
        }
        VM_RETURN_IF_FAILED(readFormatNumber(c, &width));
        if (!atEnd(c) && peekChar(c) == u'.') {
            ++c->position;
            // A dot without digits sets the precision to 0, while leaving out the dot keeps 16.
            VM_RETURN_IF_FAILED(readFormatNumber(c, &precision));
        }
        if (!atEnd(c)) {
            const char16_t l = peekChar(c);
            if (l == u'x' || l == u'd' || l == u'e' || l == u'f' || l == u'g') {
                letter = static_cast<char>(l);
                ++c->position;
            }
        }
    }
    // An unknown format letter has not been consumed, so it is caught here.
    if (atEnd(c) || peekChar(c) != u')')
        return E_INVALIDARG;
    ++c->position;
    return formatTemplateValue(c, value, fill, width, right, precision, letter);
}

TemplateFunctionEntry* findFunction(TemplateContext* c, const char* name)
{
    for (TemplateScope* s = c->scopes; s; s = s->outer)
        if (TemplateFunctionEntry* f = s->functions.find(name))
            return f;
    return nullptr;
}

HRESULT expandFunctionCall(TemplateContext* c)
{
    char name[64];
    VM_RETURN_IF_FAILED(readName(c, name));
    skipBlanks(c);
    if (atEnd(c) || peekChar(c) != u'(')
        return E_INVALIDARG;
    ++c->position;
    const std::uint64_t start = c->position;
    std::uint64_t open = 1;
    std::uint64_t i = start;
    // Finds the parenthesis that closes the call. In "$if((a) > 1, x)" the count goes 1, 2, 1 and
    // reaches 0 at the last one. The arguments are not parsed here; the callback gets them as raw
    // source text.
    for (; i < c->length; ++i) {
        const char16_t ch = charAt(c, i);
        if (ch == u'(')
            ++open;
        else if (ch == u')' && --open == 0)
            break;
    }
    if (i >= c->length)
        return E_INVALIDARG;
    TemplateFunctionEntry* f = findFunction(c, name);
    if (!f)
        return E_INVALIDARG;
    const void* arguments = c->narrowSource() ? static_cast<const void*>(c->source8 + start)
                                              : static_cast<const void*>(c->source16 + start);
    // The built-ins point the context at their arguments through setTemplateSource, so the source
    // is put back whether or not the call succeeded. The position is not saved, because reading
    // continues just behind the closing parenthesis.
    const char16_t* saved16 = c->source16;
    const char* saved8 = c->source8;
    const std::uint64_t savedLength = c->length;
    const TemplateFunctionEntry entry = *f; // the table may change under the call
    const HRESULT hr = entry.callback(arguments, i - start, entry.userData, &entry);
    c->source16 = saved16;
    c->source8 = saved8;
    c->length = savedLength;
    c->position = i + 1;
    // A callback may end with the success code of a reader that hit the end of the arguments; the
    // caller sees plain S_OK.
    return FAILED(hr) ? hr : S_OK;
}

} // namespace

// Expands from the current position to the end of the source, so a callback can first read its
// leading arguments and then expand the rest. On failure, the output written so far stays.
HRESULT expandTemplateRange(TemplateContext* c)
{
    DepthGuard guard(c);
    if (guard.tooDeep())
        return E_INVALIDARG;
    while (!atEnd(c)) {
        const char16_t ch = peekChar(c);
        if (ch != u'$') {
            // Copy the run of plain characters at once.
            std::uint64_t end = c->position;
            while (end < c->length && charAt(c, end) != u'$')
                ++end;
            if (c->narrowSource())
                VM_RETURN_IF_FAILED(writeTemplateText(c, c->source8 + c->position, end - c->position));
            else
                VM_RETURN_IF_FAILED(writeTemplateText(c, c->source16 + c->position, end - c->position));
            c->position = end;
            continue;
        }
        // A "$" as the last character introduces nothing and is an error; a literal one is written
        // "$$".
        if (c->position + 1 >= c->length)
            return E_INVALIDARG;
        const char16_t next = charAt(c, c->position + 1);
        if (next == u'$') {
            VM_RETURN_IF_FAILED(writeUnit(c, u'$'));
            c->position += 2;
        } else if (next == u'(') {
            c->position += 2;
            VM_RETURN_IF_FAILED(expandDirective(c));
        } else {
            // Steps over the "$" alone, so that the name reader starts at the first character of
            // the name.
            c->position += 1;
            VM_RETURN_IF_FAILED(expandFunctionCall(c));
        }
    }
    return S_OK;
}

HRESULT expandTemplate(TemplateContext* c)
{
    if (!c)
        return E_POINTER;
    // The flavour decides which output store is filled, so the wrong one of the two entry points
    // is refused before anything is written.
    if (c->narrowOutput())
        return E_UNEXPECTED;
    return expandTemplateRange(c);
}

HRESULT expandTemplateToBytes(TemplateContext* c)
{
    if (!c)
        return E_POINTER;
    if (!c->narrowOutput())
        return E_UNEXPECTED;
    return expandTemplateRange(c);
}

// ---------------------------------------------------------------------------
// Argument readers.

HRESULT readTemplateArgument(TemplateContext* c, TemplateValue* value)
{
    if (!c || !value)
        return E_POINTER;
    VM_RETURN_IF_FAILED(parseExpression(c, value));
    // The expression parser has already skipped trailing blanks, so an argument followed by
    // nothing but blanks also counts as the last one.
    return tokenResult(c);
}

HRESULT readTemplateNumber(TemplateContext* c, PagedStore<char>& scratch, double* out)
{
    if (!c || !out)
        return E_POINTER;
    VM_RETURN_IF_FAILED(skipTemplateBlanks(c));
    TemplateValue value;
    HRESULT hr = S_OK;
    if (peekChar(c) == u'"') {
        VM_RETURN_IF_FAILED(parseTemplateString(c, &value, scratch, false));
        hr = tokenResult(c);
    } else {
        hr = readTemplateArgument(c, &value);
    }
    // `hr` may be 1 here, which still means a number was read, and it is passed on so the caller
    // learns that the text has ended.
    if (SUCCEEDED(hr))
        *out = variantToDouble(value);
    return hr;
}

HRESULT skipTemplateBlanks(TemplateContext* c)
{
    if (!c)
        return E_POINTER;
    skipBlanks(c);
    // Unlike skipBlanks, this makes the end of the source an error, for places where something has
    // to follow.
    if (atEnd(c))
        return E_INVALIDARG;
    return S_OK;
}

HRESULT expectTemplateChar(TemplateContext* c, char16_t ch)
{
    if (!c)
        return E_POINTER;
    skipBlanks(c);
    if (atEnd(c) || peekChar(c) != ch)
        return E_INVALIDARG;
    // Blanks behind the character are left alone, so text expanded next keeps its leading blanks.
    ++c->position;
    return tokenResult(c);
}

HRESULT readTemplateName(TemplateContext* c, char (&name)[64])
{
    if (!c)
        return E_POINTER;
    skipBlanks(c);
    VM_RETURN_IF_FAILED(readName(c, name));
    return tokenResult(c);
}

namespace {

// Expands `text` as a template and hands what it wrote to `take`; source,
// position and output are left as they were.
HRESULT expandLiteral(TemplateContext* c, const void* text, std::uint64_t length, auto&& take)
{
    const char16_t* saved16 = c->source16;
    const char* saved8 = c->source8;
    const std::uint64_t savedLength = c->length;
    const std::uint64_t savedPosition = c->position;
    // The normal output store serves as work space: if it holds 10 units and the literal writes 4,
    // `take` gets (10, 4) and the store is then cut back to 10.
    const std::uint64_t mark = c->outputSize();
    setTemplateSource(c, text, length);
    HRESULT hr = expandTemplateRange(c);
    c->source16 = saved16;
    c->source8 = saved8;
    c->length = savedLength;
    c->position = savedPosition;
    if (SUCCEEDED(hr))
        hr = take(mark, c->outputSize() - mark);
    // The cut is made after a failure too, so a half-expanded literal never shows in the output.
    // `take` has to copy what it needs before this point.
    if (c->narrowOutput())
        c->output8.truncate(mark);
    else
        c->output16.truncate(mark);
    return hr;
}

} // namespace

HRESULT parseTemplateString(TemplateContext* c, TemplateValue* value, PagedStore<char>& scratch, bool escapes)
{
    if (!c || !value)
        return E_POINTER;
    skipBlanks(c);
    if (atEnd(c) || peekChar(c) != u'"')
        return E_INVALIDARG;
    ++c->position;
    const std::uint64_t begin = c->position;
    std::uint64_t end = begin;
    std::uint64_t escapesSeen = 0;
    for (;; ++end) {
        if (end >= c->length)
            return E_UNEXPECTED;
        const char16_t ch = charAt(c, end);
        if (ch == u'"')
            break;
        // The character after a backslash is stepped over, so an escaped quote does not end the
        // literal.
        if (escapes && ch == u'\\') {
            if (end + 1 >= c->length)
                return E_UNEXPECTED;
            ++end;
            ++escapesSeen;
        }
    }
    // Moved before the expansion, because expandLiteral restores the position it finds; reading
    // then goes on behind the closing quote.
    c->position = end + 1;
    // The literal's own text without its escapes, in the source's width.
    const std::uint64_t rawLength = end - begin - escapesSeen;
    const std::size_t unit = c->narrowSource() ? 1 : 2;
    void* copy = allocateBlock(saturatingBytes(rawLength + 1, unit));
    if (!copy)
        return E_OUTOFMEMORY;
    std::uint64_t k = 0;
    for (std::uint64_t i = begin; i < end; ++i) {
        char16_t ch = charAt(c, i);
        // The backslash is dropped and the next character taken as it is, so \n gives the letter
        // "n" and not a line break.
        if (escapes && ch == u'\\')
            ch = charAt(c, ++i);
        if (unit == 1)
            static_cast<char*>(copy)[k++] = static_cast<char>(ch);
        else
            static_cast<char16_t*>(copy)[k++] = ch;
    }
    char* block = nullptr;
    HRESULT hr = expandLiteral(c, copy, rawLength, [&](std::uint64_t mark, std::uint64_t n) -> HRESULT {
        // With its terminator the result takes at most 1024 bytes.
        if (n > 1023)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(scratch.carve(n + 1, &block));
        for (std::uint64_t i = 0; i < n; ++i) {
            const char16_t u = c->narrowOutput() ? char16_t(static_cast<unsigned char>(*c->output8.at(mark + i)))
                                                 : *c->output16.at(mark + i);
            block[i] = u > 0xFF ? '?' : static_cast<char>(u);
        }
        block[n] = 0;
        return S_OK;
    });
    // Freed before the result is tested, so a failed expansion does not leak the copy. The value
    // refers to the block in `scratch` and is valid as long as that store keeps it.
    freeBlock(copy);
    VM_RETURN_IF_FAILED(hr);
    *value = TemplateValue::ofRef(TemplateValueType::NarrowText, block);
    return tokenResult(c);
}

// A condition literal: the quoted characters expanded into a UTF-16 text
// kept in the context's scratch store.
HRESULT parseConditionLiteral(TemplateContext* c, TemplateValue* value)
{
    // Skipped unchecked: the caller must have seen the quote at the current position, as
    // readOperand does.
    ++c->position; // the opening quote
    const std::uint64_t begin = c->position;
    std::uint64_t end = begin;
    // There are no escapes here, so the first quote ends the literal and the source can be
    // expanded in place without a copy.
    while (end < c->length && charAt(c, end) != u'"')
        ++end;
    if (end >= c->length)
        return E_UNEXPECTED;
    c->position = end + 1;
    const void* text = c->narrowSource() ? static_cast<const void*>(c->source8 + begin)
                                         : static_cast<const void*>(c->source16 + begin);
    char16_t* block = nullptr;
    VM_RETURN_IF_FAILED(expandLiteral(c, text, end - begin, [&](std::uint64_t mark, std::uint64_t n) -> HRESULT {
        // With the terminator this makes 32768 units, the figure the constructor gives the scratch
        // store.
        if (n > 32767)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(c->scratch.carve(n + 1, &block));
        for (std::uint64_t i = 0; i < n; ++i)
            block[i] = c->narrowOutput() ? char16_t(static_cast<unsigned char>(*c->output8.at(mark + i)))
                                         : *c->output16.at(mark + i);
        block[n] = 0;
        return S_OK;
    }));
    *value = TemplateValue::ofRef(TemplateValueType::WideText, block);
    return S_OK;
}

} // namespace vm

namespace vm {

// Gives 0xFFFF at the end of the source instead of failing, so the built-ins can compare the
// result directly.
char16_t peekTemplateChar(const TemplateContext* context) { return peekChar(context); }

} // namespace vm
