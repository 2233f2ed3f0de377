// `vmprobe ba-kernel`: every observation-kernel group of a camera model's
// descriptor called once per input line, for checks written outside the
// tree's own code.
#include "applications/bundle/records/bundle_records.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/core/math/matrix.h"
#include "tools/vmprobe/probe_bundle_lines.h"
#include "tools/vmprobe/probe_command.h"

#include <cstdio>

namespace vmprobe {
namespace {

// Runs the six kernels of a camera model once per input line and prints their raw results side by
// side. runBaKernel reads and parses lines until the input ends or one fails; runCase rebuilds
// camera, observation and point from the parsed line, lets buildChain hang the camera on its
// mounts, calls the kernels and prints. The larger buffers and the chain are static, so they keep
// the previous line's contents until reset, and two cases cannot run at once. A case with more
// than kRoom parameters is turned away before a kernel is called.
constexpr std::uint32_t kRoom = 48; // columns the buffers hold, beyond any model and chain

// The records of a case's mount chain: nodes 1..K-1 rig-mounted (0x01000300)
// on the next through a sensor pose of their own, node K a free 0x300 whose
// pose is its world pose; world poses composed from the top down.
struct ChainRecords {
    // nodes[j] is node j + 1 and, when mounted, uses sensors[j + 1]. For K = 3, nodes[0] and
    // nodes[1] hang on sensors[1] and sensors[2], and nodes[2] is the free one.
    vm::AdjustedCamera nodes[kMaxKernelChain];
    vm::SensorPose sensors[kMaxKernelChain + 1]; // 0: the camera's
};

void toMatrix(const double* v, vm::Matrix3& m)
{
    for (int i = 0; i < 9; ++i)
        m(i / 3, i % 3) = v[i];
}

// Composes (rel_r, rel_t) after the parent's world pose.
void compose(const vm::Matrix3& relR, const vm::Vector3& relT, const vm::AdjustedCamera& parent, vm::Matrix3& r,
             vm::Vector3& t)
{
    // Gives R = relR * Rparent and t = relR * tparent + relT. With relR the identity, relT (1, 0,
    // 0) and a parent translation of (0, 2, 0), t is (1, 2, 0).
    vm::multiplyMatrix3(relR, parent.rotation, r);
    vm::Vector3 moved;
    vm::multiplyMatrix3Vector(relR, parent.translation, moved);
    t = {moved.x + relT.x, moved.y + relT.y, moved.z + relT.z};
}

void buildChain(const KernelLine& in, vm::AdjustedCamera& camera, ChainRecords& chain)
{
    const std::uint32_t k = in.chainLength;
    // Runs from the free node down, since compose reads the finished world pose of nodes[j + 1].
    // The unsigned j is tested before it is decremented, so the body still runs for 0 and then
    // stops.
    for (std::uint32_t j = k; j-- > 0;) {
        vm::AdjustedCamera& n = chain.nodes[j];
        n = vm::AdjustedCamera{};
        const KernelChainNode& node = in.chain[j];
        n.modelType = vm::getCameraModelType(j + 1 == k ? 0x300u : 0x01000300u);
        n.fixFlags = node.flags;
        n.intrinsics.focal = 1.0;
        n.residualScale = 1.0;
        // Sensor ids start at 100 and intrinsic ids at 200, both with the camera's own, which
        // keeps the kinds apart: nodes[1] gets 2, 102 and 202.
        n.poseBlockId = j + 1;
        n.sensorBlockId = 100 + j + 1;
        n.focalBlockId = n.principalPointBlockId = n.aspectBlockId = n.skewBlockId = n.distortionBlockId =
            200 + j + 1;
        vm::Matrix3 r;
        toMatrix(node.rotation, r);
        const vm::Vector3 t{node.translation[0], node.translation[1], node.translation[2]};
        if (j + 1 == k) {
            n.rotation = r;
            n.translation = t;
            continue;
        }
        chain.sensors[j + 1] = {r, t, 0};
        n.rigLink = &chain.nodes[j + 1];
        n.sensorPose = &chain.sensors[j + 1];
        compose(r, t, chain.nodes[j + 1], n.rotation, n.translation);
    }
    // The camera's pose is relative up to here. It is copied into sensors[0] first because compose
    // overwrites camera.rotation and camera.translation with the world pose.
    chain.sensors[0] = {camera.rotation, camera.translation, 0};
    camera.rigLink = &chain.nodes[0];
    camera.sensorPose = &chain.sensors[0];
    camera.sensorBlockId = 100;
    compose(chain.sensors[0].rotation, chain.sensors[0].translation, chain.nodes[0], camera.rotation,
            camera.translation);
}

void printAll(const double* v, std::uint32_t n)
{
    for (std::uint32_t i = 0; i < n; ++i)
        std::printf(" %.17g", v[i]);
}

// block is row-major with stride values per row, and n(n + 1) / 2 of them come out. For n = 3 and
// stride 4 they are indices 0, 1, 2, 5, 6 and 10.
void printUpper(const double* block, std::uint64_t stride, std::uint32_t n)
{
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t k = j; k < n; ++k)
            std::printf(" %.17g", block[j * stride + k]);
}

void printPointBlock(const double* b, const double* g)
{
    const int upper[6] = {0, 1, 2, 4, 5, 8};
    for (int i : upper)
        std::printf(" %.17g", b[i]);
    printAll(g, 3);
}

// 0 after printing the case's line, 3 when a needed slot is empty, 2 for a
// code without a descriptor.
int runCase(const KernelLine& in, const char** reason)
{
    const vm::CameraModelType* type = vm::getCameraModelType(in.code);
    if (!type) {
        *reason = "a code without a descriptor";
        return 2;
    }
    const std::uint32_t m = in.metric;
    auto* cost = type->observationCost[m];
    auto* costOut = type->observationCostAndError[m];
    // Four slots per metric, picked by form, so form must be below 4: metric 2 with form 3 takes
    // slot 11.
    auto* point = type->accumulatePointBlock[4 * m + in.form];
    auto* cameraPoint = type->accumulateCameraPointBlocks[m];
    auto* camera = type->accumulateCameraBlock[m];
    auto* jacobian = type->observationJacobian[m];
    if (!cost || !costOut || !point || !cameraPoint || !camera || !jacobian) {
        *reason = "a needed kernel slot is empty";
        return 3;
    }
    vm::AdjustedCamera c{};
    for (int i = 0; i < 9; ++i)
        c.rotation(i / 3, i % 3) = in.rotation[i];
    c.translation = {in.translation[0], in.translation[1], in.translation[2]};
    const double* k = in.intrinsics;
    c.intrinsics = vm::CameraIntrinsics{k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8], k[9], k[10]};
    c.residualScale = in.residualScale;
    c.fixFlags = in.flags;
    c.modelType = type;
    c.focalBlockId = c.principalPointBlockId = c.aspectBlockId = c.skewBlockId = c.distortionBlockId = 200;
    static ChainRecords chain;
    if (in.chainLength > 0)
        buildChain(in, c, chain);
    vm::ImageObservation o{};
    o.x = in.observation[0];
    o.y = in.observation[1];
    static float depthTable[1];
    if (in.hasDepth) {
        depthTable[0] = in.depth;
        c.depthCount = 1;
        c.depthTable = depthTable;
        c.depthWeight = in.depthWeight;
        o.depthIndex = in.depthIndex;
    }
    vm::AdjustedPoint p{};
    p.pointWeight = in.pointWeight;
    for (int i = 0; i < 4; ++i)
        p.coordinates[i] = in.point[i];
    // Pointers a metric must not read are null.
    const float* weight = m >= vm::kMetricTruncated ? &p.pointWeight : nullptr;
    const float* factor = m == vm::kMetricScaledTruncated ? &in.pointFactor : nullptr;

