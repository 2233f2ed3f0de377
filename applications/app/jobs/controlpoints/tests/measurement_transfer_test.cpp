// The drag-and-drop edits over a context holding a real store: what each
// edit leaves in the store, that it is one undo step, and what it refuses.
#include "applications/app/context/member_interfaces.h"
#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/app/jobs/controlpoints/measurement_transfer.h"
#include "applications/core/tasks/task_executor.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vm {
namespace {

using namespace context_testing;
using testing_support::ListenerProbe;

// A centre that keeps the texts of the notifications added to it.
class TextRecorder final : public ComObject<TextRecorder, INotificationCenter> {
public:
    HRESULT addNotification(std::int32_t, IString*, IString* message, std::uint32_t, ITask*, IString*, std::int32_t,
                            const GUID&) override
    {
        // A null message is stored as an empty text, so the notification still counts as an entry
        // when a test compares the whole list.
        texts.emplace_back(stringText(message) ? stringText(message) : u"");
        return S_OK;
    }
    HRESULT removeNotification(const GUID&) override { return S_OK; }
    HRESULT runNotificationAction(const GUID&) override { return E_FAIL; }
    HRESULT removeNotificationsLikeAction(IUnknown*) override { return S_FALSE; }
    HRESULT clearNotifications() override { return S_OK; }
    HRESULT saveNotifications(IStream*) override { return E_NOTIMPL; }
    HRESULT loadNotifications(IStream*) override { return E_NOTIMPL; }
    std::vector<std::u16string> texts;
};

struct CentreShell final : ShellService {
    // The caller gets a pointer to the same recorder that the shell holds, so what is posted
    // through the context ends up in the texts that notices() reads.
    HRESULT createNotificationCenter(INotificationCenter** out) override
    {
        *out = Holder<INotificationCenter>(centre.get()).detach();
        return S_OK;
    }
    Holder<TextRecorder> centre{new TextRecorder};
};

// addPoint() and measure() write straight to the store, not through the executor, so they leave no
// undo step. CanUndo() therefore speaks only for the edit under test.
class MeasurementTransferTest : public ContextFixture {
protected:
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.log = &log;
        options.services = ContextServices::of(services);
        // This has to follow the assignment of the whole services struct, which would otherwise
        // overwrite the recording shell.
        options.services.shell = &shell;
        ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
        context = static_cast<ApplicationContext*>(holder.get());
        ASSERT_EQ(createControlPointStore(data.put()), S_OK);
        // Both holders refer to one object: data as it was created, store as the interface that
        // the helpers and the context use.
        store = Holder<IControlPointStore>(static_cast<IControlPointStore*>(data.get()));
        ASSERT_EQ(context->setDocument(context->documentRoot(), store.get()), S_OK);
        ASSERT_EQ(context->addAppEventListener(listener.get()), S_OK);
        ASSERT_EQ(context->getTaskExecutor(main.put()), S_OK);
        // Work queued by the setup gets its turn here, and the codes it raised are dropped, so a
        // test starts from a settled context.
        for (int i = 0; i < 3; ++i)
            (void)context->pumpApplication();
        listener->codes.clear();
    }
    std::int32_t addPoint()
    {
        // Stays -1 if the call fails, since EXPECT_EQ reports the failure but does not leave the
        // function.
        std::int32_t id = -1;
        EXPECT_EQ(addNewControlPoint(store.get(), &id, nullptr, -1, 0xFFFFFFFFu), S_OK);
        return id;
    }
    // The measurement's id.
    std::int32_t measure(std::int32_t pointId, std::uint32_t input, bool suggested = false, float x = 0.1f)
    {
        // The store wants the point's index in a measurement while the tests hold ids, so the
        // index is looked up anew for each call.
        const std::int32_t index = store->findControlPointById(pointId);
        // Only x varies between measurements; the tests give each its own x to tell afterwards
        // which one ended up where.
        ImageMeasurement m{x, 0.2f, {1, 1}, 0, index, 0};
        ImageMeasurement* added = nullptr;
        EXPECT_EQ(store->addMeasurement(input, &m, &added, suggested, -1), S_OK);
        return added ? added->id : -1;
    }
    // A set entry per (point, image) the point measures.
    Holder<IMeasurementSet> setOf(std::vector<std::pair<std::int32_t, std::uint32_t>> keys)
    {
        Holder<IMeasurementSet> set;
        EXPECT_EQ(createMeasurementSet(set.put()), S_OK);
        for (auto [point, image] : keys) {
            // The defined measurement is tried first and the suggestion only if there is none.
            // Each pair must name a measurement that exists, or a negative id would be cast to
            // unsigned as the key.
            std::int32_t id = measurementIdOfPoint(store.get(), point, image, false);
            if (id < 0)
                id = measurementIdOfPoint(store.get(), point, image, true);
            // The entry is keyed by measurement id and carries the image and the point's id, not
            // its index.
            EXPECT_EQ(
                set->add(static_cast<std::uint32_t>(id), MeasurementValues{image, static_cast<std::uint32_t>(point)}),
                S_OK);
        }
        return set;
    }
    // Per point: its defined and suggested images with x, its rejected
    // images.
    std::string dump()
    {
        // One row per point in store order. "|3@13,|r1r2" reads as no defined measurement, a
        // suggestion in image 3 with x 0.13, and images 1 and 2 rejected.
        std::string out;
        for (std::uint32_t i = 0; i < store->getControlPointCount(); ++i) {
            const ControlPoint* p = store->controlPointAt(i);
            for (const PointMeasurementList* list : {p->measurements, p->suggested}) {
                std::vector<std::string> entries;
                // A point may have no list at all; it then prints like an empty one, because the
                // bar is added either way.
                for (std::uint32_t e = 0; list && e < list->count; ++e)
                    entries.push_back(std::to_string(list->entries()[e].inputId) + "@" +
                                      std::to_string(static_cast<int>(list->entries()[e].x * 100)));
                // Sorting makes the text independent of the order in which a list stores its
                // entries. Rejected images are printed in the store's own order.
                std::sort(entries.begin(), entries.end());
                for (const std::string& e : entries)
                    out += e + ",";
                out += "|";
            }
            for (std::uint32_t r : store->getSuggestionState(i)->rejectedImages)
                out += "r" + std::to_string(r);
            out += "\n";
        }
        return out;
    }
    // The edits only queue their work, so a test must call this before it looks at the store or
    // the notices.
    void run()
    {
        (void)main->RunPending();
        (void)context->pumpApplication();
    }
    std::vector<std::u16string> notices()
    {
        std::vector<std::u16string> out;
        // Swapping empties the recorder, so each call returns just the texts posted since the
        // previous one.
        out.swap(shell.centre->texts);
        return out;
    }

