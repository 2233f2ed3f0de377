// Plane homographies: exact and least-squares fits, transfer errors, inlier
// and outlier lists, and the planar-sample test.
#include "applications/alignment/twoview/epipolar_residuals.h"
#include "applications/alignment/twoview/homography_fitting.h"
#include "applications/alignment/twoview/plane_homography.h"
#include "applications/alignment/twoview/tests/two_view_scene.h"
#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace vm {
namespace {

// b = H a for a fixed, well-conditioned homography.
const Matrix3 kPlaneH{{1.05, 0.02, 0.1, -0.03, 0.98, -0.05, 0.05, -0.02, 1.0}};

// Works in double and rounds to float only at the end, so a returned pair misses h by no more than
// float rounding of its coordinates. The divisor bw must stay away from zero: with kPlaneH and
// |x|, |y| up to 0.4 it lies between 0.972 and 1.028.
PointCorrespondence mapped(const Matrix3& h, double x, double y)
{
    const double bx = h.m[0] * x + h.m[1] * y + h.m[2];
    const double by = h.m[3] * x + h.m[4] * y + h.m[5];
    const double bw = h.m[6] * x + h.m[7] * y + h.m[8];
    return PointCorrespondence{0, float(x), float(y), 1.0f, float(bx / bw), float(by / bw), 1.0f};
}

// The generator is seeded on each call, so equal arguments give equal points; two tests rely on
// getting the same 40 points from (40, 5).
std::vector<PointCorrespondence> planePoints(std::uint32_t n, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(-0.4, 0.4);
    std::vector<PointCorrespondence> points;
    for (std::uint32_t i = 0; i < n; ++i)
        points.push_back(mapped(kPlaneH, unit(random), unit(random)));
    return points;
}

// The result is used just as invertMatrix3 leaves it, so pass only matrices that are clearly
// invertible.
Matrix3 inverseOf(const Matrix3& h)
{
    Matrix3 inv;
    invertMatrix3(h, inv);
    return inv;
}

TEST(HomographyFit, FourPointsAreReproducedExactly)
{
    const auto points = planePoints(4, 3);
    Matrix3 h;
    ASSERT_EQ(homographyFromFourPoints(points.data(), h), 1);
    const Matrix3 inv = inverseOf(h);
    // The error is a squared distance in pixels at this scale, so 1e-6 means a thousandth of a
    // pixel.
    for (const auto& c : points)
        EXPECT_LT(symmetricTransferError(h, inv, c, 3072, 3072), 1e-6f);
    // A homography is defined only up to a factor, so the entries cannot be compared one by one.
    EXPECT_LT(testing::distanceUpToScale(h, kPlaneH), 1e-5);

    // Three image-A points on a line through the fourth's partners: degenerate.
    auto collinear = points;
    // All three satisfy y = x / 2, and each value is a binary fraction that float holds without
    // rounding, so the points stay exactly collinear. With rounded values the degeneracy check
    // would have to rely on its tolerance.
    const float line[3][2] = {{0.0f, 0.0f}, {0.5f, 0.25f}, {0.25f, 0.125f}}; // exactly on one line
    for (int i = 0; i < 3; ++i) {
        collinear[1 + i].x1 = line[i][0];
        collinear[1 + i].y1 = line[i][1];
    }
    EXPECT_EQ(homographyFromFourPoints(collinear.data(), h), 0);
}

TEST(HomographyFit, LeastSquaresAndFivePointFitsRecoverThePlane)
{
    const auto points = planePoints(40, 5);
    // The least-squares fit picks its points through an index list; 0 to 39 selects them all,
    // while planarSample passes a true subset.
    std::vector<std::uint32_t> all(points.size());
    std::iota(all.begin(), all.end(), 0u);
    HomographyFitWorkspace workspace;
    Matrix3 h;
    ASSERT_EQ(fitHomographyLeastSquares(points.data(), all.data(), 40, h, workspace), 1);
    EXPECT_LT(testing::distanceUpToScale(h, kPlaneH), 1e-5);

    // The five-point fit returns hn between normalised points, with ta and tb as the normalising
    // transforms. From tb b = hn (ta a) follows b = tb⁻¹ hn ta a, so the products must be formed
    // in exactly this order before comparing with kPlaneH.
    Matrix3 ta, tb, hn, tbInverse, left, five;
    ASSERT_EQ(fitHomographyFivePoints(points.data(), &ta, &tb, hn), 1);
    invertMatrix3(tb, tbInverse);
    multiplyMatrix3(tbInverse, hn, left);
    multiplyMatrix3(left, ta, five);
    EXPECT_LT(testing::distanceUpToScale(five, kPlaneH), 1e-5);
}

TEST(HomographyFit, FailedFitsAreReported)
{
    auto points = planePoints(40, 5);
    std::vector<std::uint32_t> all(points.size());
    std::iota(all.begin(), all.end(), 0u);
    HomographyFitWorkspace workspace;
    // The sevens are a marker: any write by one of the three failing fits below would replace
    // them, which the last check of the test looks for in the first entry.
    Matrix3 h{{7, 7, 7, 7, 7, 7, 7, 7, 7}};

    // The storage of the fit cannot be had.
    {
        // This case runs first, while the workspace is still unused and the fit has to ask for
        // storage. The inner block ends the forced failure before the next fit, which must fail
        // for its own reason.
        testing::FailAllocations fail(0, true);
        EXPECT_EQ(fitHomographyLeastSquares(points.data(), all.data(), 40, h, workspace), 0);
    }
    // The decomposition fails on a non-finite coordinate.
    points[2].x2 = std::numeric_limits<float>::infinity();
    EXPECT_EQ(fitHomographyLeastSquares(points.data(), all.data(), 40, h, workspace), 0);
    Matrix3 ta, tb;
    // The infinite coordinate is in points[2], so it also lies among the five points this fit
    // reads.
    EXPECT_EQ(fitHomographyFivePoints(points.data(), &ta, &tb, h), 0);
    EXPECT_EQ(h.m[0], 7.0) << "a failed fit writes nothing";
}

TEST(HomographyInliers, InliersAndOutliersSplitTheSet)
{
    auto points = planePoints(30, 9);
    // Every third point moved off the plane by about 30 pixels.
    for (std::uint32_t i = 0; i < points.size(); i += 3)
        points[i].x2 += 0.01f;
    // At 3072 pixels per unit the shift of 0.01 is 30.72 px, far above the threshold of 4. Indices
    // 0, 3, ..., 27 are shifted, which makes 10 outliers and leaves 20 inliers.
    TransferErrorSource source;
    source.points = points.data();
    source.scaleA = source.scaleB = 3072;
    std::vector<std::uint32_t> inliers(30), outliers(30);
    // A sum of squared errors cannot be negative, so starting at -1 lets the check for at least 0
    // show that the sum was really written.
    float sum = -1;
    const std::uint32_t n = countHomographyInliers(source, 30, kPlaneH, 4.0f, inliers.data(), &sum);
    const std::uint32_t m = listHomographyOutliers(source, 30, kPlaneH, outliers.data(), 30, 4.0f);
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(m, 10u);
    EXPECT_GE(sum, 0.0f);
    EXPECT_LT(sum, 20 * 0.01f);
    // Joined and sorted, the two lists must read 0 to 29. An index present in both, or in neither,
    // would break the sequence.
    std::vector<std::uint32_t> merged(inliers.begin(), inliers.begin() + n);
    merged.insert(merged.end(), outliers.begin(), outliers.begin() + m);
    std::sort(merged.begin(), merged.end());
    for (std::uint32_t i = 0; i < 30; ++i)
        EXPECT_EQ(merged[i], i);
    // A limit keeps the lowest indices.
    EXPECT_EQ(listHomographyOutliers(source, 30, kPlaneH, outliers.data(), 4, 4.0f), 4u);
    // The outliers are 0, 3, 6, 9, 12 and so on, so a limit of four ends the list at 9.
    EXPECT_EQ(outliers[0], 0u);
    EXPECT_EQ(outliers[3], 9u);
}

TEST(HomographyInliers, AHomographyWithoutInverseExplainsNothing)
{
    // Points with x2 = x1 are transferred exactly by 1e-6 I, whose
    // determinant (1e-18) counts as singular; judging them with an inverse
    // left unset would give arbitrary errors.
    std::vector<PointCorrespondence> points;
    for (int i = 0; i < 12; ++i) {
        const float x = 0.03f * i - 0.2f, y = 0.02f * i;
        points.push_back({0, x, y, 1, x, y, 1});
    }
    const Matrix3 singular{{1e-6, 0, 0, 0, 1e-6, 0, 0, 0, 1e-6}};
    TransferErrorSource source;
    source.points = points.data();
    std::vector<std::uint32_t> list(12);
    // Even with this wide threshold nothing counts as an inlier, and the outlier list below takes
    // all 12, so the two functions still split the set without gap or overlap. The sum is optional
    // and may be null.
    EXPECT_EQ(countHomographyInliers(source, 12, singular, 100.0f, list.data(), nullptr), 0u);
    EXPECT_EQ(listHomographyOutliers(source, 12, singular, list.data(), 12, 100.0f), 12u);
}

TEST(TransferErrors, DivisionErrorWithoutDistortionIsTheSymmetricOne)
{
    const auto points = planePoints(10, 4);
    // Focal length 1, principal point 0 and no distortion make lifting leave the coordinates as
    // they are, so both error functions measure the same thing.
    const CameraIntrinsics plain{1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    Matrix3 h = kPlaneH;
    // The points follow kPlaneH, so without this shift both errors would be nearly zero and would
    // agree whatever the formulas did. The inverse has to be taken after it, or the two directions
    // would belong to different homographies.
    h.m[2] += 0.01; // some error to measure
    const Matrix3 inv = inverseOf(h);
    std::vector<PointCorrespondence> lifted(points.size());
    liftCorrespondences(plain, plain, points.data(), 10, lifted.data());
    for (std::uint32_t i = 0; i < 10; ++i) {
        const float symmetric = symmetricTransferError(h, inv, points[i], 1, 1);
        const float division = divisionTransferError(h, inv, plain, plain, lifted[i], points[i], 1, 1);
        // The tolerance is relative, with a tiny absolute part for errors close to zero.
        EXPECT_NEAR(division, symmetric, 1e-5 * symmetric + 1e-12);
    }
    // A point sent to infinity.
    const Matrix3 toInfinity{{1, 0, 0, 0, 1, 0, 1, 0, 0}};
    // The third row (1, 0, 0) gives the weight w = x1 = 0, so this point has no finite image.
    const PointCorrespondence c{0, 0, 0.5f, 1, 0, 0.5f, 1};
    Matrix3 infInv;
    // The matrix toInfinity is singular, so the identity takes the place of its inverse. It maps
    // (0, 0.5) onto itself without error, and the unbounded result can come only from the forward
    // direction.
    invertMatrix3(Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}}, infInv);
    EXPECT_EQ(symmetricTransferError(toInfinity, infInv, c, 1, 1), kUnboundedTransferError);
}

