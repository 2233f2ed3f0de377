/*
 * Copies the selected cameras of a component, and the points with at least two observations in
 * them, into a new component whose cameras no longer refer to inputs by index. A Builder carries
 * the state through a fixed sequence: bind the source's tables, select and renumber cameras, count
 * what is kept, create the result at those sizes, write the points with unfilled feature entries,
 * fill those entries, then copy the cameras. Filling tries other components that used the same
 * input with the same tag first, and reads images just for cameras still incomplete. Each camera
 * has one contiguous range of the new feature table.
 */
#include "applications/alignment/standalone/standalone_extraction.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/document/component/alignment_component.h"
#include "applications/document/component/input_record_table.h"

#include <cstring>

namespace vm {

namespace {

// Also the value of four 0xFF bytes read as a signed integer, which is how bind marks the whole
// input map as empty.
constexpr std::int32_t kNoCamera = -1;
constexpr std::uint32_t kSourceProgress = 20;
constexpr std::uint32_t kCameraProgress = 8;
constexpr std::uint32_t kCopiedCameraProgress = 7;
constexpr std::int32_t kStandaloneRunRecordVersion = 1;

// State of one source camera, selected or not, indexed by its number in the source component. It
// starts out zeroed.
struct SourceCamera {
    // Start of the camera's range in the new feature table, set by the running sum in countPoints.
    std::uint64_t first;
    // Length of that range. countPoints resets it to 0 after the running sum and writePoints
    // counts it up again, so it can be relied on only after writePoints.
    std::uint64_t count;
    // Entries filled so far; when it equals `count`, the camera's image is not examined.
    std::uint64_t filled;
    // Meaningful only when `selected` is set; otherwise it stays 0.
    std::uint32_t newIndex;
    bool selected;
};

// State of a single extraction. The methods rely on fields set by earlier ones and are meant to
// run once, in the order extractStandaloneComponent calls them. The raw pointers refer to tables
// of the source or the result and own nothing.
struct Builder {
    // Held by reference, so the context has to outlive the builder.
    const StandaloneContext& context;
    IComponent* component;
    CameraRecord* cameras = nullptr;
    std::uint32_t cameraCount = 0;
    // One tag per camera, in the order of `cameras`.
    InputTag* tags = nullptr;
    TrackPoint* points = nullptr;
    std::uint32_t pointCount = 0;
    CountedBuffer<SourceCamera> perCamera;
    // When two selected cameras use the same input, the later one holds the slot.
    CountedBuffer<std::int32_t> inputMap; // input -> selected source camera
    std::uint32_t inputCount = 0;
    CountedBuffer<std::uint32_t> selected; // source camera of each new camera
    std::uint32_t selectedCount = 0;
    std::uint32_t keptPoints = 0;
    std::uint64_t keptObservations = 0;
    // Highest feature index among the kept observations; it sizes the lookup arrays used by
    // copyFromSource.
    std::uint32_t largestFeature = 0;
    // The distinct group names of the selected cameras' inputs, in
    // first-seen order; held by the inputs.
    CountedBuffer<const char16_t*> groupNames;
    std::uint32_t groupNameCount = 0;

    // The result.
    Holder<IComponent> result;
    Holder<IAlignmentComponentSetup> setup;
    // Points into the result's feature reader, as `descriptors` does. The two run in parallel: the
    // descriptor of entry e starts at byte e * 48.
    FeatureTableEntry* entries = nullptr;
    std::uint8_t* descriptors = nullptr;

    Builder(const StandaloneContext& c, IComponent* source) : context(c), component(source) {}

    // An observation may name a camera beyond the table; the bounds test makes it count as not
    // selected.
    bool selectedCamera(std::uint32_t c) const { return c < cameraCount && perCamera[c].selected; }

