// Built with -frounding-math: the snapping runs under round-down.
#include "applications/mvs/fusion/sample_pyramid_build.h"

#include "applications/core/math/round_down_scope.h"
#include "applications/core/tasks/parallel.h"
#include "applications/mvs/fusion/paged_array.h"
#include "applications/mvs/fusion/point_hash_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace vm {

namespace {

// The lattice centre of a lane: (floor((v - o) / s) + 0.5) s + o.
float snap(float v, float o, float s) { return (std::floor((v - o) / s) + 0.5f) * s + o; }

// Representatives a thread takes at a time while merging a level.
constexpr std::uint32_t kRepresentativeChunk = 256;

// One worker's per-image state while merging a level.
struct WorkerImages {
    // Pairs per image that this worker found in the current level. mergeObservations zeroes it at
    // each level and appendImageLists sums it over the workers.
    GrowableArray<std::uint32_t> counts;
    // The stamp of the last chain in which this worker met the image. An entry equal to the
    // current stamp means that kept holds a record of the present chain.
    GrowableArray<std::uint32_t> stamps;
    // The record that stays for an image in the current chain. It is meaningful only while the
    // image's stamp matches, so it is never cleared.
    GrowableArray<PointObservation*> kept;
    std::uint32_t stamp = 0;
};

// Builds the levels one after another, each from the representatives of the level before. A level
// snaps its points, merges the observations of each cell, reserves the pair slots of each image
// and fills them. The three paged arrays grow across all levels, and assemble cuts them apart
// again by the descriptors' counts.
class PyramidBuilder {
public:
    PyramidBuilder(SampleCollector& c) : c_(c), cameras_(c.cameraCount()) {}

    // Fails before touching any point if the base cell is unusable: snap divides by a spacing
    // derived from it, so zero must not get through.
    HRESULT run(SamplePyramid& out)
    {
        const GridAnchor& anchor = c_.anchor();
        const float base = anchor.baseCell.x;
        if (!(std::isfinite(base) && base > 0.0f))
            return E_INVALIDARG;
        // The input: the accepted points in accumulator and list order, the
        // collector's sequence whatever its team.
        GrowableArray<FusedPoint*> input;
        for (std::uint32_t a = 0; a < c_.accumulatorCount(); ++a) {
            for (FusedPoint* p = c_.accumulator(a).acceptedHead; p; p = p->link)
                VM_RETURN_IF_FAILED(input.push(p));
        }
        const int team = c_.team().size();
        workers_.reset(new (std::nothrow) WorkerImages[std::size_t(team)]);
        if (!workers_)
            return E_OUTOFMEMORY;
        // Stamps are zeroed once, not per level, because the worker's counter keeps rising through
        // all levels and its first used value is 1. Counts need no start value here, as every
        // level resets them.
        for (int w = 0; w < team; ++w) {
            VM_RETURN_IF_FAILED(workers_[w].counts.setSize(cameras_));
            VM_RETURN_IF_FAILED(workers_[w].stamps.setSize(cameras_));
            VM_RETURN_IF_FAILED(workers_[w].kept.setSize(cameras_));
            for (std::uint32_t i = 0; i < cameras_; ++i)
                workers_[w].stamps[i] = 0;
        }
        team_ = team;
        slots_.reset(new (std::nothrow) std::uint32_t[cameras_ ? cameras_ : 1]);
        if (!slots_)
            return E_OUTOFMEMORY;
        // About one bucket for eight input points, at least 16: 8000 points ask for 1000 buckets.
        // Later levels have no more points than the first, so the size serves them too.
        VM_RETURN_IF_FAILED(table_.init(std::max<std::uint64_t>(input.size() / 8, 16)));

        PyramidLevelDescriptor levels[kPyramidLevels] = {};
        // A base cell of 8 gives spacings of 0.125, 0.5 and 2.
        float spacing = base / 64.0f;
        GrowableArray<FusedPoint*> reps;
        for (std::uint32_t level = 0; level < kPyramidLevels; ++level) {
            VM_RETURN_IF_FAILED(buildLevel(input, reps, spacing, levels[level]));
            if (c_.progress())
                VM_RETURN_IF_FAILED(c_.progress()->ReportProgress(level, kPyramidLevels));
            // The next input: this level's representatives, newest first.
            VM_RETURN_IF_FAILED(input.setSize(reps.size()));
            // Reversing the order matters because the first point in a cell becomes its
            // representative: of a, b, c in reps, c now has first claim on its cell in the next
            // level.
            for (std::uint64_t i = 0; i < reps.size(); ++i)
                input[i] = reps[reps.size() - 1 - i];
            spacing *= 4.0f;
        }
        return assemble(levels, out);
    }

private:
    // The steps depend on each other: the merge needs the chains of the snapping, the lists need
    // the merge's counts, and the samples need the slots set while the lists are made.
    HRESULT buildLevel(const GrowableArray<FusedPoint*>& input, GrowableArray<FusedPoint*>& reps, float s,
                       PyramidLevelDescriptor& level)
    {
        VM_RETURN_IF_FAILED(snapRepresentatives(input, reps, s));
        // One thread per started chunk, up to the team: 600 representatives on a team of 8 give
        // (600 + 255) / 256 = 3 threads.
        const ParallelTeam threads(std::int64_t(
            std::min<std::uint64_t>(team_, (reps.size() + kRepresentativeChunk - 1) / kRepresentativeChunk)));
        VM_RETURN_IF_FAILED(mergeObservations(reps, threads));
        const std::uint64_t firstList = lists_.size();
        std::uint64_t running = 0;
        VM_RETURN_IF_FAILED(appendImageLists(&running));
        VM_RETURN_IF_FAILED(appendLevelSamples(reps, threads, running));
        // The offset stays 0 until assemble knows the size of the levels before. The list count is
        // a difference because lists_ also holds the earlier levels' lists.
        level = PyramidLevelDescriptor{0, std::uint32_t(reps.size()), std::uint32_t(running),
                                       std::uint32_t(lists_.size() - firstList)};
        return S_OK;
    }

