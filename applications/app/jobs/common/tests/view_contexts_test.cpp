// The image and measurement view contexts: the view types they want, the
// contents they build through the registered factories (and refuse without
// them), their selection and set, and who keeps which reference.
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/jobs/common/view_contexts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Stands in for any content interface and carries the name of the factory that made it, so a test
// can tell which one was chosen.
template <class I>
class FakeContent final : public ComObject<FakeContent<I>, I> {
public:
    explicit FakeContent(std::string made) : made(std::move(made)) {}
    std::string made;
};

// What the factories were asked, in order.
struct FactoryLog {
    // The three vectors grow together, one entry per factory call, so the same index in each
    // describes the same call.
    std::vector<std::string> calls;
    std::vector<std::uint32_t> counts;
    // Kept for pointer comparison only; the log holds no reference to these contexts.
    std::vector<IViewContext*> owners;
};
// Global because the fake factories are lambdas without captures and have no other place to write
// to. The fixture empties it before each of its tests.
FactoryLog gLog;

// Logs the call and hands out a new fake whose single reference passes to the caller through
// detach. Factories that get no owner still log a null one, which keeps the three vectors aligned.
template <class I>
HRESULT make(I** out, const char* what, ISelectionSet* set, IViewContext* owner = nullptr)
{
    gLog.calls.emplace_back(what);
    gLog.counts.push_back(set ? set->count() : 0);
    gLog.owners.push_back(owner);
    *out = Holder<I>(new FakeContent<I>(what)).detach();
    return S_OK;
}

// Fills in all six factories, each with a different name, so a mix-up between them shows in the
// log.
ImageContentFactories fakeFactories()
{
    ImageContentFactories f;
    f.singleImageContent = [](IListContent** out, ICameraSet* s) { return make(out, "single", s); };
    f.multiImageContent = [](IListContent** out, ICameraSet* s) { return make(out, "multi", s); };
    f.imagePanel = [](IPanelContent** out, ICameraSet* s, IViewContext* o) { return make(out, "imagePanel", s, o); };
    f.cameraPropertiesContent = [](IPropertyContent** out, ICameraSet* s) { return make(out, "properties", s); };
    f.measurementContent = [](IListContent** out, IMeasurementSet* s) { return make(out, "measurement", s); };
    f.measurementPanel = [](IPanelContent** out, IMeasurementSet* s, IViewContext* o) {
        return make(out, "measurementPanel", s, o);
    };
    return f;
}

Holder<IViewContext> imagesContext(std::vector<std::uint32_t> ids)
{
    Holder<ICameraSet> set;
    EXPECT_EQ(createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()), S_OK);
    Holder<IViewContext> context;
    // detach gives the set's reference to the context factory, which takes it over even when it
    // fails; releasing it here as well would be one release too many.
    EXPECT_EQ(createImageViewContextForSet(context.put(), set.detach()), S_OK);
    return context;
}

