/*
 * Checks the constraint that ties two cameras together by the difference of their rotations and of
 * their centres, each term with its own weight. Scene holds the poses as parameters and composes
 * cameras from them. The main test steps one parameter at a time, recomputes the residual with the
 * maps defined here and compares the resulting J^T J and -J^T r with what RecordingAccessor
 * collected. The remaining tests cover half turns, truncation factors, failing block requests,
 * terms with nothing free, and the adjuster's refusals. Free pairs and pairs with a rig-mounted
 * first camera go through separate builders.
 */
#include "applications/bundle/pairs/camera_pair_constraint.h"

#include "applications/bundle/priors/camera_position_prior.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/bundle/solver/bundle_adjuster.h"
#include "applications/bundle/solver/tests/prior_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

namespace vm {
namespace {

using namespace prior_testing;

// Wider than the longest parameter list, twelve values for a camera on a rig, so that a write past
// the listed rows or columns lands in zeroed storage where the comparison sees it.
constexpr std::uint64_t kPitch = 16;

// Keeps every block and right-hand side it hands out, in request order; the
// request numbered failAt fails.
class RecordingAccessor final : public BlockAccessor {
public:
    double* rhsBlock(std::uint32_t camera) override
    {
        std::vector<double>& v = rhs[camera];
        if (v.empty())
            v.assign(kPitch, 0.0);
        return v.data();
    }
    HRESULT matrixBlock(std::uint32_t row, std::uint32_t column, double** out, std::uint64_t* pitch) override
    {
        // Recorded before the failure check, so the failing request counts too: failAt = 2 leaves
        // three entries.
        requests.push_back({row, column});
        if (int(requests.size()) - 1 == failAt)
            return E_OUTOFMEMORY;
        // A std::map does not move its elements, so a pointer handed out earlier stays good while
        // later requests add blocks. Storage is zeroed once and then reused, so both terms add up
        // in it.
        std::vector<double>& v = blocks[{row, column}];
        if (v.empty())
            v.assign(kPitch * kPitch, 0.0);
        *out = v.data();
        *pitch = kPitch;
        return S_OK;
    }
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<double>> blocks;
    std::map<std::uint32_t, std::vector<double>> rhs;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> requests;
    int failAt = -1;
};

const CameraModelType kKindOne = descriptorReporting<0x10200>();
const CameraModelType kKindOneRig = descriptorReporting<0x01010200>();

// Index 0: a rig master; 1: camera A (free, or mounted on 0); 2: camera B.
struct Scene {
    std::uint32_t kind;
    bool rig;
    // relR and relT are used only with a rig, aR and aT only without one; a step on the unused
    // pair would leave the residual unchanged.
    Matrix3 masterR, relR, aR, bR;
    Vector3 masterT, relT, aT, bT;
    std::uint32_t flags[3]; // master, A, B

