/*
 * Counts the scene points each pair of cameras shares, joins cameras into groups along those
 * pairs, and turns the result into camera colours and connecting lines. The compute method fills
 * the cameras, counts the second points and then the tie points, sorts the edges and runs the
 * forest passes, each step reading what the earlier ones left. Groups are read from the union-find
 * parents that remain after the last pass, so colouring and line building need a finished compute.
 * Input, graph and cloud records share one camera index.
 */
#include "applications/app/project/camera_connectivity.h"

#include "applications/app/project/component_scene_content.h"
#include "applications/core/math/colour_ramp.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace vm {
namespace {

struct Direction {
    float x, y, z;
};

// A point exactly at the camera centre has length 0 and gives NaN components; countPointPairs
// drops such a pair in its angle test.
Direction unitDirection(const float point[3], const ConnectivityCamera& camera)
{
    const float x = point[0] - camera.centre[0];
    const float y = point[1] - camera.centre[1];
    const float z = point[2] - camera.centre[2];
    const float length = std::sqrt(x * x + y * y + z * z);
    return {x / length, y / length, z / length};
}

// The heap of the sort keeps the fewest matches on top, so that popping it
// to the back leaves the most matches first.
void siftDown(std::vector<ConnectivityEdge>& edges, std::size_t node, std::size_t size)
{
    // Each round moves the node below its smaller child until neither child has fewer matches.
    // Entries from size on are already sorted and stay untouched.
    for (;;) {
        std::size_t smallest = node;
        const std::size_t left = 2 * node + 1;
        const std::size_t right = left + 1;
        if (left < size && edges[left].matches < edges[smallest].matches)
            smallest = left;
        if (right < size && edges[right].matches < edges[smallest].matches)
            smallest = right;
        if (smallest == node)
            return;
        std::swap(edges[node], edges[smallest]);
        node = smallest;
    }
}

} // namespace

// A maximum of 0 means no upper limit, and bounds given in the wrong order are exchanged: (5, 0)
// gives 5 to 0xFFFFFFFF, and (50, 10) gives 10 to 50. Negative values become large unsigned ones.
EdgeRange edgeRangeOf(std::int32_t edgesMatchesMin, std::int32_t edgesMatchesMax)
{
    const auto low = static_cast<std::uint32_t>(edgesMatchesMin);
    const std::uint32_t high = edgesMatchesMax == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(edgesMatchesMax);
    return {std::min(low, high), std::max(low, high)};
}

std::uint32_t unionFindRoot(std::vector<std::uint32_t>& parent, std::uint32_t node)
{
    std::uint32_t root = node;
    while (parent[root] != root)
        root = parent[root];
    // Points every node on the way straight at the root, so later lookups are short: the chain 3,
    // 2, 1, 0 ends with 3, 2 and 1 all having parent 0. This is why even a lookup needs a writable
    // parent list.
    while (parent[node] != root) {
        const std::uint32_t next = parent[node];
        parent[node] = root;
        node = next;
    }
    return root;
}

std::uint32_t ConnectivityGraph::groupOf(std::uint32_t camera) { return unionFindRoot(parent_, camera); }

HRESULT ConnectivityGraph::prepareCameras(const ConnectivityInput& input)
{
    const std::size_t count = input.cameras.size();
    // An empty enabled list means that all cameras take part; otherwise it needs one entry per
    // camera.
    if (count > 0xFFFFFFF0u || (!input.enabled.empty() && input.enabled.size() != count))
        return E_INVALIDARG;
    cameras_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const CameraRecord& record = input.cameras[i];
        const Matrix3& r = record.rotation;
        const Vector3& t = record.translation;
        ConnectivityCamera& camera = cameras_[i];
        // The centre is -R^T t.
        camera.centre[0] = static_cast<float>(-(r(0, 0) * t.x + r(1, 0) * t.y + r(2, 0) * t.z));
        camera.centre[1] = static_cast<float>(-(r(0, 1) * t.x + r(1, 1) * t.y + r(2, 1) * t.z));
        camera.centre[2] = static_cast<float>(-(r(0, 2) * t.x + r(1, 2) * t.y + r(2, 2) * t.z));
        camera.centre[3] = 1.0f;
        camera.enabled = input.enabled.empty() || input.enabled[i] != 0 ? 1 : 0;
    }
    // Rounded up, so a last, partly filled tile still has its row and column. Tiles get their
    // slots only when a pair first falls into them.
    stride_ = static_cast<std::uint32_t>((count + kTileSide - 1) / kTileSide);
    tiles_.assign(static_cast<std::size_t>(stride_) * stride_, kNoEdge);
    parent_.resize(count);
    return S_OK;
}

