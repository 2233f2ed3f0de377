/*
 * Runs whole model operations on the three-part grid model and checks what they leave in the disk
 * cache and in the output pointer. The steps are lambdas that runModelOperation calls with an
 * opened processor; they commit, change a part or fail on purpose. Listing the cache files before
 * and after a run shows whether a failed operation has cleaned up after itself.
 */
#include "applications/mesh/groups/model_operation_steps.h"

#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/mesh/groups/tests/grid_parts_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace vm {
namespace {

class ModelOperationTest : public testing::ModelStoreTest {
protected:
    // The base fixture must be set up first, because the model is made on its cache. The grid is
    // complete here: nothing removed and no duplicate key.
    void SetUp() override
    {
        testing::ModelStoreTest::SetUp();
        model_ = testing_groups::makeGridPartsModel(cache_.get(), {}, false);
        ASSERT_TRUE(model_);
    }
    void TearDown() override
    {
        // The model goes before the base tears down the cache it was made on.
        model_.reset();
        testing::ModelStoreTest::TearDown();
    }

    // Collects the paths of the regular files under the cache folder, except those with "index" in
    // their file name. Only paths are compared, so a file rewritten in place would not show.
    std::set<std::string> cacheFiles()
    {
        std::set<std::string> files;
        for (auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "cache"))
            if (entry.is_regular_file() && entry.path().filename().string().find("index") == std::string::npos)
                files.insert(entry.path().string());
        return files;
    }

    Holder<IReconstruction> model_;
};

TEST_F(ModelOperationTest, CommitsWhatTheStepsLeaveOnSuccess)
{
    const std::uint64_t total = model_->getHeader()->totalTriangles;
    std::uint32_t seenParts = 0;
    Holder<IReconstruction> out;
    const HRESULT hr = runModelOperation(kProcessColours, memoryBudget(0.25), model_.get(), nullptr, out.put(),
                                         [&](ModelProcessor& processor) -> HRESULT {
                                             // The part count is carried out of the lambda and
                                             // checked after the run, so a lambda that never ran
                                             // would leave it at 0.
                                             seenParts = partCount(processor);
                                             return commitModelStage(processor, nullptr, 1.0f, out.put());
                                         });
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(3u, seenParts);
    ASSERT_TRUE(out);
    // The commit hands out a new model and leaves the input object as a separate one.
    EXPECT_NE(model_.get(), out.get());
    ASSERT_EQ(3u, out->getModelCount());
    EXPECT_EQ(total, out->getHeader()->totalTriangles);
    for (std::uint32_t i = 0; i < 3; ++i) {
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, out->getModel(i, part.put()));
        EXPECT_TRUE(part && part->hasMesh()) << i;
    }
}

// Whether the steps fail before their commit (with a changed part stored)
// or after it, the cache holds what it held before, and the model they
// committed is not handed out.
TEST_F(ModelOperationTest, FailingStepsLeaveNothingStored)
{
    for (const bool commitFirst : {false, true}) {
        SCOPED_TRACE(commitFirst ? "after the commit" : "before the commit");
        // Taken anew in each round, since both rounds work on the same model and cache.
        const auto before = cacheFiles();
        Holder<IReconstruction> committed;
        IReconstruction* out = nullptr;
        const HRESULT hr = runModelOperation(
            kProcessColours, memoryBudget(0.25), model_.get(), nullptr, &out,
            [&](ModelProcessor& processor) -> HRESULT {
                Holder<IModelObject> mesh;
                // Part 1 is stored again with its own mesh and box. The content doesn't change,
                // but the update still writes to the cache, which is all this test needs.
                VM_RETURN_IF_FAILED(pinPart(processor, 1, mesh.put()));
                Holder<IPartMesh> same;
                VM_RETURN_IF_FAILED(mesh->loadMesh(same.put()));
                PartBox box{};
                mesh->getPartBox(&box);
                VM_RETURN_IF_FAILED(updatePart(processor, 1, box, same.get(), nullptr, nullptr));
                VM_RETURN_IF_FAILED(unpinPart(processor, 1));
                if (commitFirst) {
                    VM_RETURN_IF_FAILED(commitModelStage(processor, nullptr, 1.0f, &out));
                    // Takes a reference of its own, so the committed model can still be examined
                    // after the failed run has cleared `out`.
                    committed.retain(out);
                }
                // Shows that the steps did add files; without this the comparison after the run
                // could pass with nothing ever written.
                EXPECT_GT(cacheFiles().size(), before.size());
                return E_FAIL;
            });
        EXPECT_EQ(E_FAIL, hr);
        EXPECT_EQ(nullptr, out);
        // Makes sure the round meant to commit really got that far, and that the other one did
        // not.
        EXPECT_EQ(commitFirst, committed != nullptr);
        EXPECT_EQ(before, cacheFiles());
        // In the first round `committed` is empty and the loop is skipped. In the second the part
        // objects still exist, but their meshes went with the removed files.
        for (std::uint32_t i = 0; committed && i < committed->getModelCount(); ++i) {
            Holder<IModelObject> part;
            ASSERT_EQ(S_OK, committed->getModel(i, part.put()));
            EXPECT_FALSE(part->hasMesh()) << i;
        }
    }
}

// A processor that cannot be opened runs no steps, and what opening stored
// on its way goes too.
TEST_F(ModelOperationTest, FailedOpeningSkipsTheSteps)
{
    bool ran = false;
    IReconstruction* out = nullptr;
    // The null model makes the opening fail, and that error comes back unchanged while the lambda
    // stays uncalled.
    EXPECT_EQ(E_INVALIDARG, runModelOperation(kProcessColours, memoryBudget(0.25), nullptr, nullptr, &out,
                                              [&](ModelProcessor&) -> HRESULT {
                                                  ran = true;
                                                  return S_OK;
                                              }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(nullptr, out);
}

} // namespace
} // namespace vm
