// The measurement commands and the property edits over a context holding a
// real store, run directly (Execute, Undo, Redo).
#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/controlpoints/control_point_commands.h"
#include "applications/app/jobs/controlpoints/control_point_edit_commands.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/document/component/component.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace vm {
namespace {

using namespace context_testing;
using testing_support::ListenerProbe;

// Fixture for the commands on measurements and properties. Most tests take a dump() of the store,
// run a command, and compare dumps after Undo and Redo, next to the event codes and the copied
// measurement events.
class MeasurementCommandsTest : public ContextFixture {
protected:
    void SetUp() override
    {
        start();
        ASSERT_EQ(createControlPointStore(data.put()), S_OK);
        // One object behind two interfaces: data for the modified mark, store for the contents.
        store = Holder<IControlPointStore>(static_cast<IControlPointStore*>(data.get()));
        ASSERT_EQ(context->setDocument(context->documentRoot(), store.get()), S_OK);
        listenerHolder = Holder<ListenerProbe>(new ListenerProbe);
        listener = listenerHolder.get();
        listener->onEvent = [this](std::uint32_t code, void* d) {
            // The event record is copied while the call lasts. Its data may be null, so it is
            // checked before it is read.
            if ((code == kAppEventMeasurementAdded || code == kAppEventMeasurementRemoved) && d)
                measurementEvents.push_back(*static_cast<MeasurementEvent*>(d));
        };
        ASSERT_EQ(context->addAppEventListener(listenerHolder.get()), S_OK);
        // Events caused by the set-up are delivered now and dropped with the clear below, so the
        // first events() of a test starts empty.
        for (int i = 0; i < 3; ++i)
            (void)context->pumpApplication();
        listener->codes.clear();
    }
    // Codes from 0x5800 to 0x58FF since the last call, in order of arrival. The record is emptied
    // with each call.
    std::vector<std::uint32_t> events()
    {
        std::vector<std::uint32_t> out;
        for (std::uint32_t c : listener->codes)
            if (c >= 0x5800 && c <= 0x58FF)
                out.push_back(c);
        listener->codes.clear();
        return out;
    }
    // Returns the id; the index is needed here just to reach the new record and name it. Without a
    // name the point keeps an empty one and is shown under a default.
    std::int32_t addPoint(const char16_t* name = nullptr)
    {
        std::int32_t id = -1;
        std::uint32_t index = 0;
        EXPECT_EQ(addNewControlPoint(store.get(), &id, &index, -1, 0xFFFFFFFFu), S_OK);
        if (name) {
            StringHolder text;
            EXPECT_EQ(setString(text, name), S_OK);
            // The store's field gets its own reference, since the local holder releases the string
            // at the end of the block.
            assignInterface(store->controlPointAt(index)->name, text.get());
        }
        return id;
    }
    // Writes to the store directly and takes the point's index, not its id. The x value can be
    // chosen so that a test can tell entries apart.
    void measure(std::uint32_t pointIndex, std::uint32_t input, bool suggested = false, float x = 0.1f)
    {
        ImageMeasurement m{x, 0.2f, {1, 1}, 0, static_cast<std::int32_t>(pointIndex), 0};
        ASSERT_EQ(store->addMeasurement(input, &m, nullptr, suggested, -1), S_OK);
    }
    // Every point with its lists, names and rejected images, and every
    // image array: equal dumps mean the store came back exactly.
    std::string dump()
    {
        std::string out;
        for (std::uint32_t i = 0; i < store->getControlPointCount(); ++i) {
            const ControlPoint* p = store->controlPointAt(i);
            out += "p" + std::to_string(p->id) + ":";
            // Characters are narrowed to one byte, so names in these tests have to be plain ASCII
            // to be told apart.
            for (const char16_t* n = stringText(p->name); n && *n; ++n)
                out.push_back(static_cast<char>(*n));
            out += ":";
            // The entries stay in list order, because an undo has to return a measurement to its
            // old place in the point's list. The closing bar keeps a defined entry from looking
            // like a suggested one.
            for (const PointMeasurementList* list : {p->measurements, p->suggested}) {
                for (std::uint32_t e = 0; list && e < list->count; ++e)
                    out += std::to_string(list->entries()[e].inputId) + "@" + std::to_string(list->entries()[e].x) +
                           ",";
                out += "|";
            }
            for (std::uint32_t r : store->getSuggestionState(i)->rejectedImages)
                out += "r" + std::to_string(r);
            out += "\n";
        }
        // The image arrays as sets: a removal moves the last measurement
        // into the gap, so their order is not kept.
        std::vector<std::string> measurements;
        // Images 0 to 7 are covered; a measurement in a higher image would be seen through its
        // point's list but not here.
        for (std::uint32_t input = 0; input < 8; ++input)
            for (bool suggested : {false, true}) {
                std::uint32_t count = 0;
                const ImageMeasurement* a = store->getImageMeasurements(input, &count, suggested);
                for (std::uint32_t k = 0; k < count; ++k)
                    measurements.push_back("i" + std::to_string(input) + (suggested ? "s" : "d") +
                                           std::to_string(a[k].id) + "/" + std::to_string(a[k].controlPoint));
            }
        // Sorting makes the dump blind to the order in the image arrays, which a removal followed
        // by an undo may change.
        std::sort(measurements.begin(), measurements.end());
        for (const std::string& m : measurements)
            out += m + " ";
        return out;
    }

