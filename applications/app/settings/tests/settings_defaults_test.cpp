/*
 * Checks the table of setting defaults from three sides: what applySettingDefaults writes into a
 * store, what getSettingDefault answers for a single key, and what resetSettingToDefault does with
 * a key that has no default. Fixed defaults are asked for without a store. Derived ones are asked
 * for with a store as well, because a scale setting stored there changes the answer. Tests that
 * need a store build a fresh one with newStore, so they share no state and can run in any order.
 */
#include "applications/app/settings/settings_defaults.h"

#include "applications/app/settings/tests/text_expect.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

Holder<IPropertySet> newStore()
{
    Holder<IPropertySet> store;
    // EXPECT and not ASSERT, because a failed ASSERT returns without a value and so does not
    // compile in a function that has a result.
    EXPECT_EQ(S_OK, createPropertySet(store.put()));
    return store;
}

TEST(SettingsDefaultsTest, FreshStoreGetsTheStartupKeysOnly)
{
    Holder<IPropertySet> store = newStore();
    ASSERT_EQ(S_OK, applySettingDefaults(store.get()));
    ASSERT_EQ(66u, startupDefaultKeyCount());
    // One entry more than the startup list holds, 66 + 1 = 67, so a key written beside the list is
    // counted too. size() is reached through the concrete class, which relies on createPropertySet
    // making a PropertySet.
    EXPECT_EQ(67u, static_cast<PropertySet*>(store.get())->size());
    for (std::size_t i = 0; i < startupDefaultKeyCount(); ++i)
        EXPECT_TRUE(store->Contains(startupDefaultKey(i))) << i;
    EXPECT_EQ(3, store->GetType(u"appQuitOnError"));
    // The fallback is true, so false can only come from a stored value and not from a missing key.
    EXPECT_FALSE(store->GetBool(u"appQuitOnError", true));
    // The derived rows are answered on demand, never stored ahead.
    EXPECT_FALSE(store->Contains(u"MvsNormalDecimationFactor"));
    EXPECT_FALSE(store->Contains(u"lasOutputPathType"));
}

