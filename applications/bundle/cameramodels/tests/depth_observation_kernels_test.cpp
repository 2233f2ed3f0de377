// The kernels of the depth models 0x02000300 and 0x03000300: three-row
// columns against differences of the exported residual over the listed
// poses and the point, on chains of none to three nodes under every metric;
// the guards that switch the depth row off; the four point forms as parts of
// one 4 x 4 matrix; the depth row of the free pose columns; slot 3 and the
// cost kernels against each other.
#include "applications/bundle/cameramodels/camera_parameter_blocks.h"
#include "applications/bundle/cameramodels/depth_observation_kernels.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vm {
namespace {

// A depth camera, free (no nodes) or on K nodes: level 0 is the camera's
// pose (relative to node 1 when mounted), level j node j's pose relative to
// node j + 1, level K node K's world pose. Nodes 1..K-1 are 0x01000300 rig
// records, node K a 0x300 root.
struct Scene {
    // records[0] is the camera and records[j] is node j. The records link to one another by
    // address, so the vector must not grow once makeScene has set the links. A copied Scene gets
    // its own records, but their rigLink and sensorPose still lead into the source's vectors.
    std::vector<AdjustedCamera> records;
    std::vector<SensorPose> sensors;
    // The relative poses are what a test moves; compose then overwrites the world poses in the
    // records from them.
    std::vector<Matrix3> rotation;
    std::vector<Vector3> translation;
    // The camera record points at this table. With a count of 3 the usable indices are 0 to 2, and
    // 3 is the first one past the end.
    float depths[3] = {};
    ImageObservation observation{};
    AdjustedPoint point{};
    ConstraintRecord record{};
    float factor = 0.75f;

    std::uint32_t levels() const { return static_cast<std::uint32_t>(rotation.size()); }
    const AdjustedCamera& camera() const { return records[0]; }