    Holder<IControlPointStoreData> data;
    Holder<IControlPointStore> store;
    Holder<ListenerProbe> listenerHolder;
    ListenerProbe* listener = nullptr;
    std::vector<MeasurementEvent> measurementEvents;
};

// A single measurement without a point brings its own point along. Redo has to reuse both ids, or
// later history entries that name them would miss.
TEST_F(MeasurementCommandsTest, SingleFormCreatesAPointAndRedoKeepsTheFirstIds)
{
    addPoint();
    const std::string before = dump();
    ImageMeasurement record{0.25f, -0.125f, {1, 1}, 0, 0, 0};
    Holder<IUndoableCommand> command;
    // The point id -1 asks for a new point; the index inside the record plays no part in that.
    ASSERT_EQ(createAddMeasurementsCommand(command.put(), context, 3, &record, -1), S_OK);
    ASSERT_EQ(command->Execute(), S_OK);
    ASSERT_EQ(store->getControlPointCount(), 2u);
    const std::int32_t pointId = store->controlPointAt(1)->id;
    std::uint32_t n = 0;
    const ImageMeasurement* array = store->getImageMeasurements(3, &n, false);
    ASSERT_EQ(n, 1u);
    const std::int32_t measurementId = array[0].id;
    EXPECT_FLOAT_EQ(array[0].x, 0.25f);
    const std::string after = dump();
    // One Execute reports the measurement first and then sends 0x5801 twice for the new point.
    // Undo sends two events, the point's removal and then the measurement's.
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{0x5806, 0x5801, 0x5801}));

    ASSERT_EQ(command->Undo(), S_OK);
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{0x5802, 0x5807}));
    ASSERT_EQ(command->Redo(), S_OK);
    // Equal dumps cover the ids, the order in the point's list and the coordinates at once.
    EXPECT_EQ(dump(), after);
    EXPECT_EQ(store->controlPointAt(1)->id, pointId);
    EXPECT_EQ(store->getImageMeasurements(3, &n, false)[0].id, measurementId);

    // A point that is measured in the image already, and a point id no
    // point has, are refused by the factory.
    Holder<IUndoableCommand> again;
    // The point has a measurement in image 3 from the Redo above, and a point can be measured once
    // per image.
    EXPECT_EQ(createAddMeasurementsCommand(again.put(), context, 3, &record, pointId), E_UNEXPECTED);
    EXPECT_EQ(createAddMeasurementsCommand(again.put(), context, 3, &record, 999), E_INVALIDARG);
}

