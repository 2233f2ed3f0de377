/*
 * Checks a model document through its interface: stored properties, names and visibility,
 * questions put to the user, boxes, matrices and units. A document is normally built over a
 * container that was written to a block and loaded again, and it talks to a scripted host that
 * supplies one component, a display limit and a fixed answer while recording what it was asked.
 * Content and component frames are set up before the document is built, and a test changes the
 * host afterwards only where the reaction to that change is being checked.
 */
#include "applications/document/model/model_document.h"
#include "applications/document/model/tests/model_test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace vm {
namespace {

using testing::TestModelHost;
using testing::testContent;
using testing::TestContainer;
using testing::kModelItemCodes;
using testing::kTextureItemCode;

class ModelDocumentTest : public ::testing::Test {
protected:
    // Builds a document over the given content, or over default content with two models when it is
    // null; the page and image counts matter only for the default. The content is copied, so a
    // caller may change its own afterwards. The local reference to the container ends on return,
    // so the document has to hold one itself.
    Holder<IModelDocument> document(std::uint32_t pages = 0, std::uint32_t images = 0,
                                    TestContainer* content = nullptr)
    {
        // The default content names the host's component, because the host finds no other id and
        // creation would fail.
        TestContainer made = content ? *content : testContent(host.componentId, pages, images);
        Holder<IReconstruction> reconstruction;
        EXPECT_EQ(S_OK, testing::createTestReconstruction(made, nullptr, reconstruction.put()));
        Holder<IModelDocument> d;
        EXPECT_EQ(S_OK, createModelDocument(&host, d.put(), reconstruction.get()));
        return d;
    }

    TestModelHost host;
};

TEST_F(ModelDocumentTest, PropertiesReadTheirDefaultsAndKeepWhatIsSet)
{
    Holder<IModelDocument> d = document();
    EXPECT_EQ(kUnsetModelStyle, d->getTexturingStyle());
    EXPECT_EQ(kUnsetModelStyle, d->getUnwrappingStyle());
    EXPECT_EQ(0u, d->getCleanMark());
    EXPECT_EQ(0.0, d->getTexelSize());

    // Only an edge length of exactly 0 becomes the epsilon.
    const double lengths[][2] = {{0, 2.220446049250313e-16}, {-0.0, 2.220446049250313e-16}, {-1, -1}, {1e-300, 1e-300}};
    // -0.0 compares equal to 0 and is replaced too, while 1e-300 lies far below the epsilon and is
    // kept: the rule is an equality test, not a minimum.
    for (const auto& l : lengths) {
        ASSERT_EQ(S_OK, d->setAverageEdgeLength(l[0]));
        EXPECT_EQ(l[1], d->getAverageEdgeLength()) << l[0];
    }
    ASSERT_EQ(S_OK, d->setUnwrapLargeTriangleRemovalThr(0.25f));
    EXPECT_EQ(0.25f, d->getUnwrapLargeTriangleRemovalThr());
    ASSERT_EQ(S_OK, d->setTexturingStyle(2));
    EXPECT_EQ(2u, d->getTexturingStyle());

    // A property set given to the document is copied.
    Holder<IPropertySet> mine;
    ASSERT_EQ(S_OK, createPropertySet(mine.put()));
    // This is the property behind getCleanMark. Raising it to 8 after the hand-over must leave the
    // document at 7.
    ASSERT_EQ(S_OK, mine->SetUInt32(u"sm_cleanMark", 7));
    ASSERT_EQ(S_OK, d->setProperties(mine.get()));
    ASSERT_EQ(S_OK, mine->SetUInt32(u"sm_cleanMark", 8));
    EXPECT_EQ(7u, d->getCleanMark());
}

TEST_F(ModelDocumentTest, NewDocumentsAreNamedShownAndSampled)
{
    // The host numbers models from 1 in order of creation, so first has to be built before second
    // for the names to match.
    Holder<IModelDocument> first = document();
    Holder<IModelDocument> second = document();
    EXPECT_EQ(std::u16string(u"Model 1"), first->getName());
    EXPECT_EQ(std::u16string(u"Model 2"), second->getName());
    ASSERT_EQ(2u, first->getModelCount());
    // Both models start out shown, yet neither has points: the container was loaded without a disk
    // cache to read meshes from.
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(1u, first->isModelShown(i));
        EXPECT_FALSE(first->hasDisplayPoints(i));
    }
    first->setModelShown(1, false);
    EXPECT_EQ(0u, first->isModelShown(1));
    EXPECT_EQ(0u, first->isModelShown(5));

