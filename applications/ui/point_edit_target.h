// The record each 2-D view keeps while a control point is edited in it:
// the view's image source and window, the image and the point in
// normalised image coordinates (origin at the image centre, the larger
// side spanning 1), the view's transforms when asked for, an optional
// point transform, and the magnification the edit shows the point with.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

struct ISfmPipeline;

// What a 2-D image view tells the edit about itself.
class PointEditView {
public:
    virtual ~PointEditView() = default;
    // The image source the view shows, with a reference; null when none.
    virtual HRESULT getImageSource(IUnknown** out) = 0;
    // The view's window (no reference).
    virtual void* window() = 0;
    // Image to view: the similarity's scale and translation (pixels), the
    // client area's origin and the affine part (row-major 2 x 3).
    virtual double similarityScale() = 0;
    virtual void similarityTranslation(double out[2]) = 0;
    virtual void clientOrigin(double out[2]) = 0;
    virtual void affineTransform(double out[6]) = 0;
};

// A transform the edit applies to the point: five pairs of values (the
// first two the linear part's rows, the third the offset, the last two
// further terms) and a further object of the caller's, not held.
struct EditPointTransform {
    double pairs[5][2] = {{1.0, 0.0}, {0.0, 1.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
    const void* extra = nullptr;
};

struct EditTarget {
    Holder<IUnknown> imageSource;
    void* window = nullptr;
    std::int32_t imageIndex = -1;
    std::uint32_t flag = 0;
    // Normalised image coordinates, inside the image's bounds.
    double x = 0.0;
    double y = 0.0;
    // Copied from the view when asked; zero otherwise.
    double similarityScale = 0.0;
    // The similarity's translation less the client area's origin.
    double translation[2] = {0.0, 0.0};
    double affine[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    bool hasTransform = false;
    // The caller's transform, or the identity.
    EditPointTransform transform;
    double magnification = 1.0;
};

// Releases the image source and zeroes the record; its image index -1.
void resetEditTarget(EditTarget& target);

// Fills `target` for image `imageIndex` shown in `view` at the normalised
// point (x, y). The image size comes from the alignment input of that
// index in `pipeline` (1 x 1 when it cannot be read); the point is
// clamped into the image's bounds. With `copyTransforms` the view's
// transforms are copied; `transform` (may be null) is copied and marked,
// else the identity is stored. The magnification is the view's scale per
// image side over `zoomThreshold` (the user's "PointEditZoom") while that
// threshold is positive and below the scale per side; otherwise 1. E_FAIL,
// with the record reset, when the view shows no image source.
HRESULT fillEditTarget(EditTarget& target, PointEditView& view, ISfmPipeline* pipeline, std::int32_t imageIndex,
                       double x, double y, double zoomThreshold, const EditPointTransform* transform,
                       bool copyTransforms, std::uint32_t flag);

} // namespace vm
