/*
 * Checks that reconstruction regions, their settings and files, and the orthographic view frames
 * made from them agree with one another and refuse bad input. Data mostly runs one way: settings,
 * a box matrix or a projection become region parameters, these are built into a region, and the
 * region gives back a box that must match the start. Boxes and regions also become view frames,
 * which turn into raster frames and calculation inputs. In a box matrix, rows 0 to 2 are the
 * half-axes and row 3 is the centre, and points multiply from the left as rows. Expected values
 * are written out by hand or reached by a second route through the library, and random cases use
 * fixed seeds so that a failure repeats.
 */
#include "applications/core/geometry/box_tables.h"
#include "applications/core/properties/property_set.h"
#include "applications/document/component/component.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/ortho_view_frame.h"
#include "applications/document/ortho/region_box.h"
#include "applications/document/ortho/region_parameters.h"
#include "applications/document/ortho/testing/test_ortho_projection.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace vm;

namespace {

// Uses EXPECT_EQ because the fatal ASSERT macros contain a bare return and do not compile in a
// function that returns a value. A failed creation is reported here, and the caller still gets the
// holder.
Holder<IPropertySet> newStore()
{
    Holder<IPropertySet> store;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument list.
    EXPECT_EQ((createObject<IPropertySet, PropertySet>(store.put())), S_OK);
    return store;
}

// Builds a region that is not georeferenced. Angles are in degrees, sizes are full lengths rather
// than halves, and the similarity is the one the component had when the region was defined. Left
// at identity, a later box calculation applies the component's own similarity unchanged.
Holder<IReconstructionRegion> plainRegion(const double angles[3], const double sizes[3], const double centre[3],
                                          const SimilarityTransform& similarity = SimilarityTransform::identity())
{
    // Zeroing the block leaves its georeferenced and latitude/longitude flags false, so only the
    // names, angles and sizes need filling in.
    RegionBlock block{};
    EXPECT_EQ(setString(block.globalCoordinateSystem, u"NONE"), S_OK);
    EXPECT_EQ(setString(block.globalCoordinateSystemName, u"NONE"), S_OK);
    for (int k = 0; k < 3; ++k) {
        block.yawPitchRoll[k] = angles[k];
        block.widthHeightDepth[k] = sizes[k];
    }
    Holder<IReconstructionRegion> region;
    EXPECT_EQ(createRegionRecord(region.put(), block, centre, similarity), S_OK);
    return region;
}

// Draws a similarity with angles in radians and a scale between 0.2 and 5. The scale stays clear
// of zero because callers invert the result and divide by its scale.
SimilarityTransform randomSimilarity(std::mt19937_64& random)
{
    std::uniform_real_distribution<double> angle(-3, 3), offset(-50, 50), scale(0.2, 5);
    SimilarityTransform s{};
    rotationFromAngles(angle(random), angle(random), angle(random), s.rotation);
    s.translation = {offset(random), offset(random), offset(random)};
    s.scale = scale(random);
    return s;
}

// Rotates, then scales, then translates. With no rotation, scale 2 and translation (1, 0, 0), the
// point (1, 2, 3) goes to (3, 4, 6). Written out here so that expected positions do not come from
// the box code being tested.
Vector3 apply(const SimilarityTransform& s, const Vector3& p)
{
    Vector3 r{};
    multiplyMatrix3Vector(s.rotation, p, r);
    return {s.scale * r.x + s.translation.x, s.scale * r.y + s.translation.y, s.scale * r.z + s.translation.z};
}

// Compares all sixteen elements, stored row by row: a report about element 13 means row 3, column
// 1, which is the y of the centre.
void expectBoxNear(const Matrix4& expected, const Matrix4& actual, double tolerance)
{
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(expected.m[k], actual.m[k], tolerance) << "element " << k;
}

// The process id in the name keeps test processes running at the same time apart. That matters
// because the file test counts the entries of this folder and expects exactly one.
std::string temporaryFolder()
{
    const auto folder = std::filesystem::temp_directory_path() / ("vm_region_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder.string();
}

// Reads in binary mode so that two results can be compared byte for byte. A file that cannot be
// opened gives an empty string rather than an error.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// Pins down the layout and the conventions of the box with cases small enough to work out by hand,
// then checks the single precision variant and the order of the rotation angles.
TEST(RegionBox, EdgeCasesOfTheBox)
{
    struct Case {
        const char* what;
        double angles[3], sizes[3], centre[3];
        double scale; // the component's scale against the region's
        // Row by row: three half-axes with a last element of 0, then the centre with a last
        // element of 1. Sizes (2, 4, 6) without rotation therefore give 1, 2 and 3 on the
        // diagonal.
        double box[16];
    };
    // In the yaw case the third axis ends up on negative x, which keeps the axes right-handed. In
    // the scale case the centre moves from (1, 2, 3) to (2, 4, 6) as well, since the scale acts
    // about the origin and not about the box.
    const Case cases[] = {
        {"axis-aligned", {0, 0, 0}, {2, 4, 6}, {1, 2, 3}, 1, {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 1, 2, 3, 1}},
        {"yaw 90 turns the first axis onto z",
         {90, 0, 0},
         {2, 4, 6},
         {0, 0, 0},
         1,
         {0, 0, 1, 0, 0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 0, 1}},
        {"a doubled scale doubles every row",
         {0, 0, 0},
         {2, 4, 6},
         {1, 2, 3},
         2,
         {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 6, 0, 2, 4, 6, 1}},
        {"zero sizes keep the centre",
         {10, 20, 30},
         {0, 0, 0},
         {7, -8, 9},
         1,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, -8, 9, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimilarityTransform current = SimilarityTransform::identity();
        // The regions are defined against the identity, so this scale is the whole change between
        // definition and use.
        current.scale = c.scale;
        Matrix4 box{};
        ASSERT_EQ(computeRegionBox(plainRegion(c.angles, c.sizes, c.centre).get(), plainComponentFrame(current), box),
                  S_OK);
        Matrix4 expected{};
        for (int k = 0; k < 16; ++k)
            expected.m[k] = c.box[k];
        expectBoxNear(expected, box, 1e-12);
        Matrix4f narrow{};
        ASSERT_EQ(getRegionMatrix(plainRegion(c.angles, c.sizes, c.centre).get(), plainComponentFrame(current), narrow),
                  S_OK);
        // Exact equality is intended: the float matrix has to be the double one rounded element by
        // element, not the result of a separate calculation in floats.
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(static_cast<float>(box.m[k]), narrow.m[k]);
    }
    // The rotation of the angles: (0, 90 degrees, 0) has first row (0, 0, 1).
    Matrix3 r{};
    // This function takes radians, and its second angle is the one that turns the first axis onto
    // z. A region stores the same turn in degrees as its first angle, as the yaw case above shows,
    // so the two orders must not be mixed up.
    rotationFromAngles(0, 1.5707963267948966, 0, r);
    EXPECT_NEAR(r(0, 0), 0, 1e-15);
    EXPECT_NEAR(r(0, 1), 0, 1e-15);
    EXPECT_EQ(r(0, 2), 1);
}

// Checks over twenty random set-ups that a box moves with its component when the similarity
// changes, then that a region and a component must agree on being georeferenced.
TEST(RegionBox, FollowsTheComponentSimilarityAndRefusesMismatchedFrames)
{
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> angle(-180, 180), size(0.5, 20), offset(-10, 10);
    for (int trial = 0; trial < 20; ++trial) {
        const double angles[3] = {angle(random), angle(random), angle(random)};
        const double sizes[3] = {size(random), size(random), size(random)};
        const double centre[3] = {offset(random), offset(random), offset(random)};
        const SimilarityTransform defined = randomSimilarity(random);
        const SimilarityTransform current = randomSimilarity(random);
        Holder<IReconstructionRegion> region = plainRegion(angles, sizes, centre, defined);
        // Where the box lies on the component it was defined on, carried by
        // the change of similarity.
        Matrix4 atDefinition{}, box{};
        // Using the similarity the region was defined with makes the change the identity, so this
        // is the box exactly as it was stated.
        ASSERT_EQ(computeRegionBox(region.get(), plainComponentFrame(defined), atDefinition), S_OK);
        ASSERT_EQ(computeRegionBox(region.get(), plainComponentFrame(current), box), S_OK);
        SimilarityTransform inverse{}, change{};
        invertSimilarity(defined, inverse);
        // The second similarity is applied first: a point goes back through the one at definition,
        // then forward through the current one.
        composeSimilarity(change, current, inverse);
        const Vector3 c{atDefinition(3, 0), atDefinition(3, 1), atDefinition(3, 2)};
        const Vector3 c2 = apply(change, c);
        EXPECT_NEAR(box(3, 0), c2.x, 1e-9);
        EXPECT_NEAR(box(3, 1), c2.y, 1e-9);
        EXPECT_NEAR(box(3, 2), c2.z, 1e-9);
        for (int i = 0; i < 3; ++i) {
            // A half-axis is an offset and not a point, so the face centre is transformed and the
            // transformed centre subtracted afterwards. The translation cancels and only rotation
            // and scale remain.
            const Vector3 face = apply(change,
                                       {c.x + atDefinition(i, 0), c.y + atDefinition(i, 1), c.z + atDefinition(i, 2)});
            EXPECT_NEAR(box(i, 0), face.x - c2.x, 1e-9);
            EXPECT_NEAR(box(i, 1), face.y - c2.y, 1e-9);
            EXPECT_NEAR(box(i, 2), face.z - c2.z, 1e-9);
            // Rotation keeps lengths, so only the ratio of the scales shows. A size of 4 defined
            // at scale 1.5 and used at scale 3 gives a half-axis of 3 / 1.5 * 4 / 2 = 4.
            const double length = std::sqrt(box(i, 0) * box(i, 0) + box(i, 1) * box(i, 1) + box(i, 2) * box(i, 2));
            EXPECT_NEAR(length, current.scale / defined.scale * sizes[i] / 2, 1e-9);
        }
        // A rebased region states the same box against the new similarity.
        Holder<IReconstructionRegion> rebased;
        // After rebasing, the region's own similarity is the current one, so the change becomes
        // the identity while the box has to stay where it was.
        ASSERT_EQ(rebaseRegion(plainComponentFrame(current), region.get(), rebased.put()), S_OK);
        Matrix4 again{};
        ASSERT_EQ(computeRegionBox(rebased.get(), plainComponentFrame(current), again), S_OK);
        expectBoxNear(box, again, 1e-9);
    }

    const double zeros[3] = {0, 0, 0}, ones[3] = {1, 1, 1};
    // Both mismatches are tried: a plain region on a georeferenced component, and further down a
    // georeferenced region on a plain component.
    Holder<IReconstructionRegion> plain = plainRegion(zeros, ones, zeros);
    RegionComponentFrame georeferenced = plainComponentFrame(SimilarityTransform::identity());
    georeferenced.georeferenced = true;
    Matrix4 untouched{};
    // A marker value. It must survive both refused calls, which shows that the output is not
    // written on failure.
    untouched.m[5] = 42;
    EXPECT_EQ(computeRegionBox(plain.get(), georeferenced, untouched), E_INVALIDARG);
    RegionParameters params{};
    ASSERT_EQ(resetRegionParameters(params), S_OK);
    params.block.isGeoreferenced = true;
    ASSERT_EQ(setString(params.block.globalCoordinateSystem, u"+proj=geocent +ellps=WGS84 +no_defs"), S_OK);
    Holder<IReconstructionRegion> geo;
    ASSERT_EQ(buildRegion(params, geo.put()), S_OK);
    EXPECT_EQ(computeRegionBox(geo.get(), plainComponentFrame(SimilarityTransform::identity()), untouched),
              E_INVALIDARG);
    EXPECT_EQ(untouched.m[5], 42);
}

// Checks that a saved region loads with the same bits, that a save which breaks off does not
// damage an existing file, and that a failed load leaves no region behind.
TEST(RegionFile, RoundTripAndAFailedWriteKeepsThePreviousFile)
{
    const std::string folder = temporaryFolder();
    const std::u16string path = utf8ToUtf16(folder + "/region.vmbox");
    // The centre runs from 1e6 down to 1e-17 and is compared exactly below, so the file has to
    // keep enough digits for every double to come back unchanged.
    const double angles[3] = {12.5, -33.25, 170}, sizes[3] = {3, 4.5, 0.1}, centre[3] = {1e6, -2.5e5, 1e-17};
    std::mt19937_64 random(3);
    const SimilarityTransform similarity = randomSimilarity(random);
    Holder<IReconstructionRegion> region = plainRegion(angles, sizes, centre, similarity);
    ASSERT_EQ(exportReconstructionRegion(path.c_str(), region.get()), S_OK);
    // Kept as the reference for the failed save further down.
    const std::string saved = readAll(folder + "/region.vmbox");

    Holder<IReconstructionRegion> back;
    ASSERT_EQ(importReconstructionRegion(path.c_str(), back.put()), S_OK);
    EXPECT_EQ(back->getHeader()->version, 2u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(back->getRegionBlock()->yawPitchRoll[k], angles[k]);
        EXPECT_EQ(back->getCentre()[k], centre[k]);
    }
    // The similarity reads back exactly, so a loaded region is not rebased.
    EXPECT_EQ(0, std::memcmp(back->getSimilarity(), &similarity, sizeof similarity));
    Matrix4 a{}, b{};
    ASSERT_EQ(computeRegionBox(region.get(), plainComponentFrame(similarity), a), S_OK);
    ASSERT_EQ(computeRegionBox(back.get(), plainComponentFrame(similarity), b), S_OK);
    // The sizes are not compared one by one above, but they enter the box, so equal bits here
    // cover them too.
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));

    // A region whose save fails half-way leaves the file as it was.
    struct FailingRegion final : ComObject<FailingRegion, IReconstructionRegion> {
        Holder<IReconstructionRegion> inner;
        const RegionHeader* getHeader() override { return inner->getHeader(); }
        const RegionBlock* getRegionBlock() override { return inner->getRegionBlock(); }
        const double* getCentre() override { return inner->getCentre(); }
        const SimilarityTransform* getSimilarity() override { return inner->getSimilarity(); }
        // The write result is ignored on purpose, since the failure that matters is the one
        // returned.
        HRESULT save(IStream* stream) override
        {
            std::uint32_t written = 0;
            (void)stream->Write("<?xml", 5, &written);
            return E_FAIL;
        }
        HRESULT getCoordinateSystem(ICoordinateSystem** out) override { return inner->getCoordinateSystem(out); }
    };
    Holder<IReconstructionRegion> failing;
    ASSERT_EQ((createObject<IReconstructionRegion, FailingRegion>(failing.put())), S_OK);
    // The cast is valid because the object was created as this very type one line earlier. The
    // inner region must be set before the export, as the forwarding methods dereference it without
    // a check.
    static_cast<FailingRegion*>(failing.get())->inner = region;
    // The code returned by the save has to reach the caller unchanged.
    EXPECT_EQ(exportReconstructionRegion(path.c_str(), failing.get()), E_FAIL);
    EXPECT_EQ(readAll(folder + "/region.vmbox"), saved);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++files;
    // One entry means the failed export left no partial or temporary file next to the saved one.
    EXPECT_EQ(files, 1u);

    const std::u16string missing = utf8ToUtf16(folder + "/none.vmbox");
    // The holder still has the region loaded above when it is passed in, so finding it empty
    // afterwards shows that a failed import does not leave the old region in place.
    EXPECT_TRUE(FAILED(importReconstructionRegion(missing.c_str(), back.put())));
    EXPECT_FALSE(back);
    std::filesystem::remove_all(folder);
}

// Follows one parameter record from settings to settings, first with a position in x, y, z and
// then with latitude and longitude texts, and finishes with the combinations that must be refused.
TEST(RegionParameters, SettingsRoundTripsInBothPositionForms)
{
    // The plain form.
    Holder<IPropertySet> store = newStore();
    // Each key has a value of its own, so an axis swapped in reading or writing shows up as a
    // wrong number.
    const std::pair<const char16_t*, double> keys[] = {
        {kRegionRotXKey, 11},  {kRegionRotYKey, 22}, {kRegionRotZKey, 33}, {kRegionScaleXKey, 4}, {kRegionScaleYKey, 5},
        {kRegionScaleZKey, 6}, {kRegionPosXKey, 7},  {kRegionPosYKey, 8},  {kRegionPosZKey, 9}};
    for (const auto& [key, value] : keys)
        ASSERT_EQ(store->SetDouble(key, value), S_OK);
    RegionParameters params{};
    // No coordinate system is stored here, and the read still succeeds and gives a plain region.
    // The write below then names the local system explicitly.
    ASSERT_EQ(readRegionParametersFromSettings(params, SimilarityTransform::identity(), store.get()), S_OK);
    EXPECT_EQ(params.block.yawPitchRoll[0], 22); // RotY is the yaw
    EXPECT_EQ(params.block.yawPitchRoll[1], 11); // RotX the pitch
    EXPECT_EQ(params.block.yawPitchRoll[2], 33);
    EXPECT_FALSE(params.block.isGeoreferenced);
    Holder<IPropertySet> written = newStore();
    ASSERT_EQ(writeRegionParametersToSettings(params, written.get()), S_OK);
    // The fallback of -1 is none of the stored values, so a key that was not written fails the
    // comparison.
    for (const auto& [key, value] : keys)
        EXPECT_EQ(written->GetDouble(key, -1), value);
    EXPECT_EQ(written->GetInt32(kRegionCoordInputKey, -1), 0);
    EXPECT_EQ(written->GetInt32(kRegionDisplayCoordSystemKey, -1), 0);
    EXPECT_EQ(std::u16string(written->GetString(kRegionCoordKey, u"")), coordsys::kLocalSystemDefinition);
    EXPECT_EQ(std::u16string(written->GetString(kRegionCoordTypeKey, u"")), coordsys::kLocalSystemName);

    // The geographic form keeps the texts, and the position in radians.
    Holder<IPropertySet> geo = newStore();
    ASSERT_EQ(geo->SetInt32(kRegionDisplayCoordSystemKey, 1), S_OK);
    ASSERT_EQ(geo->SetString(kRegionCoordKey, coordsys::kGpsSystemDefinition), S_OK);
    ASSERT_EQ(geo->SetString(kRegionCoordTypeKey, coordsys::kGpsSystemName), S_OK);
    // The texts are a hemisphere letter followed by degrees, minutes and seconds: N48,51,0 is 48 +
    // 51/60 = 48.85 degrees.
    ASSERT_EQ(geo->SetString(kRegionPosLatKey, u"N48,51,0.000000"), S_OK);
    ASSERT_EQ(geo->SetString(kRegionPosLonKey, u"E2,21,0.000000"), S_OK);
    ASSERT_EQ(geo->SetDouble(kRegionPosZKey, 35), S_OK);
    ASSERT_EQ(readRegionParametersFromSettings(params, SimilarityTransform::identity(), geo.get()), S_OK);
    EXPECT_TRUE(params.block.isLatLon);
    // Longitude goes in element 0 and latitude in element 1, both in radians: 2.35 degrees is
    // about 0.0410 and 48.85 degrees about 0.8526.
    EXPECT_NEAR(params.centre[0], (2 + 21 / 60.0) * 0.017453292519943295, 1e-15);
    EXPECT_NEAR(params.centre[1], (48 + 51 / 60.0) * 0.017453292519943295, 1e-15);
    Holder<IPropertySet> again = newStore();
    ASSERT_EQ(writeRegionParametersToSettings(params, again.get()), S_OK);
    EXPECT_EQ(again->GetInt32(kRegionCoordInputKey, -1), 1);
    // In this form x and y are not written at all, while the z key is used by both forms and
    // carries the altitude.
    EXPECT_FALSE(again->Contains(kRegionPosXKey));
    EXPECT_FALSE(again->Contains(kRegionPosYKey));
    EXPECT_EQ(std::u16string(again->GetString(kRegionPosLatKey, u"")), u"N48,51,0.000000");
    EXPECT_EQ(again->GetDouble(kRegionPosZKey, 0), 35);

    // Built into a region and read back, the texts come out the same.
    Holder<IReconstructionRegion> region;
    ASSERT_EQ(buildRegion(params, region.put()), S_OK);
    RegionParameters fromRegion{};
    // The texts are made again from the region's position, so this covers the way from text to
    // radians and back, with six decimals of seconds.
    ASSERT_EQ(regionParametersFromRegion(fromRegion, region.get()), S_OK);
    EXPECT_EQ(std::u16string(stringText(fromRegion.longitude)), u"E2,21,0.000000");
    EXPECT_EQ(fromRegion.altitude, 35);

    // Latitude and longitude without georeferencing, and a missing text.
    params.block.isGeoreferenced = false;
    EXPECT_EQ(buildRegion(params, region.put()), E_UNEXPECTED);
    // With one of the two texts gone the read fails instead of falling back to a default position.
    ASSERT_EQ(geo->Remove(kRegionPosLonKey), S_OK);
    EXPECT_EQ(readRegionParametersFromSettings(params, SimilarityTransform::identity(), geo.get()), E_INVALIDARG);
}

// Goes the other way, from a box matrix to angles and sizes, and checks the angle calculation
// where rounding could push it out of its domain.
TEST(RegionParameters, BoxesAndCornersGiveTheAngles)
{
    // A box whose first half-axis is (0, 0, 5): yaw 90, width 10.
    Matrix4 box{};
    box(0, 2) = 5;
    box(1, 1) = 2;
    // The sign matters: the third axis has to be the cross product of the first two, here z with
    // y, which is negative x. A positive value would make a mirrored box that no set of angles
    // describes.
    box(2, 0) = -3;
    box(3, 0) = 1;
    box(3, 3) = 1;
    RegionParameters params{};
    ASSERT_EQ(resetRegionParameters(params), S_OK);
    ASSERT_EQ(regionParametersFromBox(params, plainComponentFrame(SimilarityTransform::identity()), box, false,
                                      coordsys::kLocalSystemDefinition, coordsys::kLocalSystemName),
              S_OK);
    EXPECT_NEAR(params.block.yawPitchRoll[0], 90, 1e-12);
    // The sizes are full lengths, twice the half-axis of 5.
    EXPECT_EQ(params.block.widthHeightDepth[0], 10);
    Holder<IReconstructionRegion> region;
    ASSERT_EQ(buildRegion(params, region.put()), S_OK);
    Matrix4 back{};
    ASSERT_EQ(computeRegionBox(region.get(), plainComponentFrame(SimilarityTransform::identity()), back), S_OK);
    expectBoxNear(box, back, 1e-12);

    // Unit axes whose component has rounded just past one still give angles.
    struct Case {
        Vector3 axes[3];
        double yaw;
    };
    // The next double above 1. An arcsine taken of it directly would be NaN, and normalising an
    // axis can easily produce such a value.
    const double past = 1.0000000000000002;
    const Case cases[] = {
        {{{0, 0, past}, {0, 1, 0}, {-1, 0, 0}}, 90},
        {{{0, 0, -past}, {0, 1, 0}, {1, 0, 0}}, -90},
        {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0},
    };
    for (const Case& c : cases) {
        double angles[3];
        anglesFromRotationRows(c.axes, angles);
        EXPECT_EQ(angles[0], c.yaw);
        // Only the yaw has an expected value here. For the other two it is enough that no NaN
        // comes out.
        EXPECT_TRUE(std::isfinite(angles[1]) && std::isfinite(angles[2]));
    }
}

// Covers the sources that name a coordinate system, for plain and georeferenced use, and the
// region made from a finished projection.
TEST(RegionParameters, CoordinateSourcesAndTheProjectionRegion)
{
    Holder<ICoordinateSource> source;
    ASSERT_EQ(createCoordinateSource(source.put(), false, coordsys::kLocalSystemDefinition, u"local:1 - Euclidean"),
              S_OK);
    EXPECT_FALSE(source->isGeoreferenced());
    Holder<ICoordinateSystem> system;
    // A source that is not georeferenced reports success with no system, so callers have to test
    // the pointer and not only the result code.
    ASSERT_EQ(source->getCoordinateSystem(system.put()), S_OK);
    EXPECT_FALSE(system);
    StringHolder definition, name;
    ASSERT_EQ(source->getCoordinateNames(definition, name), S_OK);
    EXPECT_EQ(std::u16string(stringText(name)), u"local:1 - Euclidean");
    // The definition is not usable, but that comes to light only when georeferencing is asked for.
    // A plain source accepts it, and the next line fails with the same text.
    EXPECT_EQ(createCoordinateSource(source.put(), false, u"+proj=nothing", u"x"), S_OK);
    EXPECT_TRUE(FAILED(createCoordinateSource(source.put(), true, u"+proj=nothing", u"x")));

    // The projection's region encloses its volume: 4 x 4 pixels of 0.25
    // about the origin, depth 1 centred on the frame.
    Holder<IOrthoProjection> projection;
    ASSERT_EQ(vm::testing::makeTestOrthoProjection(GUID{}, GUID{}, 0, nullptr, projection.put()), S_OK);
    ASSERT_EQ(createOrthoCoordinateSource(source.put(), projection.get()), S_OK);
    ASSERT_EQ(source->getCoordinateNames(definition, name), S_OK);
    EXPECT_EQ(std::u16string(stringText(definition)), u"NONE");
    Holder<IReconstructionRegion> region;
    ASSERT_EQ(createRegionFromProjection(projection.get(), region.put()), S_OK);
    Matrix4 box{};
    ASSERT_EQ(computeRegionBox(region.get(), plainComponentFrame(SimilarityTransform::identity()), box), S_OK);
    // Half of 4 pixels * 0.25 is 0.5, and half of the depth 1 is 0.5 as well.
    const double expected[16] = {0.5, 0, 0, 0, 0, -0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1};
    // Signs are dropped because an axis pointing the other way encloses the same volume.
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(std::abs(box.m[k]), std::abs(expected[k]), 1e-12) << k;
}

// Fixes the axes of two view directions by hand, then checks for every direction that a region and
// its box matrix lead to the same frame.
TEST(OrthoViewFrame, DirectionsOfABoxAndOfARegion)
{
    BoxTables tables{};
    initBoxTables(tables);
    Matrix4f box{};
    box(0, 0) = 5;
    box(1, 1) = 3;
    box(2, 2) = 2;
    box(3, 3) = 1;
    struct Case {
        std::uint32_t direction;
        float u[3], v[3], w[3];
        double sizes[3];
    };
    // The sizes follow the axes and not the box's own order. Direction 22 has u along z, v along x
    // and w along y, so the full sizes (10, 6, 4) come out as (4, 10, 6). In both cases w points
    // against the cross product of u and v.
    const Case cases[] = {
        {21, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {10, 6, 4}},
        {22, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {4, 10, 6}},
    };
    for (const Case& c : cases) {
        OrthoViewFrame f{};
        ASSERT_EQ(orthoViewFrameFromBox(tables, box, c.direction, f), S_OK);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(f.u[k], c.u[k]) << c.direction;
            EXPECT_EQ(f.v[k], c.v[k]) << c.direction;
            EXPECT_EQ(f.w[k], c.w[k]) << c.direction;
        }
        EXPECT_EQ(f.sizeU, c.sizes[0]);
        EXPECT_EQ(f.sizeV, c.sizes[1]);
        EXPECT_EQ(f.sizeW, c.sizes[2]);
    }
    OrthoViewFrame f{};
    // Valid directions run from 0 to 23, so 24 is the first one refused.
    EXPECT_EQ(orthoViewFrameFromBox(tables, box, 24, f), E_INVALIDARG);