TEST(SortIndices, OrdersByKey)
{
    const float keys[] = {5, 1, 4, 1, 9, 0, 3};
    std::uint32_t order[7];
    // The function fills the index array itself. Key 1 occurs at indices 1 and 3, and either order
    // is accepted: 5, 1, 3, 6, 2, 0, 4 is one valid result. The second loop makes sure that no
    // index is lost or repeated.
    sortIndicesByKey(keys, order, 7);
    for (int i = 1; i < 7; ++i)
        EXPECT_LE(keys[order[i - 1]], keys[order[i]]);
    std::vector<std::uint32_t> sorted(order, order + 7);
    std::sort(sorted.begin(), sorted.end());
    for (std::uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(sorted[i], i);
}

// Seven correspondences of the scene, `onPlane` of them taken from the plane
// z = 6 (the first ones), the others clearly off it (more than 30 px from
// the plane's transfer).
std::vector<PointCorrespondence> planarSample(const testing::Scene& scene, std::uint32_t onPlane)
{
    // The plane's homography is not known in closed form here, so it is fitted to all plane points
    // of the scene, in their exact positions.
    std::vector<std::uint32_t> planeIndices;
    for (std::uint32_t i = 0; i < scene.points.size(); ++i)
        if (scene.onPlane[i])
            planeIndices.push_back(i);
    HomographyFitWorkspace workspace;
    Matrix3 plane;
    // EXPECT instead of ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(fitHomographyLeastSquares(scene.exact.data(), planeIndices.data(), std::uint32_t(planeIndices.size()),
                                        plane, workspace),
              1);
    const Matrix3 inverse = inverseOf(plane);
    std::vector<PointCorrespondence> sample;
    // Plane points go in first and so hold the positions below onPlane. The test tells them from
    // the others by that position alone.
    for (std::uint32_t i = 0; i < planeIndices.size() && sample.size() < onPlane; ++i)
        sample.push_back(scene.exact[planeIndices[i]]);
    // 900 is 30 px squared. The caller reads seven entries, so the scene must hold enough points
    // this far from the plane to fill the sample.
    for (std::uint32_t i = 0; i < scene.points.size() && sample.size() < 7; ++i)
        if (!scene.onPlane[i] && symmetricTransferError(plane, inverse, scene.exact[i], 3072, 3072) > 900.0f)
            sample.push_back(scene.exact[i]);
    return sample;
}