    CentreShell shell;
    Holder<IControlPointStoreData> data;
    Holder<IControlPointStore> store;
    Holder<ListenerProbe> listener{new ListenerProbe};
    Holder<ITaskExecutor> main;
};

// A's defined measurements move to B; B's suggestion in image 2 goes (and
// is rejected there); A's own suggestion and B's measurement already in
// the set stay where they are. One Undo gives the store back.
TEST_F(MeasurementTransferTest, TransferMovesDefinedMeasurementsAndReplacesSuggestions)
{
    const std::int32_t a = addPoint();
    const std::int32_t b = addPoint();
    measure(a, 1, false, 0.11f);
    measure(a, 2, false, 0.12f);
    measure(a, 3, true, 0.13f);
    measure(b, 2, true, 0.22f);
    measure(b, 4, false, 0.24f);
    const std::string before = dump();
    // The pair of a and 3 resolves to a suggestion, and the pair of b and 4 already belongs to the
    // target; neither may move.
    ASSERT_EQ(transferMeasurements(context, setOf({{a, 1}, {a, 2}, {a, 3}, {b, 4}}).get(), b), S_OK);
    EXPECT_EQ(dump(), before) << "nothing changes before the main queue runs";
    run();
    // In image 2 the target now shows x 12, which came from A, in place of its own suggestion with
    // x 22. A has lost images 1 and 2 and lists both as rejected.
    EXPECT_EQ(dump(), "|3@13,|r1r2\n1@11,2@12,4@24,||r2\n");
    EXPECT_TRUE(notices().empty());
    ASSERT_EQ(main->Undo(), S_OK);
    // Each text is cut at its own first "r"; where there is none, find gives npos and the whole
    // text is compared.
    EXPECT_EQ(dump().substr(0, dump().find('r')), before.substr(0, before.find('r')));
    EXPECT_FALSE(main->CanUndo()) << "the transfer was one history step";
}

