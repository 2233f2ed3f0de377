/*
 * Computes the region's box matrix from tie points, selected vertices or GPS positions and puts it
 * into the render scene as one undoable change. Both ways in, runReconstructionRegionStep and
 * runGpsRegionTask, first fit a box on the calling thread and then hand it to
 * setReconstructionBox, which queues the command on the main queue and waits. Only then does
 * applyReconstructionBox queue the selection, because that looks the node up by path and needs it
 * to exist. Fits are handed over in the world frame; ReconstructionBoxCommand alone converts them
 * to the frame of the parent node, using the parent's transform at the time it runs.
 */
#include "applications/app/jobs/model/region_tasks.h"

#include "applications/alignment/extent/sparse_point_extent.h"
#include "applications/app/context/app_services.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/context/scene_replace_command.h"
#include "applications/app/jobs/model/model_job.h"
#include "applications/app/jobs/model/reset_ground_command.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/math/ellipsoid.h"
#include "applications/core/selection/command_tasks.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/tasks/task_posting.h"
#include "applications/core/tasks/task_queues.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/render/tools/transform_commands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace vm {

namespace {

// Must stay equal to the last part of kRegionBoxPath: the node is created under this name and
// later found, changed and selected by the path.
constexpr char16_t kRegionBoxName[] = u"reconstructionBox";
constexpr char16_t kRegionBoxPath[] = u"reconstruction\\reconstructionBox";

// Scales v to length 1 in place. A zero vector is left as it is, which avoids a division that
// would fill it with NaN.
void normalise(double v[3])
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0)
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
}

} // namespace

// Gets the extent as coordinates along three axes and turns it into half-axis rows and a centre.
// With bounds of -2 and 6 along one axis, the half is 4 and the middle is 2, so that row is the
// axis times 4 and the centre moves by the axis times 2.
HRESULT fitRegionToComponent(ISfmPipeline* frontEnd, IComponent* component, const float* nodeTransform, float box[16])
{
    if (!frontEnd || !component || !box)
        return E_INVALIDARG;
    Holder<IPointExtent> extent;
    VM_RETURN_IF_FAILED(createSparsePointExtent(extent.put(), frontEnd, component));
    // Only up is preset. The two zero rows are horizontal axes for the estimator to fill when no
    // transform is given.
    double axes[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 1}};
    const bool given = nodeTransform != nullptr;
    if (given) {
        for (int a = 0; a < 3; ++a) {
            // Reads column a of the row-major matrix, elements a, 4 + a and 8 + a, so the
            // translation in elements 12 to 14 stays out. Normalising then removes any scale,
            // which would otherwise distort lengths measured along the axis.
            for (int r = 0; r < 3; ++r)
                axes[a][r] = nodeTransform[4 * r + a];
            normalise(axes[a]);
        }
    }
    double lower[3] = {};
    double upper[3] = {};
    // The estimator takes up, then the two horizontal axes.
    VM_RETURN_IF_FAILED(extent->estimateExtent(axes[2], axes[0], axes[1], given, lower, upper));
    double centre[3] = {};
    for (int a = 0; a < 3; ++a) {
        const double half = (upper[a] - lower[a]) / 2.0;
        const double middle = (upper[a] + lower[a]) / 2.0;
        for (int r = 0; r < 3; ++r) {
            box[4 * a + r] = static_cast<float>(axes[a][r] * half);
            // The bounds are coordinates along the axes and not world coordinates, so the centre
            // has to be summed from all three axes.
            centre[r] += axes[a][r] * middle;
        }
        box[4 * a + 3] = 0.0f;
    }
    for (int r = 0; r < 3; ++r)
        box[12 + r] = static_cast<float>(centre[r]);
    box[15] = 1.0f;
    return S_OK;
}