    Holder<IRenderSample> sample;
    ASSERT_EQ(S_OK, first->getRenderSample(sample.put()));
    EXPECT_EQ(kDefaultDisplayLimit, sample->getLimit());
    GUID id{}, componentId{};
    EXPECT_EQ(testing::numberedGuid(0, 0x2222), *first->getId(&id));
    EXPECT_EQ(host.componentId, *first->getComponentId(&componentId));

    // The same interfaces from every one, and the entity's kind.
    Holder<IEntity> entity;
    ASSERT_EQ(S_OK, first.queryTo(entity));
    EXPECT_STREQ("model", entity->GetTypeName());
    EXPECT_EQ(kModelDocumentTypeId, *entity->GetTypeId());
    Holder<IXmlPersistentEntity> xml;
    ASSERT_EQ(S_OK, entity.queryTo(xml));
    Holder<IPersistentEntity> stream;
    EXPECT_EQ(E_NOINTERFACE, entity.queryTo(stream));

    // A document made by the factory is set up already: attaching to it is
    // refused.
    Holder<IEntityFactory> factory;
    ASSERT_EQ(S_OK, createModelEntityFactory(&host, factory.put()));
    Holder<IEntity> made;
    ASSERT_EQ(S_OK, factory->Create(kModelDocumentTypeId, made.put()));
    Holder<IModelDocument> empty;
    ASSERT_EQ(S_OK, made.queryTo(empty));
    EXPECT_EQ(std::u16string(u""), empty->getName());
    Holder<IReconstruction> reconstruction;
    ASSERT_EQ(S_OK, first->getReconstruction(reconstruction.put()));
    EXPECT_EQ(E_UNEXPECTED, attachReconstruction(empty.get(), reconstruction.get(), false));
    IReconstruction* none = nullptr;
    // The argument is checked before the state: with a container that is not null, this same
    // document answers E_UNEXPECTED.
    EXPECT_EQ(E_INVALIDARG, attachReconstruction(empty.get(), none, false));

    // Without the component the sample cannot be built: the document goes.
    Holder<IModelDocument> orphan;
    // The host compares the id with that of its single component and returns E_FAIL; creation
    // reports the same code and leaves the out pointer empty.
    TestContainer elsewhere = testContent(testing::numberedGuid(9), 0, 0);
    Holder<IReconstruction> foreign;
    ASSERT_EQ(S_OK, testing::createTestReconstruction(elsewhere, nullptr, foreign.put()));
    EXPECT_EQ(E_FAIL, createModelDocument(&host, orphan.put(), foreign.get()));
    EXPECT_FALSE(orphan);
}

TEST_F(ModelDocumentTest, AttachmentIsSetOnce)
{
    Holder<IModelDocument> d = document();
    Holder<IUnknown> out;
    EXPECT_EQ(E_FAIL, d->getAttachment(out.put()));
    EXPECT_EQ(E_POINTER, d->getAttachment(nullptr));
    Holder<IPropertySet> a, b;
    ASSERT_EQ(S_OK, createPropertySet(a.put()));
    ASSERT_EQ(S_OK, createPropertySet(b.put()));
    ASSERT_EQ(S_OK, d->setAttachment(a.get()));
    // The second attachment is refused and the first stays in place, as the pointer comparison
    // below shows.
    EXPECT_EQ(E_ACCESSDENIED, d->setAttachment(b.get()));
    ASSERT_EQ(S_OK, d->getAttachment(out.put()));
    EXPECT_EQ(static_cast<IUnknown*>(a.get()), out.get());
}

