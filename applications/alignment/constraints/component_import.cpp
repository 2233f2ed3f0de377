/*
 * Carries the matches recorded in a finished component's points into the running engine, so that
 * they need not be found again. importComponentMatches first checks which run component the
 * cameras are bound to, then enters the cameras with a map from detected feature index to engine
 * feature, and finally turns each point's observations into pairwise correspondences. These go to
 * the engine's point handling when both cameras share an engine component, otherwise into the
 * match lists of the camera pair. markComponentCameras comes after the import: it walks the list
 * of pairs the import built and clears their mark, which the next import needs in order to list
 * them again.
 */
#include "applications/alignment/constraints/component_import.h"

#include "applications/alignment/tracks/point_union.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/feature_array.h"

#include <cstring>
#include <mutex>

namespace vm {

namespace {

constexpr std::uint32_t kPairImported = 0x40000; // listed among the pairs inside one slot
constexpr std::uint32_t kPairMatchesChanged = 0x2000000;
// Bits 7 to 11 of the pair flags, dropped together whenever a match is added to the pair's lists.
constexpr std::uint32_t kPairClearedOnMatch = 0xF80;
constexpr std::uint32_t kCameraImported = 0x4; // no depth points for this camera
constexpr std::uint32_t kInputReuseFeatures = 0x10;
constexpr std::uint32_t kComponentPointTrusted = 0x8;
constexpr std::uint32_t kCameraRecordSkipped = 0x4;
constexpr std::uint32_t kOwnMatchGroup = 0x80000000u;

// The result is 1 for n of 0 or 1, and 256 for n = 250. The second loop condition stops the shift
// at the top bit, where one more would wrap p to 0 and never end; a larger n therefore gets
// 0x80000000.
std::uint32_t lowestPowerOfTwoNotBelow(std::uint64_t n)
{
    std::uint32_t p = 1;
    while (p < n && p < 0x80000000u)
        p <<= 1;
    return p;
}

} // namespace

// Starts an empty table sized for about four entries a bucket: 1000 features give (1000 + 3) / 4 =
// 250, rounded up to 256 buckets. Counts below 68 share the minimum of 16. Entries of a former
// table are not carried over; grow() does that itself.
HRESULT FeatureIdMap::create(std::uint64_t featureCount)
{
    const std::uint32_t buckets = featureCount < 68 ? 16 : lowestPowerOfTwoNotBelow((featureCount + 3) / 4);
    auto* table = static_cast<Bucket*>(allocateBlock(saturatingBytes(buckets, sizeof(Bucket))));
    // The old table is released only after the new one is obtained, so a failure here leaves the
    // map as it was.
    if (!table)
        return E_OUTOFMEMORY;
    // Zero bytes stand for an empty bucket: no head block and a count of 0, which findIn and place
    // rely on.
    std::memset(static_cast<void*>(table), 0, std::size_t(buckets) * sizeof(Bucket));
    freeBlock(buckets_);
    buckets_ = table;
    bucketCount_ = buckets;
    entries_ = 0;
    return S_OK;
}

// Entries sit in chained blocks of four, and only the head block may be partly filled. Its fill is
// count % 4, with 0 read as a full block: a count of 6 means two entries in the head and four in
// the next. An empty bucket has no head, so the 4 assumed for it is never used.
const std::int32_t* FeatureIdMap::findIn(const Bucket& bucket, std::uint32_t k0, std::uint32_t k1) const
{
    std::uint32_t inHead = bucket.count % 4;
    if (inHead == 0)
        inHead = 4;
    std::uint32_t used = inHead;
    for (const Block* b = bucket.head; b; b = b->next, used = 4) {
        for (std::uint32_t i = 0; i < used; ++i)
            if (b->keys[i][0] == k0 && b->keys[i][1] == k1)
                return &b->values[i];
    }
    return nullptr;
}

// A key may lie in either of its two buckets, as place() picks the emptier one, so a miss in the
// first proves nothing until the second is searched too.
const std::int32_t* FeatureIdMap::find(std::uint32_t k0, std::uint32_t k1) const
{
    if (!bucketCount_)
        return nullptr;
    if (const std::int32_t* v = findIn(buckets_[firstBucket(k0, k1)], k0, k1))
        return v;
    return findIn(buckets_[secondBucket(k0, k1)], k0, k1);
}

// Puts the entry into the first bucket until that holds four, then into whichever of the two is
// less full, the first winning a tie. There is no search for an equal key, so a key inserted twice
// is stored twice. The table must already exist.
HRESULT FeatureIdMap::place(std::uint32_t k0, std::uint32_t k1, std::int32_t value)
{
    Bucket* bucket = &buckets_[firstBucket(k0, k1)];
    Bucket& second = buckets_[secondBucket(k0, k1)];
    if (bucket->count > 3 && second.count < bucket->count)
        bucket = &second;
    const std::uint32_t slot = bucket->count % 4;
    // A remainder of 0 means the bucket is empty or its head is full, so a new head block is
    // needed. Blocks given back by grow() are used before the pool. Counts change only after this
    // step, so a failed allocation leaves the bucket unchanged.
    if (slot == 0) {
        Block* block = freeBlocks_;
        if (block) {
            freeBlocks_ = block->next;
        } else {
            VM_RETURN_IF_FAILED(pool_.takeNextSlot(&block));
        }
        block->next = bucket->head;
        bucket->head = block;
    }
    bucket->head->keys[slot][0] = k0;
    bucket->head->keys[slot][1] = k1;
    bucket->head->values[slot] = value;
    ++bucket->count;
    ++entries_;
    return S_OK;
}

HRESULT FeatureIdMap::insert(std::uint32_t k0, std::uint32_t k1, std::int32_t value)
{
    // A map that was never created gets the minimum table on its first entry.
    if (!bucketCount_)
        VM_RETURN_IF_FAILED(create(0));
    VM_RETURN_IF_FAILED(place(k0, k1, value));
    // Growth starts at an average of more than eight entries a bucket, so with 16 buckets the
    // 129th entry triggers it. If growing fails, the new entry is already stored and the old table
    // still serves, although the error is returned.
    if (entries_ > 8ull * bucketCount_)
        return grow();
    return S_OK;
}

// Doubles the table by copying all entries out, emptying the chains and placing the entries again,
// since a key's two buckets depend on the table size. Everything that is allocated here is
// obtained before the first chain is touched, so those failures leave the map intact.
HRESULT FeatureIdMap::grow()
{
    struct Entry {
        std::uint32_t k0, k1;
        std::int32_t value;
    };
    CountedBuffer<Entry> all;
    VM_RETURN_IF_FAILED(all.reallocate(entries_));
    const std::uint64_t doubled = std::uint64_t(bucketCount_) * 2;
    // Keeps the doubled count within 32 bits, as bucketCount_ is stored that way.
    if (doubled > 0x80000000ull)
        return E_OUTOFMEMORY;
    auto* table = static_cast<Bucket*>(allocateBlock(saturatingBytes(doubled, sizeof(Bucket))));
    if (!table)
        return E_OUTOFMEMORY;
    std::memset(static_cast<void*>(table), 0, std::size_t(doubled) * sizeof(Bucket));
    std::uint64_t n = 0;
    for (std::uint32_t b = 0; b < bucketCount_; ++b) {
        Bucket& bucket = buckets_[b];
        std::uint32_t used = bucket.count % 4 ? bucket.count % 4 : 4;
        for (Block* block = bucket.head; block; used = 4) {
            for (std::uint32_t i = 0; i < used && bucket.count; ++i)
                all[n++] = {block->keys[i][0], block->keys[i][1], block->values[i]};
            // The link must be read before the block joins the free list, because both chains use
            // the same next field.
            Block* next = block->next;
            block->next = freeBlocks_;
            freeBlocks_ = block;
            block = next;
        }
    }
    freeBlock(buckets_);
    buckets_ = table;
    bucketCount_ = std::uint32_t(doubled);
    entries_ = 0;
    // Every block is on the free list: re-inserting cannot fail.
    for (std::uint64_t i = 0; i < n; ++i)
        VM_RETURN_IF_FAILED(place(all[i].k0, all[i].k1, all[i].value));
    return S_OK;
}

// Records one correspondence between features of two different cameras; features without a camera
// or in the same camera are rejected. A missing pair is created on the way.
HRESULT addImportedCorrespondence(SfmEngine& engine, SfmFeature* a, SfmFeature* b, std::uint32_t flags)
{
    SfmCamera* ca = a->camera;
    SfmCamera* cb = b->camera;
    if (!ca || !cb || ca == cb)
        return E_INVALIDARG;
    SfmCameraPair* pair = engine.pairGraph.findPair(ca->cameraIndex, cb->cameraIndex);
    if (pair == &engine.pairGraph.deadPairMarker)
        return S_OK; // the pair was given up: nothing is carried into it
    if (!pair) {
        VM_RETURN_IF_FAILED(engine.pairGraph.createPair(ca, cb, &pair));
        // The map's entry holds the pair; no one else refers to it yet.
        pair->refCount = 0;
    }
    // Both cameras already sit in one engine component, so the correspondence is applied at once
    // and the pair's match lists stay untouched. The flag keeps a pair from entering refilterPairs
    // twice, and it is set after the push so that a failed push leaves the pair unmarked.
    if (ca->component && ca->component == cb->component) {
        if (!(pair->flags & kPairImported)) {
            VM_RETURN_IF_FAILED(engine.matching.refilterPairs.push(pair));
            pair->flags |= kPairImported;
        }
        const FeatureCorrespondence c{a, b, 0, flags | kPointTriangulateAfresh};
        return applyFeatureCorrespondences(engine, 0, &c, 1);
    }
    // A match is stored once in each direction, so two nodes are taken, from the free list first
    // and then from the pool.
    FeatureMatch* nodes[2] = {nullptr, nullptr};
    for (FeatureMatch*& node : nodes) {
        node = engine.pairGraph.freeMatches;
        if (node)
            engine.pairGraph.freeMatches = node->next;
        else
            VM_RETURN_IF_FAILED(engine.pairGraph.matchPool.takeNextSlot(&node));
    }
    const std::uint32_t kept = flags & kMatchCarriedIntoPoint;
    *nodes[0] = FeatureMatch{nullptr, a->index, b->index, kept, 0};
    *nodes[1] = FeatureMatch{nullptr, b->index, a->index, kept, 0};
    // The node whose first feature lies in the lower camera is a forward match.
    const bool aLower = ca->cameraIndex < cb->cameraIndex;
    // With a in camera 5 and b in camera 2, aLower is false, so the node that starts with b's
    // index becomes the forward match. matches[0] thus keeps the lower camera's feature first,
    // whatever order the caller used.
    FeatureMatch* forward = aLower ? nodes[0] : nodes[1];
    FeatureMatch* reverse = aLower ? nodes[1] : nodes[0];
    forward->next = pair->matches[0];
    pair->matches[0] = forward;
    ++pair->forwardCount;
    reverse->next = pair->matches[1];
    pair->matches[1] = reverse;
    ++pair->reverseCount;
    pair->flags = (pair->flags & ~kPairClearedOnMatch) | kPairMatchesChanged;
    // A pair not flagged as lying inside one component is activated now that it has a new match.
    if (!(pair->flags & kPairSameComponent))
        return engine.pairGraph.activatePair(pair);
    return S_OK;
}

namespace {

// The engine camera of a component camera record, or null.
SfmCamera* engineCameraOf(SfmEngine& engine, const CameraRecord& record)
{
    // The record names its input by an index that is looked up in the run's map; a value beyond
    // the camera array counts as not found.
    const auto* node = engine.inputs.inputIdMap.find(record.inputIndex);
    if (!node || node->value >= engine.inputs.cameraCount)
        return nullptr;
    return &engine.inputs.cameras[node->value];
}

// Entry j of the result is the detected index of the camera's feature j, the numbering that
// component points use. The pointer is into the camera's own array. Null with a count of 0 means
// that the camera has no such array and its features are addressed directly.
const std::uint32_t* detectedIndexes(const SfmCamera& camera, std::uint32_t* count)
{
    auto* indexes = static_cast<IFeatureArray*>(camera.featureArrays[1]);
    if (!indexes) {
        *count = 0;
        return nullptr;
    }
    *count = indexes->getCount();
    return static_cast<const std::uint32_t*>(indexes->getData());
}

// The four settings must match exactly, with no tolerance.
bool sameDetector(const DetectorSettings& a, const DetectorSettings& b)
{
    return a.maxFeaturesPerMegapixel == b.maxFeaturesPerMegapixel && a.maxFeaturesPerImage == b.maxFeaturesPerImage &&
           a.downscale == b.downscale && a.sensitivity == b.sensitivity;
}

} // namespace

namespace {

// Which run component the cameras of the record list found in the run are
// bound to: *found when any is, *mixed when they are bound to more than
// one; *featureTotal counts the features of those with detected indexes.
void findBoundComponent(SfmEngine& engine, const CameraRecord* records, std::uint32_t cameraCount,
                        std::uint64_t* featureTotal, IUnknown** bound, bool* found, bool* mixed)
{
    // The first camera found sets the reference, which may itself be null for an unbound camera;
    // each later one is compared with it alone.
    bool first = true;
    for (std::uint32_t i = 0; i < cameraCount; ++i) {
        SfmCamera* w = engineCameraOf(engine, records[i]);
        if (!w)
            continue;
        std::uint32_t n = 0;
        if (detectedIndexes(*w, &n))
            *featureTotal += w->featureCount;
        if (first) {
            *bound = w->runComponent;
            first = false;
        } else if (w->runComponent != *bound) {
            *mixed = true;
        }
    }
    *found = !first;
}

// Enters the component's cameras that are in the run: cameraMap[i] is the
// engine camera of record i (marked imported), and the feature map turns
// (record, detected index) into the camera's feature. A camera that reuses
// features found with other detector settings asks for a rematch.
HRESULT enterComponentCameras(SfmEngine& engine, const CameraRecord* records, const InputTag* tags,
                              std::uint32_t cameraCount, FeatureIdMap& map, CountedBuffer<SfmCamera*>& cameraMap,
                              bool* rematch, std::uint32_t* entered)
{
    for (std::uint32_t i = 0; i < cameraCount; ++i) {
        if (records[i].cameraFlags & kCameraRecordSkipped)
            continue;
        SfmCamera* w = engineCameraOf(engine, records[i]);
        if (!w)
            continue;
        std::uint32_t n = 0;
        const std::uint32_t* indexes = detectedIndexes(*w, &n);
        if (indexes) {
            // The index array and the feature array may differ in length, so j stays below both.
            for (std::uint32_t j = 0; j < n && j < w->featureCount; ++j)
                VM_RETURN_IF_FAILED(map.insert(i, indexes[j], std::int32_t(j)));
        } else if (w->input && (w->input->getInputFlags() & kInputReuseFeatures)) {
            DetectorSettings recorded{};
            // The tag's leading bytes are read as the detector settings used for this record. This
            // needs tags to run parallel to the records, which importComponentMatches checks by
            // comparing the two counts.
            std::memcpy(&recorded, &tags[i], sizeof recorded);
            if (!sameDetector(recorded, engine.detector))
                *rematch = true;
        }
        w->flags |= kCameraImported;
        // Records that are skipped or not in the run keep a null entry, which importPointMatches
        // passes over without asking for a rematch.
        cameraMap[i] = w;
        ++*entered;
    }
    return S_OK;
}

// Every point's observations resolved to engine features, and each two of
// them in different cameras added as an imported correspondence (when one
// camera belongs to the component or both to the same other one). An
// observation that cannot be resolved asks for a rematch.
HRESULT importPointMatches(SfmEngine& engine, const TrackPoint* points, std::int32_t pointCount,
                           std::uint32_t cameraCount, const FeatureIdMap& map,
                           const CountedBuffer<SfmCamera*>& cameraMap, const IUnknown* self, bool* rematch)
{
    // One buffer serves all points and grows only when a point has more observations than any
    // before it; count, not the buffer's size, tells how many entries are valid.
    CountedBuffer<SfmFeature*> resolved;
    for (std::int32_t p = 0; p < pointCount; ++p) {
        const TrackPoint& point = points[p];
        if (!point.observations || point.observationCount == 0)
            continue;
        if (resolved.size() < point.observationCount)
            VM_RETURN_IF_FAILED(resolved.reallocate(point.observationCount));
        std::uint32_t count = 0;
        for (std::uint32_t o = 0; o < point.observationCount; ++o) {
            const PointObservation& obs = point.observations[o];
            // An index from the file that names no camera of the component
            // is unmatched: the run matches the cameras again.
            if (obs.cameraIndex >= cameraCount) {
                *rematch = true;
                continue;
            }
            SfmCamera* w = cameraMap[obs.cameraIndex];
            if (!w)
                continue;
            std::uint32_t n = 0;
            SfmFeature* feature = nullptr;
            if (detectedIndexes(*w, &n)) {
                const std::int32_t* j = map.find(obs.cameraIndex, obs.featureIndex);
                if (j && std::uint64_t(*j) < w->featureCount)
                    feature = &w->features[*j];
            } else if (obs.featureIndex < w->featureCount && w->features) {
                // Without detected indexes the stored number is taken as the feature's position in
                // the array. The coordinates must then be exactly equal, or the number may belong
                // to a different set of features.
                SfmFeature& f = w->features[obs.featureIndex];
                if (f.x == obs.x && f.y == obs.y)
                    feature = &f;
            }
            if (!feature) {
                *rematch = true;
                continue;
            }
            resolved[count++] = feature;
        }
        if (count < 2)
            continue;
        const std::uint32_t flags = (point.pointFlags & kComponentPointTrusted) ? kPointImportedMatch : 0;
        // Each unordered pair is visited once: four resolved features give six pairs, less those
        // within one camera.
        for (std::uint32_t x = 0; x < count; ++x) {
            for (std::uint32_t y = x + 1; y < count; ++y) {
                SfmCamera* t = resolved[x]->camera;
                SfmCamera* v = resolved[y]->camera;
                if (t == v)
                    continue;
                // A pair is passed over when both cameras carry the same runComponent and it is
                // not this component, two unbound cameras included.
                if (t->runComponent == self || t->runComponent != v->runComponent)
                    VM_RETURN_IF_FAILED(addImportedCorrespondence(engine, resolved[x], resolved[y], flags));
            }
        }
    }
    return S_OK;
}

} // namespace

// S_FALSE is a success code here: it tells the caller that nothing of the component was entered or
// that a rematch is wanted, so a plain failure test does not see it. S_OK means that no rematch is
// needed.
HRESULT importComponentMatches(SfmEngine& engine, IComponent* component)
{
    if (!component)
        return E_INVALIDARG;
    engine.matching.refilterPairs.setSize(0);
    TrackPoint* points = nullptr;
    std::int32_t pointCount = 0;
    CameraRecord* records = nullptr;
    std::int32_t recordCount = 0;
    InputTag* tags = nullptr;
    std::int32_t tagCount = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&points, &pointCount));
    VM_RETURN_IF_FAILED(component->getCameras(&records, &recordCount));
    VM_RETURN_IF_FAILED(component->getInputTags(&tags, &tagCount));
    if (recordCount != tagCount || recordCount < 0 || pointCount < 0)
        return E_INVALIDARG;
    const std::uint32_t cameraCount = std::uint32_t(recordCount);

    std::uint64_t featureTotal = 0;
    IUnknown* bound = nullptr;
    bool found = false;
    bool mixed = false;
    findBoundComponent(engine, records, cameraCount, &featureTotal, &bound, &found, &mixed);
    if (cameraCount == 0 || !found)
        return S_FALSE; // nothing of the component is in the run
    IUnknown* self = static_cast<IUnknown*>(component);
    // All cameras found share one binding other than this component, so the runComponent test in
    // importPointMatches would pass over every pair; the work is skipped.
    if (!mixed && bound != self)
        return S_OK;

    FeatureIdMap map;
    // The total covers every feature that can be entered, so the map is sized in advance. When it
    // is 0 no table is made, and find() answers null.
    if (featureTotal)
        VM_RETURN_IF_FAILED(map.create(featureTotal));
    CountedBuffer<SfmCamera*> cameraMap;
    VM_RETURN_IF_FAILED(cameraMap.reallocateFilled(cameraCount, 0));
    bool rematch = engine.settings.forceComponentRematch != 0;
    std::uint32_t entered = 0;
    VM_RETURN_IF_FAILED(enterComponentCameras(engine, records, tags, cameraCount, map, cameraMap, &rematch, &entered));
    if (cameraCount == 0 || entered == 0)
        return S_FALSE;
    VM_RETURN_IF_FAILED(importPointMatches(engine, points, pointCount, cameraCount, map, cameraMap, self, &rematch));
    return rematch ? S_FALSE : S_OK;
}