    // A region gives the frame of its box for every direction.
    const double angles[3] = {31, -12, 75}, sizes[3] = {8, 3, 5}, centre[3] = {1, 2, 3};
    Holder<IReconstructionRegion> region = plainRegion(angles, sizes, centre);
    Matrix4f regionBox{};
    ASSERT_EQ(getRegionMatrix(region.get(), plainComponentFrame(SimilarityTransform::identity()), regionBox), S_OK);
    // The matrix is in single precision while the region keeps doubles, hence the tolerances. The
    // sizes get a wider one because they are larger numbers than the unit axes.
    for (std::uint32_t d = 0; d < 24; ++d) {
        OrthoViewFrame fromBox{}, fromRegion{};
        ASSERT_EQ(orthoViewFrameFromBox(tables, regionBox, d, fromBox), S_OK);
        ASSERT_EQ(orthoViewFrameFromRegion(tables, region.get(), d, fromRegion), S_OK);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(fromBox.u[k], fromRegion.u[k], 1e-6) << d;
            EXPECT_NEAR(fromBox.v[k], fromRegion.v[k], 1e-6) << d;
            EXPECT_NEAR(fromBox.w[k], fromRegion.w[k], 1e-6) << d;
        }
        EXPECT_NEAR(fromBox.sizeU, fromRegion.sizeU, 1e-5) << d;
        EXPECT_NEAR(fromBox.sizeV, fromRegion.sizeV, 1e-5) << d;
        EXPECT_NEAR(fromBox.sizeW, fromRegion.sizeW, 1e-5) << d;
    }
}

