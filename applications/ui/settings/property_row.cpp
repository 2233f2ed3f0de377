/*
 * Converts typed text into a row's value, and that value back into the text the grid shows, for
 * integer, floating-point, yes/no and plain text rows. A typed edit runs from commitText through
 * the optional check to the kind's acceptText, which parses and clamps, and then to applyValue,
 * which stores, clears the mixed marks and tells the owner. Values set by code take setValue
 * instead, which tells nobody and applies no limits. Number and yes/no rows keep one value type
 * throughout, because their text is made from that type's member alone.
 */
#include "applications/ui/settings/property_row.h"

#include "applications/core/localisation/localized_string.h"
#include "applications/core/text/strict_number.h"
#include "applications/core/text/text_utilities.h"

#include <cmath>
#include <utility>

namespace vm {

namespace {

constexpr std::uint32_t kDifferentValuesText = 4580;
constexpr std::uint32_t kEnterNumberText = 6294;
constexpr std::uint32_t kTrueText = 4504;
constexpr std::uint32_t kFalseText = 4503;

// Unsigned rows without limits stop at 0x7FFFFFF (not 0x7FFFFFFF).
constexpr std::int64_t kUnsignedRowMaximum = 134217727;
// Digits past this no longer matter: the value is outside every 32-bit
// limit already.
constexpr std::int64_t kIntegerSaturation = 1LL << 40;

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The result is a view into the caller's text and lives no longer than it. Text of nothing but
// blanks becomes empty, which both number parsers below refuse.
std::u16string_view trimmed(std::u16string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A whole decimal integer (sign, digits, blanks around). Values beyond
// 32 bits saturate far outside every limit, so they clamp like others.
bool parseWholeInteger(std::u16string_view text, std::int64_t* out)
{
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    // A lone sign is empty by now and is refused. Blanks are trimmed only outside the sign, so "-
    // 5" fails at the digit test below.
    if (text.empty())
        return false;
    std::int64_t value = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9')
            return false;
        // Appending stops once the value reaches 2^40 (1099511627776), which keeps the
        // multiplication within 64 bits. The loop still runs on, so a later non-digit refuses the
        // text. Fourteen nines stop at 9999999999999, still far beyond 32 bits.
        if (value < kIntegerSaturation)
            value = value * 10 + (c - u'0');
    }
    *out = negative ? -value : value;
    return true;
}

// A whole finite number: one number and nothing but blanks around it.
bool parseWholeDouble(std::u16string_view text, double* out)
{
    // The reader takes a terminated string, which a view need not be, hence the copy.
    const std::u16string owned(trimmed(text));
    if (owned.empty())
        return false;
    double value = 0.0;
    std::uint64_t consumed = 0;
    // The number must use up the whole trimmed text: "1.5x" leaves a character over and is refused
    // instead of being cut to 1.5.
    if (readLeadingDouble(owned.c_str(), &value, &consumed) != S_OK || consumed != owned.size())
        return false;
    if (!std::isfinite(value))
        return false;
    *out = value;
    return true;
}

// Folds A to Z only; other letters must match exactly.
bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t n = 0; n < a.size(); ++n) {
        char16_t x = a[n];
        char16_t y = b[n];
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z')
            y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y)
            return false;
    }
    return true;
}

std::u16string formatted(const char16_t* format, auto value)
{
    char16_t buffer[64];
    // The size passed here is in bytes (128 for 64 characters). A failed format gives an empty
    // text.
    if (FAILED(formatWideBounded(buffer, sizeof(buffer), format, value)))
        return {};
    return buffer;
}

} // namespace

// Like the factories below, fills one member and leaves the others at their defaults. The
// defaulted == compares every member, so two values made from the same number by the same factory
// are equal, while ofInt(5) and ofUInt(5) differ.
GridValue GridValue::ofInt(std::int32_t value)
{
    GridValue out;
    out.type = Int32;
    out.i = value;
    return out;
}

GridValue GridValue::ofUInt(std::uint32_t value)
{
    GridValue out;
    out.type = UInt32;
    out.u = value;
    return out;
}

GridValue GridValue::ofDouble(double value)
{
    GridValue out;
    out.type = Double;
    out.d = value;
    return out;
}

GridValue GridValue::ofBool(bool value)
{
    GridValue out;
    out.type = Bool;
    out.b = value;
    return out;
}

