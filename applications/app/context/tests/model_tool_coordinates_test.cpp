// The model tools' coordinate system: the work system only for a
// georeferenced component of the active item, the local values otherwise
// and when the work system cannot be made.
#include "applications/app/context/model_tool_coordinates.h"

#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/core/properties/property_set.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

constexpr char16_t kUtm[] = u"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs";
constexpr char16_t kGeocentric[] = u"+proj=geocent +ellps=WGS84 +no_defs";

// Set up with a usable work system in the user settings, so when a test gets the local values, the
// cause is the item or its component and not an empty setting.
class ModelToolCoordinatesTest : public context_testing::ContextFixture {
protected:
    void SetUp() override
    {
        // The context has to run before its user settings can be asked for and filled.
        start();
        ASSERT_EQ(createPropertySet(store.put()), S_OK);
        IPropertySet* appConfig = context->userSettings();
        ASSERT_NE(appConfig, nullptr);
        ASSERT_EQ(appConfig->SetString(u"CoordinateSystemWorkType", u"UTM zone 33N"), S_OK);
        ASSERT_EQ(appConfig->SetString(u"CoordinateSystemWork", kUtm), S_OK);
    }
    // An entry holding the active item, its component georeferenced or not.
    void activateItem(bool georeferenced)
    {
        Holder<IComponent> component;
        ASSERT_EQ(entry->getComponent(component.put()), S_OK);
        // The flag is set on the component before the item becomes active, so it is in place by
        // the time the coordinate system is chosen.
        component->setFlags(georeferenced ? kComponentFlagGeoreferenced : 0);
        entry->contained = item.get();
        entry->models.push_back(item);
        ASSERT_EQ(context->addComponent(entry.get(), -1), S_OK);
        ASSERT_EQ(context->setActiveItem(item.get()), S_OK);
    }
    // The fallback text makes a key that was not written differ from one written as empty.
    std::u16string text(const char16_t* key) { return store->GetString(key, u"(none)"); }

    Holder<IPropertySet> store;
    Holder<testing_support::FakeEntry> entry = testing_support::makeEntry(u"component", 2);
    Holder<IComponentItem> item = testing_support::makeItem(1, u"model");
};

// Goes from the work system to the local values in one store, so the second half also shows that
// the earlier work values are overwritten.
TEST_F(ModelToolCoordinatesTest, OnlyAGeoreferencedComponentOfTheActiveItemTakesTheWorkSystem)
{
    activateItem(true);
    EXPECT_EQ(setModelToolCoordinateSystem(AppServices(*context), store.get()), S_OK);
    EXPECT_EQ(text(u"modelToolCsName"), u"UTM zone 33N");
    EXPECT_EQ(text(u"modelToolCs"), kUtm);
    EXPECT_EQ(text(u"modelToolCsUnitsLongName"), u"meter");
    EXPECT_DOUBLE_EQ(store->GetDouble(u"modelToolUnitsToMeter", 0.0), 1.0);

    // A work system that cannot be made falls back to the local values.
    ASSERT_EQ(context->userSettings()->SetString(u"CoordinateSystemWork", u"+proj=nonsense"), S_OK);
    // The earlier call left 1.0 here, which is also the local value. A different number is stored
    // first, so that the 1.0 below must have been written anew.
    ASSERT_EQ(store->SetDouble(u"modelToolUnitsToMeter", 0.3048), S_OK);
    // The broken work system is not reported: the call still gives S_OK and the local name stands
    // in.
    EXPECT_EQ(setModelToolCoordinateSystem(AppServices(*context), store.get()), S_OK);
    EXPECT_EQ(text(u"modelToolCsName"), u"local:1 - Euclidean");
    EXPECT_DOUBLE_EQ(store->GetDouble(u"modelToolUnitsToMeter", 0.0), 1.0);
}

TEST_F(ModelToolCoordinatesTest, WithoutAGeoreferencedActiveItemTheLocalValuesAreWritten)
{
    // The first pass has no active item. The second has one whose component is not georeferenced.
    // The context is kept between them, so the order matters.
    for (const bool withItem : {false, true}) {
        if (withItem)
            activateItem(false);
        // Set again on each pass, because the pass before left 1.0 behind.
        ASSERT_EQ(store->SetDouble(u"modelToolUnitsToMeter", 0.3048), S_OK);
        EXPECT_EQ(setModelToolCoordinateSystem(AppServices(*context), store.get()), S_OK) << withItem;
        EXPECT_EQ(text(u"modelToolCsName"), u"local:1 - Euclidean") << withItem;
        EXPECT_EQ(text(u"modelToolCs"), kGeocentric) << withItem;
        EXPECT_EQ(text(u"modelToolCsUnitsLongName"), u"units") << withItem;
        EXPECT_DOUBLE_EQ(store->GetDouble(u"modelToolUnitsToMeter", 0.0), 1.0) << withItem;
    }
    // Without a store there is nowhere to write even the local values, so this call fails.
    EXPECT_EQ(setModelToolCoordinateSystem(AppServices(*context), nullptr), E_FAIL);
}

} // namespace
} // namespace vm