// Gives each camera bound to this component a match group of its own, its index with the top bit
// set: camera 5 gets 0x80000005. Cameras bound elsewhere keep their group.
HRESULT markComponentCameras(SfmEngine& engine, IComponent* component)
{
    if (!component)
        return E_INVALIDARG;
    CameraRecord* records = nullptr;
    std::int32_t recordCount = 0;
    VM_RETURN_IF_FAILED(component->getCameras(&records, &recordCount));
    IUnknown* self = static_cast<IUnknown*>(component);
    for (std::int32_t i = 0; i < recordCount; ++i) {
        SfmCamera* w = engineCameraOf(engine, records[i]);
        if (w && w->runComponent == self)
            w->matchGroup = w->cameraIndex | kOwnMatchGroup;
    }
    // Only the mark is removed; the pairs stay listed in refilterPairs until the next import
    // empties it.
    for (std::uint64_t i = 0; i < engine.matching.refilterPairs.size(); ++i)
        engine.matching.refilterPairs.data()[i]->flags &= ~kPairImported;
    engine.mergeFirst = 1;
    return S_OK;
}

HRESULT SfmEngine::importComponentMatches(IComponent* component)
{
    return ::vm::importComponentMatches(*this, component);
}

HRESULT SfmEngine::markComponentCameras(IComponent* component) { return ::vm::markComponentCameras(*this, component); }

} // namespace vm