// Takes the bounds of the flagged vertices over all parts that have a mesh. The part index p is
// also the row index in the selection, so skipping a part must not renumber those after it.
HRESULT fitRegionToSelection(IReconstruction* model, IUnknown* selection, float box[16])
{
    if (!model || !selection || !box)
        return E_INVALIDARG;
    Holder<ISelectionRows> rows;
    if (FAILED(selection->QueryInterface(iidOf<ISelectionRows>(), reinterpret_cast<void**>(rows.put()))) || !rows ||
        rows->kind() != kVertexRows)
        return E_NOTIMPL;
    // Left unset until the first selected vertex seeds them; any guards each read.
    double low[3], high[3];
    bool any = false;
    std::vector<std::uint8_t> flags;
    for (std::uint32_t p = 0; p < model->getModelCount(); ++p) {
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(p, part.put()));
        if (!part || !part->hasMesh())
            continue;
        Holder<IPartMesh> mesh;
        VM_RETURN_IF_FAILED(part->loadMeshShape(mesh.put()));
        Float4* positions = nullptr;
        std::uint32_t count = 0;
        VM_RETURN_IF_FAILED(mesh->getPositions(&positions, &count));
        const double* origin = mesh->getOrigin();
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // The buffer is reused between parts, and assign clears it so that flags of the
            // previous part cannot count for this one.
            flags.assign(count, 0);
            return S_OK;
        }));
        // A part whose row cannot be read is treated like a part with nothing selected, not as a
        // failure of the whole fit.
        if (count == 0 || FAILED(rows->getRow(p, count, flags.data())))
            continue;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (flags[i] != 1)
                continue;
            // Positions are relative to the origin of the part's mesh. The sum is made in double,
            // so bounds of parts with different origins are comparable and keep their precision.
            const double v[3] = {origin[0] + positions[i].x, origin[1] + positions[i].y, origin[2] + positions[i].z};
            for (int a = 0; a < 3; ++a) {
                low[a] = any ? std::min(low[a], v[a]) : v[a];
                high[a] = any ? std::max(high[a], v[a]) : v[a];
            }
            any = true;
        }
    }
    // No selected vertex of this model: no region to give.
    if (!any)
        return E_FAIL;
    // The box is parallel to the axes, so only the diagonal of the upper three rows is filled.
    // With low 2 and high 10 on one axis, the half is 4 and the centre is 6.
    for (int a = 0; a < 3; ++a) {
        for (int r = 0; r < 4; ++r)
            box[4 * a + r] = r == a ? static_cast<float>((high[a] - low[a]) / 2.0) : 0.0f;
        box[12 + a] = static_cast<float>((high[a] + low[a]) / 2.0);
    }
    box[15] = 1.0f;
    return S_OK;
}

double gpsPositionFootprint(double height, double focal)
{
    // Written as a negated comparison so that a NaN focal also gives 0. A NaN height passes this
    // test and is caught by the finite check below. For example, a height of 100 and a focal of
    // 0.75 give 200.
    if (!(focal > 0.0) || height < 0.0)
        return 0.0;
    const double e = 1.5 * height / focal;
    return std::isfinite(e) ? e : 0.0;
}

// Gauss-Jordan elimination in double on the matrix with the identity attached at its right. The
// result is written only at the end, so out is untouched on failure and may be the same array as
// in.
HRESULT invertNodeMatrix(const float in[16], float out[16])
{
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c)
            a[r][c] = c < 4 ? in[4 * r + c] : (c - 4 == r ? 1.0 : 0.0);
    for (int c = 0; c < 4; ++c) {
        // Takes the largest remaining entry of the column as pivot, which keeps rounding errors
        // small and avoids dividing by a zero on the diagonal when a lower row has a usable value.
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        // The negated form makes a NaN pivot fail as well as one that is too small.
        if (!(std::fabs(a[pivot][c]) > 1e-12))
            return E_FAIL;
        for (int k = 0; k < 8; ++k)
            std::swap(a[c][k], a[pivot][k]);
        // Copied first, because the loop overwrites a[c][c] itself; f below is held for the same
        // reason.
        const double d = a[c][c];
        for (int k = 0; k < 8; ++k)
            a[c][k] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == c)
                continue;
            const double f = a[r][c];
            for (int k = 0; k < 8; ++k)
                a[r][k] -= f * a[c][k];
        }
    }
    // The left half is now the identity, so columns 4 to 7 hold the inverse.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[4 * r + c] = static_cast<float>(a[r][c + 4]);
    return S_OK;
}

