// template: expands one message template with typed arguments through the
// core's template engine.
#include "applications/core/templates/message_template.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// Typed storage of one argument; the deque keeps addresses stable.
struct Value {
    std::string name;
    std::int32_t i = 0;
    std::uint32_t u = 0;
    float f = 0.0f;
    double d = 0.0;
    std::uint8_t b = 0;
    std::u16string text;
};

// Base 10 throughout, so "0x10" stops at the x and fails. The wider type lets the range test see
// values that 32 bits cannot hold: "2147483648" parses cleanly and is then refused. `out` is
// written only on success.
bool parseSigned(const std::string& s, std::int32_t* out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so a stale value would refuse a good
    // number.
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno || *end || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = static_cast<std::int32_t>(v);
    return true;
}

// strtoull accepts a minus and negates modulo 2^64, so "-18446744073709551615" would come back as
// 1; the test on the first character refuses it beforehand.
bool parseUnsigned(const std::string& s, std::uint32_t* out)
{
    if (s.empty() || s[0] == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    if (errno || *end || v > UINT32_MAX)
        return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

// errno is not consulted, so "1e999" yields infinity and passes, as do strtod's own spellings
// "inf" and "nan". Only empty text or leftover characters fail.
bool parseReal(const std::string& s, double* out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (*end)
        return false;
    *out = v;
    return true;
}

} // namespace

// argv[1] is the template and the arguments start at argv[2]. Returns 2 for a malformed command
// line, 1 when the engine fails and 0 on success.
int runTemplate(int argc, char** argv)
{
    using namespace vm;
    if (argc < 2) {
        std::fputs("usage: vmprobe template TEMPLATE [NAME=TYPE:VALUE ...]\n", stderr);
        return 2;
    }
    std::deque<Value> values;
    // Holds borrowed pointers into `values` for names and data alike, so `values` has to outlive
    // the formatMessageText call.
    std::vector<MessageArgument> arguments;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        // The colon is searched only after the equals sign, and only the first one splits, so the
        // value may contain both characters: "when=text:12:30" gives eq 4, colon 9, type "text"
        // and value "12:30". A missing '=' is passed on as npos.
        const std::size_t colon = eq == std::string::npos ? eq : arg.find(':', eq + 1);
        if (eq == std::string::npos || eq == 0 || colon == std::string::npos) {
            std::fprintf(stderr, "vmprobe: argument '%s' is not NAME=TYPE:VALUE\n", argv[i]);
            return 2;
        }
        Value& v = values.emplace_back();
        v.name = arg.substr(0, eq);
        const std::string type = arg.substr(eq + 1, colon - eq - 1);
        const std::string text = arg.substr(colon + 1);
        bool ok = true;
        MessageArgument a{nullptr, 0, nullptr};
        if (type == "int") {
            ok = parseSigned(text, &v.i);
            a = {nullptr, static_cast<std::uint32_t>(TemplateValueType::Int32), &v.i};
        } else if (type == "uint") {
            ok = parseUnsigned(text, &v.u);
            a = {nullptr, static_cast<std::uint32_t>(TemplateValueType::UInt32), &v.u};
        } else if (type == "float") {
            double d = 0.0;
            ok = parseReal(text, &d);
            // Parsed as a double and narrowed here, because the engine is handed the address of a
            // float for this type.
            v.f = static_cast<float>(d);
            a = {nullptr, static_cast<std::uint32_t>(TemplateValueType::Float), &v.f};
        } else if (type == "double") {
            ok = parseReal(text, &v.d);
            a = {nullptr, static_cast<std::uint32_t>(TemplateValueType::Double), &v.d};
        } else if (type == "bool") {
            ok = text == "true" || text == "false" || text == "1" || text == "0";
            v.b = (text == "true" || text == "1") ? 1 : 0;
            a = {nullptr, static_cast<std::uint32_t>(TemplateValueType::Bool), &v.b};
        } else if (type == "text") {
            v.text = utf8ToUtf16(text);
            // The pointer is taken after the assignment; changing v.text later could leave it
            // dangling.
            a = {nullptr, static_cast<std::uint32_t>(TemplateValueType::WideText), v.text.c_str()};
        } else {
            std::fprintf(stderr, "vmprobe: unknown type '%s' (int, uint, float, double, bool, text)\n", type.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "vmprobe: '%s' is not a valid %s value\n", text.c_str(), type.c_str());
            return 2;
        }
        // Set last, since each branch above replaces the whole record with a null name.
        a.name = v.name.c_str();
        arguments.push_back(a);
    }
    const std::u16string templateText = utf8ToUtf16(argv[1]);
    StringHolder result;
    const HRESULT hr = formatMessageText(result, templateText.c_str(), static_cast<std::uint32_t>(arguments.size()),
                                         arguments.data());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe: expanding the template failed: 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        return 1;
    }
    const std::string out = utf16ToUtf8(stringText(result));
    // Written by length and not through a format, so percent signs in the expanded text come out
    // unchanged.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

} // namespace vmprobe