    HRESULT bind();
    HRESULT select(std::uint32_t count, const std::uint32_t* indexes);
    void countPoints();
    HRESULT build();
    HRESULT collectGroupNames();
    // The position of the input's group name among the component's image
    // names (after the paths), or -1.
    std::int32_t groupIndexOf(ISfmInput* input) const;
    HRESULT writePoints();
    HRESULT copyFromSource(IComponent* source, CountedBuffer<std::uint32_t>& stamps,
                           CountedBuffer<const FeatureTableEntry*>& keypoints, std::uint32_t& stamp, bool& any,
                           IProgressReportCallback* progress, std::uint32_t& done, std::uint32_t total);
    HRESULT checkImages(IProgressReportCallback* progress, std::uint32_t& done, std::uint32_t total,
                        StandaloneSummary& summary);
    HRESULT copyCameras();
};

HRESULT Builder::bind()
{
    std::int32_t n = 0;
    VM_RETURN_IF_FAILED(component->getCameras(&cameras, &n));
    // A null table or a count of zero or less is read as no cameras, not as an error.
    cameraCount = cameras && n > 0 ? static_cast<std::uint32_t>(n) : 0;
    std::int32_t tagCount = 0;
    VM_RETURN_IF_FAILED(component->getInputTags(&tags, &tagCount));
    // Tags are later looked up by camera number, so a tag table of another length is refused here.
    if (tagCount < 0 || static_cast<std::uint32_t>(tagCount) != cameraCount || (cameraCount > 0 && !tags))
        return E_UNEXPECTED;
    std::int32_t p = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&points, &p));
    pointCount = points && p > 0 ? static_cast<std::uint32_t>(p) : 0;
    // The zero fill leaves each camera unselected, with an empty range and nothing filled.
    VM_RETURN_IF_FAILED(perCamera.reallocateFilled(cameraCount, 0));
    inputCount = context.frontEnd->getInputCount();
    VM_RETURN_IF_FAILED(inputMap.reallocateFilled(inputCount, 0xFF));
    // Sized for the case that all cameras are selected.
    return selected.reallocate(cameraCount);
}

HRESULT Builder::select(std::uint32_t count, const std::uint32_t* indexes)
{
    // Null `indexes` selects all cameras, whatever `count` says. In a given list, numbers beyond
    // the table are ignored and repeated ones have no further effect.
    if (!indexes) {
        for (std::uint32_t i = 0; i < cameraCount; ++i)
            perCamera[i].selected = true;
    } else {
        for (std::uint32_t k = 0; k < count; ++k)
            if (indexes[k] < cameraCount)
                perCamera[indexes[k]].selected = true;
    }
    // New numbers follow the source's order, not that of `indexes`: the list {5, 2} makes camera 2
    // the new camera 0 and camera 5 the new camera 1.
    for (std::uint32_t i = 0; i < cameraCount; ++i) {
        if (!perCamera[i].selected)
            continue;
        perCamera[i].newIndex = selectedCount;
        selected[selectedCount++] = i;
        // A camera without a known input (a standalone source's -1, or a
        // damaged record) takes no part in the input map.
        if (cameras[i].inputIndex < inputCount)
            inputMap[cameras[i].inputIndex] = static_cast<std::int32_t>(i);
    }
    return S_OK;
}

// First of two passes over the points. It yields the totals that build allocates by and the ranges
// that writePoints fills.
void Builder::countPoints()
{
    for (std::uint32_t i = 0; i < pointCount; ++i) {
        const TrackPoint& p = points[i];
        if (!p.observations)
            continue;
        // The observations are tallied before any total is touched, so a rejected point leaves no
        // trace in the counts. The tally is of observations, not of distinct cameras.
        std::uint32_t seen = 0;
        for (std::uint32_t o = 0; o < p.observationCount; ++o)
            seen += selectedCamera(p.observations[o].cameraIndex) ? 1 : 0;
        if (seen < 2)
            continue;
        ++keptPoints;
        for (std::uint32_t o = 0; o < p.observationCount; ++o) {
            const PointObservation& obs = p.observations[o];
            if (!selectedCamera(obs.cameraIndex))
                continue;
            ++perCamera[obs.cameraIndex].count;
            ++keptObservations;
            if (obs.featureIndex > largestFeature)
                largestFeature = obs.featureIndex;
        }
    }
    // Turns the counts into range starts: counts of 3, 0 and 2 give starts of 0, 3 and 3. Each
    // count then returns to 0 to serve as the write position in writePoints.
    std::uint64_t running = 0;
    for (std::uint32_t c = 0; c < cameraCount; ++c) {
        perCamera[c].first = running;
        running += perCamera[c].count;
        perCamera[c].count = 0;
    }
}

