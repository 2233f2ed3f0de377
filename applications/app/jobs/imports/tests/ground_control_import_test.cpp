// Ground control import over a real control-point store: the rows read,
// the whole file checked before any point is set, the normal end after
// trailing blank lines, and Undo and Redo of what the import changed.
#include "applications/app/jobs/imports/ground_control_import.h"

#include "applications/app/jobs/imports/text_import_entries.h"

#include "applications/core/tasks/testing/error_recording_sink.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>

namespace vm {
namespace {

// Runs whole imports from a temporary text file into a control-point store and compares the
// store's rows before and after. The helper run writes the file, builds and executes the command
// and returns the import's outcome together with ids_, while points copies the rows out for
// comparison. The last command stays in command_, so Undo and Redo act on the latest run. The
// tests at the end stand apart from that fixture: they read the delivered format descriptors and
// check the copying of the coordinate system settings.
constexpr char kCommaFormat[] =
    "<parser separator=\",\" comment=\"#\"><Name index=\"0\"/><X index=\"1\"/><Y index=\"2\"/>"
    "<Altitude index=\"3\"/></parser>";
// Latitude comes first in the file but longitude comes first in the stored position, so the column
// indexes are crossed on purpose.
constexpr char kDegreesFormat[] =
    "<parser separator=\";\" comment=\"#\"><Name index=\"0\"/><Longitude index=\"2\" format=\"degrees\"/>"
    "<Latitude index=\"1\" format=\"degrees\"/><Altitude index=\"3\"/></parser>";

// Takes magnitudes only. For south and west the caller negates the whole result, so that minutes
// and seconds change sign along with the degrees.
double radians(double degrees, double minutes, double seconds)
{
    return (degrees + minutes / 60.0 + seconds / 3600.0) * std::numbers::pi / 180.0;
}

// A copy of one store row that stays comparable after the store has changed.
struct PointState {
    std::u16string name;
    double position[3];
    std::int32_t type;
    // A bare pointer without a reference, meant for comparing identity with the systems the
    // fixture or the test holds.
    ICoordinateSystem* system;
};

class GroundControlImportTest : public testing::TempFolderTest {
protected:
    GroundControlImportTest() : TempFolderTest("vm-gcp-import") {}

    void SetUp() override
    {
        TempFolderTest::SetUp();
        Holder<IControlPointStoreData> data;
        ASSERT_EQ(S_OK, createControlPointStore(data.put()));
        // The queried interface holds its own reference, so the store lives on when the local data
        // holder is released at the end of SetUp.
        ASSERT_EQ(S_OK, data->QueryInterface(IControlPointStore::IID_, reinterpret_cast<void**>(store_.put())));
        ASSERT_EQ(S_OK, CreateCoordinateSystem(u"+proj=longlat +datum=WGS84 +no_defs", geographic_.put()));
        ASSERT_EQ(S_OK, CreateCoordinateSystem(u"+proj=geocent +datum=WGS84 +units=m +no_defs", geocentric_.put()));
        ASSERT_EQ(S_OK, (createObject<testing::ErrorRecordingSink, testing::ErrorRecordingSink>(sink_.put())));
    }

    std::u16string write(const char* name, const std::string& text)
    {
        // Binary mode keeps the line feeds as the test wrote them, and the temporary stream closes
        // the file before the path is returned.
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return utf8ToUtf16((dir_ / name).string());
    }

    // Runs the import of `text` and answers the stage's outcome.
    HRESULT run(const std::string& text, const char* format = kCommaFormat, ICoordinateSystem* system = nullptr)
    {
        // The same file name serves each run, so a later run in one test replaces the earlier
        // text.
        const std::u16string path = write("points.txt", text);
        const ImportFormatEntry entry{"points", "cvs", format, nullptr};
        // Passing no system means geocentric here; the command itself is then never given null by
        // this helper.
        EXPECT_EQ(S_OK, createGroundControlImportCommand(store_.get(), entry, system ? system : geocentric_.get(),
                                                         path.c_str(), sink_.get(), command_.put()));
        if (!command_)
            return E_UNEXPECTED;
        EXPECT_EQ(S_OK, command_->Execute());
        HRESULT result = E_UNEXPECTED;
        // After a successful import ids_ has one entry per record, not per point, so a repeated
        // name repeats its id. After a failed one the tests expect it to be empty.
        EXPECT_EQ(S_OK, groundControlImportResult(command_.get(), &result, &ids_));
        return result;
    }

