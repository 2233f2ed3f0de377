// How well the cameras of a component hold together: a graph whose
// vertices are cameras and whose edges are camera pairs sharing tie points
// seen under a sufficient apical angle, and the groups of cameras that stay
// connected after a number of spanning forests of the strongest edges are
// taken out. Plain data in, plain data out: the inspection tool runs
// `compute` on the background thread and reads the result on the UI
// thread once the computation has ended.
#pragma once

#include "applications/document/component/component_records.h"
#include "applications/imaging/lens/camera_record.h"
#include "applications/render/scene/camera_cloud_node.h"
#include "platform/hresult.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vm {

struct ConnectivityEdge {
    std::uint32_t a; // the smaller camera index
    std::uint32_t b; // the larger
    std::uint32_t matches;
    std::uint32_t secondaryMatches;
};
static_assert(sizeof(ConnectivityEdge) == 16);

// The tool's settings with the values used when a key is absent.
struct ConnectivitySettings {
    std::int32_t minConnectivity = 3; // forest passes
    float minApicalAngle = 1.0f; // degrees
    std::int32_t minConsistency = 3; // observations a tie point needs
    std::int32_t minMatchesCount = 100; // matches an edge needs to join a forest
    std::int32_t edgesMatchesMin = 100;
    std::int32_t edgesMatchesMax = 0; // 0 for no limit
    std::int32_t showType = 0; // 0 inside groups, 1 between groups, 2 both
    bool analyzeSelection = true;
};

// The match counts whose edges are drawn.
struct EdgeRange {
    std::uint32_t low;
    std::uint32_t high;
};
// The smaller and the larger (unsigned) of min and max, a max of 0 meaning
// no limit.
EdgeRange edgeRangeOf(std::int32_t edgesMatchesMin, std::int32_t edgesMatchesMax);

struct ConnectivityInput {
    std::span<const CameraRecord> cameras;
    std::span<const TrackPoint> tiePoints;
    std::span<const TrackPoint> secondPoints;
    // One byte per camera, non-zero for a camera that takes part; empty for
    // all cameras.
    std::span<const std::uint8_t> enabled;
};

// A camera as the analysis sees it: its centre (w = 1) and whether it
// takes part.
struct ConnectivityCamera {
    float centre[4];
    std::int32_t enabled;
};

// The graph and the groups of one analysis. Not shared between threads
// while `compute` runs.
class ConnectivityGraph {
public:
    // S_OK; E_ABORT when `cancel` is seen set (tested once per point and
    // once per edge of the forest passes); E_INVALIDARG for an enabled list
    // of the wrong length or an observation of a camera the input lacks;
    // E_OUTOFMEMORY when growth fails.
    HRESULT compute(const ConnectivityInput& input, const ConnectivitySettings& settings,
                    const std::atomic<bool>& cancel);

    // Sorted by matches, most first, before the passes; edges from
    // forestStart() on are those the passes took.
    const std::vector<ConnectivityEdge>& edges() const { return edges_; }
    std::size_t forestStart() const { return forestStart_; }
    const std::vector<ConnectivityCamera>& cameras() const { return cameras_; }
    std::uint32_t cameraCount() const { return static_cast<std::uint32_t>(cameras_.size()); }
    // The camera's group: its root in the last pass (compressing the path).
    std::uint32_t groupOf(std::uint32_t camera);
    // The union-find of the last pass, for the group provider.
    std::vector<std::uint32_t> takeParents() { return std::move(parent_); }

private:
    static constexpr std::uint32_t kTileSide = 8;
    static constexpr std::uint32_t kNoEdge = 0xFFFFFFFFu;

    HRESULT prepareCameras(const ConnectivityInput& input);
    HRESULT countPairs(std::span<const TrackPoint> points, std::uint32_t minObservations, bool secondary, float cosine,
                       const std::atomic<bool>& cancel);
    HRESULT countPointPairs(const TrackPoint& point, bool secondary, float cosine);
    ConnectivityEdge* findOrCreateEdge(std::uint32_t first, std::uint32_t second);
    void sortEdges();
    HRESULT takeForests(std::int32_t passes, std::uint32_t minMatches, const std::atomic<bool>& cancel);

    std::vector<ConnectivityCamera> cameras_;
    std::vector<ConnectivityEdge> edges_;
    // First level: one block index per 8 x 8 tile of camera pairs; second
    // level: blocks of 64 edge indices.
    std::vector<std::uint32_t> tiles_;
    std::vector<std::uint32_t> blocks_;
    std::uint32_t stride_ = 0;
    std::vector<std::uint32_t> parent_;
    std::size_t forestStart_ = 0;
};

// The root of `node` in a union-find, compressing the path behind it.
std::uint32_t unionFindRoot(std::vector<std::uint32_t>& parent, std::uint32_t node);

// The colour of the cameras of the group whose root is `root`.
constexpr std::uint32_t connectivityGroupColour(std::uint32_t root)
{
    return (root * 5367444u + 1926531u) | 0xFF202020u;
}

inline constexpr std::uint32_t kSecondaryEdgeColour = 0xFFFF00FFu;
inline constexpr std::uint32_t kInsideGroupEdgeColour = 0xFF203020u;
inline constexpr std::uint32_t kConnectivityRampEntries = 1000;

// Colours the camera records by group: a record of mode 1 or 3, or of a
// camera that did not take part, gets its mode colour and group -1. E_FAIL
// when the counts differ (nothing changed).
HRESULT colourConnectivityCameras(ConnectivityGraph& graph, CameraCloudRecord* records, std::uint32_t count);

// Every record back to its mode colour, its group its own index.
void resetConnectivityCameras(CameraCloudRecord* records, std::uint32_t count);

struct ConnectivityLine {
    std::uint32_t a;
    std::uint32_t b;
    std::uint32_t colour;
};

// The lines of the graph in edge order: those within the range (its top
// lowered to the largest count) of the show type, coloured by the ramp of
// kConnectivityRampEntries entries. The caller draws no graph at all when
// the range's ends are equal.
HRESULT connectivityLines(ConnectivityGraph& graph, EdgeRange range, std::int32_t showType,
                          std::vector<ConnectivityLine>* out);

} // namespace vm