HRESULT Builder::build()
{
    // Observation counts and the group records' ranges are signed 32-bit values, so a larger table
    // could not be described.
    if (keptObservations > 0x7FFFFFFFu)
        return E_INVALIDARG;
    // The run record of the source with its version set to the standalone
    // one.
    std::uint8_t record[kInputRecordSize] = {};
    Holder<IInputRecordTable> sourceTable;
    // A source without a run record is accepted; the record then stays zero apart from the
    // version, which takes its first four bytes.
    if (SUCCEEDED(component->getInputRecordTable(sourceTable.put())) && sourceTable && sourceTable->getRecord())
        std::memcpy(record, sourceTable->getRecord(), sizeof record);
    const std::int32_t version = kStandaloneRunRecordVersion;
    std::memcpy(record, &version, sizeof version);
    Holder<IInputRecordTable> table;
    VM_RETURN_IF_FAILED(createInputRecordTableWith(table.put(), record));

    // Has to come before the setup call, because the number of group names is part of the text
    // count passed there.
    VM_RETURN_IF_FAILED(collectGroupNames());
    VM_RETURN_IF_FAILED(createAlignmentComponent(result.put()));
    VM_RETURN_IF_FAILED(result.queryTo(setup));
    VM_RETURN_IF_FAILED(setup->setupAlignmentComponent(component->getCameraModelCode(), selectedCount, keptPoints, 0,
                                                       static_cast<std::uint32_t>(keptObservations), 0,
                                                       selectedCount + groupNameCount, table.get()));
    Holder<IFeatureDataReader> features;
    VM_RETURN_IF_FAILED(createEmptyFeatureDataReader(features.put(), keptObservations));
    FeatureKeypoint* keypoints = nullptr;
    std::uint64_t count = 0;
    std::int32_t descriptorSize = 0;
    VM_RETURN_IF_FAILED(features->getFeatureData(&keypoints, &descriptors, &count, &descriptorSize));
    // Entries and descriptors are later written by offset, up to `keptObservations` of them at 48
    // bytes per descriptor, so a reader of another size must not get through.
    if (count != keptObservations || descriptorSize != static_cast<std::int32_t>(kFeatureDescriptorBytes))
        return E_UNEXPECTED;
    entries = reinterpret_cast<FeatureTableEntry*>(keypoints);
    // `features` is released on return while `entries` and `descriptors` are still in use, so from
    // here on they depend on the component keeping the reader.
    setup->setFeatureDataReader(features.get());

    if (const double* origin = component->getOrigin())
        result->setOrigin(origin);
    if (const double* rotation = component->getGeoRotation())
        result->setGeoRotation(rotation);
    result->setFlags(component->getFlags());
    if (const SimilarityTransform* similarity = component->getSimilarity())
        result->setSimilarity(*similarity);

    // The image names: the path of each selected camera's input, then the
    // group names.
    for (std::uint32_t k = 0; k < selectedCount; ++k) {
        const CameraRecord& camera = cameras[selected[k]];
        // A camera without a usable input still gets a text, an empty one, so that text k belongs
        // to camera k and the group names start at `selectedCount`.
        const char16_t* path = u"";
        Holder<ISfmInput> input;
        if (camera.inputIndex < inputCount && SUCCEEDED(context.frontEnd->getInput(camera.inputIndex, input.put())) &&
            input && input->getPath())
            path = input->getPath();
        VM_RETURN_IF_FAILED(setup->setRunText(k, path));
    }
    for (std::uint32_t j = 0; j < groupNameCount; ++j)
        VM_RETURN_IF_FAILED(setup->setRunText(selectedCount + j, groupNames[j]));
    return S_OK;
}

HRESULT Builder::collectGroupNames()
{
    // Each camera adds at most one name, so this size is enough.
    VM_RETURN_IF_FAILED(groupNames.reallocate(selectedCount));
    groupNameCount = 0;
    for (std::uint32_t k = 0; k < selectedCount; ++k) {
        const CameraRecord& camera = cameras[selected[k]];
        Holder<ISfmInput> input;
        if (camera.inputIndex >= inputCount || FAILED(context.frontEnd->getInput(camera.inputIndex, input.put())) ||
            !input)
            continue;
        const char16_t* name = input->getLabel();
        // Empty labels mean no group. The pointer is stored, not the text, so it must stay valid
        // after this local `input` is released, until build and checkImages have used it.
        if (name && *name && findInputGroupIndex(groupNames.data(), groupNameCount, name) < 0)
            groupNames[groupNameCount++] = name;
    }
    return S_OK;
}