TEST_F(MeasurementCommandsTest, ListFormBindsByNameCreatesTheRestAndDropsMeasuredItems)
{
    const std::int32_t tower = addPoint(u"Tower");
    const std::int32_t measured = addPoint(u"Measured");
    // The second point has just a suggestion in image 2, which is enough for a later item on that
    // image to be dropped.
    measure(1, 2, true);
    Holder<IMeasurementList> list;
    ASSERT_EQ(createMeasurementList(list.put()), S_OK);
    StringHolder towerName, newName;
    ASSERT_EQ(setString(towerName, u"tower"), S_OK);
    ASSERT_EQ(setString(newName, u"Chimney"), S_OK);
    // The name differs from "Tower" in its first letter only and still binds to that point, so
    // case is ignored.
    ASSERT_EQ(appendMeasurement(list.get(), 1, -1, 0.1f, 0.1f, towerName.get()), S_OK);
    ASSERT_EQ(appendMeasurement(list.get(), 1, -1, 0.2f, 0.2f, newName.get()), S_OK);
    // The second item with an unknown name joins the point made for the first one; one new point
    // gets both images.
    ASSERT_EQ(appendMeasurement(list.get(), 2, -1, 0.3f, 0.3f, newName.get()), S_OK);
    ASSERT_EQ(appendMeasurement(list.get(), 2, measured, 0.4f, 0.4f, nullptr), S_OK); // suggested there: dropped
    ASSERT_EQ(appendMeasurement(list.get(), 2, 999, 0.4f, 0.4f, nullptr), S_OK); // no such point: dropped
    const std::string before = dump();

    Holder<IUndoableCommand> command;
    ASSERT_EQ(createAddMeasurementsListCommand(command.put(), context, list.get(), true, false, nullptr), S_OK);
    ASSERT_EQ(command->Execute(), S_OK);
    // Two points from before and one for "Chimney". The two dropped items neither create a point
    // nor make the command fail.
    ASSERT_EQ(store->getControlPointCount(), 3u);
    // The result is a position in the point's list: 0, as this is the first entry of "Tower".
    EXPECT_EQ(findLastMeasurementOfImage(store->controlPointAt(0)->measurements, 1), 0);
    EXPECT_EQ(store->controlPointAt(2)->measurements->count, 2u); // both "Chimney" items
    // The new point takes its name from the items.
    EXPECT_EQ(std::u16string(stringText(store->controlPointAt(2)->name)), u"Chimney");
    const std::string after = dump();
    ASSERT_EQ(command->Undo(), S_OK);
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(store->controlPointAt(0)->id, tower);
    ASSERT_EQ(command->Redo(), S_OK);
    EXPECT_EQ(dump(), after);

    // Nothing left to add.
    Holder<IMeasurementList> none;
    ASSERT_EQ(createMeasurementList(none.put()), S_OK);
    ASSERT_EQ(appendMeasurement(none.get(), 2, measured, 0, 0, nullptr), S_OK);
    Holder<IUndoableCommand> empty;
    // The one item is dropped because its point is measured there already. With nothing left the
    // factory fails, so no empty entry reaches the history.
    EXPECT_EQ(createAddMeasurementsListCommand(empty.put(), context, none.get(), true, false, nullptr), E_FAIL);
}

// Removing a suggestion also marks the image as rejected for that point. Undo must take back the
// mark and return the measurement with its id to its old place.
TEST_F(MeasurementCommandsTest, RemovalRejectsTheImageAndUndoRestoresTheStoreExactly)
{
    addPoint();
    const std::int32_t id = addPoint();
    // The suggestion of image 2 is the first of two in the list, so putting it back at the end
    // would change the dump. Point 0 has one in image 2 as well and must keep it.
    measure(1, 1);
    measure(1, 2, true);
    measure(1, 3, true);
    measure(0, 2, true);
    store->getSuggestionState(1)->rejectedImages = {7};
    const std::string before = dump();
    Holder<IUndoableCommand> removal;
    ASSERT_EQ(createRemoveMeasurementCommandOfPoint(removal.put(), context, 2, id, true), S_OK);
    ASSERT_EQ(removal->Execute(), S_OK);
    // The image is added behind the earlier entry; Undo has to drop the new one and keep 7.
    EXPECT_EQ(store->getSuggestionState(1)->rejectedImages, (std::vector<std::uint32_t>{7, 2}));
    // The answer -1 means that the list has no entry for this image.
    EXPECT_EQ(findLastMeasurementOfImage(store->controlPointAt(1)->suggested, 2), -1);
    ASSERT_EQ(removal->Undo(), S_OK);
    EXPECT_EQ(dump(), before); // same id, same place in the point's list
    // A second round shows that Undo left the command ready to run again and kept no stale
    // position.
    ASSERT_EQ(removal->Redo(), S_OK);
    ASSERT_EQ(removal->Undo(), S_OK);
    EXPECT_EQ(dump(), before);
    // A removed and an added event for each of the two rounds. The rejection mark sends no event
    // of its own.
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{0x5807, 0x5806, 0x5807, 0x5806}));

    // An image already rejected answers S_FALSE; a measurement that is not
    // there fails Execute and leaves Undo harmless.
    store->getSuggestionState(1)->rejectedImages = {2};
    Holder<IUndoableCommand> again;
    ASSERT_EQ(createRemoveMeasurementCommandOfPoint(again.put(), context, 2, id, true), S_OK);
    // The measurement is removed, but the list of rejected images does not grow, since 2 is in it
    // already.
    EXPECT_EQ(again->Execute(), S_FALSE);
    Holder<IUndoableCommand> missing;
    // No measurement has this id. The factory does not look it up, so the error shows when Execute
    // runs.
    ASSERT_EQ(createRemoveMeasurementCommand(missing.put(), context, 5, 12345, false), S_OK);
    EXPECT_EQ(missing->Execute(), E_INVALIDARG);
    EXPECT_EQ(missing->Undo(), S_OK);
    EXPECT_EQ(missing->Redo(), S_OK);
}