namespace {

// The region box put into the scene undoably: a new node ("ReplaceObject")
// or the transform of the one there ("Set Transform"), the box given in
// the world frame and kept in the frame of "reconstruction".
class ReconstructionBoxCommand final : public UndoableCommandObject<ReconstructionBoxCommand> {
public:
    HRESULT init(const AppServices& services, const float box[16])
    {
        if (!services.views || !services.project || !box)
            return E_INVALIDARG;
        views_ = services.views;
        project_ = services.project;
        // The command keeps its own copy, so the caller's array need not outlive this call.
        std::memcpy(box_, box, sizeof box_);
        return S_OK;
    }
    // Chooses once between making the node and changing its transform. Undo, Redo and GetName
    // follow that choice, so they give a meaningful result only after this has run.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        IRenderScene* scene = views_->renderScene();
        if (!scene || !hasSceneNode(scene, kReconstructionNode))
            return E_FAIL;
        float parent[16];
        VM_RETURN_IF_FAILED(getSceneTransform(scene, kReconstructionNode, parent));
        float inverse[16];
        VM_RETURN_IF_FAILED(invertNodeMatrix(parent, inverse));
        // In the row-vector convention the world box is the local box times the parent, so the
        // local box is the world box times the parent's inverse. With a parent moved by 10 along x
        // and a box centred at x = 12, the local centre is x = 2.
        multiplyNodeMatrices(box_, inverse, local_);
        created_ = !hasSceneNode(scene, kRegionBoxPath);
        if (!created_) {
            // Has to be read before Redo overwrites the transform, since Undo restores exactly
            // this value.
            VM_RETURN_IF_FAILED(getSceneTransform(scene, kRegionBoxPath, previous_));
            return Redo();
        }
        // A new node goes in through the scene's ReplaceObject command.
        // The region is drawn as a marker node: the box it outlines.
        Holder<IUnknown> group;
        Holder<ISceneNode> node;
        VM_RETURN_IF_FAILED(createSceneGroupReference(group.put(), scene, kReconstructionNode));
        VM_RETURN_IF_FAILED(createMarkerNode(kRegionBoxName, node.put()));
        if (!node)
            return E_FAIL;
        // Set before the node enters the scene, so that adding it and placing it form a single
        // undo step.
        VM_RETURN_IF_FAILED(node->setLocalTransform(local_));
        VM_RETURN_IF_FAILED(createReplaceObjectCommandChecked(group.get(), node.get(), replace_.put()));
        if (!replace_)
            return E_FAIL;
        VM_RETURN_IF_FAILED(replace_->Invoke(0, nullptr));
        (void)project_->markProjectModified(true);
        return S_OK;
    }
    HRESULT Undo() override
    {
        IRenderScene* scene = views_->renderScene();
        if (!scene)
            return E_FAIL;
        // A held replace_ means the node was made by this command, so its own Undo takes the node
        // out; otherwise the saved transform goes back. The project is marked modified whatever
        // the result, and a failure is still returned.
        const HRESULT hr = replace_ ? replace_->Undo() : setSceneTransform(scene, kRegionBoxPath, previous_);
        (void)project_->markProjectModified(true);
        return FAILED(hr) ? hr : S_OK;
    }
    HRESULT Redo() override
    {
        IRenderScene* scene = views_->renderScene();
        if (!scene)
            return E_FAIL;
        // Invoke also comes through here when the node already exists. replace_ is null then, so
        // the transform branch runs.
        if (replace_)
            VM_RETURN_IF_FAILED(replace_->Redo());
        else
            VM_RETURN_IF_FAILED(setSceneTransform(scene, kRegionBoxPath, local_));
        (void)project_->markProjectModified(true);
        return S_OK;
    }
    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        StringHolder name;
        VM_RETURN_IF_FAILED(setString(name, created_ ? u"ReplaceObject" : u"Set Transform"));
        *out = name.detach();
        return S_OK;
    }

private:
    friend class ComObject<ReconstructionBoxCommand, IUndoableCommand>;
    ~ReconstructionBoxCommand() override = default;
    Holder<ISceneViews> views_;
    Holder<IProjectState> project_;
    // The box as given, in the world frame.
    float box_[16] = {};
    // The same box in the parent's frame, computed by Invoke and applied again by Redo.
    float local_[16] = {};
    // The node's transform before the change; filled only when created_ is false.
    float previous_[16] = {};
    // Set only when this command makes the node. Whether it is null decides the path Undo and Redo
    // take.
    Holder<IUndoableCommand> replace_;
    bool created_ = true;
};