// Builds a set whose ids start at 10: a count of 2 gives ids 10 and 11 with values {0, 7} and {1,
// 7}. The ids differ so that the set really reaches the requested count.
Holder<IViewContext> measurementsContext(std::uint32_t count)
{
    Holder<IMeasurementSet> set;
    EXPECT_EQ(createMeasurementSet(set.put()), S_OK);
    for (std::uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(set->add(10 + i, MeasurementValues{i, 7}), S_OK);
    Holder<IViewContext> context;
    EXPECT_EQ(createMeasurementViewContextForSet(context.put(), set.detach()), S_OK);
    return context;
}

// The reference count after the caller's own AddRef and Release.
std::uint32_t referencesOf(IUnknown* object)
{
    // Release returns the count that is left, so the pair reads the count without changing it: an
    // object with one holder goes from 1 to 2 and back to 1.
    object->AddRef();
    return object->Release();
}

// Clears both pieces of global state, the log before a test and the registered factories after it,
// so no test sees what another left behind.
class ViewContextsTest : public ::testing::Test {
protected:
    void SetUp() override { gLog = {}; }
    void TearDown() override { setImageContentFactories({}); }
};

TEST_F(ViewContextsTest, PreferredViewTypesFollowTheElementCount)
{
    struct Case {
        const char* name;
        Holder<IViewContext> context;
        std::uint32_t capabilities;
        // Indexed by the class passed to preferredViewType: {4, 5, 0, 5, 5} means 4 for class 0, 0
        // for class 2 and 5 for the rest.
        std::uint32_t types[5]; // dimension classes 0 to 4
    };
    // A context without a set counts as zero elements, which falls in the same branch as two or
    // more.
    Holder<IViewContext> none;
    ASSERT_EQ(createImageViewContextForSet(none.put(), nullptr), S_OK);
    Holder<IViewContext> oneImage;
    ASSERT_EQ(createImageViewContext(oneImage.put(), 3), S_OK);
    Holder<IViewContext> oneMeasurement;
    ASSERT_EQ(createMeasurementViewContext(oneMeasurement.put(), 3, 4, 5), S_OK);
    const Case cases[] = {
        {"one image", oneImage, 0x103, {4, 5, 0, 5, 5}},
        {"two images", imagesContext({1, 2}), 0x103, {24, 24, 24, 24, 24}},
        {"no set", none, 0x103, {24, 24, 24, 24, 24}},
        {"one measurement", oneMeasurement, 0x3, {4, 5, 0, 5, 5}},
        {"two measurements", measurementsContext(2), 0x3, {24, 24, 24, 24, 24}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.context) << c.name;
        EXPECT_EQ(c.context->capabilities(), c.capabilities) << c.name;
        for (std::uint32_t k = 0; k < 5; ++k)
            EXPECT_EQ(c.context->preferredViewType(k), c.types[k]) << c.name << " class " << k;
    }
}

TEST_F(ViewContextsTest, ContentsComeFromTheRegisteredFactoriesOnly)
{
    // The contexts are made before any factory is registered and are used again after
    // registration, which shows that the factories are looked up at the call and not stored at
    // creation.
    Holder<IViewContext> one = imagesContext({4});
    Holder<IViewContext> two = imagesContext({4, 5});
    Holder<IViewContext> measurement = measurementsContext(1);

    // Nothing registered: nothing made, and nothing left in the out slot.
    {
        Holder<IListContent> list;
        Holder<IPanelContent> panel;
        Holder<IPropertyContent> properties;
        EXPECT_EQ(one->createViewContent(list.put()), E_FAIL);
        EXPECT_EQ(two->createViewContent(list.put()), E_FAIL);
        EXPECT_EQ(one->createPanel(panel.put()), E_FAIL);
        EXPECT_EQ(one->createSceneContent(properties.put()), E_FAIL);
        EXPECT_EQ(measurement->createViewContent(list.put()), E_FAIL);
        EXPECT_EQ(measurement->createPanel(panel.put()), E_FAIL);
        EXPECT_FALSE(list || panel || properties);
    }

    setImageContentFactories(fakeFactories());
    const auto listOf = [](IViewContext* context) {
        Holder<IListContent> list;
        EXPECT_EQ(context->createViewContent(list.put()), S_OK);
        // The downcast holds because the fake factories make list contents solely as
        // FakeContent<IListContent>.
        return list ? static_cast<FakeContent<IListContent>*>(list.get())->made : std::string();
    };
    EXPECT_EQ(listOf(one.get()), "single");
    EXPECT_EQ(listOf(two.get()), "multi");
    EXPECT_EQ(listOf(measurement.get()), "measurement");
    // One count per list call: the single image, the pair of images, the single measurement. The
    // refused calls made before registration left no entry.
    EXPECT_EQ(gLog.counts, (std::vector<std::uint32_t>{1, 2, 1}));

    // The panels are attached to the context that made them; several
    // images have no panel.
    Holder<IPanelContent> panel;
    EXPECT_EQ(one->createPanel(panel.put()), S_OK);
    EXPECT_EQ(measurement->createPanel(panel.put()), S_OK);
    // The context refuses before it writes to the out slot; the panel is null afterwards because
    // put() has already emptied the holder, which still had the measurement panel.
    EXPECT_EQ(two->createPanel(panel.put()), E_UNEXPECTED);
    EXPECT_EQ(panel.get(), nullptr);
    // Entries 0 to 2 belong to the list contents, so the panels are 3 and 4. The refused panel for
    // two images reached no factory and takes no index.
    EXPECT_EQ(gLog.owners[3], one.get());
    EXPECT_EQ(gLog.owners[4], measurement.get());

    Holder<IPropertyContent> properties;
    // Scene content, unlike the panel, is built for two images as well.
    EXPECT_EQ(two->createSceneContent(properties.put()), S_OK);
    EXPECT_EQ(measurement->createSceneContent(properties.put()), E_NOTIMPL);
    EXPECT_EQ(gLog.calls, (std::vector<std::string>{"single", "multi", "measurement", "imagePanel", "measurementPanel",
                                                    "properties"}));

    // A measurement set of two elements and an empty image context build
    // no list content; the further operations are offered by neither.
    Holder<IListContent> list;
    EXPECT_EQ(measurementsContext(2)->createViewContent(list.put()), E_FAIL);
    Holder<IViewContext> none;
    ASSERT_EQ(createImageViewContextForSet(none.put(), nullptr), S_OK);
    EXPECT_EQ(none->createViewContent(list.put()), E_FAIL);
    // The null out pointer is checked ahead of the element count, so an empty context answers
    // E_POINTER here and not E_FAIL.
    EXPECT_EQ(none->createViewContent(nullptr), E_POINTER);
    Holder<IUnknown> other;
    for (IViewContext* context : {one.get(), measurement.get()}) {
        EXPECT_EQ(context->createAuxiliaryContent(other.put()), E_NOTIMPL);
        EXPECT_EQ(context->createMapViewContent(other.put()), E_NOTIMPL);
    }
    // Still the six calls listed above: the refusals since then came from the contexts themselves,
    // before any factory was asked.
    EXPECT_EQ(gLog.calls.size(), 6u);
}

TEST_F(ViewContextsTest, SelectionAndIdSetAreTheWrappedSet)
{
    Holder<IViewContext> image;
    ASSERT_EQ(createImageViewContext(image.put(), 42), S_OK);
    Holder<IViewContext> measurement;
    ASSERT_EQ(createMeasurementViewContext(measurement.put(), 3, 8, 21), S_OK);

    for (IViewContext* context : {image.get(), measurement.get()}) {
        Holder<IIdSetViewContext> wrapper;
        // The temporary holder takes its own reference for the query and drops it again, so the
        // loop's raw pointer stays borrowed.
        ASSERT_EQ(Holder<IViewContext>(context).queryTo(wrapper), S_OK);
        Holder<ISelectionSet> set;
        ASSERT_EQ(wrapper->getIdSet(set.put()), S_OK);
        EXPECT_EQ(wrapper->getIdSet(nullptr), E_POINTER);

        Holder<IObjectSelection> selection;
        ASSERT_EQ(context->createSelection(selection.put()), S_OK);
        EXPECT_EQ(selection->Count(), 1u);
        Holder<ISelectionSet> member;
        ASSERT_EQ(selection->QueryMember(ISelectionSet::IID_, reinterpret_cast<void**>(member.put())), S_OK);
        // The same object, not a copy: the selection's member and the id set are both the set the
        // context wraps, so a change to it is seen through either.
        EXPECT_EQ(member.get(), set.get());
        Holder<ISelectionKind> kind;
        EXPECT_EQ(selection->QueryMember(ISelectionKind::IID_, reinterpret_cast<void**>(kind.put())), S_OK);
    }

    Holder<IIdSetViewContext> imageWrapper;
    ASSERT_EQ(image.queryTo(imageWrapper), S_OK);
    Holder<ISelectionSet> images;
    ASSERT_EQ(imageWrapper->getIdSet(images.put()), S_OK);
    // A set reports its kind as the interface id of its concrete type, even when it is held as a
    // plain ISelectionSet.
    EXPECT_EQ(images->kind(), ICameraSet::IID_);
    EXPECT_TRUE(images->containsId(42));

    Holder<IIdSetViewContext> measurementWrapper;
    ASSERT_EQ(measurement.queryTo(measurementWrapper), S_OK);
    Holder<ISelectionSet> set;
    ASSERT_EQ(measurementWrapper->getIdSet(set.put()), S_OK);
    Holder<IMeasurementSet> measurements;
    ASSERT_EQ(set.queryTo(measurements), S_OK);
    EXPECT_EQ(measurements->count(), 1u);
    // The creator took 3, 8, 21: the last argument is the key in the set, and the first two are
    // the values stored under it.
    const MeasurementValues* values = measurements->findValues(21);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->first, 3u);
    EXPECT_EQ(values->second, 8u);
}

