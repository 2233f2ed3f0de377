// The notification centre's list over a small registered context that
// holds the settings and hears the centre's announcements: the limit, the
// replacements, the copies, the new project, and the stored form with
// streams that claim more than they hold.
#include "applications/app/context/application_context.h"
#include "applications/app/members/notification_center.h"
#include "applications/app/members/tests/member_test_support.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/tasks/application_context_registry.h"
#include "platform/little_endian.h"
#include "platform/threading.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

using testing::countOf;

// Hands out its settings and keeps every event broadcast through it, with
// the index an addition announces.
class ListeningContext final : public ComObject<ListeningContext, IApplicationContext, IAppEventListener> {
public:
    HRESULT pumpApplication() override { return S_OK; }
    HRESULT shutdownApplicationContext() override { return S_OK; }
    HRESULT getTaskExecutor(ITaskExecutor**) override { return E_FAIL; }
    HRESULT getObjectCache(IObjectCache**) override { return E_FAIL; }
    HRESULT getEntityTypeRegistry(IEntityTypeRegistry**) override { return E_FAIL; }
    std::uint32_t getMainThreadId() override { return 1; }
    HRESULT getApplicationSettings(IPropertySet** out) override
    {
        // A test can reset `settings` to play a context without any; otherwise the caller gets a
        // reference of its own.
        if (!settings)
            return E_FAIL;
        *out = Holder<IPropertySet>(settings).detach();
        return S_OK;
    }
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        codes.push_back(code);
        // Only the addition event is read as carrying an index. The value is copied during the
        // call, so the sender's data need not outlive it.
        if (code == kAppEventNotificationAdded)
            addedIndexes.push_back(*static_cast<std::int32_t*>(data));
        return S_OK;
    }

    Holder<IPropertySet> settings;
    std::vector<std::uint32_t> codes;
    std::vector<std::int32_t> addedIndexes;
};

class NotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        context = Holder<ListeningContext>(new ListeningContext);
        ASSERT_EQ(createPropertySet(context->settings.put()), S_OK);
        // The context must be registered for the centre's announcements to reach `codes`, and its
        // settings are filled in before that, so the centre can't meet a context without them.
        ASSERT_EQ(registerApplicationContext(context.get()), S_OK);
        ASSERT_EQ(createNotificationCenter(itf.put()), S_OK);
        // The interface holder owns the object; this plain pointer gives the tests the concrete
        // class and is valid only as long as `itf`.
        centre = static_cast<NotificationCenter*>(itf.get());
    }
    // Takes the context out of the registry, so the next test does not start with this one's.
    void TearDown() override { registerApplicationContext(nullptr); }

    StringHolder text(const std::u16string& value)
    {
        StringHolder holder;
        EXPECT_EQ(setString(holder, value.c_str()), S_OK);
        return holder;
    }
    // Adds an entry with a fixed button text and queue 1, which later checks rely on. The
    // temporary string holders live until the whole call expression ends, so the raw pointers
    // passed on stay valid throughout it. With the default id the centre makes up a new one for
    // each entry.
    HRESULT add(std::int32_t kind, const std::u16string& message, std::uint32_t flags = 0, const GUID& id = GUID_NULL,
                const std::u16string& title = u"Title", ITask* action = nullptr)
    {
        return centre->addNotification(kind, text(title).get(), text(message).get(), flags, action,
                                       text(u"Button").get(), 1, id);
    }
    // Lists the messages in list order. An entry without a message shows as "-", which keeps it
    // apart from one whose message is an empty string.
    std::vector<std::u16string> messages()
    {
        std::vector<NotificationEntry> entries;
        EXPECT_EQ(centre->getNotifications(&entries), S_OK);
        std::vector<std::u16string> out;
        for (const NotificationEntry& entry : entries)
            out.emplace_back(entry.message ? stringText(entry.message) : u"-");
        return out;
    }
    // Builds the expected messages from letters and then adds `then`: numbered(0, 1, {u"ml"})
    // gives ma, mb, ml. When `last` is below `first` only `then` remains, as for a limit of 1.
    std::vector<std::u16string> numbered(int first, int last, std::vector<std::u16string> then = {})
    {
        std::vector<std::u16string> out;
        for (int i = first; i <= last; ++i)
            out.push_back(u"m" + std::u16string(1, char16_t(u'a' + i)));
        out.insert(out.end(), then.begin(), then.end());
        return out;
    }

    Holder<ListeningContext> context;
    Holder<INotificationCenter> itf;
    NotificationCenter* centre = nullptr;
};