TEST(PlanarSample, CountsThePointsOnOnePlane)
{
    testing::SceneOptions options;
    options.planeShare = 0.5;
    options.count = 200;
    const auto scene = testing::makeScene(options);
    const Matrix3 f = testing::trueFundamental(scene, options.lensA, options.lensB);
    struct Case {
        std::uint32_t onPlane;
        bool planar;
    };
    // Five of seven is the smallest number that must be reported as planar; with four the answer
    // has to be 0.
    for (const Case c : {Case{7, true}, Case{6, true}, Case{5, true}, Case{4, false}, Case{0, false}}) {
        const auto sample = planarSample(scene, c.onPlane);
        Matrix3 h;
        std::uint32_t order[7];
        const std::uint32_t k = testPlanarSample(f, sample.data(), 4.0f, h, order, 3072, 3072);
        if (!c.planar) {
            EXPECT_EQ(k, 0u) << c.onPlane << " on the plane";
            // Without a plane there is no homography to check. The distorted variant further down
            // is therefore exercised only for the planar cases.
            continue;
        }
        // Only a lower bound on k is required. If k exceeds the number of plane points, as with k
        // = 6 for 5, the min below stops the order check at the fifth entry.
        EXPECT_GE(k, 5u) << c.onPlane;
        // The points on the plane come first.
        for (std::uint32_t i = 0; i < std::min(k, c.onPlane); ++i)
            EXPECT_LT(order[i], c.onPlane);
        const Matrix3 inv = inverseOf(h);
        // 16 is the square of the 4 px threshold. All plane points are tested, including those
        // that k may have left out.
        for (std::uint32_t i = 0; i < c.onPlane; ++i)
            EXPECT_LT(symmetricTransferError(h, inv, sample[i], 3072, 3072), 16.0f);

        // The same test in distorted images, for lenses without distortion.
        const CameraIntrinsics& a = options.lensA;
        const CameraIntrinsics& b = options.lensB;
        std::vector<PointCorrespondence> lifted(7);
        liftCorrespondences(a, b, sample.data(), 7, lifted.data());
        // Lifted rays relate through the essential matrix scaled by fA fB.
        Matrix3 e = scene.essential;
        // The lifted rays and the image points are both passed in and must correspond index by
        // index. The arguments h and order are reused, so the values checked above are gone after
        // this call.
        const std::uint32_t kd =
            testPlanarSampleDivision(e, a, b, lifted.data(), sample.data(), 4.0f, h, order, 3072, 3072);
        EXPECT_GE(kd, 5u) << c.onPlane;
    }
}

