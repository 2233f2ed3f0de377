// The size-fit probe: the export estimate, the fit loop and the limits of a
// reduced copy for a model record given on the command line.
#include "applications/app/jobs/model/model_fit.h"
#include "tools/vmprobe/probe_command_tables.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vmprobe {

namespace {

// Parses a model record and its limits from the command line, estimates the exported size, fits
// the limits to it and derives the limits for a reduced copy. The small parsers each report
// success as a bool and write their target only after a value has passed its checks, and
// runModelFit turns a refusal into the usage message and exit code 2. Nothing is computed until
// both the estimate and the limits have been read, and the three result lines follow in the order
// of the calculation.
bool parseU64(const char* text, std::uint64_t max, std::uint64_t* out)
{
    // A leading minus is refused by hand because strtoull accepts it and wraps: "-1" would become
    // 18446744073709551615.
    if (!text || !*text || *text == '-')
        return false;
    // strtoull sets errno to ERANGE on overflow but does not clear it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "16" is 16, "0x10" is 16 and "010" is octal 8.
    // Leading zeros therefore change a value.
    const unsigned long long value = std::strtoull(text, &end, 0);
    // Text without digits leaves end at the start of the string, and "12x" leaves it at the x, so
    // this one test refuses both. With max = ~0ull the range test never fires and only ERANGE
    // limits the value.
    if (errno != 0 || *end != '\0' || value > max)
        return false;
    *out = value;
    return true;
}

// Reads through the 64-bit parser with the 32-bit maximum as its limit, so the narrowing cast
// cannot lose bits: 4294967296 is refused instead of turning into 0.
bool parseU32(const char* text, std::uint32_t* out)
{
    std::uint64_t value = 0;
    if (!parseU64(text, 0xFFFFFFFFu, &value))
        return false;
    *out = std::uint32_t(value);
    return true;
}

// Accepts a factor from 0 to 1000000, both ends included, and leaves the target alone on refusal,
// so a default stored there survives.
bool parseFactor(const char* text, float* out)
{
    if (!text || !*text)
        return false;
    // Needed for the same reason as in parseU64: strtof reports a range error through errno and
    // leaves an earlier one standing.
    errno = 0;
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    // The lower bound is written as a negated comparison because NaN compares false with
    // everything: !(value >= 0) catches it where value < 0 would let it through. Infinity fails
    // the upper bound.
    if (errno != 0 || *end != '\0' || !(value >= 0.0f) || value > 1e6f)
        return false;
    *out = value;
    return true;
}

// Reads exactly seven arguments, v[0] to v[6], without a bounds check, so the caller must have
// made sure they exist. The || chain stops at the first refusal, which can leave the record partly
// filled; it must not be used after a false return.
bool parseEstimate(char** v, vm::ExportSizeEstimate* e)
{
    // The two switches are parsed as numbers with a maximum of 1, so 2 or "yes" is refused instead
    // of counting as true.
    std::uint64_t textured = 0, coloured = 0;
    if (!parseU64(v[0], 1, &textured) || !parseU64(v[1], 1, &coloured) || !parseU64(v[2], ~0ull, &e->triangles) ||
        !parseU64(v[3], ~0ull, &e->vertices) || !parseU64(v[4], ~0ull, &e->texCoords) ||
        !parseU32(v[5], &e->textureCount) || !parseU32(v[6], &e->textureSide))
        return false;
    e->textured = textured != 0;
    e->coloured = coloured != 0;
    return true;
}

// Reads v[0] to v[3] in the order count, side, triangles, size and leaves the bounds check to the
// caller, as parseEstimate does. A refusal in the middle keeps the fields already written.
bool parseLimits(char** v, vm::ModelLimits* limits)
{
    return parseU32(v[0], &limits->textureCount) && parseU32(v[1], &limits->textureSide) &&
           parseU64(v[2], ~0ull, &limits->triangleTarget) && parseU64(v[3], ~0ull, &limits->sizeLimit);
}

// Returns the exit code as well as printing, so that a caller can leave with a single return. The
// text goes to standard error and keeps standard output free for result lines.
int usage()
{
    std::fprintf(stderr, "usage: vmprobe model-fit --estimate TEXTURED COLOURED TRIANGLES VERTICES TEXCOORDS COUNT "
                         "SIDE --limits COUNT SIDE TRIANGLES SIZE [--flags F] [--factors G T]\n");
    return 2;
}

// Walks the options from argv[1] in any order, then runs estimate, fit and copy limits one after
// the other. A repeated option replaces the values of the earlier one. The exit code is 0 even
// when the fit changed the limits; only bad arguments give 2.
int runModelFit(int argc, char** argv)
{
    vm::ExportSizeEstimate model;
    vm::ModelLimits limits;
    std::uint32_t flags = 0;
    // These stand when --factors is absent; the option replaces both at once and cannot set only
    // one.
    float geometryFactor = 0.25f, textureFactor = 0.2f;
    // Both records are mandatory, and these flags are the only sign that they were filled, since
    // any number, 0 included, can be a legitimate value.
    bool haveEstimate = false, haveLimits = false;
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        // The length test protects the unchecked reads in parseEstimate. With the option at i = 1
        // its values are argv[2] to argv[8], so argc must be at least 9. An option with too few
        // values matches no branch and ends in the usage message.
        if (std::strcmp(option, "--estimate") == 0 && i + 7 < argc) {
            if (!parseEstimate(argv + i + 1, &model))
                return usage();
            haveEstimate = true;
            // Skips the seven values; the loop's own ++i then moves on to the next option. Without
            // this the first value would be taken for an option and refused.
            i += 7;
        } else if (std::strcmp(option, "--limits") == 0 && i + 4 < argc) {
            if (!parseLimits(argv + i + 1, &limits))
                return usage();
            haveLimits = true;
            i += 4;
        } else if (std::strcmp(option, "--flags") == 0 && i + 1 < argc) {
            // The increment inside the call both selects the value and consumes it, so this branch
            // has no separate skip.
            if (!parseU32(argv[++i], &flags))
                return usage();
        } else if (std::strcmp(option, "--factors") == 0 && i + 2 < argc) {
            if (!parseFactor(argv[i + 1], &geometryFactor) || !parseFactor(argv[i + 2], &textureFactor))
                return usage();
            i += 2;
        } else {
            return usage();
        }
    }
    // An omitted option is noticed only here, once all arguments have been read, because the order
    // of the options is free.
    if (!haveEstimate || !haveLimits)
        return usage();
    // Computed from the record as given, before the fit, so the estimate line shows the size that
    // the fit starts from.
    const vm::ExportBytes bytes = vm::estimateExportBytes(model, geometryFactor, textureFactor);
    std::printf("estimate %" PRIu64 " %" PRIu64 "\n", bytes.geometry, bytes.texture);
    // The fit gets a copy, because the original record is needed again below for the limits of the
    // reduced copy.
    vm::ExportSizeEstimate reduced = model;
    // The limits and flags printed next are those left after this call, not those of the command
    // line, so the order of the call and the print matters.
    vm::fitEstimateToLimits(reduced, limits, flags, geometryFactor, textureFactor);
    std::printf("fit count %" PRIu32 " side %" PRIu32 " triangles %" PRIu64 " flags 0x%" PRIX32 "\n",
                limits.textureCount, limits.textureSide, limits.triangleTarget, flags);
    // Combines the fitted limits with the unfitted model. Calling it before the fit would print
    // limits derived from the command line values alone.
    const vm::ModelLimits copy = vm::limitsForModelCopy(limits, model);
    std::printf("apply count %" PRIu32 " side %" PRIu32 " target %" PRIu64 "\n", copy.textureCount, copy.textureSide,
                copy.triangleTarget);
    return 0;
}

} // namespace