    // Rebuilds the world poses from the root down to the camera, since a level needs its parent's
    // finished pose: R_j = rel_j R_(j+1) and t_j = rel_j t_(j+1) + relT_j. With identity
    // rotations, a root translation of (0, 0, 6) and a relative one of (0.1, 0, 0) give the camera
    // (0.1, 0, 6). It has to run again after a change to rotation or translation.
    void compose()
    {
        // rotation must hold at least one level, or the unsigned subtraction wraps.
        const std::uint32_t k = levels() - 1;
        records[k].rotation = rotation[k];
        records[k].translation = translation[k];
        // The test comes before the decrement, so j runs from k - 1 to 0 without wrapping, and a
        // free camera (k = 0) skips the loop.
        for (std::uint32_t j = k; j-- > 0;) {
            const AdjustedCamera& parent = records[j + 1];
            multiplyMatrix3(rotation[j], parent.rotation, records[j].rotation);
            Vector3 moved;
            multiplyMatrix3Vector(rotation[j], parent.translation, moved);
            records[j].translation = {moved.x + translation[j].x, moved.y + translation[j].y,
                                      moved.z + translation[j].z};
            // The sensor pose repeats the level's relative pose, so that it agrees with the world
            // pose just composed from it.
            sensors[j] = {rotation[j], translation[j], 0};
        }
        // Points the camera at this object's own table. After a copy the pointer still holds the
        // source's address until compose runs.
        records[0].depthTable = depths;
    }
};

// Built in place: the records point to one another and to the table.
void makeScene(Scene& s, std::uint32_t nodes, std::uint32_t metric, std::uint64_t seed, std::uint32_t cameraFlags,
               const std::vector<std::uint32_t>& nodeFlags, std::uint32_t depthIndex)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // The sizes are settled before the loop below takes addresses of elements; a later resize
    // would leave rigLink and sensorPose dangling.
    s.records.assign(nodes + 1, AdjustedCamera{});
    s.sensors.assign(nodes, SensorPose{});
    s.rotation.assign(nodes + 1, Matrix3{});
    s.translation.assign(nodes + 1, Vector3{});
    for (std::uint32_t j = 0; j <= nodes; ++j) {
        eulerToRotation(s.rotation[j], 0.2 * u(rng), 0.2 * u(rng), 0.2 * u(rng));
        s.translation[j] = {0.3 * u(rng), 0.3 * u(rng), 0.3 * u(rng)};
    }
    // The root alone is pushed away by 6 along z. compose carries that offset through the small
    // relative poses down to the camera, so that the point lies well in front of it.
    s.translation[nodes].z += 6.0;
    for (std::uint32_t j = 0; j <= nodes; ++j) {
        AdjustedCamera& r = s.records[j];
        r.intrinsics.focal = 1.1 + 0.05 * u(rng);
        r.residualScale = 800.0;
        // Ids differ between records: with at most four nodes, poses use 0 to 4, sensor poses 50
        // to 54 and intrinsics 100 to 104.
        r.poseBlockId = j;
        r.sensorBlockId = 50 + j;
        r.focalBlockId = r.principalPointBlockId = r.aspectBlockId = r.skewBlockId = r.distortionBlockId = 100 + j;
        // With two nodes the codes are 0x03000300, 0x01000300 and 0x300; with one node the rig
        // record in the middle drops out; with none the camera is the free 0x02000300.
        const CameraModelCode code = j == 0 ? (nodes ? 0x03000300u : 0x02000300u) : j == nodes ? 0x300u : 0x01000300u;
        r.modelType = getCameraModelType(code);
        // nodeFlags needs at least one entry per node. Extra entries go unread, which lets a
        // caller pass the same list for a free camera.
        r.fixFlags = j == 0 ? cameraFlags : nodeFlags[j - 1];
        // The root is left without a parent link or sensor pose, which ends the chain.
        if (j < nodes) {
            r.rigLink = &s.records[j + 1];
            r.sensorPose = &s.sensors[j];
        }
    }
    // The projection below needs the camera's world pose, so composing comes first.
    s.compose();
    // The homogeneous scale lies in 0.7 to 1.2 and multiplies the other coordinates, so the
    // Euclidean point stays within 0.5 an axis: with w = 1.2 a draw of 1 gives 0.6, and 0.6 / 1.2
    // = 0.5.
    const double w = 0.7 + 0.5 * std::fabs(u(rng));
    s.point = AdjustedPoint{0.6f, 0.0f, {0.5 * u(rng) * w, 0.5 * u(rng) * w, 0.5 * u(rng) * w, w}};
    double out[3];
    projectPoint(s.records[0], s.point.coordinates, out);
    // The observation sits up to 0.003 off the projection, about 2.4 after the residual scale of
    // 800. Without this offset the residual would nearly vanish and the gradient checks would
    // compare zeros.
    s.observation.x = static_cast<float>(out[0] + 0.003 * u(rng));
    s.observation.y = static_cast<float>(out[1] + 0.003 * u(rng));
    s.observation.depthIndex = depthIndex;
    // The whole table gets depths within 0.4 percent of the projected one, so an index from 0 to 2
    // gives a small depth residual.
    for (float& d : s.depths)
        d = static_cast<float>(out[2] * (1.0 + 0.004 * u(rng)));
    s.records[0].depthCount = 3;
    // Between 0.5 and 1.1, hence not zero: a zero weight would switch the depth row off.
    s.records[0].depthWeight = 0.8 + 0.3 * u(rng);
    EXPECT_EQ(setupRobustLoss(metric, 2.0f, &s.record), S_OK);
}

std::uint32_t listedParameters(const AdjustedCamera& c)
{
    ParameterBlockEntry entries[kMaxCameraBlocks];
    const std::uint32_t n = c.modelType->listParameterBlocks(&c, entries, kMaxCameraBlocks);
    std::uint32_t size = 0;
    // The loop stops at the array's end as well as at the returned count.
    for (std::uint32_t i = 0; i < n && i < kMaxCameraBlocks; ++i)
        size += entries[i].count;
    return size;
}

// Holds what one observation adds in one call of each kernel group. The buffers start at zero
// because the checks compare them with plain products, so a second run needs a fresh object.
struct Outputs {
    // Column capacity and row stride of the camera blocks; 32 covers the 30 pose columns of a
    // camera on four nodes.
    static constexpr std::uint32_t kRoom = 32;
    double block[kRoom * kRoom] = {};
    double gradient[kRoom] = {};
    // Three numbers a camera column, one per free point coordinate: column c, coordinate a sits at
    // 3 c + a.
    double rows[3 * kRoom] = {};
    double pointBlock[9] = {};
    double pointGradient[3] = {};
    std::uint32_t n = 0;
    double cost = 0.0;
    double cameraBlock[kRoom * kRoom] = {};
    double cameraGradient[kRoom] = {};
    double cameraCost = 0.0;
    double plainBlock[9] = {}; // slot 18 + 4 m + form
    double plainGradient[3] = {};
    double plainCost = 0.0;
    double residual[3] = {};
    // Row-major 3 x 4: entry 4 i + k is residual row i over point coordinate k.
    double jacobian[12] = {};
};

