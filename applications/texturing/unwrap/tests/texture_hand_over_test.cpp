/*
 * Checks that moveTextureCoordinatesIntoParts either gives all parts of a model their new texture
 * maps or leaves the old ones in place. The fixture builds a three-part model and three temporary
 * parts whose maps start on other pages, so a part's first page tells which map it holds. The
 * tests call build, then handOver, then compare firstPages with the old or the new list. Failures
 * are provoked by a temporary part in a second disk cache and by failing allocations.
 */
#include "applications/core/base/memory.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/texturing/charts/tests/textured_model.h"
#include "applications/texturing/unwrap/texture_hand_over.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

class TextureHandOverTest : public testing::ModelStoreTest {
protected:
    // A model of three parts with maps starting on pages 10, 11, 12, and
    // temporary parts with maps starting on 20, 21, 22; the temporary part
    // `foreign` (if any) lies in another store, so that taking it fails.
    void build(int foreign = -1)
    {
        std::vector<testing::TexturedPart> parts(3);
        for (std::uint32_t i = 0; i < 3; ++i)
            parts[i] = {{{0.1f, 0.1f}, {0.2f, 0.1f}, {0.1f, 0.2f}}, {{0, {0, 1, 2}}}, 10 + i, 1};
        // build runs many times within one test: the model and the temporary parts are replaced on
        // each call, while other_ is created once and kept until TearDown.
        model_.reset();
        ASSERT_EQ(testing::makeTexturedModel(cache_.get(), parts, 0, 8, 8, model_), S_OK);
        if (foreign >= 0 && !other_) {
            ASSERT_EQ(
                createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / "other").string()).c_str(), other_.put()),
                S_OK);
        }
        temporary_.clear();
        for (std::uint32_t i = 0; i < 3; ++i) {
            const double origin[3] = {0, 0, 0};
            const PartBox box{{0, 0, 0, 1}, {1, 1, 1, 1}};
            Holder<IModelObject> part;
            IFileDiskCache* store = int(i) == foreign ? other_.get() : cache_.get();
            ASSERT_EQ(createModelObject(std::int32_t(i), box, origin, store, part.put()), S_OK);
            const TextureUv uvs[3] = {{0.5f, 0.5f}, {0.6f, 0.5f}, {0.5f, 0.6f}};
            const TextureTriangle records[1] = {{0, {0, 1, 2}}};
            Holder<IPartTextureMap> map;
            ASSERT_EQ(createTextureMapFrom(map.put(), 3, uvs, 1, records, 8, 20 + i, 1), S_OK);
            ASSERT_EQ(queryModelPart(part.get())->storeTextureMap(map.get()), S_OK);
            temporary_.push_back(std::move(part));
        }
    }

    // Reads the pages through the model, not from temporary_, so it shows what the parts hold now.
    // A part without a map gives 0, which matches neither the old nor the new pages.
    std::vector<std::uint32_t> firstPages()
    {
        std::vector<std::uint32_t> pages;
        for (std::uint32_t i = 0; i < model_->getModelCount(); ++i) {
            Holder<IModelObject> part;
            EXPECT_EQ(model_->getModel(i, part.put()), S_OK);
            TextureMapLayout layout{};
            EXPECT_EQ(part->getTextureMapHeader(&layout), S_OK);
            pages.push_back(part->hasTextureMap() ? layout.firstPage : 0);
        }
        return pages;
    }

    HRESULT handOver()
    {
        std::vector<IModelObject*> raw;
        for (auto& t : temporary_)
            raw.push_back(t.get());
        return moveTextureCoordinatesIntoParts(model_.get(), raw.data(), std::uint32_t(raw.size()));
    }

    // temporary_ can hold a part made on other_, so the parts go before that store is closed; the
    // base fixture, which supplies cache_, is torn down last.
    void TearDown() override
    {
        temporary_.clear();
        model_.reset();
        if (other_)
            other_->close();
        other_.reset();
        testing::ModelStoreTest::TearDown();
    }

    Holder<IReconstruction> model_;
    Holder<IFileDiskCache> other_;
    std::vector<Holder<IModelObject>> temporary_;
};

TEST_F(TextureHandOverTest, AllPartsTakeTheNewMapsOrNoneDoes)
{
    const std::vector<std::uint32_t> before = {10, 11, 12}, after = {20, 21, 22};
    // The failing part is tried first, in the middle and last. With foreign = 2 two good parts
    // precede it, and the model must still show 10, 11, 12.
    for (int foreign : {0, 1, 2}) {
        SCOPED_TRACE(foreign);
        build(foreign);
        EXPECT_NE(handOver(), S_OK);
        EXPECT_EQ(firstPages(), before);
    }
    build();
    ASSERT_EQ(handOver(), S_OK);
    EXPECT_EQ(firstPages(), after);
    for (auto& t : temporary_)
        EXPECT_FALSE(t->hasTextureMap());

    IModelObject* none = nullptr;
    EXPECT_EQ(moveTextureCoordinatesIntoParts(model_.get(), &none, 1), E_INVALIDARG);
    EXPECT_EQ(moveTextureCoordinatesIntoParts(nullptr, nullptr, 0), E_INVALIDARG);
}

TEST_F(TextureHandOverTest, AnAllocationFailureAnywhereLeavesTheOldMaps)
{
    const std::vector<std::uint32_t> before = {10, 11, 12}, after = {20, 21, 22};
    bool succeeded = false;
    int failures = 0;
    // The loop ends at the first n where the hand-over succeeds, so failures then equals that n;
    // the limit of 400 stops it if none does.
    for (int n = 0; n < 400 && !succeeded; ++n) {
        SCOPED_TRACE(n);
        build();
        HRESULT hr;
        {
            // The inner block ends the life of fail before firstPages runs, since that allocates
            // too.
            testing::FailAllocations fail(n);
            hr = handOver();
        }
        succeeded = SUCCEEDED(hr);
        failures += !succeeded;
        EXPECT_EQ(firstPages(), succeeded ? after : before);
    }
    EXPECT_TRUE(succeeded);
    // The backups and the moves allocate: failures were met on the way.
    EXPECT_GT(failures, 3);
}

} // namespace
} // namespace vm