TEST_F(ModelDocumentTest, DisplayLimitChangesAskOnlyWhenTheSampleWouldDiffer)
{
    struct Case {
        std::uint32_t newLimit;
        std::uint64_t points;
        bool answer;
        bool asks;
        bool posts;
    };
    // The sample was built for 10,000,000 points.
    const Case cases[] = {
        {kDefaultDisplayLimit, 50'000'000, true, false, false}, // same limit
        {2'000'000, 1'000'000, true, false, false},             // every point fits either way
        {2'000'000, 5'000'000, false, true, false},             // asked, No
        {2'000'000, 5'000'000, true, true, true},               // asked, Yes
    };
    // In the second row 1,000,000 points fit both limits, so a new sample would be the same. In
    // the last two, 5,000,000 fitted under 10,000,000 but not under 2,000,000, so the user is
    // asked. The first two rows answer Yes, so a needless question would also show as a posted
    // rebuild.
    for (const Case& c : cases) {
        TestContainer content = testContent(host.componentId, 0, 0);
        content.totalPointCount = c.points;
        // The loop shares one host, so the limit is put back before each document is built and
        // changed only afterwards.
        host.limit = kDefaultDisplayLimit;
        Holder<IModelDocument> d = document(0, 0, &content);
        host.limit = c.newLimit;
        host.answer = c.answer;
        host.questions.clear();
        host.rebuildsPosted = 0;
        bool changed = true;
        // The return value is false even when a rebuild was posted; the change is told through the
        // out parameter, which starts as true so that the call has to write false itself.
        EXPECT_FALSE(d->checkDisplayLimit(&changed));
        EXPECT_EQ(c.asks, !host.questions.empty()) << c.newLimit << " " << c.points;
        EXPECT_EQ(c.posts, changed);
        EXPECT_EQ(c.posts ? 1 : 0, host.rebuildsPosted);
        if (c.asks) {
            ASSERT_FALSE(host.questions.empty());
            EXPECT_EQ(std::u16string(u"Veldmark Update|Maximal count of points to display has changed. Would you "
                                     u"like to re-compute the render data?"),
                      host.questions[0]);
            EXPECT_EQ(kModelQuestionHeight, host.lastHeight);
        }
    }
}

TEST_F(ModelDocumentTest, TopologyIsConfirmedOnlyForCleanMarksZeroAndOne)
{
    Holder<IModelDocument> d = document();
    const struct {
        std::uint32_t mark;
        bool answer;
        bool asks;
        bool result;
    } cases[] = {{0, false, true, false}, {1, true, true, true}, {2, false, false, true}, {0xFFFFFFFF, false, false, true}};
    // Marks 2 and 0xFFFFFFFF come with the answer No and still expect true, which shows that the
    // result there does not come from the host. For 0 and 1 the host's answer is the result.
    for (const auto& c : cases) {
        ASSERT_EQ(S_OK, d->setCleanMark(c.mark));
        host.questions.clear();
        host.answer = c.answer;
        EXPECT_EQ(c.result, d->confirmTopology()) << c.mark;
        EXPECT_EQ(c.asks, !host.questions.empty()) << c.mark;
        if (c.asks) {
            EXPECT_EQ(kQuestionOffersDontShowAgain, host.lastOptions);
        }
    }
}

TEST_F(ModelDocumentTest, BoxesMapLocalCornersIntoTheComponentFrame)
{
    TestContainer content = testContent(host.componentId, 0, 0);
    // The first model's bounds are empty: its part box counts.
    const float empty[6] = {1, 1, 1, -1, -1, -1};
    std::copy(empty, empty + 6, content.models[0].bounds);
    const float second[6] = {0, 0, 0, 1, 1, 1};
    std::copy(second, second + 6, content.models[0].partBox);
    // The second model keeps its bounds of -1 to 1 in x and is moved by 10, so its corners lie at
    // x 9 and 11 before the frames apply.
    content.models[1].origin[0] = 10;
    // The container's frame doubles lengths; the component's halves them
    // and moves by (1, 2, 3).
    content.similarity.scale = 2;
    SimilarityTransform sc = SimilarityTransform::identity();
    sc.scale = 0.5;
    sc.translation = {1, 2, 3};
    host.component->setSimilarity(sc);
    Holder<IModelDocument> d = document(0, 0, &content);

    ModelBox box{};
    ASSERT_EQ(S_OK, d->getModelBox(0, &box));
    // (0.5 / 2) · c + t_c.
    const float min0[4] = {1, 2, 3, 1}, max0[4] = {1.25f, 2.25f, 3.25f, 1};
    // memcmp wants equal bits, w included. That works because the factor 0.25 and these corners
    // are exact in binary.
    EXPECT_EQ(0, std::memcmp(min0, box.min, 16));
    EXPECT_EQ(0, std::memcmp(max0, box.max, 16));
    ASSERT_EQ(S_OK, d->getBox(&box));
    // The second model gives the high x, 0.25 · 11 + 1 = 3.75, and both y values, 0.25 · -2 + 2 =
    // 1.5 and 0.25 · 2 + 2 = 2.5; the low x comes from the first.
    const float minAll[4] = {1, 1.5f, 2.25f, 1}, maxAll[4] = {3.75f, 2.5f, 3.75f, 1};
    EXPECT_EQ(0, std::memcmp(minAll, box.min, 16));
    EXPECT_EQ(0, std::memcmp(maxAll, box.max, 16));
    EXPECT_EQ(E_INVALIDARG, d->getModelBox(2, &box));

    // No models: E_INVALIDARG and the empty box.
    content.models.clear();
    Holder<IModelDocument> none = document(0, 0, &content);
    EXPECT_EQ(E_INVALIDARG, none->getBox(&box));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(FLT_MAX, box.min[k]);
        EXPECT_EQ(-FLT_MAX, box.max[k]);
    }
}

