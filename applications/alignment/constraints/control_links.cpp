/*
 * Ties cameras together through their image measurements of one control point. Each two
 * measurements from different cameras find or create the camera pair, push a control match on its
 * third match list and raise its inlier count. If both cameras already share a component, a point
 * is built too and takes the control point's weight.
 */
#include "applications/alignment/constraints/control_links.h"

#include "applications/alignment/adjustment/point_passes.h"

namespace vm {

namespace {

constexpr std::uint32_t kPairClearedOnMatch = 0xF80;
constexpr std::uint32_t kPairControlPoint = 0x1400000;

} // namespace

HRESULT addControlCorrespondence(SfmEngine& engine, SfmFeature* a, SfmFeature* b)
{
    if (!a || !b || !a->camera || !b->camera || a->camera == b->camera)
        return E_INVALIDARG;
    // From here on a is the feature of the camera with the higher index and b that of the lower;
    // the pair lookup and the weight taken through a rely on it.
    if (a->camera->cameraIndex < b->camera->cameraIndex) {
        SfmFeature* t = a;
        a = b;
        b = t;
    }
    SfmCamera* high = a->camera;
    SfmCamera* low = b->camera;
    SfmCameraPair* pair = engine.pairGraph.findPair(low->cameraIndex, high->cameraIndex);
    if (pair == &engine.pairGraph.deadPairMarker)
        return 1;
    if (!pair) {
        VM_RETURN_IF_FAILED(engine.pairGraph.createPair(low, high, &pair));
        pair->refCount = 0; // only the map refers to it yet
    }
    if (!(pair->flags & kPairSameComponent))
        VM_RETURN_IF_FAILED(engine.pairGraph.activatePair(pair));

    FeatureMatch* node = engine.pairGraph.freeMatches;
    if (node)
        engine.pairGraph.freeMatches = node->next;
    else
        VM_RETURN_IF_FAILED(engine.pairGraph.matchPool.takeNextSlot(&node));
    // Indices follow the pair's own camera order: with b->index 12 and a->index 40 the match holds
    // (12, 40) when the lower camera comes first, else (40, 12).
    const bool lowFirst = pair->cameras[0] == low;
    *node = FeatureMatch{pair->matches[2], lowFirst ? b->index : a->index, lowFirst ? a->index : b->index,
                         kMatchControl, 0};
    pair->matches[2] = node;
    // With requiredInliers at 15, the first control match raises inlierCount by 16 and a later one
    // by 1.
    if (pair->controlCount == 0)
        pair->inlierCount += std::uint32_t(pair->requiredInliers);
    ++pair->inlierCount;
    pair->flags &= ~kPairClearedOnMatch;
    ++pair->controlCount;

    if (!high->component || high->component != low->component)
        return S_OK;
    pair->flags |= kPairControlPoint;
    const HRESULT hr = createPointFromPair(engine, b, low, a, high, kPointControl);
    SfmPoint* point = a->point;
    const SfmControlObservation* o = controlObservationOf(a);
    // A control point weighs as its control record says.
    if (SUCCEEDED(hr) && point && point != &engine.tracks.rejectedPointMarker && !(point->flags & kPointRejected) &&
        (point->flags & kPointControl) && o && o->controlPoint)
        point->controlWeight = o->controlPoint->weight[0];
    return hr;
}

HRESULT linkControlPointObservations(SfmEngine& engine, GroundControlSet& control)
{
    for (SfmControlPoint& cp : control.points) {
        for (SfmControlObservation* o = cp.observations; o; o = o->next) {
            for (SfmControlObservation* later = o->next; later; later = later->next) {
                if (later->camera == o->camera)
                    continue; // one camera cannot tie itself
                refreshControlFeature(engine.inputs, *o);
                refreshControlFeature(engine.inputs, *later);
                // A result of 1, for a pair that was given up, is no failure, so the loop goes on.
                // Four measurements in four cameras make six calls.
                const HRESULT hr = addControlCorrespondence(engine, &o->feature, &later->feature);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    return S_OK;
}

} // namespace vm