std::int32_t Builder::groupIndexOf(ISfmInput* input) const
{
    const char16_t* name = input ? input->getLabel() : nullptr;
    if (!name || !*name)
        return -1;
    const std::int32_t j = findInputGroupIndex(groupNames.data(), groupNameCount, name);
    // Group names follow the paths: with 3 selected cameras and 2 groups, texts 0 to 2 are paths
    // and 3 to 4 are groups, so the second group gives 4.
    return j < 0 ? -1 : static_cast<std::int32_t>(selectedCount) + j;
}

// Second pass over the points. Its test for keeping a point must stay the same as the one in
// countPoints; if it kept more, the writes would run past the tables that build sized.
HRESULT Builder::writePoints()
{
    TrackPoint* out = nullptr;
    std::int32_t outCount = 0;
    VM_RETURN_IF_FAILED(result->getPoints(&out, &outCount));
    PointObservation* observations = nullptr;
    std::int32_t observationCount = 0;
    VM_RETURN_IF_FAILED(result->getObservations(&observations, &observationCount));
    // A negative count becomes a huge unsigned number in these casts and is refused as well.
    if (static_cast<std::uint32_t>(outCount) != keptPoints ||
        static_cast<std::uint64_t>(observationCount) != keptObservations)
        return E_UNEXPECTED;
    std::uint32_t next = 0;
    std::uint64_t nextObservation = 0;
    for (std::uint32_t i = 0; i < pointCount; ++i) {
        const TrackPoint& p = points[i];
        if (!p.observations)
            continue;
        std::uint32_t seen = 0;
        for (std::uint32_t o = 0; o < p.observationCount; ++o)
            seen += selectedCamera(p.observations[o].cameraIndex) ? 1 : 0;
        if (seen < 2)
            continue;
        TrackPoint& q = out[next++];
        std::memcpy(q.position, p.position, sizeof q.position);
        q.colour = p.colour;
        q.pointFlags = p.pointFlags;
        q.referenceIndex = -1;
        q.observationCount = seen;
        // A point's observations form one slice of the shared array: a first point with 3
        // observations starts at 0 and the next one at 3.
        q.observations = observations + nextObservation;
        for (std::uint32_t o = 0; o < p.observationCount; ++o) {
            const PointObservation& obs = p.observations[o];
            if (!selectedCamera(obs.cameraIndex))
                continue;
            SourceCamera& camera = perCamera[obs.cameraIndex];
            observations[nextObservation++] = {camera.newIndex, obs.featureIndex, obs.x, obs.y};
            // A camera whose range starts at 3 gets entries 3, 4 and so on, in the order of the
            // kept points. After the loop `count` is the full length again.
            FeatureTableEntry& entry = entries[camera.first + camera.count++];
            // Index and position are set now because the later steps find and verify the feature
            // by them. The negative scale marks the rest as still to be filled.
            entry = FeatureTableEntry{0, obs.featureIndex, kUnfilledFeatureScale, obs.x, obs.y, 0};
        }
    }
    return S_OK;
}

