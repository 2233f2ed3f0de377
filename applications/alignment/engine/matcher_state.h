// MatcherState: the descriptor matcher of one run and the work waiting for
// it. Features found as matches wait to be queried in two buffers (the
// filling one takes new ones while the other is being sent), and pairs
// inside one component whose matches grew wait to be filtered again.
//
// Threads: the match sink appends to the filling buffer and the refilter
// list under the engine's main lock. Swapping the buffers, draining the
// refilter list and replacing the matcher happen on the thread that drives
// the matcher, between its calls, when no sink call is running.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/core/base/object_model.h"
#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/growable_array.h"

#include <cstdint>

namespace vm {

struct ImageMatchCandidate;

// What the descriptor matcher hands each query's candidates to.
struct IDescriptorMatchSink : IUnknown {
    static constexpr IID IID_ = makeGuid("57055B89-7255-4FEA-9635-86CEFA8EA92E");
    virtual HRESULT onDescriptorMatches(SfmFeature* query, ImageMatchCandidate* touched) = 0;
};

// The descriptor index of a run, searched for a batch of queries at a time.
struct IDescriptorMatcher : IUnknown {
    static constexpr IID IID_ = makeGuid("DF78EAB8-5EF3-4B6E-85C5-AE4D823ED294");
    // Searches every query and hands its candidates to the sink. A leaf
    // budget of 0 or less does not limit the search.
    virtual HRESULT matchDescriptors(std::int32_t leafBudget, std::int32_t queryCount, SfmFeature* const* queries,
                                     IDescriptorMatchSink* sink) = 0;
};

using QueryBuffer = ChunkedArray<SfmFeature*, 65536>;

class MatcherState {
public:
    // Null until the matching pass has built the index.
    IDescriptorMatcher* matcher() const { return matcher_.get(); }
    // Holds its own reference of `matcher`; null drops the matcher.
    void setMatcher(IDescriptorMatcher* matcher) { matcher_ = Holder<IDescriptorMatcher>(matcher); }

    // The buffer new queries go to.
    QueryBuffer& filling() { return pendingQueries_[fillingQueries_ & 1]; }
    // Turns the filling buffer over for sending: new queries go to the
    // other one from now on.
    QueryBuffer& takeFilledForSending()
    {
        QueryBuffer& filled = filling();
        fillingQueries_ ^= 1;
        return filled;
    }
    const QueryBuffer& pendingQueries(int i) const { return pendingQueries_[i & 1]; }

    // Pairs inside one component to be filtered again (no references held;
    // a pair is here once while its refilter flag is set).
    GrowableArray<SfmCameraPair*> refilterPairs;

private:
    Holder<IDescriptorMatcher> matcher_;
    QueryBuffer pendingQueries_[2];
    std::uint32_t fillingQueries_ = 0;
};

} // namespace vm
