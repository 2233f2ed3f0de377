// The ground points panel over the jobs' context with a real control-point
// store and real coordinate systems: the values of tie and ground points,
// the actual position in the project frame, the alignment report over
// points of different systems, the conversion rows, the titles, the edits
// (a refused angle, the coordinate-system question) and the pin.
#include "applications/ui/panels/ground_points_panel.h"

#include "applications/app/jobs/controlpoints/work_system_confirmation.h"
#include "applications/app/jobs/testing/jobs_test_fixture.h"
#include "applications/core/text/signed_coordinate.h"
#include "applications/ui/panels/ground_points_rows.h"

#include <cmath>
#include <string>
#include <vector>

namespace vm {
namespace jobs_testing {
namespace {

// Checks the values that the ground points panel derives from a control-point store, and what its
// edits do to that store. Tests of the values add points, give them positions with triangulate,
// and call fill, which writes into values_ and system_ for the readers to look up by key. Tests of
// the panel itself make a set current, create the panel, write a value, report it with
// onRowChanged and pump the queue before they look at the points. The current set is shared beyond
// one test and is cleared in TearDown.
constexpr double kDegree = 0.017453292519943295;
constexpr char16_t kUtm32[] = u"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs";
constexpr char16_t kUtm33[] = u"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs";
constexpr char16_t kLongLat[] = u"+proj=longlat +datum=WGS84 +no_defs";

// Cuts each unit to one byte, which is right for the ASCII texts used here, so that a failed
// comparison prints readable text.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Joins the store of the base fixture with a value store and an output system of its own, so that
// fillGroundPointsPanel can be called without a panel object.
class GroundPointsPanelTest : public ControlPointStoreTest {
protected:
    // The flag goes first so that whatever the base SetUp builds already finds it set.
    void SetUp() override
    {
        services_.realCoordinateSystems = true;
        ControlPointStoreTest::SetUp();
        ASSERT_EQ(S_OK, createPropertySet(values_.put()));
    }
    // The current set is read without naming a context, so one left behind would be found by the
    // next test.
    void TearDown() override
    {
        setCurrentControlPointSet(AppServices{}, nullptr);
        JobsTest::TearDown();
    }
    // A failed assertion here ends this helper, not the test that called it.
    void setWork(const char16_t* type, const char16_t* definition)
    {
        ASSERT_EQ(S_OK, context_->applyWorkCoordinateSystem(type, definition));
        ASSERT_NE(nullptr, context_->workCoordinateSystem());
    }
    Holder<ICoordinateSystem> systemOf(const char16_t* definition)
    {
        Holder<ICoordinateSystem> system;
        EXPECT_EQ(S_OK, context_->coordinateSystemTable()->GetCoordinateSystem(u"s", definition, system.put()));
        return system;
    }
    // A point with a defined position in its system.
    std::int32_t addPoint(const char16_t* name, std::int32_t type, const double position[3],
                          ICoordinateSystem* system = nullptr)
    {
        // The id names the point in sets and lookups, while the index is its place in the store.
        // Tests keep the id and resolve the index when they need it.
        std::int32_t id = -1;
        std::uint32_t index = 0;
        EXPECT_EQ(S_OK, addNewControlPoint(store_.get(), &id, &index, -1, 0xFFFFFFFFu));
        ControlPoint* p = store_->controlPointAt(index);
        EXPECT_NE(nullptr, p);
        if (!p)
            return id;
        p->type = type;
        for (int c = 0; c < 3; ++c)
            p->position[c] = position[c];
        // A null system leaves the point without one of its own; the panel then takes its position
        // as given in the work system.
        assignInterface(p->coordinateSystem, system);
        // A null name leaves the point unnamed, and the panel shows it by its index, such as
        // "point 0".
        if (name) {
            StringHolder text;
            EXPECT_EQ(S_OK, setString(text, name));
            assignInterface(p->name, text.get());
        }
        return id;
    }
    // The id must be in the store, as the result of the lookup is used without a check.
    ControlPoint& pointOf(std::int32_t id)
    {
        return *store_->controlPointAt(static_cast<std::uint32_t>(store_->findControlPointById(id)));
    }
    // The actual position A and the defined position D of the local frame,
    // both homogeneous (w = 2 to see the division).
    void triangulate(std::int32_t id, const double a[3], const double d[3], float error)
    {
        ControlPoint& p = pointOf(id);
        ASSERT_NE(nullptr, p.measurements);
        // With a = 1 the stored pair is 2 and w = 2, which gives 1 after the division. Code that
        // forgot to divide would show doubled values.
        for (int c = 0; c < 3; ++c) {
            p.measurements->position[c] = 2 * a[c];
            p.localPosition[c] = 2 * d[c];
        }
        p.measurements->position[3] = 2;
        p.localPosition[3] = 2;
        // Set together with both positions; without it the positions would not be those of a
        // triangulated point.
        p.triangulated = 1;
        p.error = error;
    }
    // Sets hold point ids, not store indices.
    Holder<IControlPointSet> setOf(std::vector<std::int32_t> ids)
    {
        Holder<IControlPointSet> set;
        EXPECT_EQ(S_OK, createEmptyLike(set.put(), GUID{}));
        for (std::int32_t id : ids)
            EXPECT_EQ(S_OK, set->add(static_cast<std::uint32_t>(id)));
        return set;
    }
    // Writes into the same values_ on every call, so a test that fills twice checks that the
    // second fill replaces what the first one left.
    void fill(std::vector<std::int32_t> ids)
    {
        ASSERT_EQ(S_OK, fillGroundPointsPanel(context_, setOf(ids).get(), values_.get(), system_));
    }
    // The fallback is not a number, which equals nothing and is near nothing, so a missing key
    // fails the comparison.
    double real(const char16_t* key) { return values_->GetDouble(key, std::nan("")); }
    // The fallback -99 is expected by no test, so a missing key is not mistaken for a 0.
    std::int32_t integer(const char16_t* key) { return values_->GetInt32(key, -99); }
    std::string text(const char16_t* key)
    {
        const char16_t* t = values_->GetString(key, nullptr);
        return t ? narrow(t) : "(none)";
    }
    // Reads an angle text back into signed degrees. Text that is missing or does not parse fails
    // here and leaves a value that no comparison accepts.
    double degreesOf(const char16_t* key)
    {
        double degrees = std::nan("");
        const char16_t* t = values_->GetString(key, nullptr);
        EXPECT_TRUE(t && SUCCEEDED(parseSignedCoordinate(t, &degrees))) << narrow(t ? t : u"(none)");
        return degrees;
    }
    // The common-frame position of a longitude and latitude in degrees.
    std::vector<double> commonOf(double longitude, double latitude, double height)
    {
        // The stored form of a geographic position is longitude, then latitude, both in radians,
        // then the height. The conversion overwrites the array in place.
        double p[3] = {longitude * kDegree, latitude * kDegree, height};
        EXPECT_EQ(S_OK, coordsys::storedPositionToCommon(systemOf(kLongLat).get(), p));
        return {p[0], p[1], p[2]};
    }
    // The set is made current before the panel is created, so that the new panel finds it and its
    // rows are filled from the start.
    Holder<GroundPointsPanel> followingPanel(std::vector<std::int32_t> ids)
    {
        setCurrentControlPointSet(context_, setOf(ids).get());
        Holder<GroundPointsPanel> panel;
        EXPECT_EQ(S_OK, createGroundPointsPanel(panel.put(), context_));
        return panel;
    }