TEST_F(ViewContextsTest, FactoriesTakeOverTheCallersSetOnEveryPath)
{
    // A null set: the image context is empty, the measurement one refused.
    Holder<IViewContext> empty;
    ASSERT_EQ(createImageViewContextForSet(empty.put(), nullptr), S_OK);
    Holder<IIdSetViewContext> wrapper;
    ASSERT_EQ(empty.queryTo(wrapper), S_OK);
    Holder<ISelectionSet> set;
    EXPECT_EQ(wrapper->getIdSet(set.put()), E_FAIL);
    Holder<IObjectSelection> selection;
    EXPECT_EQ(empty->createSelection(selection.put()), E_FAIL);
    Holder<IViewContext> refused;
    EXPECT_EQ(createMeasurementViewContextForSet(refused.put(), nullptr), E_INVALIDARG);
    EXPECT_EQ(refused.get(), nullptr);

    // The context keeps the one reference it was given; a null out still
    // releases it.
    Holder<ICameraSet> images;
    ASSERT_EQ(createSingleIdSet(images.put(), 1), S_OK);
    // This extra reference is the one given away in the next call; the local holder keeps its own
    // for counting.
    images->AddRef();
    Holder<IViewContext> context;
    ASSERT_EQ(createImageViewContextForSet(context.put(), images.get()), S_OK);
    // One reference for the local holder and one for the context. A count of 3 would mean that the
    // context had retained the set without releasing the reference it was handed.
    EXPECT_EQ(referencesOf(images.get()), 2u);
    context.reset();
    EXPECT_EQ(referencesOf(images.get()), 1u);
    images->AddRef();
    EXPECT_EQ(createImageViewContextForSet(nullptr, images.get()), E_POINTER);
    // Back to 1 although no context was made: the set is adopted before the out pointer is
    // checked.
    EXPECT_EQ(referencesOf(images.get()), 1u);

    Holder<IMeasurementSet> measurements;
    ASSERT_EQ(createMeasurementSet(measurements.put()), S_OK);
    measurements->AddRef();
    EXPECT_EQ(createMeasurementViewContextForSet(nullptr, measurements.get()), E_POINTER);
    EXPECT_EQ(referencesOf(measurements.get()), 1u);

    // With an id in place of a set there is nothing to take over, so a null out is refused before
    // any set is created.
    EXPECT_EQ(createImageViewContext(nullptr, 1), E_POINTER);
    EXPECT_EQ(createMeasurementViewContext(nullptr, 1, 2, 3), E_POINTER);
}

} // namespace
} // namespace vm

