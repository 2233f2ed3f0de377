/*
 * Checks how the selection and highlight-tool lookups read a provider's two holders. The provider
 * hands out whatever its members hold, so the test steers the result by leaving them null, filling
 * them with empty holders and then placing sets in them. The order matters, since later checks
 * build on the state left by earlier ones.
 */
#include "applications/ui/view_selection_2d.h"

#include "applications/core/selection/selection_holder.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// Both holders start null, so a fresh provider stands for a view without selection support until
// the test creates them.
class Provider final : public ComObject<Provider, ISelectionProvider> {
public:
    HRESULT GetSelectionHolder(ISelectionHolder** out) override { return selection.copyTo(out); }
    HRESULT GetHighlightHolder(IHighlightHolder** out) override { return highlight.copyTo(out); }

    Holder<ISelectionHolder> selection;
    Holder<IHighlightHolder> highlight;
};

TEST(ViewSelection, ReadsTheHoldersObjectsOfTheirKindOnly)
{
    Holder<Provider> provider;
    provider.attach(new Provider);
    provider->AddRef();
    Holder<ISelectionSet> set;
    Holder<IDocumentSet> documents;
    // Without holders, then with empty ones.
    EXPECT_EQ(getCurrentSelectionSet(provider.get(), set.put()), E_FAIL);
    EXPECT_EQ(getHighlightToolObject(provider.get(), documents.put()), E_FAIL);
    ASSERT_EQ(createSelectionHolder(provider->selection.put()), S_OK);
    ASSERT_EQ(createHighlightHolder(provider->highlight.put()), S_OK);
    EXPECT_EQ(getCurrentSelectionSet(provider.get(), set.put()), E_FAIL);
    EXPECT_EQ(getHighlightToolObject(provider.get(), documents.put()), E_FAIL);

    Holder<IControlPointSet> points;
    const std::uint32_t ids[] = {4, 9};
    ASSERT_EQ(createControlPointIdSet(points.put(), 2, ids), S_OK);
    // One set goes into both holders to show that the wanted interface decides: it answers as a
    // selection set, but asking the highlight holder for a document set ends in E_NOINTERFACE and
    // a null result.
    ASSERT_EQ(provider->selection->Set(points.get()), S_OK);
    ASSERT_EQ(provider->highlight->Set(points.get()), S_OK);
    ASSERT_EQ(getCurrentSelectionSet(provider.get(), set.put()), S_OK);
    EXPECT_EQ(set->count(), 2u);
    EXPECT_TRUE(set->containsId(9));
    // A control-point set is no document set.
    EXPECT_EQ(getHighlightToolObject(provider.get(), documents.put()), E_NOINTERFACE);
    EXPECT_EQ(documents.get(), nullptr);

    Holder<IDocumentSet> tool;
    ASSERT_EQ(createDocumentSet(tool.put()), S_OK);
    ASSERT_EQ(provider->highlight->Set(tool.get()), S_OK);
    ASSERT_EQ(getHighlightToolObject(provider.get(), documents.put()), S_OK);
    EXPECT_EQ(documents.get(), tool.get());

    EXPECT_EQ(getCurrentSelectionSet(nullptr, set.put()), E_FAIL);
    EXPECT_EQ(getCurrentSelectionSet(provider.get(), nullptr), E_POINTER);
}

TEST(ViewSelection, ControlPointSetsRefuseAMissingIdList)
{
    Holder<IControlPointSet> points;
    EXPECT_EQ(createControlPointIdSet(points.put(), 1, nullptr), E_POINTER);
    EXPECT_EQ(createControlPointIdSet(nullptr, 0, nullptr), E_POINTER);
    // A null id list is accepted only with a count of 0, which gives an empty set.
    ASSERT_EQ(createControlPointIdSet(points.put(), 0, nullptr), S_OK);
    EXPECT_EQ(points->count(), 0u);
}

} // namespace
} // namespace vm
