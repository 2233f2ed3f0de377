/*
 * Exercises the notification centre, the map provider list and the progress tracker, casting the
 * interface each is made through to the concrete class to read state the interface does not show.
 * Reference counts and a log of released objects tell who still holds what, and injected
 * allocation failures show that a failed append leaves nothing behind. The tracker tests drive the
 * sink as a job would, with paired begins and ends, while a recording host collects the events it
 * is handed. The last tracker test shares one tracker and one centre among four threads and checks
 * the totals after joining them.
 */
#include "applications/app/members/map_provider_list.h"
#include "applications/app/members/named_image_registry.h"
#include "applications/app/members/notification_center.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/app/members/tests/member_test_support.h"
#include "applications/app/members/tests/recording_progress_host.h"
#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

using testing::countOf;
using testing::EventRecorder;
using testing::ITrackedObject;
using testing::ReleaseLog;
using testing::TrackedObject;
using testing::TrackedString;

// --- Notification centre ---

TEST(ContextMembers, NotificationCentreReleasesEntriesFromTheLastTextsFirst)
{
    // Declared before everything that writes to it, so it is destroyed last.
    ReleaseLog log;
    // A raw pointer instead of a holder, because the test itself picks the moment of the final
    // release.
    INotificationCenter* itf = nullptr;
    ASSERT_EQ(createNotificationCenter(&itf), S_OK);
    auto* centre = static_cast<NotificationCenter*>(itf);
    EXPECT_TRUE(centre->hasLock());
    // Five entries: the list has grown past its first block.
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        NotificationContent content;
        content.kind = static_cast<std::uint32_t>(i);
        // `adopt` takes over the reference that `make` returns without adding one, so when the
        // iteration ends only the centre's own reference can keep the object alive.
        Holder<ITrackedObject> action = Holder<ITrackedObject>::adopt(TrackedObject::make(log, "action" + n));
        Holder<ITrackedObject> target = Holder<ITrackedObject>::adopt(TrackedObject::make(log, "target" + n));
        StringHolder title = StringHolder::adopt(TrackedString::make(log, u"Title", "title" + n));
        StringHolder message = StringHolder::adopt(TrackedString::make(log, u"Message", "message" + n));
        content.action = action.get();
        content.actionTarget = target.get();
        content.title = title.get();
        content.message = message.get();
        ASSERT_EQ(centre->appendEntry(content), S_OK);
    }
    // An entry may leave any of its objects out.
    NotificationContent bare;
    ASSERT_EQ(centre->appendEntry(bare), S_OK);
    EXPECT_EQ(centre->entryCount(), 6u);
    // The loop's holders are gone by now. An empty log therefore proves that the centre took
    // references on all twenty objects, four for each of the five entries.
    EXPECT_TRUE(log.empty());

    itf->Release();
    ReleaseLog expected;
    // The expected order runs message4, title4, target4, action4, then message3 and so on down to
    // action0. The bare sixth entry holds no objects and so adds no names.
    for (int i = 4; i >= 0; --i) {
        const std::string n = std::to_string(i);
        expected.insert(expected.end(), {"message" + n, "title" + n, "target" + n, "action" + n});
    }
    EXPECT_EQ(log, expected);
}

TEST(ContextMembers, NotificationCentreWithoutEntriesHasNoEntryStorage)
{
    INotificationCenter* itf = nullptr;
    ASSERT_EQ(createNotificationCenter(&itf), S_OK);
    auto* centre = static_cast<NotificationCenter*>(itf);
    EXPECT_EQ(centre->entryCount(), 0u);
    // The capacity is checked as well as the count, since a block allocated in advance would also
    // show zero entries.
    EXPECT_EQ(centre->entryCapacity(), 0u);
    EXPECT_TRUE(centre->hasLock());
    EXPECT_EQ(itf->Release(), 0u); // only the lock goes; leak checkers see the rest
}

TEST(ContextMembers, NotificationCentreKeepsNothingWhenAnEntryCannotBeStored)
{
    ReleaseLog log;
    Holder<INotificationCenter> itf;
    ASSERT_EQ(createNotificationCenter(itf.put()), S_OK);
    auto* centre = static_cast<NotificationCenter*>(itf.get());
    Holder<ITrackedObject> action = Holder<ITrackedObject>::adopt(TrackedObject::make(log, "action"));
    NotificationContent content;
    content.action = action.get();
    {
        // The inner scope ends the injected failure before the checks that follow, which may
        // allocate themselves.
        vm::testing::FailAllocations fail(0);
        EXPECT_EQ(centre->appendEntry(content), E_OUTOFMEMORY);
    }
    EXPECT_EQ(centre->entryCount(), 0u);
    // The one reference left is the test's own holder. A second would mean that the failed append
    // had kept the object and leaked it.
    EXPECT_EQ(countOf(action.get()), 1u);
}

