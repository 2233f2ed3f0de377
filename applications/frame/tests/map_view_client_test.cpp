/*
 * Runs the map view pane over a fake content, whose source holds two items, and checks what passes
 * between the pane, its view and the hooks of its setup. The view asks readSelection which item is
 * current, and from that item follow the state of a command and the ribbon category that the pane
 * shows as its owner. Hiding, deactivating and deleting the pane each have to give something back:
 * canvases, the shown category, or the owner's place in the category slots. Hooks capture locals
 * by reference, so those locals are declared before the pane and outlive it.
 */
#include "applications/frame/map_view_client.h"

#include "applications/ui/context_view.h"
#include "applications/ui/main_frame_rules.h"
#include "applications/ui/map_view_2d.h"
#include "applications/ui/qt/map_view_widget.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/testing/empty_image_loader.h"
#include "applications/ui/testing/map_view_fakes.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

// The identity given to the second item and returned by the fake selection; the match between the
// two is what makes that item current.
constexpr GUID kRaster = makeGuid("5A1E0C7D-3B2F-4E8A-9C6D-7F0E1A2B3C4D");

TEST(MapViewClient, ThePaneOwnsTheViewWhoseWindowIsTheMapWidget)
{
    (void)qtTestApplication();
    ContextViewClientRegistry registry;
    registerMapViewClient(registry, {});
    EXPECT_GE(registry.slotOf(kMapViewType), 0);
    // A type that was not registered gives a negative slot.
    EXPECT_LT(registry.slotOf(5), 0) << "the map view takes only its own type";

    QWidget host;
    auto* pane = new MapViewPane({}, &host);
    ASSERT_NE(pane->mapWidget(), nullptr);
    EXPECT_EQ(pane->mapWidget()->parentWidget(), pane);
    EXPECT_EQ(pane->view().window(), pane->mapWidget());
    EXPECT_TRUE(SUCCEEDED(pane->createResult()));
    EXPECT_NE(pane->view().interactionHost(), nullptr);
    delete pane;
    EXPECT_TRUE(host.children().isEmpty());
}

TEST(MapViewClient, TheSetupsHooksReachTheView)
{
    (void)qtTestApplication();
    Holder<IViewImageLoader> loader;
    ASSERT_EQ((createObject<IViewImageLoader, testing::EmptyLoader>(loader.put())), S_OK);
    Holder<testing::FakeSource> source;
    ASSERT_EQ((createObject<testing::FakeSource, testing::FakeSource>(source.put())), S_OK);
    // The first item keeps its defaults. Finding the second one current further down therefore
    // shows that the selection chose it and not its place in the source.
    source->add();
    Holder<testing::FakeItem> raster = source->add();
    raster->kind = kViewItemObjectIdentity;
    raster->id = kRaster;
    Holder<testing::FakeContent> content;
    ASSERT_EQ((createObject<testing::FakeContent, testing::FakeContent>(content.put())), S_OK);
    content->source.retain(source.get());

    MapViewClientSetup setup;
    setup.loader = loader.get();
    int reads = 0;
    setup.readSelection = [&reads](std::int32_t which, std::vector<GUID>* ids) {
        // Counted before the kind is looked at, so a refused read counts as well.
        ++reads;
        if (which != kMapSelectionCurrent)
            return E_FAIL;
        *ids = {kRaster};
        return S_OK;
    };
    bool enabled = false;
    // Starts from false above, so a true value can only have come through this hook.
    setup.setCommandEnabled = [&enabled](void*, bool on) { enabled = on; };
    QWidget host;
    host.resize(300, 200);
    auto* pane = new MapViewPane(setup, &host);
    pane->resize(300, 200);
    ASSERT_EQ(pane->view().setSource(static_cast<IDashboardContent*>(content.get()), false), S_OK);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(pane->view().currentItem(), raster.get());
    // The update code asks for the command's state and does not run it; the answer arrives through
    // setCommandEnabled.
    EXPECT_TRUE(pane->view().onCommand(kFrameImagesCommand, kViewCommandUpdateCode, nullptr, {}));
    EXPECT_TRUE(enabled);

    // Hiding the pane lets the layers and canvases go; showing it again
    // makes the records anew.
    pane->show();
    // The pane becomes visible only together with its host. The grab that follows forces a paint
    // before the pane is hidden.
    host.show();
    (void)pane->mapWidget()->grab();
    pane->hide();
    EXPECT_EQ(pane->view().imageCanvas().width(), 0);
    pane->show();
    // One record for each of the two items in the source.
    EXPECT_EQ(pane->view().recordCount(), 2u);
    delete pane;
}