// Fills entries from another component's stored features. A source is only a shortcut: one that is
// null, unreadable or without a matching camera returns S_OK and leaves the entries for other
// sources or checkImages. A failure comes back only from the progress sink.
HRESULT Builder::copyFromSource(IComponent* source, CountedBuffer<std::uint32_t>& stamps,
                                CountedBuffer<const FeatureTableEntry*>& keypoints, std::uint32_t& stamp, bool& any,
                                IProgressReportCallback* progress, std::uint32_t& done, std::uint32_t total)
{
    any = false;
    if (!source)
        return S_OK;
    CameraRecord* sourceCameras = nullptr;
    std::int32_t n = 0;
    InputTag* sourceTags = nullptr;
    std::int32_t tagCount = 0;
    if (FAILED(source->getCameras(&sourceCameras, &n)) || !sourceCameras || n <= 0 ||
        FAILED(source->getInputTags(&sourceTags, &tagCount)) || !sourceTags || tagCount != n)
        return S_OK;
    Holder<IAlignmentComponent> stored;
    if (FAILED(source->QueryInterface(iidOf<IAlignmentComponent>(), reinterpret_cast<void**>(stored.put()))) ||
        !stored)
        return S_OK;
    // Source camera j matches new camera i when it uses i's input with the
    // same feature tag.
    auto matchOf = [&](std::uint32_t j) -> std::int32_t {
        // The input map holds selected cameras only, so a match is also one that is wanted.
        // checkImages uses the tag's bytes as detector settings, which is why they must be
        // identical here.
        const std::uint32_t input = sourceCameras[j].inputIndex;
        if (input >= inputCount || inputMap[input] == kNoCamera)
            return kNoCamera;
        const std::int32_t i = inputMap[input];
        return std::memcmp(&tags[i], &sourceTags[j], sizeof(InputTag)) == 0 ? i : kNoCamera;
    };
    // Looks for one match before the feature data is requested, so a source that shares no camera
    // ends here.
    bool matched = false;
    for (std::uint32_t j = 0; j < static_cast<std::uint32_t>(n) && !matched; ++j)
        matched = matchOf(j) != kNoCamera;
    if (!matched)
        return S_OK;
    Holder<IFeatureDataReader> reader;
    if (FAILED(stored->getFeatureDataReader(reader.put())) || !reader)
        return S_OK;
    FeatureKeypoint* sourceKeypoints = nullptr;
    std::uint8_t* sourceDescriptors = nullptr;
    std::uint64_t sourceCount = 0;
    std::int32_t descriptorSize = 0;
    if (FAILED(reader->getFeatureData(&sourceKeypoints, &sourceDescriptors, &sourceCount, &descriptorSize)) ||
        descriptorSize != static_cast<std::int32_t>(kFeatureDescriptorBytes) || !sourceKeypoints)
        return S_OK;
    any = true;
    const auto* sourceEntries = reinterpret_cast<const FeatureTableEntry*>(sourceKeypoints);
    for (std::uint32_t j = 0; j < static_cast<std::uint32_t>(n); ++j) {
        const std::int32_t i = matchOf(j);
        if (i == kNoCamera)
            continue;
        GroupRecord* group = nullptr;
        if (FAILED(stored->getGroupRecord(j, &group)) || !group)
            continue;
        // The source camera's range of the source's table, checked against
        // that table.
        const std::uint64_t first = static_cast<std::uint32_t>(group->first);
        const std::uint64_t count = static_cast<std::uint32_t>(group->second);
        // Compared by subtraction so that no sum is needed: with 100 entries, a range starting at
        // 90 may hold 10 but not 11. A camera with a bad range is skipped and the others go on.
        if (first > sourceCount || count > sourceCount - first)
            continue;
        // A new stamp makes the marks of the previous camera stale without clearing the array. The
        // first stamp used is 1, so the initial zeros do not match.
        ++stamp;
        for (std::uint64_t k = first; k < first + count; ++k) {
            const std::uint32_t f = sourceEntries[k].featureIndex;
            // Indexes beyond the array exceed every kept feature and cannot be asked for. If an
            // index occurs twice in the range, the later entry is used.
            if (f < stamps.size()) {
                stamps[f] = stamp;
                keypoints[f] = &sourceEntries[k];
            }
        }
        SourceCamera& camera = perCamera[static_cast<std::uint32_t>(i)];
        for (std::uint64_t e = camera.first; e < camera.first + camera.count; ++e) {
            FeatureTableEntry& entry = entries[e];
            const std::uint32_t f = entry.featureIndex;
            // Skips features this source camera lacks, and entries already filled by an earlier
            // source.
            if (f >= stamps.size() || stamps[f] != stamp || !(entry.scale < 0.0f))
                continue;
            const FeatureTableEntry& from = *keypoints[f];
            // The same index is not enough: the position must be identical too, or the entry stays
            // unfilled for the image check.
            if (from.x != entry.x || from.y != entry.y)
                continue;
            entry.colour = from.colour;
            entry.scale = from.scale;
            entry.scanValue = from.scanValue;
            // The pointer difference gives the entry's number in the source table, and with it the
            // descriptor: entry 7 starts at byte 336.
            std::memcpy(descriptors + e * kFeatureDescriptorBytes,
                        sourceDescriptors + static_cast<std::uint64_t>(&from - sourceEntries) * kFeatureDescriptorBytes,
                        kFeatureDescriptorBytes);
            ++camera.filled;
        }
        if (camera.filled == camera.count && progress) {
            done += kCopiedCameraProgress;
            VM_RETURN_IF_FAILED(progress->ReportProgress(done, total));
        }
    }
    return S_OK;
}