TEST_F(ModelDocumentTest, GeometryMatrixAndItsInverse)
{
    TestContainer content = testContent(host.componentId, 0, 0);
    content.similarity.scale = 4;
    content.similarity.translation = {1, 0, 0};
    SimilarityTransform sc = SimilarityTransform::identity();
    sc.scale = 2;
    host.component->setSimilarity(sc);
    const double origin[3] = {0, 0, 5};
    host.component->setOrigin(origin);
    Holder<IModelDocument> d = document(0, 0, &content);

    Matrix4 m{}, inverse{};
    ASSERT_EQ(S_OK, d->getGeometryMatrix(&m));
    // S_r · S_c^-1 · L^-1: scale 4 / 2, the origin taken off before.
    EXPECT_DOUBLE_EQ(2, m(0, 0));
    // A z goes through 4 · (z - 5) / 2 = 2z - 10. The container's translation is added last and is
    // not scaled, so x gets exactly 1.
    EXPECT_DOUBLE_EQ(1, m(0, 3));
    EXPECT_DOUBLE_EQ(-10, m(2, 3));
    ASSERT_EQ(S_OK, d->getInverseGeometryMatrix(&inverse));
    EXPECT_DOUBLE_EQ(0.5, inverse(0, 0));
    double length = 0;
    ASSERT_EQ(S_OK, d->scaleLength(3, &length));
    EXPECT_DOUBLE_EQ(6, length);
    ASSERT_EQ(S_OK, d->scaleLengthInverse(3, &length));
    EXPECT_DOUBLE_EQ(1.5, length);
}

TEST_F(ModelDocumentTest, SingularGeometryMatrixHasNoInverse)
{
    // A container frame of scale 0 collapses everything onto a point.
    TestContainer content = testContent(host.componentId, 0, 0);
    content.similarity.scale = 0;
    Holder<IModelDocument> d = document(0, 0, &content);
    Matrix4 inverse{};
    // 42 here and 7 below are markers: a failed call must leave its output as it was.
    inverse(0, 0) = 42;
    EXPECT_EQ(E_FAIL, d->getInverseGeometryMatrix(&inverse));
    EXPECT_EQ(42, inverse(0, 0));
    double length = 7;
    EXPECT_EQ(E_FAIL, d->scaleLengthInverse(1, &length));
    EXPECT_EQ(7, length);
}

TEST_F(ModelDocumentTest, UnitScaleWithoutGeoreferencingIsPlainUnits)
{
    Holder<IModelDocument> d = document();
    StringHolder unit;
    double factor = 0;
    ASSERT_EQ(S_OK, d->getUnitScale(unit.put(), &factor));
    EXPECT_EQ(std::u16string(u"units"), stringText(unit));
    EXPECT_EQ(1.0, factor);

    // The flag is read from the component at the call, so the document already built sees it. The
    // host's work system is geocentric with lengths in metres, so the factor stays 1 and only the
    // unit's name changes.
    host.component->setFlags(host.component->getFlags() | kComponentGeoreferenced);
    ASSERT_EQ(S_OK, d->getUnitScale(unit.put(), &factor));
    EXPECT_EQ(1.0, factor);
    ASSERT_TRUE(unit);
    EXPECT_NE(std::u16string(u"units"), stringText(unit));
}

} // namespace
} // namespace vm
