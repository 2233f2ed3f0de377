/*
 * Checks that a run's texture count and side limits are laid over a property store without writing
 * to it. Each case fills a store, derives the limited set from it and then reads both, so that a
 * write leaking through to the store shows. The limited set is finally passed to the unwrap's
 * settings reader, which must pick the limits up.
 */
#include "applications/app/jobs/model/texturing_job.h"
#include "applications/app/jobs/model/unwrap_layout.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(TexturingLimitsTest, TheLimitsGoIntoAPrivateCopyAndTheStoreStaysAsTheUserLeftIt)
{
    struct Case {
        bool storeHasKeys;
        std::uint32_t count, side;
        std::int32_t readCount, readSide;
    };
    const Case cases[] = {
        {true, 2, 2048, 2, 2048},
        {false, 1, 4096, 1, 4096},
        // Limits past the signed range are read as the largest value.
        {true, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFF, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        Holder<IPropertySet> store;
        ASSERT_EQ(S_OK, createPropertySet(store.put()));
        ASSERT_EQ(S_OK, store->SetInt32(u"unwrapGutter", 5));
        if (c.storeHasKeys) {
            ASSERT_EQ(S_OK, store->SetInt32(u"unwrapMaxTexResolution", 8192));
            ASSERT_EQ(S_OK, store->SetInt32(u"unwrapMaximalTexCount", 3));
        }
        Holder<IPropertySet> limited;
        ASSERT_EQ(S_OK, createTexturingLimitSettings(store.get(), c.count, c.side, limited.put()));
        ASSERT_NE(limited.get(), store.get());
        // The clamp matters here: 0xFFFFFFFF stored as a signed value would read as -1, the same
        // as the fallback for a missing key.
        EXPECT_EQ(c.readSide, limited->GetInt32(u"unwrapMaxTexResolution", -1));
        EXPECT_EQ(c.readCount, limited->GetInt32(u"unwrapMaximalTexCount", -1));
        EXPECT_EQ(5, limited->GetInt32(u"unwrapGutter", -1)) << "the user's other settings are read as they are";
        // Where the store began without the keys, the fallback -1 shows that none were added to
        // it.
        EXPECT_EQ(c.storeHasKeys ? 8192 : -1, store->GetInt32(u"unwrapMaxTexResolution", -1));
        EXPECT_EQ(c.storeHasKeys ? 3 : -1, store->GetInt32(u"unwrapMaximalTexCount", -1));
    }
    // The unwrap of the run reads the limits from the copy.
    Holder<IPropertySet> store, limited;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    ASSERT_EQ(S_OK, createTexturingLimitSettings(store.get(), 2, 2048, limited.put()));
    UnwrapSettings unwrap;
    ASSERT_EQ(S_OK, readUnwrapSettingValues(limited.get(), &unwrap, nullptr));
    // The store is empty and the reader's defaults are 8192 and 1, so 2048 and 2 can only come
    // from the copy.
    EXPECT_EQ(2048u, unwrap.maxTextureSide);
    EXPECT_EQ(2u, unwrap.maxTextureCount);

    Holder<IPropertySet> none;
    EXPECT_EQ(E_INVALIDARG, createTexturingLimitSettings(nullptr, 1, 1, none.put()));
    EXPECT_EQ(E_POINTER, createTexturingLimitSettings(store.get(), 1, 1, nullptr));
}

} // namespace
} // namespace vm
