/*
 * Matches features between two posed images by sweeping over their direction intervals around the
 * baseline, then links the matches into tracks batch by batch. guidedEpipolarMatch builds one
 * frame for the pair, turns the features of both images into records and events on a single linked
 * list, sorts it and walks it with one active list per image. Records and events live in a scratch
 * buffer that is reused from pair to pair. matchPosedPairs gives each thread its own state and
 * correspondence list, and links what a batch found before the next one starts.
 */
#include "applications/alignment/guided/guided_matching.h"

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/matching/descriptor_matcher.h"
#include "applications/alignment/matching/feature_order.h"
#include "applications/core/base/memory.h"
#include "applications/core/math/vector3_products.h"
#include "applications/core/tasks/parallel.h"
#include "applications/numerics/small_algebra3.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <mutex>

namespace vm {

namespace {

constexpr std::uint64_t kRecordBytes = sizeof(GuidedMatchRecord);
// A feature has at most two intervals, when its own is split where the direction code wraps, and
// each has a start and an end.
constexpr std::uint64_t kEventsPerFeature = 4;
constexpr std::uint64_t kEventBytes = sizeof(EpipolarEvent);

// A zero bit pattern for -0.0 as for +0.0: keys stay in numeric order.
std::uint32_t keyOf(float value) { return value <= 0.0f ? 0u : std::bit_cast<std::uint32_t>(value); }

double length3(const Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

Vector3 rowOf(const Matrix3& m, int r) { return {m(r, 0), m(r, 1), m(r, 2)}; }

// R^T t.
Vector3 transposedTimes(const Matrix3& r, const Vector3& t)
{
    return {r(0, 0) * t.x + r(1, 0) * t.y + r(2, 0) * t.z, r(0, 1) * t.x + r(1, 1) * t.y + r(2, 1) * t.z,
            r(0, 2) * t.x + r(1, 2) * t.y + r(2, 2) * t.z};
}

// Takes the next slot without a bounds check, so the caller must have reserved kEventsPerFeature
// slots per feature. Newer events stand in front, and the stable sort keeps that order among equal
// keys.
EpipolarEvent* pushEvent(EpipolarEvent* head, EpipolarEvent* events, std::uint64_t& used, float key, std::uint32_t kind,
                         GuidedMatchRecord* record)
{
    EpipolarEvent& e = events[used++];
    e.key = keyOf(key);
    e.kind = kind;
    e.record = record;
    e.next = head;
    return &e;
}

// `r` must be on the list of `head`: a record without a predecessor is taken for the first one,
// and `head` moves to its successor. The links are cleared so the record can enter again with a
// second interval.
void unlink(GuidedMatchRecord*& head, GuidedMatchRecord* r)
{
    if (r->previous)
        r->previous->next = r->next;
    else
        head = r->next;
    if (r->next)
        r->next->previous = r->previous;
    r->previous = r->next = nullptr;
}

// Both distances start at the limit, so one at or above it changes nothing. With a limit of 300,
// the distances 120, 90, 100 leave best 90 and second 100. On a tie the earlier partner stays.
void compare(GuidedMatchRecord* r, const GuidedMatchRecord* other, std::uint32_t s)
{
    if (s < r->best) {
        r->second = r->best;
        r->best = s;
        r->partner = static_cast<std::int32_t>(other->feature);
    } else {
        r->second = std::min(r->second, s);
    }
}

} // namespace

float epipolarDirectionCode(float x, float y)
{
    // The cosine orders directions without an angle function: (0, -1) gives 0, (1, 0) gives 1, (0,
    // 1) gives 2 and (-1, 0) gives 3. The code grows unevenly with the angle, slowest near the x
    // axis.
    const float c = x / std::sqrt(x * x + y * y);
    return y < 0.0f ? c : 2.0f - c;
}

Matrix3 epipolarFrame(const AdjustedCamera& a, const AdjustedCamera& b)
{
    // R^T t is the negated camera centre, so `d` runs from the centre of `b` to that of `a`. Both
    // images use the same frame, so the sign does not affect which directions agree.
    const Vector3 ca = transposedTimes(a.rotation, a.translation);
    const Vector3 cb = transposedTimes(b.rotation, b.translation);
    const Vector3 d{cb.x - ca.x, cb.y - ca.y, cb.z - ca.z};
    const double length = length3(d);
    Vector3 n{}, e3{};
    if (length > 1e-6) {
        n = cross3(d, rowOf(a.rotation, 2));
        if (length3(n) > 1e-6) {
            normalize3(n);
        } else {
            // Camera `a` looks almost along the baseline, so the cross product is too short to
            // give a direction; the frame only needs some normal at right angles to `d`.
            perpendicular3(d, n);
            normalize3(n);
        }
        e3 = {d.x / length, d.y / length, d.z / length};
    } else {
        // Without a baseline the second and third rows of the rotation serve, and their cross
        // product below is the first row, so the frame equals the rotation of `a`.
        n = rowOf(a.rotation, 1);
        e3 = rowOf(a.rotation, 2);
    }
    const Vector3 e1 = cross3(n, e3);
    return Matrix3{{e1.x, e1.y, e1.z, n.x, n.y, n.z, e3.x, e3.y, e3.z}};
}

EpipolarEvent* buildEpipolarIntervals(const GuidedMatchState& state, const Matrix3& frame, const AdjustedCamera& camera,
                                      std::uint64_t count, std::uint32_t kind, const SfmFeature* features,
                                      GuidedMatchRecord* records, EpipolarEvent* head, EpipolarEvent* events,
                                      std::uint64_t& used)
{
    const Matrix3 t = productWithTransposed(frame, camera.rotation);
    // Only the first two rows are needed: the component along the baseline does not change the
    // direction around it.
    float T[6];
    for (int k = 0; k < 6; ++k)
        T[k] = static_cast<float>(t.m[k]);
    const float f = static_cast<float>(camera.intrinsics.focal);
    const float cx = static_cast<float>(camera.intrinsics.cx);
    const float cy = static_cast<float>(camera.intrinsics.cy);
    const float k1 = static_cast<float>(camera.intrinsics.k1);
    // The rays below are scaled by f, so a position tolerance of maxError / residualScale needs
    // the same factor before it is applied to u and v.
    const float tau = static_cast<float>(state.settings->maxError) * f / static_cast<float>(camera.residualScale);
    const std::uint32_t limit = state.settings->guidedLimit;
    for (std::uint64_t i = 0; i < count; ++i) {
        const SfmFeature& feature = features[i];
        // The record is written before any skip, since the scratch memory may hold an earlier
        // pair's data and the final pass reads every record of the first image.
        GuidedMatchRecord* r = &records[i];
        *r = GuidedMatchRecord{nullptr, nullptr, feature.descriptor, static_cast<std::uint32_t>(i), -1, limit, limit};
        if (!feature.descriptor)
            continue;
        const float px = feature.x - cx, py = feature.y - cy;
        // This is (px / f, py / f, 1 + k1 * r^2 / f^2) times f^2, with r^2 = px^2 + py^2; the
        // direction is the same and no division is needed.
        const float ray[3] = {f * px, f * py, f * f + k1 * (px * px + py * py)};
        const float u = T[0] * ray[0] + T[1] * ray[1] + T[2] * ray[2];
        const float v = T[3] * ray[0] + T[4] * ray[1] + T[5] * ray[2];
        const float psi[4] = {epipolarDirectionCode(u - tau, v - tau), epipolarDirectionCode(u - tau, v + tau),
                              epipolarDirectionCode(u + tau, v + tau), epipolarDirectionCode(u + tau, v - tau)};
        // A corner on the baseline itself (or a non-finite ray) names no
        // direction: the feature takes no part, as near the epipole.
        if (!std::isfinite(psi[0]) || !std::isfinite(psi[1]) || !std::isfinite(psi[2]) || !std::isfinite(psi[3]))
            continue;
        const float L = std::min(std::min(psi[0], psi[1]), std::min(psi[2], psi[3]));
        const float K = std::max(std::max(psi[0], psi[1]), std::max(psi[2], psi[3]));
        // Codes from 1.20 to 1.23 become keys from 2.20 to about 2.23; adding 1 moves the range
        // -1..3 to 0..4, as the keys must not be negative. A span that fits neither branch is too
        // wide, as near the epipole, and gets no events.
        if (K - L < 0.05f) {
            head = pushEvent(head, events, used, L + 1.0f, kind, r);
            // The slightly larger offset keeps the end behind its start even when L equals K. With
            // equal keys the end, pushed later, would come first and unlink a record that is not
            // on the list.
            head = pushEvent(head, events, used, K + 1.000001f, kEventEnd, r);
        } else if (4.0f - (K - L) < 0.05f) {
            // The interval crosses the wrap: codes -0.98 and 2.99 give the keys 0 to 0.02 and 3.99
            // to 4. This test and the one on K drop a piece of almost no length, whose two ends
            // could otherwise coincide.
            if (L > -0.999f) {
                head = pushEvent(head, events, used, 0.0f, kind, r);
                head = pushEvent(head, events, used, L + 1.0f, kEventEnd, r);
            }
            if (K < 2.999f) {
                head = pushEvent(head, events, used, K + 1.0f, kind, r);
                head = pushEvent(head, events, used, 4.0f, kEventEnd, r);
            }
        }
    }
    return head;
}

EpipolarEvent* sortEpipolarEvents(EpipolarEvent* first)
{
    return radixSortListAscending(
        first, [](const EpipolarEvent* e) { return e->key; },
        [](EpipolarEvent* e) -> EpipolarEvent*& { return e->next; });
}

HRESULT guidedEpipolarMatch(GuidedMatchState& state, const SfmCamera& a, const SfmCamera& b, CorrespondenceList& out)
{
    if (!a.workingBlock || !b.workingBlock || !state.settings)
        return S_OK;
    if ((a.flags & kCameraNoDescriptors) || (b.flags & kCameraNoDescriptors) || !a.features || !b.features)
        return S_OK;
    const std::uint64_t countA = a.featureCount, countB = b.featureCount;
    if (countA == 0 || countB == 0)
        return S_OK;
    const std::uint64_t features = countA + countB;
    const std::uint64_t bytes = saturatingBytes(features, kRecordBytes + kEventsPerFeature * kEventBytes);
    // The buffer grows but never shrinks here. Each feature takes 40 bytes of record and 4 * 24 of
    // events, so 1000 and 1200 features need 2200 * 136 = 299200 bytes.
    if (state.scratch.size() < bytes)
        VM_RETURN_IF_FAILED(state.scratch.reallocate(bytes));
    auto* recordsA = reinterpret_cast<GuidedMatchRecord*>(state.scratch.data());
    GuidedMatchRecord* recordsB = recordsA + countA;
    auto* events = reinterpret_cast<EpipolarEvent*>(recordsB + countB);

    const Matrix3 frame = epipolarFrame(*a.workingBlock, *b.workingBlock);
    std::uint64_t used = 0;
    EpipolarEvent* head = buildEpipolarIntervals(state, frame, *a.workingBlock, countA, kEventStartFirst, a.features,
                                                 recordsA, nullptr, events, used);
    head = buildEpipolarIntervals(state, frame, *b.workingBlock, countB, kEventStartSecond, b.features, recordsB, head,
                                  events, used);
    head = sortEpipolarEvents(head);

    GuidedMatchRecord* active[2] = {nullptr, nullptr};
    const GuidedMatchRecord* endA = recordsA + countA;
    for (EpipolarEvent* e = head; e; e = e->next) {
        GuidedMatchRecord* r = e->record;
        // An end event has the same kind for both images, so the record's address tells which
        // active list it belongs to.
        const int side = (r >= recordsA && r < endA) ? 0 : 1;
        if (e->kind == kEventEnd) {
            unlink(active[side], r);
            continue;
        }
        r->previous = nullptr;
        r->next = active[side];
        if (active[side])
            active[side]->previous = r;
        active[side] = r;
        // Two intervals overlap exactly when one starts while the other is active, so comparing at
        // starts alone meets each overlap once. Both records are updated, as the final pass needs
        // the best partner from either side.
        for (GuidedMatchRecord* o = active[1 - side]; o; o = o->next) {
            const std::uint32_t s = descriptorDistance(r->descriptor, o->descriptor);
            compare(r, o, s);
            compare(o, r, s);
        }
    }

    const std::uint32_t ratio = static_cast<std::uint32_t>(state.settings->ratioFactor);
    for (std::uint64_t i = 0; i < countA; ++i) {
        const GuidedMatchRecord& ri = recordsA[i];
        if (ri.partner < 0 || static_cast<std::uint64_t>(ri.partner) >= countB)
            continue;
        const GuidedMatchRecord& rj = recordsB[ri.partner];
        if (rj.partner != static_cast<std::int32_t>(i))
            continue;
        // The ratio is in 1/1024 steps: with 820 a best distance of 100 scales to 80, and both
        // second-best distances must then be at least 81.
        const std::uint32_t scaled = (ri.best * ratio) >> 10;
        if (!(scaled < ri.second && scaled < rj.second))
            continue;
        SfmFeature* fa = &a.features[i];
        SfmFeature* fb = &b.features[ri.partner];
        // Both features already show the same point, so the match would add nothing; the null test
        // keeps two features without a point from counting as equal.
        if (fa->point && fa->point == fb->point)
            continue;
        FeatureCorrespondence* c = nullptr;
        VM_RETURN_IF_FAILED(out.takeNextSlot(&c));
        *c = FeatureCorrespondence{fa, fb, ri.best, kCorrespondenceGuided};
    }
    return S_OK;
}

std::uint64_t nextBatchSize(std::uint64_t remaining)
{
    // 200 items are taken as 64, 64 and 72, so the last batch can hold up to 127.
    return remaining < 2 * kGuidedBatchItems ? remaining : kGuidedBatchItems;
}

HRESULT matchPosedPairs(SfmEngine& engine, SfmCameraPair* const* pairs, std::uint64_t count, std::int32_t stamp)
{
    if (count == 0)
        return S_OK;
    if (!engine.threadStates || engine.threadCount == 0)
        return E_UNEXPECTED;
    const int threads = static_cast<int>(engine.threadCount);
    // guidedEpipolarMatch returns without matches when the settings pointer is null, so each
    // thread's state gets it before the first batch.
    for (std::uint32_t t = 0; t < engine.threadCount; ++t)
        engine.threadStates[t].guidedMatch.settings = &engine.settings;
    std::atomic<std::uint64_t> done{0};
    std::uint64_t start = 0;
    while (start < count) {
        const std::uint64_t batch = nextBatchSize(count - start);
        const HRESULT hr = parallelFor(ParallelTeam(threads), batch, 1, [&](std::uint64_t i, int thread) -> HRESULT {
            const SfmCameraPair& pair = *pairs[start + i];
            EngineThreadState& state = engine.threadStates[thread];
            if (pair.cameras[0] && pair.cameras[1])
                VM_RETURN_IF_FAILED(
                    guidedEpipolarMatch(state.guidedMatch, *pair.cameras[0], *pair.cameras[1], state.correspondences));
            // The counter runs on across batches, and a pair that lacks a camera counts as done
            // too, so a full run reaches `count`.
            return reportEngineProgress(engine, done.fetch_add(1) + 1, count);
        });
        if (FAILED(hr))
            return hr;
        std::vector<FeatureCorrespondence> found;
        // The lists are collected after parallelFor has returned, when the batch's items are no
        // longer writing to them.
        VM_RETURN_IF_FAILED(takeThreadCorrespondences(engine, found, false));
        std::lock_guard<CriticalSection> guard(engine.mainLock);
        // Linking comes before the next batch, whose matching reads the features' points to skip
        // pairs already on one track.
        VM_RETURN_IF_FAILED(linkCorrespondences(engine, stamp, found.data(), found.size()));
        start += batch;
    }
    return S_OK;
}

} // namespace vm
