// The rig wizard page's listener: the order it hands events on, and that
// it is gone from the events after Finish and after an explicit detach.
#include "applications/app/jobs/rigs/rig_wizard_listener.h"

#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/core/properties/property_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vm {
namespace {

class ListenerEvents final : public testing::AppEventsStub<ListenerEvents> {
public:
    HRESULT addAppEventListener(IAppEventListener* listener) override
    {
        listeners.emplace_back(listener);
        return S_OK;
    }
    HRESULT removeAppEventListener(IAppEventListener* listener) override
    {
        // Listeners are matched by pointer, and an unknown one gives S_FALSE and leaves the list
        // alone.
        auto it = std::find_if(listeners.begin(), listeners.end(),
                               [listener](const Holder<IAppEventListener>& held) { return held.get() == listener; });
        if (it == listeners.end())
            return S_FALSE;
        listeners.erase(it);
        return S_OK;
    }
    void broadcast(std::uint32_t code)
    {
        // The loop runs over a copy that holds its own references, so a listener may remove itself
        // while it is being called. One removed during a broadcast still hears that event.
        const std::vector<Holder<IAppEventListener>> now = listeners;
        for (const auto& listener : now)
            (void)listener->onAppEvent(code, nullptr);
    }
    std::vector<Holder<IAppEventListener>> listeners;
};

class RigWizardListenerTest : public ::testing::Test {
protected:
    // Only the events service is set. The Finish test relies on the queues being absent.
    RigWizardListenerTest() { services_.events = Holder<IAppEvents>(events_.get()); }
    // Each call adds the name and the event code, such as "options 7", to one shared journal,
    // which shows the order across handlers. `who` is kept as a pointer, so it must outlive the
    // handler, as a string literal does.
    RigWizardEventHandler recorder(const char* who)
    {
        return [this, who](std::uint32_t code, void*) {
            journal_.push_back(std::string(who) + " " + std::to_string(code));
            return S_OK;
        };
    }
    Holder<ListenerEvents> events_{new ListenerEvents};
    AppServices services_;
    std::vector<std::string> journal_;
};

TEST_F(RigWizardListenerTest, TheOptionsHearEachEventBeforeTheReport)
{
    Holder<RigWizardListener> listener;
    ASSERT_EQ(S_OK, createRigWizardListener(listener.put(), services_, recorder("options"), recorder("report")));
    ASSERT_EQ(1u, events_->listeners.size());
    events_->broadcast(7);
    events_->broadcast(9);
    // Both handlers hear event 7 before either hears 9.
    EXPECT_EQ((std::vector<std::string>{"options 7", "report 7", "options 9", "report 9"}), journal_);

    EXPECT_EQ(S_OK, listener->detach());
    EXPECT_TRUE(events_->listeners.empty());
    // A second detach is no error; S_FALSE says there was nothing left to remove.
    EXPECT_EQ(S_FALSE, listener->detach());
    journal_.clear();
    // Called directly, past the events service, a detached listener still answers S_OK but reaches
    // neither handler.
    EXPECT_EQ(S_OK, listener->onAppEvent(7, nullptr));
    EXPECT_TRUE(journal_.empty());

    // Services without events leave nothing to listen to, so creation is refused.
    EXPECT_EQ(E_INVALIDARG, createRigWizardListener(listener.put(), AppServices{}, {}, {}));
}

TEST_F(RigWizardListenerTest, FinishDetachesBeforeImporting)
{
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    // Only the grouping hook is filled in, with an immediate S_OK, because start() groups straight
    // away.
    RigWizardState state(services_, store.get(), RigWizardHooks{{}, {}, [](auto&&...) { return S_OK; }});
    ASSERT_EQ(S_OK, state.start());
    Holder<RigWizardListener> listener;
    ASSERT_EQ(S_OK, createRigWizardListener(listener.put(), services_, recorder("options"), recorder("report")));
    // Without the queues the import is refused, and the listener is gone all the same.
    EXPECT_EQ(E_INVALIDARG, finishRigWizard(services_, listener.get(), state));
    EXPECT_TRUE(events_->listeners.empty());
    EXPECT_FALSE(listener->attached());
}

} // namespace
} // namespace vm
