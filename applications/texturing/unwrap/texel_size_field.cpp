/*
 * Builds a binary space partition over a box in which a leaf names the camera with the finest
 * texel size at its centre, and evaluates that size at mesh vertices. The build first splits point
 * lists at their mean, then collects the cameras observing each remaining list and halves the
 * region further by volume while several cameras compete. Nodes, leaves and a copy of the cameras
 * outlive the build; points, links, marks and candidates do not. The array stack_ serves both
 * phases: as the recursion's boxes during the build and as a cache of the last descent during
 * queries. Queries therefore change the object, and concurrent ones need outside locking.
 */
#include "applications/texturing/unwrap/texel_size_field.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

// Bounds the recursion and sizes stack_ and refs_. The root is level 0 and a split needs depth + 1
// < 40, so the deepest leaf lies at level 39.
constexpr std::uint32_t kMaxDepth = 40;
constexpr std::uint64_t kPointsPerLeaf = 256;

// A child reference >= 0 is a node index, a negative one the complement of
// a leaf index (32-bit: the field is never stored).
struct FieldNode {
    std::uint32_t axis;
    std::int32_t lowChild;
    std::int32_t highChild;
    double split;
};

struct FieldBox {
    double min[3];
    double max[3];
    // The box is half-open: min belongs to it, max does not, so two boxes sharing a split plane
    // never both hold a point. The negated comparison also puts a NaN coordinate outside.
    bool contains(const double p[3]) const
    {
        for (int a = 0; a < 3; ++a)
            if (!(min[a] <= p[a] && p[a] < max[a]))
                return false;
        return true;
    }
    // Ties go to the lower axis, so a cube is split along x first.
    std::uint32_t longestAxis() const
    {
        const double dx = max[0] - min[0], dy = max[1] - min[1], dz = max[2] - min[2];
        if (dx >= dy && dx >= dz)
            return 0;
        return dy >= dz ? 1 : 2;
    }
    double volume() const { return (max[0] - min[0]) * (max[1] - min[1]) * (max[2] - min[2]); }
};

// A kept point in field coordinates. record points into the caller's array, so it is valid only
// while build runs.
struct BuildPoint {
    double position[3];
    const FieldPointRecord* record;
};

class TexelSizeField final : public ComObject<TexelSizeField, ITexelSizeField> {
public:
    HRESULT init(const TexelFieldInput* input, float defaultValue)
    {
        defaultValue_ = defaultValue;
        // A null array is accepted when its count is 0; such an input then fails in build with
        // E_UNEXPECTED, because no camera can be found.
        if (!input || (input->pointCount && !input->points) || (input->cameraCount && !input->cameras))
            return E_INVALIDARG;
        input_ = input;
        const HRESULT hr = build();
        // The input is the caller's and lives only for the build.
        input_ = nullptr;
        points_.free();
        next_.free();
        marks_.free();
        candidates_.free();
        return hr;
    }

    HRESULT EvaluateTexelSizes(std::uint32_t count, const Float4* vertices, const double offset[3],
                               const double meshMin[3], const double meshMax[3], float* values) override
    {
        if (count && (!vertices || !values || !offset))
            return E_INVALIDARG;
        if (!meshMin || !meshMax)
            return E_INVALIDARG;
        // stack_[0] remains the enlarged field box after the build. Only the mesh bounds are
        // checked against it here; a vertex that lies outside once the offset is added, or exactly
        // on an upper bound, gets the default value below.
        for (int a = 0; a < 3; ++a)
            if (!(meshMin[a] >= stack_[0].min[a] && meshMax[a] <= stack_[0].max[a]))
                return E_INVALIDARG;
        for (std::uint32_t i = 0; i < count; ++i) {
            const double p[3] = {vertices[i].x + offset[0], vertices[i].y + offset[1], vertices[i].z + offset[2]};
            const std::int32_t camera = leafCameraFromStack(p);
            if (camera < 0) {
                values[i] = defaultValue_;
                continue;
            }
            const CameraProjection& c = cameras_[static_cast<std::uint32_t>(camera)];
            // The size is depth over focal length: depth 2 with f = 100 gives 0.02. The camera was
            // chosen at the leaf's centre, so the depth of a vertex elsewhere in the leaf may be
            // negative, and fabs keeps the result from being so.
            values[i] = static_cast<float>(std::fabs(c.r2[0] * p[0] + c.r2[1] * p[1] + c.r2[2] * p[2] + c.r2[3]) *
                                           c.inverseFocal);
        }
        return S_OK;
    }