// Derives the raster from a stored pixel size, including sizes that cannot give one, and compares
// the resulting projection frame with one built directly.
TEST(OrthoViewFrame, RasterOfThePixelSizeAndTheProjectionFrame)
{
    BoxTables tables{};
    initBoxTables(tables);
    Matrix4f box{};
    box(0, 0) = 5;
    box(1, 1) = 3;
    box(2, 2) = 2;
    box(3, 0) = 7;
    box(3, 3) = 1;
    struct Case {
        float pixel;
        std::uint32_t width, height;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    // With half-axes 5 and 3, a pixel of 0.5 gives 10 / 0.5 = 20 by 6 / 0.5 = 12. A pixel of 1e-12
    // would need 1e13 columns, far above the 32-bit limit of about 4.3e9. Every unusable size
    // gives 0 by 0 rather than a wrapped count.
    const Case cases[] = {
        {0.5f, 20, 12}, {0, 0, 0}, {-0.5f, 0, 0}, {infinity, 0, 0}, {std::numeric_limits<float>::quiet_NaN(), 0, 0},
        {1e-12f, 0, 0}, // quotients beyond 32 bits
    };
    for (const Case& c : cases) {
        Holder<IPropertySet> store = newStore();
        ASSERT_EQ(store->SetFloat(kOrthoPixelSizeKey, c.pixel), S_OK);
        OrthoViewFrame f{};
        // An unusable pixel size is not an error at this stage. The frame is returned with an
        // empty raster, and the conversion below is what refuses it.
        ASSERT_EQ(orthoViewFrameForDirection(tables, store.get(), box, 21, f), S_OK);
        EXPECT_EQ(f.width, c.width) << c.pixel;
        EXPECT_EQ(f.height, c.height) << c.pixel;
        OrthoFrame frame{};
        if (c.width == 0) {
            EXPECT_EQ(orthoFrameFromViewFrame(f, frame), E_INVALIDARG);
            continue;
        }
        ASSERT_EQ(orthoFrameFromViewFrame(f, frame), S_OK);
        OrthoFrame expected{};
        const Vector3 rows[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
        // These literals belong to the 0.5 case, the only one that reaches this point. The axes
        // are those of direction 21 and the centre is row 3 of the box.
        buildOrthoFrame({7, 0, 0}, rows, 20, 12, 0.5, 0.5, expected);
        EXPECT_EQ(0, std::memcmp(&expected.matrix, &frame.matrix, sizeof frame.matrix));
        EXPECT_EQ(frame.width, 20u);
        EXPECT_EQ(frame.height, 12u);
        // The full length along w, twice the half-axis of 2.
        EXPECT_EQ(frame.depth, 4);
    }
}

// Reads records from stores holding almost nothing to pin down the defaults, and shows how a
// stored transparency percentage becomes the top byte of the back face colour.
TEST(OrthoParametersSettings, ReadWithDefaultsAndTransparency)
{
    struct Case {
        std::uint32_t transparency; // or ~0 for none stored
        std::uint32_t colour;
    };
    // The top byte is the percentage of 255 with the fraction cut off: 50 gives 127.5, so 0x7F,
    // and 1 gives 2.55, so 0x02. Rounding would give 0x80 and 0x03. With nothing stored the result
    // equals that of 50, and the lower bytes do not change.
    const Case cases[] = {{~0u, 0x7F0000FF}, {100, 0xFF0000FF}, {1, 0x020000FF}, {0, 0x000000FF}, {50, 0x7F0000FF}};
    for (const Case& c : cases) {
        Holder<IPropertySet> store = newStore();
        if (c.transparency != ~0u) {
            ASSERT_EQ(store->SetUInt32(kOrthoBackFaceTransparencyKey, c.transparency), S_OK);
        }
        OrthoParametersRecord record{};
        ASSERT_EQ(readOrthoParametersFromSettings(record, store.get()), S_OK);
        EXPECT_EQ(record.backFaceColor, c.colour) << c.transparency;
        EXPECT_EQ(record.width, 1000);
        EXPECT_EQ(record.height, 1000);
        EXPECT_EQ(record.backFaceColorType, 1u);
        EXPECT_EQ(record.projectionType, 0u);
        EXPECT_EQ(std::u16string(stringText(record.colorType)), u"texturing");
        EXPECT_TRUE(record.bShowOrthoProjection);
    }
    // Another colour type is refused, the later fields still read.
    Holder<IPropertySet> store = newStore();
    ASSERT_EQ(store->SetUInt32(kOrthoColorTypeKey, 2), S_OK);
    // The default is true, so reading false below proves that the read went on past the refused
    // colour type. The caller gets an error together with a partly filled record.
    ASSERT_EQ(store->SetBool(kOrthoShowKey, 0), S_OK);
    OrthoParametersRecord record{};
    EXPECT_EQ(readOrthoParametersFromSettings(record, store.get()), E_INVALIDARG);
    EXPECT_FALSE(record.bShowOrthoProjection);
    Holder<IOrthoParameters> made;
    EXPECT_EQ(createOrthoParametersFromSettings(made.put(), store.get()), E_INVALIDARG);
    // Unlike the plain read, the creating function hands out nothing when any field is refused.
    EXPECT_FALSE(made);
}

// Shows what is already in the store when a write is refused, since a failed write is not undone.
TEST(OrthoParametersSettings, WriteRefusesSizesThatDoNotFit)
{
    struct Case {
        double width;
        const char16_t* colour;
        HRESULT result;
        bool sizesWritten;
        std::uint32_t storedWidth;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    // Sizes are checked and written first, then the colour type, then the command type. A bad
    // width stops the write before either size is stored, while a bad colour name leaves both
    // sizes behind. The name is case sensitive, and 1234.9 is cut to 1234. The value 4294967296 is
    // 2^32, one more than 32 bits can hold.
    const Case cases[] = {
        {1234.9, u"coloring", S_OK, true, 1234},
        {0, u"texturing", S_OK, true, 0},
        {1234.9, u"Coloring", E_INVALIDARG, true, 1234},
        {-1, u"texturing", E_INVALIDARG, false, 0},
        {4294967296.0, u"texturing", E_INVALIDARG, false, 0},
        {infinity, u"texturing", E_INVALIDARG, false, 0},
        {std::numeric_limits<double>::quiet_NaN(), u"texturing", E_INVALIDARG, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Holder<IOrthoParameters> params;
        ASSERT_EQ(createDefaultOrthoParameters(params.put()), S_OK);
        params->getRecord()->width = c.width;
        // The height is always valid, so its absence for a bad width shows that both sizes are
        // checked before either is stored.
        params->getRecord()->height = 10;
        params->getRecord()->projectionType = 3;
        ASSERT_EQ(setString(params->getRecord()->colorType, c.colour), S_OK);
        Holder<IPropertySet> store = newStore();
        EXPECT_EQ(params->writeToSettings(store.get()), c.result);
        EXPECT_EQ(store->Contains(kOrthoWidthKey), c.sizesWritten);
        EXPECT_EQ(store->Contains(kOrthoHeightKey), c.sizesWritten);
        if (c.sizesWritten) {
            // The fallback 7 matches no expected value, so a missing key cannot pass for a stored
            // 0.
            EXPECT_EQ(store->GetUInt32(kOrthoWidthKey, 7), c.storedWidth);
        }
        // The command type is written last, which makes its presence a sign that the whole write
        // went through.
        EXPECT_EQ(store->Contains(kOrthoCommandTypeKey), c.result == S_OK);
        if (c.result == S_OK) {
            EXPECT_EQ(store->GetUInt32(kOrthoColorTypeKey, 7), c.colour[0] == u'c' ? 1u : 0u);
        }
    }
}

// Sends a rotated box into a coordinate system and back, once through a metric projection and once
// through latitude and longitude texts.
TEST(RegionParameters, GeoreferencedBoxesRoundTripThroughTheSystem)
{
    // A component whose work frame sits at a point of the common frame near
    // 48.85 N 2.35 E, axes as the common frame's.
    Holder<ICoordinateSystem> gps;
    ASSERT_EQ(CreateCoordinateSystem(coordsys::kGpsSystemDefinition, gps.put()), S_OK);
    // The order is longitude, latitude in degrees, then height. The call below replaces the values
    // in place with the point in the common frame.
    double origin[3] = {2.35, 48.85, 40};
    ASSERT_EQ(gps->transformPoints(1, origin), S_OK);
    RegionComponentFrame component = plainComponentFrame(SimilarityTransform::identity());
    component.georeferenced = true;
    for (int k = 0; k < 3; ++k)
        component.origin[k] = origin[k];
    Matrix3 r{};
    rotationFromAngles(0.3, -0.2, 1.1, r);
    Matrix4 box{};
    const double half[3] = {40, 25, 10};
    // Each row of the rotation is a unit axis, so scaling row i by its half size gives the
    // half-axis. The full sizes are therefore 80, 50 and 20.
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c)
            box(i, c) = r(i, c) * half[i];
    box(3, 0) = 3;
    box(3, 1) = -7;
    box(3, 2) = 2;
    box(3, 3) = 1;
    struct Case {
        const char16_t* definition;
        bool latLon;
        double tolerance; // the degree texts keep six decimals of seconds
    };
    // One second of latitude is about 31 m on the ground, so texts with six decimals resolve about
    // 0.03 mm. That puts them out of reach of the tolerance used for the projected system.
    const Case cases[] = {
        {u"+proj=utm +zone=31 +datum=WGS84 +units=m +no_defs", false, 1e-6},
        {coordsys::kGpsSystemDefinition, true, 0.01},
    };
    for (const Case& c : cases) {
        RegionParameters params{};
        ASSERT_EQ(resetRegionParameters(params), S_OK);
        ASSERT_EQ(regionParametersFromBox(params, component, box, true, c.definition, u"system"), S_OK);
        EXPECT_TRUE(params.block.isGeoreferenced);
        EXPECT_EQ(params.block.isLatLon, c.latLon);
        Holder<IReconstructionRegion> region;
        ASSERT_EQ(buildRegion(params, region.put()), S_OK);
        Matrix4 back{};
        ASSERT_EQ(computeRegionBox(region.get(), component, back), S_OK);
        // The trip out and back has to undo the turn between the system's axes and the work
        // frame's as well as the shift, because all sixteen elements are compared.
        expectBoxNear(box, back, c.tolerance);
        // The region refuses a component that is not georeferenced.
        EXPECT_EQ(computeRegionBox(region.get(), plainComponentFrame(SimilarityTransform::identity()), back),
                  E_INVALIDARG);
    }
}

// Assembles the input of a calculation on a plain component, with different similarities on the
// component and on the reconstruction, and checks how the two are combined.
TEST(OrthoViewFrame, CalculationInputOfAFrame)
{
    Holder<IComponent> component;
    ASSERT_EQ(createEmptyComponent(component.put()), S_OK);
    SimilarityTransform current{};
    rotationFromAngles(0.1, 0.2, 0.3, current.rotation);
    current.translation = {1, 2, 3};
    current.scale = 2;
    component->setSimilarity(current);
    Holder<IReconstruction> reconstruction;
    ASSERT_EQ(createReconstructionForImport(nullptr, reconstruction.put()), S_OK);
    SimilarityTransform before{};
    rotationFromAngles(-0.4, 0.1, 0.0, before.rotation);
    before.translation = {-5, 0, 1};
    before.scale = 0.5;
    IModelData* data = queryModelData(reconstruction.get());
    ASSERT_NE(data, nullptr);
    // The header holds the similarity as raw bytes, so the whole structure is copied over. This is
    // the similarity the stored parts already have applied to them.
    std::memcpy(data->getHeaderForWrite()->transform, &before, sizeof before);

    BoxTables tables{};
    initBoxTables(tables);
    Matrix4f box{};
    box(0, 0) = 5;
    box(1, 1) = 3;
    box(2, 2) = 2;
    box(3, 3) = 1;
    OrthoViewFrame frame{};
    ASSERT_EQ(orthoViewFrameFromBox(tables, box, 21, frame), S_OK);
    // A pixel of 0.5 on a 10 x 6 view gives the 20 x 12 raster expected below.
    setViewFrameRaster(frame, 0.5);
    OrthoCalculationInput input{};
    ASSERT_EQ(
        buildOrthoCalculationInput(frame, false, nullptr, nullptr, reconstruction.get(), component.get(), false, input),
        S_OK);
    EXPECT_EQ(std::u16string(stringText(input.definition)), coordsys::kLocalSystemDefinition);
    EXPECT_EQ(std::u16string(stringText(input.name)), coordsys::kLocalSystemName);
    EXPECT_EQ(input.trailing, 0xFFFFFFFFu);
    EXPECT_EQ(input.colouringMode, 1u); // no parts: nothing to texture
    EXPECT_EQ(input.frame.width, 20u);
    EXPECT_EQ(input.frame.height, 12u);
    EXPECT_EQ(input.frame.depth, 4);
    // Parts placed by the reconstruction's similarity land where the
    // component's places them.
    const Vector3 p{0.7, -1.3, 2.9};
    const Vector3 stored = apply(before, p);
    // The part similarity undoes the reconstruction's and then applies the component's, so its
    // scale is 2 / 0.5 = 4. Applying the component's similarity alone would transform the parts
    // twice.
    const Vector3 placed = apply(input.partSimilarity, stored), wanted = apply(current, p);
    EXPECT_NEAR(placed.x, wanted.x, 1e-12);
    EXPECT_NEAR(placed.y, wanted.y, 1e-12);
    EXPECT_NEAR(placed.z, wanted.z, 1e-12);
    // The component's similarity is handed on bit for bit, with no calculation in between.
    EXPECT_EQ(0, std::memcmp(&input.modelSimilarity, &current, sizeof current));

    // A raster of width 0 (no usable pixel size) and a georeferenced request
    // on a plain component are refused, the output untouched.
    OrthoCalculationInput untouched{};
    untouched.trailing = 7;
    // A copy is emptied so that the original stays usable. The second refusal below can then come
    // only from the georeferenced request.
    OrthoViewFrame empty = frame;
    setViewFrameRaster(empty, 0);
    EXPECT_EQ(buildOrthoCalculationInput(empty, false, nullptr, nullptr, reconstruction.get(), component.get(), false,
                                         untouched),
              E_INVALIDARG);
    EXPECT_EQ(buildOrthoCalculationInput(frame, true, coordsys::kGpsSystemDefinition, coordsys::kGpsSystemName,
                                         reconstruction.get(), component.get(), false, untouched),
              E_FAIL);
    EXPECT_EQ(untouched.trailing, 7u);
}

// Does the same for a region stated in a projected system, and checks the placement by sending
// known points through the finished matrix.
TEST(OrthoViewFrame, CalculationInputOfAGeoreferencedRegion)
{
    // A georeferenced component whose work frame sits near 48.85 N 2.35 E,
    // and a region stated in a projected system.
    Holder<ICoordinateSystem> gps;
    ASSERT_EQ(CreateCoordinateSystem(coordsys::kGpsSystemDefinition, gps.put()), S_OK);
    double origin[3] = {2.35, 48.85, 40};
    ASSERT_EQ(gps->transformPoints(1, origin), S_OK);
    Holder<IComponent> component;
    ASSERT_EQ(createEmptyComponent(component.put()), S_OK);
    // The bit is added to the flags already present. Flags, origin and rotation all have to be set
    // before the frame is taken from the component below.
    component->setFlags(component->getFlags() | 0x20000u);
    component->setOrigin(origin);
    const Matrix3 identity = Matrix3::identity();
    component->setGeoRotation(identity.m);
    RegionComponentFrame frame{};
    ASSERT_EQ(componentFrameOf(component.get(), frame), S_OK);
    Matrix4 box{};
    box(0, 0) = 5;
    box(1, 1) = 3;
    box(2, 2) = 2;
    box(3, 0) = 10;
    box(3, 3) = 1;
    const char16_t* utm = u"+proj=utm +zone=31 +datum=WGS84 +units=m +no_defs";
    RegionParameters params{};
    ASSERT_EQ(resetRegionParameters(params), S_OK);
    ASSERT_EQ(regionParametersFromBox(params, frame, box, true, utm, u"UTM 31N"), S_OK);
    Holder<IReconstructionRegion> region;
    ASSERT_EQ(buildRegion(params, region.put()), S_OK);
    Holder<IReconstruction> reconstruction;
    ASSERT_EQ(createReconstructionForImport(nullptr, reconstruction.put()), S_OK);
    IModelData* data = queryModelData(reconstruction.get());
    ASSERT_NE(data, nullptr);
    const SimilarityTransform same = SimilarityTransform::identity();
    std::memcpy(data->getHeaderForWrite()->transform, &same, sizeof same);

    BoxTables tables{};
    initBoxTables(tables);
    OrthoCalculationInput input{};
    // The raster size is given outright as 20 x 12 for a 10 x 6 view, instead of being derived
    // from a pixel size.
    ASSERT_EQ(buildOrthoCalculationInputFromRegion(tables, region.get(), 21, 20, 12, reconstruction.get(),
                                                   component.get(), false, input),
              S_OK);
    EXPECT_EQ(input.georeferenced, 1);
    // The system comes from the region itself, as no definition is passed to the call.
    EXPECT_EQ(std::u16string(stringText(input.definition)), utm);
    EXPECT_EQ(input.frame.depth, 4);
    // The region's centre and the centre of its face along u, both in the
    // system's coordinates, fall on the raster's centre and its right edge.
    OrthoViewFrame inSystem{};
    ASSERT_EQ(orthoViewFrameFromRegion(tables, region.get(), 21, inSystem), S_OK);
    const Vector3 centre{inSystem.centre[0], inSystem.centre[1], inSystem.centre[2]};
    const Vector3 face{centre.x + inSystem.u[0] * inSystem.sizeU / 2, centre.y + inSystem.u[1] * inSystem.sizeU / 2,
                       centre.z + inSystem.u[2] * inSystem.sizeU / 2};
    const Vector3 c = transformRowPoint(input.frame.matrix, centre);
    const Vector3 f = transformRowPoint(input.frame.matrix, face);
    // The raster is 20 x 12, so its middle is (10, 6), and the plane through the region's centre
    // has depth 0.
    EXPECT_NEAR(c.x, 10, 1e-4);
    EXPECT_NEAR(c.y, 6, 1e-4);
    EXPECT_NEAR(c.z, 0, 1e-4);
    // Half the view's width along u moves the point by 10 pixels to the right edge at 20, with the
    // row unchanged.
    EXPECT_NEAR(f.x, 20, 1e-4);
    EXPECT_NEAR(f.y, 6, 1e-4);

    EXPECT_EQ(buildOrthoCalculationInputFromRegion(tables, nullptr, 21, 20, 12, reconstruction.get(), component.get(),
                                                   false, input),
              E_INVALIDARG);
}

// A projected frame away from its system's central meridian, where the grid
// scale is not 1: the box's corners and face centres, taken through the
// system, fall on the raster's corners and edges, for the frame placed from
// a box and for the one placed from the region made of that box (whose
// stored sizes are grid lengths). Local metres kept as grid units put them
// a fifth of a pixel off at the corners.
TEST(OrthoViewFrame, ProjectedFrameCoversTheBoxOnTheGrid)
{
    // A site given by longitude and latitude in degrees and a height, with the system to project
    // it into.
    struct Case {
        const char16_t* definition;
        double longitude, latitude, height;
    };
    // Zone 33 is centred on 15 degrees east, where the grid scale is 0.9996 and from where it
    // grows outwards: half a degree away it is below one, 2.9 degrees away above one. The third
    // system measures in feet, so a length in metres cannot be mistaken for a grid length.
    const Case cases[] = {
        {u"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs", 15.5, 45.8, 200}, // scale 0.99962
        {u"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs", 17.9, 45.8, 200}, // 1.00047
        {u"+proj=utm +zone=31 +datum=WGS84 +units=us-ft +no_defs", 0.4, 48.85, 40},
    };
    Holder<ICoordinateSystem> gps;
    ASSERT_EQ(CreateCoordinateSystem(coordsys::kGpsSystemDefinition, gps.put()), S_OK);
    BoxTables tables{};
    initBoxTables(tables);
    for (const Case& c : cases) {
        // Copying the characters one by one into a narrow string works because the definitions are
        // plain ASCII.
        SCOPED_TRACE(std::string(c.definition, c.definition + std::char_traits<char16_t>::length(c.definition)));
        Holder<ICoordinateSystem> system;
        ASSERT_EQ(CreateCoordinateSystem(c.definition, system.put()), S_OK);
        // The work frame: east, north, up at the site.
        double origin[3] = {c.longitude, c.latitude, c.height};
        ASSERT_EQ(gps->transformPoints(1, origin), S_OK);
        const double l = c.longitude * M_PI / 180, p = c.latitude * M_PI / 180;
        Matrix3 rotation{};
        // The rows are the unit vectors east, north and up in earth-centred axes. At longitude 0
        // and latitude 0 they are (0, 1, 0), (0, 0, 1) and (1, 0, 0).
        const double rows[9] = {-std::sin(l),
                                std::cos(l),
                                0,
                                -std::sin(p) * std::cos(l),
                                -std::sin(p) * std::sin(l),
                                std::cos(p),
                                std::cos(p) * std::cos(l),
                                std::cos(p) * std::sin(l),
                                std::sin(p)};
        std::memcpy(rotation.m, rows, sizeof rows);
        // A 40 x 24 x 5 m box a little off the origin, looked at from above
        // with 4 cm pixels.
        Matrix4f box{};
        box(0, 0) = 20;
        box(1, 1) = 12;
        // With the same value as the height of the centre, the box reaches from 0 to 5 above the
        // site.
        box(2, 2) = 2.5f;
        box(3, 0) = 3;
        box(3, 1) = -2;
        box(3, 2) = 2.5f;
        box(3, 3) = 1;
        OrthoViewFrame local{};
        ASSERT_EQ(orthoViewFrameFromBox(tables, box, 21, local), S_OK);
        // Set directly, so that the counts are exact and do not depend on dividing by 0.04, which
        // has no exact binary form.
        local.width = 1000;
        local.height = 600;
        // Takes a point of the work frame to the system's coordinates: as a row vector through the
        // rotation, shifted by the origin into the common frame, then projected. It does not use
        // the frame code under test, so it can serve as the reference.
        auto toSystem = [&](double x, double y, double z) {
            double g[3];
            const double v[3] = {x, y, z};
            for (int k = 0; k < 3; ++k)
                g[k] = v[0] * rotation(0, k) + v[1] * rotation(1, k) + v[2] * rotation(2, k) + origin[k];
            EXPECT_EQ(system->transformPointsFromCommon(1, g), S_OK);
            return Vector3{g[0], g[1], g[2]};
        };
        // Box points (u, v) in [-1, 1] along the frame's axes and the pixel
        // each one belongs at.
        const double spots[][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {1, 0}, {0, 1}, {0, 0}, {0.75, -0.5}};
        // Compares a frame with the reference points of the original box. It reads the local frame
        // both times it is called, so the frame made by way of the region is held to the same
        // points as the direct one.
        auto expectOnRaster = [&](const OrthoFrame& frame) {
            for (const auto& s : spots) {
                const double x = local.centre[0] + s[0] * local.sizeU / 2 * local.u[0] +
                                 s[1] * local.sizeV / 2 * local.v[0];
                const double y = local.centre[1] + s[0] * local.sizeU / 2 * local.u[1] +
                                 s[1] * local.sizeV / 2 * local.v[1];
                const double z = local.centre[2] + s[0] * local.sizeU / 2 * local.u[2] +
                                 s[1] * local.sizeV / 2 * local.v[2];
                const Vector3 pixel = transformRowPoint(frame.matrix, toSystem(x, y, z));
                // A spot of -1 lies at pixel 0 and a spot of 1 at the far edge, so (0.75, -0.5)
                // belongs at (875, 150). A grid scale wrong by 0.0004 would shift an edge by 500 *
                // 0.0004 = 0.2 pixels, a hundred times the tolerance.
                EXPECT_NEAR(pixel.x, (s[0] + 1) * 500, 2e-3) << s[0] << " " << s[1];
                EXPECT_NEAR(pixel.y, (s[1] + 1) * 300, 2e-3) << s[0] << " " << s[1];
                EXPECT_NEAR(pixel.z, 0, 1e-3);
            }
        };
        OrthoViewFrame placed{};
        ASSERT_EQ(georeferenceViewFrame(origin, rotation, system.get(), local, placed), S_OK);
        OrthoFrame frame{};
        ASSERT_EQ(orthoFrameFromViewFrame(placed, frame), S_OK);
        expectOnRaster(frame);

        // The region of the same box keeps grid lengths, and its projection
        // covers the same raster.
        RegionComponentFrame component{};
        // Describes the same site as a component. With an identity similarity, model coordinates
        // are work frame coordinates and the box can be used as it stands.
        component.georeferenced = true;
        component.similarity = SimilarityTransform::identity();
        std::memcpy(component.origin, origin, sizeof origin);
        component.rotation = rotation;
        // Widening to double loses nothing, and the box values are all exact in single precision.
        Matrix4 wide{};
        for (int k = 0; k < 16; ++k)
            wide.m[k] = box.m[k];
        RegionParameters params{};
        ASSERT_EQ(resetRegionParameters(params), S_OK);
        ASSERT_EQ(regionParametersFromBox(params, component, wide, true, c.definition, u"grid"), S_OK);
        // The centres of the two end faces along x: 3 - 20 = -17 and 3 + 20 = 23. The stored width
        // has to be their distance on the grid, which for the system in feet is about 131 and not
        // 40.
        const Vector3 west = toSystem(-17, -2, 2.5), east = toSystem(23, -2, 2.5);
        EXPECT_NEAR(params.block.widthHeightDepth[0], std::hypot(east.x - west.x, east.y - west.y), 1e-6);
        Holder<IReconstructionRegion> region;
        ASSERT_EQ(buildRegion(params, region.put()), S_OK);
        Matrix4 back{};
        ASSERT_EQ(computeRegionBox(region.get(), component, back), S_OK);
        // The box comes back in the metres of the work frame, so the conversion to grid lengths
        // has to be undone exactly once.
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(back.m[k], wide.m[k], 1e-6) << k;
        Matrix4f narrow{};
        for (int k = 0; k < 16; ++k)
            narrow.m[k] = static_cast<float>(back.m[k]);
        OrthoViewFrame fromRegion{};
        ASSERT_EQ(orthoViewFrameFromBox(tables, narrow, 21, fromRegion), S_OK);
        fromRegion.width = 1000;
        fromRegion.height = 600;
        OrthoViewFrame regionPlaced{};
        // The box recovered from the region is a local one again, so it goes through the same
        // placement as the original frame before the raster is checked.
        ASSERT_EQ(georeferenceViewFrame(origin, rotation, system.get(), fromRegion, regionPlaced), S_OK);
        ASSERT_EQ(orthoFrameFromViewFrame(regionPlaced, frame), S_OK);
        expectOnRaster(frame);
    }
}