    std::vector<PointState> points()
    {
        std::vector<PointState> out;
        for (std::uint32_t i = 0; i < store_->getControlPointCount(); ++i) {
            const ControlPoint* p = store_->controlPointAt(i);
            // A point may have no name, like the tie point in the undo test, and a string must not
            // be built from a null pointer.
            out.push_back({stringText(p->name) ? stringText(p->name) : u"",
                           {p->position[0], p->position[1], p->position[2]},
                           p->type,
                           p->coordinateSystem});
        }
        return out;
    }

    std::u16string lastError() const { return sink_->errors.empty() ? u"" : sink_->errors.back().text; }

    Holder<IControlPointStore> store_;
    Holder<ICoordinateSystem> geographic_;
    Holder<ICoordinateSystem> geocentric_;
    Holder<testing::ErrorRecordingSink> sink_;
    Holder<IUndoableCommand> command_;
    std::vector<std::int32_t> ids_;
};

TEST_F(GroundControlImportTest, TrailingBlankLinesEndTheFileAndLaterDuplicatesWin)
{
    // Three records make two points: b2 and B2 are one name when case is ignored, and the blank
    // before b2 is not part of it. The comment line and the blank lines at the end are no records.
    ASSERT_EQ(S_OK, run("# name, x, y, z\nA1, 4000000.5, 500000.25, 4900000\n b2,4000100,500100,4900100\n"
                        "B2, 4000200, 500200.75, -4900200e0\n\n\n"));
    const std::vector<PointState> state = points();
    ASSERT_EQ(2u, state.size());
    EXPECT_EQ(u"A1", state[0].name);
    EXPECT_EQ(4000000.5, state[0].position[0]);
    EXPECT_EQ(u"b2", state[1].name); // the first spelling names the point
    // The values come from the later record B2, although the name above is from the earlier one.
    EXPECT_EQ(4000200.0, state[1].position[0]);
    EXPECT_EQ(500200.75, state[1].position[1]);
    EXPECT_EQ(-4900200.0, state[1].position[2]);
    EXPECT_EQ(kControlPointGround, state[1].type);
    EXPECT_EQ(geocentric_.get(), state[1].system);
    ASSERT_EQ(3u, ids_.size());
    // Entry 1 belongs to b2 and entry 2 to B2, which both landed on the same point.
    EXPECT_EQ(ids_[1], ids_[2]);
    EXPECT_TRUE(sink_->errors.empty());

    // The last record ending with the data, with or without its line feed.
    for (const char* text : {"C,1,2,3\n", "C,1,2,3"}) {
        ASSERT_EQ(S_OK, run(text)) << text;
        // The first pass adds C as the last row and the second pass finds it by name and sets it
        // again, so it is the last row both times.
        EXPECT_EQ(3.0, points().back().position[2]);
    }
}

TEST_F(GroundControlImportTest, DegreeColumnsAreStoredInRadiansAsRead)
{
    // For N1 the latitude is 48 + 7/60 + 30.5/3600 = 48.12514 degrees, about 0.83994 radians, and
    // the height is kept as it is. The letter may follow the seconds directly, and blanks around
    // the fields don't matter.
    ASSERT_EQ(S_OK, run("N1; 48 7 30.5N; 11 34 12.25E; 520.5\nS1;33 52 4.75S;151 12 36W;12\n", kDegreesFormat,
                        geographic_.get()));
    const std::vector<PointState> state = points();
    ASSERT_EQ(2u, state.size());
    EXPECT_NEAR(radians(11, 34, 12.25), state[0].position[0], 1e-12);
    EXPECT_NEAR(radians(48, 7, 30.5), state[0].position[1], 1e-12);
    EXPECT_EQ(520.5, state[0].position[2]);
    // 151 12 36W is 151 + 0.2 + 0.01 degrees with the minus applied to the sum, so -151.21 and not
    // -150.79.
    EXPECT_NEAR(-radians(151, 12, 36), state[1].position[0], 1e-12);
    EXPECT_NEAR(-radians(33, 52, 4.75), state[1].position[1], 1e-12);
}

TEST_F(GroundControlImportTest, ABadRecordSetsNoPointAndFails)
{
    // The codes keep three failures apart: E_FAIL for a position outside the system, E_INVALIDARG
    // for text that can't be read as a number, and STRSAFE_E_END_OF_FILE for a file without a
    // single record.
    struct Case {
        const char* text;
        HRESULT expected;
        std::u16string error;
    };
    const Case cases[] = {
        // 95 degrees north only fails once the check turns radians into degrees.
        {"A; 10.5N; 10.5E; 1\nB; 20.5N; 20.5E; 2\nC; 95.5N; 30.5E; 3\n", E_FAIL,
         u"Ground control point position is not valid for given coordinate system."},
        {"A; 10.5N; 10.5E; 1\nB; 20.5N; 20.5E; 2\nC; 30.5N; x; 3\n", E_INVALIDARG,
         u"Invalid file format. Error has occurred at line 3."},
        {"A; 10.5N; 10.5E; 1\nB; 20.5N; 20.5E; 1e999\n", E_INVALIDARG,
         u"Invalid file format. Error has occurred at line 2."},
        {"", STRSAFE_E_END_OF_FILE, u"Invalid file format. Error has occurred at line 1."},
        {"# only a comment\n\n  \n", STRSAFE_E_END_OF_FILE, u"Invalid file format. Error has occurred at line 1."},
    };
    for (const Case& c : cases) {
        // The sink lasts as long as the fixture, so it is emptied for each case to let the check
        // for exactly one message hold.
        sink_->errors.clear();
        EXPECT_EQ(c.expected, run(c.text, kDegreesFormat, geographic_.get())) << c.text;
        // The store is shared by all the cases, so a point left behind by one of them would show
        // up here.
        EXPECT_EQ(0u, store_->getControlPointCount()) << c.text;
        EXPECT_TRUE(ids_.empty()) << c.text;
        ASSERT_EQ(1u, sink_->errors.size()) << c.text;
        EXPECT_EQ(c.error, lastError()) << c.text;
        EXPECT_TRUE(FAILED(sink_->errors.back().code)) << c.text;
    }
}

TEST_F(GroundControlImportTest, NotFiniteNumbersAreSyntaxErrors)
{
    // The largest finite double is about 1.8e308, so 1e309 already overflows. The bad value takes
    // each coordinate column in turn, and the last text also lacks its line feed.
    for (const char* text : {"A,1e999,2,3\n", "A,1,-1e400,3\n", "A,1,2,1e309"}) {
        EXPECT_EQ(E_INVALIDARG, run(text)) << text;
        EXPECT_EQ(0u, store_->getControlPointCount()) << text;
    }
    // Negative and large finite values stay accepted.
    EXPECT_EQ(S_OK, run("A,-1e300,-2,-3\n"));
}

TEST_F(GroundControlImportTest, UndoRestoresWhatTheImportChangedAndRedoSetsItAgain)
{
    Holder<ICoordinateSystem> other;
    ASSERT_EQ(S_OK, CreateCoordinateSystem(u"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs", other.put()));
    ControlPoint tie{};
    // A nameless point at index 0 puts Old at index 1 and must come through the import and Undo
    // untouched.
    ASSERT_EQ(S_OK, store_->insertControlPoint(&tie, 0, nullptr, nullptr));
    const double old[3] = {700000, 5300000, 400};
    ASSERT_EQ(S_OK, store_->addControlPoint(u"Old", old, other.get()));
    ControlPoint* existing = store_->controlPointAt(1);
    // The import turns the point into a ground one, so a different type is set beforehand to give
    // Undo something to restore.
    existing->type = kControlPointTest;
    // Comparing the id after Undo shows that the point was restored in place and not deleted and
    // added again.
    const std::int32_t existingId = existing->id;

    // The name old finds Old without regard to case and New is added, so two points become three.
    ASSERT_EQ(S_OK, run("old,4000000,500000,4900000\nNew,4000001,500001,4900001\n"));
    ASSERT_EQ(3u, store_->getControlPointCount());
    EXPECT_EQ(kControlPointGround, store_->controlPointAt(1)->type);

    ASSERT_EQ(S_OK, command_->Undo());
    std::vector<PointState> state = points();
    ASSERT_EQ(2u, state.size());
    EXPECT_EQ(u"Old", state[1].name);
    EXPECT_EQ(existingId, store_->controlPointAt(1)->id);
    EXPECT_EQ(700000.0, state[1].position[0]);
    EXPECT_EQ(400.0, state[1].position[2]);
    EXPECT_EQ(kControlPointTest, state[1].type);
    EXPECT_EQ(other.get(), state[1].system);
    // Undo takes the added point away altogether; -1 means that the name is not found.
    EXPECT_EQ(-1, store_->findControlPointByName(u"New"));

    ASSERT_EQ(S_OK, command_->Redo());
    state = points();
    ASSERT_EQ(3u, state.size());
    EXPECT_EQ(4000000.0, state[1].position[0]);
    EXPECT_EQ(geocentric_.get(), state[1].system);
    EXPECT_EQ(u"New", state[2].name);
    EXPECT_EQ(4900001.0, state[2].position[2]);

    // A second Undo shows that Redo leaves the command ready to be undone again.
    ASSERT_EQ(S_OK, command_->Undo());
    EXPECT_EQ(2u, store_->getControlPointCount());
}

TEST_F(GroundControlImportTest, FormatsWithoutACoordinateOrOfAnotherReaderAreRefused)
{
    const std::u16string path = write("points.txt", "A,1,2,3\n");
    Holder<IUndoableCommand> command;
    const ImportFormatEntry gpx{"track", "gpx", kCommaFormat, nullptr};
    // The description is the usable comma format, so only the reader name gpx can cause this
    // refusal.
    EXPECT_EQ(E_NOTIMPL,
              createGroundControlImportCommand(store_.get(), gpx, nullptr, path.c_str(), nullptr, command.put()));
    const ImportFormatEntry noHeight{"points", "cvs", "<parser><X index='0'/><Y index='1'/></parser>", nullptr};
    EXPECT_EQ(E_INVALIDARG,
              createGroundControlImportCommand(store_.get(), noHeight, nullptr, path.c_str(), nullptr, command.put()));
    // Neither refusal may leave a command behind in the holder.
    EXPECT_FALSE(command);
    // A missing file fails the stage, not the command.
    const ImportFormatEntry entry{"points", "cvs", kCommaFormat, nullptr};
    const std::u16string missing = utf8ToUtf16((dir_ / "none.txt").string());
    // Creation succeeds although the file doesn't exist; the failure appears only in the result
    // after Execute.
    ASSERT_EQ(S_OK,
              createGroundControlImportCommand(store_.get(), entry, nullptr, missing.c_str(), nullptr, command.put()));
    EXPECT_EQ(S_OK, command->Execute());
    // Starts as S_OK so that the check for failure can pass only if the call really writes a
    // result. The ids are optional and may be null.
    HRESULT result = S_OK;
    ASSERT_EQ(S_OK, groundControlImportResult(command.get(), &result, nullptr));
    EXPECT_TRUE(FAILED(result));
}

} // namespace
} // namespace vm