TEST_F(NotificationCenterTest, AtTheLimitTheNewestEntryMakesRoom)
{
    const struct {
        bool set;
        std::int32_t maximum;
        std::vector<std::u16string> expected; // after twelve additions, ma to ml
    } cases[] = {
        // The default of 10: the first nine stay, the last addition follows.
        {false, 10, {}},
        {true, 3, {}},
        // 0 keeps one entry, each addition replacing the one before.
        {true, 0, {u"ml"}},
        // A negative limit never evicts.
        {true, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maximum);
        ASSERT_EQ(centre->clearNotifications(), S_OK);
        // The first row leaves the setting absent so that the default applies. It has to run
        // first, because the later rows write the setting and nothing removes it again.
        if (c.set) {
            ASSERT_EQ(context->settings->SetInt32(u"MaxNotificationItems", c.maximum), S_OK);
        }
        // With a limit of 3, ma, mb and mc fill the list, then md takes the place of mc, me that
        // of md, and so on, leaving ma, mb, ml.
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(add(0, u"m" + std::u16string(1, char16_t(u'a' + i))), S_OK);
        std::vector<std::u16string> expected = c.expected;
        // The limit counts the new entry, so one place fewer is left for old ones: a limit of 10
        // keeps indexes 0 to 8 (ma to mi) and then ml.
        if (c.maximum > 0)
            expected = numbered(0, c.maximum - 2, {u"ml"});
        if (c.maximum < 0)
            expected = numbered(0, 11);
        EXPECT_EQ(messages(), expected);
    }
    // Each addition announced the change, then the new entry's index.
    context->codes.clear();
    context->addedIndexes.clear();
    // Clearing comes after the log was emptied, so its own announcement is the first of the five
    // codes, followed by two for each addition. The limit is still -1 here, so no eviction plays a
    // part.
    ASSERT_EQ(centre->clearNotifications(), S_OK);
    ASSERT_EQ(add(0, u"x"), S_OK);
    ASSERT_EQ(add(0, u"y"), S_OK);
    EXPECT_EQ(context->codes, (std::vector<std::uint32_t>{kAppEventNotificationsChanged, kAppEventNotificationsChanged,
                                                          kAppEventNotificationAdded, kAppEventNotificationsChanged,
                                                          kAppEventNotificationAdded}));
    EXPECT_EQ(context->addedIndexes, (std::vector<std::int32_t>{0, 1}));
}

TEST_F(NotificationCenterTest, SameIdOrSameTextsReplaceEarlierEntries)
{
    const GUID fixed{7, 7, 7, {7}};
    ASSERT_EQ(add(0, u"first", 0, fixed), S_OK);
    ASSERT_EQ(add(0, u"dup"), S_OK);
    ASSERT_EQ(add(1, u"dup"), S_OK);
    ASSERT_EQ(add(0, u"dup", 0, GUID_NULL, u"Other title"), S_OK);
    // The entry with the same id is removed and the new one goes to the end, so "second" comes
    // last although "first" was at the front. The three "dup" entries stay, since equal texts
    // alone replace nothing without the flag.
    ASSERT_EQ(add(0, u"second", 0, fixed), S_OK);
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"dup", u"dup", u"dup", u"second"}));
    // Both earlier duplicates of title and message go, the other title stays.
    ASSERT_EQ(add(2, u"dup", kNotifyReplaceSame), S_OK);
    // The kind plays no part in the match: the entries of kinds 0 and 1 both go for one of kind 2.
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"dup", u"second", u"dup"}));

    std::vector<NotificationEntry> entries;
    ASSERT_EQ(centre->getNotifications(&entries), S_OK);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(std::u16string(stringText(entries[0].title)), u"Other title");
    EXPECT_EQ(entries[1].id, fixed);
    // Two separate checks: the fresh id must not be zero, and it must differ from the other fresh
    // one, or adding one entry would replace another.
    EXPECT_NE(entries[0].id, GUID_NULL) << "an all-zero id gets a fresh one";
    EXPECT_NE(entries[0].id, entries[2].id);
    EXPECT_EQ(entries[2].imageIndex, 77u);
    EXPECT_EQ(entries[2].flags, kNotifyReplaceSame);
    EXPECT_EQ(entries[2].actionQueue, 1);
    EXPECT_EQ(std::u16string(stringText(entries[2].buttonText)), u"Button");
    // Only a loaded entry brings a saved word with it; one added here starts at 0.
    EXPECT_EQ(entries[2].savedWord, 0u);

    // An id that is not there still announces a change.
    context->codes.clear();
    EXPECT_EQ(centre->removeNotification(GUID{1, 2, 3, {}}), S_OK);
    EXPECT_EQ(context->codes, std::vector<std::uint32_t>{kAppEventNotificationsChanged});
    EXPECT_EQ(centre->getNotifications(nullptr), E_POINTER);
}