// Passes one observation through the joint camera and point kernel, the camera kernel, the plain
// point kernel and the residual export, so that the tests can hold the four against one another.
// form is the point coordinate held constant, 0 to 3; the other three make up the point block.
void run(const Scene& s, std::uint32_t metric, std::uint32_t form, Outputs& out)
{
    const AdjustedCamera& c = s.camera();
    PointEliminationContext context{};
    double coordinates[4];
    std::memcpy(coordinates, s.point.coordinates, sizeof(coordinates));
    context.coordinates = coordinates;
    context.metricParams = s.record.params;
    // The const is cast away to suit the context's pointer. The scene is read again for the
    // differences, so the checks rely on the point staying as it is.
    context.point = const_cast<AdjustedPoint*>(&s.point);
    context.pointFactor = &s.factor;
    context.fixedCoordinate = form;
    // The kernel fills the first set and moves the second set's row pointer to where the next rows
    // go, 3 n doubles further on, which the checks below confirm.
    CameraPointRowSet sets[2] = {{out.rows, 0, 0}, {nullptr, 0, 0}};
    context.rowSets = sets;
    out.cost = c.modelType->accumulateCameraPointBlocks[metric](&c, &s.observation, &context, 0, out.block,
                                                                Outputs::kRoom, out.gradient);
    EXPECT_EQ(context.rowSetCount, 1u);
    out.n = sets[0].rowCount;
    EXPECT_EQ(sets[1].rows, out.rows + 3 * out.n);
    // The joint kernel leaves the point part in the context, so it is copied out before the
    // context goes on to the plain point kernel.
    std::memcpy(out.pointBlock, context.pointBlock, sizeof(out.pointBlock));
    std::memcpy(out.pointGradient, context.pointGradient, sizeof(out.pointGradient));
    // This group takes the coordinates and the factor as arguments; its context carries the metric
    // parameters and the point.
    PointEliminationContext cameraContext{};
    cameraContext.metricParams = s.record.params;
    cameraContext.point = const_cast<AdjustedPoint*>(&s.point);
    out.cameraCost = c.modelType->accumulateCameraBlock[metric](&c, &s.observation, s.point.coordinates, &cameraContext,
                                                                &s.factor, 0, out.cameraBlock, Outputs::kRoom,
                                                                out.cameraGradient);
    // Four entries a metric, one per held coordinate: metric 5 with form 2 is entry 22.
    out.plainCost = c.modelType->accumulatePointBlock[4 * metric + form](&c, &s.observation, 0, &context,
                                                                         out.plainBlock, out.plainGradient);
    EXPECT_EQ(c.modelType->observationJacobian[metric](&c, &s.observation, s.point.coordinates, s.record.params,
                                                       &s.point.pointWeight, &s.factor, 0, out.residual, out.jacobian),
              3);
}

// The point comes apart from the scene, so that one coordinate can be moved without copying the
// scene. The analytic Jacobian is computed too and dropped, as the differences that check it must
// not draw on it.
void residualOf(const Scene& s, std::uint32_t metric, const double* point, double r[3])
{
    double j[12];
    const AdjustedCamera& c = s.camera();
    ASSERT_EQ(c.modelType->observationJacobian[metric](&c, &s.observation, point, s.record.params, &s.point.pointWeight,
                                                       &s.factor, 0, r, j),
              3);
}