    float GetDefaultValue() override { return defaultValue_; }
    std::uint32_t GetLeafCount() override { return static_cast<std::uint32_t>(leaves_.size()); }
    std::uint32_t GetNodeCount() override { return static_cast<std::uint32_t>(nodes_.size()); }
    std::int32_t GetLeafCamera(const double p[3]) override { return leafCameraFromStack(p); }

private:
    HRESULT build()
    {
        const TexelFieldInput& in = *input_;
        // Marks start at 0 and the stamp is raised before its first use, so no camera counts as
        // seen at the start.
        VM_RETURN_IF_FAILED(marks_.reallocateFilled(in.cameraCount, 0));
        stamp_ = 0;
        FieldBox& box = stack_[0];
        for (int a = 0; a < 3; ++a) {
            // Each side moves out by 5 % of the extent: [-5, 5] becomes [-5.5, 5.5]. Points on the
            // given upper bound thus fall inside the half-open box.
            const double lo = in.box[a], hi = in.box[3 + a];
            box.min[a] = lo - 0.05 * (hi - lo);
            box.max[a] = hi + 0.05 * (hi - lo);
        }
        VM_RETURN_IF_FAILED(collectFieldPoints());
        VM_RETURN_IF_FAILED(cameras_.reallocate(in.cameraCount));
        if (in.cameraCount)
            std::memcpy(cameras_.data(), in.cameras, sizeof(CameraProjection) * in.cameraCount);
        VM_RETURN_IF_FAILED(candidates_.reallocate(in.cameraCount));
        // The list of all kept points starts at 0 (the end marker when none is).
        return splitFieldByPoints(0, 0, &root_);
    }

    HRESULT collectFieldPoints()
    {
        const TexelFieldInput& in = *input_;
        VM_RETURN_IF_FAILED(points_.reallocate(in.pointCount));
        // The transform holds a row-major 3x3 matrix, a translation at 9 to 11 and a scale at 12.
        // The scale applies to the rotated point but not to the translation.
        const double* m = in.transform;
        const double* t = in.transform + 9;
        const double s = in.transform[12];
        std::uint64_t kept = 0;
        for (std::uint64_t j = 0; j < in.pointCount; ++j) {
            const FieldPointRecord& r = in.points[j];
            if (r.flags & kFieldPointExcluded)
                continue;
            // Positions are homogeneous: (8, 4, 4, 4) stands for (2, 1, 1). With w = 0 the
            // quotients are infinite or NaN, and contains drops the point.
            const double p[3] = {r.position[0] / r.position[3], r.position[1] / r.position[3],
                                 r.position[2] / r.position[3]};
            BuildPoint q{};
            for (int a = 0; a < 3; ++a)
                q.position[a] = s * (m[3 * a] * p[0] + m[3 * a + 1] * p[1] + m[3 * a + 2] * p[2]) + t[a];
            if (!stack_[0].contains(q.position))
                continue;
            q.record = &r;
            points_[kept++] = q;
        }
        keptCount_ = kept;
        // Point lists are chains of indices through next_, ended by the value keptCount_. At first
        // a single chain 0, 1, 2, ... holds all kept points.
        VM_RETURN_IF_FAILED(next_.reallocate(kept + 1));
        for (std::uint64_t k = 0; k < kept; ++k)
            next_[k] = k + 1;
        // Volume splitting stops at 16 times the mean volume per point. With 160 kept points the
        // target is a tenth of the box: if two cameras compete everywhere, four halvings reach
        // 1/16 and give 16 leaves.
        targetVolume_ = kept ? stack_[0].volume() * 16.0 / static_cast<double>(kept) : 0.0;
        return S_OK;
    }

    std::uint64_t end() const { return keptCount_; }