// A store whose points have no suggestion state: everything else is the
// real store's.
class StatelessStore final : public EmptyControlPointStoreOf<ComObject<StatelessStore, IControlPointStore>> {
public:
    // Keeps the real store and passes calls on to it. What is not forwarded here falls to the base
    // class, and the suggestion state is one of those.
    explicit StatelessStore(IControlPointStore* real) : real_(real) {}
    std::uint32_t getControlPointCount() override { return real_->getControlPointCount(); }
    std::int32_t findControlPointById(std::int32_t id) override { return real_->findControlPointById(id); }
    ControlPoint* controlPointAt(std::uint32_t i) override { return real_->controlPointAt(i); }
    // Locking has to reach the real store too, since the data behind the forwarded calls is there.
    void lock() override { real_->lock(); }
    void unlock() override { real_->unlock(); }
    bool setModified(bool m) override { return real_->setModified(m); }
    HRESULT addMeasurement(std::uint32_t input, const ImageMeasurement* m, ImageMeasurement** out, bool s,
                           std::int32_t at) override
    {
        return real_->addMeasurement(input, m, out, s, at);
    }
    bool removeMeasurement(std::uint32_t p, std::uint32_t input, ImageMeasurement* copy, bool s,
                           std::int32_t* at) override
    {
        return real_->removeMeasurement(p, input, copy, s, at);
    }
    std::int32_t findMeasurementById(std::uint32_t input, std::int32_t id, bool s) override
    {
        return real_->findMeasurementById(input, id, s);
    }
    ImageMeasurement* getImageMeasurements(std::uint32_t input, std::uint32_t* n, bool s) override
    {
        return real_->getImageMeasurements(input, n, s);
    }

private:
    Holder<IControlPointStore> real_;
};

// Without a suggestion state there is nowhere to note the rejection. The removal must take place
// and be reported all the same, with S_FALSE telling that the note was not made.
TEST_F(MeasurementCommandsTest, RemovalWithoutASuggestionStateStillTellsTheViews)
{
    const std::int32_t id = addPoint();
    measure(0, 4);
    Holder<IControlPointStore> stateless(new StatelessStore(store.get()));
    // From here on commands find the wrapper through the context, while the test goes on looking
    // at the real store behind it.
    ASSERT_EQ(context->setDocument(context->documentRoot(), stateless.get()), S_OK);
    // Changing the document may send events, which do not belong to the removal.
    listener->codes.clear();
    Holder<IUndoableCommand> removal;
    ASSERT_EQ(createRemoveMeasurementCommandOfPoint(removal.put(), context, 4, id, false), S_OK);
    EXPECT_EQ(removal->Execute(), S_FALSE);
    // The measurement is gone although the answer was not S_OK.
    EXPECT_EQ(store->controlPointAt(0)->measurements->count, 0u);
    EXPECT_EQ(removal->Undo(), S_OK);
    EXPECT_EQ(removal->Redo(), S_FALSE);
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{0x5807, 0x5806, 0x5807}));
    ASSERT_EQ(measurementEvents.size(), 3u);
    // Entry 2 comes from the Redo, after those of Execute and Undo. It names image 4 and says that
    // a defined measurement went, not a suggestion.
    EXPECT_EQ(measurementEvents[2].imageId, 4u);
    EXPECT_EQ(measurementEvents[2].defined, 1u);
}

