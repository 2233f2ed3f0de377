/*
 * Answers each line of a file, an order n followed by n * n numbers, with the eigenvalues and
 * eigenvectors of that matrix. runEigen hands evaluateEigenLine to the shared line reader, which
 * calls it with the text and collects the answer.
 */
#include "applications/alignment/absolute/real_eigen_decomposition.h"
#include "tools/vmprobe/probe_absolute.h"
#include "tools/vmprobe/probe_command.h"

#include <cstdio>

namespace vmprobe {

LineResult evaluateEigenLine(std::string_view line, std::string& answer)
{
    LineTokens t(line);
    if (t.atEnd())
        return LineResult::Blank;
    unsigned n = 0;
    // The limit protects the fixed arrays below, which are sized for the largest order.
    if (!t.count(kMaxEigenLineOrder, n) || n == 0)
        return LineResult::Error;
    double a[kMaxEigenLineOrder * kMaxEigenLineOrder];
    // The numbers must fit exactly: order 2 takes four after the 2, and a fifth is an error.
    if (!t.numbers(a, std::size_t(n) * n) || !t.atEnd())
        return LineResult::Error;
    double wr[kMaxEigenLineOrder], wi[kMaxEigenLineOrder], scale[kMaxEigenLineOrder];
    double vectors[kMaxEigenLineOrder * kMaxEigenLineOrder];
    const int order = static_cast<int>(n);
    // A decomposition that fails is still an answer, unlike a malformed line.
    if (!vm::realEigenDecomposition(a, wr, wi, vectors, order, scale, true)) {
        answer = "eigen fail";
        return LineResult::Answered;
    }
    answer = "eigen";
    appendNumbers(answer, wr, n);
    appendNumbers(answer, wi, n);
    appendNumbers(answer, vectors, std::size_t(n) * n);
    return LineResult::Answered;
}

int runEigen(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: vmprobe eigen FILE\n", stderr);
        return 2;
    }
    return answerLinesOfFile(argv[1], evaluateEigenLine);
}

} // namespace vmprobe
