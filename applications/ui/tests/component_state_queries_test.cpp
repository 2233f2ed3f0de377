/*
 * Checks the questions the interface asks about the current component and the filling of combo
 * boxes from names. The position prior answer comes from the component's flags and then from the
 * inputs its cameras point to, and it is cached under the component and a list change count
 * supplied by the caller. The tests change priors, flags, ids or counts between queries to show
 * which changes are noticed, using a pipeline that counts input reads. The combo tests use a plain
 * list in place of a control and check unique naming and the kept selection.
 */
#include "applications/ui/component_state_queries.h"

#include "applications/app/context/tests/context_test_support.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

using namespace testing_support;

// A front end over a list of inputs that counts what is asked of it.
class CountingPipeline final : public testing::SfmPipelineStub<CountingPipeline> {
public:
    // Counts each request before the range check, so an index that does not exist is counted too.
    // On success the caller receives its own reference through `out`.
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        ++inputReads;
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index]).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }

    // Returns the same input the pipeline holds, so a test can change its prior after the pipeline
    // or a cache has used it. A failing `priorResult` makes reading the prior fail whatever its
    // flags say.
    Holder<testing::FakeImageInput> addInput(std::uint32_t priorFlags, HRESULT priorResult = S_OK)
    {
        Holder<testing::FakeImageInput> input(new testing::FakeImageInput);
        input->posePriorFlags = priorFlags;
        input->posePriorResult = priorResult;
        inputs.emplace_back(input.get());
        return input;
    }

    std::vector<Holder<ISfmInput>> inputs;
    int inputReads = 0;
};

// Camera i points to input `inputIndexes[i]`. The indexes are not checked against any pipeline,
// which lets a test name an input that does not exist, such as 77.
Holder<IComponent> componentWithCameras(const std::vector<std::uint32_t>& inputIndexes, std::uint32_t flags)
{
    Holder<IInputRecordTable> table;
    EXPECT_EQ(createInputRecordTable(table.put()), S_OK);
    Holder<IComponent> component;
    EXPECT_EQ(createComponent(GUID{}, kCameraModelCodes[0], inputIndexes.size(), 0, 0, 0, table.get(), component.put()),
              S_OK);
    for (std::uint32_t i = 0; i < inputIndexes.size(); ++i) {
        CameraRecord record{};
        record.inputIndex = inputIndexes[i];
        EXPECT_EQ(component->setCamera(i, record), S_OK);
    }
    component->setFlags(flags);
    return component;
}

TEST(PositionPriorCacheTest, AnswersFromTheFlagMaskAndTheFirstReadablePositionPrior)
{
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::vector<std::uint32_t> cameraInputs;
        bool expected;
    };
    // Inputs: 0 a rotation only, 1 a position, 2 a prior that cannot be
    // read although its flags say position.
    const Case cases[] = {
        {"bit 17 with a position prior", 0x20000, {1}, true},
        {"bit 19 with a position prior", 0x80000, {1}, true},
        {"neither bit, whatever the priors", 0x10200 | 0x40000, {1}, false},
        {"rotation only", 0xA0000, {0}, false},
        {"unreadable prior and missing input skipped", 0xA0000, {2, 77, 1}, true},
        {"nothing readable", 0xA0000, {2, 77, 0}, false},
        {"no cameras", 0xA0000, {}, false},
    };
    // 0x20000 is bit 17, 0x80000 is bit 19, and 0xA0000 sets both. The "neither" row sets bits 9,
    // 16 and 18 instead, so a mask that is one bit off would show. For cameras {2, 77, 1}, input 2
    // fails to read and 77 is out of range, yet the search goes on to input 1 and finds its
    // position.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder<CountingPipeline> pipeline(new CountingPipeline);
        pipeline->addInput(kPosePriorRotation);
        pipeline->addInput(kPosePriorPosition | kPosePriorRotation);
        pipeline->addInput(kPosePriorPosition, E_FAIL);
        Holder<IComponent> component = componentWithCameras(c.cameraInputs, c.flags);
        // A new cache for each row keeps one row's answer from serving the next.
        PositionPriorCache cache;
        EXPECT_EQ(cache.hasPositionPriors(component.get(), 0, pipeline.get()), c.expected);
    }
}