    vm::ParameterBlockEntry entries[vm::kMaxCameraBlocks];
    const std::uint32_t listed = type->listParameterBlocks(&c, entries, vm::kMaxCameraBlocks);
    std::uint32_t parameters = 0;
    for (std::uint32_t i = 0; i < listed && i < vm::kMaxCameraBlocks; ++i)
        parameters += entries[i].count;
    if (listed > vm::kMaxCameraBlocks || parameters > kRoom) {
        *reason = "more camera parameters than the probe holds";
        return 2;
    }
    // Rounds up to even: 7 gives 8, 8 stays 8. kRoom is even, so the stride never passes it and
    // kRoom * kRoom values hold the block.
    const std::uint64_t stride = (parameters + 1u) & ~1u;

    const double c0 = cost(&c, &o, &p, in.params, factor, 0);
    double error = 0.0;
    const double c1 = costOut(&c, &o, &p, in.params, factor, 0, &error);

    vm::PointEliminationContext context{};
    double coordinates[4] = {p.coordinates[0], p.coordinates[1], p.coordinates[2], p.coordinates[3]};
    context.coordinates = coordinates;
    context.metricParams = in.params;
    context.point = weight ? &p : nullptr;
    context.pointFactor = factor;
    context.fixedCoordinate = in.form;
    static double rows[3 * kRoom * 2];
    vm::CameraPointRowSet sets[2] = {{rows, 0, 0}, {nullptr, 0, 0}};
    context.rowSets = sets;

