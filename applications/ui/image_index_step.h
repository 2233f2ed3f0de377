// The next-image and previous-image step that the 3-D view's camera keys
// and the image view's page keys share: by input index, inside the
// selection when it holds several images, over the registered images only,
// or in the current component's camera order. Free of the application:
// the caller gathers what the step reads.
//
// The step itself is plain data; gathering it from the application is
// user-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"

#include <cstdint>
#include <vector>

namespace vm {

// What the step reads of the project.
struct ImageStepInputs {
    std::uint32_t inputCount = 0;
    // The images of the selection when it is an image set of more than
    // one image; empty otherwise (ids at or past inputCount never match).
    std::vector<std::uint32_t> selectedImages;
    // Whether there is a current component, and the image index of each of
    // its cameras in camera-index order.
    bool hasComponent = false;
    std::vector<std::uint32_t> cameraImages;
};

// The image `step` images away from `current`:
// - with several selected images: current + step held to the input range,
//   then the nearest selected image in the step's direction (down for a
//   step below 1), else the nearest the other way;
// - else in camera order: the image of the camera `step` cameras from the
//   camera of `current` (held to the camera range); `current` itself
//   without a component, -1 when `current` has no camera;
// - else current + step held to the input range, moved to the nearest
//   registered image as above when `registeredOnly` and a component exist.
// With no inputs at all the answer is -1.
std::int32_t stepImageIndex(const ImageStepInputs& inputs, std::int32_t current, std::int32_t step, bool cameraOrder,
                            bool registeredOnly);

// Gathers the inputs from the application: the project's input count, the
// selection holder's image set, the current component's cameras.
ImageStepInputs gatherImageStepInputs(const AppServices& services);

} // namespace vm