// Ordering the pair makes (9, 2) and (2, 9) the same edge. If kTileSide were 4, that edge would
// lie in tile row 2, column 0, at slot 1 * 4 + 2 = 6. The returned pointer holds only until the
// next new edge, since edges_ may then move.
ConnectivityEdge* ConnectivityGraph::findOrCreateEdge(std::uint32_t first, std::uint32_t second)
{
    const std::uint32_t a = std::min(first, second);
    const std::uint32_t b = std::max(first, second);
    std::uint32_t& tile = tiles_[static_cast<std::size_t>(b / kTileSide) * stride_ + a / kTileSide];
    if (tile == kNoEdge) {
        tile = static_cast<std::uint32_t>(blocks_.size() / (kTileSide * kTileSide));
        blocks_.resize(blocks_.size() + kTileSide * kTileSide, kNoEdge);
    }
    // This reference is taken after the resize above, which may move blocks_.
    std::uint32_t& slot =
        blocks_[static_cast<std::size_t>(tile) * kTileSide * kTileSide + (b % kTileSide) * kTileSide + a % kTileSide];
    if (slot == kNoEdge) {
        slot = static_cast<std::uint32_t>(edges_.size());
        edges_.push_back({a, b, 0, 0});
    }
    return &edges_[slot];
}

// Adds one match to each pair of different enabled cameras that see the point at a wide enough
// angle, so a point seen by cameras 0, 1 and 2 can add to three edges. A camera listed twice
// counts twice towards its partners. An index out of range stops the count with E_INVALIDARG, and
// matches already added stay.
HRESULT ConnectivityGraph::countPointPairs(const TrackPoint& point, bool secondary, float cosine)
{
    const std::uint32_t cameraCount = this->cameraCount();
    const float w = static_cast<float>(point.position[3]);
    const float position[3] = {static_cast<float>(point.position[0]) / w, static_cast<float>(point.position[1]) / w,
                               static_cast<float>(point.position[2]) / w};
    const PointObservation* observations = point.observations;
    for (std::uint32_t k = 0; k < point.observationCount; ++k) {
        const std::uint32_t first = observations[k].cameraIndex;
        if (first >= cameraCount)
            return E_INVALIDARG;
        if (!cameras_[first].enabled)
            continue;
        const Direction u = unitDirection(position, cameras_[first]);
        for (std::uint32_t g = k + 1; g < point.observationCount; ++g) {
            const std::uint32_t second = observations[g].cameraIndex;
            if (second >= cameraCount)
                return E_INVALIDARG;
            // Two observations in one camera make no pair of cameras.
            if (second == first || !cameras_[second].enabled)
                continue;
            const Direction v = unitDirection(position, cameras_[second]);
            // The cosine falls as the angle grows, so rays closer than the minimum angle are
            // dropped: at a minimum of 2 degrees the limit is about 0.9994, and rays 1 degree
            // apart give 0.9998. The absolute value drops nearly opposite rays as well. The
            // negated comparison also rejects NaN, as from a point whose fourth coordinate is 0.
            if (!(std::fabs(u.x * v.x + u.y * v.y + u.z * v.z) <= cosine))
                continue;
            ConnectivityEdge* edge = findOrCreateEdge(first, second);
            ++edge->matches;
            if (secondary)
                ++edge->secondaryMatches;
        }
    }
    return S_OK;
}

HRESULT ConnectivityGraph::countPairs(std::span<const TrackPoint> points, std::uint32_t minObservations, bool secondary,
                                      float cosine, const std::atomic<bool>& cancel)
{
    for (const TrackPoint& point : points) {
        if (cancel.load(std::memory_order_relaxed))
            return E_ABORT;
        // Points with too few observations are passed over before their pointer is looked at.
        if (point.observationCount < minObservations)
            continue;
        if (point.observationCount > 0 && point.observations == nullptr)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(countPointPairs(point, secondary, cosine));
    }
    return S_OK;
}

void ConnectivityGraph::sortEdges()
{
    const std::size_t size = edges_.size();
    // Builds the heap from the last parent upwards; the swaps below then move the fewest matches
    // to the back, so 5, 9, 2 becomes 9, 5, 2. Testing before decrementing keeps the unsigned
    // index from wrapping when there are no edges.
    for (std::size_t node = size / 2; node-- > 0;)
        siftDown(edges_, node, size);
    for (std::size_t end = size; end > 1; --end) {
        std::swap(edges_[0], edges_[end - 1]);
        siftDown(edges_, 0, end - 1);
    }
}

// Each pass starts with every camera alone and joins groups along edges with at least minMatches.
// Taken edges leave the live range, so the next pass must connect the cameras with what remains.
// On return the edges from forestStart_ on are the taken ones, and parent_ holds the groups of the
// last pass alone.
HRESULT ConnectivityGraph::takeForests(std::int32_t passes, std::uint32_t minMatches, const std::atomic<bool>& cancel)
{
    std::size_t live = edges_.size();
    for (std::int32_t pass = 0; pass < passes; ++pass) {
        for (std::uint32_t i = 0; i < cameraCount(); ++i)
            parent_[i] = i;
        std::size_t position = 0;
        while (position < live) {
            if (cancel.load(std::memory_order_relaxed))
                return E_ABORT;
            // A reference to the slot, not a copy, so both roots are looked up before the swap
            // puts another edge there.
            const ConnectivityEdge& edge = edges_[position];
            const std::uint32_t rootA = unionFindRoot(parent_, edge.a);
            const std::uint32_t rootB = unionFindRoot(parent_, edge.b);
            if (edge.matches >= minMatches && rootA != rootB) {
                // The taken edge goes behind the live ones; the one moved
                // here is examined next.
                std::swap(edges_[position], edges_[live - 1]);
                --live;
                parent_[rootB] = rootA;
            } else {
                ++position;
            }
        }
    }
    forestStart_ = live;
    return S_OK;
}