TEST_F(NotificationCenterTest, TheMostSevereIsTheFirstOfTheHighestSeverity)
{
    // Each row gives the kinds in order of addition and the index of the expected entry. In {1, 3,
    // 3} the two entries of kind 3 tie and the earlier wins, and {5, 7} shows the same tie between
    // unknown kinds.
    const struct {
        std::vector<std::int32_t> kinds;
        std::size_t expected;
    } cases[] = {
        {{1, 3, 3}, 1},
        {{0, 5}, 0}, // kind 0 (severity 1) beats an unknown kind (0)
        {{5, 7}, 0},
        {{2, 0, 2, 1}, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(centre->clearNotifications(), S_OK);
        for (std::size_t i = 0; i < c.kinds.size(); ++i)
            ASSERT_EQ(add(c.kinds[i], u"m" + std::u16string(1, char16_t(u'0' + i))), S_OK);
        // The messages are numbered m0, m1 and so on, so the text tells which of several entries
        // of the same kind was chosen.
        NotificationEntry severe, newest;
        ASSERT_EQ(centre->getMostSevereNotification(&severe), S_OK);
        EXPECT_EQ(std::u16string(stringText(severe.message)), u"m" + std::u16string(1, char16_t(u'0' + c.expected)));
        ASSERT_EQ(centre->getNewestNotification(&newest), S_OK);
        // The newest entry is the last one added, whatever its severity.
        EXPECT_EQ(newest.kind, c.kinds.back());
    }
    ASSERT_EQ(centre->clearNotifications(), S_OK);
    // An empty list is answered with a failure and not with a blank entry.
    NotificationEntry none;
    EXPECT_EQ(centre->getMostSevereNotification(&none), E_FAIL);
    EXPECT_EQ(centre->getNewestNotification(&none), E_FAIL);
}

TEST_F(NotificationCenterTest, ANewProjectDropsOnlyTheFlaggedEntries)
{
    IAppEventListener* listener = borrowInterface<IAppEventListener>(itf.get());
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(add(0, u"a", kNotifyDropWithProject), S_OK);
    ASSERT_EQ(add(0, u"b"), S_OK);
    // The flag against dismissing does not protect an entry from being dropped with the project.
    ASSERT_EQ(add(0, u"c", kNotifyDropWithProject | kNotifyNoDismiss), S_OK);
    context->codes.clear();
    EXPECT_EQ(listener->onAppEvent(kAppEventProjectOpened, nullptr), S_OK);
    EXPECT_EQ(messages().size(), 3u) << "only a new project drops entries";
    EXPECT_EQ(listener->onAppEvent(kAppEventNewProjectReady, nullptr), S_OK);
    EXPECT_EQ(messages(), std::vector<std::u16string>{u"b"});
    // Two entries went, yet the change is announced once for the whole removal.
    EXPECT_EQ(context->codes, std::vector<std::uint32_t>{kAppEventNotificationsChanged});
    // Nothing flagged: nothing announced.
    context->codes.clear();
    EXPECT_EQ(listener->onAppEvent(kAppEventNewProjectReady, nullptr), S_OK);
    EXPECT_TRUE(context->codes.empty());
}

TEST_F(NotificationCenterTest, CopiesHoldReferencesAndClearingLetsGoOfEverything)
{
    Holder<IPropertySet> action;
    ASSERT_EQ(createPropertySet(action.put()), S_OK); // any object serves as the action
    ASSERT_EQ(
        centre->addNotification(0, nullptr, nullptr, 0, reinterpret_cast<ITask*>(action.get()), nullptr, 0, GUID_NULL),
        S_OK);
    // One reference is the test's holder, the other belongs to the stored entry.
    EXPECT_EQ(countOf(action.get()), 2u);
    {
        std::vector<NotificationEntry> entries;
        ASSERT_EQ(centre->getNotifications(&entries), S_OK);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].action.get(), action.get());
        // A null title stays null and is not turned into an empty string.
        EXPECT_EQ(entries[0].title.get(), nullptr);
        // The copied entry holds a third reference, so a caller may go on using its copy after the
        // list has changed.
        EXPECT_EQ(countOf(action.get()), 3u);
    }
    context->codes.clear();
    EXPECT_EQ(centre->clearNotifications(), S_OK);
    // The copies went with the block above, so only the entry's reference was left to release, and
    // the test's own remains.
    EXPECT_EQ(countOf(action.get()), 1u);
    EXPECT_EQ(centre->entryCount(), 0u);
    EXPECT_EQ(context->codes, std::vector<std::uint32_t>{kAppEventNotificationsChanged});
}