GridValue GridValue::ofText(std::u16string value)
{
    GridValue out;
    out.type = Text;
    out.text = std::move(value);
    return out;
}

std::u16string rowString(std::uint32_t id, const char16_t* english)
{
    char16_t buffer[1024];
    // The text is copied into a string before the local buffer goes out of scope; a null answer
    // becomes an empty string.
    const char16_t* text = loadLocalizedStringBuffer(id, buffer, std::size(buffer), english);
    return text ? std::u16string(text) : std::u16string();
}

// --- The row base ---------------------------------------------------------

PropertyRow::PropertyRow(std::u16string name, GridValue value, std::u16string description, const SettingsRow* row)
    : name_(std::move(name)), description_(std::move(description)), row_(row)
{
    // An empty initial value leaves the row mixed from the start. No derived override can run
    // during base construction, so a kind that needs conversion must do it in its own constructor.
    PropertyRow::setValue(value);
}

PropertyRow::~PropertyRow() = default;

void PropertyRow::setValue(const GridValue& value)
{
    if (value.isEmpty()) {
        mixed_ = true;
        return;
    }
    // Clears only the row's own flag. A row marked through kRowMixedBit still shows as mixed until
    // that data bit is cleared too.
    mixed_ = false;
    value_ = value;
}

std::u16string PropertyRow::formatValue() const
{
    if (isMixed())
        return rowString(kDifferentValuesText, u"< Different values >");
    return plainText();
}

// Goes through the virtual formatValue, as copyText does, so a kind that overrides formatValue
// changes all three texts unless it overrides these as well.
std::u16string PropertyRow::editText() const { return formatValue(); }

std::u16string PropertyRow::copyText() const { return formatValue(); }

std::u16string PropertyRow::plainText() const
{
    switch (value_.type) {
    case GridValue::Text:
        return value_.text;
    case GridValue::Int32:
        return formatted(u"%d", value_.i);
    case GridValue::UInt32:
        return formatted(u"%u", value_.u);
    case GridValue::Double:
        return formatted(u"%g", value_.d);
    case GridValue::Bool:
        return value_.b ? rowString(kTrueText, u"True") : rowString(kFalseText, u"False");
    default:
        return {};
    }
}

RowCommit PropertyRow::commitText(std::u16string_view text)
{
    // Comparing texts, not values, protects precision: a Double of 0.1234567 is shown as
    // "0.123457", and pressing Enter on that untouched text leaves the stored digits alone.
    // Unchanged text also never reaches the check.
    if (!editable_ || text == editText())
        return {};
    std::optional<std::u16string> refusal;
    if (textCheck_)
        refusal = textCheck_(text);
    // A refusal by the check skips acceptText, so the value cannot change. Refusals from either
    // source meet in the hint below.
    RowCommit result = refusal ? RowCommit{RowCommit::Refused, std::move(*refusal)} : acceptText(text);
    if (result.kind == RowCommit::Refused && owner_)
        owner_->showRowHint(*this, result.message);
    return result;
}

RowCommit PropertyRow::acceptText(std::u16string_view text)
{
    return applyValue(GridValue::ofText(std::u16string(text)));
}

RowCommit PropertyRow::applyValue(const GridValue& value)
{
    // A mixed row takes even an equal value as a change, since the objects it stands for may hold
    // others.
    if (value == value_ && !isMixed())
        return {};
    // Store and clear first, notify last: the owner reads the row during the call and must find
    // the new value, no longer mixed.
    value_ = value;
    clearMixed();
    notifyChanged();
    return {RowCommit::Changed, {}};
}

void PropertyRow::notifyChanged()
{
    if (owner_)
        owner_->onRowChanged(*this);
}

RowCommit PropertyRow::refuseNumber() { return {RowCommit::Refused, rowString(kEnterNumberText, u"Enter a number.")}; }

void PropertyRow::setOwner(PropertyRowOwner* owner)
{
    owner_ = owner;
    // Passing the owner down lets a subtree be built before it is attached; addChild then connects
    // all of it at once.
    for (const auto& child : children_)
        child->setOwner(owner);
}

PropertyRow* PropertyRow::addChild(std::unique_ptr<PropertyRow> child)
{
    if (!child)
        return nullptr;
    child->parent_ = this;
    child->setOwner(owner_);
    children_.push_back(std::move(child));
    // The pointer stays valid when the vector grows, because only the unique_ptr moves, not the
    // row.
    return children_.back().get();
}