    // The input snapped to the level's lattice of spacing s: the first point
    // in a cell becomes its representative, the others are chained to it.
    HRESULT snapRepresentatives(const GrowableArray<FusedPoint*>& input, GrowableArray<FusedPoint*>& reps, float s)
    {
        const Vector4f& o = c_.anchor().origin;
        // The table is set up anew for each level. An index stored in it refers to reps, which is
        // emptied next, so no entry may outlive its level.
        VM_RETURN_IF_FAILED(table_.init(table_.bucketCount()));
        VM_RETURN_IF_FAILED(reps.setSize(0));
        for (std::uint64_t i = 0; i < input.size(); ++i) {
            FusedPoint* q = input[i];
            // Points of one cell get the same centre from the same floor values, so the centre
            // itself can serve as the key. With s = 0.25 and o = 0, both 0.30 and 0.45 have floor
            // 1 and become 0.375. The last member is only filled in for the search; the index
            // comes from the entry found.
            const PointKey key{snap(q->p.x, o.x, s), snap(q->p.y, o.y, s), snap(q->p.z, o.z, s), 0};
            if (const PointKey* found = table_.find(key)) {
                FusedPoint* rep = reps[found->index];
                // Inserted right behind the representative, so a chain reads representative first,
                // then the others from newest to oldest: A, B, C in one cell become A, C, B.
                q->levelLink = rep->levelLink;
                rep->levelLink = q;
                continue;
            }
            // The index must fit the 32 bits of the table entry and of
            // ObservationPair::pointIndex.
            if (reps.size() >= 0xFFFFFFFFull)
                return E_INVALIDARG;
            // The snapped position replaces the point's own, so the next level snaps this centre
            // and not the original point. With w the representative keeps its own value.
            q->p = {key.x, key.y, key.z, q->p.w};
            q->levelLink = nullptr;
            // Inserted before the push, while reps.size() is still the index that the push will
            // give this point.
            VM_RETURN_IF_FAILED(table_.insert(PointKey{key.x, key.y, key.z, std::uint32_t(reps.size())}));
            VM_RETURN_IF_FAILED(reps.push(q));
        }
        return S_OK;
    }

