// The main window's selection reactions and the ortho properties over a
// real application context: a selection that gains ortho projections
// makes them the shared ortho selection and posts the panel's opening,
// one that loses them lets the shared selection go, and other kinds (and
// sets of the same kind naming map objects) leave it alone.
#include "applications/frame/main_frame_reactions.h"

#include "applications/app/context/application_context.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/component/component.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/testing/test_ortho_projection.h"
#include "applications/ui/panels/ortho_properties.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

class OrthoPropertiesWiringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createApplicationContext(holder_.put(), {}), S_OK);
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(context_->startNewProject(), S_OK);
        Holder<IComponent> component;
        ASSERT_EQ(createEmptyComponent(component.put()), S_OK);
        ASSERT_EQ(createComponentEntry(entry_.put()), S_OK);
        ASSERT_EQ(entry_->initComponentEntry(component.get(), 0, {}), S_OK);
        ASSERT_EQ(context_->addComponent(entry_.get(), -1), S_OK);
        Holder<IOrthoProjection> projection;
        ASSERT_EQ(testing::makeTestOrthoProjection(kOrthoId, GUID{}, 0, nullptr, projection.put()), S_OK);
        Holder<IOrthoDocument> ortho;
        ASSERT_EQ(createOrthoDocument(context_->orthoDocumentHost(), ortho.put(), nullptr, nullptr, projection.get()),
                  S_OK);
        ASSERT_EQ(entry_->insertOrtho(ortho.get(), -1), S_OK);
    }
    void TearDown() override
    {
        setActiveOrthoSelection(AppServices{}, nullptr);
        (void)context_->pumpApplication();
        EXPECT_EQ(context_->shutdownApplicationContext(), S_OK);
    }
    static Holder<IDocumentSet> active()
    {
        Holder<IDocumentSet> set;
        (void)getActiveOrthoSelection(set.put());
        return set;
    }

    static constexpr GUID kOrthoId = makeGuid("5E0C2A71-3B9D-4F86-A1E4-7C2D9B0F6A13");
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ComponentEntry> entry_;
};

TEST_F(OrthoPropertiesWiringTest, GainingOrthoProjectionsOpensThePanelLosingThemClosesIt)
{
    bool altAsked = false;
    OrthoPropertiesHooks hooks;
    hooks.altHeld = [&] {
        altAsked = true;
        return false;
    };
    ContextSceneReactions reactions(*context_, hooks);
    Holder<IDocumentSet> orthos;
    ASSERT_EQ(createSingleDocumentSet(orthos.put(), kOrthoId), S_OK);
    Holder<IDocumentSet> mapObjects;
    ASSERT_EQ(createSingleDocumentSet(mapObjects.put(), makeGuid("5E0C2A71-3B9D-4F86-A1E4-7C2D9B0F6A14")), S_OK);
    Holder<ICameraSet> cameras;
    ASSERT_EQ(createSingleIdSet(cameras.put(), 3), S_OK);

    // Cameras alone do not touch the ortho selection.
    reactToSelectionChange(cameras.get(), nullptr, reactions);
    EXPECT_FALSE(active());
    // Gained: the set is the shared ortho selection, the window's hooks
    // are asked.
    reactToSelectionChange(orthos.get(), cameras.get(), reactions);
    EXPECT_EQ(active().get(), orthos.get());
    EXPECT_TRUE(altAsked);
    // Still ortho projections: nothing closes.
    reactToSelectionChange(orthos.get(), orthos.get(), reactions);
    EXPECT_EQ(active().get(), orthos.get());
    // Lost: the shared selection goes.
    reactToSelectionChange(cameras.get(), orthos.get(), reactions);
    EXPECT_FALSE(active());
    // Map objects come in sets of the same kind: they are not taken.
    reactToSelectionChange(orthos.get(), nullptr, reactions);
    reactToSelectionChange(mapObjects.get(), orthos.get(), reactions);
    EXPECT_FALSE(active());
    (void)context_->pumpApplication();
}

} // namespace
} // namespace vm