TEST(PlanarSample, ATripletThroughTheEpipoleIsSkipped)
{
    // b x t = 0 for the first correspondence: no homography through it.
    const Matrix3 m{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    const double t[3] = {0.1, 0.2, 1.0};
    // The image-B point equals t, but 0.1f and 0.2f differ from the doubles 0.1 and 0.2, so the
    // cross product is about 1e-9 instead of exactly 0. The refusal therefore needs a tolerance,
    // not a comparison with zero.
    const PointCorrespondence onEpipole{0, 0.3f, 0.1f, 1, 0.1f, 0.2f, 1};
    const PointCorrespondence other1{0, -0.2f, 0.1f, 1, -0.1f, 0.3f, 1};
    const PointCorrespondence other2{0, 0.1f, -0.3f, 1, 0.2f, -0.2f, 1};
    const PointCorrespondence* three[3] = {&onEpipole, &other1, &other2};
    Matrix3 h;
    EXPECT_EQ(homographyThroughThreePoints(m, t, three, h), 0);
    // Only x2 changes, from 0.1 to 0.15, which makes b x t = (0, -0.05, 0.01). Success now shows
    // that the first correspondence alone caused the refusal.
    const PointCorrespondence moved{0, 0.3f, 0.1f, 1, 0.15f, 0.2f, 1};
    three[0] = &moved;
    EXPECT_EQ(homographyThroughThreePoints(m, t, three, h), 1);
}

} // namespace
} // namespace vm