// --- Map provider list ---

TEST(ContextMembers, MapProviderListKeepsItsProvidersAndTokenName)
{
    Holder<IMapProviderList> itf;
    // Made without loading: the list holds only what the test appends.
    ASSERT_EQ((createObject<IMapProviderList, MapProviderList>(itf.put(), 2)), S_OK);
    auto* list = static_cast<MapProviderList*>(itf.get());
    EXPECT_EQ(list->selectedIndex(), 2);
    EXPECT_EQ(std::u16string(list->tokenValueName()), u"mapToken");
    ASSERT_EQ(list->appendProvider(u"OpenStreet", u"", u".png", u"tiles.example"), S_OK);
    // Null texts are accepted beside the name. With these four the list has five providers, so
    // index 4 is the last valid one and index 5 answers null.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(list->appendProvider(u"Other", nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(list->providerCount(), 5u);
    EXPECT_EQ(std::u16string(list->providerName(0)), u"OpenStreet");
    EXPECT_EQ(std::u16string(list->providerName(4)), u"Other");
    EXPECT_EQ(list->providerName(5), nullptr);
    {
        // A provider whose texts cannot all be copied is not added.
        vm::testing::FailAllocations fail(2);
        EXPECT_EQ(list->appendProvider(u"Broken", u"a", u"b", u"c"), E_OUTOFMEMORY);
    }
    EXPECT_EQ(list->providerCount(), 5u);
}

// --- Progress tracker ---

TEST(ContextMembers, ProgressTrackerKeepsTheOpenSections)
{
    Holder<IProgressReportCallback> sink;
    ASSERT_EQ(createProgressTracker(sink.put()), S_OK);
    auto* tracker = static_cast<ProgressTracker*>(sink.get());
    EXPECT_EQ(tracker->runningStages(), 0u);
    sink->BeginStage(31, 1.0f);
    sink->BeginStage(7, 0.5f);
    EXPECT_EQ(tracker->runningStages(), 2u);
    EXPECT_EQ(tracker->stageCodeAt(0), 31u);
    EXPECT_EQ(tracker->stageCodeAt(1), 7u);
    // Two sections are open at indexes 0 and 1, so index 2 lies past the innermost and gives 0.
    EXPECT_EQ(tracker->stageCodeAt(2), 0u);
    sink->EndStage(S_OK, nullptr);
    sink->EndStage(S_OK, nullptr);
    // A stray end does not unbalance later sections.
    sink->EndStage(S_OK, nullptr);
    EXPECT_EQ(tracker->runningStages(), 0u);
    sink->BeginStage(9, 1.0f);
    EXPECT_EQ(tracker->stageCodeAt(0), 9u);
    sink->EndStage(S_OK, nullptr);

    // Sections past the limit still pair with their ends.
    const std::uint32_t deep = ProgressTracker::kMaxOpenSections + 3;
    // With 16 stored sections `deep` is 19 and the codes run from 100 to 118. Index 15 holds 115,
    // while index 16 answers 0 because sections 17 to 19 are only counted. All 19 ends are then
    // needed to return to zero.
    for (std::uint32_t i = 0; i < deep; ++i)
        sink->BeginStage(100 + i, 1.0f);
    EXPECT_EQ(tracker->runningStages(), deep);
    EXPECT_EQ(tracker->stageCodeAt(ProgressTracker::kMaxOpenSections - 1), 100 + ProgressTracker::kMaxOpenSections - 1);
    EXPECT_EQ(tracker->stageCodeAt(ProgressTracker::kMaxOpenSections), 0u);
    for (std::uint32_t i = 0; i < deep; ++i)
        sink->EndStage(S_OK, nullptr);
    EXPECT_EQ(tracker->runningStages(), 0u);
}

// A plain function, because `hasOpenStage` takes a function pointer and not a callable object with
// state.
bool isSeven(std::uint32_t code) { return code == 7; }