// Completes the cameras that no source could fill, by examining their images, and writes the group
// record of each selected camera. Needs the final ranges from writePoints.
HRESULT Builder::checkImages(IProgressReportCallback* progress, std::uint32_t& done, std::uint32_t total,
                             StandaloneSummary& summary)
{
    GroupRecord* groups = nullptr;
    Holder<IAlignmentComponent> stored;
    VM_RETURN_IF_FAILED(result.queryTo(stored));
    for (std::uint32_t k = 0; k < selectedCount; ++k) {
        const std::uint32_t c = selected[k];
        SourceCamera& camera = perCamera[c];
        const CameraRecord& record = cameras[c];
        Holder<ISfmInput> input;
        // A failed lookup leaves `input` null; the camera is then kept without an image check,
        // group or calibration.
        if (record.inputIndex < inputCount)
            (void)context.frontEnd->getInput(record.inputIndex, input.put());
        // A camera without kept observations compares 0 with 0 and needs no image.
        bool filled = camera.filled == camera.count;
        if (!filled && input) {
            DetectorSettings settings{};
            static_assert(sizeof settings == sizeof(InputTag));
            // The tag's bytes are the detector settings themselves, so the features are obtained
            // with the settings the camera was registered with.
            std::memcpy(&settings, &tags[c], sizeof settings);
            const HRESULT hr = checkRegisteredImage(context.cache, context.ensure, input.get(), settings,
                                                    entries + camera.first, descriptors + camera.first * kFeatureDescriptorBytes,
                                                    camera.count, progress);
            // A mismatch is counted and the loop goes on, so the camera stays in the result. Any
            // other failure ends the extraction.
            if (hr == E_FAIL) {
                ++summary.mismatched;
            } else {
                VM_RETURN_IF_FAILED(hr);
                // Set to the full count rather than added to, because the image check rewrites the
                // whole range, including entries a source had already filled.
                camera.filled = camera.count;
                filled = true;
            }
        }
        done += filled ? kCameraProgress : 1;
        if (progress)
            VM_RETURN_IF_FAILED(progress->ReportProgress(done, total));

        VM_RETURN_IF_FAILED(stored->getGroupRecord(k, &groups));
        if (!groups)
            return E_UNEXPECTED;
        GroupRecord& group = *groups;
        group = GroupRecord{};
        group.index = static_cast<std::int32_t>(k);
        group.linked = groupIndexOf(input.get());
        // Both casts fit, since build refused more than 0x7FFFFFFF observations.
        group.first = static_cast<std::int32_t>(camera.first);
        group.second = static_cast<std::int32_t>(camera.count);
        group.distortionModel = kUnsetDistortionModel;
        if (input) {
            double values[11] = {};
            std::uint32_t flags = 0;
            std::int32_t model = kUnsetDistortionModel;
            // Without a calibration prior the record keeps its default intrinsics and the unset
            // distortion model.
            if (SUCCEEDED(input->getCalibrationPrior(values, &flags, &model))) {
                std::memcpy(&group.intrinsics, values, sizeof values);
                group.distortionModel = model;
                group.flags = flags;
            }
        }
    }
    return S_OK;
}