// Richardson-extrapolated central differences of the exported residual over
// the listed poses, in the listing's order, each pose moved as a step moves
// it, the chain recomposed.
std::vector<double> numericColumns(const Scene& s, std::uint32_t metric)
{
    // Three residual rows a column: column c starts at 3 c.
    std::vector<double> columns;
    auto difference = [&](auto&& apply) {
        auto central = [&](double step, double d[3]) {
            double plus[3], minus[3];
            // Both sides start from a fresh copy, so steps do not add up. The copy's links still
            // lead to the source's records, and a moved node pose therefore reaches the residual
            // through the camera's recomposed world pose; without compose the difference would be
            // zero.
            Scene moved = s;
            apply(moved, step);
            moved.compose();
            residualOf(moved, metric, s.point.coordinates, plus);
            moved = s;
            apply(moved, -step);
            moved.compose();
            residualOf(moved, metric, s.point.coordinates, minus);
            for (int i = 0; i < 3; ++i)
                d[i] = (plus[i] - minus[i]) / (2 * step);
        };
        double a[3], b[3];
        // The error of a central difference falls with the square of the step, so halving the step
        // quarters it and (4 b - a) / 3 cancels that term. With a true slope of 1 and errors of
        // 0.04 and 0.01 the result is (4.04 - 1.04) / 3 = 1.
        central(1e-5, a);
        central(5e-6, b);
        for (int i = 0; i < 3; ++i)
            columns.push_back((4 * b[i] - a[i]) / 3);
    };
    for (std::uint32_t level = 0; level < s.levels(); ++level) {
        // Levels run from the camera to the root, rotation before translation, with held parts
        // skipped. The columns are compared by position, so this order has to match the kernels'.
        const std::uint32_t flags = s.records[level].fixFlags;
        for (std::uint32_t k = 0; k < 6; ++k) {
            if ((k < 3 && (flags & kFixRotation)) || (k >= 3 && (flags & kFixTranslation)))
                continue;
            difference([&](Scene& m, double step) {
                double packed[6] = {};
                // The step vector is packed without held parts. Translation axis 1 (k = 4) is
                // moved with the rotation held and the step at packed[1]; rotation axis 1 (k = 1)
                // also uses packed[1], with the translation's zeros behind it.
                const std::uint32_t f = k < 3 ? 0u : kFixRotation;
                packed[f ? k - 3 : k] = step;
                const std::uint32_t offset = 0;
                Matrix3 r;
                Vector3 t;
                updateCameraFromStep(m.rotation[level], m.translation[level], r, t, packed, &offset, f);
                m.rotation[level] = r;
                m.translation[level] = t;
            });
        }
    }
    return columns;
}

// The 3 x 4 derivative of the exported residual over the point.
void numericPointJacobian(const Scene& s, std::uint32_t metric, double j[12])
{
    // Differences over all four coordinates, whatever the form; the caller leaves out the held
    // one.
    for (int k = 0; k < 4; ++k) {
        double d[2][3];
        for (int half = 0; half < 2; ++half) {
            const double step = half ? 5e-6 : 1e-5;
            double p[4], plus[3], minus[3];
            std::memcpy(p, s.point.coordinates, sizeof(p));
            p[k] += step;
            residualOf(s, metric, p, plus);
            p[k] -= 2 * step;
            residualOf(s, metric, p, minus);
            for (int i = 0; i < 3; ++i)
                d[half][i] = (plus[i] - minus[i]) / (2 * step);
        }
        for (int i = 0; i < 3; ++i)
            j[4 * i + k] = (4 * d[1][i] - d[0][i]) / 3;
    }
}

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The small addend keeps the tolerance above zero for a column that vanishes, where an exact match
// would otherwise be demanded.
double norm3(const double* a) { return std::sqrt(dot3(a, a)) + 1e-9; }
// Multiplied by the norms of the two columns in a product, so small columns are held to the same
// accuracy as large ones.
constexpr double kRelative = 1e-6;