// --- Limits ---------------------------------------------------------------

IntegerLimits integerRowLimits(const SettingsRow& row)
{
    IntegerLimits out;
    // Equal limits mean none, whatever their value: 0 and 0 or 5 and 5 both select the defaults.
    const bool noLimits = row.minimum.integer == row.maximum.integer;
    if (row.type == kRowUnsignedInteger) {
        if (noLimits) {
            out.minimum = 0;
            out.maximum = kUnsignedRowMaximum;
            return out;
        }
        // The cast reads the stored bits as unsigned: a maximum of -1 becomes 4294967295, which
        // also turns showUnsigned on.
        out.minimum = static_cast<std::uint32_t>(row.minimum.integer);
        out.maximum = static_cast<std::uint32_t>(row.maximum.integer);
        out.showUnsigned = out.maximum >= 0x80000000LL;
        return out;
    }
    if (!noLimits) {
        out.minimum = row.minimum.integer;
        out.maximum = row.maximum.integer;
    }
    return out;
}

RealLimits realRowLimits(const SettingsRow& row)
{
    RealLimits out;
    if (row.minimum.real != row.maximum.real) {
        out.minimum = row.minimum.real;
        out.maximum = row.maximum.real;
    }
    return out;
}

// --- Integer rows ---------------------------------------------------------

IntRangeRow::IntRangeRow(std::u16string name, std::int64_t value, std::u16string description, const SettingsRow* row,
                         IntegerLimits limits, bool isUnsigned)
    : PropertyRow(std::move(name), {}, std::move(description), row), limits_(limits), unsigned_(isUnsigned)
{
    // The base was given an empty value and so marked the row mixed; this undoes it before the
    // converted number is stored.
    setMixed(false);
    storeValue(unsigned_ ? GridValue::ofUInt(static_cast<std::uint32_t>(value))
                         : GridValue::ofInt(static_cast<std::int32_t>(value)));
}

void IntRangeRow::setValue(const GridValue& value)
{
    if (value.isEmpty()) {
        setMixed(true);
        return;
    }
    setMixed(false);
    // Converts to the row's own type, which number() depends on. A Text value reads 0, and a
    // number outside the limits is kept, as limits bind typed text only.
    const std::int64_t number = gridValueNumber(value);
    storeValue(unsigned_ ? GridValue::ofUInt(static_cast<std::uint32_t>(number))
                         : GridValue::ofInt(static_cast<std::int32_t>(number)));
}

std::int64_t IntRangeRow::number() const { return unsigned_ ? value().u : value().i; }

std::u16string IntRangeRow::textOf(std::int64_t number) const
{
    // Without showUnsigned an unsigned row's maximum lies below 0x80000000, so numbers within its
    // limits read the same under "%d".
    if (unsigned_ && limits_.showUnsigned)
        return formatted(u"%u", static_cast<std::uint32_t>(number));
    return formatted(u"%d", static_cast<std::int32_t>(number));
}

std::u16string IntRangeRow::plainText() const { return textOf(number()); }

RowCommit IntRangeRow::acceptText(std::u16string_view text)
{
    std::int64_t number = 0;
    if (!parseWholeInteger(text, &number))
        return refuseNumber();
    if (number < limits_.minimum || number > limits_.maximum) {
        number = number < limits_.minimum ? limits_.minimum : limits_.maximum;
        // A clamp that lands on the number already shown is no change: with a maximum of 100 and
        // "100" shown, typing 500 tells nobody. A mixed row shows other text, so there the clamped
        // number is applied.
        if (textOf(number) == editText())
            return {};
    }
    const RowCommit result = applyValue(unsigned_ ? GridValue::ofUInt(static_cast<std::uint32_t>(number))
                                                  : GridValue::ofInt(static_cast<std::int32_t>(number)));
    // A changed nested row also settles its parent. The owner hears of the row first, inside
    // applyValue, and then of the parent, whose child already holds the new number.
    if (result.kind == RowCommit::Changed && parent()) {
        parent()->setMixed(false);
        if (owner())
            owner()->onRowChanged(*parent());
    }
    return result;
}

// --- Floating-point rows --------------------------------------------------