// Turns the local ground plane to the principal axes of the positions'
// spread: first and second become those axes in the earth-centred frame and
// the local coordinates are taken along them.
void alignToSpread(std::vector<double>& local, std::size_t count, const double east[3], const double north[3],
                   double first[3], double second[3])
{
    // A row-major 2x2 matrix of second moments about the frame's origin, not about the mean of the
    // positions. Heights play no part. Positions (1, 1) and (-1, -1) give 2 in all four places, so
    // the first axis is the diagonal, and (1, 1) becomes about 1.414 along it and 0 across it, up
    // to sign.
    double sums[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < count; ++i) {
        const double x = local[3 * i], y = local[3 * i + 1];
        sums[0] += x * x;
        sums[1] += x * y;
        sums[3] += y * y;
    }
    sums[2] = sums[1];
    double values[2], vectors[4];
    eigenSymmetric2x2(sums, values, vectors);
    for (int k = 0; k < 3; ++k) {
        first[k] = vectors[0] * east[k] + vectors[1] * north[k];
        second[k] = vectors[2] * east[k] + vectors[3] * north[k];
    }
    normalise(first);
    normalise(second);
    for (std::size_t i = 0; i < count; ++i) {
        // Both old values are copied because each new coordinate needs both. The coefficients are
        // those used for first and second, which keeps the coordinates and the box axes in
        // agreement.
        const double x = local[3 * i], y = local[3 * i + 1];
        local[3 * i] = vectors[0] * x + vectors[1] * y;
        local[3 * i + 1] = vectors[2] * x + vectors[3] * y;
    }
}

} // namespace

HRESULT createReconstructionBoxCommand(IUndoableCommand** out, const AppServices& services, const float box[16])
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, ReconstructionBoxCommand>(out, services, box);
}

HRESULT setReconstructionBox(const AppServices& services, const float box[16])
{
    if (!services.queues || !services.views || !services.project || !box)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createReconstructionBoxCommand(command.put(), services, box));
    VM_RETURN_IF_FAILED(services.queues->postMainTask(command.get()));
    return waitForMainQueue();
}

// Angles are in radians and the height is in metres. Longitude comes first here, while
// geodeticToEcef takes latitude first.
Vector3 wgs84ToEarthCentred(double longitude, double latitude, double height)
{
    Ellipsoid wgs84;
    wgs84.f = 1.0 / 298.257223563;
    // Derived from f so that the flattening and the squared eccentricity describe the same
    // ellipsoid.
    wgs84.e2 = 2.0 * wgs84.f - wgs84.f * wgs84.f;
    return wgs84.geodeticToEcef(latitude, longitude, height);
}