TEST(PositionPriorCacheTest, KeepsTheAnswerForTheSameComponentAndListAndRecomputesOtherwise)
{
    Holder<CountingPipeline> pipeline(new CountingPipeline);
    Holder<testing::FakeImageInput> input = pipeline->addInput(kPosePriorPosition);
    Holder<IComponent> component = componentWithCameras({0}, 0x20000);
    PositionPriorCache cache;

    ASSERT_TRUE(cache.hasPositionPriors(component.get(), 5, pipeline.get()));
    // Taken after the first query, so any further read shows up as a higher count.
    const int reads = pipeline->inputReads;
    // The prior goes, but nothing says so: the cached answer stands and no
    // input is read.
    input->posePriorFlags = 0;
    EXPECT_TRUE(cache.hasPositionPriors(component.get(), 5, pipeline.get()));
    EXPECT_EQ(pipeline->inputReads, reads);

    // The inputs changed: the next query reads them again.
    cache.clear();
    // Component and count are the same as before, so the clear alone causes the new reads, and the
    // removed prior now gives false.
    EXPECT_FALSE(cache.hasPositionPriors(component.get(), 5, pipeline.get()));
    EXPECT_GT(pipeline->inputReads, reads);

    // No component answers false and is an answer of its own.
    input->posePriorFlags = kPosePriorPosition;
    // Asking without a component replaces the remembered answer. The prior was restored without a
    // clear, so the next query can be true only because the cached false is gone.
    EXPECT_FALSE(cache.hasPositionPriors(nullptr, 5, pipeline.get()));
    EXPECT_TRUE(cache.hasPositionPriors(component.get(), 5, pipeline.get()));
}

// A component made where a freed one lived has the old address but another
// id, or the list it sits in has changed since: either must ask again.
TEST(PositionPriorCacheTest, AComponentAtAReusedAddressDoesNotGetTheOldAnswer)
{
    Holder<CountingPipeline> pipeline(new CountingPipeline);
    pipeline->addInput(kPosePriorPosition);
    Holder<IComponent> component = componentWithCameras({0}, 0x20000);
    PositionPriorCache cache;
    ASSERT_TRUE(cache.hasPositionPriors(component.get(), 1, pipeline.get()));

    // Same object, so same address: another identity and no priors.
    component->setFlags(0);
    GUID other{};
    other.Data1 = 0x1234;
    component->setId(other);
    // Address and count are unchanged, so only the new id can reveal that the cached true is out
    // of date.
    EXPECT_FALSE(cache.hasPositionPriors(component.get(), 1, pipeline.get()));

    // Same address and id, but the component list changed in between.
    component->setFlags(0x80000);
    // The last answer under this id was false, with count 1. Passing 2 is what makes the cache
    // look at the new flags and answer true.
    EXPECT_TRUE(cache.hasPositionPriors(component.get(), 2, pipeline.get()));
}

using ComponentStateQueriesTest = ProjectContextFixture;

// The list's change count keys the current component's answer, so an entry
// replaced by one whose component has the same id is asked again.
TEST_F(ComponentStateQueriesTest, TheCurrentComponentIsAskedAgainAfterTheListChanged)
{
    start();
    Holder<CountingPipeline> pipeline(new CountingPipeline);
    pipeline->addInput(kPosePriorPosition);
    PositionPriorCache cache;
    // The context has no component yet, and the next line has no context at all; both answer false
    // rather than fail.
    EXPECT_FALSE(currentComponentHasPositionPriors(cache, context, pipeline.get()));
    EXPECT_FALSE(currentComponentHasPositionPriors(cache, nullptr, pipeline.get()));

    auto first = makeEntry(u"a", 1, 7);
    ASSERT_EQ(context->addComponent(first.get(), -1), S_OK);
    Holder<IComponent> component;
    ASSERT_EQ(first->getComponent(component.put()), S_OK);
    // The cast relies on `makeEntry` supplying a `FakeComponent`. The empty record points to input
    // 0, the pipeline's one input, which has a position.
    static_cast<FakeComponent*>(component.get())->records.push_back(CameraRecord{});
    component->setFlags(0x20000);
    EXPECT_TRUE(currentComponentHasPositionPriors(cache, context, pipeline.get()));

    const std::uint64_t before = context->componentListChangeCount();
    ASSERT_EQ(context->removeComponentAt(0), S_OK);
    auto second = makeEntry(u"b", 1, 7);
    ASSERT_EQ(context->addComponent(second.get(), -1), S_OK);
    // Removing and adding each raise the count by one, so a swap is visible even though the list
    // is as long as before.
    EXPECT_EQ(context->componentListChangeCount(), before + 2);
    // Same id 7, no camera records: the answer is computed anew.
    EXPECT_FALSE(currentComponentHasPositionPriors(cache, context, pipeline.get()));
}

