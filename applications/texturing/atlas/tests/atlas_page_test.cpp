/*
 * Checks atlas pages and the builder that makes them. The page tests wrap a small model object and
 * a few window records, then read them back through the page to see what is forwarded, copied and
 * cut short. The builder test steps a block set made from the same inputs and compares each block
 * with the page of the same index, so the set serves as the expected result.
 */
#include "applications/texturing/atlas/atlas_page.h"

#include "applications/texturing/atlas/tests/atlas_test_scene.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing_atlas::gridSpec;
using testing_atlas::makeCameras;

// Uses EXPECT because gtest's fatal ASSERT macros need a function that returns void.
Holder<IModelObject> entityAt(std::int32_t index)
{
    const PartBox box{{-1, -2, -3, 1}, {1, 2, 3, 1}};
    const double origin[3] = {5, 6, 7};
    Holder<IModelObject> entity;
    EXPECT_EQ(S_OK, createModelObject(index, box, origin, nullptr, entity.put()));
    return entity;
}

// Only the camera number differs between records, so it tells a test which record came back.
ImageWindowRecord recordFor(std::uint32_t camera)
{
    ImageWindowRecord r{};
    r.camera = camera;
    r.footprint = 0.5f;
    return r;
}

TEST(AtlasPage, ForwardsTheEntityButAnswersOnlyItsOwnInterface)
{
    Holder<IModelObject> entity = entityAt(7);
    const Box cell{{0, 0, 0, 1}, {1, 1, 1, 1}};
    const ImageWindowRecord records[2] = {recordFor(3), recordFor(4)};
    Holder<IAtlasPage> page;
    ASSERT_EQ(S_OK, createAtlasPage(page.put(), entity.get(), cell, 2, records));
    EXPECT_EQ(7, page->getPartIndex());
    EXPECT_EQ(entity->getModelId(), page->getModelId());
    PartBox box{};
    page->getPartBox(&box);
    EXPECT_EQ(-2.0f, box.min.y);
    double origin[3] = {};
    page->getOrigin(origin);
    EXPECT_EQ(6.0, origin[1]);
    EXPECT_EQ(entity->hasMesh(), page->hasMesh());
    // The entity writes itself; the page does not.
    EXPECT_EQ(E_NOTIMPL, page->writeModelObject(nullptr));

    Holder<IModelObject> asEntity;
    // Although the calls above reach the entity, its interface id is refused, so a page cannot be
    // turned into an entity through QueryInterface.
    EXPECT_EQ(E_NOINTERFACE, page->QueryInterface(IModelObject::IID_, reinterpret_cast<void**>(asEntity.put())));
    Holder<IAtlasPage> again;
    EXPECT_EQ(S_OK, page->QueryInterface(IAtlasPage::IID_, reinterpret_cast<void**>(again.put())));

    EXPECT_EQ(1.0f, page->GetPageBox().max.x);
    std::uint32_t count = 0;
    const ImageWindowRecord* got = nullptr;
    ASSERT_EQ(S_OK, page->GetWindowRecords(&count, &got));
    ASSERT_EQ(2u, count);
    // Camera 4 went in second, so this checks the order as well as the count.
    EXPECT_EQ(4u, got[1].camera);
    EXPECT_NE(records, got); // an own copy
}