// The ribbon as the slots see it: the shown categories.
class ShownCategories final : public RibbonCategoryHost {
public:
    bool minimised() const override { return false; }
    std::uint32_t activeCategory() const override { return active; }
    // Appends without looking for duplicates, so showing a category twice would leave two entries
    // and fail the comparisons with a list of one.
    void showCategory(std::uint32_t id) override { shown.push_back(id); }
    void hideCategory(std::uint32_t id) override { std::erase(shown, id); }
    std::int32_t categoryPosition(std::uint32_t) const override { return -1; }
    std::uint32_t categoryAt(std::int32_t) const override { return 0; }
    void activate(std::uint32_t id) override { active = id; }
    void recalculate() override {}
    std::vector<std::uint32_t> shown;
    std::uint32_t active = 0;
};

TEST(MapViewClient, TheCurrentItemsCategoryBelongsToThePaneUntilItGoes)
{
    (void)qtTestApplication();
    Holder<testing::FakeSource> source;
    ASSERT_EQ((createObject<testing::FakeSource, testing::FakeSource>(source.put())), S_OK);
    source->add();
    Holder<testing::FakeItem> raster = source->add();
    raster->kind = kViewItemObjectIdentity;
    raster->id = kRaster;
    raster->handles = true;
    // The item names the 2-D context, while the map's own id is expected on the ribbon: the view
    // translates one into the other on the way to showContext.
    raster->log.context = kRibbonContext2DDem;
    Holder<testing::FakeContent> content;
    ASSERT_EQ((createObject<testing::FakeContent, testing::FakeContent>(content.put())), S_OK);
    content->source.retain(source.get());

    ShownCategories ribbon;
    // The slots and the ribbon stand above the pane because its teardown still calls hideContexts,
    // which reaches both.
    ContextCategorySlots slots(ribbon);
    MapViewClientSetup setup;
    setup.readSelection = [](std::int32_t which, std::vector<GUID>* ids) {
        if (which != kMapSelectionCurrent)
            return E_FAIL;
        *ids = {kRaster};
        return S_OK;
    };
    // Slot 2 is fixed by this hook, which is why the checks below look in that slot.
    setup.showContext = [&slots](ContextCategoryOwner& owner, std::uint32_t id, bool activate) {
        (void)slots.showContextCategory(2, id, &owner, activate);
    };
    setup.hideContexts = [&slots](ContextCategoryOwner& owner) { (void)slots.hideContextCategories(&owner, -1); };
    QWidget window;
    // The pane reports its window's object name as the owner name, so the text has to be set on
    // the parent and is compared again below.
    window.setObjectName(QStringLiteral("VMView[4]"));
    auto* pane = new MapViewPane(setup, &window);
    ASSERT_EQ(pane->view().setSource(static_cast<IDashboardContent*>(content.get()), false), S_OK);
    pane->view().setActive(true);
    // The item's 2-D DEM context shows as the map's, owned by the pane.
    EXPECT_EQ(ribbon.shown, std::vector<std::uint32_t>{kRibbonContextMapDem});
    ASSERT_NE(slots.slot(2).owner, nullptr);
    EXPECT_EQ(slots.slot(2).owner->ownerName(), "VMView[4]");
    EXPECT_EQ(slots.slot(2).id, kRibbonContextMapDem);
    pane->view().setActive(false);
    // Deactivating alone takes the category away; the source and the current item are kept, so
    // activating again brings it back.
    EXPECT_TRUE(ribbon.shown.empty());
    pane->view().setActive(true);
    EXPECT_EQ(ribbon.shown, std::vector<std::uint32_t>{kRibbonContextMapDem});
    // A pane that goes leaves no owner behind.
    delete pane;
    // The category was still shown when the pane was deleted, so its removal comes from the
    // teardown. The slot must also forget the owner, which no longer exists.
    EXPECT_TRUE(ribbon.shown.empty());
    EXPECT_EQ(slots.slot(2).owner, nullptr);
}

} // namespace
} // namespace vm