TEST_F(ComponentStateQueriesTest, GroundControlPointsNeedAPointAndACurrentComponentWithCameras)
{
    start();
    Holder<IControlPointStoreData> empty;
    ASSERT_EQ(createControlPointStore(empty.put()), S_OK);
    Holder<IControlPointStoreData> points;
    ASSERT_EQ(createControlPointStore(points.put()), S_OK);
    const double position[3] = {1, 2, 3};
    ASSERT_EQ(points->addControlPoint(u"p1", position, nullptr), S_OK);

    // There is a point but no component in the context, so the answer is still false.
    EXPECT_FALSE(canShowGroundControlPoints(points.get(), context));
    auto none = makeEntry(u"no cameras", 0);
    ASSERT_EQ(context->addComponent(none.get(), -1), S_OK);
    EXPECT_FALSE(canShowGroundControlPoints(points.get(), context));
    auto some = makeEntry(u"cameras", 2);
    ASSERT_EQ(context->addComponent(some.get(), -1), S_OK);
    // The entry with cameras is made current explicitly, since adding it after another one is not
    // relied on to do so.
    ASSERT_EQ(context->setCurrentComponent(some.get()), S_OK);
    EXPECT_TRUE(canShowGroundControlPoints(points.get(), context));
    // With the component now suitable, an empty store and a missing one each fail on the point
    // condition alone.
    EXPECT_FALSE(canShowGroundControlPoints(empty.get(), context));
    EXPECT_FALSE(canShowGroundControlPoints(nullptr, context));
}

// A combo box as a list of texts and a selection.
class ListBox final : public IComboItems {
public:
    std::int32_t selectedIndex() override { return selected; }
    // Clearing also drops the selection, so a filler that wants to keep it has to read the index
    // before calling this.
    void removeAll() override
    {
        items.clear();
        selected = -1;
    }
    std::int32_t itemCount() override { return static_cast<std::int32_t>(items.size()); }
    // `at` throws for an index out of range, including a negative one, which becomes a huge
    // unsigned value.
    std::u16string itemText(std::int32_t index) override { return items.at(static_cast<std::size_t>(index)); }
    void addItem(std::u16string_view text) override { items.emplace_back(text); }
    // A refused index leaves the selection as it was; after `removeAll` that means -1.
    bool selectIndex(std::int32_t index) override
    {
        if (index < 0 || index >= itemCount())
            return false;
        selected = index;
        return true;
    }

    std::vector<std::u16string> items;
    std::int32_t selected = -1;
};

TEST(ComboFillTest, RepeatedNamesGetTheSmallestFreeNumber)
{
    struct Case {
        std::vector<std::u16string> names;
        std::vector<std::u16string> expected;
    };
    // The numbering avoids names already in the box, not just earlier repeats. In the third row "B
    // (1)" and "B" go in unchanged; the second "B" finds "B (1)" taken and becomes "B (2)".
    const Case cases[] = {
        {{u"Component", u"Component", u"Component"}, {u"Component", u"Component (1)", u"Component (2)"}},
        {{u"A", u"A (1)", u"A"}, {u"A", u"A (1)", u"A (2)"}},
        {{u"B (1)", u"B", u"B"}, {u"B (1)", u"B", u"B (2)"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        ListBox box;
        // The old item must be gone afterwards, since the whole list is compared with the expected
        // names.
        box.items = {u"old"};
        fillComboWithUniqueNames(box, c.names);
        EXPECT_EQ(box.items, c.expected);
    }
}

TEST(ComboFillTest, TheSelectedIndexIsKeptWhenTheNewItemsHaveIt)
{
    ListBox box;
    box.items = {u"x", u"y", u"z"};
    box.selected = 2;
    EXPECT_TRUE(fillMapProviderComboBox(box, {u"OpenStreetMap", u"Satellite", u"Terrain"}));
    EXPECT_EQ(box.selected, 2);
    EXPECT_EQ(box.items, (std::vector<std::u16string>{u"OpenStreetMap", u"Satellite", u"Terrain"}));
    // The kept index is 2, but the new list has one item, so selecting it is refused: the call
    // answers false and the box is left without a selection.
    EXPECT_FALSE(fillMapProviderComboBox(box, {u"only"}));
    EXPECT_EQ(box.selected, -1);
}

TEST_F(ComponentStateQueriesTest, TheComponentBoxListsEveryEntryUnderAUniqueName)
{
    start();
    // Adding at -1 keeps the entries in the order given here, which the expected texts below
    // depend on.
    for (auto& entry : {makeEntry(u"Component"), makeEntry(u"Component"), makeEntry(u"Other"), makeEntry(u"Component")})
        ASSERT_EQ(context->addComponent(entry.get(), -1), S_OK);
    ListBox box;
    box.items = {u"a", u"b"};
    box.selected = 1;
    EXPECT_TRUE(fillComponentComboBox(box, context));
    // The fourth entry becomes "Component (2)" because "Component (1)" went to the second; the
    // "Other" in between does not restart the numbering. Index 1 stays selected by position,
    // although its text changed from "b".
    EXPECT_EQ(box.items, (std::vector<std::u16string>{u"Component", u"Component (1)", u"Other", u"Component (2)"}));
    EXPECT_EQ(box.selected, 1);
    EXPECT_TRUE(componentEntryNames(nullptr).empty());
}

} // namespace
} // namespace vm
