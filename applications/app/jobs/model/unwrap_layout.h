// The choices an unwrap job makes before and around the chart unwrap: the
// unwrap settings as read from a settings store (clamped to the ranges the
// unwrap tool offers), the page layout for a texel count, the texel-size
// search that makes the charts fit a texture count, the legacy loop of
// attempts at a growing texel size, and the checkerboard that fresh pages
// show until the texturing paints them.
//
// Everything here is free of documents and queues: the chart unwrap is
// reached through IUnwrapProbe / ILegacyUnwrapAttempt, so the searches can
// be driven by a model of the unwrap as well as by the real one.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

enum UnwrappingStyle : std::uint32_t {
    UWS_MAXIMAL_TEXTURE_COUNT = 0,
    UWS_FIXED_TEXEL_SIZE = 1,
    UWS_ADAPTIVE_TEXEL_SIZE = 2,
};

enum UnwrapTexelsSizeType : std::uint32_t {
    UWFTST_OPTIMAL = 0,
    UWFTST_2X_OPTIMAL = 1,
    UWFTST_4X_OPTIMAL = 2,
    UWFTST_10X_OPTIMAL = 3,
    UWFTST_100X_OPTIMAL = 4,
    UWFTST_CUSTOM = 5,
};

// What an unwrap job copies from the settings. The three custom sizes are
// in metres of the model-tool units here (the tool value times
// "modelToolUnitsToMeter"); the job's model turns them into model units.
struct UnwrapSettings {
    std::uint32_t style = UWS_MAXIMAL_TEXTURE_COUNT;
    std::uint32_t fixedTexelSizeType = UWFTST_OPTIMAL;
    double fixedTexelSize = 0.01;
    std::uint32_t maxTextureCount = 1;
    std::uint32_t gutter = 2;
    std::uint32_t maxTextureSide = 8192;
    float largeTriangleFactor = 10.0f;
    std::uint32_t minTexelSizeType = UWFTST_OPTIMAL;
    double minTexelSize = 0.01;
    std::uint32_t maxTexelSizeType = UWFTST_100X_OPTIMAL;
    double maxTexelSize = 1.0;
};

// The ranges of the unwrap tool's rows; values read outside them are
// clamped to them.
inline constexpr std::int32_t kUnwrapGutterRange[2] = {1, 64};
inline constexpr std::int32_t kUnwrapSideRange[2] = {512, 16384};
inline constexpr std::int32_t kUnwrapCountRange[2] = {1, 10000};
inline constexpr std::int32_t kUnwrapThresholdRange[2] = {10, 10000};

// Reads the unwrap keys (without the tool's "unwrapTool_" prefix) from
// `settings`. Every clamped value adds one line to `notes` (may be null),
// naming the key, the value read and the value used. E_POINTER for a null
// settings or out.
HRESULT readUnwrapSettingValues(IPropertySet* settings, UnwrapSettings* out, std::vector<std::string>* notes);

// The texel size of a choice: the optimal size times 1, 2, 4, 10 or 100,
// the custom size for UWFTST_CUSTOM; any other value counts as optimal.
double texelSizeOfChoice(std::uint32_t choice, double optimalTexelSize, double customTexelSize);

struct TextureLayout {
    std::uint32_t count;
    std::uint32_t side;
};

// The layout for `texelsNeeded` texels: the power-of-two side from
// maxSide down to 512 whose page count (at most maxCount) wastes the
// fewest texels, ties keeping the larger side. A side that is not a power
// of two from 512 to 16384 keeps (maxCount, maxSide). The count is at
// least 1.
TextureLayout fitTextureLayout(double texelsNeeded, std::uint32_t maxSide, std::uint32_t maxCount);

// One run of the chart unwrap at a texel size. `textures` is the page
// count the run produced; the fills are the unwrap's mean covered fill,
// last page's covered fill and last page's occupied fill.
struct UnwrapProbeOutcome {
    std::uint32_t textures = 0;
    float meanFill = 0.0f;
    float lastFill = 0.0f;
    float lastOccupiedFill = 0.0f;
};