// --- The stored form ---

// Little-endian bytes of one stored entry.
void appendEntry(std::vector<std::uint8_t>& bytes, std::uint32_t data1, std::int32_t kind, std::uint32_t image,
                 const std::u16string& message, std::uint32_t saved, std::int64_t claimedUnits = -1)
{
    // An entry is 16 bytes of id, 4 of kind, 4 of image index, a 16-byte marker, 4 of message
    // length, the message, and 4 of saved word. That is 48 bytes plus 2 for each unit, so "abc"
    // takes 54.
    const auto put32 = [&](std::uint32_t v) {
        std::uint8_t b[4];
        storeLe32(b, v);
        bytes.insert(bytes.end(), b, b + 4);
    };
    put32(data1);
    // Fills up the id after its first four bytes, so entries differ in their ids only by `data1`.
    bytes.insert(bytes.end(), 12, 0x11);
    put32(static_cast<std::uint32_t>(kind));
    put32(image);
    bytes.insert(bytes.end(), 16, 0xAB); // the marker is not checked
    // The length counts UTF-16 units, not bytes. A claimed value replaces only this number and
    // leaves the message bytes as they are. The parameter is 64 bits wide so that -1 for "the true
    // length" can't be confused with a claim of 0xFFFFFFFF.
    put32(static_cast<std::uint32_t>(claimedUnits < 0 ? static_cast<std::int64_t>(message.size()) : claimedUnits));
    // Units go out low byte first and without a terminator.
    for (char16_t unit : message) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    put32(saved);
}

// The 64-bit count that opens the stored form; entries are appended after it.
std::vector<std::uint8_t> countBytes(std::uint64_t count)
{
    std::vector<std::uint8_t> bytes(8);
    storeLe64(bytes.data(), count);
    return bytes;
}

// The stream is a local object over the given bytes, so the centre must be done with it when the
// call returns.
HRESULT loadBytes(NotificationCenter* centre, const std::vector<std::uint8_t>& bytes)
{
    ReadOnlyMemoryStream stream;
    setReadOnlyMemoryStreamBuffer(stream, bytes.data(), bytes.size());
    return centre->loadNotifications(&stream);
}

// Returns what the centre writes. Saving leaves the stream's position behind the data, so it is
// moved back to the start before reading.
std::vector<std::uint8_t> savedBytes(NotificationCenter* centre)
{
    Holder<IStream> stream;
    EXPECT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    EXPECT_EQ(centre->saveNotifications(stream.get()), S_OK);
    std::uint64_t size = 0;
    EXPECT_EQ(IStream_Size(stream.get(), &size), S_OK);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    std::uint32_t got = 0;
    EXPECT_EQ(stream->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &got), S_OK);
    return bytes;
}