    double pointBlock[9] = {}, pointGradient[3] = {};
    const double c2 = point(&c, &o, 0, &context, pointBlock, pointGradient);

    static double block[kRoom * kRoom], gradient[kRoom];
    for (double& v : block)
        v = 0.0;
    for (double& v : gradient)
        v = 0.0;
    for (double& v : rows)
        v = 0.0;
    const double c3 = cameraPoint(&c, &o, &context, 0, block, stride, gradient);
    // The kernel reports its row set through the context. Unless exactly one set is counted, n is
    // 0 and the camera blocks, gradients and rows print as nothing.
    const std::uint32_t n = context.rowSetCount == 1 ? sets[0].rowCount : 0;
    if (n > kRoom) {
        *reason = "the kernel appended more columns than the probe holds";
        return 2;
    }

    static double block2[kRoom * kRoom], gradient2[kRoom];
    for (double& v : block2)
        v = 0.0;
    for (double& v : gradient2)
        v = 0.0;
    // A context of its own keeps this call apart from the point block and row sets of the first
    // one, which are printed later.
    vm::PointEliminationContext cameraContext{};
    cameraContext.metricParams = in.params;
    cameraContext.point = context.point;
    const double c4 = camera(&c, &o, p.coordinates, &cameraContext, factor, 0, block2, stride, gradient2);

    double residual[3] = {}, j[12] = {};
    const int kRows = jacobian(&c, &o, p.coordinates, in.params, weight, factor, 0, residual, j);
    // The count sizes the output: 2 rows print 2 residuals and 8 values of j, 3 rows print 3 and
    // 12, which is all both arrays hold.
    if (kRows != 2 && kRows != 3) {
        *reason = "the export returned neither 2 nor 3 rows";
        return 2;
    }

    // Nothing is printed before this point, so a rejected case leaves no partial line. n comes
    // early because it fixes the length of what follows: for n = 6 a camera block prints 21
    // values, its gradient 6 and the rows 18.
    std::printf("n: %u cost: %.17g cost-out: %.17g %.17g point: %.17g", n, c0, c1, error, c2);
    printPointBlock(pointBlock, pointGradient);
    std::printf(" camera-point: %.17g", c3);
    printUpper(block, stride, n);
    printAll(gradient, n);
    printPointBlock(context.pointBlock, context.pointGradient);
    printAll(rows, 3 * n);
    std::printf(" camera: %.17g", c4);
    printUpper(block2, stride, n);
    printAll(gradient2, n);
    std::printf(" export: %d", kRows);
    printAll(residual, static_cast<std::uint32_t>(kRows));
    printAll(j, 4 * static_cast<std::uint32_t>(kRows));
    std::printf("\n");
    return 0;
}

} // namespace

int runBaKernel(int argc, char**)
{
    if (argc != 1) {
        std::fprintf(stderr, "ba-kernel takes no arguments\n");
        return 2;
    }
    static char buffer[kMaxBundleLine + 1];
    unsigned long line = 0;
    for (;;) {
        std::size_t length = 0;
        const int got = readBundleLine(buffer, &length);
        if (got == 0)
            return 0;
        ++line;
        // Stands when got is negative and parsing is skipped; parseKernelLine and runCase take the
        // address to give a reason of their own.
        const char* reason = "line too long";
        int status = 2;
        KernelLine in;
        if (got > 0 && parseKernelLine(buffer, length, in, &reason))
            status = runCase(in, &reason);
        // The first bad line ends the run with its status, 2 or 3; results of earlier lines are
        // already printed.
        if (status != 0) {
            std::fprintf(stderr, "error: line %lu: %s\n", line, reason);
            return status;
        }
    }
}

} // namespace vmprobe