    // Splits the region stack_[depth] while its list holds more than 256 points, then hands it to
    // splitFieldByVolume. The result in child is a node index or a complemented leaf index. An
    // empty list, possible only at the root, ends in E_UNEXPECTED.
    HRESULT splitFieldByPoints(std::uint32_t depth, std::uint64_t head, std::int32_t* child)
    {
        const FieldBox& box = stack_[depth];
        const std::uint32_t axis = box.longestAxis();
        if (head != end()) {
            std::uint64_t count = 0;
            double sum = 0.0;
            for (std::uint64_t k = head; k != end(); k = next_[k]) {
                ++count;
                sum += points_[k].position[axis];
            }
            if (count > kPointsPerLeaf && depth + 1 < kMaxDepth) {
                const double mean = sum / static_cast<double>(count);
                std::uint64_t low = end(), high = end();
                // Relinks the points into two chains without allocating; following is read first
                // because next_[k] is overwritten. Pushing at the front reverses the order: from
                // 0, 1, 2 with 0 and 2 below the mean, low becomes 2, 0 and high becomes 1.
                for (std::uint64_t k = head; k != end();) {
                    const std::uint64_t following = next_[k];
                    std::uint64_t& list = points_[k].position[axis] < mean ? low : high;
                    next_[k] = list;
                    list = k;
                    k = following;
                }
                if (low != end() && high != end()) {
                    std::int32_t index = 0;
                    VM_RETURN_IF_FAILED(appendNode(axis, mean, &index));
                    *child = index;
                    stack_[depth + 1] = box;
                    stack_[depth + 1].max[axis] = mean;
                    // Children are written by index: the node array moves as it grows.
                    std::int32_t lowChild = 0, highChild = 0;
                    VM_RETURN_IF_FAILED(splitFieldByPoints(depth + 1, low, &lowChild));
                    nodes_[index].lowChild = lowChild;
                    // The low subtree wrote only to deeper levels, so stack_[depth] still holds
                    // this region and can seed the high half.
                    stack_[depth + 1] = stack_[depth];
                    stack_[depth + 1].min[axis] = mean;
                    VM_RETURN_IF_FAILED(splitFieldByPoints(depth + 1, high, &highChild));
                    nodes_[index].highChild = highChild;
                    return S_OK;
                }
                // All points landed on one side, for instance because they share the coordinate on
                // this axis. The relinking made the old head the tail of its chain, so the list
                // must be picked up from its new head.
                head = low != end() ? low : high;
            }
        }
        VM_RETURN_IF_FAILED(collectObservingCameras(head));
        return splitFieldByVolume(depth, child);
    }

    HRESULT collectObservingCameras(std::uint64_t head)
    {
        // A new stamp invalidates the marks of earlier lists without clearing the array.
        ++stamp_;
        const std::uint32_t cameras = input_->cameraCount;
        for (std::uint64_t k = head; k != end(); k = next_[k]) {
            const FieldPointRecord& r = *points_[k].record;
            if (r.observationCount && !r.observations)
                continue;
            const auto* bytes = static_cast<const std::uint8_t*>(r.observations);
            // The camera index is the first four bytes of each observation, and the stride skips
            // whatever follows it. memcpy allows any alignment, and indices beyond the camera
            // array are ignored.
            for (std::uint32_t o = 0; o < r.observationCount; ++o) {
                std::uint32_t camera = 0;
                std::memcpy(&camera, bytes + std::uint64_t{o} * r.observationStride, sizeof camera);
                if (camera < cameras)
                    marks_[camera] = stamp_;
            }
        }
        candidateCount_ = 0;
        // Walking the cameras in order removes duplicates and leaves the candidates ascending,
        // which settles ties in chooseFinestCamera.
        for (std::uint32_t c = 0; c < cameras; ++c)
            if (marks_[c] == stamp_)
                candidates_[candidateCount_++] = c;
        return candidateCount_ ? S_OK : E_UNEXPECTED;
    }