TEST(SettingsDefaultsTest, FixedDefaultsWithTheirTypes)
{
    // Only the field that fits the type is compared: text for Text, real for Double, and integer
    // for the rest, with a Bool written as 0 or 1. The other fields are fillers.
    struct Case {
        const char16_t* key;
        PropertyValueType type;
        std::int64_t integer;
        double real;
        const char16_t* text;
    };
    // A doubled backslash is one backslash in the key, so no key here contains a null character.
    // The branch is part of the key: s232 is true under sfm\0 but false under sfm\1, and f003 is 1
    // under the first and 2 under the second.
    const Case cases[] = {
        {u"sfm\\0\\f003", PropertyValueType::Int32, 1, 0, nullptr},
        {u"sfm\\0\\s232", PropertyValueType::Bool, 1, 0, nullptr},
        {u"sfm\\1\\s232", PropertyValueType::Bool, 0, 0, nullptr},
        {u"sfm\\1\\f003", PropertyValueType::Int32, 2, 0, nullptr},
        {u"f002", PropertyValueType::Int32, 40000, 0, nullptr},
        {u"f004", PropertyValueType::Double, 0, 200.0, nullptr},
        {u"CoordinateSystemOutputTag", PropertyValueType::Int32, -1, 0, nullptr},
        {u"CoordinateSystemPickType", PropertyValueType::Text, 0, 0, u"local:1 - Euclidean"},
        {u"CoordinateSystemFlightLog", PropertyValueType::Text, 0, 0, u"+proj=longlat +datum=WGS84 +no_defs"},
        {u"CoordinateSystemDatabaseLruFile0", PropertyValueType::Text, 0, 0, u".\\epsg.xml"},
        {u"CoordinateSystemLruDesc5", PropertyValueType::Text, 0, 0, u""},
        {u"lasNoiseProfile", PropertyValueType::Int32, 0, 0, nullptr},
        {u"appQuitOnError", PropertyValueType::Bool, 0, 0, nullptr},
        // Known to "set" and settings files, but not stored at start.
        {u"appSensorServiceUrl", PropertyValueType::Text, 0, 0, u""},
        {u"appProductId", PropertyValueType::Text, 0, 0, u"{00000000-0000-0000-0000-000000000000}"},
        {u"appCrashReportUrl", PropertyValueType::Text, 0, 0, u""},
        {u"appCrashReportHostLine", PropertyValueType::Text, 0, 0, u""},
        {u"appUploadRelayAddress", PropertyValueType::Text, 0, 0, u""},
        {u"appUploadLoginAddresses", PropertyValueType::Text, 0, 0, u""},
        {u"appUploadRelayClient", PropertyValueType::Text, 0, 0, u""},
        {u"appEnableBadCps", PropertyValueType::Bool, 0, 0, nullptr},
        {u"exportOrthoWorldFile", PropertyValueType::Bool, 1, 0, nullptr},
        {u"exportOrthoPixelType", PropertyValueType::UInt32, 2, 0, nullptr},
        {u"exportOrthoPyramidTileSize", PropertyValueType::UInt32, 1024, 0, nullptr},
        {u"exportOrthoPyramidImageQuality", PropertyValueType::Int32, 80, 0, nullptr},
        {u"lasOutputPathType", PropertyValueType::Int32, 0, 0, nullptr},
        {u"lasGeoreferenced", PropertyValueType::Bool, 0, 0, nullptr},
        {u"lasCustomPath", PropertyValueType::Text, 0, 0, u""},
        {u"orthoSamplingDistance", PropertyValueType::Double, 0, 1.0, nullptr},
        {u"calexUndistortNaming", PropertyValueType::UInt32, 1, 0, nullptr},
        {u"calexUndistResMode", PropertyValueType::Int32, 2, 0, nullptr},
        {u"calexUndistResWidth", PropertyValueType::UInt32, 640, 0, nullptr},
        {u"calexUndistCutOut", PropertyValueType::Double, 0, 1.0, nullptr},
        {u"calexExportUndistoted", PropertyValueType::Bool, 1, 0, nullptr},
        {u"calexImageLayerSuffix", PropertyValueType::Text, 0, 0, u""},
        {u"MvsColoringTexturingType", PropertyValueType::Int32, 1, 0, nullptr},
        {u"MvsColoringTexturingStyle", PropertyValueType::Int32, 2, 0, nullptr},
        {u"MvsGeometryTexturingPhotoconsistencyBias", PropertyValueType::Double, 0, 0.25, nullptr},
        {u"MvsGeometryColoringImagesDownScale", PropertyValueType::Int32, 2, 0, nullptr},
        {u"MvsExportAtlasDownscale", PropertyValueType::Int32, 1, 0, nullptr},
        {u"MvsGeometryTexturingDoFillIn", PropertyValueType::Bool, 1, 0, nullptr},
        {u"MvsGeometryTexturingDoRecolor", PropertyValueType::Bool, 1, 0, nullptr},
        {u"sfmEnableAutoSuggestions", PropertyValueType::Bool, 1, 0, nullptr},
        {u"capCodec", PropertyValueType::UInt32, 3, 0, nullptr},
        {u"capFps", PropertyValueType::UInt32, 25, 0, nullptr},
        {u"capCursor", PropertyValueType::Bool, 1, 0, nullptr},
        {u"capPath", PropertyValueType::Text, 0, 0, u""},
        {u"capSkipProgressFactor", PropertyValueType::Double, 0, 200.0, nullptr},
    };
    for (const Case& c : cases) {
        PropertyValue value;
        // The store is null on purpose, as a fixed default must not need one. Even
        // lasOutputPathType, which the startup pass leaves out of the store, answers here.
        ASSERT_EQ(S_OK, getSettingDefault(c.key, nullptr, &value));
        EXPECT_EQ(c.type, value.type);
        if (c.type == PropertyValueType::Text) {
            EXPECT_TEXT(c.text, variantText(value));
        } else if (c.type == PropertyValueType::Double) {
            // Exact comparison works because 200.0, 1.0 and 0.25 have exact binary forms.
            EXPECT_EQ(c.real, value.real());
        } else {
            // One conversion serves Bool, Int32 and UInt32, so true compares as 1 and an unsigned
            // 1024 as 1024. The type itself was already checked above.
            EXPECT_EQ(c.integer, variantToInt32(value));
        }
    }
}

TEST(SettingsDefaultsTest, TheCursorMarkerColourIsAnUnsignedWordNotStoredAtStart)
{
    PropertyValue value;
    ASSERT_EQ(S_OK, getSettingDefault(u"cursorHighlight3DColor", nullptr, &value));
    EXPECT_EQ(PropertyValueType::UInt32, value.type);
    // The value is above the largest signed 32-bit number, so it is read as unsigned here and has
    // no row in the table of fixed defaults, which compares through variantToInt32.
    EXPECT_EQ(0x9A00BFFFu, value.uint32());
    Holder<IPropertySet> store = newStore();
    ASSERT_EQ(S_OK, applySettingDefaults(store.get()));
    // Having a default and being stored at start are separate things: both keys below answer
    // getSettingDefault, yet the startup pass does not write them.
    EXPECT_FALSE(store->Contains(u"cursorHighlight3DColor"));
    EXPECT_FALSE(store->Contains(u"sfmEnableAutoSuggestions"));
}

