// The camera blocks of the rig-mounted codes on chains of one to four nodes:
// columns against central differences of the weighted residual over every
// listed parameter (each level's relative pose, the lens, the top node's
// world pose), recomposing the chain for each difference; column counts
// against the listing; the two forms against each other; the codes without
// a master against their free codes.
#include "applications/bundle/cameramodels/camera_parameter_blocks.h"
#include "applications/bundle/cameramodels/rig_observation_kernels.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

namespace vm {
namespace {

constexpr CameraModelCode kRigCodes[18] = {0x01000000, 0x01000300, 0x01000200, 0x01000001, 0x01000301, 0x01000201,
                                           0x01000100, 0x01000101, 0x01000401, 0x01000102, 0x01000103, 0x01000104,
                                           0x01000105, 0x01000400, 0x01000402, 0x01000403, 0x01000404, 0x01000405};

// The intrinsic values each rig code's lens lists, in the lens's order,
// with the flag that holds each (k1 is the division coefficient).
struct IntrinsicColumn {
    double CameraIntrinsics::*field;
    std::uint32_t flag;
};
std::vector<IntrinsicColumn> intrinsicColumns(CameraModelCode code, std::uint32_t flags)
{
    using K = CameraIntrinsics;
    std::vector<IntrinsicColumn> all;
    switch (code & 0xFFFFFFu) {
    case 0x000:
        all = {{&K::focal, kFixFocal}};
        break;
    case 0x001:
        all = {{&K::focal, kFixFocal}, {&K::k1, kFixDistortion}};
        break;
    case 0x301:
    case 0x201:
        all = {{&K::k1, kFixDistortion}};
        break;
    case 0x100:
        all = {{&K::focal, kFixFocal}, {&K::cx, kFixPrincipalPoint}, {&K::cy, kFixPrincipalPoint}};
        break;
    case 0x101:
        all = {{&K::focal, kFixFocal},
               {&K::cx, kFixPrincipalPoint},
               {&K::cy, kFixPrincipalPoint},
               {&K::k1, kFixDistortion}};
        break;
    case 0x401:
        all = {{&K::focal, kFixFocal},       {&K::skew, kFixSkew},         {&K::aspect, kFixAspect},
               {&K::cx, kFixPrincipalPoint}, {&K::cy, kFixPrincipalPoint}, {&K::k1, kFixDistortion}};
        break;
    case 0x300:
    case 0x200:
        break; // no intrinsic column
    default: {
        // The Brown lenses and the free full-K pinhole: the intrinsic
        // matrix, then k1..kn, then p1, p2.
        const CameraModelCode low = code & 0xFFFFFFu;
        const bool fullK = (low >> 8) == 4;
        const std::uint32_t distortion = low & 0xFF;
        all = {{&K::focal, kFixFocal}};
        if (fullK)
            all.insert(all.end(), {{&K::skew, kFixSkew}, {&K::aspect, kFixAspect}});
        all.insert(all.end(), {{&K::cx, kFixPrincipalPoint}, {&K::cy, kFixPrincipalPoint}});
        const std::uint32_t radial = distortion == 2 || distortion == 4   ? 3
                                     : distortion == 3 || distortion == 5 ? 4
                                                                          : 0;
        double K::*const coefficients[4] = {&K::k1, &K::k2, &K::k3, &K::k4};
        for (std::uint32_t i = 0; i < radial; ++i)
            all.push_back({coefficients[i], kFixDistortion});
        if (distortion == 4 || distortion == 5)
            all.insert(all.end(), {{&K::p1, kFixDistortion}, {&K::p2, kFixDistortion}});
        break;
    }
    }
    std::vector<IntrinsicColumn> free;
    for (const IntrinsicColumn& c : all)
        if (!(flags & c.flag))
            free.push_back(c);
    return free;
}

// A camera on K nodes: level 0 is the camera's pose relative to node 1,
// level j the pose of node j relative to node j + 1, level K node K's world
// pose. Nodes 1..K-1 are rig records of 0x01000300, node K a 0x300 root.
struct Chain {
    std::vector<AdjustedCamera> records; // 0 the camera, 1..K the nodes
    std::vector<SensorPose> sensors; // one per level below the top
    std::vector<Matrix3> rotation; // per level
    std::vector<Vector3> translation;
    ImageObservation observation{};
    AdjustedPoint point{};
    ConstraintRecord record{};
    float factor = 0.75f;

