// What a model export needs of its output frame: the definition texts and
// kind written into the sidecar, the 4 x 4 matrix that takes output
// coordinates back to the model, and the mapping of single-precision
// working-frame points into output coordinates.
#pragma once

#include "platform/unknown.h"

#include <cstdint>

namespace vm {

struct ModelExportPoint {
    float x, y, z, w;
};
static_assert(sizeof(ModelExportPoint) == 16);

class ModelExportFrame {
public:
    virtual ~ModelExportFrame() = default;
    // Null for an empty text.
    virtual const char16_t* definition() = 0;
    virtual const char16_t* definitionName() = 0;
    virtual std::uint32_t kind() = 0;
    virtual void matrix(double out[16]) = 0;
    // `count` points plus the optional `offset` (three doubles) into `out`
    // (x, y, z each).
    virtual HRESULT transformPoints(const double* offset, std::uint32_t count, const ModelExportPoint* points,
                                    double* out) = 0;
};

// A frame that scales and moves: out = scale * (p + offset) + move, for
// callers that have no coordinate system (and for tests).
class AffineModelExportFrame final : public ModelExportFrame {
public:
    AffineModelExportFrame(const double scale[3], const double move[3]);
    const char16_t* definition() override { return nullptr; }
    const char16_t* definitionName() override { return nullptr; }
    std::uint32_t kind() override { return 0; }
    void matrix(double out[16]) override;
    HRESULT transformPoints(const double* offset, std::uint32_t count, const ModelExportPoint* points,
                            double* out) override;

private:
    double scale_[3];
    double move_[3];
};

} // namespace vm