HRESULT ConnectivityGraph::compute(const ConnectivityInput& input, const ConnectivitySettings& settings,
                                   const std::atomic<bool>& cancel)
{
    // Clearing first lets one graph be computed repeatedly. A call that fails or is cancelled
    // leaves what it had built so far.
    cameras_.clear();
    edges_.clear();
    tiles_.clear();
    blocks_.clear();
    parent_.clear();
    forestStart_ = 0;
    try {
        const float cosine = std::cos(settings.minApicalAngle / 180.0f * std::numbers::pi_v<float>);
        VM_RETURN_IF_FAILED(prepareCameras(input));
        // Second points count whatever their number of observations; the minimum consistency
        // applies to the tie points alone. Both add to the same edges.
        VM_RETURN_IF_FAILED(countPairs(input.secondPoints, 0, true, cosine, cancel));
        const auto minConsistency = static_cast<std::uint32_t>(std::max(settings.minConsistency, 0));
        VM_RETURN_IF_FAILED(countPairs(input.tiePoints, minConsistency, false, cosine, cancel));
        // With no forest pass to run, this leaves each camera as its own group, because
        // takeForests sets the parents only inside its passes.
        for (std::uint32_t i = 0; i < cameraCount(); ++i)
            parent_[i] = i;
        sortEdges();
        const auto minMatches = static_cast<std::uint32_t>(std::max(settings.minMatchesCount, 0));
        return takeForests(settings.minConnectivity, minMatches, cancel);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT colourConnectivityCameras(ConnectivityGraph& graph, CameraCloudRecord* records, std::uint32_t count)
{
    if (count != graph.cameraCount() || (count > 0 && records == nullptr))
        return E_FAIL;
    for (std::uint32_t i = 0; i < count; ++i) {
        CameraCloudRecord& record = records[i];
        const std::uint32_t mode = std::min<std::uint32_t>(record.displayMode, 4);
        // Cameras in modes 1 and 3 and disabled cameras keep the colour of their mode and get
        // group -1. Modes above 4 are treated as 4, which keeps the colour table index in range.
        if (mode == 1 || mode == 3 || !graph.cameras()[i].enabled) {
            record.colour = kCameraModeColours[mode];
            record.group = -1;
            continue;
        }
        const std::uint32_t root = graph.groupOf(i);
        record.group = static_cast<std::int32_t>(root);
        record.colour = connectivityGroupColour(root);
    }
    return S_OK;
}

void resetConnectivityCameras(CameraCloudRecord* records, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        records[i].colour = kCameraModeColours[std::min<std::uint32_t>(records[i].displayMode, 4)];
        // Each camera becomes its own group again, also those that colouring had set to -1.
        records[i].group = static_cast<std::int32_t>(i);
    }
}

HRESULT connectivityLines(ConnectivityGraph& graph, EdgeRange range, std::int32_t showType,
                          std::vector<ConnectivityLine>* out)
{
    if (out == nullptr)
        return E_POINTER;
    out->clear();
    try {
        std::vector<std::uint32_t> ramp(kConnectivityRampEntries);
        VM_RETURN_IF_FAILED(buildColorRamp(kConnectivityRampEntries, reinterpret_cast<std::uint8_t*>(ramp.data())));
        std::uint32_t largest = 0;
        for (const ConnectivityEdge& edge : graph.edges())
            largest = std::max(largest, edge.matches);
        // The ramp ends at the strongest edge present when the range reaches beyond it. If low
        // lies above top, span may be zero or negative, but then no edge passes the filter and it
        // is never divided by.
        const std::uint32_t top = std::min(largest, range.high);
        const double span = static_cast<double>(top) + 1.0 - static_cast<double>(range.low);
        for (const ConnectivityEdge& edge : graph.edges()) {
            if (edge.matches < range.low || edge.matches > top)
                continue;
            std::uint32_t colour = kSecondaryEdgeColour;
            if (edge.secondaryMatches == 0) {
                // Spreads the range over 1000 ramp entries: with low 20 and top 120 the span is
                // 101, so 20 matches give entry 0, 70 give 495 and 120 give 990.
                const double entry = std::floor(1000.0 / span * static_cast<double>(edge.matches - range.low));
                const auto index = static_cast<std::uint32_t>(std::min(entry, 999.0));
                colour = ramp[index] | 0xFF000000u;
            }
            const bool inside = graph.groupOf(edge.a) == graph.groupOf(edge.b);
            // Type 0 keeps lines within a group and type 1 those between groups. Type 2 keeps both
            // and gives those within a group one fixed colour, which also replaces the colour of
            // secondary edges.
            if ((showType == 0 && !inside) || (showType == 1 && inside))
                continue;
            if (showType == 2 && inside)
                colour = kInsideGroupEdgeColour;
            out->push_back({edge.a, edge.b, colour});
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace vm
