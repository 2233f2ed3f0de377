// `vmprobe ba-blocksys`: a random reduced camera system assembled and solved
// as the bundle adjuster does it, with its layout, inputs, matrix, right-hand
// side and solution written out for a check outside the tree's own code.
#include "applications/bundle/solver/testing/random_block_problem.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace vmprobe {
namespace {

using namespace vm::testing_support;

// Generates a random block problem from a seed, orders, assembles and solves it, and writes five
// text files from which another program can redo the arithmetic. The parsed options drive
// generation, ordering, prepare and assembly in that order, each step needing the one before.
// Matrix and right-hand side are turned into text before damping is set and the solve runs, the
// solution after. All text is built in memory first, so a failed assembly writes no file. Bad
// usage returns 2, a later failure 1.
struct BlockSysOptions {
    std::uint64_t blocks = 150;
    std::uint64_t cameras = 60;
    std::uint64_t residuals = 1200;
    std::uint64_t band = 10;
    std::uint64_t threads = 1;
    std::uint64_t seed = 1;
    double lambda = 0.1;
    const char* out = nullptr;
};

// Bounds that keep a run small enough for a check: the dense comparison
// outside is N^2.
constexpr std::uint64_t kMaxBlocks = 5000;
constexpr std::uint64_t kMaxCameras = 5000;
constexpr std::uint64_t kMaxResiduals = 1000000;
constexpr std::uint64_t kMaxBand = 100000;
constexpr std::uint64_t kMaxThreads = 256;

// Reads name and value pairs from argv[1] on; a repeated option keeps its last value. Residuals,
// seed and lambda may be zero, the other numbers may not. o.out points into argv, so argv must
// outlive o.
bool parseOptions(int argc, char** argv, BlockSysOptions& o)
{
    for (int i = 1; i < argc; ++i) {
        const char* name = argv[i];
        // Checked before the name is looked at, so a lone last word is reported as lacking a value
        // even when it is no known option.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "ba-blocksys: %s needs a value\n", name);
            return false;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (!std::strcmp(name, "--blocks"))
            ok = parseDecimalCount(value, kMaxBlocks, &o.blocks) && o.blocks > 0;
        else if (!std::strcmp(name, "--cameras"))
            ok = parseDecimalCount(value, kMaxCameras, &o.cameras) && o.cameras > 0;
        else if (!std::strcmp(name, "--residuals"))
            ok = parseDecimalCount(value, kMaxResiduals, &o.residuals);
        else if (!std::strcmp(name, "--band"))
            ok = parseDecimalCount(value, kMaxBand, &o.band) && o.band > 0;
        else if (!std::strcmp(name, "--threads"))
            ok = parseDecimalCount(value, kMaxThreads, &o.threads) && o.threads > 0;
        else if (!std::strcmp(name, "--seed"))
            ok = parseDecimalCount(value, ~std::uint64_t(0), &o.seed);
        else if (!std::strcmp(name, "--lambda"))
            ok = parseFiniteNumber(value, o.lambda) && o.lambda >= 0.0;
        else if (!std::strcmp(name, "--out"))
            o.out = value;
        else {
            std::fprintf(stderr, "ba-blocksys: unknown option %s\n", name);
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "ba-blocksys: bad value '%s' for %s\n", value, name);
            return false;
        }
    }
    if (!o.out) {
        std::fprintf(stderr, "ba-blocksys: --out DIR is required\n");
        return false;
    }
    return true;
}

