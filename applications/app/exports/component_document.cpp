/*
 * Builds a new component that holds a chosen subset of another one's cameras, and wraps it in an
 * object that can save it to a stream. The camera list first becomes a map from old to new camera
 * index; that map decides which points and observations stay and gives the copies their new
 * numbers. Counting comes before creation because createComponent takes the sizes up front, and
 * the copy then fills the arrays which the new component hands out. The counting pass and the
 * copying pass must therefore apply the same tests.
 */
#include "applications/app/exports/component_document.h"

#include "applications/core/base/out_of_memory.h"

#include <cstring>
#include <limits>

namespace vm {

namespace {

// Keeps the finished component alive through its holder. GetComponent lends the pointer without
// adding a reference, so a caller that outlives this object has to retain it.
class ComponentDocument final : public ComObject<ComponentDocument, IComponentDocument> {
public:
    HRESULT init(IComponent* component)
    {
        component_.retain(component);
        return S_OK;
    }
    IComponent* GetComponent() override { return component_.get(); }
    HRESULT Save(IStream* stream) override { return stream ? component_->saveToStream(stream) : E_POINTER; }

private:
    Holder<IComponent> component_;
};

// Marks a camera that is left out. New indices run up to count - 1, so the largest 32-bit value
// can never be one of them.
constexpr std::uint32_t kNotExported = std::numeric_limits<std::uint32_t>::max();

// The points of one array that stay and their observations of exported
// cameras.
struct KeptPoints {
    // Indices into the source array in ascending order. A point's place in this list is its index
    // in the new array.
    std::vector<std::uint32_t> points;
    // The sum over the kept points, in 64 bits because it adds up many 32-bit counts.
    std::uint64_t observations = 0;
};

// With a map of {0, kNotExported, 1}, a point seen by cameras 1 and 2 stays with one observation,
// a point seen only by camera 1 goes, and a point with an observation count of 0 stays with none.
KeptPoints keptPoints(const TrackPoint* points, std::int32_t count, const std::vector<std::uint32_t>& map)
{
    KeptPoints kept;
    for (std::int32_t p = 0; p < count; ++p) {
        const TrackPoint& point = points[p];
        std::uint32_t remaining = 0;
        // A null observation array ends the loop at once. If the point still claims a count above
        // 0 it ends with nothing remaining and is dropped.
        for (std::uint32_t k = 0; k < point.observationCount && point.observations; ++k) {
            const std::uint32_t camera = point.observations[k].cameraIndex;
            if (camera < map.size() && map[camera] != kNotExported)
                ++remaining;
        }
        if (remaining || point.observationCount == 0) {
            kept.points.push_back(static_cast<std::uint32_t>(p));
            kept.observations += remaining;
        }
    }
    return kept;
}

// Copies the kept points into `target` with their observations from
// `next` on, cameras renumbered; returns the position after them.
PointObservation* copyPoints(const TrackPoint* source, const KeptPoints& kept, const std::vector<std::uint32_t>& map,
                             TrackPoint* target, PointObservation* next, bool reference)
{
    for (std::size_t i = 0; i < kept.points.size(); ++i) {
        const TrackPoint& from = source[kept.points[i]];
        TrackPoint& to = target[i];
        std::memcpy(to.position, from.position, sizeof to.position);
        to.colour = from.colour;
        to.pointFlags = from.pointFlags;
        // Dropped points shift the later ones, so a reference point with a non-negative index gets
        // its new place: if point 1 of three goes, point 2 becomes 1. Negative values and those of
        // tie points are copied unchanged.
        to.referenceIndex = reference && from.referenceIndex >= 0 ? static_cast<std::int32_t>(i) : from.referenceIndex;
        // All points share one observation block, and each takes the next free stretch of it. A
        // point without observations still gets the current position, with a count of 0.
        to.observations = next;
        std::uint32_t n = 0;
        for (std::uint32_t k = 0; k < from.observationCount && from.observations; ++k) {
            PointObservation observation = from.observations[k];
            // The same test as in keptPoints. If the two differed, more observations could be
            // written than the block was created for.
            if (observation.cameraIndex >= map.size() || map[observation.cameraIndex] == kNotExported)
                continue;
            observation.cameraIndex = map[observation.cameraIndex];
            next[n++] = observation;
        }
        to.observationCount = n;
        next += n;
    }
    return next;
}

} // namespace

// Any failure returns at once with `*out` still null, and the holder releases a document that is
// only partly filled.
HRESULT buildComponentDocument(IComponent* component, const std::vector<Holder<IComponent>>& added, std::uint32_t count,
                               const std::uint32_t* cameras, IProgressReportCallback* progress,
                               IComponentDocument** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!component && !added.empty())
        component = added.front().get();
    if (!component || (count && !cameras))
        return E_INVALIDARG;
    const std::uint32_t total = component->getCameraCount();
    std::vector<std::uint32_t> map;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        map.assign(total, kNotExported);
        return S_OK;
    }));
    for (std::uint32_t i = 0; i < count; ++i) {
        // The range test has to come first because it guards the map lookup. For cameras {4, 1} of
        // 5, map[4] becomes 0 and map[1] becomes 1; listing 4 again would find its entry taken.
        if (cameras[i] >= total || map[cameras[i]] != kNotExported)
            return E_INVALIDARG;
        map[cameras[i]] = i;
    }
    TrackPoint* points = nullptr;
    TrackPoint* references = nullptr;
    std::int32_t pointCount = 0, referenceCount = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&points, &pointCount));
    VM_RETURN_IF_FAILED(component->getReferencePoints(&references, &referenceCount));
    KeptPoints keptTies, keptReferences;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // A null array counts as empty, whatever count came with it.
        keptTies = keptPoints(points, points ? pointCount : 0, map);
        keptReferences = keptPoints(references, references ? referenceCount : 0, map);
        return S_OK;
    }));
    Holder<IInputRecordTable> table;
    VM_RETURN_IF_FAILED(component->getInputRecordTable(table.put()));
    GUID runId{};
    VM_RETURN_IF_FAILED(component->getRunId(&runId));
    Holder<IComponent> document;
    // Tie points and reference points are sized separately, but their observations are added up
    // because both kinds share one block.
    VM_RETURN_IF_FAILED(createComponent(
        runId, component->getCameraModelCode(), count, keptTies.points.size(), keptReferences.points.size(),
        keptTies.observations + keptReferences.observations, table.get(), document.put()));
    CameraRecord* sourceCameras = nullptr;
    std::int32_t cameraRecords = 0;
    VM_RETURN_IF_FAILED(component->getCameras(&sourceCameras, &cameraRecords));
    InputTag* sourceTags = nullptr;
    InputTag* targetTags = nullptr;
    std::int32_t tagCount = 0, targetTagCount = 0;
    // Tags are optional. They are copied when both components hand out an array of exactly the
    // expected length; otherwise the build goes on without them.
    const bool tags = SUCCEEDED(component->getInputTags(&sourceTags, &tagCount)) && sourceTags &&
                      tagCount == static_cast<std::int32_t>(total) &&
                      SUCCEEDED(document->getInputTags(&targetTags, &targetTagCount)) && targetTags &&
                      targetTagCount == static_cast<std::int32_t>(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        CameraRecord camera{};
        VM_RETURN_IF_FAILED(component->getCamera(cameras[i], &camera));
        VM_RETURN_IF_FAILED(document->setCamera(i, camera));
        if (tags)
            targetTags[i] = sourceTags[cameras[i]];
        // The cameras take `count` of the count + 1 steps and the last one is reported at the end.
        // The callback's result is dropped, so it cannot stop the build.
        if (progress)
            (void)progress->ReportProgress(i + 1, count + 1);
    }
    TrackPoint* targetPoints = nullptr;
    TrackPoint* targetReferences = nullptr;
    PointObservation* observations = nullptr;
    std::int32_t n = 0;
    VM_RETURN_IF_FAILED(document->getPoints(&targetPoints, &n));
    VM_RETURN_IF_FAILED(document->getReferencePoints(&targetReferences, &n));
    VM_RETURN_IF_FAILED(document->getObservations(&observations, &n));
    // Tie points go first, and the returned position is where the observations of the reference
    // points begin: after 10 tie observations they start at element 10.
    PointObservation* next = copyPoints(points, keptTies, map, targetPoints, observations, false);
    copyPoints(references, keptReferences, map, targetReferences, next, true);
    // The component's frame and identity.
    if (const double* origin = component->getOrigin())
        document->setOrigin(origin);
    document->setSceneScale(component->getSceneScale());
    if (const double* rotation = component->getGeoRotation())
        document->setGeoRotation(rotation);
    if (const SimilarityTransform* similarity = component->getSimilarity())
        document->setSimilarity(*similarity);
    document->setFlags(component->getFlags());
    GUID id{};
    // Unlike the run id, an id that cannot be read does not fail the build.
    if (SUCCEEDED(component->getId(&id)))
        document->setId(id);
    if (progress)
        (void)progress->ReportProgress(count + 1, count + 1);
    return createObject<IComponentDocument, ComponentDocument>(out, document.get());
}

} // namespace vm