TEST(DepthObservationKernels, ColumnsAreTheDerivativesOfTheListedPosesAndThePoint)
{
    std::mt19937_64 rng(11);
    int cases = 0;
    for (std::uint32_t nodes = 0; nodes <= 4; ++nodes)
        for (std::uint32_t metric = 0; metric < kMetricCount; ++metric)
            for (std::uint32_t depthIndex : {1u, 3u}) {
                // About a quarter of the cases draw camera flags from 0 to 3, the rotation and
                // translation bits; the others leave the camera free. Nodes draw flags about a
                // third of the time.
                const std::uint32_t flags = static_cast<std::uint32_t>(rng() % 4 == 0 ? rng() % 4 : 0);
                std::vector<std::uint32_t> nodeFlags(nodes);
                for (std::uint32_t& f : nodeFlags)
                    f = static_cast<std::uint32_t>(rng() % 3 == 0 ? rng() % 4 : 0);
                Scene s;
                makeScene(s, nodes, metric, 200 + cases, flags, nodeFlags, depthIndex);
                const std::uint32_t form = static_cast<std::uint32_t>(rng() % 4);
                Outputs out;
                run(s, metric, form, out);
                SCOPED_TRACE(::testing::Message() << "nodes " << nodes << " metric " << metric << " index "
                                                  << depthIndex << " form " << form);
                // Asserted rather than expected: the loops below index the numeric columns and the
                // kernel's buffers by this count.
                ASSERT_EQ(out.n, listedParameters(s.camera()));
                const std::vector<double> j = numericColumns(s, metric);
                ASSERT_EQ(j.size(), 3u * out.n);
                const double* r = out.residual;
                // The exported residual is already weighted by the metric, so its plain square is
                // the cost of the linearising kernels and products of its derivatives are their
                // blocks.
                EXPECT_NEAR(out.cost, dot3(r, r), 1e-12 * (1.0 + out.cost));
                // Exact equality: the groups must weigh the observation alike to the bit, not
                // merely to rounding.
                EXPECT_EQ(out.cost, out.cameraCost);
                EXPECT_EQ(out.cost, out.plainCost);
                const double rn = norm3(r);
                for (std::uint32_t a = 0; a < out.n; ++a) {
                    const double* ca = j.data() + 3 * a;
                    EXPECT_NEAR(out.gradient[a], -dot3(ca, r), kRelative * norm3(ca) * rn) << "gradient " << a;
                    EXPECT_EQ(out.gradient[a], out.cameraGradient[a]);
                    for (std::uint32_t b = a; b < out.n; ++b) {
                        const double* cb = j.data() + 3 * b;
                        EXPECT_NEAR(out.block[a * Outputs::kRoom + b], dot3(ca, cb), kRelative * norm3(ca) * norm3(cb))
                            << "block " << a << " " << b;
                        EXPECT_EQ(out.block[a * Outputs::kRoom + b], out.cameraBlock[a * Outputs::kRoom + b]);
                    }
                }
                double jn[12];
                numericPointJacobian(s, metric, jn);
                for (int i = 0; i < 12; ++i)
                    EXPECT_NEAR(out.jacobian[i], jn[i], kRelative * (1.0 + std::fabs(jn[i]))) << "export " << i;
                // The free point columns, then the blocks from them.
                double jp[9];
                // Packs the three free columns: with form 1, coordinates 0, 2 and 3 become columns
                // 0, 1 and 2.
                for (int row = 0, c = 0; c < 4; ++c) {
                    if (c == static_cast<int>(form))
                        continue;
                    for (int i = 0; i < 3; ++i)
                        jp[3 * i + row] = jn[4 * i + c];
                    ++row;
                }
                auto column = [&](int k, double v[3]) {
                    for (int i = 0; i < 3; ++i)
                        v[i] = jp[3 * i + k];
                };
                for (int a = 0; a < 3; ++a) {
                    double va[3];
                    column(a, va);
                    EXPECT_NEAR(out.pointGradient[a], -dot3(va, r), kRelative * norm3(va) * rn);
                    for (int b = a; b < 3; ++b) {
                        double vb[3];
                        column(b, vb);
                        EXPECT_NEAR(out.pointBlock[3 * a + b], dot3(va, vb), kRelative * norm3(va) * norm3(vb));
                        EXPECT_NEAR(out.plainBlock[3 * a + b], out.pointBlock[3 * a + b],
                                    1e-12 * (1.0 + std::fabs(out.pointBlock[3 * a + b])));
                    }
                    // The elimination rows are the mixed products, camera column c times free
                    // point column a.
                    for (std::uint32_t c = 0; c < out.n; ++c)
                        EXPECT_NEAR(out.rows[3 * c + a], dot3(j.data() + 3 * c, va),
                                    kRelative * norm3(j.data() + 3 * c) * norm3(va))
                            << "row " << c << " " << a;
                }
                ++cases;
            }
    // Five chain lengths, seven metrics and two depth indices make 70; a change in the number of
    // metrics makes this line fail until it is updated.
    EXPECT_EQ(cases, 5 * 7 * 2);
}

