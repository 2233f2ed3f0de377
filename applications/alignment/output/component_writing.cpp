/*
 * Converts the engine's finished component slots into component objects and hands them to the run
 * output. For each slot it creates an input table from the run record, counts and copies cameras,
 * points and observations, notes rejected neighbours in the table and then applies the published
 * frame. Cameras are numbered and stamped before anything else uses them, because observations,
 * colours and the neighbour search rely on writtenIndex and writeStamps. The stamps come from the
 * engine's shared runStamp counter, which saves clearing them between components.
 */
#include "applications/alignment/output/component_writing.h"

#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/output/component_frame.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/containers/interface_array.h"
#include "applications/imaging/input/feature_array.h"
#include "platform/random_guid.h"

#include <cstddef>
#include <cstring>

namespace vm {

namespace {

// writeComponent copies the camera's saved block into a CameraRecord byte by byte, so a field that
// moves in one of the two types would silently end up in another.
static_assert(offsetof(AdjustedCamera, carried) == offsetof(CameraRecord, inputIndex) &&
                  offsetof(AdjustedCamera, focalBlockId) == offsetof(CameraRecord, calibrationGroup) &&
                  offsetof(AdjustedCamera, distortionBlockId) == offsetof(CameraRecord, distortionGroup) &&
                  offsetof(AdjustedCamera, reserved0) == offsetof(CameraRecord, unused),
              "a camera record is the leading part of the adjusted camera");
// The detector settings are copied into the tag as raw bytes, so both types need the same size.
static_assert(sizeof(InputTag) == sizeof(DetectorSettings), "input tags carry the detector settings");

bool isControl(const SfmPoint& p) { return (p.flags & kPointControl) != 0; }

template <class Visit>
void forEachPoint(SfmComponent& slot, Visit visit)
{
    // The points form a ring through a sentinel that is not a point itself. A null next means that
    // the ring was never linked, and the slot then counts as empty.
    SfmPoint* sentinel = &slot.pointSentinel;
    if (!sentinel->next)
        return;
    // The next link is read after the visit, so visit must not unlink or free the point.
    for (SfmPoint* p = sentinel->next; p && p != sentinel; p = p->next)
        visit(*p);
}

// The feature colours of one written camera (null when the input has none
// of the right size); `arrays` keeps them alive.
struct CameraColours {
    // Points into a feature array that is held elsewhere, so it is valid only as long as that
    // array's reference.
    const std::uint32_t* values;
    std::uint32_t count;
};

HRESULT loadColours(const SfmCamera& camera, InterfaceArray<IFeatureArray>& arrays, CameraColours& out)
{
    out = CameraColours{nullptr, 0};
    Holder<IFeatureArray> array;
    // Colours are optional: a missing input, a missing array or elements of another size count as
    // success with no colours.
    if (!camera.input || FAILED(camera.input->getFeatureArray(kFeatureColours, array.put())) || !array ||
        array->getElementSize() != sizeof(std::uint32_t))
        return S_OK;
    const auto* values = static_cast<const std::uint32_t*>(array->getData());
    const std::uint32_t count = values ? array->getCount() : 0;
    // The reference is stored before the raw pointer is given out, because the local holder drops
    // its own on return.
    VM_RETURN_IF_FAILED(arrays.push(array));
    out = CameraColours{values, count};
    return S_OK;
}

std::uint32_t writtenFeatureIndex(const SfmCamera& camera, std::uint32_t index)
{
    auto* indexes = static_cast<IFeatureArray*>(camera.featureArrays[1]);
    // Without a usable index array, or for an index beyond it, the feature keeps its own index.
    // With the array {7, 3, 9}, index 1 becomes 3 and index 5 stays 5.
    if (!indexes || indexes->getElementSize() != sizeof(std::uint32_t))
        return index;
    const auto* data = static_cast<const std::uint32_t*>(indexes->getData());
    return data && index < indexes->getCount() ? data[index] : index;
}

// The per-channel integer means of the observed colours, opaque.
std::uint32_t meanColour(const SfmPoint& p, const CountedBuffer<CameraColours>& colours)
{
    std::uint64_t sum[3] = {0, 0, 0};
    std::uint64_t n = 0;
    for (const PointObservationNode* o = p.observations; o; o = o->next) {
        const SfmFeature* f = o->feature;
        ++n;
        // writtenIndex is the position in the colour table, so it is checked against the table
        // size before use.
        if (!f || !f->camera || f->camera->writtenIndex >= colours.size())
            continue;
        const CameraColours& c = colours[f->camera->writtenIndex];
        if (!c.values || f->index >= c.count)
            continue;
        const std::uint32_t v = c.values[f->index];
        sum[0] += v & 0xFF;
        sum[1] += (v >> 8) & 0xFF;
        sum[2] += (v >> 16) & 0xFF;
    }
    // Avoids a division by zero; a point without observations becomes opaque black.
    if (n == 0)
        return 0xFF000000u;
    // Each channel is divided separately and rounds down, so a sum of 55 over three observations
    // gives 18.
    return std::uint32_t(sum[0] / n) | std::uint32_t(sum[1] / n) << 8 | std::uint32_t(sum[2] / n) << 16 | 0xFF000000u;
}

} // namespace

std::uint32_t countFinishedComponents(const SfmEngine& engine)
{
    std::uint32_t n = 0;
    // Uses the same state test as writeRunComponents, so the count equals the number of components
    // a successful run hands over.
    for (std::uint32_t i = 0; i < engine.componentSlots.count(); ++i)
        if (engine.componentSlots[i].state == kSlotComponent)
            ++n;
    return n;
}

AlignmentRunRecord completeRunRecord(const SfmEngine& engine, const AlignmentRunRecord& run, const SfmComponent& slot)
{
    // Starts from the caller's record; fields that are not overwritten below keep the caller's
    // values.
    AlignmentRunRecord r = run;
    r.version = kAlignmentRunRecordVersion;
    r.maxFeaturesPerImage = engine.detector.maxFeaturesPerImage;
    r.maxFeaturesPerMegapixel = engine.detector.maxFeaturesPerMegapixel;
    // A factor below 1 is recorded as 1: 0.5 becomes 1, while 2 stays 2.
    r.downscale = engine.settings.downscale < 1.0f ? 1.0f : engine.settings.downscale;
    r.preselectorFeatures = engine.settings.preselectorFeatures;
    r.georeferenced = (slot.flags & 0x1) ? 1 : 0;
    r.componentFlag2 = (slot.flags & 0x2) ? 1 : 0;
    r.cameraPrior = engine.settings.cameraPrior != 0 ? 1 : 0;
    r.finalOptimisation = engine.settings.finalOptimisation ? 1 : 0;
    // The record is stored as raw bytes, so leftover values in the reserved fields would end up in
    // the table.
    std::memset(r.reserved0, 0, sizeof r.reserved0);
    r.maxReprojectionError = double(engine.settings.maxError);
    r.detectorSensitivity = engine.detector.sensitivity;
    std::memset(r.reserved1, 0, sizeof r.reserved1);
    return r;
}

HRESULT createRunInputTable(const SfmEngine& engine, const AlignmentRunRecord& run, const SfmComponent& slot,
                            IInputRecordTable** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const AlignmentRunRecord r = completeRunRecord(engine, run, slot);
    std::uint8_t bytes[sizeof r];
    std::memcpy(bytes, &r, sizeof r);
    VM_RETURN_IF_FAILED(createInputRecordTableWith(out, bytes));
    // Success without a table is turned into a failure, so a caller that gets S_OK has an object
    // to use.
    return *out ? S_OK : E_FAIL;
}

HRESULT recordRejectedNeighbours(SfmEngine& engine, const SfmComponent& slot, std::uint32_t stamp,
                                 IInputRecordTable* table)
{
    if (!table)
        return E_INVALIDARG;
    // A fresh stamp marks the cameras met during this call, so marks from earlier calls need no
    // clearing.
    const std::uint32_t s = std::uint32_t(engine.runStamp.fetch_add(1));
    struct Worst {
        std::uint32_t code, value, extra;
    };
    CountedBuffer<Worst> worst;
    GrowableArray<SfmCamera*> met;
    // Indexed by cameraIndex, hence one entry per camera slot and the bounds check in the loop. An
    // entry is set when its camera is first met.
    VM_RETURN_IF_FAILED(worst.reallocate(engine.inputs.cameraCapacity));
    for (const SfmCamera* c = slot.firstCamera; c; c = c->nextInComponent) {
        // A pair hangs in the lists of both its cameras, so the link to follow depends on which
        // side c is.
        for (SfmCameraPair* pair = c->pairs; pair; pair = pair->links[pair->cameras[0] == c ? 0 : 1].next) {
            SfmCamera* other = pair->cameras[0] == c ? pair->cameras[1] : pair->cameras[0];
            // A camera carrying the component's stamp was written with it and is no outside
            // neighbour. This works only once all cameras of the component are stamped.
            if (!other || other->writeStamps[0] == stamp || pair->rejectCode == 0 ||
                other->cameraIndex >= engine.inputs.cameraCapacity)
                continue;
            Worst& w = worst[other->cameraIndex];
            if (other->writeStamps[1] != s) {
                other->writeStamps[1] = s;
                VM_RETURN_IF_FAILED(met.push(other));
                w = Worst{0, 0, 0};
            }
            // The highest code wins and a tie keeps the pair found first: for the codes 2, 5, 5
            // the values of the second pair are recorded.
            if (pair->rejectCode > w.code)
                w = Worst{pair->rejectCode, pair->rejectValue, pair->rejectExtra};
        }
    }
    // Each camera was pushed once, so several rejected pairs with the same neighbour still give a
    // single table entry.
    for (std::uint64_t i = 0; i < met.size(); ++i) {
        const SfmCamera* other = met[i];
        const Worst& w = worst[other->cameraIndex];
        const std::int32_t values[kInputRecordValueCount] = {
            std::int32_t(w.code), std::int32_t(w.value), std::int32_t(w.extra), 0, 0, 0, 0, 0, 0};
        VM_RETURN_IF_FAILED(table->setEntry(other->inputId, values));
    }
    return S_OK;
}

HRESULT writeComponent(SfmEngine& engine, const GUID& runId, IInputRecordTable* table, SfmComponent& slot,
                       IComponent** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const std::uint32_t stamp = std::uint32_t(engine.runStamp.fetch_add(1));

    // These counts size the component's arrays, and the copying loops below write without further
    // checks. The slot's lists must therefore not change between the two walks.
    std::uint64_t tieCount = 0, controlCount = 0, observationCount = 0;
    forEachPoint(slot, [&](SfmPoint& p) {
        ++(isControl(p) ? controlCount : tieCount);
        observationCount += p.observationCount;
    });
    std::uint64_t cameraCount = 0;
    for (const SfmCamera* c = slot.firstCamera; c; c = c->nextInComponent)
        ++cameraCount;

    // The holder releases a partly filled component on an early return, and the caller's pointer
    // stays null.
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(createComponent(runId, CameraModelCode(std::uint32_t(slot.outputModelCode)), cameraCount,
                                        tieCount, controlCount, observationCount, table, component.put()));
    CameraRecord* records = nullptr;
    InputTag* tags = nullptr;
    TrackPoint* ties = nullptr;
    TrackPoint* controls = nullptr;
    PointObservation* observations = nullptr;
    std::int32_t n = 0;
    VM_RETURN_IF_FAILED(component->getCameras(&records, &n));
    VM_RETURN_IF_FAILED(component->getInputTags(&tags, &n));
    VM_RETURN_IF_FAILED(component->getPoints(&ties, &n));
    VM_RETURN_IF_FAILED(component->getReferencePoints(&controls, &n));
    VM_RETURN_IF_FAILED(component->getObservations(&observations, &n));
    // Clears the fields and entries that the copy below does not reach. With no observations the
    // call is skipped, as memset needs a valid pointer even for zero bytes.
    if (observationCount)
        std::memset(static_cast<void*>(observations), 0, observationCount * sizeof(PointObservation));

    CountedBuffer<CameraColours> colours;
    InterfaceArray<IFeatureArray> colourArrays;
    VM_RETURN_IF_FAILED(colours.reallocate(cameraCount));
    std::uint32_t i = 0;
    // The position in this list becomes the camera's number in the records, tags, colours and
    // observations alike.
    for (SfmCamera* c = slot.firstCamera; c; c = c->nextInComponent, ++i) {
        std::memcpy(static_cast<void*>(&records[i]), c->savedBlock, sizeof(CameraRecord));
        std::memcpy(&tags[i], &c->detector, sizeof(InputTag));
        c->writtenIndex = i;
        c->writeStamps[0] = stamp;
        VM_RETURN_IF_FAILED(loadColours(*c, colourArrays, colours[i]));
    }
    // Has to follow the loop above; with cameras still unstamped, members of the component would
    // be taken for neighbours.
    VM_RETURN_IF_FAILED(recordRejectedNeighbours(engine, slot, stamp, table));
    {
        std::uint64_t offset = 0, tie = 0, control = 0;
        forEachPoint(slot, [&](SfmPoint& p) {
            TrackPoint& t = isControl(p) ? controls[control++] : ties[tie++];
            std::memcpy(t.position, p.position, sizeof t.position);
            t.observationCount = p.observationCount;
            // Each point owns a consecutive run of the shared array, ties and controls mixed in
            // list order: points with 3, 2 and 4 observations start at 0, 3 and 5.
            t.observations = observations + offset;
            std::uint32_t k = 0;
            // The bound on k keeps a list longer than its stated count from writing into the next
            // point's run.
            for (const PointObservationNode* o = p.observations; o && k < p.observationCount; o = o->next, ++k) {
                const SfmFeature& f = *o->feature;
                PointObservation& w = t.observations[k];
                w.cameraIndex = f.camera->writtenIndex;
                w.x = f.x;
                w.y = f.y;
                // Indexes of control features start after the camera's ordinary features, so index
                // 1002 in a camera with 1000 features is written as 2.
                if (isControl(p))
                    w.featureIndex = std::uint32_t(f.index - f.camera->featureCount);
                else
                    w.featureIndex = writtenFeatureIndex(*f.camera, f.index);
            }
            offset += p.observationCount;
            if (isControl(p)) {
                t.pointFlags = kWrittenPoint;
                t.colour = kWrittenControlColour;
                const SfmControlObservation* first = p.observations ? controlObservationOf(p.observations->feature)
                                                                    : nullptr;
                // The first observation names the control point for the whole track; -1 stands for
                // no reference.
                t.referenceIndex = first && first->controlPoint ? std::int32_t(first->controlPoint->id) : -1;
            } else {
                t.referenceIndex = -1;
                t.pointFlags = kWrittenPoint;
                if (p.flags & kPointPoorlyConditioned)
                    t.pointFlags |= kWrittenPointPoorlyConditioned;
                if (p.flags & kPointImportedMatch)
                    t.pointFlags |= kWrittenPointImported;
                t.colour = meanColour(p, colours);
            }
        });
    }
    *out = component.detach();
    return S_OK;
}

HRESULT writeRunComponents(SfmEngine& engine, ISfmPipeline* frontEnd, const AlignmentRunRecord& run,
                           ISfmRunOutput* output)
{
    if (!output)
        return E_INVALIDARG;
    // One id is shared by all components of the run.
    GUID runId{};
    VM_RETURN_IF_FAILED(createRandomGuid(&runId));
    AlignmentRunRecord record = run;
    record.finalOptimisation = engine.settings.finalOptimisation ? 1 : 0;
    // Components are collected first, so the output is not touched if building any of them fails.
    InterfaceArray<IComponent> written;
    for (std::uint32_t s = 0; s < engine.componentSlots.count(); ++s) {
        SfmComponent& slot = engine.componentSlots[s];
        if (slot.state != kSlotComponent)
            continue;
        Holder<IInputRecordTable> table;
        VM_RETURN_IF_FAILED(createRunInputTable(engine, record, slot, table.put()));
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(writeComponent(engine, runId, table.get(), slot, component.put()));
        // The frame is measured from the component's own cameras and points, so it can only be
        // computed after they have been written.
        VM_RETURN_IF_FAILED(applyComponentFrame(engine, frontEnd, component.get(), slot));
        VM_RETURN_IF_FAILED(written.push(component));
    }
    // The count is given before the entries, and the index runs over written components, not over
    // slots: with only slots 0 and 3 finished, they become 0 and 1.
    VM_RETURN_IF_FAILED(output->setRunComponentCount(written.size()));
    for (std::uint64_t i = 0; i < written.size(); ++i)
        VM_RETURN_IF_FAILED(output->setRunComponent(i, written[i]));
    return S_OK;
}

} // namespace vm

namespace vm {

// The vm:: prefix is needed because inside the class the plain name finds the member function
// itself.
std::uint32_t SfmEngine::countFinishedComponents() { return vm::countFinishedComponents(*this); }

HRESULT SfmEngine::writeRunComponents(ISfmPipeline* frontEndIn, const AlignmentRunRecord* record, ISfmRunOutput* output)
{
    // Checked before the pointer is turned into a reference for the free function.
    if (!record)
        return E_INVALIDARG;
    return vm::writeRunComponents(*this, frontEndIn, *record, output);
}

HRESULT SfmEngine::writeComponent(const GUID* runId, IUnknown* inputTable, SfmComponent* slot, IComponent** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!runId || !inputTable || !slot)
        return E_INVALIDARG;
    Holder<IInputRecordTable> table;
    // The query gives the holder a reference of its own, which it releases on return; the caller's
    // reference to inputTable is unaffected.
    VM_RETURN_IF_FAILED(inputTable->QueryInterface(iidOf<IInputRecordTable>(), reinterpret_cast<void**>(table.put())));
    return vm::writeComponent(*this, *runId, table.get(), *slot, out);
}

} // namespace vm
