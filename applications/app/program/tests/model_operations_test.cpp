/*
 * Checks that the model entry points answer E_NOTIMPL until installModelOperations has run and are
 * then passed on to the operations. No real model is needed: a null model makes a routed call
 * answer E_INVALIDARG, so the two codes tell the states apart. The routing outlives a single test,
 * so each test clears it with a null table before its first call and again at its end.
 */
#include "applications/app/program/model_operations.h"

#include "applications/mvs/model/model_entry_points.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

TEST(ModelOperationsTest, HoleClosingIsRoutedOnceInstalledAndTheOtherSlotsKeepTheirAnswers)
{
    installModelOperationCalls(nullptr);
    Holder<IReconstruction> out;
    EXPECT_EQ(E_NOTIMPL, closeModelHoles(12, nullptr, nullptr, nullptr, out.put(), nullptr));
    installModelOperations();
    // Installing twice must change nothing, so the answers below are taken after both calls.
    installModelOperations();
    // The operation itself answers now: a missing model is refused.
    EXPECT_EQ(E_INVALIDARG, closeModelHoles(12, nullptr, nullptr, nullptr, out.put(), nullptr));
    // So do the selection variants of hole closing and of the post-step.
    EXPECT_EQ(E_INVALIDARG,
              closeModelHoles(12, nullptr, reinterpret_cast<IUnknown*>(out.put()), nullptr, out.put(), nullptr));
    EXPECT_EQ(E_INVALIDARG,
              runModelPostSteps(nullptr, nullptr, reinterpret_cast<IUnknown*>(out.put()), nullptr, out.put()));
    installModelOperationCalls(nullptr);
}

// Before the installation every selection entry answers E_NOTIMPL with no
// selection; afterwards the operations themselves refuse a missing model.
TEST(ModelOperationsTest, SelectionEntriesAreRoutedOnceInstalled)
{
    // Gives entries with different parameters one shape; lambdas without captures convert to this
    // plain function pointer.
    struct Entry {
        const char* name;
        HRESULT (*call)(ISelectionSet** out);
    };
    const Entry entries[] = {
        {"marginal", [](ISelectionSet** out) { return selectMarginalModelVertices(nullptr, nullptr, out); }},
        {"largest", [](ISelectionSet** out) { return selectLargestModelComponent(nullptr, nullptr, out); }},
        {"edge length",
         [](ISelectionSet** out) { return selectModelVerticesByEdgeLength(1, 0, nullptr, nullptr, out); }},
        {"grow", [](ISelectionSet** out) { return growModelSelectionToComponents(nullptr, nullptr, nullptr, out); }},
        {"colour", [](ISelectionSet**) { return colourModelComponents(nullptr, nullptr); }},
    };
    for (bool installed : {false, true}) {
        installModelOperationCalls(nullptr);
        if (installed)
            installModelOperations();
        for (const Entry& e : entries) {
            // Starts as a non-null value, its own address, so that finding null afterwards shows
            // the entry itself cleared it, also when it only answers E_NOTIMPL.
            ISelectionSet* out = reinterpret_cast<ISelectionSet*>(&out);
            EXPECT_EQ(installed ? E_INVALIDARG : E_NOTIMPL, e.call(&out)) << e.name;
            // The colour entry has no selection to return, so its out keeps the starting value.
            if (std::string(e.name) != "colour") {
                EXPECT_EQ(nullptr, out) << e.name;
            }
        }
    }
    installModelOperationCalls(nullptr);
}

} // namespace
} // namespace vm