void appendFormat(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendFormat(std::string& text, const char* format, ...)
{
    char buffer[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the full length even when it had to cut the text, so the count is clamped
    // to the 127 characters the buffer can hold. The longest matrix line needs 20 + 1 + 20 + 1 +
    // 24 + 1 = 67.
    if (n > 0)
        text.append(buffer, static_cast<std::size_t>(std::min<int>(n, sizeof buffer - 1)));
}

bool writeText(const std::string& directory, const char* name, const std::string& text)
{
    const std::string path = directory + "/" + name;
    const HRESULT hr = writeFileSafely(path.c_str(), [&text](IStream* stream) -> HRESULT {
        std::size_t done = 0;
        while (done < text.size()) {
            // Pieces of at most 1 MiB keep the count within the 32 bits Write takes: 2.5 MiB goes
            // out as 1, 1 and 0.5.
            const std::uint32_t piece = static_cast<std::uint32_t>(std::min<std::size_t>(text.size() - done, 1u << 20));
            std::uint32_t written = 0;
            VM_RETURN_IF_FAILED(stream->Write(text.data() + done, piece, &written));
            // A short write that still reports success counts as a failure, or the file would lack
            // bytes unnoticed.
            if (written != piece)
                return E_FAIL;
            done += piece;
        }
        return S_OK;
    });
    if (FAILED(hr)) {
        reportFailure("writing", path.c_str(), hr);
        return false;
    }
    return true;
}

} // namespace

int runBaBlocksys(int argc, char** argv)
{
    BlockSysOptions o;
    if (!parseOptions(argc, argv, o))
        return 2;
    std::error_code error;
    // The error_code overload reports instead of throwing, and a directory that already exists is
    // no error.
    std::filesystem::create_directories(o.out, error);
    if (error) {
        std::fprintf(stderr, "ba-blocksys: cannot create %s\n", o.out);
        return 1;
    }
    // The largest bound the parser allows for these counts is 1000000, so narrowing to 32 bits
    // loses nothing; the seed stays 64 bits wide.
    const auto blocks = static_cast<std::uint32_t>(o.blocks);
    const auto cameras = static_cast<std::uint32_t>(o.cameras);
    const auto threads = static_cast<std::uint32_t>(o.threads);
    const RandomBlockProblem problem = generateProblem(o.seed, blocks, cameras, static_cast<std::uint32_t>(o.residuals));
    OrderedProblem ordered;
    HRESULT hr = orderProblem(problem, ordered);
    vm::BlockSparseSystem system(vm::BlockSparseSystem::Locking::CriticalSection);
    if (SUCCEEDED(hr))
        hr = system.prepare(threads, ordered.expected, static_cast<std::uint32_t>(o.band), cameras, blocks,
                            ordered.layout.data());
    if (SUCCEEDED(hr))
        hr = assemble(system, problem, ordered, threads);
    if (FAILED(hr)) {
        std::fprintf(stderr, "ba-blocksys: assembly failed: 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        return 1;
    }

    const auto lists = neighbourLists(problem);
    std::string layout;
    appendFormat(layout, "blocks %u\n", blocks);
    for (std::uint32_t k = 0; k < blocks; ++k) {
        appendFormat(layout, "block %u %u %u", k, problem.blockSizes[k], ordered.newIndex[k]);
        for (std::uint32_t j : lists[k])
            appendFormat(layout, " %u", j);
        layout += '\n';
    }
    appendFormat(layout, "cameras %u\n", cameras);
    for (std::uint32_t c = 0; c < cameras; ++c) {
        // The piece count precedes the pieces so a reader knows how many triples of block, offset
        // and length follow: a count of 2 means six more numbers.
        appendFormat(layout, "camera %u %u %zu", c, problem.cameraSize(c), problem.cameras[c].size());
        for (const ProblemPiece& p : problem.cameras[c])
            appendFormat(layout, " %u %u %u", p.block, p.offset, p.length);
        layout += '\n';
    }

    std::string residuals;
    for (const ProblemResidual& r : problem.residuals) {
        appendFormat(residuals, "residual %u %zu", r.rows, r.cameras.size());
        for (std::uint32_t c : r.cameras)
            appendFormat(residuals, " %u", c);
        residuals += '\n';
        // values is stored row by row, and r.rows must not be zero here: 14 values over 2 rows
        // give a width of 7, and row 1 starts at index 7.
        const std::size_t width = r.values.size() / r.rows;
        for (std::uint32_t k = 0; k < r.rows; ++k) {
            for (std::size_t i = 0; i < width; ++i)
                appendFormat(residuals, i ? " %.17g" : "%.17g", r.values[k * width + i]);
            residuals += '\n';
        }
    }

    // Every stored scalar with i <= j, before damping.
    std::string matrix;
    for (std::uint32_t i = 0; i < blocks; ++i) {
        const vm::BlockRow& row = system.rows()[i];
        // count leaves out entry 0, the diagonal block, hence the <=: a row with count 2 has three
        // entries to visit.
        for (std::uint32_t e = 0; e <= row.count; ++e) {
            const vm::BlockEntry& entry = row.entries[e];
            for (std::uint32_t c = 0; c < entry.size; ++c)
                for (std::uint32_t r = 0; r < row.size; ++r) {
                    // In the diagonal block the scalars with r > c lie below the matrix diagonal
                    // and are left out.
                    if (e == 0 && r > c)
                        continue;
                    // Blocks are column-major with padded columns. With row.offset 6, entry.offset
                    // 12, paddedSize 4, r = 1 and c = 2, data[9] is printed as row 7, column 14.
                    appendFormat(matrix, "%" PRIu64 " %" PRIu64 " %.17g\n", std::uint64_t(row.offset) + r,
                                 std::uint64_t(entry.offset) + c, entry.data[c * row.paddedSize + r]);
                }
        }
    }
    std::string rhs;
    for (std::uint64_t k = 0; k < system.scalarCount(); ++k)
        appendFormat(rhs, "%.17g\n", system.rightHandSide()[k]);

    system.setDamping(1.0 + o.lambda, o.lambda);
    const double* x = system.solveDampedSystem(1e-20, 1e-6);
    std::string solution;
    for (std::uint64_t k = 0; k < system.scalarCount(); ++k)
        appendFormat(solution, "%.17g\n", x[k]);

    const std::string directory = o.out;
    if (!writeText(directory, "layout.txt", layout) || !writeText(directory, "residuals.txt", residuals) ||
        !writeText(directory, "A.txt", matrix) || !writeText(directory, "b.txt", rhs) ||
        !writeText(directory, "x.txt", solution))
        return 1;
    // Reached only once the five files are written. If one fails, the || chain above stops there,
    // and the files before it stay in place.
    std::printf("blocksys blocks %u scalars %" PRIu64 " stored %" PRIu64 " in-band %" PRIu64 " hashed %" PRIu64
                " width %" PRIu64 " iterations %" PRIu64 "\n",
                blocks, system.scalarCount(), system.storedBlockCount(), system.bandBlockCount(),
                system.hashedBlockCount(), system.largestRowWidth(), system.lastIterationCount());
    return 0;
}

} // namespace vmprobe