// Progress stages of the unwrap job: the whole, the unwrap by style, the
// first probe of the count fit, its searches, and one probe.
inline constexpr std::uint32_t kUnwrapJobStage = 0x5101;
inline constexpr std::uint32_t kUnwrapStyleStage = 0x5102;
inline constexpr std::uint32_t kUnwrapFirstProbeStage = 0x5103;
inline constexpr std::uint32_t kUnwrapSearchStage = 0x5104;
inline constexpr std::uint32_t kUnwrapProbeStage = 0x5105;

struct IUnwrapProbe {
    // `divisor` splits the caller's progress share among the probes of one
    // search (1 for a lone probe).
    virtual HRESULT probe(double texelSize, std::uint32_t divisor, UnwrapProbeOutcome* out) = 0;
    virtual bool cancelRequested() = 0;
    // The stages of the count fit (its first probe, its searches, its
    // final fit) open and close here; a probe without progress ignores
    // them.
    virtual void beginStage(std::uint32_t /*code*/, float /*weight*/) {}
    virtual void endStage(HRESULT /*result*/) {}

protected:
    ~IUnwrapProbe() = default;
};

// The texel size at which the charts of a model of `area` fit the layout's
// count, starting at x0: one probe at x0 (stage 0x5103, weight 0.2), then
// bisection searches towards a denser fill when it fits and towards larger
// texels when it does not (stage 0x5104, weight 0.6), and the final fit
// that reruns or searches again when the last probe had too many pages
// (stage 0x5104, weight 0.2). Each stage ends with its step's result.
// The last probe run is the unwrap that stays; `finalTexelSize` gets its
// size. E_UNEXPECTED when no probe fitted; a probe's failure or a cancel
// (E_ABORT) ends the search with that code.
HRESULT fitTexelSizeToTextureCount(IUnwrapProbe& probe, double area, TextureLayout layout, double x0,
                                   double* finalTexelSize);

// The search between lo and hi from x with at most `steps` probes; the
// best fitting size (0 when none) and whether the last probe produced too
// many textures.
HRESULT searchTexelSize(IUnwrapProbe& probe, std::uint32_t countLimit, std::uint32_t steps, double lo, double x,
                        double hi, double* best, bool* lastTooMany, double* lastSize);

// One legacy unwrap at (side, texel size) giving its page count.
struct ILegacyUnwrapAttempt {
    virtual HRESULT attempt(std::uint32_t side, double texelSize, std::uint32_t* textures) = 0;
    virtual bool cancelRequested() = 0;

protected:
    ~ILegacyUnwrapAttempt() = default;
};

// The legacy style's start: the texel size for `area` on maxCount pages of
// maxSide (never below the optimal size), and for a model that fits one
// page at the optimal size the smallest power-of-two side from 1024 that
// holds it.
void legacyUnwrapStart(double area, double optimalTexelSize, std::uint32_t maxSide, std::uint32_t maxCount,
                       std::uint32_t* side, double* texelSize);

// Up to ten attempts from legacyUnwrapStart, first widening the side to
// maxSide, then growing the texel size, until the pages fit maxCount. The
// first failing attempt ends the loop with its code, a cancel request with
// E_ABORT. `side` and `texelSize` (may be null) get the last attempt's.
HRESULT runLegacyUnwrapAttempts(ILegacyUnwrapAttempt& attempts, double area, double optimalTexelSize,
                                std::uint32_t maxSide, std::uint32_t maxCount, std::uint32_t* side, double* texelSize);

// The placeholder page: 8 x 8 texel cells, opaque white where bit 3 of x
// and of y differ, opaque black elsewhere (RGBA8 as one 32-bit word).
inline std::uint32_t unwrapCheckerboardPixel(std::uint32_t x, std::uint32_t y)
{
    return ((x ^ y) & 8u) != 0 ? 0xFFFFFFFFu : 0xFF000000u;
}

} // namespace vm
