// The descriptor index of an alignment run: two randomised hyperplane trees
// over every feature descriptor, searched best-bin-first for each query.
// Per other camera the search keeps the nearest and second-nearest
// descriptor and hands them to a match sink; the lower tree answers for
// cameras with a smaller index, the upper tree for larger ones.
//
// The index works on the engine's SfmFeature records in place, linked
// through their `next` field while it is built. The trees are read-only
// while matching; every matching thread has its own search state. The
// features' `minDistance` words are shared: read and lowered by every
// thread without a lock (relaxed atomics; values only decrease). A search
// starts from the query's bound as it stood when the query's block began
// and reads no other bound, and the sink hears a block's queries in query
// order: as the lowerings only take minima, the matches are the same on a
// team of any size and in any timing.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/matching/descriptor_queue.h"
#include "applications/core/base/object_model.h"
#include "applications/core/tasks/progress_report.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kDescriptorBytes = 48;
inline constexpr std::uint32_t kDescriptorLeafSize = 50;
inline constexpr std::uint32_t kDescriptorTreeMaxDepth = 64;
// The starting bound of every feature before matching.
inline constexpr std::uint32_t kUnmatchedDistance = 0xFFFFFF;

// Lowers a feature's bound to `value` unless it is already lower. Safe
// against concurrent lowerings of the same feature: the bound ends at the
// smallest value any thread offered, and never rises.
void lowerDescriptorBound(SfmFeature* feature, std::uint32_t value);

// Squared distance of two 48-byte descriptors (exact).
std::uint32_t descriptorDistance(const std::uint8_t* a, const std::uint8_t* b);

struct DescriptorNode {
    std::int16_t direction[kDescriptorBytes];
    std::int32_t offset;
    std::int32_t left; // >= 0: inner node; < 0: leaf ~left
    std::int32_t right;
};

// x·direction + 4·offset in 32-bit two's-complement arithmetic.
std::int32_t descriptorDecisionValue(const DescriptorNode& node, const std::uint8_t* x);

struct DescriptorLeaf {
    std::uint8_t minimum[kDescriptorBytes];
    std::uint8_t maximum[kDescriptorBytes];
    SfmFeature** entries;
    std::uint64_t count;
};

// Generator of the pivot draws: values 0 … 32767, one per building thread.
struct PivotGenerator {
    std::uint32_t state;
    std::uint32_t next()
    {
        state = state * 214013u + 2531011u;
        return (state >> 16) & 0x7FFFu;
    }
};

// Shared by the two trees of one build.
struct DescriptorBuildProgress {
    IProgressReportCallback* progress = nullptr;
    std::uint64_t planned = 0;
    std::atomic<std::uint64_t> done{0};
    std::uint64_t nextReport = 100000;
    std::uint32_t depthLimit = 1;
    std::mutex lock;
};

struct DescriptorTree {
    std::vector<SfmFeature*> entries;
    std::vector<DescriptorLeaf> leaves;
    std::vector<DescriptorNode> nodes;
    std::int32_t root = -1;
    std::uint32_t leafSize = kDescriptorLeafSize;
    std::uint32_t splitThreshold = 0;
    PivotGenerator generator{1};
    std::vector<std::int32_t> scratch; // decision values of the node being split
};

// Fills the tree's entry array from the list and builds the tree over it.
HRESULT buildDescriptorTreeFromList(DescriptorTree& tree, SfmFeature* first, std::uint64_t count,
                                    DescriptorBuildProgress* progress);
// Builds the subtree over entries[0 … n) and writes its reference.
HRESULT buildDescriptorTree(DescriptorTree& tree, SfmFeature** entries, std::uint64_t n, std::uint32_t depth,
                            DescriptorBuildProgress* progress, std::int32_t* target);
// The largest squared distance of 20 drawn pairs (0 when all coincide).
std::uint32_t findFarthestDescriptorPair(PivotGenerator& generator, std::uint64_t n, SfmFeature* const* entries,
                                         SfmFeature** p, SfmFeature** q);