    // Halves the region at its middle. The whole subtree shares the candidates gathered by the
    // last collectObservingCameras call, so it must be finished before the next point list is
    // processed.
    HRESULT splitFieldByVolume(std::uint32_t depth, std::int32_t* child)
    {
        const FieldBox& box = stack_[depth];
        const std::uint32_t axis = box.longestAxis();
        // With one candidate further halving is skipped, as the leaves could only name that camera
        // or none.
        if (candidateCount_ > 1 && box.volume() > targetVolume_ && depth + 1 < kMaxDepth) {
            const double split = (box.min[axis] + box.max[axis]) / 2;
            std::int32_t index = 0;
            VM_RETURN_IF_FAILED(appendNode(axis, split, &index));
            *child = index;
            stack_[depth + 1] = box;
            stack_[depth + 1].max[axis] = split;
            std::int32_t lowChild = 0, highChild = 0;
            VM_RETURN_IF_FAILED(splitFieldByVolume(depth + 1, &lowChild));
            nodes_[index].lowChild = lowChild;
            stack_[depth + 1] = stack_[depth];
            stack_[depth + 1].min[axis] = split;
            VM_RETURN_IF_FAILED(splitFieldByVolume(depth + 1, &highChild));
            nodes_[index].highChild = highChild;
            return S_OK;
        }
        double centre[3];
        for (int a = 0; a < 3; ++a)
            centre[a] = (box.min[a] + box.max[a]) / 2;
        if (leaves_.size() >= 0x7FFFFFFF)
            return E_OUTOFMEMORY;
        // A leaf stores just its camera, or -1 if no candidate sees the centre. The complement
        // keeps leaf references negative: leaf 0 becomes -1, leaf 5 becomes -6.
        VM_RETURN_IF_FAILED(leaves_.push(chooseFinestCamera(centre)));
        *child = ~static_cast<std::int32_t>(leaves_.size() - 1);
        return S_OK;
    }

    HRESULT appendNode(std::uint32_t axis, double split, std::int32_t* index)
    {
        if (nodes_.size() >= 0x7FFFFFFF)
            return E_OUTOFMEMORY;
        VM_RETURN_IF_FAILED(nodes_.push(FieldNode{axis, 0, 0, split}));
        *index = static_cast<std::int32_t>(nodes_.size() - 1);
        return S_OK;
    }

    // Returns the candidate with the smallest depth over focal length at c, or -1. The strict
    // comparison with key lets the lowest camera index win a tie.
    std::int32_t chooseFinestCamera(const double c[3]) const
    {
        std::int32_t best = -1;
        double key = DBL_MAX;
        for (std::uint32_t k = 0; k < candidateCount_; ++k) {
            const CameraProjection& p = cameras_[candidates_[k]];
            const double depth = p.r2[0] * c[0] + p.r2[1] * c[1] + p.r2[2] * c[2] + p.r2[3];
            // Rejects points behind the camera and NaN depths, and guards the divisions below
            // against zero.
            if (!(depth > 0))
                continue;
            const double x = (p.r0[0] * c[0] + p.r0[1] * c[1] + p.r0[2] * c[2] + p.r0[3]) / depth;
            const double y = (p.r1[0] * c[0] + p.r1[1] * c[1] + p.r1[2] * c[2] + p.r1[3]) / depth;
            // The projected coordinates are centred on the image, which spans [-0.5, 0.5) in both
            // directions.
            if (!(x >= -0.5 && x < 0.5 && y >= -0.5 && y < 0.5))
                continue;
            const double value = depth * p.inverseFocal;
            if (value < key) {
                key = value;
                best = static_cast<std::int32_t>(candidates_[k]);
            }
        }
        return best;
    }

    // Descends from the deepest stacked box holding p; the stack is kept
    // for the next query.
    std::int32_t leafCameraFromStack(const double p[3])
    {
        if (!stack_[0].contains(p)) {
            depth_ = 0;
            return -1;
        }
        // Climbs only as far as needed: for a point in the same leaf as the last one nothing is
        // popped, the stored reference is already a leaf, and the descent is skipped.
        while (depth_ > 0 && !stack_[depth_].contains(p))
            --depth_;
        std::int32_t child = refs_[depth_];
        // refs_[0] is never written, so level 0 takes its reference from root_.
        if (depth_ == 0)
            child = root_;
        while (child >= 0) {
            const FieldNode& node = nodes_[static_cast<std::uint32_t>(child)];
            const std::uint32_t level = depth_ + 1;
            if (level >= kMaxDepth + 1)
                return -1;
            stack_[level] = stack_[depth_];
            // A point exactly on the plane goes to the high child, as in the build and in the
            // half-open boxes.
            if (node.split > p[node.axis]) {
                stack_[level].max[node.axis] = node.split;
                child = node.lowChild;
            } else {
                stack_[level].min[node.axis] = node.split;
                child = node.highChild;
            }
            refs_[level] = child;
            depth_ = level;
        }
        return leaves_[static_cast<std::uint32_t>(~child)];
    }