TEST_F(NotificationCenterTest, SavedEntriesLoadBackWithoutTitlesFlagsOrActions)
{
    Holder<IPropertySet> action;
    ASSERT_EQ(createPropertySet(action.put()), S_OK);
    ASSERT_EQ(add(0, u"plain"), S_OK);
    ASSERT_EQ(add(3, u"", kNotifyNoDismiss, GUID_NULL, u"T", reinterpret_cast<ITask*>(action.get())), S_OK);
    ASSERT_EQ(centre->addNotification(5, nullptr, nullptr, 0, nullptr, nullptr, 0, GUID_NULL), S_OK);
    std::vector<NotificationEntry> before;
    ASSERT_EQ(centre->getNotifications(&before), S_OK);
    const std::vector<std::uint8_t> bytes = savedBytes(centre);
    // 8 bytes of count, 48 fixed bytes for each of three entries and 10 for the five units of
    // "plain", 162 in all. The empty and the absent message add nothing.
    ASSERT_EQ(bytes.size(), 8u + 3 * 48 + 2 * 5);
    EXPECT_EQ(loadLe64(bytes.data()), 3u);
    // The marker of the first entry follows the count (8) and its id, kind and image index (16 + 4
    // + 4 = 24).
    EXPECT_EQ(std::memcmp(bytes.data() + 8 + 24, &ITask::IID_, 16), 0) << "the task interface's id as a marker";

    // A second, empty centre is used because loading into the first would keep titles and flags of
    // the entries already there.
    Holder<INotificationCenter> otherItf;
    ASSERT_EQ(createNotificationCenter(otherItf.put()), S_OK);
    auto* other = static_cast<NotificationCenter*>(otherItf.get());
    context->codes.clear();
    ASSERT_EQ(loadBytes(other, bytes), S_OK);
    EXPECT_TRUE(context->codes.empty()) << "loading announces nothing";
    std::vector<NotificationEntry> after;
    ASSERT_EQ(other->getNotifications(&after), S_OK);
    ASSERT_EQ(after.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(after[i].id, before[i].id);
        EXPECT_EQ(after[i].kind, before[i].kind);
        EXPECT_EQ(after[i].imageIndex, before[i].imageIndex);
        EXPECT_EQ(after[i].savedWord, 0u);
        // New places start with nothing of their own.
        EXPECT_EQ(after[i].title.get(), nullptr);
        EXPECT_EQ(after[i].action.get(), nullptr);
        EXPECT_EQ(after[i].buttonText.get(), nullptr);
        EXPECT_EQ(after[i].flags, 0u);
        EXPECT_EQ(after[i].actionQueue, 0);
    }
    EXPECT_EQ(std::u16string(stringText(after[0].message)), u"plain");
    EXPECT_EQ(after[1].message.get(), nullptr) << "an empty message is stored as none";
    // Kind 5 is unknown and has image index 0, which is read back from the stream like the others.
    EXPECT_EQ(after[2].imageIndex, 0u);
    // Saving the loaded list gives identical bytes: turning the empty message into none makes no
    // difference to the stored form.
    EXPECT_EQ(savedBytes(other), bytes);
}

