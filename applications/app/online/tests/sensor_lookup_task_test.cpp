// The camera model list of the sensor-database lookup: each flagged
// input's model once, in order, as terminated names.
#include "applications/app/online/sensor_lookup_task.h"

#include "applications/app/jobs/testing/job_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

using Input = testing::JobImageInput;

// Serves its inputs from a vector that the test fills; everything else comes from the stub base.
class FrontEnd final : public testing::SfmPipelineStub<FrontEnd> {
public:
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        // A bad index leaves out unwritten. Otherwise detach keeps the temporary holder from
        // releasing the reference that goes to the caller.
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    void add(const char16_t* camera, std::uint32_t flags)
    {
        Holder<Input> input;
        const HRESULT made = createObject<Input, Input>(input.put(), u"a.jpg");
        // A failed assertion leaves only this helper, not the calling test, which would go on with
        // one input fewer.
        ASSERT_EQ(made, S_OK);
        input->camera = camera;
        input->flags = flags;
        inputs.push_back(input);
    }
    std::vector<Holder<Input>> inputs;
};

TEST(SensorLookup, ListsEachFlaggedCameraModelOnce)
{
    Holder<FrontEnd> frontEnd(new FrontEnd);
    frontEnd->add(u"Canon EOS 5D", 0x2);
    // Flags 0x3 include the 0x2 bit that marks a model as present, so this is a true duplicate;
    // 0x1 alone lacks it.
    frontEnd->add(u"Canon EOS 5D", 0x3);
    frontEnd->add(u"Sony A7", 0x1); // no model in its metadata
    frontEnd->add(u"Nikon D850", 0x2);
    frontEnd->add(u"Canon EOS 5D", 0x2);
    std::u16string list;
    ASSERT_EQ(buildCameraModelList(frontEnd.get(), &list), S_OK);
    // The length is given because a plain literal would end at its first null: 12 + 1 for the
    // Canon, 10 + 1 for the Nikon and 1 closing null make 25.
    EXPECT_EQ(list, std::u16string(u"Canon EOS 5D\0Nikon D850\0\0", 25));
    Holder<FrontEnd> empty(new FrontEnd);
    // The list still holds the earlier names, so this also shows that it is replaced, not appended
    // to.
    ASSERT_EQ(buildCameraModelList(empty.get(), &list), S_OK);
    EXPECT_EQ(list, std::u16string(1, u'\0'));
    EXPECT_EQ(buildCameraModelList(nullptr, &list), E_INVALIDARG);
}

TEST(SensorLookup, TaskNeedsTheStoresAndTheCompletion)
{
    Holder<ITask> task;
    EXPECT_EQ(createSensorLookupTask(task.put(), AppServices{}, nullptr), E_INVALIDARG);
    // With the other arguments just as bad as above, the null out pointer decides the code.
    EXPECT_EQ(createSensorLookupTask(nullptr, AppServices{}, nullptr), E_POINTER);
}

} // namespace
} // namespace vm
