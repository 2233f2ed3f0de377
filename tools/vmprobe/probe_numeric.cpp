#include "tools/vmprobe/probe_numeric.h"

#include "applications/numerics/polynomial_roots.h"
#include "applications/numerics/singular_value_decomposition.h"
#include "applications/numerics/small_algebra3.h"
#include "applications/numerics/sturm_roots.h"
#include "applications/numerics/symmetric_solve.h"
#include "tools/vmprobe/probe_command.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vmprobe {
namespace {

// The blank-separated tokens of one line, read front to back.
class Tokens {
public:
    explicit Tokens(std::string_view line) : rest_(line) {}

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

    // A double, "nan" and "inf" included; a leading '+' is accepted.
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
        if (!next(token) || token.empty() || token.size() > 10)
            return false;
        std::uint64_t v = 0;
        for (char c : token) {
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + std::uint64_t(c - '0');
        }
        if (v > max)
            return false;
        value = unsigned(v);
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

class Answer {
public:
    explicit Answer(std::string& text, std::string_view name) : text_(text) { text_.assign(name); }
    void add(double value)
    {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, " %.17g", value);
        text_ += buffer;
    }
    void add(const double* values, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            add(values[i]);
    }
    void addCount(unsigned long long value) { text_ += " " + std::to_string(value); }

private:
    std::string& text_;
};

bool sturmTask(Tokens& t, bool bounded, std::string& out)
{
    double lower = 0, upper = 0;
    unsigned degree = 0;
    if (bounded && (!t.number(lower) || !t.number(upper)))
        return false;
    if (!t.count(kMaxNumericDegree, degree))
        return false;
    std::vector<double> c(degree + 1), roots(degree + 1), workspace(vm::sturmWorkspaceSize(degree) + 1);
    if (!t.numbers(c.data(), c.size()) || !t.atEnd())
        return false;
    const std::uint32_t found = bounded ? vm::isolateRealRoots(c.data(), degree, &lower, &upper, roots.data(),
                                                               workspace.data(), 50)
                                        : vm::isolateRealRoots(c.data(), degree, nullptr, nullptr, roots.data(),
                                                               workspace.data(), 32);
    Answer a(out, bounded ? "sturm-in" : "sturm");
    a.addCount(found);
    a.add(roots.data(), found);
    return true;
}

bool closedFormTask(Tokens& t, std::string_view name, std::string& out)
{
    double c[5];
    double roots[4];
    int count = 0;
    if (name == "quadratic") {
        if (!t.numbers(c, 3) || !t.atEnd())
            return false;
        count = vm::solveQuadratic(c[0], c[1], c[2], roots);
    } else if (name == "cubic") {
        if (!t.numbers(c, 4) || !t.atEnd())
            return false;
        count = vm::solveCubic(c[0], c[1], c[2], c[3], roots);
    } else {
        if (!t.numbers(c, 5) || !t.atEnd())
            return false;
        count = vm::solveQuartic(c[0], c[1], c[2], c[3], c[4], roots);
    }
    Answer a(out, name);
    a.addCount(unsigned(count));
    a.add(roots, unsigned(count));
    return true;
}

bool svdTask(Tokens& t, std::string& out)
{
    unsigned rows = 0;
    if (!t.count(kMaxSvdRows, rows) || rows == 0)
        return false;
    std::vector<double> a(std::size_t(rows) * 9), scratch(rows + 9);
    if (!t.numbers(a.data(), a.size()) || !t.atEnd())
        return false;
    double w[9], v[81];
    Answer answer(out, "svd");
    if (!vm::svdcmp(a.data(), rows, w, v, scratch.data(), 1e-15)) {
        answer.addCount(0);
        return true;
    }
    answer.addCount(1);
    answer.add(w, 9);
    answer.add(v, 81);
    answer.add(a.data(), a.size());
    return true;
}

bool svd3Task(Tokens& t, std::string& out)
{
    vm::Matrix3 a, u, v;
    double s[3];
    if (!t.numbers(a.m, 9) || !t.atEnd())
        return false;
    const int rank = vm::svdMatrix3(a, u, s, v);
    Answer answer(out, "svd3");
    answer.addCount(unsigned(rank));
    answer.add(s, 3);
    answer.add(u.m, 9);
    answer.add(v.m, 9);
    return true;
}

bool lqTask(Tokens& t, std::string& out)
{
    unsigned rows = 0, cols = 0;
    if (!t.count(kMaxNumericSide, rows) || !t.count(kMaxNumericSide, cols) || cols == 0 || rows > cols)
        return false;
    std::vector<double> a(std::size_t(rows) * cols), q(std::size_t(cols) * cols), scratch(2 * cols);
    if (!t.numbers(a.data(), a.size()) || !t.atEnd())
        return false;
    const std::uint8_t singular = vm::lqDecompose(a.data(), rows, cols, scratch.data(), q.data());
    Answer answer(out, "lq");
    answer.addCount(singular);
    answer.add(q.data(), q.size());
    return true;
}

bool ldltTask(Tokens& t, std::string& out)
{
    unsigned n = 0;
    if (!t.count(kMaxNumericSide, n))
        return false;
    std::vector<double> a(std::size_t(n) * n), b(n), x(n);
    if (!t.numbers(a.data(), a.size()) || !t.numbers(b.data(), b.size()) || !t.atEnd())
        return false;
    vm::solveFactoredSystem(a.data(), n, b.data(), x.data());
    Answer answer(out, "ldlt");
    answer.add(x.data(), n);
    return true;
}

} // namespace