double robustCostFor(std::uint32_t metric, const Scene& s, double raw)
{
    if (metric < kMetricTruncated)
        return robustCost(metric, s.record.params, raw);
    const float phi = s.point.pointWeight;
    // The cap applies to the weighted error, and the factor comes after it. With weight 0.6,
    // factor 0.75 and a raw error of 10 that stays under the cap, the truncated cost is 3.6 and
    // the scaled one 0.5625 * 3.6 = 2.025. The squares are taken in float before widening; in
    // double they could differ near the eighth digit, far beyond the caller's 1e-12.
    const double capped = std::fmin(static_cast<double>(phi * phi) * raw, s.record.params[0]);
    return metric == kMetricTruncated ? capped : static_cast<double>(s.factor * s.factor) * capped;
}

// Six columns a free pose, none for a held one; the mount chain's family
// room of 30 pose columns (the camera and four nodes) holds.
TEST(DepthObservationKernels, ColumnCountsFollowTheFlagsAndTheChain)
{
    struct Case {
        std::uint32_t cameraFlags;
        std::vector<std::uint32_t> nodeFlags;
        std::uint32_t columns;
    };
    // In the last case the camera keeps three translation columns, node 1 three rotation columns
    // and node 2 all six: 3 + 3 + 6 = 12.
    const Case cases[] = {
        {0, {}, 6},
        {kFixRotation, {}, 3},
        {kFixRotation | kFixTranslation, {}, 0},
        {0, {0}, 12},
        {0, {0, 0}, 18},
        {0, {0, 0, 0}, 24},
        {0, {0, 0, 0, 0}, 30},
        {3, {3, 3}, 0},
        {kFixRotation, {kFixTranslation, 0}, 12},
    };
    for (const Case& c : cases) {
        Scene s;
        const std::uint32_t nodes = static_cast<std::uint32_t>(c.nodeFlags.size());
        makeScene(s, nodes, kMetricSquared, 60 + nodes, c.cameraFlags, c.nodeFlags, 0);
        Outputs out;
        run(s, kMetricSquared, 1, out);
        EXPECT_EQ(out.n, c.columns) << nodes << " " << c.cameraFlags;
        EXPECT_EQ(listedParameters(s.camera()), c.columns) << nodes << " " << c.cameraFlags;
        if (c.columns == 0) {
            EXPECT_EQ(out.gradient[0], 0.0);
            EXPECT_NE(out.pointBlock[0], 0.0); // the point is still linearised
        }
    }
}

// The cost kernels, the raw value and slot 3 agree, and the raw value is
// taken before the metric.
TEST(DepthObservationKernels, CostKernelsAgreeWithTheLinearisingKernels)
{
    for (std::uint32_t metric = 0; metric < kMetricCount; ++metric)
        for (std::uint32_t nodes : {0u, 2u}) {
            Scene s;
            makeScene(s, nodes, metric, 500 + metric, 0, {0, 0}, 2);
            const AdjustedCamera& c = s.camera();
            // No squared error is negative, so a kernel that leaves this output alone is noticed.
            double raw = -1.0;
            const double cost = c.modelType->observationCost[metric](&c, &s.observation, &s.point, s.record.params,
                                                                     &s.factor, 0);
            const double withRaw = c.modelType->observationCostAndError[metric](&c, &s.observation, &s.point,
                                                                                s.record.params, &s.factor, 0, &raw);
            EXPECT_EQ(cost, withRaw);
            const double plain = c.modelType->squaredReprojectionError(&c, &s.observation, s.point.coordinates);
            EXPECT_NEAR(raw, plain, 1e-12 * plain);
            EXPECT_NEAR(cost, robustCostFor(metric, s, raw), 1e-12 * (1.0 + cost)) << metric;
            Outputs out;
            run(s, metric, 3, out);
            // The linearised metrics 5 and 6 carry no cap.
            if (metric < kMetricTruncated) {
                EXPECT_NEAR(out.cost, cost, 1e-9 * (1.0 + cost)) << metric;
            }
        }
}