// A move writes new coordinates into an existing measurement, so its id and place stay. They are
// held twice, in the point's list and in the image's array, and both copies have to change.
TEST_F(MeasurementCommandsTest, MoveTakesTheLastEntryAndUndoPutsItBack)
{
    const std::int32_t id = addPoint();
    measure(0, 1, false, 0.1f);
    measure(0, 2, true, 0.3f);
    (void)data->setModified(false);
    // The same steps for the measurement in image 1 and the suggestion in image 2, each with its
    // own factory.
    for (bool suggested : {false, true}) {
        const std::uint32_t input = suggested ? 2 : 1;
        const float old = suggested ? 0.3f : 0.1f;
        Holder<IUndoableCommand> move;
        ASSERT_EQ(suggested ? createMoveSuggestionCommand(move.put(), context, input, id, 0.05f, -0.05f)
                            : createMoveMeasurementCommand(move.put(), context, input, id, 0.05f, -0.05f),
                  S_OK);
        ASSERT_EQ(move->Execute(), S_OK);
        const PointMeasurementList* list = suggested ? store->controlPointAt(0)->suggested
                                                     : store->controlPointAt(0)->measurements;
        // The x value is read from the point's list and the y value below from the image's array,
        // so a move that reached one copy only would be noticed.
        EXPECT_FLOAT_EQ(list->entries()[0].x, 0.05f);
        std::uint32_t n = 0;
        EXPECT_FLOAT_EQ(store->getImageMeasurements(input, &n, suggested)[0].y, -0.05f);
        ASSERT_EQ(move->Undo(), S_OK);
        EXPECT_FLOAT_EQ(list->entries()[0].x, old);
        // The mark was false before the move, and Undo restores it together with the coordinates.
        EXPECT_FALSE(data->isModified());
    }
    // Execute and Undo send the same code, twice for each kind.
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{0x5808, 0x5808, 0x5808, 0x5808}));
    Holder<IUndoableCommand> none;
    // Nothing is measured in image 6. The command can be made, Execute fails, and Undo then has
    // nothing to put back.
    ASSERT_EQ(createMoveMeasurementCommand(none.put(), context, 6, id, 0, 0), S_OK);
    EXPECT_EQ(none->Execute(), E_FAIL);
    EXPECT_EQ(none->Undo(), S_OK);
}

// --- Property edits -------------------------------------------------------

Holder<IControlPointSet> pointSet(const std::vector<std::int32_t>& ids)
{
    // The set keeps ids and not indices, so it still names the same points after others are
    // removed.
    Holder<IControlPointSet> set;
    EXPECT_EQ(createEmptyLike(set.put(), GUID_NULL), S_OK);
    for (std::int32_t id : ids)
        EXPECT_EQ(set->add(static_cast<std::uint32_t>(id)), S_OK);
    return set;
}

// Wraps a text as a property value, the form in which an edit receives what was typed.
PropertyValue textValue(const char16_t* text)
{
    PropertyValue v;
    EXPECT_EQ(v.setText(text), S_OK);
    return v;
}

