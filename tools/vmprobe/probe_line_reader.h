// Line-oriented vmprobe tasks: one input line answered by one output line.
// The tokeniser reads blank-separated numbers as doubles (nan and inf
// included) without the C library's locale, and the file loop answers each
// line, printing "error" for one it cannot read and ending with status 1
// when any line was an error. Lines longer than kMaxProbeLine are errors
// and are never held whole.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

namespace vmprobe {

enum class LineResult { Answered, Blank, Error };

inline constexpr std::size_t kMaxProbeLine = 1u << 20;

class LineTokens {
public:
    explicit LineTokens(std::string_view line) : rest_(line) {}

    bool next(std::string_view& token)
    {
        skipBlanks();
        if (rest_.empty())
            return false;
        std::size_t end = 0;
        while (end < rest_.size() && !isBlank(rest_[end]))
            ++end;
        token = rest_.substr(0, end);
        rest_.remove_prefix(end);
        return true;
    }

    bool atEnd()
    {
        skipBlanks();
        return rest_.empty();
    }

    bool number(double& value)
    {
        std::string_view token;
        if (!next(token))
            return false;
        if (token.size() > 1 && token[0] == '+' && token[1] != '-')
            token.remove_prefix(1);
        const std::from_chars_result r = std::from_chars(token.data(), token.data() + token.size(), value);
        return r.ec == std::errc() && r.ptr == token.data() + token.size();
    }

    bool numbers(double* values, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            if (!number(values[i]))
                return false;
        }
        return true;
    }

    // A decimal count of digits only, at most `max`.
    bool count(unsigned max, unsigned& value)
    {
        std::string_view token;
        if (!next(token) || token.size() > 10)
            return false;
        unsigned long long v = 0;
        for (char c : token) {
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + static_cast<unsigned long long>(c - '0');
        }
        if (v > max)
            return false;
        value = static_cast<unsigned>(v);
        return true;
    }

private:
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
    void skipBlanks()
    {
        while (!rest_.empty() && isBlank(rest_.front()))
            rest_.remove_prefix(1);
    }

    std::string_view rest_;
};

// Takes the next blank-separated word off the front of `line`; false, with
// `line` left as it was, when only blanks remain.
inline bool takeWord(std::string_view& line, std::string_view& out)
{
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    std::size_t i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    std::size_t j = i;
    while (j < line.size() && !isBlank(line[j]))
        ++j;
    if (i == j)
        return false;
    out = line.substr(i, j - i);
    line.remove_prefix(j);
    return true;
}

// Takes the next word as a whole decimal integer of type T.
template <class T>
bool takeInteger(std::string_view& line, T& value)
{
    std::string_view w;
    if (!takeWord(line, w))
        return false;
    const std::from_chars_result r = std::from_chars(w.data(), w.data() + w.size(), value);
    return r.ec == std::errc() && r.ptr == w.data() + w.size();
}

// Takes the next word as a whole finite decimal number.
inline bool takeReal(std::string_view& line, double& value)
{
    std::string_view w;
    if (!takeWord(line, w))
        return false;
    const std::from_chars_result r = std::from_chars(w.data(), w.data() + w.size(), value);
    return r.ec == std::errc() && r.ptr == w.data() + w.size() && std::isfinite(value);
}

// Takes the next word as a whole decimal number, nan and inf included.
inline bool takeNumber(std::string_view& line, double& value)
{
    std::string_view w;
    if (!takeWord(line, w))
        return false;
    const std::from_chars_result r = std::from_chars(w.data(), w.data() + w.size(), value);
    return r.ec == std::errc() && r.ptr == w.data() + w.size();
}

// The value of one hexadecimal digit, -1 for any other character.
inline int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads a scene text record by record: what follows '#' on a line is
// dropped and blank lines are skipped; `record(kind, rest)` answers every
// other line with nullptr or what is wrong with it, which becomes
// "line N: ..." in `error`. `lines` receives the number of lines read.
template <class Record>
bool forEachRecord(const char* text, std::size_t length, std::string& error, unsigned long& lines, Record record)
{
    std::string_view rest(text ? text : "", text ? length : 0);
    lines = 0;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        ++lines;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        std::string_view kind;
        if (!takeWord(line, kind))
            continue;
        if (const char* what = record(kind, line)) {
            error = "line " + std::to_string(lines) + ": " + what;
            return false;
        }
    }
    return true;
}

// True when only blanks remain.
inline bool lineAtEnd(std::string_view line)
{
    std::string_view w;
    return !takeWord(line, w);
}

// Appends " %.17g" of each value.
inline void appendNumbers(std::string& out, const double* values, std::size_t count)
{
    char buffer[40];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(buffer, sizeof buffer, " %.17g", values[i]);
        out += buffer;
    }
}

// Answers every line of `path` with `evaluate(line, answer)`; a line longer
// than `maxLine` is an error. Returns 0, 1 when a line was an error, 2 when
// the file cannot be read.
template <class Evaluate>
int answerLinesOfFile(const char* path, Evaluate evaluate, std::size_t maxLine = kMaxProbeLine)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::fprintf(stderr, "vmprobe: cannot open '%s'\n", path);
        return 2;
    }
    bool anyError = false;
    bool tooLong = false;
    bool pending = false;
    std::string line, answer;
    auto flush = [&] {
        const LineResult r = tooLong ? LineResult::Error : evaluate(std::string_view(line), answer);
        if (r == LineResult::Answered) {
            std::fputs(answer.c_str(), stdout);
            std::fputc('\n', stdout);
        } else if (r == LineResult::Error) {
            std::fputs("error\n", stdout);
            anyError = true;
        }
        std::fflush(stdout);
        line.clear();
        tooLong = false;
        pending = false;
    };
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        for (std::size_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                flush();
                continue;
            }
            pending = true;
            if (line.size() < maxLine)
                line += buffer[i];
            else
                tooLong = true;
        }
    }
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (pending)
        flush();
    if (readError) {
        std::fprintf(stderr, "vmprobe: reading '%s' failed\n", path);
        return 2;
    }
    return anyError ? 1 : 0;
}

} // namespace vmprobe