DoubleRangeRow::DoubleRangeRow(std::u16string name, double value, std::u16string description, const SettingsRow* row,
                               RealLimits limits)
    : PropertyRow(std::move(name), GridValue::ofDouble(value), std::move(description), row), limits_(limits)
{
}

void DoubleRangeRow::setValue(const GridValue& value)
{
    if (value.isEmpty()) {
        setMixed(true);
        return;
    }
    setMixed(false);
    // The conversion matters because plainText reads only the Double member: an Int32 of 5 stored
    // as it came would show "0".
    storeValue(GridValue::ofDouble(gridValueReal(value)));
}

std::u16string DoubleRangeRow::plainText() const { return formatted(u"%g", value().d); }

RowCommit DoubleRangeRow::acceptText(std::u16string_view text)
{
    double number = 0.0;
    if (!parseWholeDouble(text, &number))
        return refuseNumber();
    if (number < limits_.minimum || number > limits_.maximum) {
        number = number < limits_.minimum ? limits_.minimum : limits_.maximum;
        // Compares at the six significant digits "%g" shows, so a limit that differs from the
        // current value only beyond them counts as unchanged.
        if (formatted(u"%g", number) == editText())
            return {};
    }
    const RowCommit result = applyValue(GridValue::ofDouble(number));
    if (result.kind == RowCommit::Changed && parent()) {
        parent()->setMixed(false);
        if (owner())
            owner()->onRowChanged(*parent());
    }
    return result;
}

// --- Yes/no and text rows -------------------------------------------------

BoolRow::BoolRow(std::u16string name, bool value, std::u16string description, const SettingsRow* row)
    : PropertyRow(std::move(name), GridValue::ofBool(value), std::move(description), row)
{
}

void BoolRow::setValue(const GridValue& value)
{
    if (value.isEmpty()) {
        setMixed(true);
        return;
    }
    setMixed(false);
    // Text is true only as the word "true" in any ASCII case; other text, "1" included, reads
    // false.
    if (value.type == GridValue::Text)
        storeValue(GridValue::ofBool(equalsIgnoringAsciiCase(value.text, u"true")));
    else
        storeValue(GridValue::ofBool(gridValueNumber(value) != 0));
}

std::u16string BoolRow::plainText() const
{
    return value().b ? rowString(kTrueText, u"True") : rowString(kFalseText, u"False");
}

RowCommit BoolRow::acceptText(std::u16string_view text)
{
    const std::u16string_view word = trimmed(text);
    // The English words match in any case and work under every language; the localised text must
    // match exactly, apart from blanks around it.
    if (equalsIgnoringAsciiCase(word, u"true") || word == rowString(kTrueText, u"True"))
        return applyValue(GridValue::ofBool(true));
    if (equalsIgnoringAsciiCase(word, u"false") || word == rowString(kFalseText, u"False"))
        return applyValue(GridValue::ofBool(false));
    return {RowCommit::Refused, rowString(kTrueText, u"True") + u" / " + rowString(kFalseText, u"False")};
}

TextRow::TextRow(std::u16string name, std::u16string value, std::u16string description, const SettingsRow* row)
    : PropertyRow(std::move(name), GridValue::ofText(std::move(value)), std::move(description), row)
{
}

std::int64_t gridValueNumber(const GridValue& value)
{
    switch (value.type) {
    case GridValue::Int32:
        return value.i;
    case GridValue::UInt32:
        return value.u;
    case GridValue::Double:
        // Infinities read 0 here as well, not the saturated number.
        if (!std::isfinite(value.d))
            return 0;
        // Clamping comes before the cast because converting a double outside the 64-bit range is
        // undefined. 1e20 gives 1099511627776; fractions are cut toward zero, so -2.7 gives -2.
        return static_cast<std::int64_t>(std::fmax(-kIntegerSaturation, std::fmin(kIntegerSaturation, value.d)));
    case GridValue::Bool:
        return value.b ? 1 : 0;
    default:
        return 0;
    }
}

// Both 32-bit integer kinds fit a double exactly. Unlike gridValueNumber, a NaN or an infinity
// passes through unchanged.
double gridValueReal(const GridValue& value)
{
    switch (value.type) {
    case GridValue::Int32:
        return value.i;
    case GridValue::UInt32:
        return value.u;
    case GridValue::Double:
        return value.d;
    case GridValue::Bool:
        return value.b ? 1.0 : 0.0;
    default:
        return 0.0;
    }
}

} // namespace vm
