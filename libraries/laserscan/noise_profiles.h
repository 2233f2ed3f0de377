// Noise profiles: how noisy a laser scanner's points are as a function of
// their distance and intensity, and how much weight they deserve. The list
// is read from "noiseprofiles.xml" (beside the program); a NoiseModel built
// from one profile evaluates it for every point a scan point file stores.
#pragma once

#include "platform/hresult.h"
#include "platform/stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vm::laserscan {

// One profile as the list hands it out; the arrays belong to the list and
// stay valid while it lives. Factor tables are row by row: distance index
// i, intensity index j at j × width + i.
struct NoiseProfile {
    const char* desc = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float quality = 0;
    const float* intensities = nullptr;
    const float* distances = nullptr;
    const float* noiseFactors = nullptr;
    const float* qualityFactors = nullptr;
};

class NoiseProfileList {
public:
    std::uint32_t count() const { return static_cast<std::uint32_t>(profiles_.size()); }
    // E_INVALIDARG for an index not below the count, E_POINTER for a null out.
    HRESULT getProfile(std::uint32_t index, NoiseProfile* out) const;

private:
    friend class NoiseProfileReader;
    struct Stored {
        std::string desc;
        std::uint32_t width = 8;
        std::uint32_t height = 8;
        float quality = 3.0f;
        std::vector<float> distances;
        std::vector<float> intensities;
        std::vector<float> noiseFactors;
        std::vector<float> qualityFactors;
    };
    std::vector<std::unique_ptr<Stored>> profiles_;
};

// Reads the profiles of an XML stream in file order. E_INVALIDARG for a
// null stream or a width, height or quality out of range, E_POINTER for a
// null out, E_UNEXPECTED for tables above 64 KiB or an attribute value of
// 1024 characters or more, E_FAIL for a number list of the wrong length
// (or with something that is not a number), E_ABORT for text where only
// markup may stand. A file without "NoiseProfiles" gives an empty list.
HRESULT createNoiseProfileList(IStream* stream, std::unique_ptr<NoiseProfileList>* out);
// Opens "noiseprofiles.xml" in the program folder.
HRESULT loadInstalledNoiseProfiles(std::unique_ptr<NoiseProfileList>* out);

// The profile used when none is chosen: one distance, one intensity,
// quality 3, noise factor 0.004 and quality factor 1.
NoiseProfile builtInNoiseProfile();

// Maps an axis value to its fractional index through a table of 32 cells
// per axis value.
struct NoiseAxisLookup {
    float first = 0;
    float last = 0;
    float scale = 0;
    std::vector<float> table; // empty: the axis has one value
    float fractionalIndex(float value) const;
};

struct NoiseEvaluation {
    std::uint16_t noise = 0;
    std::uint8_t quality = 0;
};

// Read-only after creation; shared by all conversion tasks of an import.
class NoiseModel {
public:
    // Bilinear in distance and intensity (0 to 1); every rounding of the
    // result is downward.
    NoiseEvaluation evaluate(float distance, float intensity) const;
    NoiseEvaluation evaluate(float distance, std::uint8_t intensityByte) const
    {
        return evaluate(distance, static_cast<float>(intensityByte) / 255.0f);
    }
    float quality() const { return quality_; }
    const NoiseAxisLookup& distanceAxis() const { return distance_; }

private:
    friend HRESULT createNoiseModel(const NoiseProfile& profile, std::unique_ptr<NoiseModel>* out);
    std::uint32_t width_ = 1;
    std::uint32_t height_ = 1;
    float quality_ = 0;
    NoiseAxisLookup distance_;
    NoiseAxisLookup intensity_;
    std::vector<float> noiseFactors_;
    std::vector<float> qualityFactors_;
};

// E_FAIL for an axis whose values do not strictly increase (a flat step
// would divide by zero while the table is built), E_INVALIDARG for a
// profile without arrays or sizes, E_POINTER for a null out.
HRESULT createNoiseModel(const NoiseProfile& profile, std::unique_ptr<NoiseModel>* out);

} // namespace vm::laserscan