// Builds a local frame at the middle of the latitude and longitude bounds, measures the positions
// in it and converts the bounds back to earth-centred axes. Failing input returns before origin or
// box is written.
HRESULT fitGpsRegion(const GpsPosition* positions, std::size_t count, bool orient, double origin[3], float box[16])
{
    constexpr double kPi = 3.14159265358979323846;
    if (!positions || count == 0 || !origin || !box)
        return E_FAIL;
    double minLat = positions[0].latitude, maxLat = minLat;
    double minLon = positions[0].longitude, maxLon = minLon;
    // The starting values stand in when one sign is absent. For longitudes within -pi to pi they
    // make the route over the 180-degree meridian no shorter than the plain span, so the plain
    // middle is kept.
    double negative = -kPi, positive = kPi; // the largest negative, the smallest non-negative
    bool anyNegative = false, anyPositive = false;
    for (std::size_t i = 0; i < count; ++i) {
        const GpsPosition& p = positions[i];
        if (!std::isfinite(p.longitude) || !std::isfinite(p.latitude) || !std::isfinite(p.height))
            return E_INVALIDARG;
        minLat = std::min(minLat, p.latitude);
        maxLat = std::max(maxLat, p.latitude);
        minLon = std::min(minLon, p.longitude);
        maxLon = std::max(maxLon, p.longitude);
        if (p.longitude < 0.0) {
            negative = anyNegative ? std::max(negative, p.longitude) : p.longitude;
            anyNegative = true;
        } else {
            positive = anyPositive ? std::min(positive, p.longitude) : p.longitude;
            anyPositive = true;
        }
    }
    const double centreLat = (minLat + maxLat) / 2.0;
    double centreLon = (minLon + maxLon) / 2.0;
    // positive - negative is the gap around longitude 0, and the rest of the circle is the span
    // across the 180-degree meridian. With 3.1 and -3.0 the gap is 6.1 and the rest about 0.183,
    // less than the plain span of 6.1. The centre becomes 0.05 + pi, about 3.192, and wraps to
    // about -3.092.
    if (2.0 * kPi - (positive - negative) < maxLon - minLon) {
        centreLon = (positive + negative) / 2.0 + kPi;
        if (centreLon > kPi)
            centreLon -= 2.0 * kPi;
    }
    const Vector3 o = wgs84ToEarthCentred(centreLon, centreLat, -0.01);
    const Vector3 pole = wgs84ToEarthCentred(0.0, kPi / 2.0, 0.0);
    // Up is the direction from the earth's centre to the origin, not the normal of the ellipsoid.
    double up[3] = {o.x, o.y, o.z};
    normalise(up);
    double north[3] = {pole.x - o.x, pole.y - o.y, pole.z - o.z};
    // Removing the part along up leaves the direction to the pole lying in the horizontal plane.
    const double along = north[0] * up[0] + north[1] * up[1] + north[2] * up[2];
    for (int i = 0; i < 3; ++i)
        north[i] -= along * up[i];
    normalise(north);
    double east[3] = {up[1] * north[2] - up[2] * north[1], up[2] * north[0] - up[0] * north[2],
                      up[0] * north[1] - up[1] * north[0]};
    normalise(east);

    std::vector<double> local;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        local.resize(3 * count);
        return S_OK;
    }));
    for (std::size_t i = 0; i < count; ++i) {
        const Vector3 p = wgs84ToEarthCentred(positions[i].longitude, positions[i].latitude, positions[i].height);
        // Subtracting the origin before projecting leaves local distances instead of coordinates
        // in the millions of metres.
        const double d[3] = {p.x - o.x, p.y - o.y, p.z - o.z};
        local[3 * i] = east[0] * d[0] + east[1] * d[1] + east[2] * d[2];
        local[3 * i + 1] = north[0] * d[0] + north[1] * d[1] + north[2] * d[2];
        local[3 * i + 2] = up[0] * d[0] + up[1] * d[1] + up[2] * d[2];
    }
    double first[3] = {east[0], east[1], east[2]};
    double second[3] = {north[0], north[1], north[2]};
    if (orient)
        alignToSpread(local, count, east, north, first, second);
    double low[2] = {0, 0}, high[2] = {0, 0}, top = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double e = positions[i].footprint;
        // The first position seeds the bounds, so the initial zeros do not stretch the box towards
        // the origin. Positions at -10 and 30 with footprints of 5 give -15 and 35, hence a half
        // of 25 and a middle of 10.
        for (int a = 0; a < 2; ++a) {
            const double v = local[3 * i + a];
            low[a] = i == 0 ? v - e : std::min(low[a], v - e);
            high[a] = i == 0 ? v + e : std::max(high[a], v + e);
        }
        top = i == 0 ? local[3 * i + 2] : std::max(top, local[3 * i + 2]);
    }
    const double* axes[3] = {first, second, up};
    // For up, half and middle are both top / 2, which puts the lower face in the plane through the
    // origin. A position at the centre with height 100 gives a top of about 100.01, since the
    // origin lies at height -0.01.
    const double halves[3] = {(high[0] - low[0]) / 2.0, (high[1] - low[1]) / 2.0, top / 2.0};
    const double middles[3] = {(high[0] + low[0]) / 2.0, (high[1] + low[1]) / 2.0, top / 2.0};
    double centre[3] = {o.x, o.y, o.z};
    for (int a = 0; a < 3; ++a) {
        for (int r = 0; r < 3; ++r) {
            box[4 * a + r] = static_cast<float>(axes[a][r] * halves[a]);
            centre[r] += axes[a][r] * middles[a];
        }
        box[4 * a + 3] = 0.0f;
    }
    for (int r = 0; r < 3; ++r)
        box[12 + r] = static_cast<float>(centre[r]);
    box[15] = 1.0f;
    origin[0] = o.x;
    origin[1] = o.y;
    origin[2] = o.z;
    return S_OK;
}

