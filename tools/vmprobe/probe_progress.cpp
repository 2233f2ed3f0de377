// `vmprobe progress SCRIPT`: runs a script of progress calls on the calling
// thread against the progress interface of a headless context with the
// program's tracker and log, printing the result, the depth and the
// combined progress after each line, and the job's error at the end.
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_progress_context.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// Base 0 takes the notation from the prefix: "0x1F" is 31, and a leading zero means octal, so
// "010" is 8. `out` is written only on success.
bool parseInteger(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& out)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long value = text[0] == '-' ? std::strtoll(text.c_str(), &end, 0)
                                           : static_cast<long long>(std::strtoull(text.c_str(), &end, 0));
    if (errno != 0 || !end || *end != 0 || value < low || value > high)
        return false;
    out = value;
    return true;
}

bool parseUnsigned(const std::string& text, std::uint32_t& out)
{
    std::int64_t value = 0;
    if (!parseInteger(text, 0, UINT32_MAX, value))
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

// An HRESULT written in hexadecimal (0x80004005) or as a signed decimal.
bool parseResult(const std::string& text, HRESULT& out)
{
    std::int64_t value = 0;
    if (!parseInteger(text, INT32_MIN, UINT32_MAX, value))
        return false;
    // Going through 32 unsigned bits lets both spellings meet: 0x80004005 is read as 2147500037
    // and becomes -2147467259, the same HRESULT as that signed decimal.
    out = static_cast<HRESULT>(static_cast<std::uint32_t>(value));
    return true;
}

// Splits at runs of spaces and tabs; a blank line gives an empty vector, which the main loop
// skips.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        // At trailing blanks no character follows and `i` equals `start`, so no empty word is
        // added.
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The rest of the line after the first `count` words.
std::string restAfter(const std::string& line, int count)
{
    std::size_t i = 0;
    for (int k = 0; k < count; ++k) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
    }
    // Skips exactly one separator, so further blanks belong to the text. If the line ended with
    // the last skipped word, `i` equals its length and substr gives an empty string.
    if (i < line.size())
        ++i;
    return line.substr(i);
}

// true / false, an integer, a number with a point, else text.
HRESULT storeSetting(vm::IPropertySet* store, const std::string& key, const std::string& value)
{
    const std::u16string wideKey = vm::utf8ToUtf16(key);
    if (value == "true" || value == "false")
        return store->SetBool(wideKey.c_str(), value == "true" ? 1 : 0);
    // The type follows from the spelling: "42" becomes an integer and "0x10" the integer 16, while
    // "3000000000" exceeds 32 bits and is kept as text.
    std::int64_t integer = 0;
    if (parseInteger(value, INT32_MIN, INT32_MAX, integer) && value.find('.') == std::string::npos)
        return store->SetInt32(wideKey.c_str(), static_cast<std::int32_t>(integer));
    if (value.find('.') != std::string::npos) {
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        // Only a fully consumed number is stored as a double: "1.5" is one, while "1.5.2" stops at
        // the second point and falls through to text. "1e5" has no point and is also stored as
        // text.
        if (end && *end == 0)
            return store->SetDouble(wideKey.c_str(), number);
    }
    return store->SetString(wideKey.c_str(), vm::utf8ToUtf16(value).c_str());
}

// Null and empty strings both print as "-", which keeps the fields of the final line from being
// empty.
std::string textOf(vm::IString* text)
{
    const char16_t* chars = text ? vm::stringText(text) : nullptr;
    return chars && chars[0] ? vm::utf16ToUtf8(chars) : std::string("-");
}

// `number` is the line's position in the file. The returned 2 becomes the exit code, and the run
// ends without the final line.
int badLine(std::size_t number, const std::string& line)
{
    std::fprintf(stderr, "vmprobe progress: line %zu is not understood: '%s'\n", number, line.c_str());
    return 2;
}

} // namespace

