/*
 * Checks a command line against the keyword grammar and the value rules without running any of it.
 * The walk in checkCommandLine goes keyword by keyword, takes the expected arguments from the
 * keyword's guide and passes each to checkArgument, which tests numbers, names and paths itself
 * and hands setting assignments to checkSettingAssignment. That one parses the text, then tests
 * name, value type and range, in an order where later tests rely on earlier ones. The argument and
 * setting checks answer with an empty string for a fit value and a message otherwise; the walk
 * stops at the first fault.
 */
#include "applications/app/batch/command_line_check.h"

#include "applications/alignment/engine/alignment_settings.h"
#include "applications/app/batch/batch_handlers.h"
#include "applications/app/batch/command_line_batch.h"
#include "applications/app/batch/keyword_guide.h"
#include "applications/app/batch/stored_setting_keys.h"
#include "applications/app/members/map_provider_list.h"
#include "applications/app/settings/setting_name_translator.h"
#include "applications/app/settings/settings_defaults.h"
#include "applications/mesh/simplify/simplify_settings.h"
#include "applications/mvs/depthmaps/depth_map_settings.h"
#include "platform/wide_text.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace vm {

namespace {

std::string narrow(std::u16string_view text) { return utf16ToUtf8(std::u16string(text)); }

// As the batch splits parameters: "-" always opens a keyword, "/" only
// when the rest names one.
bool isKeywordForm(const std::u16string& p)
{
    // A path such as "/data/x" stays an argument as long as the rest names no keyword, while "-5"
    // counts as a keyword whatever follows the dash.
    return !p.empty() && (p[0] == u'-' || (p[0] == u'/' && isBatchKeyword(std::u16string_view(p).substr(1))));
}

// Digits with an optional "+", nothing else; false past INT32_MAX.
bool wholeNumber(const std::u16string& text, std::int64_t& value)
{
    std::size_t i = text.size() > 0 && text[0] == u'+' ? 1 : 0;
    // Refuses both the empty text and a lone "+".
    if (i == text.size())
        return false;
    value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
        value = value * 10 + (text[i] - u'0');
        // Tested after each digit, so the value is at most INT32_MAX before the next
        // multiplication and the 64-bit sum cannot overflow, however long the text. "2147483647"
        // passes; "2147483648" fails on its last digit.
        if (value > INT32_MAX)
            return false;
    }
    return true;
}

// Stricter than strtod alone, which skips leading white space and stops quietly at the first
// character it cannot use. White space is therefore refused beforehand, and the end pointer must
// reach the end of the text, so "5m" fails.
bool positiveNumber(const std::u16string& text)
{
    const std::string s = narrow(text);
    if (s.empty() || s.size() > 64 || s.find_first_of(" \t\n\r\f\v") != std::string::npos)
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // refuse a good number. "1e999" is caught by errno, "inf" by the isfinite test.
    errno = 0;
    const double value = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size() && errno == 0 && std::isfinite(value) && value > 0.0;
}

// Empty when the argument fits its kind, else what was expected.
std::string checkArgument(ArgumentKind kind, const std::u16string& argument)
{
    std::int64_t value = 0;
    switch (kind) {
    case ArgumentKind::Count:
        return wholeNumber(argument, value) ? std::string() : "expected a whole number from 0";
    case ArgumentKind::Triangles:
        return wholeNumber(argument, value) && value >= 1 ? std::string() : "expected a whole number from 1";
    case ArgumentKind::Length:
        return positiveNumber(argument) ? std::string() : "expected a number above 0";
    case ArgumentKind::Setting:
        return checkSettingAssignment(argument);
    case ArgumentKind::Path:
    case ArgumentKind::Name:
        return argument.empty() ? "expected a non-empty argument" : std::string();
    }
    return std::string();
}

const char* expectedText(PropertyValueType type)
{
    switch (type) {
    case PropertyValueType::Bool:
        return "true or false";
    case PropertyValueType::Int32:
        return "a whole number";
    case PropertyValueType::UInt32:
        return "a whole number from 0";
    case PropertyValueType::Double:
        return "a number";
    default:
        return "a value";
    }
}