HRESULT makeDescriptorLeaf(DescriptorTree& tree, std::uint64_t n, SfmFeature** entries, std::int32_t* target);

// Per other camera: the nearest and second-nearest descriptor of a query.
struct ImageMatchCandidate {
    SfmFeature* best;
    ImageMatchCandidate* next; // next touched candidate
    std::uint32_t stamp;
    std::uint32_t bestDistance;
    std::uint32_t secondDistance;
};

// The match sink's ratio test: a candidate at squared distance `best` is
// accepted against the query's bound `bound` when (best x R) >> 10 <= bound,
// R the ratio factor (1024 / ratio). The product is formed in 64 bits: R and
// the distance limit can be large enough for 32 bits to wrap.
inline bool ratioTestAccepts(std::uint32_t best, std::uint32_t ratioFactor, std::uint32_t bound)
{
    return ((static_cast<std::uint64_t>(best) * ratioFactor) >> 10) <= bound;
}

struct DescriptorSearchState {
    std::uint32_t stamp = 1;
    DescriptorQueue queue;
    ImageMatchCandidate* touched = nullptr;
    std::vector<ImageMatchCandidate> candidates; // by camera index
    std::int32_t lastCamera = -1;
    std::uint32_t maxDistance = 0;
    const std::uint8_t* query = nullptr;
    std::uint32_t currentKey = 0;
    std::uint32_t radius = 0;
    std::uint32_t startBound = kUnmatchedDistance; // the query's bound as read for its searches
    std::vector<ImageMatchCandidate> found; // copies of this thread's queries' candidates
};

std::vector<DescriptorSearchState>* createDescriptorSearchStates(std::uint64_t n);
void freeDescriptorSearchStates(std::vector<DescriptorSearchState>* states);
HRESULT initDescriptorSearchState(DescriptorSearchState& state, std::uint32_t cameraCount, std::uint32_t maxDistance,
                                  std::uint64_t queuePoolSize);

enum class SearchDirection { Lower, Upper };

// Searches one tree for the query and records its candidates in the state;
// the search radius starts at state.startBound (capped by the distance
// limit).
void searchDescriptorTree(DescriptorSearchState& state, const DescriptorTree& tree, SfmFeature* query,
                          std::int32_t leafBudget, SearchDirection direction);
void descendDescriptorTree(DescriptorSearchState& state, const DescriptorTree& tree, std::int32_t node);

class DescriptorMatcher final : public ComObject<DescriptorMatcher, IDescriptorMatcher> {
public:
    HRESULT matchDescriptors(std::int32_t leafBudget, std::int32_t queryCount, SfmFeature* const* queries,
                             IDescriptorMatchSink* sink) override;

    // 1 for an empty list; E_INVALIDARG for a distance limit below 8.
    HRESULT buildDescriptorIndex(std::uint32_t maxDistance, SfmFeature* first, IProgressReportCallback* progress);

    const DescriptorTree& tree(int i) const { return trees_[i]; }

    ~DescriptorMatcher() override;

private:
    // Where a searched query's candidates were copied: a span of a
    // thread's `found` list.
    struct FoundSpan {
        std::uint32_t thread = 0;
        std::uint64_t begin = 0;
        std::uint64_t count = 0;
    };

    // Searches the query from `startBound` and copies its candidates to the
    // thread's list.
    HRESULT searchQuery(int thread, std::int32_t leafBudget, SfmFeature* query, std::uint32_t startBound,
                        FoundSpan& span);

    std::vector<DescriptorSearchState>* states_ = nullptr;
    DescriptorTree trees_[2]; // lower, upper
};

// Creates and builds a matcher over the list; the out pointer holds one
// reference. E_POINTER for a null out pointer.
HRESULT createDescriptorMatcher(IDescriptorMatcher** out, std::uint32_t maxDistance, SfmFeature* first,
                                IProgressReportCallback* progress);

} // namespace vm