    Holder<IPropertySet> values_;
    // Receives the coordinate system that the last fill settled on for the shown point.
    Holder<ICoordinateSystem> system_;
};

TEST_F(GroundPointsPanelTest, TheActualPositionTakesTheRotationByColumnsAndTheOriginInTheProjectFrame)
{
    Holder<CameraEntry> entry(new CameraEntry({0}));
    // A quarter turn, chosen because the two ways of reading it differ. By columns the point (1,
    // 2, 3) lands at (8, 21, 33) after the origin is added; by rows it would land at (12, 19, 33).
    const double rotation[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    const double origin[3] = {10, 20, 30};
    entry->component->setGeoRotation(rotation);
    entry->component->setOrigin(origin);
    // Added to the flags that are already there, so the others stay set.
    entry->component->setFlags(entry->component->getFlags() | 0x40000u);
    // The component is added to the context before it is made the current one, whose rotation and
    // origin the fill then uses.
    ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
    ASSERT_EQ(S_OK, context_->setCurrentComponent(entry.get()));

    const double zero[3] = {0, 0, 0};
    const std::int32_t id = addPoint(nullptr, kControlPointTie, zero);
    const double a[3] = {1, 2, 3};
    triangulate(id, a, zero, 0.5f);
    fill({id});
    // The name is made up from the index, since the point has none of its own.
    EXPECT_EQ("point 0", text(u"gpName"));
    EXPECT_EQ(0, integer(u"gpType"));
    EXPECT_EQ(1, integer(u"gpTriangulated"));
    // x' = r0 x + r3 y + r6 z: (0 - 2 + 0, 1 + 0 + 0, 3) + origin.
    EXPECT_DOUBLE_EQ(8.0, real(u"gpActualP1"));
    EXPECT_DOUBLE_EQ(21.0, real(u"gpActualP2"));
    EXPECT_DOUBLE_EQ(33.0, real(u"gpActualP3"));
    // No system anywhere: the position stays in the project frame.
    EXPECT_EQ("Unknown", text(u"gpCoordinateSystemName"));
    EXPECT_EQ(0, integer(u"gpCsInput"));
    EXPECT_EQ(0, integer(u"gpCsConvert"));
    // A tie point is not in the report.
    EXPECT_EQ(0, integer(u"gpAligned"));
    EXPECT_EQ(0, integer(u"gpEnabled"));
    // The enabled state is kept in the point's measurement list and not in the point. The rows do
    // not follow by themselves, so the set is filled again.
    pointOf(id).measurements->flags |= kMeasurementListEnabled;
    fill({id});
    EXPECT_EQ(1, integer(u"gpEnabled"));
    EXPECT_FLOAT_EQ(10.0f, values_->GetFloat(u"gpWeight", 0.0f));
}

TEST_F(GroundPointsPanelTest, TheReportAveragesTheDifferencesInTheProjectFrameOverPointsOfDifferentSystems)
{
    // Set before any position is converted, so that the actual and defined positions share the
    // project frame.
    setWork(u"UTM 32N", kUtm32);
    const std::vector<double> base = commonOf(8.0, 50.0, 100.0);
    const double d[3] = {base[0], base[1], base[2]};
    // The differences to D are (1, 2, 3) here and (3, -2, 1) for the second point. They average to
    // (2, 0, 2).
    const double a1[3] = {d[0] + 1, d[1] + 2, d[2] + 3};
    const double a2[3] = {d[0] + 3, d[1] - 2, d[2] + 1};
    const double defined[3] = {8.0 * kDegree, 50.0 * kDegree, 100.0};
    // The same place as `defined`, rounded and in metres of UTM zone 32. The two points thus store
    // their positions in different units, which is what the report has to cope with.
    const double projected[3] = {428333.0, 5539110.0, 100.0};
    Holder<ICoordinateSystem> longLat = systemOf(kLongLat);
    const std::int32_t first = addPoint(u"P", kControlPointGround, projected, systemOf(kUtm32).get());
    // A test point counts in the report like a ground point.
    const std::int32_t second = addPoint(u"Q", kControlPointTest, defined, longLat.get());
    triangulate(first, a1, d, 1.5f);
    triangulate(second, a2, d, 0.75f);
    fill({first, second});

    ASSERT_EQ(1, integer(u"gpAligned"));
    // Metres of the project frame for both points, never radians beside
    // metres.
    EXPECT_NEAR(2.0, real(u"gpMaxErrX"), 1e-6);
    // 2 and -2 cancel out, so the axis values are averages with their signs and not averages of
    // the amounts.
    EXPECT_NEAR(0.0, real(u"gpMaxErrY"), 1e-6);
    EXPECT_NEAR(2.0, real(u"gpMaxErrZ"), 1e-6);
    // Both differences have the length sqrt(1 + 4 + 9) = sqrt(14). The length of the averaged
    // difference would be sqrt(8), so the lengths are taken point by point.
    EXPECT_NEAR(std::sqrt(14.0), real(u"gpMaxErr"), 1e-6);
    // The larger of 1.5 and 0.75; an average would give 1.125.
    EXPECT_FLOAT_EQ(1.5f, values_->GetFloat(u"gpMaxErrReproject", 0.0f));

    // The rows are the last point's: a geographic system, latitude and
    // longitude as angle texts of the stored radians.
    EXPECT_EQ("Q", text(u"gpName"));
    EXPECT_EQ(1, integer(u"gpCsInput"));
    EXPECT_NEAR(8.0, degreesOf(u"gpP1"), 1e-6);
    EXPECT_NEAR(50.0, degreesOf(u"gpP2"), 1e-6);
    // The first coordinate is the longitude and the second the latitude, as the leading letters
    // show.
    EXPECT_EQ('E', text(u"gpP1")[0]);
    EXPECT_EQ('N', text(u"gpP2")[0]);
    EXPECT_DOUBLE_EQ(100.0, real(u"gpP3"));
    EXPECT_EQ(kLongLat, std::u16string(values_->GetString(u"gpCs", u"")));
    // The actual position in the point's system, a few metres off D.
    EXPECT_NEAR(8.0, degreesOf(u"gpActualP1"), 1e-4);
    // A ten-thousandth of a degree of latitude is about 11 m, which leaves room for the 3.7 m
    // between the actual and the defined position.
    EXPECT_NEAR(50.0, degreesOf(u"gpActualP2"), 1e-4);
    // Converted into the project's UTM zone 32 (8 E, 50 N).
    ASSERT_EQ(1, integer(u"gpCsConvert"));
    // Here 0 stands for rows in metres, while gpCsInput was 1 for the angle rows of the point's
    // own system.
    EXPECT_EQ(0, integer(u"gpConvInput"));
    // The expected easting and northing are rounded, hence the wide tolerance. The height is
    // hardly touched by the projection and is held to a millimetre.
    EXPECT_NEAR(428333.0, real(u"gpcP1"), 100.0);
    EXPECT_NEAR(5539110.0, real(u"gpcP2"), 100.0);
    EXPECT_NEAR(100.0, real(u"gpcP3"), 1e-3);
    // The object of the last point itself, not an equal one made from the same definition.
    EXPECT_EQ(longLat.get(), system_.get());
}

TEST_F(GroundPointsPanelTest, TheConversionRowsShowOnlyForAnotherSystemAndMarkAFailure)
{
    setWork(u"UTM 32N", kUtm32);
    const double inWork[3] = {428333.0, 5539110.0, 100.0};
    // 200 degrees of latitude, beyond the 90 at which latitudes end, so the conversion has to
    // fail.
    const double beyond[3] = {8.0 * kDegree, 200.0 * kDegree, 0.0};
    // The work system itself, by its own object or by none.
    fill({addPoint(nullptr, kControlPointGround, inWork, context_->workCoordinateSystem())});
    EXPECT_EQ(0, integer(u"gpCsConvert"));
    EXPECT_EQ(0, integer(u"gpCsInput"));
    EXPECT_DOUBLE_EQ(428333.0, real(u"gpP1"));
    // A point without a system counts as given in the work system, so there is nothing to convert.
    fill({addPoint(nullptr, kControlPointGround, inWork)});
    EXPECT_EQ(0, integer(u"gpCsConvert"));
    // A latitude no system can express.
    fill({addPoint(nullptr, kControlPointGround, beyond, systemOf(kLongLat).get())});
    // After a failure the conversion rows stay visible and carry a text in place of a number; the
    // input state 2 marks this case.
    EXPECT_EQ(1, integer(u"gpCsConvert"));
    EXPECT_EQ(2, integer(u"gpConvInput"));
    EXPECT_EQ("Invalid input", text(u"gpcP1"));
}

TEST_F(GroundPointsPanelTest, ATiePointTakesTheGroundPointsSystemOfTheSettings)
{
    setWork(u"UTM 32N", kUtm32);
    IPropertySet* user = context_->userSettings();
    // The name and the definition are two settings and are looked up as a pair.
    ASSERT_EQ(S_OK, user->SetString(u"CoordinateSystemGroundPointsType", u"UTM 33N"));
    ASSERT_EQ(S_OK, user->SetString(u"CoordinateSystemGroundPoints", kUtm33));
    const double zero[3] = {0, 0, 0};
    fill({addPoint(u"T", kControlPointTie, zero)});
    EXPECT_EQ("UTM 33N", text(u"gpCsType"));
    EXPECT_EQ(narrow(kUtm33), text(u"gpCs"));
    Holder<ICoordinateSystem> expected;
    // The table gives out the same object for the same name and definition, so the pointers can be
    // compared.
    ASSERT_EQ(S_OK, context_->coordinateSystemTable()->GetCoordinateSystem(u"UTM 33N", kUtm33, expected.put()));
    EXPECT_EQ(expected.get(), system_.get());
    // Its rows are shown in the work system.
    EXPECT_EQ(0, integer(u"gpCsInput"));
    EXPECT_EQ(0, integer(u"gpCsConvert"));
}

TEST_F(GroundPointsPanelTest, TitlesListFourPointsAndNameUnnamedRunsByIndex)
{
    using E = GroundPointTitleEntry;
    // In the third case, point 3 opens a run with the full words, 4 adds just its number, and B
    // ends the run, so 7 needs the words again. In the last case four of six points are listed,
    // which leaves 2 more.
    const struct {
        std::vector<E> points;
        const char* title;
    } cases[] = {
        {{E{u"A", 0}}, "A, Control point"},
        {{E{u"A", 0}, E{u"B", 1}}, "A, B, Control points"},
        {{E{u"", 3}, E{u"", 4}, E{u"B", 1}, E{u"", 7}}, "Control point 3, 4, B, Control point 7"},
        {{E{u"A", 0}, E{u"B", 1}, E{u"C", 2}, E{u"D", 3}, E{u"E", 4}, E{u"F", 5}}, "A, B, C, D, and 2 more"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.title, narrow(ownGroundPointsTitle(c.points)));
    // A panel that follows the current set keeps one fixed title, whatever the set holds.
    EXPECT_EQ("Selected control point(s)", narrow(followingGroundPointsTitle()));
}

TEST_F(GroundPointsPanelTest, EditsChangeTheShownPointsAndARefusedAngleChangesNothing)
{
    const double zero[3] = {0, 0, 0};
    const std::int32_t a = addPoint(u"A", kControlPointTie, zero);
    // Never in the panel's set; it is there to show that edits stay with the shown points.
    const std::int32_t b = addPoint(u"B", kControlPointTie, zero);
    Holder<GroundPointsPanel> panel = followingPanel({a});
    IPropertySet* values = panel->values();
    ASSERT_NE(nullptr, values);
    EXPECT_EQ(u"A", std::u16string(values->GetString(u"gpName", u"")));

    // The order a row uses: the value goes into the store first, then the change is reported, and
    // pump() lets the posted work finish before the points are read.
    ASSERT_EQ(S_OK, values->SetString(u"gpName", u"Tower"));
    ASSERT_EQ(S_OK, panel->onRowChanged(u"gpName", kGroundRowName));
    ASSERT_EQ(S_OK, values->SetDouble(u"gpP1", 12.5));
    ASSERT_EQ(S_OK, panel->onRowChanged(u"gpP1", kGroundRowP1));
    pump();
    EXPECT_EQ(u"Tower", std::u16string(stringText(pointOf(a).name)));
    EXPECT_DOUBLE_EQ(12.5, pointOf(a).position[0]);
    // It began as a tie point. Typing a position makes it a ground point.
    EXPECT_EQ(kControlPointGround, pointOf(a).type);
    EXPECT_EQ(u"B", std::u16string(stringText(pointOf(b).name)));
    EXPECT_DOUBLE_EQ(0.0, pointOf(b).position[0]);

    // Cartesian rows take any text (the grid checks numbers); angle rows
    // refuse what does not read as an angle.
    std::u16string refusal;
    EXPECT_EQ(S_OK, panel->checkRowText(u"gpP1", kGroundRowP1, u"abc", &refusal));
    // Switches the position rows to angles by hand, without a geographic system on the point,
    // since the text check goes by this value.
    ASSERT_EQ(S_OK, values->SetInt32(u"gpCsInput", 1));
    EXPECT_EQ(S_FALSE, panel->checkRowText(u"gpP1", kGroundRowP1, u"abc", &refusal));
    EXPECT_FALSE(refusal.empty());
    // A letter followed by degrees, minutes and seconds reads as an angle and is accepted.
    EXPECT_EQ(S_OK, panel->checkRowText(u"gpP2", kGroundRowP2, u"N50,1,2.5", &refusal));
    // The name row takes the very text that an angle row has just refused.
    EXPECT_EQ(S_OK, panel->checkRowText(u"gpName", kGroundRowName, u"abc", &refusal));
}

TEST_F(GroundPointsPanelTest, ChangingTheSystemAsksWhileFewGroundPointsAreGeoreferencedAndCancelLeavesAll)
{
    setWork(u"UTM 33N", kUtm33);
    IPropertySet* user = context_->userSettings();
    const double zero[3] = {0, 0, 0};
    const std::int32_t a = addPoint(u"A", kControlPointGround, zero, systemOf(kUtm33).get());
    Holder<GroundPointsPanel> panel = followingPanel({a});
    IPropertySet* values = panel->values();
    // Kept just to compare addresses later; it holds no reference.
    ICoordinateSystem* before = pointOf(a).coordinateSystem;

    // Cancel: settings, rows and the point stay as they were.
    ui_.choice = kChoiceBoxClosed;
    ui_.choices = 0;
    // The definition and its name are both in the store before the one change is reported, as they
    // belong together.
    ASSERT_EQ(S_OK, values->SetString(u"gpCs", kUtm32));
    ASSERT_EQ(S_OK, values->SetString(u"gpCsType", u"UTM 32N"));
    EXPECT_EQ(E_ABORT, panel->onRowChanged(u"gpCs", kGroundRowSystem));
    pump();
    EXPECT_EQ(1, ui_.choices);
    // With a null fallback, a null result shows that the setting was not created at all.
    EXPECT_EQ(nullptr, user->GetString(u"CoordinateSystemGroundPoints", nullptr));
    // The row goes back from the cancelled zone 32 to the point's own zone 33, although the test
    // had already written the new text.
    EXPECT_EQ(narrow(kUtm33), narrow(values->GetString(u"gpCs", u"")));
    EXPECT_EQ(before, pointOf(a).coordinateSystem);

    // "Set to the Project": the point takes the system and so does the
    // project.
    ui_.choice = kWorkSystemAnswerSet;
    ASSERT_EQ(S_OK, values->SetString(u"gpCs", kUtm32));
    ASSERT_EQ(S_OK, values->SetString(u"gpCsType", u"UTM 32N"));
    EXPECT_EQ(S_OK, panel->onRowChanged(u"gpCs", kGroundRowSystem));
    pump();
    EXPECT_EQ(2, ui_.choices);
    EXPECT_EQ(narrow(kUtm32), narrow(user->GetString(u"CoordinateSystemGroundPoints", u"")));
    EXPECT_EQ(narrow(kUtm32), narrow(user->GetString(u"CoordinateSystemWork", u"")));
    // If the new definition can be resolved, the point must now hold another object than before.
    EXPECT_EQ(systemOf(kUtm32).get() != nullptr, pointOf(a).coordinateSystem != before);

    // Two georeferenced ground points: no question.
    addPoint(u"B", kControlPointGround, zero);
    ASSERT_EQ(S_OK, values->SetString(u"gpCs", kLongLat));
    ASSERT_EQ(S_OK, values->SetString(u"gpCsType", u"WGS 84"));
    EXPECT_EQ(S_OK, panel->onRowChanged(u"gpCs", kGroundRowSystem));
    pump();
    // Still 2, so the last change went through without a question, and its system is in the
    // settings.
    EXPECT_EQ(2, ui_.choices);
    EXPECT_EQ(narrow(kLongLat), narrow(user->GetString(u"CoordinateSystemGroundPoints", u"")));
}

TEST_F(GroundPointsPanelTest, PinningTakesTheCurrentSetAndChangesElsewhereLeaveTheRows)
{
    const double zero[3] = {0, 0, 0};
    const std::int32_t a = addPoint(u"A", kControlPointTie, zero);
    const std::int32_t b = addPoint(nullptr, kControlPointTie, zero);
    Holder<GroundPointsPanel> panel = followingPanel({a, b});
    std::u16string title;
    ASSERT_EQ(S_OK, panel->title(title));
    EXPECT_EQ("Selected control point(s)", narrow(title));
    HRESULT result = E_FAIL;
    // Pinning is done by the button, yet the call returns false; the outcome is in `result`.
    EXPECT_FALSE(panel->onPanelButton(nullptr, 2, &result));
    EXPECT_EQ(S_OK, result);
    EXPECT_FALSE(panel->following());
    Holder<IControlPointSet> current;
    // The panel has taken the set over, so none is current any more and S_FALSE says so.
    EXPECT_EQ(S_FALSE, getCurrentControlPointSet(current.put()));
    ASSERT_EQ(S_OK, panel->title(title));
    // The title now lists the panel's own points. The second one has no name and is shown by its
    // index 1.
    EXPECT_EQ("A, Control point 1", narrow(title));

    // A change of another point leaves the rows; one of a shown point
    // refills them.
    IPropertySet* values = panel->values();
    // Written without reporting a change, so no point knows this text. It lasts until the rows are
    // filled again, which makes a refill visible.
    ASSERT_EQ(S_OK, values->SetString(u"gpName", u"stale"));
    const std::int32_t other = addPoint(u"C", kControlPointTie, zero);
    bool redraw = false;
    // The event carries the set of changed points. It shares none with the panel here, so nothing
    // is filled.
    ASSERT_EQ(S_OK, panel->onPanelEvent(nullptr, 0x5803, setOf({other}).get(), &redraw));
    EXPECT_EQ(u"stale", std::u16string(values->GetString(u"gpName", u"")));
    ASSERT_EQ(S_OK, panel->onPanelEvent(nullptr, 0x5803, setOf({b}).get(), &redraw));
    // The rows show the last point of the set, which is the unnamed one.
    EXPECT_EQ(u"point 1", std::u16string(values->GetString(u"gpName", u"")));
}

TEST_F(GroundPointsPanelTest, OpeningAndClosingSetAndReleaseTheCurrentSetAndAnnounceEach)
{
    const double zero[3] = {0, 0, 0};
    const std::int32_t a = addPoint(u"A", kControlPointTie, zero);
    Holder<testing_support::ListenerProbe> listener(new testing_support::ListenerProbe);
    std::vector<GUID> kinds;
    // Keeps the events with this code and with data, which then points to the identity of the kind
    // of current object that changed.
    listener->onEvent = [&](std::uint32_t code, void* data) {
        if (code == 0x5007 && data)
            kinds.push_back(*static_cast<const GUID*>(data));
    };
    ASSERT_EQ(S_OK, context_->addAppEventListener(listener.get()));
    Holder<IControlPointSet> set = setOf({a});
    ASSERT_EQ(S_OK, openGroundPointsPanel(context_, set.get()));
    Holder<IControlPointSet> current;
    ASSERT_EQ(S_OK, getCurrentControlPointSet(current.put()));
    // The set becomes current as the same object, not as a copy.
    EXPECT_EQ(set.get(), current.get());
    // No settings stack here: the posted open task finds no window.
    pump();
    // Gives up this reference before the holder receives a result again.
    current.reset();
    // The panel was not open in any window, hence S_FALSE, but the current set is released all the
    // same.
    EXPECT_EQ(S_FALSE, closeGroundPointsPanel(context_));
    EXPECT_EQ(S_FALSE, getCurrentControlPointSet(current.put()));
    // One announcement from opening and one from closing.
    EXPECT_EQ((std::vector<GUID>{IControlPointSet::IID_, IControlPointSet::IID_}), kinds);
    // The callback refers to local variables of this test, so it must be off the context before
    // they go.
    ASSERT_EQ(S_OK, context_->removeAppEventListener(listener.get()));
    // The row table is there with or without a set.
    Holder<GroundPointsPanel> panel;
    ASSERT_EQ(S_OK, createGroundPointsPanel(panel.put(), context_));
    const SettingsRowTable* table = panel->getPanelRowTable();
    ASSERT_NE(nullptr, table);
    // No set is current at this point, so the table does not depend on one.
    EXPECT_EQ(kGroundPointsRowTableId, table->identity);
}

} // namespace
} // namespace jobs_testing
} // namespace vm