// Has to follow runModelFit, which sits in the unnamed namespace and can be named only in this
// source file; the table's function pointer is how code elsewhere reaches it. The synopsis is also
// written out in usage(), so a new option has to be added in both places.
const ProbeCommand kModelFitCommands[] = {
    {"model-fit",
     "usage: vmprobe model-fit --estimate TEXTURED COLOURED TRIANGLES VERTICES TEXCOORDS COUNT SIDE\n"
     "       --limits COUNT SIDE TRIANGLES SIZE [--flags F] [--factors G T]\n"
     "Estimates the exported bytes of the model record (TEXTURED and COLOURED 0 or 1) with the\n"
     "geometry and texture factors G and T (default 0.25 and 0.2), runs the size fit on it under\n"
     "the limits with the limit flags F (default 0), and takes the limits of a reduced copy of the\n"
     "model from the fitted limits. Prints `estimate GEOMETRY TEXTURE`, `fit count C side S\n"
     "triangles T flags 0xF` (the limits and flags after the fit) and `apply count C side S\n"
     "target T`. Exits 0, or 2 on bad usage.\n",
     runModelFit},
};
// One row gives 1; the expression is kept general so that a second command needs no change here.
const std::size_t kModelFitCommandsCount = sizeof kModelFitCommands / sizeof kModelFitCommands[0];

} // namespace vmprobe