// Replaces the contents of out. When a query fails part way, the positions gathered before it
// remain there.
HRESULT collectGpsPositions(ISfmPipeline* frontEnd, std::vector<GpsPosition>& out)
{
    if (!frontEnd)
        return E_INVALIDARG;
    out.clear();
    const std::uint32_t count = frontEnd->getInputCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(frontEnd->getInput(i, input.put()));
        if (!input)
            return E_FAIL;
        double pose[12] = {};
        std::uint32_t flags = 0;
        Holder<ICoordinateSystem> system;
        VM_RETURN_IF_FAILED(input->getPosePrior(pose, &flags, system.put()));
        // Checked before the calibration is asked for, so a skipped input cannot fail the
        // collection through its calibration.
        if (flags != 1)
            continue;
        // Starts at zero, so a focal left unfilled gives a footprint of 0 and the position counts
        // as a bare point.
        double calibration[16] = {};
        std::uint32_t calibrationFlags = 0;
        std::int32_t distortion = 0;
        VM_RETURN_IF_FAILED(input->getCalibrationPrior(calibration, &calibrationFlags, &distortion));
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // The rotation comes first, then longitude, latitude and height.
            out.push_back({pose[9], pose[10], pose[11], gpsPositionFootprint(pose[11], calibration[0])});
            return S_OK;
        }));
    }
    return S_OK;
}

HRESULT runGpsRegionTask(const AppServices& services, bool orient, std::uint32_t* inputs, double origin[3],
                         float box[16])
{
    // Cleared before the checks, so the caller can read the count after a failure too.
    if (inputs)
        *inputs = 0;
    if (!services.queues || !services.project || !services.stores || !services.views)
        return E_INVALIDARG;
    std::vector<GpsPosition> positions;
    VM_RETURN_IF_FAILED(collectGpsPositions(services.stores->sfmPipeline(), positions));
    if (inputs)
        *inputs = static_cast<std::uint32_t>(positions.size());
    if (positions.empty())
        return S_OK;
    // The fit goes into local arrays because the scene needs the box even when the caller passes
    // null for origin or box.
    double at[3];
    float fitted[16];
    VM_RETURN_IF_FAILED(fitGpsRegion(positions.data(), positions.size(), orient, at, fitted));
    // Copied out before the scene is touched, so the caller has the fit even if setting the box
    // fails.
    if (origin)
        std::memcpy(origin, at, sizeof at);
    if (box)
        std::memcpy(box, fitted, sizeof fitted);
    VM_RETURN_IF_FAILED(setReconstructionBox(services, fitted));
    return applyReconstructionBox(services);
}

namespace {

// Tells the application's listeners on the main queue that the region is
// being changed (0) or done with (1).
class RegionBroadcastTask final : public ComObject<RegionBroadcastTask, ITask> {
public:
    HRESULT init(IAppEvents* events, std::uintptr_t data)
    {
        if (!events)
            return E_INVALIDARG;
        events_.retain(events);
        data_ = data;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The number itself travels in the pointer argument; it is not an address and must not be
        // dereferenced.
        events_->broadcastAppEvent(kAppEventRegionChanging, reinterpret_cast<void*>(data_));
        return S_OK;
    }

private:
    Holder<IAppEvents> events_;
    std::uintptr_t data_ = 0;
};

// Posts without waiting. The step relies on the order of the main queue to place the two events
// around the changes it queues between them.
HRESULT postRegionBroadcast(const AppServices& services, std::uintptr_t data)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED((createObject<ITask, RegionBroadcastTask>(task.put(), services.events.get(), data)));
    return services.queues->postMainTask(task.get());
}

