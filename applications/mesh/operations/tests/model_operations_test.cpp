/*
 * Calls each operation without a model and expects E_INVALIDARG, which shows that the call is
 * routed and that the refusal comes back. Output pointers are filled with a non-null value
 * beforehand, so finding null afterwards proves that the operation cleared them.
 */
#include "applications/mesh/operations/model_operations.h"
#include "applications/mesh/selection/selection_jobs.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

// Each entry reaches its operation, which refuses a missing model; the
// selection variants of hole closing and of the post-step go their own way
// and refuse it too.
TEST(ModelOperationsTest, HoleClosingAndPostStepsReachTheOperations)
{
    Holder<IReconstruction> out;
    EXPECT_EQ(E_INVALIDARG, closeModelHoles(12, nullptr, nullptr, nullptr, out.put(), nullptr));
    // The cast pointer is no real selection. It only has to be non-null to take the selection
    // branch, and the missing model is to be refused before it is used.
    EXPECT_EQ(E_INVALIDARG,
              closeModelHoles(12, nullptr, reinterpret_cast<IUnknown*>(out.put()), nullptr, out.put(), nullptr));
    EXPECT_EQ(E_INVALIDARG,
              runModelPostSteps(nullptr, nullptr, reinterpret_cast<IUnknown*>(out.put()), nullptr, out.put()));
    // Pointing at itself makes the pointer non-null without needing an object.
    IReconstruction* made = reinterpret_cast<IReconstruction*>(&made);
    EXPECT_EQ(E_INVALIDARG, simplifyWholeModel(nullptr, nullptr, nullptr, &made, nullptr));
    EXPECT_EQ(nullptr, made);
}

TEST(ModelOperationsTest, SelectionEntriesReachTheOperations)
{
    struct Entry {
        const char* name;
        HRESULT (*call)(ISelectionSet** out);
    };
    const Entry entries[] = {
        {"marginal", [](ISelectionSet** out) { return selectMarginalVertices(nullptr, nullptr, out); }},
        {"largest", [](ISelectionSet** out) { return selectLargestModelComponent(nullptr, nullptr, out); }},
        {"edge length", [](ISelectionSet** out) { return selectByEdgeLength(1, 0, nullptr, nullptr, out); }},
        {"grow", [](ISelectionSet** out) { return growModelSelectionToComponents(nullptr, nullptr, nullptr, out); }},
        {"colour", [](ISelectionSet**) { return colourModelComponents(nullptr, nullptr); }},
    };
    for (const Entry& e : entries) {
        ISelectionSet* out = reinterpret_cast<ISelectionSet*>(&out);
        EXPECT_EQ(E_INVALIDARG, e.call(&out)) << e.name;
        // The colour entry ignores its argument, so there the pointer keeps its starting value and
        // cannot be checked.
        if (std::string(e.name) != "colour") {
            EXPECT_EQ(nullptr, out) << e.name;
        }
    }
}

} // namespace
} // namespace vm
