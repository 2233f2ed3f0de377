/*
 * Checks that committing new part colours is all or nothing, and how parts are grouped into
 * batches by memory cost. The fixture builds a model of three parts in one disk cache, and a
 * matching set of targets that carry the new colours. Old colours are 10 and 12, new ones 100 to
 * 102, so a single red value tells which colours a part ends up with. Placing the last target in a
 * second cache makes the commit fail after the earlier parts have been handled.
 */
#include "applications/mvs/colour/colour_commit.h"

#include "applications/document/modelstore/part_vertex_colours.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace vm {
namespace {

// Owns the model, the targets and the two caches they live in. Parts 0 and 2 start with colours
// and part 1 without, so a rollback has to restore both states.
class ColourCommit : public vm::testing::TempFolderTest {
protected:
    ColourCommit() : vm::testing::TempFolderTest("vm-colour-commit") {}
    void SetUp() override
    {
        vm::testing::TempFolderTest::SetUp();
        ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / "a").string()).c_str(),
                                        cache_.put()));
        ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / "b").string()).c_str(),
                                        otherCache_.put()));
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        IModelData* data = queryModelData(model_.get());
        ASSERT_NE(nullptr, data);
        for (int i = 0; i < 3; ++i) {
            Holder<IModelObject> part;
            ASSERT_EQ(S_OK, newPart(cache_.get(), i, part));
            if (i != 1) { // part 1 has no colours yet
                ASSERT_EQ(S_OK, storeColour(part.get(), float(10 + i)));
            }
            ASSERT_EQ(S_OK, data->addModel(part.get()));
        }
    }
    void TearDown() override
    {
        // Targets and model go first, as their parts were created on the caches; the caches are
        // closed next, and the base class tears down last.
        targets_.clear();
        model_.reset();
        for (auto* c : {&cache_, &otherCache_}) {
            // SetUp may have stopped before a cache was created, so a null holder is skipped.
            if (*c)
                (*c)->close();
            c->reset();
        }
        vm::testing::TempFolderTest::TearDown();
    }

    static HRESULT newPart(IFileDiskCache* store, int index, Holder<IModelObject>& out)
    {
        PartBox box{{0, 0, 0, 0}, {1, 1, 1, 0}};
        const double origin[3] = {0, 0, 0};
        return createModelObject(index, box, origin, store, out.put());
    }
    // Gives the part four vertices of one grey value, so that reading the first vertex is enough
    // to identify the set.
    static HRESULT storeColour(IModelObject* object, float value)
    {
        std::vector<Float4> colours(4, {value, value, value, 1.0f});
        Holder<IPartVertexColours> c;
        VM_RETURN_IF_FAILED(createVertexColoursFrom(c.put(), 4, colours.data()));
        return queryModelPart(object)->storeColours(c.get());
    }
    // The red value of the part's stored colours; -1 without colours.
    float colourOf(std::uint32_t part)
    {
        Holder<IModelObject> object;
        EXPECT_EQ(S_OK, model_->getModel(part, object.put()));
        if (!object->hasColours())
            return -1.0f;
        Holder<IPartVertexColours> c;
        EXPECT_EQ(S_OK, object->loadColours(c.put()));
        // The failure codes differ to show where reading stopped: -1 no colours, -2 none loaded,
        // -3 none readable. No test stores a negative value.
        return c ? firstRed(c.get()) : -2.0f;
    }
    static float firstRed(IPartVertexColours* colours);

    // Makes one target per part with the values 100, 101 and 102. Only the last one goes into
    // `lastStore`; passing the model's own cache lets the commit succeed, passing the other one
    // makes it fail at part 2.
    void makeTargets(IFileDiskCache* lastStore)
    {
        targets_.clear();
        for (int i = 0; i < 3; ++i) {
            Holder<IModelObject> t;
            ASSERT_EQ(S_OK, newPart(i == 2 ? lastStore : cache_.get(), i, t));
            ASSERT_EQ(S_OK, storeColour(t.get(), float(100 + i)));
            targets_.push_back(std::move(t));
        }
    }
    // The pointers are borrowed from `targets_` and end with the next makeTargets, so a test that
    // makes new targets must fetch them again.
    std::vector<IModelObject*> targetPointers()
    {
        std::vector<IModelObject*> out;
        for (auto& t : targets_)
            out.push_back(t.get());
        return out;
    }

    Holder<IFileDiskCache> cache_;
    Holder<IFileDiskCache> otherCache_;
    Holder<IReconstruction> model_;
    std::vector<Holder<IModelObject>> targets_;
};

float ColourCommit::firstRed(IPartVertexColours* colours)
{
    Float4* data = nullptr;
    std::uint32_t count = 0;
    if (FAILED(colours->getColours(&data, &count)) || count == 0)
        return -3.0f;
    return data[0].x;
}