    // Merges the observations of every chain, one per image, counting each
    // image's observations per worker.
    HRESULT mergeObservations(const GrowableArray<FusedPoint*>& reps, ParallelTeam threads)
    {
        // All workers of the team are cleared, even if fewer threads run at this level, because
        // appendImageLists sums over the whole team and would otherwise add counts of an earlier
        // level.
        for (int w = 0; w < team_; ++w)
            std::fill(workers_[w].counts.data(), workers_[w].counts.data() + cameras_, 0u);
        FirstFailure failure;
        // Which worker takes which chunk depends on timing. That is harmless, since each chain is
        // handled by one worker and only the sums of the counts are used later.
        ParallelChunks chunks(reps.size(), kRepresentativeChunk);
        failure.record(parallelRegion(
            threads, [] { return S_OK; },
            [&](int thread) -> HRESULT {
                RoundDownScope roundDown;
                if (!roundDown.active())
                    failure.record(E_UNEXPECTED);
                WorkerImages& worker = workers_[thread];
                std::uint64_t first = 0, end = 0;
                while (chunks.next(first, end)) {
                    for (std::uint64_t i = first; i < end; ++i) {
                        FusedPoint* rep = reps[i];
                        // A point alone in its cell keeps its list as it is. Each record is
                        // counted, matching the one pair per record that appendLevelSamples
                        // writes.
                        if (!rep->levelLink) {
                            for (PointObservation* ob = rep->observations; ob; ob = ob->next)
                                ++worker.counts[ob->camera];
                            continue;
                        }
                        // A new stamp per chain marks all images as unseen at once, without
                        // clearing an array of camera size for every representative.
                        const std::uint32_t stamp = ++worker.stamp;
                        PointObservation* merged = nullptr;
                        PointObservation** tail = &merged;
                        for (FusedPoint* m = rep; m; m = m->levelLink) {
                            for (PointObservation* ob = m->observations; ob;) {
                                // Read first, because appending the record to the merged list
                                // resets its next pointer.
                                PointObservation* next = ob->next;
                                if (worker.stamps[ob->camera] != stamp) {
                                    worker.stamps[ob->camera] = stamp;
                                    worker.kept[ob->camera] = ob;
                                    ++worker.counts[ob->camera];
                                    ob->next = nullptr;
                                    *tail = ob;
                                    // Appending at the tail keeps the records in the order met,
                                    // with the representative's own in front.
                                    tail = &ob->next;
                                } else {
                                    // A further record of an image already seen adds only its
                                    // multiplicity and is not counted: 3 and 2 become one record
                                    // of 5, which keeps the meanFactor of the first.
                                    worker.kept[ob->camera]->multiplicity += ob->multiplicity;
                                }
                                ob = next;
                            }
                            // The records now hang in the merged list or have been dropped from
                            // it, so the chained point must not refer to them any more.
                            if (m != rep)
                                m->observations = nullptr;
                        }
                        rep->observations = merged;
                        rep->levelLink = nullptr;
                    }
                }
                return S_OK;
            }));
        return failure.result();
    }

    // Lists in image order, and the first free pair slot of each image;
    // `running` ends as the level's pair count.
    HRESULT appendImageLists(std::uint64_t* running)
    {
        // Counts of 3, 0 and 2 give the slots 0, 3 and 3, and lists for the first and third image
        // starting at pairs 0 and 3. An image without observations gets no list.
        for (std::uint32_t cam = 0; cam < cameras_; ++cam) {
            std::uint64_t n = 0;
            for (int w = 0; w < team_; ++w)
                n += workers_[w].counts[cam];
            slots_[cam] = std::uint32_t(*running);
            if (n == 0)
                continue;
            const DepthSampleCamera& v = *c_.depthSamples()->getCamera(cam);
            VM_RETURN_IF_FAILED(growPagedArray(lists_, 1));
            lists_[lists_.size() - 1] = ImageList{v.key, v.cameraIndex, std::uint32_t(*running), std::uint32_t(n)};
            *running += n;
            // Checked after every image, so that the next image's slot, cast to 32 bits above,
            // cannot be cut off.
            if (*running > 0xFFFFFFFFull)
                return E_INVALIDARG;
        }
        return S_OK;
    }