// Selects the box node through "SetSelection" (its own undo step, or the
// running command's child); without a box there is nothing to select.
class SelectReconstructionBoxTask final : public ComObject<SelectReconstructionBoxTask, ITask> {
public:
    HRESULT init(ISceneViews* views)
    {
        if (!views)
            return E_INVALIDARG;
        views_.retain(views);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The scene and node are looked up when the task runs, not when it is created, so it finds
        // a node made by a command queued earlier.
        IRenderScene* scene = views_->renderScene();
        Holder<ISceneNode> node;
        if (!scene || FAILED(findSceneNode(scene, kRegionBoxPath, node.put())) || !node)
            return S_OK;
        IUnknown* member = node.get();
        return postSetSelection(1, &member);
    }

private:
    Holder<ISceneViews> views_;
};

HRESULT fitAndSetRegion(const AppServices& services, IReconstruction* model, IUnknown* selection)
{
    IRenderScene* scene = services.views->renderScene();
    if (!scene || !hasSceneNode(scene, kReconstructionNode))
        return E_FAIL;
    float node[16];
    VM_RETURN_IF_FAILED(getSceneTransform(scene, kReconstructionNode, node));
    // Fetched before the choice of fit, so the step fails without a current component even when a
    // selection could have been fitted.
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(services.components->getCurrentComponentObject(component.put()));
    if (!component)
        return E_FAIL;
    float box[16];
    // A failure of the selection fit, whatever its code, falls back to the component. The
    // component fit writes all sixteen values, so nothing of the first attempt remains in box.
    if (!model || !selection || FAILED(fitRegionToSelection(model, selection, box)))
        VM_RETURN_IF_FAILED(fitRegionToComponent(services.stores->sfmPipeline(), component.get(), node, box));
    VM_RETURN_IF_FAILED(setReconstructionBox(services, box));
    return applyReconstructionBox(services);
}

} // namespace

HRESULT createSelectReconstructionBoxTask(ITask** out, ISceneViews* views)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, SelectReconstructionBoxTask>(out, views);
}

// Changes no geometry: it only has the existing node selected, and waits so that work queued
// behind the caller sees the selection.
HRESULT applyReconstructionBox(const AppServices& services)
{
    if (!services.queues || !services.views)
        return E_INVALIDARG;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createSelectReconstructionBoxTask(task.put(), services.views.get()));
    VM_RETURN_IF_FAILED(services.queues->postMainTask(task.get()));
    return waitForMainQueue();
}

HRESULT runReconstructionRegionStep(const AppServices& services, IReconstruction* model, IUnknown* selection)
{
    if (!services.queues || !services.events || !services.project || !services.stores || !services.components ||
        !services.views)
        return E_INVALIDARG;
    // A failure here returns before the region is touched, and no closing event is sent.
    VM_RETURN_IF_FAILED(postRegionBroadcast(services, 0));
    const HRESULT hr = fitAndSetRegion(services, model, selection);
    // Posted whatever hr holds, because listeners told of the start also need the end. If both
    // calls fail, the error of the fit is the one returned.
    const HRESULT done = postRegionBroadcast(services, 1);
    return FAILED(hr) ? hr : done;
}

namespace {

// Carries the arguments of the region step to the processing queue. It holds a copy of the
// services and references to the model and selection, so they stay alive until the task has run.
class ReconstructionRegionTask final : public ComObject<ReconstructionRegionTask, ITask> {
public:
    HRESULT init(const AppServices& services, IReconstruction* model, IUnknown* selection)
    {
        // Only the queues are checked at creation; the other services are checked by
        // runReconstructionRegionStep when the task runs.
        if (!services.queues)
            return E_INVALIDARG;
        services_ = services;
        model_.retain(model);
        selection_.retain(selection);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        return runReconstructionRegionStep(services_, model_.get(), selection_.get());
    }

private:
    AppServices services_;
    Holder<IReconstruction> model_;
    Holder<IUnknown> selection_;
};

} // namespace

HRESULT createReconstructionRegionTask(ITask** out, const AppServices& services, IReconstruction* model,
                                       IUnknown* selection)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, ReconstructionRegionTask>(out, services, model, selection);
}

HRESULT postReconstructionRegionTask(const AppServices& services, IReconstruction* model, IUnknown* selection)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createReconstructionRegionTask(task.put(), services, model, selection));
    // The queues can be used here without a test because creating the task has already failed if
    // they were null.
    return services.queues->postProcessingTask(task.get());
}

} // namespace vm
