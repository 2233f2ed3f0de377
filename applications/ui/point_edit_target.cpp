#include "applications/ui/point_edit_target.h"

#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/input/image_input.h"

#include <algorithm>
#include <cmath>

namespace vm {

namespace {

// The input's size in pixels; 1 x 1 when it cannot be read or is empty.
void inputSize(ISfmPipeline* pipeline, std::int32_t imageIndex, double& width, double& height)
{
    width = 1.0;
    height = 1.0;
    if (!pipeline || imageIndex < 0)
        return;
    Holder<ISfmInput> input;
    if (FAILED(pipeline->getInput(static_cast<std::uint32_t>(imageIndex), input.put())) || !input)
        return;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    if (FAILED(input->getSize(&w, &h)) || w == 0 || h == 0)
        return;
    width = w;
    height = h;
}

} // namespace

void resetEditTarget(EditTarget& target) { target = EditTarget{}; }

HRESULT fillEditTarget(EditTarget& target, PointEditView& view, ISfmPipeline* pipeline, std::int32_t imageIndex,
                       double x, double y, double zoomThreshold, const EditPointTransform* transform,
                       bool copyTransforms, std::uint32_t flag)
{
    resetEditTarget(target);
    Holder<IUnknown> source;
    if (FAILED(view.getImageSource(source.put())) || !source)
        return E_FAIL;
    target.imageSource = std::move(source);
    target.window = view.window();
    target.imageIndex = imageIndex;
    target.flag = flag;

    double width = 1.0;
    double height = 1.0;
    inputSize(pipeline, imageIndex, width, height);
    const double side = std::max(width, height);
    const double s = 1.0 / (2.0 * side);
    // A point that is no number is put at the image centre.
    if (std::isnan(x))
        x = 0.0;
    if (std::isnan(y))
        y = 0.0;
    target.x = std::clamp(x, -width * s, width * s);
    target.y = std::clamp(y, -height * s, height * s);

    const double scale = view.similarityScale();
    if (copyTransforms) {
        target.similarityScale = scale;
        double translation[2] = {0.0, 0.0};
        double origin[2] = {0.0, 0.0};
        view.similarityTranslation(translation);
        view.clientOrigin(origin);
        target.translation[0] = translation[0] - origin[0];
        target.translation[1] = translation[1] - origin[1];
        view.affineTransform(target.affine);
    }
    if (transform) {
        target.transform = *transform;
        target.hasTransform = true;
    }

    // A threshold of 0 or less (the user may set one) would divide by zero
    // or flip the image: such a setting shows the point unmagnified.
    const double perSide = scale / side;
    target.magnification = zoomThreshold > 0.0 && zoomThreshold < perSide ? perSide / zoomThreshold : 1.0;
    return S_OK;
}

} // namespace vm