// Accepts the parsed types that convert without loss: 0 or 1 for a Boolean, a non-negative Int32
// for an unsigned setting, an Int32 for a double. A setting without a known type (Void) takes any
// value here.
bool fitsType(const SettingValue& value, PropertyValueType type)
{
    switch (type) {
    case PropertyValueType::Bool:
        return value.type == SettingValue::Boolean ||
               (value.type == SettingValue::Int32 && (value.int32 == 0 || value.int32 == 1));
    case PropertyValueType::Int32:
        return value.type == SettingValue::Int32;
    case PropertyValueType::UInt32:
        return value.type == SettingValue::UInt32 || (value.type == SettingValue::Int32 && value.int32 >= 0);
    case PropertyValueType::Double:
        return value.type == SettingValue::Int32 || value.type == SettingValue::Double;
    default:
        return true;
    }
}

// The type a setting is read as: its central default's, else the stored
// key table's; Void when only the translator knows it.
PropertyValueType settingType(const std::u16string& storedKey)
{
    // The central default wins over the stored-key table when both know the key.
    PropertyValue fallback;
    if (SUCCEEDED(getSettingDefault(storedKey.c_str(), nullptr, &fallback)))
        return fallback.type;
    return storedSettingType(storedKey);
}

// One source is enough. The translator is asked about the name as typed, the defaults and the
// stored-key table about the key that the parser made of it.
bool knownSetting(const std::u16string& name, const std::u16string& storedKey)
{
    PropertyValue fallback;
    return isSettingPublicName(name) || isSettingStoredKey(name) ||
           SUCCEEDED(getSettingDefault(storedKey.c_str(), nullptr, &fallback)) ||
           storedSettingType(storedKey) != PropertyValueType::Void;
}

// The key as its family's table names it: the engine reads a preset's
// alignment keys ("sfm\0\s220") from the preset's subset, without the
// prefix.
std::u16string_view unprefixedKey(const std::u16string& key)
{
    const std::u16string_view view(key);
    // The size test keeps the fixed positions in bounds and leaves at least one character after
    // the prefix. The character at position 4 may be anything: "sfm\0\s220" gives "s220". The
    // result points into the caller's string, which must outlive it.
    if (view.size() > 6 && view.substr(0, 3) == u"sfm" && view[3] == u'\\' && view[5] == u'\\')
        return view.substr(6);
    return view;
}

double numberOf(const SettingValue& value)
{
    switch (value.type) {
    case SettingValue::Int32:
        return value.int32;
    case SettingValue::UInt32:
        return value.uint32;
    case SettingValue::Boolean:
        return value.boolean ? 1.0 : 0.0;
    case SettingValue::Double:
        return value.number;
    default:
        // A value without a numeric form becomes NaN, which fails every ordered comparison.
        return std::numeric_limits<double>::quiet_NaN();
    }
}

// Empty when the value lies in the range of its alignment, depth-map or
// simplification setting (or the key has no range), else the fault.
std::string checkSettingRange(const std::u16string& storedKey, const SettingValue& value)
{
    const std::u16string_view key = unprefixedKey(storedKey);
    const double number = numberOf(value);
    std::string message;
    // A key passes only if all four checks accept it. Evaluation stops at the first failure, so
    // the message returned is the one that check wrote.
    if (FAILED(checkAlignmentSetting(key, number, &message)) || FAILED(checkDepthMapSetting(key, number, &message)) ||
        FAILED(checkSimplificationSetting(key, number, &message)) ||
        FAILED(checkMapProviderSetting(key, number, &message)))
        return message;
    return std::string();
}

} // namespace