namespace vm {
namespace {

TEST(OrthoViewContexts, TheContextWrapsTheProjectionsForTheTwoDimensionalItem)
{
    const GUID id{0x1234u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    Holder<IDocumentSet> projections;
    ASSERT_EQ(createSingleDocumentSet(projections.put(), id), S_OK);
    // Gives the factory a reference of its own to consume, while the local holder stays behind to
    // observe the count.
    projections->AddRef();
    Holder<IViewContext> context;
    ASSERT_EQ(createOrthoViewContextForSet(context.put(), projections.get()), S_OK);
    EXPECT_EQ(referencesOf(projections.get()), 2u);
    EXPECT_EQ(context->capabilities(), kOrthoViewContextCapabilities);
    // One projection follows the same rule as one image: type 5 for class 1 and type 0 for class
    // 2.
    EXPECT_EQ(context->preferredViewType(1), 5u);
    EXPECT_EQ(context->preferredViewType(2), 0u);

    Holder<IIdSetViewContext> wrapper;
    ASSERT_EQ(context.queryTo(wrapper), S_OK);
    Holder<ISelectionSet> set;
    ASSERT_EQ(wrapper->getIdSet(set.put()), S_OK);
    EXPECT_TRUE(set->containsGuid(id));
    Holder<IObjectSelection> selection;
    ASSERT_EQ(context->createSelection(selection.put()), S_OK);
    EXPECT_EQ(selection->Count(), 1u);

    // The contents come from the view that shows it.
    Holder<IPanelContent> panel;
    EXPECT_EQ(context->createPanel(panel.put()), E_NOTIMPL);
    // A null out pointer is reported as such, even though the operation is not offered at all.
    EXPECT_EQ(context->createPanel(nullptr), E_POINTER);

    // These holders go first because they keep the projections or the context alive: the wrapper
    // is a second reference to the context, so resetting context alone would not destroy it.
    set.reset();
    selection.reset();
    wrapper.reset();
    context.reset();
    EXPECT_EQ(referencesOf(projections.get()), 1u);
    projections->AddRef();
    EXPECT_EQ(createOrthoViewContextForSet(nullptr, projections.get()), E_POINTER);
    EXPECT_EQ(referencesOf(projections.get()), 1u);
    Holder<IViewContext> refused;
    // As with measurements, a null set is refused; only the image context may be empty.
    EXPECT_EQ(createOrthoViewContextForSet(refused.put(), nullptr), E_INVALIDARG);
}

} // namespace
} // namespace vm