    // The representatives' positions and their observation pairs, each pair
    // in its image's slot. The representatives are cut into one contiguous
    // range per worker; a serial pass over the ranges in index order gives
    // each range its first slot per image, so every image's pairs follow
    // the representatives' order whatever the team and the timing.
    HRESULT appendLevelSamples(const GrowableArray<FusedPoint*>& reps, ParallelTeam threads, std::uint64_t running)
    {
        const std::uint64_t count = reps.size();
        // Where this level starts in the shared arrays. The stored point indices and first pairs
        // stay relative to the level and do not include these bases.
        const std::uint64_t firstPosition = positions_.size();
        const std::uint64_t firstPair = pairs_.size();
        VM_RETURN_IF_FAILED(growPagedArray(positions_, reps.size()));
        VM_RETURN_IF_FAILED(growPagedArray(pairs_, running));
        const std::uint64_t ranges = std::max<std::uint64_t>(
            1, std::min<std::uint64_t>(std::uint64_t(threads.size()), count));
        const std::uint64_t cameras = cameras_ ? cameras_ : 1;
        // A table of one row per range and one column per image. It must start at zero: it first
        // counts the pairs, then holds the next free slot.
        std::unique_ptr<std::uint32_t[]> first(new (std::nothrow) std::uint32_t[ranges * cameras]());
        if (!first)
            return E_OUTOFMEMORY;
        // Ten representatives in 4 ranges begin at 0, 2, 5 and 7 and end at 10. Counting and
        // filling must use the same cut, or the slots would not match the counts.
        auto rangeBegin = [&](std::uint64_t r) { return count * r / ranges; };
        (void)parallelFor(threads, ranges, 1, [&](std::uint64_t r, int) {
            std::uint32_t* n = first.get() + r * cameras;
            for (std::uint64_t i = rangeBegin(r); i < rangeBegin(r + 1); ++i)
                for (const PointObservation* ob = reps[i]->observations; ob; ob = ob->next)
                    ++n[ob->camera];
            return S_OK;
        });
        // Turns counts into first slots: an image starting at slot 5 with counts 2, 0 and 3 gets
        // the starts 5, 7 and 7. It runs between the two parallel passes and needs the complete
        // counts.
        for (std::uint32_t cam = 0; cam < cameras_; ++cam) {
            std::uint32_t slot = slots_[cam];
            for (std::uint64_t r = 0; r < ranges; ++r) {
                const std::uint32_t n = first[r * cameras + cam];
                first[r * cameras + cam] = slot;
                slot += n;
            }
        }
        (void)parallelFor(threads, ranges, 1, [&](std::uint64_t r, int) {
            // The rounding mode belongs to a thread, so each range sets it for the weight products
            // below.
            RoundDownScope roundDown;
            std::uint32_t* slot = first.get() + r * cameras;
            for (std::uint64_t i = rangeBegin(r); i < rangeBegin(r + 1); ++i) {
                const FusedPoint* rep = reps[i];
                positions_[firstPosition + i] = LevelPosition{rep->p.x, rep->p.y, rep->p.z};
                // Needs no lock: a range has its own row of slots, and the slots of different
                // ranges and images do not overlap.
                for (const PointObservation* ob = rep->observations; ob; ob = ob->next)
                    pairs_[firstPair + slot[ob->camera]++] = ObservationPair{std::uint32_t(i),
                                                                             float(ob->multiplicity) * ob->meanFactor};
            }
            return S_OK;
        });
        return S_OK;
    }

    // Lays the levels out one behind another, each as positions, pairs and lists, and fills in the
    // offsets. A level of 10 positions, 20 pairs and 3 lists takes 120 + 160 + 48 = 328 bytes, so
    // a level after it starts 328 bytes later.
    HRESULT assemble(PyramidLevelDescriptor (&levels)[kPyramidLevels], SamplePyramid& out)
    {
        std::uint64_t total = 0;
        for (const PyramidLevelDescriptor& l : levels)
            total += pyramidLevelBytes(l);
        // Offsets are stored in 32 bits, so the whole payload has to stay within that range.
        if (total > 0xFFFFFFFFull)
            return E_INVALIDARG;
        CountedBuffer<std::uint8_t> bytes;
        VM_RETURN_IF_FAILED(bytes.reallocate(total));
        // One byte cursor for the payload and one element cursor per paged array. The latter run
        // on from level to level because the arrays hold all levels in order.
        std::uint64_t at = 0, position = 0, pair = 0, list = 0;
        for (PyramidLevelDescriptor& l : levels) {
            l.offset = std::uint32_t(at);
            positions_.copyOut(position, l.positions, reinterpret_cast<LevelPosition*>(bytes.data() + at));
            at += std::uint64_t(l.positions) * sizeof(LevelPosition);
            pairs_.copyOut(pair, l.pairs, reinterpret_cast<ObservationPair*>(bytes.data() + at));
            at += std::uint64_t(l.pairs) * sizeof(ObservationPair);
            lists_.copyOut(list, l.lists, reinterpret_cast<ImageList*>(bytes.data() + at));
            at += std::uint64_t(l.lists) * sizeof(ImageList);
            position += l.positions;
            pair += l.pairs;
            list += l.lists;
        }
        // The output is written only here, after the last step that can fail.
        out.bytes = std::move(bytes);
        for (std::uint32_t i = 0; i < kPyramidLevels; ++i)
            out.levels[i] = levels[i];
        return S_OK;
    }

    SampleCollector& c_;
    std::uint32_t cameras_;
    int team_ = 1;
    std::unique_ptr<WorkerImages[]> workers_;
    // First pair slot of each image within the current level, set by appendImageLists and read by
    // appendLevelSamples.
    std::unique_ptr<std::uint32_t[]> slots_;
    PointHashSet table_;
    PagedArray<LevelPosition> positions_;
    PagedArray<ObservationPair> pairs_;
    PagedArray<ImageList> lists_;
};

} // namespace

HRESULT buildSamplePyramid(SampleCollector& collector, SamplePyramid& out)
{
    // Declared before the builder, so the mode covers the spacing and all snapping on this thread
    // and is restored only after the builder is gone.
    RoundDownScope roundDown;
    if (!roundDown.active())
        return E_UNEXPECTED;
    PyramidBuilder builder(collector);
    return builder.run(out);
}

} // namespace vm