NumericLineResult evaluateNumericLine(std::string_view line, std::string& answer)
{
    Tokens t(line);
    std::string_view task;
    if (!t.next(task))
        return NumericLineResult::Blank;
    bool ok = false;
    if (task == "sturm" || task == "sturm-in") {
        ok = sturmTask(t, task == "sturm-in", answer);
    } else if (task == "quadratic" || task == "cubic" || task == "quartic") {
        ok = closedFormTask(t, task, answer);
    } else if (task == "radius") {
        double k[3];
        ok = t.numbers(k, 3) && t.atEnd();
        if (ok) {
            double radius = 0;
            vm::maxMonotonicRadius(k[0], k[1], k[2], &radius);
            Answer(answer, "radius").add(radius);
        }
    } else if (task == "svd") {
        ok = svdTask(t, answer);
    } else if (task == "svd3") {
        ok = svd3Task(t, answer);
    } else if (task == "lq") {
        ok = lqTask(t, answer);
    } else if (task == "ldlt") {
        ok = ldltTask(t, answer);
    }
    return ok ? NumericLineResult::Answered : NumericLineResult::Error;
}

int runNumeric(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: vmprobe numeric FILE\n", stderr);
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file) {
        std::fprintf(stderr, "vmprobe: cannot open '%s'\n", argv[1]);
        return 2;
    }
    bool anyError = false;
    bool tooLong = false;
    std::string line, answer;
    char buffer[4096];
    auto flushLine = [&] {
        const NumericLineResult r = tooLong ? NumericLineResult::Error : evaluateNumericLine(line, answer);
        tooLong = false;
        if (r == NumericLineResult::Answered) {
            std::fputs(answer.c_str(), stdout);
            std::fputc('\n', stdout);
        } else if (r == NumericLineResult::Error) {
            std::fputs("error\n", stdout);
            anyError = true;
        }
        line.clear();
    };
    std::size_t got;
    bool pending = false;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        for (std::size_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                flushLine();
                pending = false;
            } else if (line.size() < kMaxNumericLine) {
                line += buffer[i];
                pending = true;
            } else {
                tooLong = true; // answered with an error, never held whole
            }
        }
    }
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (pending)
        flushLine();
    if (readError) {
        std::fprintf(stderr, "vmprobe: reading '%s' failed\n", argv[1]);
        return 2;
    }
    return anyError ? 1 : 0;
}

} // namespace vmprobe