TEST(ContextMembers, ProgressTrackerFindsAnOpenStageOfAKindAtAnyDepth)
{
    Holder<IProgressReportCallback> sink;
    ASSERT_EQ(createProgressTracker(sink.put()), S_OK);
    auto* tracker = static_cast<ProgressTracker*>(sink.get());
    EXPECT_FALSE(tracker->hasOpenStage(&isSeven));
    sink->BeginStage(7, 1.0f);
    sink->BeginStage(31, 1.0f);
    EXPECT_TRUE(tracker->hasOpenStage(&isSeven)) << "the matching stage is the outer one";
    EXPECT_FALSE(tracker->hasOpenStage(nullptr));
    sink->EndStage(S_OK, nullptr);
    EXPECT_TRUE(tracker->hasOpenStage(&isSeven));
    sink->EndStage(S_OK, nullptr);
    EXPECT_FALSE(tracker->hasOpenStage(&isSeven)) << "an ended stage must not be seen";
    // The slot of an ended stage is not looked at again once reused.
    sink->BeginStage(31, 1.0f);
    EXPECT_FALSE(tracker->hasOpenStage(&isSeven));
    sink->EndStage(S_OK, nullptr);
}

TEST(ContextMembers, ProgressTrackerCancelsForwardsAndRecordsTheLastError)
{
    Holder<IProgressReportCallback> sink;
    ASSERT_EQ(createProgressTracker(sink.put()), S_OK);
    auto* tracker = static_cast<ProgressTracker*>(sink.get());
    testing::RecordingProgressHost host;
    host.dispatchResult = S_OK;
    // The tracker only borrows the host, which is declared after the sink and so is destroyed
    // before it. The host must be taken out again before the test ends.
    tracker->setHost(&host);
    EXPECT_EQ(sink->ReportIntermediateResult(0x10005, nullptr), S_OK);
    EXPECT_EQ(host.events, std::vector<std::uint32_t>{0x10005});
    EXPECT_EQ(sink->ReportProgress(1, 2), S_FALSE) << "no section: nothing to report";

    sink->BeginStage(1, 1.0f);
    EXPECT_TRUE(tracker->requestCancel());
    EXPECT_TRUE(sink->IsCancelled());
    EXPECT_EQ(sink->ReportProgress(2, 2), E_ABORT);
    EXPECT_EQ(sink->ReportIntermediateResult(0x10005, nullptr), E_ABORT);
    EXPECT_EQ(host.events.size(), 2u) << "the result is handed on, then the abort answered";
    // Withdraws the request while the section is still open, so this shows the explicit clearing
    // and not the one that comes with the end of a job.
    tracker->clearCancel();
    EXPECT_FALSE(sink->IsCancelled());
    sink->EndStage(S_OK, nullptr);
    tracker->setHost(nullptr);
    // Without a host the call still succeeds, but nothing is recorded and the event count stays at
    // 2.
    EXPECT_EQ(sink->ReportIntermediateResult(0x10005, nullptr), S_OK);
    EXPECT_EQ(host.events.size(), 2u);

    EXPECT_EQ(tracker->GetErrorCode(), S_OK);
    sink->BeginStage(1, 1.0f);
    sink->EndStage(E_ABORT, nullptr); // a cancelled stage is not an error
    EXPECT_EQ(tracker->GetErrorCode(), S_OK);
    // S_OK says that the error was taken, not what it was; the code is read back through
    // `GetErrorCode`. The second report shows that neither a message nor a detail is required.
    EXPECT_EQ(sink->ReportError(E_INVALIDARG, stringIdArgument(7124), u"file.jpg"), S_OK);
    EXPECT_EQ(sink->ReportError(E_OUTOFMEMORY, 0, nullptr), S_OK);
    EXPECT_EQ(tracker->GetErrorCode(), E_OUTOFMEMORY) << "a later report replaces an earlier one";

    // A cancelled job ends its sections; the next one starts uncancelled.
    sink->BeginStage(1, 1.0f);
    sink->BeginStage(2, 1.0f);
    EXPECT_TRUE(tracker->requestCancel());
    // The first end takes the depth from 2 to 1 and keeps the request, so that the outer work
    // stops too. The second reaches 0, and only then is the request dropped.
    sink->EndStage(E_ABORT, nullptr);
    EXPECT_TRUE(sink->IsCancelled()) << "the outer section is still running";
    sink->EndStage(E_ABORT, nullptr);
    EXPECT_FALSE(sink->IsCancelled());
    EXPECT_EQ(sink->ReportProgress(0, 1), S_FALSE);

    // A request that arrives after the work has ended (the new-project
    // command saw it running a moment before) must not cancel the next job.
    EXPECT_FALSE(tracker->requestCancel());
    // The refused request must leave no flag behind, or the section begun next would answer its
    // first report with E_ABORT.
    EXPECT_FALSE(sink->IsCancelled());
    sink->BeginStage(3, 1.0f);
    EXPECT_EQ(sink->ReportProgress(0, 1), S_FALSE);
    sink->EndStage(S_OK, nullptr);

    Holder<IProgressReportCallback> child;
    EXPECT_EQ(sink->CreateChildSink(nullptr), E_POINTER);
    ASSERT_EQ(sink->CreateChildSink(child.put()), S_OK);
    EXPECT_TRUE(child);
}