    std::uint32_t levels() const { return static_cast<std::uint32_t>(rotation.size()); }

    // World poses from the top down, sensor poses from the levels.
    void compose()
    {
        const std::uint32_t k = levels() - 1;
        records[k].rotation = rotation[k];
        records[k].translation = translation[k];
        for (std::uint32_t j = k; j-- > 0;) {
            const AdjustedCamera& parent = records[j + 1];
            multiplyMatrix3(rotation[j], parent.rotation, records[j].rotation);
            Vector3 moved;
            multiplyMatrix3Vector(rotation[j], parent.translation, moved);
            records[j].translation = {moved.x + translation[j].x, moved.y + translation[j].y,
                                      moved.z + translation[j].z};
            sensors[j] = {rotation[j], translation[j], 0};
        }
    }
};

// Chains are built in place: the records point to one another.
void makeChain(Chain& ch, CameraModelCode code, std::uint32_t nodes, std::uint32_t metric, std::uint64_t seed,
               std::uint32_t cameraFlags, const std::vector<std::uint32_t>& nodeFlags)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    ch.records.assign(nodes + 1, AdjustedCamera{});
    ch.sensors.assign(nodes, SensorPose{});
    ch.rotation.assign(nodes + 1, Matrix3{});
    ch.translation.assign(nodes + 1, Vector3{});
    for (std::uint32_t j = 0; j <= nodes; ++j) {
        eulerToRotation(ch.rotation[j], 0.2 * u(rng), 0.2 * u(rng), 0.2 * u(rng));
        ch.translation[j] = {0.3 * u(rng), 0.3 * u(rng), 0.3 * u(rng)};
    }
    ch.translation[nodes].z += 6.0;
    for (std::uint32_t j = 0; j <= nodes; ++j) {
        AdjustedCamera& r = ch.records[j];
        // k2..p2 are read by the Brown lenses only.
        r.intrinsics = CameraIntrinsics{
            1.1 + 0.05 * u(rng), 0.02, -0.01, 0.97, 0.004, -0.08, 0.03, -0.01, 0.004, 0.002, -0.003};
        r.residualScale = 800.0;
        r.focalBlockId = r.principalPointBlockId = r.aspectBlockId = r.skewBlockId = r.distortionBlockId = 100 + j;
        r.poseBlockId = j;
        r.sensorBlockId = 50 + j;
        const CameraModelCode c = j == 0 ? code : j == nodes ? 0x300u : 0x01000300u;
        r.modelType = getCameraModelType(c);
        r.fixFlags = j == 0 ? cameraFlags : nodeFlags[j - 1];
        if (j < nodes) {
            r.rigLink = &ch.records[j + 1];
            r.sensorPose = &ch.sensors[j];
        }
    }
    ch.compose();
    const double w = 0.7 + 0.5 * std::fabs(u(rng));
    ch.point = AdjustedPoint{0.6f, 0.0f, {0.5 * u(rng) * w, 0.5 * u(rng) * w, 0.5 * u(rng) * w, w}};
    double out[3];
    projectPoint(ch.records[0], ch.point.coordinates, out);
    ch.observation.x = static_cast<float>(out[0] + 0.003 * u(rng));
    ch.observation.y = static_cast<float>(out[1] + 0.003 * u(rng));
    EXPECT_EQ(setupRobustLoss(metric, 2.0f, &ch.record), S_OK);
}

std::uint32_t listedParameters(const AdjustedCamera& c)
{
    ParameterBlockEntry entries[kMaxCameraBlocks];
    const std::uint32_t n = c.modelType->listParameterBlocks(&c, entries, kMaxCameraBlocks);
    std::uint32_t size = 0;
    for (std::uint32_t i = 0; i < n && i < kMaxCameraBlocks; ++i)
        size += entries[i].count;
    return size;
}

// The outputs of slots 46 + m and 53 + m on one chain.
struct BlockOutputs {
    static constexpr std::uint32_t kRoom = 48;
    double block[kRoom * kRoom] = {};
    double gradient[kRoom] = {};
    double rows[3 * kRoom] = {};
    double pointBlock[9] = {};
    double pointGradient[3] = {};
    std::uint32_t n = 0;
    double cost = 0.0;
    double cameraBlock[kRoom * kRoom] = {};
    double cameraGradient[kRoom] = {};
    double cameraCost = 0.0;
};

void runBlocks(const Chain& ch, std::uint32_t metric, std::uint32_t form, BlockOutputs& out)
{
    const AdjustedCamera& c = ch.records[0];
    PointEliminationContext context{};
    double coordinates[4];
    std::memcpy(coordinates, ch.point.coordinates, sizeof(coordinates));
    context.coordinates = coordinates;
    context.metricParams = ch.record.params;
    context.point = const_cast<AdjustedPoint*>(&ch.point);
    context.pointFactor = &ch.factor;
    context.fixedCoordinate = form;
    CameraPointRowSet sets[2] = {{out.rows, 0, 0}, {nullptr, 0, 0}};
    context.rowSets = sets;
    out.cost = c.modelType->accumulateCameraPointBlocks[metric](&c, &ch.observation, &context, 0, out.block,
                                                                BlockOutputs::kRoom, out.gradient);
    EXPECT_EQ(context.rowSetCount, 1u);
    out.n = sets[0].rowCount;
    EXPECT_EQ(sets[1].rows, out.rows + 3 * out.n);
    std::memcpy(out.pointBlock, context.pointBlock, sizeof(out.pointBlock));
    std::memcpy(out.pointGradient, context.pointGradient, sizeof(out.pointGradient));
    PointEliminationContext cameraContext{};
    cameraContext.metricParams = ch.record.params;
    cameraContext.point = const_cast<AdjustedPoint*>(&ch.point);
    out.cameraCost = c.modelType->accumulateCameraBlock[metric](&c, &ch.observation, ch.point.coordinates,
                                                                &cameraContext, &ch.factor, 0, out.cameraBlock,
                                                                BlockOutputs::kRoom, out.cameraGradient);
}

template <class T, std::size_t N>
bool sameBits(const T (&a)[N], const T (&b)[N])
{
    return std::memcmp(a, b, sizeof(a)) == 0;
}

bool sameOutputs(const BlockOutputs& a, const BlockOutputs& b)
{
    return a.n == b.n && a.cost == b.cost && a.cameraCost == b.cameraCost && sameBits(a.block, b.block) &&
           sameBits(a.gradient, b.gradient) && sameBits(a.rows, b.rows) && sameBits(a.pointBlock, b.pointBlock) &&
           sameBits(a.pointGradient, b.pointGradient) && sameBits(a.cameraBlock, b.cameraBlock) &&
           sameBits(a.cameraGradient, b.cameraGradient);
}

// The weighted residual through slot 60 + m with the chain as composed.
void residualOf(const Chain& ch, std::uint32_t metric, const double* point, double r[2])
{
    double j[8];
    const AdjustedCamera& c = ch.records[0];
    ASSERT_EQ(c.modelType->observationJacobian[metric](&c, &ch.observation, point, ch.record.params,
                                                       &ch.point.pointWeight, &ch.factor, 0, r, j),
              2);
}

// Richardson-extrapolated central differences of the weighted residual
// over the listed parameters, in the listing's order, each pose moved as a
// step moves it (the robust metrics bend the residual at the scale of the
// threshold, so plain differences of large columns are not close enough).
std::vector<double> numericColumns(Chain ch, CameraModelCode code, std::uint32_t metric)
{
    const double h = 1e-5;
    std::vector<double> columns;
    auto difference = [&](auto&& apply) {
        auto central = [&](double step, double d[2]) {
            double plus[2], minus[2];
            Chain moved = ch;
            apply(moved, step);
            moved.compose();
            residualOf(moved, metric, ch.point.coordinates, plus);
            moved = ch;
            apply(moved, -step);
            moved.compose();
            residualOf(moved, metric, ch.point.coordinates, minus);
            d[0] = (plus[0] - minus[0]) / (2 * step);
            d[1] = (plus[1] - minus[1]) / (2 * step);
        };
        double a[2], b[2];
        central(h, a);
        central(h / 2, b);
        double d[2] = {(4 * b[0] - a[0]) / 3, (4 * b[1] - a[1]) / 3};
        // A column far shorter than those before it (a high-order lens
        // coefficient, on which the residual depends linearly) is lost in
        // the residual's rounding at the common step: it is taken again
        // with larger steps until it moves the residual about as much.
        double largest = 0.0;
        for (std::size_t i = 0; i + 1 < columns.size(); i += 2)
            largest = std::fmax(largest, std::hypot(columns[i], columns[i + 1]));
        double step = h;
        for (int round = 0; round < 6 && std::hypot(d[0], d[1]) * step < 1e-2 * largest * h; ++round) {
            const double norm = std::hypot(d[0], d[1]);
            step *= norm > 0.0 ? std::fmin(1e3, 1e-2 * largest * h / (norm * step)) : 1e3;
            central(step, a);
            central(step / 2, b);
            d[0] = (4 * b[0] - a[0]) / 3;
            d[1] = (4 * b[1] - a[1]) / 3;
        }
        columns.push_back(d[0]);
        columns.push_back(d[1]);
    };
    auto poseColumns = [&](std::uint32_t level, std::uint32_t flags) {
        for (std::uint32_t k = 0; k < 6; ++k) {
            if ((k < 3 && (flags & kFixRotation)) || (k >= 3 && (flags & kFixTranslation)))
                continue;
            difference([&](Chain& m, double step) {
                double v[6] = {};
                v[k] = step;
                const std::uint32_t offset = 0;
                const std::uint32_t f = k < 3 ? 0u : kFixRotation;
                double packed[6];
                for (int i = 0; i < 6; ++i)
                    packed[i] = v[i];
                if (f)
                    for (int i = 0; i < 3; ++i)
                        packed[i] = v[3 + i];
                Matrix3 r;
                Vector3 t;
                updateCameraFromStep(m.rotation[level], m.translation[level], r, t, packed, &offset, f);
                m.rotation[level] = r;
                m.translation[level] = t;
            });
        }
    };
    poseColumns(0, ch.records[0].fixFlags);
    for (const IntrinsicColumn& c : intrinsicColumns(code, ch.records[0].fixFlags))
        difference([&](Chain& m, double step) { m.records[0].intrinsics.*c.field += step; });
    for (std::uint32_t j = 1; j < ch.levels(); ++j)
        poseColumns(j, ch.records[j].fixFlags);
    return columns;
}

void expectNear(double actual, double expected, double tolerance, const char* what, std::uint32_t i)
{
    EXPECT_NEAR(actual, expected, tolerance * (1.0 + std::fabs(expected))) << what << " " << i;
}

// Products of columns are compared relative to the columns' lengths: an
// entry far smaller than them is a difference of large terms.
constexpr double kRelative = 1e-6;
double length2(const double* column) { return std::hypot(column[0], column[1]) + 1e-9; }
double length3(const double* jp, int k) { return std::hypot(jp[k], jp[3 + k]) + 1e-9; }

TEST(RigObservationKernels, ColumnsAreTheDerivativesOfTheListedParameters)
{
    std::mt19937_64 rng(7);
    const std::uint32_t cameraBits[] = {kFixRotation, kFixTranslation, kFixFocal,     kFixPrincipalPoint,
                                        kFixAspect,   kFixSkew,        kFixDistortion};
    int cases = 0;
    for (CameraModelCode code : kRigCodes)
        for (std::uint32_t nodes = 1; nodes <= 4; ++nodes) {
            const std::uint32_t metric = static_cast<std::uint32_t>(rng() % kMetricCount);
            std::uint32_t flags = 0;
            for (std::uint32_t bit : cameraBits)
                if (rng() % 4 == 0)
                    flags |= bit;
            std::vector<std::uint32_t> nodeFlags(nodes);
            for (std::uint32_t& f : nodeFlags)
                f = static_cast<std::uint32_t>(rng() % 4);
            Chain ch;
            makeChain(ch, code, nodes, metric, 100 + cases, flags, nodeFlags);
            const std::uint32_t form = static_cast<std::uint32_t>(rng() % 4);
            BlockOutputs out;
            runBlocks(ch, metric, form, out);
            SCOPED_TRACE(::testing::Message() << std::hex << code << std::dec << " nodes " << nodes << " metric "
                                              << metric << " flags " << std::hex << flags);
            ASSERT_EQ(out.n, listedParameters(ch.records[0]));
            const std::vector<double> j = numericColumns(ch, code, metric);
            ASSERT_EQ(j.size(), 2u * out.n);
            double r[2];
            residualOf(ch, metric, ch.point.coordinates, r);
            EXPECT_NEAR(out.cost, r[0] * r[0] + r[1] * r[1], 1e-12 * (1.0 + out.cost));
            const double rn = std::hypot(r[0], r[1]) + 1e-9;
            for (std::uint32_t a = 0; a < out.n; ++a) {
                const double* ca = j.data() + 2 * a;
                EXPECT_NEAR(out.gradient[a], -(ca[0] * r[0] + ca[1] * r[1]), kRelative * length2(ca) * rn)
                    << "gradient " << a;
                for (std::uint32_t b = a; b < out.n; ++b) {
                    const double* cb = j.data() + 2 * b;
                    EXPECT_NEAR(out.block[a * BlockOutputs::kRoom + b], ca[0] * cb[0] + ca[1] * cb[1],
                                kRelative * length2(ca) * length2(cb))
                        << "block " << a << " " << b;
                }
            }
            // The point side: differences over the free world coordinates.
            double jp[6];
            int column = 0;
            for (std::uint32_t k = 0; k < 4; ++k) {
                if (k == form)
                    continue;
                double d[2][2];
                for (int half = 0; half < 2; ++half) {
                    const double step = half ? 5e-6 : 1e-5;
                    double p[4], plus[2], minus[2];
                    std::memcpy(p, ch.point.coordinates, sizeof(p));
                    p[k] += step;
                    residualOf(ch, metric, p, plus);
                    p[k] -= 2 * step;
                    residualOf(ch, metric, p, minus);
                    d[half][0] = (plus[0] - minus[0]) / (2 * step);
                    d[half][1] = (plus[1] - minus[1]) / (2 * step);
                }
                jp[column] = (4 * d[1][0] - d[0][0]) / 3;
                jp[3 + column] = (4 * d[1][1] - d[0][1]) / 3;
                ++column;
            }
            const int upper[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
            for (const auto& e : upper)
                EXPECT_NEAR(out.pointBlock[3 * e[0] + e[1]], jp[e[0]] * jp[e[1]] + jp[3 + e[0]] * jp[3 + e[1]],
                            kRelative * length3(jp, e[0]) * length3(jp, e[1]))
                    << "point block " << e[0] << " " << e[1];
            for (std::uint32_t a = 0; a < out.n; ++a)
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(out.rows[3 * a + k], j[2 * a] * jp[k] + j[2 * a + 1] * jp[3 + k],
                                kRelative * length2(j.data() + 2 * a) * length3(jp, k))
                        << "row " << a << " " << k;
            ++cases;
        }
    EXPECT_EQ(cases, 4 * static_cast<int>(std::size(kRigCodes)));
}

// Column counts of everything free: the camera's pose, its lens, six per
// node; a node with both bits held adds none.
TEST(RigObservationKernels, ColumnCountsFollowTheChain)
{
    struct Case {
        CameraModelCode code;
        std::vector<std::uint32_t> nodeFlags;
        std::uint32_t columns;
    };
    const Case cases[] = {
        {0x01000300, {0}, 12},
        {0x01000200, {0}, 12},
        {0x01000300, {0, 0}, 18},
        {0x01000000, {0}, 13},
        {0x01000000, {0, 0, 0}, 25},
        {0x01000001, {0}, 14},
        {0x01000100, {0}, 15},
        {0x01000101, {0}, 16},
        {0x01000401, {0}, 18},
        {0x01000401, {0, 0, 0, 0}, 36},
        {0x01000000, {3, 3, 0}, 13},
        {0x01000000, {1, 2, 3}, 13},
        // The Brown and free full-K lenses below a top node; four of them
        // list more than 20.
        {0x01000102, {0}, 18},
        {0x01000103, {0}, 19},
        {0x01000104, {0}, 20},
        {0x01000105, {0}, 21},
        {0x01000400, {0}, 17},
        {0x01000402, {0}, 20},
        {0x01000403, {0}, 21},
        {0x01000404, {0}, 22},
        {0x01000405, {0}, 23},
        {0x01000405, {0, 0, 0, 0}, 41},
        {0x01000102, {0, 0, 0}, 30},
    };
    for (const Case& c : cases) {
        Chain ch;
        makeChain(ch, c.code, static_cast<std::uint32_t>(c.nodeFlags.size()), kMetricSquared, 3, 0, c.nodeFlags);
        BlockOutputs out;
        runBlocks(ch, kMetricSquared, 3, out);
        EXPECT_EQ(out.n, c.columns) << std::hex << c.code << std::dec << " " << c.nodeFlags.size();
        EXPECT_EQ(listedParameters(ch.records[0]), c.columns) << std::hex << c.code;
    }
}

// The camera-only form is the camera half of the camera-and-point form, to
// the bit, on every metric.
TEST(RigObservationKernels, CameraOnlyFormIsTheCameraHalf)
{
    for (CameraModelCode code : kRigCodes)
        for (std::uint32_t m = 0; m < kMetricCount; ++m) {
            Chain ch;
            makeChain(ch, code, 1 + m % 4, m, 40 + m, m % 2 ? kFixFocal : 0, std::vector<std::uint32_t>(4, m % 3));
            BlockOutputs out;
            runBlocks(ch, m, m % 4, out);
            EXPECT_EQ(out.cost, out.cameraCost) << std::hex << code << std::dec << " " << m;
            for (std::uint32_t a = 0; a < out.n; ++a) {
                EXPECT_EQ(out.gradient[a], out.cameraGradient[a]) << std::hex << code << std::dec << " " << m;
                for (std::uint32_t b = 0; b < BlockOutputs::kRoom; ++b)
                    EXPECT_EQ(out.block[a * BlockOutputs::kRoom + b], out.cameraBlock[a * BlockOutputs::kRoom + b]);
            }
        }
}

// Without a master (null or self link) a rig code's blocks are its free
// code's to the bit; a master without a sensor pose takes the relative pose
// from the composed poses.
TEST(RigObservationKernels, MissingLinksAndSensorPoses)
{
    for (CameraModelCode code : kRigCodes)
        for (std::uint32_t m = 0; m < kMetricCount; ++m) {
            Chain ch;
            makeChain(ch, code, 2, m, 70 + m, 0, {0, 0});
            BlockOutputs withSensor;
            runBlocks(ch, m, 1, withSensor);

            Chain bare = ch;
            bare.records[0].rigLink = &bare.records[1];
            bare.records[1].rigLink = &bare.records[2];
            bare.records[0].sensorPose = nullptr;
            bare.records[1].sensorPose = nullptr;
            BlockOutputs composed;
            runBlocks(bare, m, 1, composed);
            ASSERT_EQ(composed.n, withSensor.n);
            for (std::uint32_t a = 0; a < withSensor.n; ++a) {
                expectNear(composed.gradient[a], withSensor.gradient[a], 1e-9, "gradient", a);
                for (std::uint32_t b = a; b < withSensor.n; ++b)
                    expectNear(composed.block[a * BlockOutputs::kRoom + b],
                               withSensor.block[a * BlockOutputs::kRoom + b], 1e-9, "block", a);
            }

            for (int self = 0; self < 2; ++self) {
                Chain alone = ch;
                alone.records[0].rigLink = self ? &alone.records[0] : nullptr;
                Chain free = alone;
                free.records[0].modelType = getCameraModelType(code & 0xFFFFFFu);
                BlockOutputs rig, plain;
                runBlocks(alone, m, 2, rig);
                runBlocks(free, m, 2, plain);
                ASSERT_EQ(rig.n, plain.n);
                EXPECT_EQ(rig.n, listedParameters(alone.records[0]));
                if (code != 0x01000102) {
                    EXPECT_TRUE(sameOutputs(rig, plain)) << std::hex << code << std::dec << " " << m;
                    continue;
                }
                // The rig Brown3 lens divides first: the same values to
                // rounding away from zero depth.
                expectNear(rig.cost, plain.cost, 1e-9, "cost", m);
                expectNear(rig.cameraCost, plain.cameraCost, 1e-9, "camera cost", m);
                for (std::uint32_t a = 0; a < rig.n; ++a) {
                    expectNear(rig.gradient[a], plain.gradient[a], 1e-9, "gradient", a);
                    for (int k = 0; k < 3; ++k)
                        expectNear(rig.rows[3 * a + k], plain.rows[3 * a + k], 1e-9, "row", a);
                    for (std::uint32_t b = a; b < rig.n; ++b)
                        expectNear(rig.block[a * BlockOutputs::kRoom + b], plain.block[a * BlockOutputs::kRoom + b],
                                   1e-9, "block", a);
                }
                for (int k = 0; k < 9; ++k)
                    expectNear(rig.pointBlock[k], plain.pointBlock[k], 1e-9, "point block", k);
            }
        }
}

// A division lens at zero depth with a negative coefficient has an
// undefined square-root derivative; the blocks stay finite.
TEST(RigObservationKernels, ZeroDepthWithNegativeDivisionStaysFinite)
{
    const CameraModelCode codes[] = {0x01000001, 0x01000101, 0x01000201, 0x01000301, 0x01000401};
    for (CameraModelCode code : codes)
        for (std::uint32_t m = 0; m < kMetricCount; ++m) {
            Chain ch;
            makeChain(ch, code, 2, m, 90 + m, 0, {0, 0});
            ch.records[0].intrinsics.k1 = -0.3;
            // A point on the camera's own z = 0 plane, off the axis.
            const AdjustedCamera& c = ch.records[0];
            const double local[3] = {0.4, -0.2, 0.0};
            double world[3];
            for (int k = 0; k < 3; ++k) {
                const double d[3] = {local[0] - c.translation.x, local[1] - c.translation.y,
                                     local[2] - c.translation.z};
                world[k] = c.rotation(0, k) * d[0] + c.rotation(1, k) * d[1] + c.rotation(2, k) * d[2];
            }
            ch.point.coordinates[0] = world[0];
            ch.point.coordinates[1] = world[1];
            ch.point.coordinates[2] = world[2];
            ch.point.coordinates[3] = 1.0;
            BlockOutputs out;
            runBlocks(ch, m, 3, out);
            EXPECT_TRUE(std::isfinite(out.cost)) << std::hex << code;
            for (std::uint32_t a = 0; a < out.n; ++a) {
                EXPECT_TRUE(std::isfinite(out.gradient[a])) << std::hex << code << std::dec << " " << m;
                EXPECT_TRUE(std::isfinite(out.cameraGradient[a]));
                for (int k = 0; k < 3; ++k)
                    EXPECT_TRUE(std::isfinite(out.rows[3 * a + k]));
                for (std::uint32_t b = a; b < out.n; ++b)
                    EXPECT_TRUE(std::isfinite(out.block[a * BlockOutputs::kRoom + b]));
            }
            for (double v : out.pointBlock)
                EXPECT_TRUE(std::isfinite(v));
        }
}

// A chain that returns to a node already on it is found, wherever the
// cycle starts; a chain ending at a free node or a self link is not.
TEST(RigObservationKernels, CyclicChainsAreFound)
{
    struct Case {
        int links[4]; // master of each record, -1 for none
        bool cyclic;
    };
    const Case cases[] = {
        {{1, 2, 3, -1}, false}, {{1, 0, -1, -1}, true}, {{1, 2, 1, -1}, true},
        {{1, 2, 3, 3}, false},  {{1, 2, 3, 0}, true},
    };
    for (const Case& c : cases) {
        AdjustedCamera records[4] = {};
        for (int i = 0; i < 4; ++i) {
            records[i].modelType = getCameraModelType(0x01000300);
            records[i].rigLink = c.links[i] < 0 ? nullptr : &records[c.links[i]];
        }
        EXPECT_EQ(rigChainIsCyclic(records[0]), c.cyclic) << c.links[0] << c.links[1] << c.links[2] << c.links[3];
        // The listing of a cyclic chain ends, with a count no camera may list.
        ParameterBlockEntry entries[kMaxCameraBlocks];
        const std::uint32_t n = records[0].modelType->listParameterBlocks(&records[0], entries, kMaxCameraBlocks);
        EXPECT_EQ(n > kMaxCameraBlocks, c.cyclic);
    }
    // A free node ends the chain whatever its link says.
    AdjustedCamera pair[2] = {};
    pair[0].modelType = getCameraModelType(0x01000300);
    pair[1].modelType = getCameraModelType(0x300);
    pair[0].rigLink = &pair[1];
    pair[1].rigLink = &pair[0];
    EXPECT_FALSE(rigChainIsCyclic(pair[0]));
}

// The rig Brown3 lens divides by Z first: at Z = 0 it projects the
// unscaled coordinates, u = cx + f X (1 + k1 R^2 + k2 R^4 + k3 R^6), where
// the homogeneous 0x102 leaves cx + f k3 X R^6. Its basic slots, cost and
// export kernels give the one image point everywhere.
TEST(RigObservationKernels, RigBrown3DividesFirst)
{
    const CameraModelType* rig = getCameraModelType(0x01000102);
    const CameraModelType* free = getCameraModelType(0x102);
    for (double z : {0.0, 2.5, -1.7}) {
        AdjustedCamera c{};
        c.intrinsics = CameraIntrinsics{1.2, 0.03, -0.02, 1.0, 0.0, -0.09, 0.02, -0.004, 0, 0, 0};
        c.rotation = Matrix3::identity();
        c.residualScale = 1.0;
        const AdjustedPoint point{1.0f, 0.0f, {0.4, -0.3, z, 1.0}};
        const ImageObservation o{};
        const double x = 0.4, y = -0.3;
        const double q = z == 0.0 ? 1.0 : 1.0 / z;
        const double r2 = (x * q) * (x * q) + (y * q) * (y * q);
        const CameraIntrinsics& k = c.intrinsics;
        const double l = 1.0 + r2 * (k.k1 + r2 * (k.k2 + r2 * k.k3));
        const double u = k.cx + k.focal * x * q * l, v = k.cy + k.focal * y * q * l;
        c.modelType = rig;
        double out[3];
        rig->projectPoint(&c, point.coordinates, out);
        EXPECT_NEAR(out[0], u, 1e-14) << z;
        EXPECT_NEAR(out[1], v, 1e-14) << z;
        const double s = u * u + v * v;
        EXPECT_NEAR(rig->squaredReprojectionError(&c, &o, point.coordinates), s, 1e-14 * s) << z;
        EXPECT_NEAR(rig->observationCost[kMetricSquared](&c, &o, &point, nullptr, nullptr, 0), s, 1e-14 * s);
        double e = 0.0;
        rig->observationCostAndError[kMetricSquared](&c, &o, &point, nullptr, nullptr, 0, &e);
        EXPECT_EQ(e, rig->squaredReprojectionError(&c, &o, point.coordinates)) << z;
        double r[2], j[8];
        ASSERT_EQ(
            rig->observationJacobian[kMetricSquared](&c, &o, point.coordinates, nullptr, nullptr, nullptr, 0, r, j), 2);
        EXPECT_EQ(r[0], out[0]) << z;
        EXPECT_EQ(r[1], out[1]) << z;
        if (z != 0.0)
            continue;
        const double big = x * x + y * y;
        c.modelType = free;
        free->projectPoint(&c, point.coordinates, out);
        EXPECT_NEAR(out[0], k.cx + k.focal * k.k3 * x * big * big * big, 1e-14);
        EXPECT_NEAR(out[1], k.cy + k.focal * k.k3 * y * big * big * big, 1e-14);
    }
}

// With zero distortion and the principal point's pinhole flags, the rig
// Brown3 lens still lists its radial columns, and off the axis they are
// not zero: with its own pose held, 6 lens and 6 node columns.
TEST(RigObservationKernels, RigBrown3KeepsItsRadialColumnsWithoutDistortion)
{
    Chain ch;
    makeChain(ch, 0x01000102, 1, kMetricSquared, 5, kFixRotation | kFixTranslation, {0});
    ch.records[0].intrinsics.k1 = ch.records[0].intrinsics.k2 = ch.records[0].intrinsics.k3 = 0.0;
    BlockOutputs out;
    runBlocks(ch, kMetricSquared, 3, out);
    ASSERT_EQ(out.n, 12u);
    for (std::uint32_t a = 3; a < 6; ++a)
        EXPECT_GT(out.block[a * BlockOutputs::kRoom + a], 0.0) << "radial column " << a - 3;
}

// The export kernels of the metrics that read neither the point weight nor
// the point factor take null pointers for both.
TEST(RigObservationKernels, ExportWithoutWeightOrFactor)
{
    for (CameraModelCode code : kRigCodes)
        for (std::uint32_t m = 0; m < kMetricTruncated; ++m) {
            Chain ch;
            makeChain(ch, code, 1, m, 120 + m, 0, {0});
            const AdjustedCamera& c = ch.records[0];
            double r[2], j[8], rw[2], jw[8];
            ASSERT_EQ(c.modelType->observationJacobian[m](&c, &ch.observation, ch.point.coordinates, ch.record.params,
                                                          nullptr, nullptr, 0, r, j),
                      2);
            residualOf(ch, m, ch.point.coordinates, rw);
            c.modelType->observationJacobian[m](&c, &ch.observation, ch.point.coordinates, ch.record.params,
                                                &ch.point.pointWeight, &ch.factor, 0, rw, jw);
            EXPECT_EQ(r[0], rw[0]) << std::hex << code << std::dec << " " << m;
            EXPECT_EQ(r[1], rw[1]) << std::hex << code << std::dec << " " << m;
            for (int k = 0; k < 8; ++k)
                EXPECT_EQ(j[k], jw[k]) << std::hex << code << std::dec << " " << m;
        }
}

} // namespace
} // namespace vm