// One name for several points would make them alike, so a number is added to each. A point given
// its own default name stores an empty one, so that the default goes on being worked out.
TEST_F(MeasurementCommandsTest, RenamingNumbersSeveralPointsAndTheDefaultNameClearsIt)
{
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(addPoint(u"old"));
    // A missing name reads as an empty text, so a cleared name and one that was never set compare
    // equal.
    auto nameOf = [&](std::uint32_t i) {
        const char16_t* t = stringText(store->controlPointAt(i)->name);
        return std::u16string(t ? t : u"");
    };
    auto three = pointSet({ids[0], ids[1], ids[2]});
    std::vector<std::uint32_t> order;
    // The numbers follow the set's own order, which need not be the order in which the ids were
    // added, so it is read from the set.
    ASSERT_EQ(idsOfSet(three.get(), order), S_OK);
    Holder<IUndoableCommand> rename;
    ASSERT_EQ(createEditControlPointCommand(rename.put(), context, three.get(), kPointPropertyName, textValue(u"Tower"),
                                            nullptr),
              S_OK);
    ASSERT_EQ(rename->Execute(), S_OK);
    // With three points the names are "Tower 1", "Tower 2" and "Tower 3". The digit is built from
    // one character, which is enough for up to nine points.
    for (std::size_t k = 0; k < order.size(); ++k)
        EXPECT_EQ(nameOf(store->findControlPointById(static_cast<std::int32_t>(order[k]))),
                  u"Tower " + std::u16string(1, static_cast<char16_t>(u'1' + k)));
    ASSERT_EQ(rename->Undo(), S_OK);
    EXPECT_EQ(nameOf(0), u"old");
    EXPECT_EQ(nameOf(2), u"old");

    // A single point gets no number. The text "point 4" is the default of the point at index 4 and
    // clears its name, but on index 3 it is an ordinary name and is kept.
    struct Case {
        std::uint32_t index;
        const char16_t* text;
        const char16_t* expected;
    } cases[] = {{3, u"Tower", u"Tower"}, {4, u"point 4", u""}, {3, u"point 4", u"point 4"}, {4, u"", u""}};
    for (const Case& c : cases) {
        auto one = pointSet({ids[c.index]});
        Holder<IUndoableCommand> edit;
        ASSERT_EQ(createEditControlPointCommand(edit.put(), context, one.get(), kPointPropertyName, textValue(c.text),
                                                nullptr),
                  S_OK);
        ASSERT_EQ(edit->Execute(), S_OK);
        EXPECT_EQ(nameOf(c.index), c.expected);
    }
    EXPECT_EQ(events().back(), 0x5803u);
}

// Latitude and longitude are entered in degrees and stored in radians. A typed coordinate also
// turns a tie point into a ground point, and Undo has to restore its type along with its position.
TEST_F(MeasurementCommandsTest, GeographicCoordinatesTakeTextsAndNumbersAsDegrees)
{
    const std::int32_t id = addPoint();
    Holder<ICoordinateSystem> wgs84;
    ASSERT_EQ(CreateCoordinateSystem(u"EPSG:4326", wgs84.put()), S_OK);
    // The system decides how a value is read, so it has to be on the point before an edit is made.
    assignInterface(store->controlPointAt(0)->coordinateSystem, wgs84.get());
    // A start value that none of the edits produces, so a restored position can be told from an
    // edited one.
    store->controlPointAt(0)->position[0] = 0.5;
    auto set = pointSet({id});
    PropertyValue number;
    ASSERT_EQ(number.setDouble(-12.5), S_OK);
    // The same number comes as text and as a double and must give the same result; the text with N
    // checks a hemisphere letter in front.
    struct Case {
        std::int32_t property;
        PropertyValue value;
        double expected;
    } cases[] = {
        {kPointPropertyP1, textValue(u"-12.5"), -12.5 * 0.017453292519943295},
        {kPointPropertyP1, number, -12.5 * 0.017453292519943295},
        {kPointPropertyP1 + 1, textValue(u"N48.5"), 48.5 * 0.017453292519943295},
        {kPointPropertyP1 + 2, number, -12.5}, // heights are not angles
    };
    for (const Case& c : cases) {
        Holder<IUndoableCommand> edit;
        ASSERT_EQ(createEditControlPointCommand(edit.put(), context, set.get(), c.property, c.value, nullptr), S_OK);
        ASSERT_EQ(edit->Execute(), S_OK);
        const ControlPoint* p = store->controlPointAt(0);
        // The distance from the first coordinate property is the axis. On axis 0, -12.5 degrees
        // become about -0.218166; on axis 2 the same number stays -12.5.
        EXPECT_NEAR(p->position[c.property - kPointPropertyP1], c.expected, 1e-12);
        EXPECT_EQ(p->type, kControlPointGround);
        ASSERT_EQ(edit->Undo(), S_OK);
        // The type goes back to tie, so the next case starts from the same state as the first.
        EXPECT_EQ(store->controlPointAt(0)->type, kControlPointTie);
        EXPECT_EQ(store->controlPointAt(0)->position[0], 0.5);
    }
}

