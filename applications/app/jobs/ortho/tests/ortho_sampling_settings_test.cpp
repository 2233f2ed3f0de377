// The setters of the ortho sampling settings: the stored values and their
// announcement to the context's listeners, and the answer without a main
// window.
#include "applications/app/jobs/ortho/ortho_sampling_settings.h"

#include "applications/app/context/application_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Keeps the key and the store of each setting change at the same index of two vectors, so both the
// order and the origin of the announcements can be checked.
class KeyRecorder final : public ComObject<KeyRecorder, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        if (code == kAppEventSettingChanged && data) {
            const auto* change = static_cast<const SettingChange*>(data);
            // A null key must not reach the string constructor, which would read through it.
            keys.emplace_back(change->key ? change->key : u"");
            stores.push_back(change->store);
        }
        return S_OK;
    }
    std::vector<std::u16string> keys;
    // Plain pointers without a reference, meant for comparison only while the test holds the
    // store.
    std::vector<IPropertySet*> stores;
};

TEST(OrthoSamplingSettings, StoredAndAnnouncedInOrder)
{
    Holder<IApplicationContext> holder;
    ApplicationContext::Options options;
    ASSERT_EQ(S_OK, createApplicationContext(holder.put(), options));
    auto* context = static_cast<ApplicationContext*>(holder.get());
    Holder<KeyRecorder> recorder = Holder<KeyRecorder>::adopt(new KeyRecorder());
    recorder->AddRef();
    ASSERT_EQ(S_OK, context->addAppEventListener(recorder.get()));
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));

    // A context without a main window: stored, announced, answered E_FAIL.
    EXPECT_EQ(E_FAIL, setOrthoSamplingDistance(context, store.get(), 0.25));
    // E_FAIL here does not mean that nothing happened: the value is already stored and announced
    // when the missing main window decides the answer.
    EXPECT_EQ(E_FAIL, setOrthoSamplingCount(context, store.get(), kOrthoSamplingPointsCountKey, 5000));
    EXPECT_EQ(E_FAIL, setOrthoSamplingCount(context, store.get(), kOrthoSamplingRawSizeKey, 180000));
    EXPECT_EQ(E_FAIL, setOrthoSamplingCoordinateSystem(context, store.get(), u"local:1 - Euclidean"));
    EXPECT_EQ(0.25, store->GetDouble(kOrthoSamplingDistanceKey, 0));
    EXPECT_EQ(5000, store->GetInt32(kOrthoSamplingPointsCountKey, 0));
    EXPECT_EQ(180000, store->GetInt32(kOrthoSamplingRawSizeKey, 0));
    EXPECT_EQ(std::u16string(u"local:1 - Euclidean"), store->GetString(kOrthoSamplingCoordinateSystemKey, u""));
    // Comparing the whole vector proves the order and also that no setter announced twice. The
    // keys are compared by their text, not by address.
    EXPECT_EQ((std::vector<std::u16string>{kOrthoSamplingDistanceKey, kOrthoSamplingPointsCountKey,
                                           kOrthoSamplingRawSizeKey, kOrthoSamplingCoordinateSystemKey}),
              recorder->keys);
    for (IPropertySet* s : recorder->stores)
        EXPECT_EQ(store.get(), s);

    // Nothing to store in: refused before any announcement.
    EXPECT_EQ(E_INVALIDARG, setOrthoSamplingDistance(context, nullptr, 1));
    EXPECT_EQ(E_INVALIDARG, setOrthoSamplingCount(context, store.get(), nullptr, 1));
    // Still the four from above, so neither refused call reached the listener.
    EXPECT_EQ(4u, recorder->keys.size());

    Holder<IPropertySet> user;
    // The reference handed out is to the context's own user settings, not to a copy.
    EXPECT_EQ(S_OK, getSettingsStoreRef(context, user.put()));
    EXPECT_EQ(context->userSettings(), user.get());
    // A missing output and a missing context are told apart: E_POINTER for the first, E_FAIL for
    // the second.
    EXPECT_EQ(E_POINTER, getSettingsStoreRef(context, nullptr));
    EXPECT_EQ(E_FAIL, getSettingsStoreRef(nullptr, user.put()));
    EXPECT_EQ(S_OK, context->removeAppEventListener(recorder.get()));
    EXPECT_EQ(S_OK, context->shutdownApplicationContext());
}

} // namespace
} // namespace vm