// An image the target already measures is skipped and reported; when that
// leaves nothing to do the history gains no step, but the report stays.
TEST_F(MeasurementTransferTest, DuplicatesAreReportedAndAnAllDuplicateTransferAddsNoHistoryStep)
{
    const std::int32_t a = addPoint();
    const std::int32_t b = addPoint();
    measure(a, 1, false, 0.11f);
    measure(a, 2, false, 0.12f);
    measure(b, 1, false, 0.21f);

    ASSERT_EQ(transferMeasurements(context, setOf({{a, 1}}).get(), b), S_OK);
    run();
    // The one entry was a duplicate, so A keeps its measurement in image 1 and no step is
    // recorded.
    EXPECT_FALSE(main->CanUndo());
    EXPECT_EQ(notices(), std::vector<std::u16string>{u"Duplicate measurement has been ignored."});
    EXPECT_EQ(dump(), "1@11,2@12,||\n1@21,||\n");

    ASSERT_EQ(transferMeasurements(context, setOf({{a, 1}, {a, 2}}).get(), b), S_OK);
    run();
    // Image 1 is skipped again but image 2 moves, so a duplicate does not hold back the rest of
    // the set.
    EXPECT_EQ(dump(), "1@11,||r2\n1@21,2@12,||\n");
    // The wording follows the number skipped, not the size of the set: two entries, one duplicate,
    // singular text.
    EXPECT_EQ(notices(), std::vector<std::u16string>{u"Duplicate measurement has been ignored."});
    EXPECT_TRUE(main->CanUndo());

    // Two duplicates: the plural text.
    const std::int32_t c = addPoint();
    measure(c, 1);
    measure(c, 2);
    // The target measures images 1 and 2 by now, the second thanks to the transfer above, so both
    // entries are duplicates.
    ASSERT_EQ(transferMeasurements(context, setOf({{c, 1}, {c, 2}}).get(), b), S_OK);
    run();
    EXPECT_EQ(notices(), std::vector<std::u16string>{u"Duplicate measurements have been ignored."});
}

TEST_F(MeasurementTransferTest, RefusalsSubmitNothing)
{
    const std::int32_t a = addPoint();
    measure(a, 1);
    measure(a, 2, true);
    const std::string before = dump();
    // No point has this id, so the target cannot be found.
    EXPECT_EQ(transferMeasurements(context, setOf({{a, 1}}).get(), a + 100), E_UNEXPECTED);
    EXPECT_EQ(transferMeasurements(context, nullptr, a), E_INVALIDARG);
    EXPECT_EQ(transferMeasurements(AppServices{}, setOf({{a, 1}}).get(), a), E_FAIL);
    EXPECT_EQ(splitMeasurementsToNewPoints(AppServices{}, setOf({{a, 1}}).get()), E_FAIL);
    EXPECT_EQ(createPointFromMeasurements(AppServices{}, setOf({{a, 1}}).get()), E_FAIL);
    // A set whose entries no longer exist leaves the final addition
    // without items.
    Holder<IMeasurementSet> gone;
    ASSERT_EQ(createMeasurementSet(gone.put()), S_OK);
    // Point a exists but does not measure image 5; the next entry names a measured image but an
    // unknown point. Neither leads to a measurement.
    ASSERT_EQ(gone->add(999, MeasurementValues{5, static_cast<std::uint32_t>(a)}), S_OK);
    ASSERT_EQ(gone->add(998, MeasurementValues{1, static_cast<std::uint32_t>(a + 100)}), S_OK);
    EXPECT_EQ(createPointFromMeasurements(context, gone.get()), E_FAIL);
    // The queue is run before the checks because a task submitted by mistake would not show in the
    // store until then.
    run();
    EXPECT_EQ(dump(), before);
    EXPECT_FALSE(main->CanUndo());
    EXPECT_TRUE(notices().empty());
}

