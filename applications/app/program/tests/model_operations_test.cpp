#include "applications/app/program/model_operations.h"

#include "applications/mvs/model/model_entry_points.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(ModelOperationsTest, HoleClosingIsRoutedOnceInstalledAndTheOtherSlotsKeepTheirAnswers)
{
    installModelOperationCalls(nullptr);
    Holder<IReconstruction> out;
    EXPECT_EQ(E_NOTIMPL, closeModelHoles(12, nullptr, nullptr, nullptr, out.put(), nullptr));
    installModelOperations();
    installModelOperations();
    // The operation itself answers now: a missing model is refused.
    EXPECT_EQ(E_INVALIDARG, closeModelHoles(12, nullptr, nullptr, nullptr, out.put(), nullptr));
    // The selection variant is not built yet.
    EXPECT_EQ(E_NOTIMPL,
              closeModelHoles(12, nullptr, reinterpret_cast<IUnknown*>(out.put()), nullptr, out.put(), nullptr));
    installModelOperationCalls(nullptr);
}

} // namespace
} // namespace vm
