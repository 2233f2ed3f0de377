// `vmprobe draws`: the runtime generator, shuffleIndices and the three
// correspondence samplers on a seeded thread, for a draw-by-draw comparison
// with a model written independently.
#include "applications/numerics/correspondence_sampling.h"
#include "platform/runtime_random.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_numbers.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

// Bounds every count given on the command line, so that nothing is sized by
// an unchecked number.
constexpr std::uint64_t kMaxDrawCount = 1u << 20;
// Largest correspondence file read.
constexpr long kMaxDrawFileBytes = 64L << 20;

// Returns 2, so a caller can print and leave in one statement. The subcommand exits with 2 for a
// bad command line and 1 for a correspondence file that cannot be used. A draw that is refused
// prints "fail" and still exits with 0.
int usageError(const char* message)
{
    std::fprintf(stderr, "vmprobe draws: %s\n", message);
    return 2;
}

// Lines "x1 y1 x2 y2" (blank lines skipped), each number read as a double and
// narrowed to single precision.
bool readCorrespondences(const char* name, std::vector<vm::PointCorrespondence>& records)
{
    std::FILE* file = std::fopen(name, "rb");
    if (!file) {
        std::fprintf(stderr, "vmprobe draws: cannot open '%s'\n", name);
        return false;
    }
    std::string text;
    char buffer[4096];
    std::size_t got;
    // The size is tested after the read and before the append, so the text can pass the limit by
    // at most one buffer. Such a file is not cut short: the size test below refuses it.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && long(text.size()) <= kMaxDrawFileBytes)
        text.append(buffer, got);
    // fread gives 0 both at the end of the file and on an error, so the error flag tells them
    // apart. It has to be taken before fclose ends the stream.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || long(text.size()) > kMaxDrawFileBytes) {
        std::fprintf(stderr, "vmprobe draws: cannot read '%s'\n", name);
        return false;
    }
    std::size_t lineNumber = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // A last line without a newline ends at the end of the text. The step to end + 1 then
        // leaves the loop.
        if (end == std::string::npos)
            end = text.size();
        ++lineNumber;
        double values[4];
        int count = 0;
        std::size_t i = pos;
        bool bad = false;
        while (!bad) {
            // The carriage return counts as blank, so lines ending in CR LF parse like the others
            // and a line holding only CR is a blank one.
            while (i < end && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r'))
                ++i;
            if (i == end)
                break;
            std::size_t j = i;
            while (j < end && text[j] != ' ' && text[j] != '\t' && text[j] != '\r')
                ++j;
            double v;
            // The count is tested first, so a fifth number marks the line as bad before anything
            // could be stored past values[3].
            if (count == 4 || !parseFiniteNumber(text.data() + i, text.data() + j, v))
                bad = true;
            else
                values[count++] = v;
            i = j;
        }
        // No numbers means a blank line, which is skipped but still counted in lineNumber. One to
        // three numbers are refused, as is a token that did not parse.
        if (bad || (count != 0 && count != 4)) {
            std::fprintf(stderr, "vmprobe draws: '%s' line %zu is not \"x1 y1 x2 y2\"\n", name, lineNumber);
            return false;
        }
        if (count == 4) {
            // Keeps the record count within kMaxDrawCount, so the casts of records.size() to 32
            // bits in runDraws lose nothing.
            if (records.size() >= kMaxDrawCount) {
                std::fprintf(stderr, "vmprobe draws: '%s' holds too many records\n", name);
                return false;
            }
            records.push_back({records.size(), float(values[0]), float(values[1]), 1.0f, float(values[2]),
                               float(values[3]), 1.0f});
        }
        pos = end + 1;
    }
    return true;
}

// Writes one line, with a space before a value only if something stands ahead of it: "ok" with 3
// and 7 gives "ok 3 7", an empty head gives "3 7". With a count of 0 the values are not touched
// and only the head and the newline come out.
void printIndices(const char* head, const std::uint32_t* values, std::size_t count)
{
    std::fputs(head, stdout);
    for (std::size_t i = 0; i < count; ++i)
        std::printf("%s%u", (i || *head) ? " " : "", values[i]);
    std::fputc('\n', stdout);
}

// The value is written only on success, so a default set by the caller survives a failure. The
// limit has to fit 32 bits because the result is narrowed; the largest one passed here is
// 0xFFFFFFFF.
bool parseCount(const char* text, std::uint64_t max, std::uint32_t& value)
{
    std::uint64_t v = 0;
    if (!parseDecimalCount(text, max, &v))
        return false;
    value = std::uint32_t(v);
    return true;
}

} // namespace