// Each derived key is read first with nothing stored and then after its source key is set. The
// spelling "Vetrex" is part of the key and has to stay, since the lookup takes the name literally.
TEST(SettingsDefaultsTest, DerivedDefaultsFollowTheStore)
{
    Holder<IPropertySet> store = newStore();
    PropertyValue value;
    ASSERT_EQ(S_OK, getSettingDefault(u"MvsNormalMaxVetrexCountInModel", store.get(), &value));
    EXPECT_EQ(PropertyValueType::UInt32, value.type);
    EXPECT_EQ(10000000u, value.uint32());
    ASSERT_EQ(S_OK, getSettingDefault(u"MvsPreviewDecimationFactor", store.get(), &value));
    EXPECT_EQ(PropertyValueType::Double, value.type);
    EXPECT_EQ(2.0, value.real());
    // Without a store the derived key still answers, with its built-in number.
    ASSERT_EQ(S_OK, getSettingDefault(u"MvsHighMaxVetrexCountInPart", nullptr, &value));
    EXPECT_EQ(5000000u, value.uint32());

    // The source key for the vertex count: once it holds 3000000, MvsNormalMaxVetrexCountInModel
    // answers that instead of 10000000.
    ASSERT_EQ(S_OK, store->SetUInt32(u"MvsLimitedScaleMaxVertexCount", 3000000));
    ASSERT_EQ(S_OK, store->SetFloat(u"MvsLargeScaleDecimationFactor", 0.3f));
    ASSERT_EQ(S_OK, getSettingDefault(u"MvsNormalMaxVetrexCountInModel", store.get(), &value));
    EXPECT_EQ(3000000u, value.uint32());
    ASSERT_EQ(S_OK, getSettingDefault(u"MvsHighDecimationFactor", store.get(), &value));
    // A factor set as a float comes back as that float's value.
    EXPECT_EQ(static_cast<double>(0.3f), value.real());
    // One stored as a double is taken as it stands, not cut to float.
    ASSERT_EQ(S_OK, store->SetDouble(u"MvsLargeScaleDecimationFactor", 1.3));
    ASSERT_EQ(S_OK, getSettingDefault(u"MvsNormalDecimationFactor", store.get(), &value));
    EXPECT_EQ(1.3, value.real());
    // The preview factor follows the limited-scale key and not the large-scale one, so it goes
    // from 2.0 to 0.7 although the large-scale factor is 1.3 by now.
    ASSERT_EQ(S_OK, store->SetDouble(u"MvsLimitedScaleDecimationFactor", 0.7));
    ASSERT_EQ(S_OK, getSettingDefault(u"MvsPreviewDecimationFactor", store.get(), &value));
    EXPECT_EQ(0.7, value.real());
}

TEST(SettingsDefaultsTest, KeysWithoutCentralDefault)
{
    PropertyValue value;
    // Near misses of real keys: other letter case, the regular spelling of "Vertex", a capital F
    // and an empty name. The lookup is exact, so each of them fails.
    for (const char16_t* key : {u"unwrapGutter", u"appquitonerror", u"MvsNormalMaxVertexCountInModel", u"F001", u""})
        EXPECT_EQ(E_FAIL, getSettingDefault(key, nullptr, &value));
    Holder<IPropertySet> store = newStore();
    ASSERT_EQ(S_OK, store->SetInt32(u"unwrapGutter", 4));
    // The second argument decides about a key without a default. With false the stored value stays
    // and S_FALSE says nothing was reset; with true the key is removed and the result is S_OK.
    EXPECT_EQ(S_FALSE, resetSettingToDefault(u"unwrapGutter", false, store.get()));
    EXPECT_TRUE(store->Contains(u"unwrapGutter"));
    EXPECT_EQ(S_OK, resetSettingToDefault(u"unwrapGutter", true, store.get()));
    EXPECT_FALSE(store->Contains(u"unwrapGutter"));
}

TEST(SettingsDefaultsTest, StoredValuesStayExceptQuitOnError)
{
    Holder<IPropertySet> store = newStore();
    // These values are stored before the defaults are applied, and each differs from what the
    // startup pass would leave. The pass fills gaps only, so the text and the 7 survive, while
    // appQuitOnError is forced back to false.
    ASSERT_EQ(S_OK, store->SetString(u"CoordinateSystemWorkType", u"epsg:4326"));
    ASSERT_EQ(S_OK, store->SetInt32(u"f001", 7));
    ASSERT_EQ(S_OK, store->SetBool(u"appQuitOnError", 1));
    ASSERT_EQ(S_OK, applySettingDefaults(store.get()));
    EXPECT_TEXT(u"epsg:4326", store->GetString(u"CoordinateSystemWorkType", nullptr));
    EXPECT_EQ(7, store->GetInt32(u"f001", 0));
    EXPECT_FALSE(store->GetBool(u"appQuitOnError", true));
}

} // namespace
} // namespace vm