// Whatever switches the depth term off leaves the two image rows alone:
// the depth residual, its exported row and its share of every block are
// exactly zero and finite, and the outputs equal those of an observation
// without a depth.
TEST(DepthObservationKernels, ObservationsWithoutAUsableDepthHaveNoDepthRow)
{
    struct Case {
        const char* name;
        std::uint32_t index;
        float depth;
        double w;
        double weight;
        bool noTable;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Each row breaks one condition and leaves the others usable, so a guard that does not act
    // shows up on its own.
    const Case cases[] = {
        {"index at the count", 3, 5.0f, 1.0, 0.9, false},
        {"index all ones", kNoDepthIndex, 5.0f, 1.0, 0.9, false},
        {"count without a table", 1, 5.0f, 1.0, 0.9, true},
        {"point at infinity", 1, 5.0f, 0.0, 0.9, false},
        {"W below the direction limit", 1, 5.0f, 1e-8, 0.9, false},
        {"stored depth zero", 1, 0.0f, 1.0, 0.9, false},
        {"stored depth negative", 1, -3.0f, 1.0, 0.9, false},
        {"stored depth infinite", 1, static_cast<float>(inf), 1.0, 0.9, false},
        {"depth weight zero", 1, 5.0f, 1.0, 0.0, false},
    };
    for (std::uint32_t nodes : {0u, 2u})
        for (std::uint32_t metric = 0; metric < kMetricCount; ++metric)
            for (const Case& c : cases) {
                SCOPED_TRACE(::testing::Message() << c.name << " nodes " << nodes << " metric " << metric);
                Scene s;
                makeScene(s, nodes, metric, 700 + metric, 0, {0, 0}, c.index);
                s.depths[1] = c.depth;
                s.records[0].depthWeight = c.weight;
                // W is replaced after the observation was made, so the image residual may be
                // large; the reference scene copied below has the same one.
                s.point.coordinates[3] = c.w;
                if (c.noTable)
                    s.records[0].depthTable = nullptr;
                // The copy is taken after the changes and differs in the depth fields alone, so
                // equal outputs mean that the depth row added nothing.
                Scene none = s;
                none.observation.depthIndex = kNoDepthIndex;
                none.records[0].depthCount = 0;
                none.records[0].depthTable = nullptr;
                for (std::uint32_t form = 0; form < 4; ++form) {
                    Outputs out, expected;
                    run(s, metric, form, out);
                    run(none, metric, form, expected);
                    EXPECT_EQ(out.residual[2], 0.0);
                    for (int k = 0; k < 4; ++k)
                        EXPECT_EQ(out.jacobian[8 + k], 0.0) << k;
                    EXPECT_TRUE(std::isfinite(out.cost));
                    EXPECT_EQ(out.cost, expected.cost);
                    // Compared as bytes over whole buffers, so even a negative zero or a write
                    // outside the used columns would show.
                    EXPECT_EQ(std::memcmp(out.block, expected.block, sizeof(out.block)), 0);
                    EXPECT_EQ(std::memcmp(out.gradient, expected.gradient, sizeof(out.gradient)), 0);
                    EXPECT_EQ(std::memcmp(out.pointBlock, expected.pointBlock, sizeof(out.pointBlock)), 0);
                    EXPECT_EQ(std::memcmp(out.rows, expected.rows, sizeof(out.rows)), 0);
                    EXPECT_EQ(std::memcmp(out.jacobian, expected.jacobian, sizeof(out.jacobian)), 0);
                }
                const AdjustedCamera& cam = s.camera();
                const double e = cam.modelType->squaredReprojectionError(&cam, &s.observation, s.point.coordinates);
                EXPECT_EQ(e, none.camera().modelType->squaredReprojectionError(&none.camera(), &none.observation,
                                                                               none.point.coordinates));
                double raw = -1.0;
                cam.modelType->observationCostAndError[metric](&cam, &s.observation, &s.point, s.record.params,
                                                               &s.factor, 0, &raw);
                EXPECT_DOUBLE_EQ(raw, e);
            }
}

// The blocks of the four point forms are the parts of one 4 x 4 matrix and
// one 4-vector (the W column carries the depth row's direct W term), and
// the forms cost the same.
TEST(DepthObservationKernels, PointFormsArePartsOfOneMatrix)
{
    for (std::uint32_t nodes : {0u, 1u})
        for (std::uint32_t metric = 0; metric < kMetricCount; ++metric) {
            Scene s;
            makeScene(s, nodes, metric, 900 + metric, 0, {0}, 0);
            Outputs out[4];
            for (std::uint32_t form = 0; form < 4; ++form)
                run(s, metric, form, out[form]);
            // J^T J and -J^T r over all four coordinates from the export.
            const double* j = out[0].jacobian;
            const double* r = out[0].residual;
            for (std::uint32_t form = 0; form < 4; ++form) {
                // The export takes no form, so the one from the first run serves the four. Form 2
                // picks coordinates 0, 1 and 3.
                int free[3], n = 0;
                for (int k = 0; k < 4; ++k)
                    if (k != static_cast<int>(form))
                        free[n++] = k;
                for (int a = 0; a < 3; ++a) {
                    double g = 0.0;
                    for (int i = 0; i < 3; ++i)
                        g -= j[4 * i + free[a]] * r[i];
                    for (const Outputs* o : {&out[form]}) {
                        EXPECT_NEAR(o->pointGradient[a], g, 1e-9 * (1.0 + std::fabs(g)));
                        EXPECT_NEAR(o->plainGradient[a], g, 1e-9 * (1.0 + std::fabs(g)));
                    }
                    for (int b = a; b < 3; ++b) {
                        double v = 0.0;
                        for (int i = 0; i < 3; ++i)
                            v += j[4 * i + free[a]] * j[4 * i + free[b]];
                        EXPECT_NEAR(out[form].pointBlock[3 * a + b], v, 1e-9 * (1.0 + std::fabs(v)))
                            << "nodes " << nodes << " metric " << metric << " form " << form;
                        EXPECT_NEAR(out[form].plainBlock[3 * a + b], v, 1e-9 * (1.0 + std::fabs(v)));
                    }
                }
                // The held coordinate changes which columns are formed, not the residual, so the
                // costs must agree to the bit.
                EXPECT_EQ(out[form].cost, out[0].cost);
                EXPECT_EQ(out[form].plainCost, out[0].plainCost);
            }
        }
}

// Under metrics 0, 5 and 6 the depth row of a free camera's columns is
// w' a (y, -x, 0) for the rotations and w' a W e_z for the translations, with
// a = f wd / (W d) and w' the metric's plain factor.
TEST(DepthObservationKernels, DepthRowOfTheFreePoseColumns)
{
    for (std::uint32_t metric : {0u, 5u, 6u}) {
        Scene s;
        makeScene(s, 0, metric, 40 + metric, 0, {}, 0);
        const AdjustedCamera& c = s.camera();
        const double* p = s.point.coordinates;
        double q[3], m[16];
        projectDepthModelPoint(c.rotation, c.translation, p, q, m);
        // With f = 1.1, wd = 0.8, W = 1 and d = 5.5, a is 0.16; a plain factor of 800 then gives
        // 128 in the z translation column.
        const double a = c.intrinsics.focal * c.depthWeight / (p[3] * static_cast<double>(s.depths[0]));
        // Metric 0 uses the residual scale alone, 5 multiplies it by the point weight and 6 by the
        // point factor as well. The robust metrics in between reweight by the error and have no
        // such constant.
        double wprime = c.residualScale;
        if (metric >= kMetricTruncated)
            wprime = static_cast<double>(s.point.pointWeight) * wprime;
        if (metric == kMetricScaledTruncated)
            wprime *= static_cast<double>(s.factor);
        DepthObservationKernels::Weighted w;
        // The metric is a template argument, so each tested value needs a call of its own.
        switch (metric) {
        case 0:
            DepthObservationKernels::weigh<0>(c, s.observation, p, {s.record.params, &s.point.pointWeight, &s.factor},
                                              w);
            break;
        case 5:
            DepthObservationKernels::weigh<5>(c, s.observation, p, {s.record.params, &s.point.pointWeight, &s.factor},
                                              w);
            break;
        default:
            DepthObservationKernels::weigh<6>(c, s.observation, p, {s.record.params, &s.point.pointWeight, &s.factor},
                                              w);
            break;
        }
        double columns[18];
        ASSERT_EQ(poseJacobianDepthModel(w.q, w.jw, p, 0, columns), 6u);
        // The rotation entries are taken from the array below; of this table just the last number
        // of rows 3 to 5 is read.
        const double expected[6][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0},
                                       {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, wprime * a * p[3]}};
        // Third component of the cross product of the turn with q: about x it adds y to the depth,
        // about y it takes x away, about z it changes nothing.
        const double rotations[3] = {wprime * a * q[1], -wprime * a * q[0], 0.0};
        for (int k = 0; k < 6; ++k) {
            const double want = k < 3 ? rotations[k] : expected[k][2];
            EXPECT_NEAR(columns[3 * k + 2], want, 1e-12 * (1.0 + std::fabs(want))) << metric << " " << k;
        }
    }
}

} // namespace
} // namespace vm
