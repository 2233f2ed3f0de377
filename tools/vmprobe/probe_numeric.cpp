/*
 * Runs numerical routines on operands read from text, taking the first token of a line as the
 * choice of task and the rest as its input. runNumeric hands evaluateNumericLine to the file
 * reader as a callback, and the evaluator passes one token cursor on to a task function. That
 * function checks the sizes, reads the operands, requires the end of the line and then makes the
 * numerical call. Since the cursor is shared, the order of the reads is the input format. Results
 * go through Answer into the caller's string, which stays untouched until the operands are
 * accepted.
 */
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

using Tokens = LineTokens;

// Builds the reply in a string it refers to but does not own, so that string must outlive it.
// Constructing one replaces whatever the string held.
class Answer {
public:
    explicit Answer(std::string& text, std::string_view name) : text_(text) { text_.assign(name); }
    void add(double value)
    {
        // The longest value, such as -1.7976931348623157e+308, takes 25 characters with its
        // leading blank, so 40 leaves room for the terminator.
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

// Operands are the two bounds (when bounded), the degree, then degree + 1 coefficients: degree 2
// is followed by three numbers.
bool sturmTask(Tokens& t, bool bounded, std::string& out)
{
    double lower = 0, upper = 0;
    unsigned degree = 0;
    if (bounded && (!t.number(lower) || !t.number(upper)))
        return false;
    if (!t.count(kMaxNumericDegree, degree))
        return false;
    // The degree is already capped here, which bounds all three allocations. The extra element
    // keeps each vector non-empty even for degree 0.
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

// The caller must pass one of the three names it dispatches on, because whatever is not quadratic
// or cubic is read as a quartic. The arrays are sized for that largest case.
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
    // A decomposition that fails is still an answered line, "svd 0", which keeps it apart from a
    // line that could not be read.
    if (!vm::svdcmp(a.data(), rows, w, v, scratch.data(), 1e-15)) {
        answer.addCount(0);
        return true;
    }
    answer.addCount(1);
    answer.add(w, 9);
    answer.add(v, 81);
    // Printed after the call, so this shows the array as svdcmp left it. With 2 rows the reply
    // carries the flag and then 9 + 81 + 18 numbers.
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
    // Refuses more rows than columns. The cap on both sides keeps the cols by cols array q at 4096
    // elements or fewer.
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

// Reads n * n matrix elements and then n right-hand values. No factoring is done here: the matrix
// goes to solveFactoredSystem just as the line gives it.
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

// An unknown task falls through the chain with ok still false and so becomes an Error. On Error
// and Blank the answer keeps its earlier content, so callers should use it just for Answered.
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
            // Starts at 0 so that a defined value is printed even if the call stores nothing.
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
    return answerLinesOfFile(argv[1], evaluateNumericLine, kMaxNumericLine);
}

} // namespace vmprobe