int runProgress(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: vmprobe progress SCRIPT\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "vmprobe progress: cannot read '%s'\n", argv[1]);
        return 2;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Scripts with CRLF line ends would otherwise carry the carriage return into the last word
        // and make its number parse fail.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }

    // Declared before the context that is built from it, so that it is destroyed after that
    // context; the sink declared further down is released before both.
    ProbeProgressServices services;
    ProbeProgressContext started(services);
    vm::ApplicationContext* context = started.context();
    if (!context)
        return 1;
    vm::ProgressTracker* tracker = services.tracker();
    vm::Holder<vm::IProgressReportCallback> sink;
    if (!tracker || FAILED(context->getProgressSink(sink.put()))) {
        std::fputs("vmprobe progress: the context has no progress sink\n", stderr);
        return 1;
    }

    // Counts only the lines carried out, whereas `number` counts all lines. Results are labelled
    // with the first, errors with the second.
    std::size_t step = 0;
    for (std::size_t number = 1; number <= lines.size(); ++number) {
        const std::string& line = lines[number - 1];
        const std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '#')
            continue;
        const std::string& op = w[0];
        // Stays S_OK for operations whose call returns nothing, such as begin.
        HRESULT r = S_OK;
        if (op == "begin" && w.size() == 3) {
            std::uint32_t code = 0;
            char* end = nullptr;
            const float weight = std::strtof(w[2].c_str(), &end);
            // Each branch parses its words completely before it calls the sink, so a line that is
            // not understood has no effect on the tracker.
            if (!parseUnsigned(w[1], code) || !end || *end)
                return badLine(number, line);
            sink->BeginStage(code, weight);
        } else if ((op == "report" || op == "child") && w.size() == 3) {
            std::uint32_t done = 0;
            std::uint32_t total = 0;
            if (!parseUnsigned(w[1], done) || !parseUnsigned(w[2], total))
                return badLine(number, line);
            if (op == "report") {
                r = sink->ReportProgress(done, total);
            } else {
                // The child lives only for this one report and is released before the result line
                // is printed. If it cannot be created, the line shows that error instead.
                vm::Holder<vm::IProgressReportCallback> child;
                r = sink->CreateChildSink(child.put());
                if (SUCCEEDED(r))
                    r = child->ReportProgress(done, total);
            }
        } else if (op == "event" && (w.size() == 2 || w.size() == 3)) {
            std::uint32_t code = 0;
            std::int64_t value = 0;
            if (!parseUnsigned(w[1], code) || (w.size() == 3 && !parseInteger(w[2], INT32_MIN, INT32_MAX, value)))
                return badLine(number, line);
            // A finished input's data is a pointer to an input pointer:
            // the probe hands a null input.
            void* noInput = nullptr;
            auto n = static_cast<std::int32_t>(value);
            // Without a third word the data is null. For a finished input only the presence of
            // that word matters; other events get the address of the parsed number. Both point to
            // locals of this branch, valid for the call only.
            void* data = w.size() == 3 ? (code == vm::kAppEventInputFinished ? static_cast<void*>(&noInput) : &n)
                                       : nullptr;
            r = sink->ReportIntermediateResult(code, data);
        } else if (op == "end" && (w.size() == 2 || w.size() == 3)) {
            HRESULT outcome = S_OK;
            std::int64_t count = 0;
            if (!parseResult(w[1], outcome) || (w.size() == 3 && !parseInteger(w[2], INT32_MIN, INT32_MAX, count)))
                return badLine(number, line);
            auto added = static_cast<std::int32_t>(count);
            // Leaving out the count passes null, which is different from passing a count of 0.
            sink->EndStage(outcome, w.size() == 3 ? &added : nullptr);
            r = 0;
        } else if (op == "error" && w.size() >= 3) {
            HRESULT code = S_OK;
            if (!parseResult(w[1], code))
                return badLine(number, line);
            const std::string text = restAfter(line, 2);
            // Must stay alive across the call, because textArgument is handed a pointer into it.
            const std::u16string message = vm::utf8ToUtf16(text);
            // A text of "-" stands for no message and passes 0, in line with how textOf prints a
            // missing one.
            r = sink->ReportError(code, text == "-" ? 0 : vm::textArgument(message.c_str()), nullptr);
        } else if (op == "log" && w.size() >= 2) {
            const std::u16string text = vm::utf8ToUtf16(restAfter(line, 1));
            // The text goes in as an argument to "%s" and not as the format, so a percent sign in
            // the script is logged as written.
            r = sink->Log(vm::textArgument(u"%s"), text.c_str());
        } else if (op == "abort" && w.size() == 1) {
            (void)tracker->requestCancel();
            r = 0;
        } else if (op == "pump" && w.size() == 1) {
            r = context->pumpApplication();
        } else if (op == "set" && w.size() >= 2) {
            const std::string assignment = restAfter(line, 1);
            // Splits at the first '=', so "a=b=c" sets key "a" to "b=c". An empty value is
            // allowed, an empty key is not.
            const std::size_t equals = assignment.find('=');
            if (equals == std::string::npos || equals == 0)
                return badLine(number, line);
            r = storeSetting(context->userSettings(), assignment.substr(0, equals), assignment.substr(equals + 1));
        } else {
            // Reached by unknown operations and also by known ones with a wrong number of words,
            // since each branch tests both.
            return badLine(number, line);
        }
        // The tracker is read after the call, so depth and progress show the state the line left
        // behind.
        std::printf("%zu %s r=0x%08X depth=%u combined=%.6f\n", ++step, op.c_str(), static_cast<unsigned>(r),
                    tracker->runningStages(), tracker->combinedProgress());
    }
    // Lets the context finish its pending work before the error is read for the final line.
    started.runUntilIdle();
    // Both holders start null, so a getter that supplies nothing leads to "-" in the output.
    vm::Holder<vm::IString> message;
    vm::Holder<vm::IString> detail;
    (void)tracker->GetErrorText(message.put());
    (void)tracker->GetErrorDetail(detail.put());
    std::printf("final code=0x%08X message=%s detail=%s\n", static_cast<unsigned>(tracker->GetErrorCode()),
                textOf(message.get()).c_str(), textOf(detail.get()).c_str());
    std::fflush(stdout);
    // Failing calls do not change the exit code; their results are part of the printed output that
    // is compared.
    return 0;
}

} // namespace vmprobe