TEST_F(NotificationCenterTest, LoadingOverwritesThePlacesFromTheFrontAndKeepsTheSavedWord)
{
    Holder<IPropertySet> action;
    ASSERT_EQ(createPropertySet(action.put()), S_OK);
    // The three entries have equal texts but neither the replacing flag nor a shared id, so they
    // stay side by side.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(add(1, u"old", kNotifyNoDismiss, GUID_NULL, u"Kept", reinterpret_cast<ITask*>(action.get())), S_OK);
    // The test's reference and one for each of the three entries.
    EXPECT_EQ(countOf(action.get()), 4u);
    std::vector<std::uint8_t> two = countBytes(2);
    appendEntry(two, 41, 2, 77, u"new", 0xDEADBEEF);
    appendEntry(two, 42, 0, 80, u"", 5);
    ASSERT_EQ(loadBytes(centre, two), S_OK);
    std::vector<NotificationEntry> entries;
    ASSERT_EQ(centre->getNotifications(&entries), S_OK);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id.Data1, 41u);
    EXPECT_EQ(std::u16string(stringText(entries[0].message)), u"new");
    EXPECT_EQ(entries[0].savedWord, 0xDEADBEEFu);
    // The stored form has no title, so the one already in this place remains beside the new id and
    // message. The flags checked next stay for the same reason.
    EXPECT_EQ(std::u16string(stringText(entries[0].title)), u"Kept");
    EXPECT_EQ(entries[0].flags, kNotifyNoDismiss);
    EXPECT_EQ(entries[1].kind, 0);
    EXPECT_EQ(entries[1].savedWord, 5u);
    // The copies hold references to the action too and must go before the count is read.
    entries.clear();
    // The test's holder and the two remaining places make 3.
    EXPECT_EQ(countOf(action.get()), 3u) << "the third place went with its action";
    // The saved word goes out as it came in.
    const std::vector<std::uint8_t> again = savedBytes(centre);
    // The saved word of the first entry starts after the count (8), the id, kind, image index and
    // marker (40), the length (4) and the three units of "new" (6), so at byte 58. Its four bytes
    // are 0xDEADBEEF with the lowest first.
    EXPECT_EQ(std::vector<std::uint8_t>(again.begin() + 8 + 40 + 4 + 6, again.begin() + 8 + 40 + 4 + 10),
              (std::vector<std::uint8_t>{0xEF, 0xBE, 0xAD, 0xDE}));
}

