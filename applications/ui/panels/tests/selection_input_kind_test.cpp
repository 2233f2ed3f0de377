// The kind of a selection of inputs over a front end of fake inputs: one
// kind fixes the answer, a second makes it mixed, and no set, an empty
// set or an input the front end cannot hand out give no answer.
#include "applications/ui/panels/selection_input_kind.h"

#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

// Checks selectionInputKind() against a table: each case builds a front end with one fake input
// per listed kind, turns the selected indexes into an id set and compares the answer. The ids in
// the set are positions in the front end's input list. This constant only has to differ from the
// image and laser scan kinds.
constexpr GUID kOtherKind = makeGuid("11111111-2222-3333-4444-555555555555");

class KindFrontEnd final : public testing::SfmPipelineStub<KindFrontEnd> {
public:
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        // This refusal makes the case {0, 7} over a single image answer None, although input 0
        // alone would be an image.
        if (index >= inputs.size())
            return E_INVALIDARG;
        return inputs[index].copyTo(out);
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    std::vector<Holder<ISfmInput>> inputs;
};

Holder<KindFrontEnd> frontEndOf(const std::vector<GUID>& kinds)
{
    Holder<KindFrontEnd> frontEnd;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ(S_OK, (createObject<KindFrontEnd, KindFrontEnd>(frontEnd.put())));
    for (const GUID& kind : kinds) {
        Holder<testing::FakeImageInput> input;
        EXPECT_EQ(S_OK, (createObject<testing::FakeImageInput, testing::FakeImageInput>(input.put(), u"x.jpg")));
        input->kind = kind;
        // The list keeps its own holder, as the local one ends with each turn of the loop.
        frontEnd->inputs.emplace_back(input.get());
    }
    return frontEnd;
}

// Position in kinds is the input's index, and selected refers to those indexes.
struct KindCase {
    const char* what;
    std::vector<GUID> kinds;
    std::vector<std::uint32_t> selected;
    std::uint32_t expected;
};

TEST(SelectionInputKind, ClassesTheSelectedInputs)
{
    const GUID image = kImageInputKind, scan = kLaserScanInputKindId;
    const KindCase cases[] = {
        {"images", {image, image}, {0, 1}, kSelectionInputImages},
        {"three laser scans", {scan, scan, scan}, {0, 1, 2}, kSelectionInputLaserScans},
        {"another kind", {kOtherKind}, {0}, kSelectionInputOther},
        {"three images and a scan", {image, image, image, scan}, {0, 1, 2, 3}, kSelectionInputMixed},
        {"only the selected inputs count", {image, scan}, {1}, kSelectionInputLaserScans},
        {"an empty selection", {image}, {}, kSelectionInputNone},
        {"an input the front end lacks", {image}, {0, 7}, kSelectionInputNone},
    };
    for (const KindCase& c : cases) {
        Holder<KindFrontEnd> frontEnd = frontEndOf(c.kinds);
        Holder<ICameraSet> set;
        // An empty list still gives a valid set, so the null set needs its own check after the
        // loop.
        ASSERT_EQ(S_OK, createIdSetFrom(set.put(), static_cast<std::uint32_t>(c.selected.size()), c.selected.data()));
        EXPECT_EQ(c.expected, selectionInputKind(frontEnd.get(), set.get())) << c.what;
    }
    Holder<KindFrontEnd> frontEnd = frontEndOf({image});
    EXPECT_EQ(kSelectionInputNone, selectionInputKind(frontEnd.get(), nullptr));
}

} // namespace
} // namespace vm