// A disabled constraint carries the fact in two places, the flags and a bit of its kind, and both
// have to change together. An end point is typed as a name and stored as an index.
TEST_F(MeasurementCommandsTest, ConstraintEditsSetBothDisabledBitsAndEndPointsByName)
{
    addPoint(u"A");
    addPoint(u"B");
    const std::int32_t c = addPoint(u"C");
    DistanceConstraint record{};
    record.endpoints[0] = 0;
    record.endpoints[1] = 1;
    // Unused ends must be -1, because 0 would name the first point.
    record.endpoints[2] = record.endpoints[3] = -1;
    DistanceConstraint* added = nullptr;
    ASSERT_EQ(store->addDistanceConstraint(&record, &added), S_OK);
    Holder<IConstraintSet> set;
    ASSERT_EQ(createEmptyLike(set.put(), GUID_NULL), S_OK);
    ASSERT_EQ(set->add(static_cast<std::uint32_t>(added->id)), S_OK);
    // The pointer is read again after each edit without asking the store anew, which works as
    // these edits change the record in place.
    const DistanceConstraint* d = store->getDistanceConstraint(0);

    PropertyValue off;
    ASSERT_EQ(off.setBool(0), S_OK);
    Holder<IUndoableCommand> disable;
    ASSERT_EQ(createEditConstraintCommand(disable.put(), context, set.get(), kPointPropertyEnabled, off), S_OK);
    ASSERT_EQ(disable->Execute(), S_OK);
    EXPECT_EQ(d->flags & kConstraintDisabled, kConstraintDisabled);
    EXPECT_EQ(d->kind & kConstraintKindDisabled, kConstraintKindDisabled);
    ASSERT_EQ(disable->Undo(), S_OK);
    EXPECT_EQ(d->flags, 0u);
    // The kind was 0 before, so after Undo neither the bit nor anything else may be left in it.
    EXPECT_EQ(d->kind, 0u);

    Holder<IUndoableCommand> unknown;
    ASSERT_EQ(createEditConstraintCommand(unknown.put(), context, set.get(), kConstraintPropertyEndpoint + 1,
                                          textValue(u"nowhere")),
              S_OK);
    // No point has this name. The edit succeeds and leaves the end as it was, so a typing error
    // does not unbind it.
    ASSERT_EQ(unknown->Execute(), S_OK);
    EXPECT_EQ(d->endpoints[1], 1);

    Holder<IUndoableCommand> toC;
    ASSERT_EQ(
        createEditConstraintCommand(toC.put(), context, set.get(), kConstraintPropertyEndpoint + 1, textValue(u"C")),
        S_OK);
    ASSERT_EQ(toC->Execute(), S_OK);
    // Point C has index 2. Its name was typed and the index was looked up.
    EXPECT_EQ(d->endpoints[1], 2);
    // The earlier end point is deleted meanwhile: Undo leaves the end
    // unassigned with its bit set.
    ASSERT_TRUE(store->removeControlPoint(1));
    // Removing a point changes the store's contents, so the record is fetched again and the older
    // pointer is not trusted. The constraint is still there, as it joins A and C by now.
    d = store->getDistanceConstraint(0);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(toC->Undo(), S_OK);
    // B was removed, and its old index 1 now belongs to C. Writing back the bare index would bind
    // the constraint to the wrong point.
    EXPECT_EQ(d->endpoints[1], -1);
    EXPECT_EQ(d->flags & constraintEndpointUnset(1), constraintEndpointUnset(1));
    (void)c;
}