namespace vm {
namespace {

// The descriptors delivered beside the program read, and every ground
// control format in them is a usable one.
TEST(InstalledDescriptorsTest, DeliveredFormatsRead)
{
    // The count is a lower bound, so formats can be added to the descriptors without touching this
    // test.
    struct File {
        const char16_t* name;
        const char* root;
        std::uint32_t atLeast;
    };
    const File files[] = {{kGroundControlFormatsFile, kGroundControlFormatsRoot, 2},
                          {kFlightLogFormatsFile, kFlightLogFormatsRoot, 2},
                          {kMeasurementFormatsFile, kMeasurementFormatsRoot, 1}};
    for (const File& file : files) {
        // The parts are joined as they stand, with no separator added, so one of them has to bring
        // it.
        const std::u16string path = utf8ToUtf16(VM_INSTALLED_DESCRIPTORS) + file.name;
        Holder<IImportFormatList> list;
        ASSERT_EQ(S_OK, openImportFormatList(nullptr, file.root, list.put(), path.c_str())) << file.root;
        EXPECT_LE(file.atLeast, list->count()) << file.root;
        // This compares pointers, not text. It works because the table stores the very same
        // constant; a root spelled out again as a literal need not match.
        if (file.root != kGroundControlFormatsRoot)
            continue;
        for (std::uint32_t i = 0; i < list->count(); ++i) {
            ImportFormatEntry entry{};
            ASSERT_EQ(S_OK, list->getEntry(i, &entry));
            DelimitedFormat format;
            // Reading the list only shows that an entry has its parts. This step also parses the
            // entry's description, which is where a missing column would be noticed.
            EXPECT_EQ(S_OK, readGroundControlFormat(entry, format)) << entry.desc;
        }
    }
}

} // namespace
} // namespace vm