TEST(AtlasPage, TruncationOnlyShortens)
{
    Holder<IModelObject> entity = entityAt(0);
    const Box cell{};
    const ImageWindowRecord records[3] = {recordFor(0), recordFor(1), recordFor(2)};
    Holder<IAtlasPage> page;
    ASSERT_EQ(S_OK, createAtlasPage(page.put(), entity.get(), cell, 3, records));
    std::uint32_t count = 0;
    const ImageWindowRecord* got = nullptr;
    struct Step {
        std::uint32_t n;
        HRESULT hr;
        std::uint32_t count;
    };
    // The steps share one page, so each starts from the count the last one left. A new count must
    // be strictly below the current one: from 3, asking for 3 or 4 fails and changes nothing, 2
    // succeeds, and a second 2 fails. Zero is allowed once, and then nothing is left to cut.
    for (const Step& s : {Step{3, E_FAIL, 3}, Step{4, E_FAIL, 3}, Step{2, S_OK, 2}, Step{2, E_FAIL, 2},
                          Step{0, S_OK, 0}, Step{0, E_FAIL, 0}}) {
        EXPECT_EQ(s.hr, page->TruncateWindowRecords(s.n)) << s.n;
        ASSERT_EQ(S_OK, page->GetWindowRecords(&count, &got));
        EXPECT_EQ(s.count, count) << s.n;
    }
    // A null entity is refused even when there are no records to copy.
    EXPECT_EQ(E_POINTER, createAtlasPage(page.put(), nullptr, cell, 0, nullptr));
}

TEST(AtlasBuilder, BuildMakesOnePagePerBlockWithItsCellAndRecords)
{
    const testing_blocks::MeshSpec spec = gridSpec(8);
    Holder<ITaggedPartMesh> mesh = testing_blocks::makeMesh(spec);
    Holder<testing_atlas::DownCameraSet> cameras = makeCameras({{0, 0, 2.5}, {0.5, 0.5, 2.5}});
    AtlasParameters params{};
    params.blocks = importTextureBlockParams();
    // The 128 triangles in blocks of at most 30 need at least five blocks, so more than one page
    // is compared.
    params.blocks.maxBlockTriangles = 30;
    params.gutter = 4;
    Holder<IAtlasBuilder> builder;
    ASSERT_EQ(S_OK, createAtlasBuilder(builder.put(), params, mesh.get(), cameras.get(), nullptr));
    Holder<IAtlasPageList> pages;
    ASSERT_EQ(S_OK, builder->Build(pages.put()));

    // The same blocks, straight from a set over the model's bounding box.
    Holder<IAtlasBlockSet> set;
    const Box root = testing_atlas::boundsOf(spec);
    // Gutter, block limits and root box have to agree with the builder's, or the cuts, and with
    // them the block indices, could differ.
    ASSERT_EQ(S_OK, createAtlasBlockSet(set.put(), 0, 4, params.blocks, root, mesh.get(), cameras.get(), nullptr));
    std::uint32_t n = 0;
    for (;; ++n) {
        std::uint32_t index = 0, recordCount = 0;
        Box cell, expanded;
        Holder<ITaggedPartMesh> sub;
        const ImageWindowRecord* records = nullptr;
        const HRESULT hr = set->Next(&index, &cell, &expanded, sub.put(), &recordCount, &records);
        // S_FALSE also counts as success, so errors stop here while the end of the set goes on to
        // the break below. Breaking skips ++n, which leaves n at the number of blocks.
        ASSERT_TRUE(SUCCEEDED(hr));
        if (hr == S_FALSE)
            break;
        ASSERT_LT(index, pages->GetCount());
        Holder<IAtlasPage> page;
        ASSERT_EQ(S_OK, pages->GetPage(index, page.put()));
        EXPECT_EQ(cell.min.x, page->GetPageBox().min.x);
        EXPECT_EQ(cell.max.y, page->GetPageBox().max.y);
        EXPECT_EQ(static_cast<std::int32_t>(index), page->getPartIndex());
        std::uint32_t count = 0;
        const ImageWindowRecord* got = nullptr;
        ASSERT_EQ(S_OK, page->GetWindowRecords(&count, &got));
        // Has to be fatal, since the loop below indexes both arrays up to count.
        ASSERT_EQ(recordCount, count);
        for (std::uint32_t r = 0; r < count; ++r)
            EXPECT_EQ(records[r].rectangleMin[0], got[r].rectangleMin[0]);
    }
    EXPECT_GT(n, 1u);
    EXPECT_EQ(n, pages->GetCount());
}

} // namespace
} // namespace vm