TEST_F(ColourCommit, SuccessReplacesEveryPart)
{
    makeTargets(cache_.get());
    const auto pointers = targetPointers();
    ASSERT_EQ(S_OK, commitPartColours(model_.get(), pointers.data(), 3));
    EXPECT_EQ(100.0f, colourOf(0));
    EXPECT_EQ(101.0f, colourOf(1));
    EXPECT_EQ(102.0f, colourOf(2));
    // A commit moves the colours: the targets have none left afterwards.
    for (auto& t : targets_)
        EXPECT_EQ(0, t->hasColours());
}

// A failure on the last part leaves every part with the colours it had,
// also those whose new colours were already in place.
TEST_F(ColourCommit, FailureLeavesEveryPartAsItWas)
{
    makeTargets(otherCache_.get());
    const auto pointers = targetPointers();
    // Parts 0 and 1 can take their colours, part 2 cannot because its target lives in the other
    // cache.
    EXPECT_EQ(E_ACCESSDENIED, commitPartColours(model_.get(), pointers.data(), 3));
    EXPECT_EQ(10.0f, colourOf(0));
    // Part 1 had no colours before, so undoing the commit means removing the new ones, not putting
    // old ones back.
    EXPECT_EQ(-1.0f, colourOf(1));
    EXPECT_EQ(12.0f, colourOf(2));
    // The colours already moved are not returned to their targets, so a second attempt needs new
    // targets.
    EXPECT_EQ(0, targets_[0]->hasColours());
    EXPECT_EQ(0, targets_[1]->hasColours());
}

// A loaded model's colours are the project's data files, linked into the
// store: a commit replaces them with the new entry and leaves the file, and
// a failed one keeps them.
TEST_F(ColourCommit, LinkedColoursAreReplacedAndKeptOnFailure)
{
    Holder<IModelObject> first;
    ASSERT_EQ(S_OK, model_->getModel(0, first.put()));
    char16_t path[1024] = {};
    // Finds the file behind the colours of part 0. It is copied outside the cache and linked back
    // in as that part's entry, which imitates a loaded project.
    ASSERT_EQ(S_OK, cache_->getFileName(kPartColoursEntryCode, first.get(), 0, false, 1024, path));
    const std::filesystem::path outside = dir_ / "project-colours.dat";
    std::filesystem::copy_file(std::filesystem::path(utf16ToUtf8(path)), outside);
    const auto bytesOf = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::vector<char>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    const std::vector<char> before = bytesOf(outside);
    ASSERT_EQ(S_OK, cache_->setLink(1, kPartColoursEntryCode, first.get(), 0, utf8ToUtf16(outside.string()).c_str()));

    // The failing commit comes first, while the link is still in place; the successful one then
    // replaces the link on the same part.
    makeTargets(otherCache_.get());
    auto pointers = targetPointers();
    EXPECT_EQ(E_ACCESSDENIED, commitPartColours(model_.get(), pointers.data(), 3));
    EXPECT_EQ(10.0f, colourOf(0));

    makeTargets(cache_.get());
    pointers = targetPointers();
    ASSERT_EQ(S_OK, commitPartColours(model_.get(), pointers.data(), 3));
    EXPECT_EQ(100.0f, colourOf(0));
    EXPECT_EQ(102.0f, colourOf(2));
    // The linked file must be byte for byte what it was: neither the rollback nor the replacement
    // may write through the link.
    EXPECT_EQ(before, bytesOf(outside));
}

TEST_F(ColourCommit, TargetCountMustMatchTheParts)
{
    makeTargets(cache_.get());
    const auto pointers = targetPointers();
    // Two targets for three parts are refused before any part changes.
    EXPECT_EQ(E_INVALIDARG, commitPartColours(model_.get(), pointers.data(), 2));
    EXPECT_EQ(10.0f, colourOf(0));
}

TEST(PartBatches, BatchesFitTheBudgetAndOversizedPartsGoAlone)
{
    const std::uint64_t costs[5] = {40, 70, 30, 500, 20};
    std::uint8_t done[5] = {};
    std::uint32_t batch[5];
    std::vector<std::vector<std::uint32_t>> batches;
    // `done` carries the parts already taken from one call to the next, and a return of 0 ends the
    // loop once all are taken.
    for (std::uint32_t n; (n = pickPartBatch(costs, 5, 100, done, batch)) != 0;)
        batches.emplace_back(batch, batch + n);
    // With a budget of 100 the first batch takes 40, passes over 70, adds 30, passes over 500 and
    // adds 20, for 90. Next 70 goes alone, as 500 does not fit beside it; 500 exceeds the budget
    // by itself and still gets a batch, otherwise it would never be coloured.
    const std::vector<std::vector<std::uint32_t>> expected = {{0, 2, 4}, {1}, {3}};
    EXPECT_EQ(expected, batches);

    ModelPartInfo info{};
    info.vertexCount = 10;
    info.meshMemoryBytes = 7;
    // 487 is 10 vertices x 48 plus the 7 bytes of the mesh; 640 is 10 x 64 with nothing added for
    // the mesh.
    EXPECT_EQ(487u, partColourCost(true, info));
    EXPECT_EQ(640u, partColourCost(false, info));
}

} // namespace
} // namespace vm