std::string checkSettingAssignment(std::u16string_view argument)
{
    Holder<ISettingNameTranslator> translator;
    if (FAILED(createSettingNameTranslator(translator.put())))
        return "out of memory";
    const std::u16string text(argument);
    std::u16string storedKey;
    SettingValue value;
    const std::size_t equals = text.find(u'=');
    // The search for "=" comes first because its position is also needed below to cut out the
    // typed name.
    if (equals == std::u16string::npos ||
        FAILED(parseSettingAssignment(translator.get(), text.c_str(), storedKey, value)))
        return "expected NAME=VALUE";
    // The name as the parser trims it.
    std::u16string name = text.substr(0, equals);
    while (!name.empty() &&
           (name.front() == u' ' || name.front() == u'\t' || name.front() == u'\n' || name.front() == u'\r'))
        name.erase(name.begin());
    while (!name.empty() &&
           (name.back() == u' ' || name.back() == u'\t' || name.back() == u'\n' || name.back() == u'\r'))
        name.pop_back();
    // A name made only of blanks is trimmed to nothing and gets the same answer as a missing "=".
    if (name.empty())
        return "expected NAME=VALUE";
    if (!knownSetting(name, storedKey))
        return "'" + narrow(name) + "' is not a setting name";
    const std::u16string names = settingValueNames(storedKey);
    // A setting with named values must arrive here as an integer. Any other type is answered with
    // the list of names, which helps more than the general type message below.
    if (!names.empty() && value.type != SettingValue::Int32 && value.type != SettingValue::UInt32)
        return "expected " + narrow(name) + "=one of " + narrow(names);
    const PropertyValueType type = settingType(storedKey);
    // Must precede the range check: numberOf turns true into 1.0, so a Boolean given to a
    // whole-number setting could otherwise pass as 1.
    if (!fitsType(value, type))
        return std::string("expected ") + narrow(name) + "=" + expectedText(type);
    return checkSettingRange(storedKey, value);
}

// The fault is written only on refusal and left untouched when the list passes. An empty list
// passes.
bool checkCommandLine(const std::vector<std::u16string>& parameters, KeywordAvailability available,
                      CommandLineFault& fault)
{
    const std::size_t count = parameters.size();
    auto refuse = [&](std::size_t index, std::string message) {
        fault.index = index;
        fault.message = std::move(message);
        return false;
    };
    // A first parameter that is no keyword is the project to open.
    std::size_t i = count > 0 && !isKeywordForm(parameters[0]) ? 1 : 0;
    while (i < count) {
        const std::u16string& p = parameters[i];
        // Each round starts just past the previous keyword's arguments, so anything but a keyword
        // here is one argument too many.
        if (!isKeywordForm(p))
            return refuse(i, "'" + narrow(p) + "': no keyword takes this argument here");
        const std::u16string_view name = std::u16string_view(p).substr(1);
        // The "-" form says nothing about the name behind it, so the name is looked up here. A
        // keyword unknown to the batch and one without a guide are refused alike.
        const KeywordGuide* guide = isBatchKeyword(name) ? findKeywordGuide(name) : nullptr;
        const std::string keyword = "-" + narrow(name);
        if (!guide)
            return refuse(i, keyword + ": unknown keyword (Veldmark -help lists them)");
        if (available && !available(name))
            return refuse(i, keyword + ": not available in this build");
        for (std::size_t a = 0; a < guide->argumentCount(); ++a) {
            const ArgumentGuide& expected = guide->arguments[a];
            const std::size_t at = i + 1 + a;
            if (at >= count)
                return refuse(count, keyword + ": missing " + expected.name);
            // Comes before the content check, so a forgotten argument is reported as such instead
            // of the next keyword being taken for a path or name. It also refuses negative
            // numbers.
            if (isKeywordForm(parameters[at]))
                return refuse(at, keyword + ": expected " + expected.name + ", found '" + narrow(parameters[at]) + "'");
            const std::string problem = checkArgument(expected.kind, parameters[at]);
            if (!problem.empty())
                return refuse(at, keyword + " '" + narrow(parameters[at]) + "': " + problem);
        }
        // A keyword at index 2 with two arguments has them checked at 3 and 4, and the walk goes
        // on at 5.
        i += 1 + guide->argumentCount();
    }
    return true;
}

} // namespace vm
