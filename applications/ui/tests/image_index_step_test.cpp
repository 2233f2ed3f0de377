/*
 * Steps from one image index to another under different orders and checks the landing place. A
 * table runs three projects through it: a plain one, one with a selection and one with registered
 * cameras. The later tests cover a project without images and ids beyond its end.
 */
#include "applications/ui/image_index_step.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

ImageStepInputs project(std::uint32_t count, std::vector<std::uint32_t> selected, bool component,
                        std::vector<std::uint32_t> cameras)
{
    ImageStepInputs inputs;
    inputs.inputCount = count;
    inputs.selectedImages = std::move(selected);
    inputs.hasComponent = component;
    inputs.cameraImages = std::move(cameras);
    return inputs;
}

struct StepCase {
    const char* what;
    ImageStepInputs inputs;
    std::int32_t current;
    std::int32_t step;
    bool cameraOrder;
    bool registeredOnly;
    std::int32_t expected;
};

TEST(ImageIndexStep, StepsByEveryOrderAndStopsAtBothEnds)
{
    const ImageStepInputs plain = project(11, {}, false, {});
    // The selection is given out of order, but stepping goes by index: from 5 the walk reaches 8
    // forward and 2 backward.
    const ImageStepInputs selection = project(10, {8, 2, 5}, true, {0});
    // Camera order follows this list and not the index: a step of 20 from image 1 ends at 4, the
    // last entry, although 7 is the highest registered index.
    const ImageStepInputs registered = project(10, {}, true, {7, 1, 4});
    // A step is first held to the image range and then searched from there. For the selection, 8 +
    // 1 gives 9, which is not selected, so the walk turns back to 8. From 2, a step of -20 is held
    // at 0 and walks up to 2 again.
    const StepCase cases[] = {
        {"last image forward", plain, 10, 1, false, false, 10},
        {"last image a page forward", plain, 10, 20, false, false, 10},
        {"back from the last", plain, 10, -1, false, false, 9},
        {"first image backward", plain, 0, -1, false, false, 0},
        {"a page back from the middle", plain, 5, -20, false, false, 0},
        {"no component ignores registered only", plain, 3, 1, false, true, 4},
        {"selection forward", selection, 5, 1, false, false, 8},
        {"selection backward", selection, 5, -1, false, false, 2},
        {"selection past its last turns back", selection, 8, 1, false, false, 8},
        {"selection before its first turns up", selection, 2, -20, false, false, 2},
        {"selection wins over camera order", selection, 5, 1, true, true, 8},
        {"registered forward skips unregistered", registered, 1, 1, false, true, 4},
        {"registered backward", registered, 4, -1, false, true, 1},
        {"registered past the last turns back", registered, 7, 20, false, true, 7},
        {"unregistered walk when not asked", registered, 1, 1, false, false, 2},
        {"camera order forward", registered, 1, 1, true, true, 4},
        {"camera order before the first camera", registered, 7, -1, true, true, 7},
        {"camera order past the last camera", registered, 1, 20, true, true, 4},
        {"camera order from an image without camera", registered, 3, 1, true, true, -1},
        {"camera order without component keeps the image", plain, 3, 1, true, true, 3},
    };
    for (const StepCase& c : cases)
        EXPECT_EQ(stepImageIndex(c.inputs, c.current, c.step, c.cameraOrder, c.registeredOnly), c.expected) << c.what;
}

TEST(ImageIndexStep, NoInputsAnswerMinusOneInEveryMode)
{
    // Holding to an empty range has no answer; the walks must not start.
    const ImageStepInputs empty = project(0, {1, 2}, true, {0, 1});
    // The selection and cameras are filled in here, so -1 must come from the input count of 0 and
    // not from empty lists.
    for (const bool cameraOrder : {false, true})
        for (const bool registeredOnly : {false, true})
            for (const std::int32_t step : {-20, -1, 1, 20})
                EXPECT_EQ(stepImageIndex(empty, 0, step, cameraOrder, registeredOnly), -1);
    EXPECT_EQ(stepImageIndex(project(0, {}, false, {}), 0, 1, false, false), -1);
}

TEST(ImageIndexStep, SelectionOrCamerasOutsideTheProjectAreNotLandedOn)
{
    // Ids at or past the input count match nothing: the held start stays.
    EXPECT_EQ(stepImageIndex(project(4, {9, 12}, false, {}), 1, 1, false, false), 2);
    // 1 + 1 gives 2, and none of the images 0 to 3 is registered, so the search ends where it
    // began.
    EXPECT_EQ(stepImageIndex(project(4, {}, true, {9, 12}), 1, 1, false, true), 2);
}

} // namespace
} // namespace vm