// An entry over a real component of three cameras.
class RealEntry final : public ComObject<RealEntry, IComponentEntry> {
public:
    // The entry holds a reference to the component, so the commands reach the same cameras that
    // the test reads.
    explicit RealEntry(IComponent* component) : component_(component) {}
    HRESULT getName(IString**) override { return E_NOTIMPL; }
    HRESULT attachWidgets(IRenderScene*) override { return S_OK; }
    HRESULT rebuildResidualContent(IRenderScene*) override { return S_OK; }
    HRESULT rebuildControlPointContent(IRenderScene*) override { return S_OK; }
    HRESULT rebuildConstraintContent(IRenderScene*) override { return S_OK; }
    // Hands out a reference that the caller has to release; the entry keeps its own.
    HRESULT getComponent(IComponent** out) override
    {
        *out = Holder<IComponent>(component_).detach();
        return S_OK;
    }
    // The entry has no models and no projections: the counts are 0, so a request for one by number
    // is out of range.
    HRESULT getModel(std::uint32_t, IComponentItem**) override { return E_INVALIDARG; }
    bool containsObject(IUnknown*) override { return false; }
    std::uint32_t getModelCount() override { return 0; }
    HRESULT getOrthoProjection(std::uint32_t, IComponentItem**) override { return E_INVALIDARG; }
    std::uint32_t getOrthoProjectionCount() override { return 0; }

private:
    Holder<IComponent> component_;
};

// Enabled and fixed are single bits in a camera's flag word, whose other bits mean something else.
// Undo restores the word as it was before the edit.
TEST_F(MeasurementCommandsTest, CameraEditsChangeOneBitAndUndoRestoresTheWord)
{
    Holder<IInputRecordTable> table;
    ASSERT_EQ(createInputRecordTable(table.put()), S_OK);
    Holder<IComponent> component;
    ASSERT_EQ(createComponent(GUID_NULL, 0x100, 3, 0, 0, 0, table.get(), component.put()), S_OK);
    for (std::uint32_t i = 0; i < 3; ++i) {
        CameraRecord camera{};
        // The index is worked into the word, giving 0x1001, 0x1011 and 0x1021, so an edit of the
        // wrong camera would show.
        camera.cameraFlags = 0x1001 | (i << 4);
        ASSERT_EQ(component->setCamera(i, camera), S_OK);
    }
    Holder<IComponentEntry> entry(new RealEntry(component.get()));
    Holder<ICameraSet> two;
    // The id in the set is the camera's index in the component, here the last of the three.
    ASSERT_EQ(createSingleIdSet(two.put(), 2), S_OK);
    // Reads a fresh copy from the component on each call, so it shows what an edit really stored
    // there.
    auto flags = [&](std::uint32_t i) {
        CameraRecord camera{};
        EXPECT_EQ(component->getCamera(i, &camera), S_OK);
        return camera.cameraFlags;
    };
    // The enabled property is stored the other way round: 0 sets the disabled bit and 1 clears it.
    // Setting a value that the camera has already leaves 0x1021 unchanged.
    struct Case {
        std::int32_t property;
        std::uint32_t value;
        std::uint32_t expected;
    } cases[] = {
        {kCameraPropertyEnabled, 0, 0x1021 | kCameraFlagDisabled},
        {kCameraPropertyEnabled, 1, 0x1021},
        {kCameraPropertyFixed, 1, 0x1021 | kCameraFlagFixed},
        {kCameraPropertyFixed, 0, 0x1021},
    };
    for (const Case& c : cases) {
        PropertyValue v;
        ASSERT_EQ(v.setBool(c.value), S_OK);
        Holder<IUndoableCommand> edit;
        ASSERT_EQ(createEditCameraPropertiesCommand(edit.put(), context, entry.get(), two.get(), c.property, v), S_OK);
        ASSERT_EQ(edit->Execute(), S_OK);
        EXPECT_EQ(flags(2), c.expected);
        // Camera 1 is not in the set and must keep its word.
        EXPECT_EQ(flags(1), 0x1011u);
        ASSERT_EQ(edit->Undo(), S_OK);
        // Each case starts from this word again, so the expected values do not build on one
        // another.
        EXPECT_EQ(flags(2), 0x1021u);
    }
    Holder<ICameraSet> beyond;
    // The component has the cameras 0 to 2, so 9 is out of range. The set and the factory accept
    // it; Execute is the step that answers with an error.
    ASSERT_EQ(createSingleIdSet(beyond.put(), 9), S_OK);
    PropertyValue v;
    ASSERT_EQ(v.setBool(0), S_OK);
    Holder<IUndoableCommand> edit;
    ASSERT_EQ(
        createEditCameraPropertiesCommand(edit.put(), context, entry.get(), beyond.get(), kCameraPropertyEnabled, v),
        S_OK);
    EXPECT_EQ(edit->Execute(), E_INVALIDARG);
}

} // namespace
} // namespace vm