    const TexelFieldInput* input_ = nullptr;
    float defaultValue_ = 0.0f;
    GrowableArray<FieldNode> nodes_;
    GrowableArray<std::int32_t> leaves_;
    CountedBuffer<CameraProjection> cameras_;
    std::int32_t root_ = -1;
    // Level 0 is the field's box; refs_[d] is the child reference whose
    // region stack_[d] is.
    FieldBox stack_[kMaxDepth + 1]{};
    std::int32_t refs_[kMaxDepth + 1]{};
    // Level of the last query's box. The build leaves it at 0, so the boxes its recursion left at
    // deeper levels are not taken for a cached path.
    std::uint32_t depth_ = 0;

    CountedBuffer<BuildPoint> points_;
    CountedBuffer<std::uint64_t> next_;
    std::uint64_t keptCount_ = 0;
    double targetVolume_ = 0.0;
    CountedBuffer<std::uint32_t> marks_;
    std::uint32_t stamp_ = 0;
    CountedBuffer<std::uint32_t> candidates_;
    std::uint32_t candidateCount_ = 0;
};

} // namespace

HRESULT createTexelSizeField(ITexelSizeField** out, const TexelFieldInput* input, float defaultValue)
{
    if (!out)
        return E_POINTER;
    return createObject<ITexelSizeField, TexelSizeField>(out, input, defaultValue);
}

// Joins the 3x3 block and the translation into three rows of four, so that a row times (x, y, z,
// 1) gives one projected component. The focal length is inverted here once and must not be 0.
CameraProjection cameraProjectionOf(const CameraProjectionRecord& record)
{
    CameraProjection p{};
    double* rows[3] = {p.r0, p.r1, p.r2};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col)
            rows[row][col] = record.block[3 * row + col];
        rows[row][3] = record.translation[row];
    }
    p.inverseFocal = 1.0 / record.focal;
    return p;
}

HRESULT createTexelSizeFieldFromComponent(ITexelSizeField** out, const float box[6], const double transform[13],
                                          IComponent* component, IModelCameraSet* cameras, float defaultValue)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!box || !transform || !component || !cameras)
        return E_INVALIDARG;
    const std::uint32_t cameraCount = cameras->GetCameraCount();
    CountedBuffer<CameraProjection> projections;
    VM_RETURN_IF_FAILED(projections.reallocate(cameraCount));
    for (std::uint32_t j = 0; j < cameraCount; ++j) {
        CameraProjectionRecord record{};
        // Projections are requested without an offset and at downscale 1. The first failure ends
        // the call with that camera's code, leaving out null.
        VM_RETURN_IF_FAILED(cameras->GetCameraProjection(j, nullptr, 1, &record));
        projections[j] = cameraProjectionOf(record);
    }
    TrackPoint* points = nullptr;
    std::int32_t pointCount = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&points, &pointCount));
    if (pointCount < 0 || (pointCount && !points))
        return E_UNEXPECTED;
    const auto n = static_cast<std::uint64_t>(pointCount);
    CountedBuffer<FieldPointRecord> records;
    VM_RETURN_IF_FAILED(records.reallocate(n));
    for (std::uint64_t j = 0; j < n; ++j) {
        const TrackPoint& t = points[j];
        FieldPointRecord& r = records[j];
        std::memcpy(r.position, t.position, sizeof r.position);
        // Only the low eight bits of pointFlags are carried over, and the exclusion test sees just
        // these.
        r.flags = static_cast<std::uint8_t>(t.pointFlags & 0xFFu);
        r.observationCount = t.observationCount;
        // Observations are not copied: the records refer to the component's own memory, and the
        // stride steps over the rest of each PointObservation.
        r.observations = t.observations;
        r.observationStride = sizeof(PointObservation);
    }
    TexelFieldInput input{};
    std::memcpy(input.box, box, sizeof input.box);
    std::memcpy(input.transform, transform, sizeof input.transform);
    input.pointCount = n;
    input.points = records.data();
    input.cameraCount = cameraCount;
    input.cameras = projections.data();
    // projections and records are local, which suffices because the build copies the cameras and
    // drops its references to the points before it returns.
    return createTexelSizeField(out, &input, defaultValue);
}

} // namespace vm