// Threads: run under ThreadSanitizer in CI.
TEST(ContextMembers, ContextMembersCountReferencesAcrossThreads)
{
    Holder<IProgressReportCallback> sink;
    ASSERT_EQ(createProgressTracker(sink.put()), S_OK);
    auto* tracker = static_cast<ProgressTracker*>(sink.get());
    Holder<INotificationCenter> centre;
    ASSERT_EQ(createNotificationCenter(centre.put()), S_OK);
    auto* notifications = static_cast<NotificationCenter*>(centre.get());

    // The workers only count their failures; the total is checked once, on the main thread, after
    // the join.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each pass takes and drops a reference of its own, so the four threads change the
                // tracker's count at the same time.
                Holder<IProgressReportCallback> mine(sink.get());
                // All threads share one stack, so an end may close a section that another thread
                // began; only the balance is checked. The codes are 0 to 3, so the search below
                // for a code above 3 finds no match to stop at.
                mine->BeginStage(static_cast<std::uint32_t>(t), 1.0f);
                // `FAILED` lets S_FALSE through, which is an ordinary answer to a progress report.
                if (FAILED(mine->ReportProgress(1, 2)))
                    ++failures;
                // Read while other threads open and close sections.
                (void)tracker->hasOpenStage([](std::uint32_t code) { return code > 3; });
                mine->EndStage(S_OK, nullptr);
                Holder<INotificationList> list;
                if (FAILED(centre.queryTo(list)))
                    ++failures;
                // True for passes 0, 50, 100 and 150, so each thread appends four entries and the
                // four threads sixteen.
                if (i % 50 == 0) {
                    NotificationContent content;
                    content.action = mine.get();
                    if (FAILED(notifications->appendEntry(content)))
                        ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(tracker->runningStages(), 0u);
    EXPECT_EQ(notifications->entryCount(), 16u);
    // Sixteen entries hold the tracker; releasing the centre lets go of them.
    EXPECT_EQ(countOf(sink.get()), 17u);
    // The lists queried in the loop have all let go, leaving the test's holder as the sole owner,
    // so the reset below destroys the centre with its entries.
    EXPECT_EQ(countOf(centre.get()), 1u);
    centre.reset();
    EXPECT_EQ(countOf(sink.get()), 1u);
}

} // namespace
} // namespace vm

namespace vm {
namespace {

TEST(ContextMembers, NotificationsLikeAnActionGoWithItsTitleAndText)
{
    Holder<INotificationCenter> itf;
    ASSERT_EQ(createNotificationCenter(itf.put()), S_OK);
    auto* centre = static_cast<NotificationCenter*>(itf.get());
    StringHolder offer, other, text;
    ASSERT_EQ(setString(offer, u"Veldmark Update"), S_OK);
    ASSERT_EQ(setString(other, u"Other"), S_OK);
    ASSERT_EQ(setString(text, u"A new version"), S_OK);
    // Any object would do as the action here; the property set is simply one that is easy to make.
    Holder<IPropertySet> action;
    ASSERT_EQ(createPropertySet(action.put()), S_OK);
    // The table borrows its pointers from the holders above, which outlive it. All four entries
    // share one message, so the title alone sets "Other" apart.
    const struct {
        IString* title;
        IUnknown* action;
    } entries[] = {{offer.get(), nullptr}, {other.get(), nullptr}, {offer.get(), action.get()}, {offer.get(), nullptr}};
    for (const auto& e : entries) {
        NotificationContent content;
        content.title = e.title;
        content.message = text.get();
        content.action = e.action;
        ASSERT_EQ(centre->appendEntry(content), S_OK);
    }
    // Only the third entry carries the action. The first and fourth go with it because their title
    // and text match, although they have no action themselves.
    EXPECT_EQ(centre->removeNotificationsLikeAction(action.get()), S_OK);
    ASSERT_EQ(centre->entryCount(), 1u);
    Holder<IString> title, message, button;
    ASSERT_EQ(centre->entryTexts(0, title.put(), message.put(), button.put()), S_OK);
    EXPECT_EQ(std::u16string(stringText(title)), u"Other");
    // The entry with the action is gone, so there is no title and text left to match against, and
    // S_FALSE reports that nothing was removed.
    EXPECT_EQ(centre->removeNotificationsLikeAction(action.get()), S_FALSE);
    EXPECT_EQ(centre->entryCount(), 1u);
}

} // namespace
} // namespace vm