HRESULT Builder::copyCameras()
{
    InputTag* outTags = nullptr;
    std::int32_t tagCount = 0;
    VM_RETURN_IF_FAILED(result->getInputTags(&outTags, &tagCount));
    for (std::uint32_t k = 0; k < selectedCount; ++k) {
        // Works on a copy, so the source component's camera keeps its input.
        CameraRecord record = cameras[selected[k]];
        // The index belongs to the current front end's list of inputs; the result names its images
        // by the paths that build stored instead.
        record.inputIndex = kNoCameraInput;
        VM_RETURN_IF_FAILED(result->setCamera(k, record));
        // The tag is carried over even though the input is not, so the settings behind the stored
        // features remain known.
        if (outTags && k < static_cast<std::uint32_t>(tagCount))
            outTags[k] = tags[selected[k]];
    }
    return S_OK;
}

} // namespace

// On success the caller takes over the reference in `out`. On failure `out` stays null and the
// builder releases the partial result. Images that mismatch do not make the call fail; they are
// counted in the summary, which is written only on success.
HRESULT extractStandaloneComponent(const StandaloneContext& context, IComponent* component,
                                   std::uint32_t sourceCount, IComponent** sources, std::uint32_t cameraCount,
                                   const std::uint32_t* cameraIndexes, IProgressReportCallback* progress,
                                   IComponent** out, StandaloneSummary* summary)
{
    if (out)
        *out = nullptr;
    if (!component || !out || !context.frontEnd)
        return E_INVALIDARG;
    // A null source list is treated as no sources, which leaves all filling to the images.
    if (sourceCount > 0 && !sources)
        sourceCount = 0;
    Builder b(context, component);
    VM_RETURN_IF_FAILED(b.bind());
    VM_RETURN_IF_FAILED(b.select(cameraCount, cameraIndexes));
    b.countPoints();
    VM_RETURN_IF_FAILED(b.build());
    VM_RETURN_IF_FAILED(b.writePoints());

    StandaloneSummary made;
    if (progress)
        progress->BeginStage(kStandaloneFeatureStage, 1.0f);
    const std::uint64_t total64 = std::uint64_t(kSourceProgress) * sourceCount + std::uint64_t(kCameraProgress) * b.selectedCount;
    // Summed in 64 bits and capped, so a very large number of sources or cameras cannot wrap the
    // total to a small one.
    const std::uint32_t total = total64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(total64);
    std::uint32_t done = 0;
    HRESULT hr = S_OK;
    {
        // Shared by all sources and freed at the end of this block, before the image checks begin.
        CountedBuffer<std::uint32_t> stamps;
        CountedBuffer<const FeatureTableEntry*> keypoints;
        // Indexes run from 0 to the largest, hence the 1 added: a largest index of 9 needs 10
        // slots. The sum is 64-bit, so the highest 32-bit index does not wrap to 0.
        const std::uint64_t stampCount = b.keptObservations ? std::uint64_t(b.largestFeature) + 1 : 0;
        hr = stamps.reallocateFilled(stampCount, 0);
        // Left without initial values, because a slot is read only after its stamp shows that it
        // was written.
        if (SUCCEEDED(hr))
            hr = keypoints.reallocate(stampCount);
        // Lives outside the loop so that it keeps rising from source to source; restarting it
        // would make old marks look current.
        std::uint32_t stamp = 0;
        for (std::uint32_t s = 0; s < sourceCount && SUCCEEDED(hr); ++s) {
            bool any = false;
            hr = b.copyFromSource(sources[s], stamps, keypoints, stamp, any, progress, done, total);
            if (SUCCEEDED(hr)) {
                done += kSourceProgress;
                if (progress)
                    hr = progress->ReportProgress(done, total);
            }
        }
    }
    if (SUCCEEDED(hr))
        hr = b.checkImages(progress, done, total, made);
    // Comes before the return on failure, so that a stage once begun is also ended, with the
    // result it had.
    if (progress)
        progress->EndStage(hr, nullptr);
    VM_RETURN_IF_FAILED(hr);
    VM_RETURN_IF_FAILED(b.copyCameras());

    made.cameras = b.selectedCount;
    made.points = b.keptPoints;
    made.observations = b.keptObservations;
    // Runs after the image checks, when the filled counts are final. A mismatched camera
    // contributes only what sources had filled.
    for (std::uint32_t k = 0; k < b.selectedCount; ++k)
        made.filled += b.perCamera[b.selected[k]].filled;
    if (summary)
        *summary = made;
    *out = b.result.detach();
    return S_OK;
}

} // namespace vm