    // Rebuilt from the parameters on every call, so a step of the master's pose also moves the
    // mounted camera. rigLink points into the returned vector's own storage: that holds when the
    // vector is returned or moved, while a copy would still refer to the vector it was copied
    // from.
    std::vector<AdjustedCamera> cameras() const
    {
        std::vector<AdjustedCamera> c(3);
        for (AdjustedCamera& x : c)
            x = AdjustedCamera{};
        c[0].modelType = getCameraModelType(0x200);
        c[0].rotation = masterR;
        c[0].translation = masterT;
        c[0].fixFlags = flags[0];
        c[1].fixFlags = flags[1];
        if (rig) {
            c[1].modelType = kind ? &kKindOneRig : getCameraModelType(0x01000200);
            c[1].rigLink = &c[0];
            multiplyMatrix3(relR, masterR, c[1].rotation);
            for (int i = 0; i < 3; ++i)
                (&c[1].translation.x)[i] = relR(i, 0) * masterT.x + relR(i, 1) * masterT.y +
                                           relR(i, 2) * masterT.z + (&relT.x)[i];
        } else {
            c[1].modelType = kind ? &kKindOne : getCameraModelType(0x200);
            c[1].rotation = aR;
            c[1].translation = aT;
        }
        c[2].modelType = kind ? &kKindOne : getCameraModelType(0x200);
        c[2].rotation = bR;
        c[2].translation = bT;
        c[2].fixFlags = flags[2];
        return c;
    }
};

// One listed value: which pose (0 master, 1 A's own, 2 B) and which of its
// six values.
struct Value {
    int pose;
    // Values 0 to 2 are rotation steps and 3 to 5 translation steps.
    std::uint32_t which;
};
// The order gives each Jacobian column its place in the camera's blocks: A's own free values
// first, then the master's, which count as camera 1's. With A's rotation fixed on a free master
// that is three translation values followed by six, nine in all.
std::vector<Value> valuesOf(const Scene& s, std::uint32_t camera)
{
    std::vector<Value> out;
    auto add = [&](int pose, std::uint32_t flags) {
        for (std::uint32_t k = 0; k < 6; ++k)
            if (!(flags & (k < 3 ? kFixRotation : kFixTranslation)))
                out.push_back({pose, k});
    };
    if (camera == 2) {
        add(2, s.flags[2]);
    } else {
        add(1, s.flags[1]);
        if (s.rig)
            add(0, s.flags[0]);
    }
    return out;
}

// The test's own rotation vector (axis from the skew part, angle from the
// trace), centre and robust maps.
void rotationVector(const Matrix3& a, const Matrix3& b, double x[3])
{
    Matrix3 q;
    multiplyMatrix3Transposed(a, b, q);
    // For a turn by theta about the unit axis u this is 2 sin(theta) u, so n / 2 is the sine and
    // (trace - 1) / 2 the cosine used below.
    const double v[3] = {q(2, 1) - q(1, 2), q(0, 2) - q(2, 0), q(1, 0) - q(0, 1)};
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // atan2 keeps the digits of small angles (the differences step by 1e-6).
    const double theta = std::atan2(n / 2, (q(0, 0) + q(1, 1) + q(2, 2) - 1) / 2);
    // Equal rotations give n = 0 and the zero vector. A half turn has n = 0 too, so this map is
    // for angles below pi; the half-turn test works with written-out values.
    for (int i = 0; i < 3; ++i)
        x[i] = n > 0 ? theta * v[i] / n : 0.0;
}
void centre(const AdjustedCamera& c, double out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = -(c.rotation(0, i) * c.translation.x + c.rotation(1, i) * c.translation.y +
                   c.rotation(2, i) * c.translation.z);
}
// Scales the residual so that its squared length is the robust cost, which lets one comparison of
// J^T J and -J^T r serve every metric. w, p and sigma are the term's weight, params and truncation
// factor.
void robustMap(std::uint32_t metric, const double x[3], double w, const float* p, double sigma, double out[3])
{
    double e[3] = {w * x[0], w * x[1], w * x[2]};
    const double s = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    const double n = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    double k = 1.0;
    switch (metric) {
    // The squared length is n * n * w / n = w * n: w = 2 and n = 0.1 give 0.2. The weight enters
    // the cost linearly, so this case works from x and not from e.
    case 1:
        for (int i = 0; i < 3; ++i)
            out[i] = n > 0 ? x[i] * std::sqrt(w / n) : 0.0;
        return;
    case 2:
        // Beyond p[0] the cost becomes 2 p[3] sqrt(s) - p[0]. With both at 1, s = 4 costs 3
        // instead of 4, and at s = 1 the two branches meet.
        if (s > p[0])
            k = std::sqrt((2.0 * p[3] * std::sqrt(s) - p[0]) / s);
        break;
    case 3:
        // Below 0.001 the factor stays 1, which also keeps s = 0 out of the division.
        if (s >= 0.001)
            k = std::sqrt(p[2] * std::log(1 + p[3] * s) / s);
        break;
    case 4: k = 1.0 / std::sqrt(1 + p[2] * s); break;
    // The factor is the one stored in the record, not recomputed from s, so stepping a pose leaves
    // it constant and the differences treat it as fixed.
    case 5:
    case 6: k = sigma; break;
    default: break;
    }
    for (int i = 0; i < 3; ++i)
        out[i] = k * e[i];
}

// r' of both terms (zero where a term is off).
void residuals(const Scene& s, const CameraPairConstraint& p, std::uint32_t metric, bool rotationOn,
               bool positionOn, double out[6])
{
    const std::vector<AdjustedCamera> c = s.cameras();
    double x[3];
    for (int i = 0; i < 6; ++i)
        out[i] = 0.0;
    // A term that is off leaves its three rows at zero: rows 0 to 2 for rotation, 3 to 5 for
    // position.
    if (rotationOn) {
        rotationVector(c[1].rotation, c[2].rotation, x);
        robustMap(metric, x, p.rotationWeight, p.rotation.params, p.rotation.truncationScale, out);
    }
    if (positionOn) {
        double c1[3], c2[3];
        centre(c[1], c1);
        centre(c[2], c2);
        for (int i = 0; i < 3; ++i)
            x[i] = c1[i] - c2[i];
        robustMap(metric, x, p.positionWeight, p.position.params, p.position.truncationScale, out + 3);
    }
}

void stepValue(Scene& s, const Value& v, double h)
{
    // Pose 1 means the values A itself lists: the mount relative to the master on a rig, its whole
    // pose otherwise.
    Matrix3* r = v.pose == 0 ? &s.masterR : v.pose == 2 ? &s.bR : s.rig ? &s.relR : &s.aR;
    Vector3* t = v.pose == 0 ? &s.masterT : v.pose == 2 ? &s.bT : s.rig ? &s.relT : &s.aT;
    if (s.kind == 1)
        stepPoseRight(*r, *t, v.which, h);
    else
        stepPose(*r, *t, v.which, h);
}

struct Case {
    const char* name;
    std::uint32_t kind;
    bool rig;
    // Fix flags of the master, A and B: 1 holds the rotation, 2 the translation, 3 both.
    std::uint32_t master, a, b;
    bool equalRotations;
};

Scene makeScene(const Case& c)
{
    Scene s{};
    s.kind = c.kind;
    s.rig = c.rig;
    s.masterR = lookAtOrigin({8, 3, 2});
    s.masterT = {0.3, -0.5, 9.0};
    s.relR = Matrix3::identity();
    rotateSmall(s.relR, 0.2, -0.1, 0.3);
    s.relT = {0.4, -0.2, 0.1};
    s.aR = lookAtOrigin({7, -2, 3});
    s.aT = {0.2, 0.1, 8.0};
    s.bR = lookAtOrigin({6, 1, -2});
    rotateSmall(s.bR, 0.1, 0.2, -0.1);
    s.bT = {-0.4, 0.3, 6.5};
    s.flags[0] = c.master;
    s.flags[1] = c.a;
    s.flags[2] = c.b;
    // Has to come after the master, the mount and A's pose are set, because on a rig A's rotation
    // exists only as the composed product.
    if (c.equalRotations)
        s.bR = s.cameras()[1].rotation;
    return s;
}

// Fixing parts shortens the parameter lists and moves the columns behind them. Equal rotations
// make the rotation residual vanish, the point where the angle gives no axis.
const Case kCases[] = {
    {"free kind 0", 0, false, 0, 0, 0, false},
    {"free kind 1", 1, false, 0, 0, 0, false},
    {"free kind 0, rotation of A and translation of B fixed", 0, false, 0, 1, 2, false},
    {"free kind 1, rotation of A and translation of B fixed", 1, false, 0, 1, 2, false},
    {"free kind 1, translation of A and rotation of B fixed", 1, false, 0, 2, 1, false},
    {"free kind 0, equal rotations", 0, false, 0, 0, 0, true},
    {"free kind 1, equal rotations", 1, false, 0, 0, 0, true},
    {"rig kind 0", 0, true, 0, 0, 0, false},
    {"rig kind 1", 1, true, 0, 0, 0, false},
    {"rig kind 0, master rotation fixed", 0, true, 1, 0, 0, false},
    {"rig kind 1, master rotation fixed", 1, true, 1, 0, 0, false},
    {"rig kind 0, master translation fixed", 0, true, 2, 0, 0, false},
    {"rig kind 1, master translation fixed", 1, true, 2, 0, 0, false},
    {"rig kind 0, own pose fixed, B rotation fixed", 0, true, 0, 3, 1, false},
    {"rig kind 1, own rotation fixed, B translation fixed", 1, true, 0, 1, 2, false},
    {"rig kind 0, own rotation fixed, master rotation fixed", 0, true, 1, 1, 0, false},
    {"rig kind 0, equal rotations", 0, true, 0, 0, 0, true},
    {"rig kind 1, equal rotations", 1, true, 0, 0, 0, true},
};

// Builds the record straight from the scene (A first) with setupRobustLoss(1).
CameraPairConstraint makePair(const Scene& s, const std::vector<AdjustedCamera>& cams, std::uint32_t metric,
                              float wr, float wp, HRESULT* hr)
{
    ConstraintRecord record{};
    EXPECT_EQ(setupRobustLoss(metric, 1.0f, &record), S_OK);
    CameraPairConstraint p{};
    p.ops = cameraPairConstraintOps(metric, s.rig, s.kind);
    *hr = s.rig ? initCameraPairConstraint(&p, record, wr, wp, cams[1], 1, cams[2], 2)
                : buildCameraPairConstraint(&p, record, wr, wp, cams[1], 1, cams[2], 2);
    return p;
}

// Every block and right-hand side equals J^T J and -J^T r' of the test's
// own r' under central differences stepped the way the kind steps, the
// pair block in the owner's layout, and nothing is written elsewhere.
TEST(CameraPairConstraint, BlocksMatchDifferencesForEveryArrangementKindAndMetric)
{
    for (const Case& c : kCases) {
        for (std::uint32_t metric = 0; metric < kMetricCount; ++metric) {
            for (bool lowerOwns : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + ", metric " + std::to_string(metric) +
                             (lowerOwns ? ", A owns" : ", B owns"));
                const Scene scene = makeScene(c);
                std::vector<AdjustedCamera> cams = scene.cameras();
                HRESULT hr = E_FAIL;
                CameraPairConstraint p = makePair(scene, cams, metric, 2.0f, 0.5f, &hr);
                ASSERT_EQ(hr, S_OK);
                // A different count would shift the columns that follow, so the lists are matched
                // before anything is compared.
                for (std::uint32_t cam : {1u, 2u})
                    ASSERT_EQ(parameterCount(cams[cam]), valuesOf(scene, cam).size());
                p.ops->setOwnerBlock(&p, lowerOwns ? 1 : 2);
                RecordingAccessor acc;
                LinearizationContext context{};
                context.cameras = cams.data();
                double linearCost = -1.0;
                ASSERT_EQ(p.ops->linearize(&p, &acc, &context, &linearCost), S_OK);
                // A free pair drops a term when both cameras hold that part fixed: a = 1 and b = 2
                // leave both terms on, while a = b = 1 would switch the rotation term off. A rig
                // pair counts both terms whatever the flags.
                const bool rotationOn = scene.rig || ((~c.a | ~c.b) & 1u);
                const bool positionOn = scene.rig || ((~c.a | ~c.b) & 2u);
                double r[6];
                // Taken after linearize, because metrics 5 and 6 use the truncation factors stored
                // in p, and those must be the ones the blocks were built with.
                residuals(scene, p, metric, rotationOn, positionOn, r);
                double expectedCost = 0.0;
                for (double v : r)
                    expectedCost += v * v;
                EXPECT_NEAR(linearCost, expectedCost, 1e-9 * (1 + expectedCost));
                EXPECT_NEAR(p.ops->evaluateCost(&p, cams.data()), expectedCost, 1e-9 * (1 + expectedCost));

                // J per camera by central differences; a pose whose
                // translation is fixed stays out of the position rows.
                std::vector<std::vector<std::array<double, 6>>> jac(3);
                double largest = 0.0;
                for (std::uint32_t cam : {1u, 2u}) {
                    for (const Value& v : valuesOf(scene, cam)) {
                        std::array<double, 6> col{};
                        double rp[6], rm[6];
                        const double h = 1e-6;
                        Scene plus = scene, minus = scene;
                        stepValue(plus, v, h);
                        stepValue(minus, v, -h);
                        residuals(plus, p, metric, rotationOn, positionOn, rp);
                        residuals(minus, p, metric, rotationOn, positionOn, rm);
                        // Turning a camera whose translation is fixed still moves its centre -R^T
                        // t, so the differences are not zero there. The constraint leaves that
                        // motion out of its Jacobian, and the expected column is cleared to match.
                        const bool positionTaken = !(scene.flags[v.pose == 0 ? 0 : v.pose] & kFixTranslation);
                        for (int i = 0; i < 6; ++i) {
                            col[i] = (rp[i] - rm[i]) / (2 * h);
                            if (i >= 3 && !positionTaken)
                                col[i] = 0.0;
                            // The Euclidean metric has no derivative at a zero
                            // residual; its term takes the limit 0 there.
                            if (i < 3 && c.equalRotations && metric == kMetricEuclidean)
                                col[i] = 0.0;
                            largest = std::max(largest, std::abs(col[i]));
                        }
                        jac[cam].push_back(col);
                    }
                }
                // Block entries are products of two columns, so the tolerance grows with the
                // square of the largest derivative and does not fall below 1e-6.
                const double tol = 1e-6 * std::max(1.0, largest * largest);
                auto dotCols = [](const std::array<double, 6>& x, const std::array<double, 6>& y) {
                    double s = 0.0;
                    for (int i = 0; i < 6; ++i)
                        s += x[i] * y[i];
                    return s;
                };
                // Runs over the full 16 by 16 storage of each block: outside the listed values
                // want stays 0, which catches stray writes.
                for (const auto& [key, block] : acc.blocks) {
                    const auto [row, col] = key;
                    for (std::uint64_t i = 0; i < kPitch; ++i)
                        for (std::uint64_t j = 0; j < kPitch; ++j) {
                            double want = 0.0;
                            if (row == col) {
                                if (i <= j && j < jac[row].size())
                                    want = dotCols(jac[row][i], jac[row][j]);
                                ASSERT_NEAR(block[i * kPitch + j], want, tol)
                                    << "block " << row << " (" << i << "," << j << ")";
                                // The tolerance above would let a tiny value through; the lower
                                // triangle of a diagonal block has to stay exactly zero.
                                if (i > j) {
                                    ASSERT_EQ(block[i * kPitch + j], 0.0);
                                }
                            } else {
                                // The row camera's value i with the column
                                // camera's value j lies at j * pitch + i.
                                if (i < jac[row].size() && j < jac[col].size())
                                    want = dotCols(jac[row][i], jac[col][j]);
                                ASSERT_NEAR(block[j * kPitch + i], want, tol)
                                    << "block " << row << "," << col << " (" << i << "," << j << ")";
                            }
                        }
                    if (row == col)
                        continue;
                    // The pair block is requested as (owner, other).
                    EXPECT_EQ(row, scene.rig ? (lowerOwns ? 1u : 2u) : p.camera1);
                }
                for (const auto& [cam, b] : acc.rhs)
                    for (std::uint64_t i = 0; i < kPitch; ++i) {
                        double want = 0.0;
                        if (i < jac[cam].size())
                            for (int k = 0; k < 6; ++k)
                                want -= jac[cam][i][k] * r[k];
                        ASSERT_NEAR(b[i], want, 1e-6 * std::max(1.0, largest * (1 + expectedCost)))
                            << "rhs " << cam << " " << i;
                    }
                // FreePair terms request only blocks they add to; a RigPair
                // always requests A's blocks.
                for (std::uint32_t cam : {1u, 2u})
                    if (jac[cam].empty() && !(scene.rig && cam == 1)) {
                        EXPECT_EQ(acc.blocks.count({cam, cam}), 0u);
                    }
                if (scene.rig) {
                    EXPECT_EQ(acc.blocks.count({1, 1}), 1u);
                }
                // A satisfied rotation term keeps its stiffness (not for
                // the Euclidean metric, whose limit is zero).
                if (c.equalRotations && metric != kMetricEuclidean && !jac[2].empty()) {
                    // The rotation weight of 2 contributes w * w = 4 here where the robust factor
                    // is 1; dropping the term at a zero angle would lose it.
                    EXPECT_GT((acc.blocks[{2, 2}][0]), 1.0);
                }
            }
        }
    }
}

TEST(CameraPairConstraint, HalfTurnCostsItsFullAngle)
{
    // A half turn about x: the skew part of this matrix is zero, so the axis has to come from the
    // symmetric part. Both signs of the axis describe the same turn, hence the absolute value.
    double q[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1}, x[3];
    pairRotationVector(q, x);
    EXPECT_NEAR(std::abs(x[0]), std::numbers::pi, 1e-15);
    EXPECT_EQ(x[1], 0.0);
    EXPECT_EQ(x[2], 0.0);
    // About the axis (0, 1, 1) / sqrt(2): Q = 2 u u^T - I.
    const double q2[9] = {-1, 0, 0, 0, 0, 1, 0, 1, 0};
    // Each of the two components is pi / sqrt(2), about 2.221, in size. They must share a sign,
    // because opposite signs would describe the axis (0, 1, -1).
    pairRotationVector(q2, x);
    EXPECT_NEAR(std::abs(x[1]), std::numbers::pi / std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(x[1], x[2], 1e-15);
    Case c{"", 0, false, 0, 0, 0, false};
    Scene s = makeScene(c);
    s.aR = Matrix3::identity();
    s.bR = Matrix3::identity();
    s.bR(1, 1) = s.bR(2, 2) = -1.0;
    std::vector<AdjustedCamera> cams = s.cameras();
    HRESULT hr = E_FAIL;
    // The position weight of 0 leaves only the rotation, so the cost is (2 pi)^2 = 4 pi^2, about
    // 39.48.
    CameraPairConstraint p = makePair(s, cams, kMetricSquared, 2.0f, 0.0f, &hr);
    ASSERT_EQ(hr, S_OK);
    const double pi2 = std::numbers::pi * std::numbers::pi;
    EXPECT_NEAR(p.ops->evaluateCost(&p, cams.data()), 4 * pi2, 1e-12);
    RecordingAccessor acc;
    LinearizationContext context{};
    context.cameras = cams.data();
    double cost = 0.0;
    ASSERT_EQ(p.ops->linearize(&p, &acc, &context, &cost), S_OK);
    EXPECT_NEAR(cost, 4 * pi2, 1e-12);
    EXPECT_NE(acc.rhs[1][0], 0.0); // the gradient pulls towards the identity
}

TEST(CameraPairConstraint, TruncationScalesStartAtOneAndLaterRefreshesKeepThem)
{
    Case c{"", 0, false, 0, 0, 0, false};
    const Scene s = makeScene(c);
    std::vector<AdjustedCamera> cams = s.cameras();
    ConstraintRecord record{};
    ASSERT_EQ(setupRobustLoss(kMetricTruncated, 1.0f, &record), S_OK);
    CameraPairConstraint p, squared;
    std::memset(&p, 0xFF, sizeof(p)); // a reused slot's old bytes
    ASSERT_EQ(buildCameraPairConstraint(&p, record, 2.0f, 0.5f, cams[1], 1, cams[2], 2), S_OK);
    p.ops = cameraPairConstraintOps(kMetricTruncated, false, 0);
    // Only the metric changes; both constraints keep the same weights and params, so a factor of 1
    // has to give the same cost bit for bit.
    record.metric = kMetricSquared;
    ASSERT_EQ(buildCameraPairConstraint(&squared, record, 2.0f, 0.5f, cams[1], 1, cams[2], 2), S_OK);
    squared.ops = cameraPairConstraintOps(kMetricSquared, false, 0);
    const double untruncated = squared.ops->evaluateCost(&squared, cams.data());
    EXPECT_EQ(p.ops->evaluateCost(&p, cams.data()), untruncated);
    LinearizationContext context{};
    context.cameras = cams.data();
    // The factors change here and not in evaluateCost: the calls before and after see the same
    // poses and differ only through them.
    p.ops->prepare(&p, &context);
    // Both terms exceed tau = 1, so each costs 1 after the refresh.
    EXPECT_LT(p.rotation.truncationScale, 1.0f);
    EXPECT_LT(p.position.truncationScale, 1.0f);
    EXPECT_NEAR(p.ops->evaluateCost(&p, cams.data()), 2.0, 1e-6);
}

TEST(CameraPairConstraint, FailedRequestsEndTheLinearisationWithEarlierTermsCosted)
{
    Case c{"", 0, false, 0, 0, 0, false};
    const Scene s = makeScene(c);
    std::vector<AdjustedCamera> cams = s.cameras();
    HRESULT hr = E_FAIL;
    CameraPairConstraint p = makePair(s, cams, kMetricSquared, 2.0f, 0.5f, &hr);
    ASSERT_EQ(hr, S_OK);
    LinearizationContext context{};
    context.cameras = cams.data();
    RecordingAccessor all;
    double full = 0.0;
    ASSERT_EQ(p.ops->linearize(&p, &all, &context, &full), S_OK);
    ASSERT_EQ(all.requests.size(), 6u); // (1,1) (2,2) (1,2) per term
    // With the position weight at 0 the cost is that of the first term alone, the value expected
    // once the rotation term is complete.
    CameraPairConstraint rotationOnly = p;
    rotationOnly.positionWeight = 0.0f;
    const double rotationCost = rotationOnly.ops->evaluateCost(&rotationOnly, cams.data());
    // Requests 0 to 2 belong to the rotation term and 3 to 5 to the position term. At failAt = 4
    // the position term has already got one block, yet the cost holds only the rotation term, and
    // no sixth request follows.
    for (int failAt = 0; failAt < 6; ++failAt) {
        RecordingAccessor acc;
        acc.failAt = failAt;
        double cost = -1.0;
        EXPECT_EQ(p.ops->linearize(&p, &acc, &context, &cost), E_OUTOFMEMORY);
        EXPECT_EQ(acc.requests.size(), std::size_t(failAt + 1));
        EXPECT_NEAR(cost, failAt < 3 ? 0.0 : rotationCost, 1e-12);
    }
}

TEST(CameraPairConstraint, FreePairCostLeavesOutTermsBothCamerasHoldFixedButRigPairCountsThem)
{
    for (bool rig : {false, true}) {
        // The flags fix both cameras' own rotations and leave the master free, so on the rig A can
        // still turn through its master.
        Case c{"", 0, rig, 0, 1, 1, false};
        const Scene s = makeScene(c);
        std::vector<AdjustedCamera> cams = s.cameras();
        HRESULT hr = E_FAIL;
        CameraPairConstraint p = makePair(s, cams, kMetricSquared, 2.0f, 0.0f, &hr);
        // A free pair with both rotations fixed is refused when built with a
        // rotation weight, but its record is filled.
        EXPECT_EQ(hr, rig ? S_OK : E_UNEXPECTED); // the master's rotation is free
        const double cost = p.ops->evaluateCost(&p, cams.data());
        if (rig) {
            EXPECT_GT(cost, 0.1);
        } else {
            EXPECT_EQ(cost, 0.0);
        }
    }
}

// A test-only rig-mounted descriptor that lists no block for its master.
std::uint32_t listOwnOnly(const AdjustedCamera* camera, ParameterBlockEntry* entries, std::uint32_t capacity)
{
    // Delegates to the free descriptor, so only the camera's own pose is listed although its
    // rigLink names a master that is not fixed.
    return getCameraModelType(0x200)->listParameterBlocks(camera, entries, capacity);
}

TEST(CameraPairConstraint, AddOperationAnswersEveryRefusalAndKeepsNothing)
{
    IBundleAdjuster* a = nullptr;
    ASSERT_EQ(createBundleAdjuster(&a), S_OK);
    void* first = nullptr;
    // The address of the first slot is the reference: after each refusal the next allocation has
    // to return it again, which shows that the refused constraint kept no slot.
    ASSERT_EQ(a->allocateResidualBlock(&first), S_OK);
    a->removeResidualBlocks(0xFFFFFFFFu);
    Case free{"", 0, false, 0, 0, 0, false}, rig{"", 0, true, 0, 0, 0, false};
    std::vector<AdjustedCamera> fc = makeScene(free).cameras(), rc = makeScene(rig).cameras();
    ConstraintRecord record{}, bad{};
    ASSERT_EQ(setupRobustLoss(kMetricTruncated, 1.0f, &record), S_OK);
    bad = record;
    bad.metric = 9;
    ConstraintRecord negative = record, nan = record;
    negative.params[3] = -1.0f;
    nan.params[3] = std::nanf("");
    // A copy that is added under its own index 3, so that the pair is refused for having two
    // mounted cameras and not for naming one camera twice.
    AdjustedCamera secondRig = rc[1];
    AdjustedCamera noPose = fc[2];
    noPose.fixFlags = kFixRotation | kFixTranslation;
    CameraModelType kindTwo = descriptorReporting<0x20200>();
    AdjustedCamera kindTwoCamera = fc[1];
    kindTwoCamera.modelType = &kindTwo;
    CameraModelType ownOnly = *getCameraModelType(0x01000200);
    ownOnly.listParameterBlocks = listOwnOnly;
    AdjustedCamera noMasterBlock = rc[1];
    noMasterBlock.modelType = &ownOnly;
    AdjustedCamera fixedT1 = fc[1], fixedT2 = fc[2];
    fixedT1.fixFlags = fixedT2.fixFlags = kFixTranslation;
    // The row with two mounted cameras carries the bad metric too and still answers E_NOTIMPL, so
    // the arrangement is judged before the metric. The fixed translations come with weights 0 and
    // 1, which leaves a position term that no free value can move.
    struct Refusal {
        const char* name;
        const ConstraintRecord* record;
        const AdjustedCamera *one, *two;
        std::uint32_t i1, i2;
        float wr, wp;
        HRESULT expected;
    } refusals[] = {
        {"metric 9", &bad, &fc[1], &fc[2], 1, 2, 1, 1, E_INVALIDARG},
        {"negative threshold", &negative, &fc[1], &fc[2], 1, 2, 1, 1, E_INVALIDARG},
        {"NaN threshold", &nan, &fc[1], &fc[2], 1, 2, 1, 1, E_INVALIDARG},
        {"one camera twice", &record, &fc[1], &fc[1], 1, 1, 1, 1, E_INVALIDARG},
        {"two rig-mounted cameras", &bad, &rc[1], &secondRig, 1, 3, 1, 1, E_NOTIMPL},
        {"kind 2", &record, &kindTwoCamera, &fc[2], 1, 2, 1, 1, E_NOTIMPL},
        {"no pose block", &record, &fc[1], &noPose, 1, 2, 1, 1, E_FAIL},
        {"rig camera second, no pose block first", &record, &noPose, &rc[1], 2, 1, 1, 1, E_FAIL},
        {"both translations fixed", &record, &fixedT1, &fixedT2, 1, 2, 0, 1, E_UNEXPECTED},
        {"master free but unlisted", &record, &noMasterBlock, &rc[2], 1, 2, 1, 1, E_UNEXPECTED},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(a->addCameraPairConstraint(r.record, r.wr, r.wp, r.one, r.i1, r.two, r.i2), r.expected);
        void* slot = nullptr;
        ASSERT_EQ(a->allocateResidualBlock(&slot), S_OK);
        EXPECT_EQ(slot, first);
        a->removeResidualBlocks(0xFFFFFFFFu);
    }
    // Both translations fixed but no position weight: accepted.
    EXPECT_EQ(a->addCameraPairConstraint(&record, 1, 0, &fixedT1, 1, &fixedT2, 2), S_OK);
    // The rig-mounted camera given second goes first.
    const CameraModelType kindOneFree = descriptorReporting<0x10200>();
    AdjustedCamera kindOneB = rc[2];
    kindOneB.modelType = &kindOneFree;
    // Camera 2 has kind 1 and the mounted camera kind 0, so the checks below can tell two rules
    // apart: the kind follows the order of the call, while the block ids follow the swapped order.
    EXPECT_EQ(a->addCameraPairConstraint(&record, 1, 1, &kindOneB, 2, &rc[1], 1), S_OK);
    std::uint32_t words[3], ids[4];
    residualOps(first)->getTypeId(first, words);
    EXPECT_EQ(words[0], kCameraPairFreeKind);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], kMetricTruncated);
    void* second = static_cast<unsigned char*>(first) + kResidualSlotBytes;
    EXPECT_EQ(residualOps(second)->getTypeId(second, words), 3u);
    EXPECT_EQ(words[0], kCameraPairRigKind);
    EXPECT_EQ(words[1], 0x10000u); // the kind of the camera given first
    EXPECT_EQ(residualOps(second)->getBlockIds(second, ids), 2u);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[1], 2u);
    a->Release();
}

} // namespace
} // namespace vm