// Three defined measurements become three points; the suggestion in the
// set stays with its point.
TEST_F(MeasurementTransferTest, SplitMakesAPointOfEachDefinedMeasurement)
{
    const std::int32_t a = addPoint();
    measure(a, 1, false, 0.11f);
    measure(a, 2, false, 0.12f);
    measure(a, 3, false, 0.13f);
    measure(a, 4, true, 0.14f);
    const std::string before = dump();
    ASSERT_EQ(splitMeasurementsToNewPoints(context, setOf({{a, 1}, {a, 2}, {a, 3}, {a, 4}}).get()), S_OK);
    run();
    // The source stays although it has lost all its defined measurements: one old point plus three
    // new ones.
    ASSERT_EQ(store->getControlPointCount(), 4u);
    std::string expected = "|4@14,|";
    std::vector<std::string> points;
    // Index 0 is the source. The images are collected and sorted, so the test does not depend on
    // which new point got which image.
    for (std::uint32_t i = 1; i < 4; ++i) {
        const PointMeasurementList* list = store->controlPointAt(i)->measurements;
        ASSERT_EQ(list->count, 1u);
        points.push_back(std::to_string(list->entries()[0].inputId));
    }
    std::sort(points.begin(), points.end());
    EXPECT_EQ(points, (std::vector<std::string>{"1", "2", "3"}));
    // Only the start of the source's row is compared, which leaves its rejected images out of the
    // check.
    EXPECT_EQ(dump().substr(0, expected.size()), expected);
    ASSERT_EQ(main->Undo(), S_OK);
    EXPECT_EQ(store->getControlPointCount(), 1u);
    // The first 17 characters are "1@11,2@12,3@13,|4": the three defined measurements back on the
    // source, and the start of its suggestion.
    EXPECT_EQ(dump().substr(0, 17), before.substr(0, 17));
    EXPECT_FALSE(main->CanUndo());
}

// Measurements of two points, one a suggestion, move onto one new point;
// the suggestion leaves its source as a suggestion (rejected there).
TEST_F(MeasurementTransferTest, CreatePointGathersMeasurementsOfSeveralPoints)
{
    const std::int32_t a = addPoint();
    const std::int32_t b = addPoint();
    measure(a, 1, false, 0.11f);
    measure(a, 2, false, 0.12f);
    measure(b, 3, true, 0.23f);
    ASSERT_EQ(createPointFromMeasurements(context, setOf({{a, 1}, {b, 3}}).get()), S_OK);
    run();
    ASSERT_EQ(store->getControlPointCount(), 3u);
    // The new point holds 3@23 before the first bar, so B's suggestion has become a defined
    // measurement there. Transfer and split, by contrast, leave suggestions in the set alone.
    EXPECT_EQ(dump(), "2@12,||r1\n||r3\n1@11,3@23,||\n");
    ASSERT_EQ(main->Undo(), S_OK);
    EXPECT_EQ(store->getControlPointCount(), 2u);
    // The last argument picks the kind, so these two lines check that Undo returns A's measurement
    // as defined and B's as a suggestion again.
    EXPECT_EQ(measurementIdOfPoint(store.get(), a, 1, false) >= 0, true);
    EXPECT_EQ(measurementIdOfPoint(store.get(), b, 3, true) >= 0, true);
    EXPECT_FALSE(main->CanUndo());
}

} // namespace
} // namespace vm