// Answers everything but its size, as a stream that produces its data does.
class SizelessStream final : public ComObject<SizelessStream, IStream> {
public:
    explicit SizelessStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // Hands out at most what is left and answers S_FALSE when that is less than was asked for.
    // `at_` never passes the end, so the subtraction can't wrap. At the end nothing is copied, and
    // the read count, if wanted, is 0.
    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) override
    {
        const std::uint64_t n = std::min<std::uint64_t>(size, bytes_.size() - at_);
        if (n)
            std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        if (read)
            *read = static_cast<std::uint32_t>(n);
        return n < size ? S_FALSE : S_OK;
    }
    HRESULT Write(const void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Seek(std::int64_t, std::uint32_t, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT Commit(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    // This refusal is what hides the size, and Seek refuses as well, so the length can't be found
    // by going to the end either.
    HRESULT Stat(STATSTG*, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t at_ = 0;
};

TEST_F(NotificationCenterTest, AStreamClaimingMoreThanItHoldsLeavesTheListAsItWas)
{
    // The entry that must survive each failed load. Its id, message and title are all checked, so
    // a load that overwrote just a part of it would show.
    ASSERT_EQ(add(1, u"stays", 0, GUID{5, 0, 0, {}}, u"Own"), S_OK);
    std::vector<std::uint8_t> valid = countBytes(1);
    appendEntry(valid, 1, 0, 80, u"abc", 0);

    // 2^60 entries of 48 bytes are 3 * 2^64 bytes, which wraps to 0 in 64 bits. A check that
    // multiplies the count by the entry size would let this one through.
    std::vector<std::uint8_t> hugeCount = countBytes(std::uint64_t(1) << 60);
    appendEntry(hugeCount, 1, 0, 80, u"abc", 0);
    // Two entries need at least 96 bytes, but only the 54 of one follow the count.
    std::vector<std::uint8_t> oneTooMany = countBytes(2);
    appendEntry(oneTooMany, 1, 0, 80, u"abc", 0);
    // The claim is 2^33 - 2 bytes of message, too many for a 32-bit byte count.
    std::vector<std::uint8_t> hugeLength = countBytes(1);
    appendEntry(hugeLength, 1, 0, 80, u"abc", 0, 0xFFFFFFFFu);
    std::vector<std::uint8_t> lengthPastTheEnd = countBytes(1);
    appendEntry(lengthPastTheEnd, 1, 0, 80, u"abc", 0, 6); // 12 bytes claimed, 10 left
    // The second entry's length claims what the first entry's bytes and
    // its own could only hold together.
    std::vector<std::uint8_t> secondTooLong = countBytes(2);
    appendEntry(secondTooLong, 1, 0, 80, u"abc", 0);
    // 30 units are 60 bytes with only 10 left. The first entry's 54 and those 10 would cover them,
    // so the claim must be measured against what is left and not against the whole stream.
    appendEntry(secondTooLong, 2, 0, 80, u"abc", 0, 30);
    const struct {
        const char* name;
        const std::vector<std::uint8_t>* bytes;
        // Cutting 6 bytes from the valid stream leaves 48 after the count, just enough for one
        // entry by its fixed size, so the count passes. Then 4 bytes remain for a message of 6,
        // which gives E_INVALIDARG. Cutting only 4 leaves the message whole, and the missing saved
        // word fails as a read with E_FAIL.
        std::size_t keep; // bytes kept of it
        HRESULT expected;
    } cases[] = {
        {"count of 2^60", &hugeCount, hugeCount.size(), E_INVALIDARG},
        {"one entry more than there is room for", &oneTooMany, oneTooMany.size(), E_INVALIDARG},
        {"length 2^32 - 1", &hugeLength, hugeLength.size(), E_INVALIDARG},
        {"length past the end", &lengthPastTheEnd, lengthPastTheEnd.size(), E_INVALIDARG},
        {"second entry's length", &secondTooLong, secondTooLong.size(), E_INVALIDARG},
        {"cut in the count", &valid, 5, E_FAIL},
        {"cut in the message", &valid, valid.size() - 6, E_INVALIDARG},
        {"cut before the saved word", &valid, valid.size() - 4, E_FAIL},
        {"empty", &valid, 0, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes(c.bytes->begin(), c.bytes->begin() + c.keep);
        EXPECT_EQ(loadBytes(centre, bytes), c.expected);
        // A stream that cannot tell its size reads until it runs dry.
        Holder<IStream> sizeless(new SizelessStream(bytes));
        // Without a size there is nothing to hold a false count or length against, and it may show
        // only when a read comes up short. That is why E_FAIL is accepted beside the row's own
        // result.
        const HRESULT unsized = centre->loadNotifications(sizeless.get());
        EXPECT_TRUE(unsized == E_FAIL || unsized == c.expected) << std::hex << unsized;
        std::vector<NotificationEntry> entries;
        ASSERT_EQ(centre->getNotifications(&entries), S_OK);
        // Checked after both loads of each row. The same centre serves all rows, so anything left
        // by a failed load would also show in the ones that follow.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].id, (GUID{5, 0, 0, {}}));
        EXPECT_EQ(std::u16string(stringText(entries[0].message)), u"stays");
        EXPECT_EQ(std::u16string(stringText(entries[0].title)), u"Own");
    }
    // Comes after the failing rows because it succeeds and takes away the entry they compare
    // against.
    EXPECT_EQ(loadBytes(centre, countBytes(0)), S_OK);
    EXPECT_EQ(centre->entryCount(), 0u) << "a stored empty list empties the list";
    EXPECT_EQ(centre->loadNotifications(nullptr), E_POINTER);
}

// Threads: run under ThreadSanitizer in CI. Loads replace the list while
// another thread adds to it.
TEST_F(NotificationCenterTest, LoadingTakesTheLockAgainstAdditions)
{
    std::vector<std::uint8_t> bytes = countBytes(2);
    appendEntry(bytes, 1, 0, 80, u"one", 0);
    appendEntry(bytes, 2, 1, 76, u"two", 0);
    Event started(true);
    std::thread adder([&] {
        started.set();
        for (int i = 0; i < 200; ++i) {
            NotificationContent content;
            content.kind = 2;
            // A failed addition ends the thread early without failing the test, which checks the
            // loads and the final list.
            if (FAILED(centre->appendEntry(content)))
                break;
        }
    });
    // Waits until the thread is running, so that the loads have a chance to overlap with its
    // additions.
    ASSERT_EQ(started.wait(60000), WaitResult::Signalled);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(loadBytes(centre, bytes), S_OK);
    adder.join();
    // Additions may have landed after the last load in the loop. With the thread joined, one more
    // load cuts the list back to the two stored entries, and the result no longer depends on
    // timing.
    ASSERT_EQ(loadBytes(centre, bytes), S_OK);
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"one", u"two"}));
}

} // namespace
} // namespace vm