namespace vm {
namespace {

// The batch import resets the ground control system of the application's
// store to the work system, all six keys.
TEST(GroundControlPreparationTest, CopiesTheWorkSystemKeys)
{
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    store->SetString(u"CoordinateSystemWorkType", u"epsg:32632");
    store->SetString(u"CoordinateSystemWork", u"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs");
    store->SetString(u"CoordinateSystemWorkProjection", u"utm");
    store->SetString(u"CoordinateSystemWorkPrimeMeridian", u"greenwich");
    store->SetString(u"CoordinateSystemWorkUnits", u"m");
    // The one integer among the six keys, so it needs a copy of its own type beside the five
    // strings.
    store->SetInt32(u"CoordinateSystemWorkInput", 3);
    // An old value under a target key makes sure that the copy overwrites and doesn't just fill
    // gaps.
    store->SetString(u"CoordinateSystemGcp", u"old");
    ASSERT_EQ(S_OK, copyWorkSystemToGroundControl(store.get()));
    // The expected text is wrapped in a string so that contents are compared and not addresses.
    EXPECT_EQ(std::u16string(u"epsg:32632"), store->GetString(u"CoordinateSystemGcpType", u""));
    EXPECT_EQ(std::u16string(u"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs"),
              store->GetString(u"CoordinateSystemGcp", u""));
    EXPECT_EQ(std::u16string(u"utm"), store->GetString(u"CoordinateSystemGcpProjection", u""));
    EXPECT_EQ(std::u16string(u"greenwich"), store->GetString(u"CoordinateSystemGcpPrimeMeridian", u""));
    EXPECT_EQ(std::u16string(u"m"), store->GetString(u"CoordinateSystemGcpUnits", u""));
    // The default of 0 differs from the stored 3, so a key that was not copied can't pass.
    EXPECT_EQ(3, store->GetInt32(u"CoordinateSystemGcpInput", 0));
    EXPECT_EQ(E_INVALIDARG, copyWorkSystemToGroundControl(nullptr));
}

} // namespace
} // namespace vm