// Reads the whole command line first, seeds the generator if asked, then runs the one task named
// by the first positional argument. Answers go to the standard output and messages to the standard
// error stream, so a script can compare the answers alone.
int runDraws(int argc, char** argv)
{
    // Options anywhere after the subcommand; the rest are positional.
    std::vector<const char*> positional;
    // Both options are accepted with any task, but only "corr" uses already and only "index" uses
    // calls.
    std::uint32_t already = 0, calls = 1;
    bool seeded = false;
    std::uint32_t seed = 0;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--seed") == 0) {
            // hasValue is tested before the index moves on, so an option in the last place is a
            // usage error and never reads past the arguments.
            if (!hasValue || !parseCount(argv[++i], 0xFFFFFFFFu, seed))
                return usageError("--seed needs a 32-bit unsigned value");
            seeded = true;
        } else if (std::strcmp(argv[i], "--already") == 0) {
            if (!hasValue || !parseCount(argv[++i], kMaxDrawCount, already))
                return usageError("--already needs a count");
        } else if (std::strcmp(argv[i], "--calls") == 0) {
            if (!hasValue || !parseCount(argv[++i], kMaxDrawCount, calls))
                return usageError("--calls needs a count");
        } else {
            // A misspelt option lands here too. It is then refused as an unknown task or because
            // the number of positional arguments no longer fits.
            positional.push_back(argv[i]);
        }
    }
    if (positional.empty())
        return usageError("missing TASK (rand, shuffle, six, corr or index)");
    // Seeding waits until the options are read, so --seed may stand after the task, and comes
    // before the first draw. Seeding later would make the run impossible to repeat.
    if (seeded)
        vm::seedRuntimeRand(seed);
    const std::string task = positional[0];

    if (task == "rand" || task == "shuffle") {
        std::uint32_t count = 0;
        if (positional.size() != 2 || !parseCount(positional[1], kMaxDrawCount, count))
            return usageError("rand K / shuffle N need one count");
        std::vector<std::uint32_t> values(count);
        if (task == "rand") {
            for (std::uint32_t& v : values)
                v = vm::runtimeRand();
        } else {
            vm::shuffleIndices(count, values.data());
        }
        printIndices("", values.data(), values.size());
        return 0;
    }

    std::vector<vm::PointCorrespondence> records;
    if (task == "six") {
        if (positional.size() != 2)
            return usageError("six needs FILE");
        if (!readCorrespondences(positional[1], records))
            return 1;
        vm::PointCorrespondence sample[6];
        std::uint32_t indices[6];
        // A refused sample is a result to compare, not an error of the probe, hence the exit code
        // 0.
        if (FAILED(vm::drawMinimalCorrespondenceSample(sample, indices, records.data(),
                                                       std::uint32_t(records.size())))) {
            std::puts("fail");
            return 0;
        }
        printIndices("ok", indices, 6);
        return 0;
    }

    if (task == "corr") {
        std::uint32_t k = 0;
        if (positional.size() != 3 || !parseCount(positional[1], kMaxDrawCount, k))
            return usageError("corr needs K and FILE");
        if (!readCorrespondences(positional[2], records))
            return 1;
        // The copy below takes the first already records, so a larger count would read past the
        // end of the vector.
        if (already > records.size())
            return usageError("--already exceeds the records of FILE");
        // The sample has room for the records counted as drawn before and for the k new ones,
        // while indices covers only the new ones. With --already 2 and K 3 there are five slots,
        // slots 0 and 1 hold records 0 and 1, and three indices are printed.
        std::vector<vm::PointCorrespondence> sample(std::size_t(already) + k);
        std::copy(records.begin(), records.begin() + already, sample.begin());
        std::vector<std::uint32_t> indices(k);
        if (FAILED(vm::drawCorrespondenceSample(sample.data(), indices.data(), already, k, records.data(),
                                                std::uint32_t(records.size())))) {
            std::puts("fail");
            return 0;
        }
        printIndices("ok", indices.data(), k);
        return 0;
    }

    if (task == "index") {
        std::uint32_t len = 0;
        if (positional.size() != 3 || !parseCount(positional[1], kMaxDrawCount, len))
            return usageError("index needs LEN and FILE");
        if (!readCorrespondences(positional[2], records))
            return 1;
        const std::uint32_t poolSize = std::uint32_t(records.size());
        // The pool starts as 0, 1, 2 and so on, and is filled once, outside the loop. What one
        // call changes in it is what the next call gets, so refilling it for each call would alter
        // the sequence under test.
        std::vector<std::uint32_t> pool(poolSize);
        for (std::uint32_t i = 0; i < poolSize; ++i)
            pool[i] = i;
        std::vector<vm::PointCorrespondence> sample(len);
        std::vector<std::uint32_t> indices(len);
        for (std::uint32_t c = 0; c < calls; ++c) {
            // A failure does not end the loop, so there is one line per call: --calls 3 gives
            // three lines and then the pool line, --calls 0 the pool line alone.
            if (FAILED(vm::drawIndexSample(sample.data(), indices.data(), len, records.data(), pool.data(),
                                           poolSize)))
                std::puts("fail");
            else
                printIndices("ok", indices.data(), len);
        }
        // Shows the order of the pool after the last call, so a model can be checked on its state
        // as well as on the indices drawn.
        printIndices("pool", pool.data(), pool.size());
        return 0;
    }
    return usageError("unknown TASK (rand, shuffle, six, corr or index)");
}

} // namespace vmprobe
