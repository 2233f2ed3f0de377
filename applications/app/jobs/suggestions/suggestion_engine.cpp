/*
 * Projects control points, or one bare position, into the images of a component and turns the hits
 * into suggested measurements. The prepare functions copy what a run needs from the store into one
 * Slot per point, and Invoke later works from those slots, with votes from nearby tie points
 * choosing the cameras to try. Edits leave as command groups or tasks for the main queue, so the
 * engine itself does not write the store. Two counters in the project's run state go up at
 * preparation and at submission, and come down when the run ends or the engine is destroyed.
 */
#include "applications/app/jobs/suggestions/suggestion_engine.h"

#include "applications/app/context/context_run_state.h"
#include "applications/app/context/notification_posting.h"
#include "applications/app/jobs/controlpoints/control_point_edit_commands.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/app/jobs/controlpoints/tree_walk_requests.h"
#include "applications/app/jobs/suggestions/suggestion_commands.h"
#include "applications/app/jobs/suggestions/suggestion_commit.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/input/image_input.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace vm {

namespace {

// Upper bound on the entries SuggestionPointTask writes into the store's suggestion point;
// projections past it are dropped.
constexpr std::uint32_t kMaxSuggestionEntries = 1024;
constexpr const char16_t* kGroupName = u"Add and update suggested control point image measurements";

// What a run knows about one point, copied under the store lock so that run() can work without it.
// The two bit vectors are indexed by pipeline input, and an input past their size is treated as
// excluded. A pointId of -1 marks a bare position. Where positionKnown stays false, run() passes
// over the slot.
struct Slot {
    std::int32_t pointId = -1;
    double position[4] = {0, 0, 0, 0};
    std::vector<bool> excluded;
    std::vector<bool> existing;
    bool positionKnown = false;
    // False means that suggestions already there may still move, but no further image gets one.
    bool newAllowed = true;
    bool skip = false;
};

// Widens char by char, which is right for ASCII such as the digits from std::to_string and would
// garble multi-byte text.
std::u16string u16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Writes the projections of a bare position into the store's suggestion
// point when the store still holds that position.
class SuggestionPointTask final : public ComObject<SuggestionPointTask, ITask> {
public:
    HRESULT init(const AppServices& services, const double* position, IMeasurementList* list)
    {
        services_ = services;
        list_.retain(list);
        std::memcpy(position_, position, sizeof position_);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        auto store = measurementStoreOf(services_.stores.get());
        if (!store)
            return E_FAIL;
        MeasurementItem* items = nullptr;
        std::uint32_t count = 0;
        VM_RETURN_IF_FAILED(list_->items(&items, &count));
        // Created before the lock is taken, so that a failure here can return without an unlock.
        Holder<IMeasurementSet> set;
        VM_RETURN_IF_FAILED(createMeasurementSet(set.put()));
        store->lock();
        PointMeasurementList* point = nullptr;
        // The suggestion point may have been replaced or cleared since the run was prepared. All
        // four coordinates have to match exactly; otherwise the projections belong to another
        // position and are dropped, still with S_OK.
        bool same = store->getSuggestionPoint(&point, nullptr) && point;
        for (int k = 0; same && k < 4; ++k)
            same = point->position[k] == position_[k];
        if (same) {
            const std::uint32_t n = std::min(count, kMaxSuggestionEntries);
            for (std::uint32_t i = 0; i < n; ++i)
                point->entries()[i] = PointMeasurementEntry{items[i].imageId, 0xFFFFFFFFu, items[i].record.x,
                                                            items[i].record.y};
            // The old entries are replaced, not extended: a run without any hit sets the count to
            // 0, and the event is still sent.
            point->count = n;
        }
        store->unlock();
        // Sent after the unlock, so that this task does not hold the store lock while the event is
        // broadcast.
        if (same)
            services_.events->broadcastAppEvent(kAppEventSuggestionReady, set.get());
        return S_OK;
    }

private:
    friend class ComObject<SuggestionPointTask, ITask>;
    ~SuggestionPointTask() override = default;
    AppServices services_;
    Holder<IMeasurementList> list_;
    double position_[4] = {0, 0, 0, 0};
};

// One object serves one run: a prepare call, markSubmitted if it goes to a queue, then one Invoke.
// Only cancelled_ is atomic, because cancel may come while the run is under way; the other
// settings have to be in place before the engine is handed to a queue.
class SuggestionEngine final : public ComObject<SuggestionEngine, ITask, ISuggestionControl> {
public:
    HRESULT init(const AppServices& services)
    {
        // A run reads the store, the current component and the settings,
        // counts itself in the project's run state, hands its groups to the
        // main queue, tells of a bare position's suggestions and reports.
        if (!services.stores || !services.components || !services.settings || !services.project || !services.queues ||
            !services.events || !services.shell)
            return E_INVALIDARG;
        services_ = services;
        return S_OK;
    }

    // ISuggestionControl
    void cancel() override { cancelled_.store(true); }

    // Fills one slot per id, in order, and claims the point run. With `single` a point that turns
    // out to be skipped is an error for the caller; in a larger set it is just passed over.
    HRESULT preparePoints(const std::vector<std::int32_t>& ids, bool single)
    {
        if (services_.project->runState().pointSuggestionRuns.load() > 0)
            return E_FAIL;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            slots_.resize(ids.size());
            return S_OK;
        }));
        for (std::size_t i = 0; i < ids.size(); ++i)
            slots_[i].pointId = ids[i];
        // The order matters: decide() relies on the component id and the skip flags that prepare()
        // sets.
        VM_RETURN_IF_FAILED(prepare());
        decide();
        if (single && slots_[0].skip)
            return E_FAIL;
        // Raised last, so that the failures above return with nothing to give back. pointRun_
        // records that this engine holds one count, which finish() returns.
        services_.project->runState().pointSuggestionRuns.fetch_add(1);
        pointRun_ = true;
        return S_OK;
    }

    // The slot keeps pointId -1, so prepare() looks up no measurements or rejections and the input
    // flags alone exclude images. decide() is not called, which leaves newAllowed true, and no
    // point run is claimed, so this can go on beside a point run.
    HRESULT preparePosition(const double position[4], bool silent)
    {
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            slots_.resize(1);
            return S_OK;
        }));
        std::memcpy(slots_[0].position, position, sizeof slots_[0].position);
        slots_[0].positionKnown = true;
        silent_ = silent;
        return prepare();
    }

    void setReport(bool report) { report_ = report; }
    // A second call changes nothing, since submitted_ stands for exactly one pending count.
    void markSubmitted()
    {
        if (!submitted_) {
            submitted_ = true;
            services_.project->runState().pendingSuggestionRuns.fetch_add(1);
        }
    }
    IMeasurementList* result() { return result_.get(); }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The counts are given back after the first run and ran_ is not reset, so a repeated call
        // does no work.
        if (ran_)
            return S_FALSE;
        ran_ = true;
        // A run cancelled before it starts ends as a success and, like one cancelled midway, posts
        // no notification.
        const HRESULT hr = cancelled_.load() ? S_OK : run();
        if (report_ && !cancelled_.load())
            notify(hr);
        // Reached after a failed run as well; without it a failure would keep later point runs
        // refused for as long as the engine is held.
        finish();
        return hr;
    }

private:
    friend class ComObject<SuggestionEngine, ITask, ISuggestionControl>;
    ~SuggestionEngine() override { finish(); }

    // Called from Invoke and again from the destructor. Each flag is cleared as its count is
    // returned, so a count raised from 0 to 1 goes back to 0 in Invoke and stays there on
    // destruction.
    void finish()
    {
        if (pointRun_) {
            pointRun_ = false;
            services_.project->runState().pointSuggestionRuns.fetch_sub(1);
        }
        if (submitted_) {
            submitted_ = false;
            services_.project->runState().pendingSuggestionRuns.fetch_sub(1);
        }
    }

    // Takes the snapshot the run works from. component_ and store_ are held from here on, so the
    // run keeps to the component that was current at preparation even if another becomes current
    // before the queue gets to it.
    HRESULT prepare()
    {
        VM_RETURN_IF_FAILED(services_.components->getCurrentComponentObject(component_.put()));
        if (!component_)
            return E_FAIL;
        VM_RETURN_IF_FAILED(component_->getId(&componentGuid_));
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        const std::uint32_t inputs = frontEnd ? frontEnd->getInputCount() : 0;
        store_ = measurementStoreOf(services_.stores.get());
        if (!store_)
            return E_FAIL;
        return answerOutOfMemory(
            [&] {
                flagged_.assign(inputs, false);
                for (std::uint32_t i = 0; i < inputs; ++i) {
                    // An input that cannot be fetched is treated like a flagged one and excluded
                    // for all slots.
                    Holder<ISfmInput> input;
                    if (FAILED(frontEnd->getInput(i, input.put())) || !input ||
                        (input->getInputFlags() & kUnsuggestedInputFlags))
                        flagged_[i] = true;
                }
                store_->lock();
                for (Slot& slot : slots_) {
                    slot.excluded = flagged_;
                    slot.existing.assign(inputs, false);
                    if (slot.pointId == -1)
                        continue;
                    const std::int32_t index = store_->findControlPointById(slot.pointId);
                    const ControlPoint* p = index >= 0 ? store_->controlPointAt(static_cast<std::uint32_t>(index))
                                                       : nullptr;
                    const PointSuggestionState* state = p ? store_->getSuggestionState(
                                                                static_cast<std::uint32_t>(index))
                                                          : nullptr;
                    // An unknown id or a point marked to be skipped keeps its slot, with skip set,
                    // so that slots_ stays aligned with the ids passed in.
                    if (!p || (state && state->skip)) {
                        slot.skip = true;
                        continue;
                    }
                    // A null list marks nothing, and entries that name an input beyond the
                    // pipeline's count are ignored, since they would index past the bits.
                    auto mark = [&](std::vector<bool>& bits, const PointMeasurementList* list) {
                        for (std::uint32_t e = 0; list && e < list->count; ++e)
                            if (list->entries()[e].inputId < inputs)
                                bits[list->entries()[e].inputId] = true;
                    };
                    // Defined measurements shut an image out, while current suggestions mark it
                    // for a move. With four inputs, a measurement in input 1 and a suggestion in
                    // input 2, excluded holds 0,1,0,0 and existing holds 0,0,1,0.
                    mark(slot.excluded, p->measurements);
                    mark(slot.existing, p->suggested);
                    if (state)
                        for (std::uint32_t image : state->rejectedImages)
                            if (image < inputs)
                                slot.excluded[image] = true;
                }
                store_->unlock();
                return S_OK;
            },
            [&] { store_->unlock(); });
    }

    // Reads the points' positions and settles, for points that had suggestions before, whether
    // this run may add new images or only move what is there.
    void decide()
    {
        IPropertySet* settings = services_.settings->userSettings();
        const float threshold = settings ? settings->GetFloat(u"specialmagickonstant", 4.0f) : 4.0f;
        store_->lock();
        for (Slot& slot : slots_) {
            if (slot.skip)
                continue;
            // Looked up by id again because the lock was released after prepare(), and the point
            // may have been removed or have changed its index since.
            const std::int32_t index = store_->findControlPointById(slot.pointId);
            const ControlPoint* p = index >= 0 ? store_->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
            if (!p) {
                slot.skip = true;
                continue;
            }
            // A w of 0 means that the point has no position yet; the slot then stays without one
            // and run() skips it.
            if (p->measurements && p->measurements->position[3] != 0.0) {
                slot.positionKnown = true;
                std::memcpy(slot.position, p->measurements->position, sizeof slot.position);
            }
            const PointSuggestionState* state = store_->getSuggestionState(static_cast<std::uint32_t>(index));
            // New images stay allowed unless the point already had suggestions computed in this
            // same component for a different position. The first operand also guards the reads of
            // p->measurements further on, since positionKnown was set only where that list exists.
            if (!slot.positionKnown || !p->triangulated || !p->suggested || !state ||
                state->componentGuid != componentGuid_ || p->suggested->position[3] == 0.0 ||
                std::memcmp(p->suggested->position, p->measurements->position, sizeof slot.position) == 0)
                continue;
            std::uint32_t off = 0;
            for (std::uint32_t e = 0; e < p->measurements->count; ++e) {
                // A NaN error does not count as off. With a threshold of 4, errors of 1.5, NaN and
                // 4.0 give one measurement that is off, so new images are allowed; errors of 1.5
                // and 3.9 give none, and existing suggestions can only be moved.
                const float error = store_->measurementReprojectionError(p->measurements, e);
                if (!std::isnan(error) && error >= threshold)
                    ++off;
            }
            slot.newAllowed = off > 0;
        }
        store_->unlock();
    }

    HRESULT run()
    {
        TrackPoint* points = nullptr;
        std::int32_t pointCount = 0;
        VM_RETURN_IF_FAILED(component_->getPoints(&points, &pointCount));
        CameraRecord* cameras = nullptr;
        std::int32_t cameraCount = 0;
        VM_RETURN_IF_FAILED(component_->getCameras(&cameras, &cameraCount));
        ICameraModelProjector* projector = component_->getCameraModelObject();
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        if (!projector || !frontEnd)
            return E_FAIL;
        const std::uint32_t nCameras = cameras && cameraCount > 0 ? static_cast<std::uint32_t>(cameraCount) : 0;
        std::vector<std::uint32_t> votes;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            votes.resize(nCameras);
            return S_OK;
        }));
        Holder<ICommandGroup> outer;
        VM_RETURN_IF_FAILED(createCommandGroup(outer.put(), kGroupName));
        for (Slot& slot : slots_) {
            // Returning here drops the groups collected in `outer` for earlier points; groups that
            // only move suggestions may already have been posted by handOn().
            if (cancelled_.load())
                return S_OK;
            if (!slot.positionKnown || slot.skip || slot.position[3] == 0.0)
                continue;
            // The tie point search measures distances and needs plain coordinates, so (2, 4, 6, 2)
            // becomes (1, 2, 3). The projection further down takes the homogeneous position as it
            // is.
            const double w = slot.position[3];
            const double at[3] = {slot.position[0] / w, slot.position[1] / w, slot.position[2] / w};
            // The buffer is shared by all slots; votes left from the point before would let in
            // cameras that do not see tie points near this one.
            std::fill(votes.begin(), votes.end(), 0u);
            findNearestPointOnRays(votes.data(), nCameras, at, points,
                                   pointCount > 0 ? static_cast<std::uint32_t>(pointCount) : 0, kSuggestionVoteRatio);
            Holder<IMeasurementList> fresh, moved;
            VM_RETURN_IF_FAILED(createMeasurementList(fresh.put()));
            VM_RETURN_IF_FAILED(createMeasurementList(moved.put()));
            for (std::uint32_t c = 0; c < nCameras; ++c) {
                const std::uint32_t input = cameras[c].inputIndex;
                // A camera without a vote sees no tie point near the position, so projecting into
                // its image could land on something that hides the point.
                if (!votes[c] || input >= slot.excluded.size() || slot.excluded[input])
                    continue;
                Holder<ISfmInput> source;
                std::uint32_t width = 0, height = 0;
                // An input that cannot give its size costs this one image, not the whole run.
                if (FAILED(frontEnd->getInput(input, source.put())) || !source ||
                    FAILED(source->getSize(&width, &height)))
                    continue;
                float xy[2];
                if (!projectsInsideImage(projector, cameras[c], slot.position, width, height, xy))
                    continue;
                // An existing suggestion is moved whatever newAllowed says. An image without one
                // gets a new suggestion if that is allowed, and otherwise the projection is
                // dropped.
                IMeasurementList* target = slot.existing[input] ? moved.get() : slot.newAllowed ? fresh.get() : nullptr;
                if (target)
                    VM_RETURN_IF_FAILED(appendMeasurement(target, input, slot.pointId, xy[0], xy[1], nullptr));
            }
            VM_RETURN_IF_FAILED(handOn(slot, outer.get(), fresh.get(), moved.get()));
        }
        // One submission carries the collected groups of all points, and an empty group is not
        // submitted.
        if (!cancelled_.load() && outer->GetCount())
            VM_RETURN_IF_FAILED(submitToMainQueue(services_.queues.get(), outer.get()));
        return S_OK;
    }

    // Delivers one slot's projections in one of four ways: kept in result_ for a silent run,
    // written to the store's suggestion point, collected in `outer`, or posted at once when
    // suggestions only moved.
    HRESULT handOn(const Slot& slot, ICommandGroup* outer, IMeasurementList* fresh, IMeasurementList* moved)
    {
        std::uint32_t newCount = 0, movedCount = 0;
        MeasurementItem* newItems = nullptr;
        MeasurementItem* movedItems = nullptr;
        VM_RETURN_IF_FAILED(fresh->items(&newItems, &newCount));
        VM_RETURN_IF_FAILED(moved->items(&movedItems, &movedCount));
        if (slot.pointId == -1) {
            if (cancelled_.load())
                return S_OK;
            if (silent_) {
                // Kept on the engine instead of being posted, so the caller has to hold the engine
                // until silentResult() has read it.
                result_.retain(fresh);
                return S_OK;
            }
            Holder<ITask> write;
            VM_RETURN_IF_FAILED(
                (createObject<ITask, SuggestionPointTask>(write.put(), services_, slot.position, fresh)));
            return services_.queues->postMainTask(write.get());
        }
        // Without projections the stored suggestion position is left alone too, so it keeps naming
        // the position of the last run that delivered something.
        if (!newCount && !movedCount)
            return S_OK;
        Holder<ICommandGroup> group;
        VM_RETURN_IF_FAILED(createCommandGroup(group.put(), kGroupName));
        // Records the position these suggestions were computed for; decide() compares against the
        // stored one on the next run.
        VM_RETURN_IF_FAILED(
            addSetSuggestionPositionToGroup(group.get(), services_.stores.get(), slot.position, slot.pointId));
        for (std::uint32_t i = 0; i < movedCount; ++i)
            VM_RETURN_IF_FAILED(addMoveSuggestionToGroup(group.get(), services_, movedItems[i].imageId, slot.pointId,
                                                         movedItems[i].record.x, movedItems[i].record.y));
        if (newCount) {
            VM_RETURN_IF_FAILED(addSuggestedMeasurementsToGroup(group.get(), services_, fresh));
            Holder<ITask> selector;
            VM_RETURN_IF_FAILED(createPointRowSelector(selector.put(), slot.pointId));
            VM_RETURN_IF_FAILED(addHintTaskToGroup(group.get(), services_.events.get(), nullptr, selector.get()));
            // Counted when the group is built, before the main queue executes it, and moves are
            // left out. The report therefore says that nothing was suggested after a run that only
            // moved suggestions.
            newSuggestions_ += newCount;
            ++suggestedPoints_;
        }
        // At least one count is above zero here, so what decides is whether there are new
        // suggestions. A group that only moves existing ones goes to the main queue by itself and
        // does not wait for the remaining points.
        if (newCount || !movedCount)
            return outer->Add(group.get());
        return postGroupExecutionTask(services_.queues.get(), group.get());
    }

    // Picks the wording from the result and the counts: 5 new suggestions on 2 points read "5 New
    // Suggestions" and "There were 5 new suggestions for 2 of your control points." The outcome of
    // posting the text is ignored, so it cannot change what the run returns.
    void notify(HRESULT hr)
    {
        std::u16string title, text;
        if (FAILED(hr)) {
            title = u"Suggestion Failed";
            text = u"Nothing was suggested.";
        } else if (newSuggestions_ == 0) {
            title = u"Nothing Suggested";
            text = u"No new measurement suggestion could be done for current control points.";
        } else if (newSuggestions_ == 1) {
            title = u"One New Suggestion";
            text = u"There is one new suggestion.";
        } else {
            title = u16(std::to_string(newSuggestions_)) + u" New Suggestions";
            text = u"There were " + u16(std::to_string(newSuggestions_)) + u" new suggestions for " +
                   u16(std::to_string(suggestedPoints_)) + u" of your control points.";
        }
        (void)postNotificationText(services_, 0, title.c_str(), text.c_str(), 0, nullptr, nullptr, GUID_NULL);
    }

    AppServices services_;
    Holder<IControlPointStore> store_;
    Holder<IComponent> component_;
    Holder<IMeasurementList> result_;
    GUID componentGuid_ = GUID_NULL;
    std::vector<Slot> slots_;
    std::vector<bool> flagged_;
    std::atomic<bool> cancelled_{false};
    std::uint32_t newSuggestions_ = 0;
    std::uint32_t suggestedPoints_ = 0;
    bool silent_ = false;
    bool report_ = false;
    bool pointRun_ = false;
    bool submitted_ = false;
    bool ran_ = false;
};

// Starts the reported point run for its set when it runs.
class SuggestTask final : public ComObject<SuggestTask, ITask> {
public:
    HRESULT init(const AppServices& services, ISelectionSet* ids)
    {
        services_ = services;
        ids_.retain(ids);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Preparation happens here and not when the task is created, so the run sees the store as
        // the steps before it in the group have left it.
        return suggestForControlPoints(services_, ids_.get(), true);
    }

private:
    friend class ComObject<SuggestTask, ITask>;
    ~SuggestTask() override = default;
    AppServices services_;
    Holder<ISelectionSet> ids_;
};

HRESULT makeEngine(const AppServices& services, Holder<SuggestionEngine>& out)
{
    return createObject<SuggestionEngine, SuggestionEngine>(out.put(), services);
}

// Counts before posting, because the background thread may run the engine to its end before
// postBackgroundTask returns. If the post fails, the count comes back when the last reference to
// the engine goes.
HRESULT submit(IAppQueues* queues, SuggestionEngine* engine)
{
    engine->markSubmitted();
    return queues->postBackgroundTask(engine);
}

} // namespace

bool projectsInsideImage(ICameraModelProjector* projector, const CameraRecord& camera, const double point[4],
                         std::uint32_t width, std::uint32_t height, float out[2])
{
    if (!projector || !point || !width || !height)
        return false;
    double projected[3];
    projector->ProjectWorldPoint(camera, point, projected);
    // Written as a negation so that a NaN depth is refused together with zero and negative ones.
    // The image bounds below are tested the same way.
    if (!(projected[2] > 0.0) || projected[2] >= kDepthAtInfinity)
        return false;
    // Both half extents are in units of the larger side: 1000 by 500 pixels gives 0.5 and 0.25, so
    // a projection at (0.2, 0.3) is outside although 0.3 would fit horizontally. A projection
    // exactly on the border is inside.
    const double side = static_cast<double>(std::max(width, height));
    const double halfW = 0.5 * width / side, halfH = 0.5 * height / side;
    if (!(std::fabs(projected[0]) <= halfW && std::fabs(projected[1]) <= halfH))
        return false;
    if (out) {
        out[0] = static_cast<float>(projected[0]);
        out[1] = static_cast<float>(projected[1]);
    }
    return true;
}

HRESULT prepareSuggestionForControlPoints(const AppServices& services, ISelectionSet* ids, bool report, ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto store = measurementStoreOf(services.stores.get());
    if (!store || !services.project || !services.components)
        return E_FAIL;
    // Tested before the points are looked at, so that a request refused because of another run
    // ends without the "Suggestion Failed" text. preparePoints() tests it again for the callers
    // that come straight to it.
    if (services.project->runState().pointSuggestionRuns.load() > 0)
        return E_FAIL;
    // Without a component there is nothing to suggest in, and nothing is
    // reported.
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(services.components->getCurrentComponentObject(component.put()));
    if (!component)
        return E_FAIL;
    std::vector<std::int32_t> candidates, eligible;
    VM_RETURN_IF_FAILED(controlPointIdsOf(store.get(), ids, candidates));
    store->lock();
    for (std::int32_t id : candidates) {
        const std::int32_t index = store->findControlPointById(id);
        const ControlPoint* p = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
        // Test points get no suggestions in this form, and a point without a measurement list has
        // no position to project.
        if (p && p->measurements && p->type != kControlPointTest)
            eligible.push_back(id);
    }
    store->unlock();
    Holder<SuggestionEngine> engine;
    VM_RETURN_IF_FAILED(makeEngine(services, engine));
    engine->setReport(report);
    // An empty choice is reported as a failure here because no engine will run and call notify().
    if (eligible.empty()) {
        if (report)
            (void)postNotificationText(services, 0, u"Suggestion Failed", u"Nothing was suggested.", 0, nullptr,
                                       nullptr, GUID_NULL);
        return E_FAIL;
    }
    VM_RETURN_IF_FAILED(engine->preparePoints(eligible, false));
    *out = engine.detach();
    return S_OK;
}

HRESULT prepareSuggestionForControlPoint(const AppServices& services, std::int32_t pointId, ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (pointId < 0)
        return E_INVALIDARG;
    Holder<SuggestionEngine> engine;
    VM_RETURN_IF_FAILED(makeEngine(services, engine));
    VM_RETURN_IF_FAILED(engine->preparePoints({pointId}, true));
    *out = engine.detach();
    return S_OK;
}

HRESULT prepareSuggestionForPosition(const AppServices& services, const double position[4], bool silent, ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!position)
        return E_INVALIDARG;
    Holder<SuggestionEngine> engine;
    VM_RETURN_IF_FAILED(makeEngine(services, engine));
    VM_RETURN_IF_FAILED(engine->preparePosition(position, silent));
    *out = engine.detach();
    return S_OK;
}

HRESULT silentResult(ITask* engine, IMeasurementList** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!engine)
        return E_INVALIDARG;
    // The cast is unchecked, so the task has to be one that the prepare functions of this unit
    // returned.
    auto* typed = static_cast<SuggestionEngine*>(engine);
    // S_FALSE covers a run that has not happened, was cancelled, failed or was not silent. A
    // silent run without any hit still leaves an empty list and answers S_OK.
    if (!typed->result())
        return S_FALSE;
    *out = Holder<IMeasurementList>(typed->result()).detach();
    return S_OK;
}

HRESULT suggestForControlPoint(const AppServices& services, std::int32_t pointId)
{
    Holder<ITask> engine;
    VM_RETURN_IF_FAILED(prepareSuggestionForControlPoint(services, pointId, engine.put()));
    return submit(services.queues.get(), static_cast<SuggestionEngine*>(engine.get()));
}

HRESULT suggestForControlPoints(const AppServices& services, ISelectionSet* ids, bool report)
{
    Holder<ITask> engine;
    VM_RETURN_IF_FAILED(prepareSuggestionForControlPoints(services, ids, report, engine.put()));
    return submit(services.queues.get(), static_cast<SuggestionEngine*>(engine.get()));
}

HRESULT suggestForPosition(const AppServices& services, const double position[4], ISuggestionControl** control)
{
    if (control)
        *control = nullptr;
    Holder<ITask> engine;
    VM_RETURN_IF_FAILED(prepareSuggestionForPosition(services, position, false, engine.put()));
    auto* typed = static_cast<SuggestionEngine*>(engine.get());
    VM_RETURN_IF_FAILED(submit(services.queues.get(), typed));
    // The control handle is given out only once the post has succeeded; on failure the caller
    // keeps the null set at the top.
    if (control)
        *control = Holder<ISuggestionControl>(static_cast<ISuggestionControl*>(typed)).detach();
    return S_OK;
}

HRESULT createActivateAndSuggestGroup(const AppServices& services, ISelectionSet* ids, ICommandGroup** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto store = measurementStoreOf(services.stores.get());
    if (!store)
        return E_FAIL;
    Holder<ISelectionSet> enabled(ids);
    // Without a choice, the set to enable is collected from the points that are not triangulated.
    if (!ids) {
        Holder<IControlPointSet> untriangulated;
        VM_RETURN_IF_FAILED(createEmptyLike(untriangulated.put(), GUID_NULL));
        store->lock();
        HRESULT hr = S_OK;
        for (std::uint32_t i = 0; i < store->getControlPointCount() && SUCCEEDED(hr); ++i)
            if (const ControlPoint* p = store->controlPointAt(i); p && !p->triangulated)
                hr = untriangulated->add(static_cast<std::uint32_t>(p->id));
        // A failed add ends the loop but is returned only after this unlock, so the lock is not
        // left held.
        store->unlock();
        VM_RETURN_IF_FAILED(hr);
        enabled = Holder<ISelectionSet>(untriangulated.get());
    }
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), u"Activate Control Points & Suggest Measurements"));
    PropertyValue on;
    VM_RETURN_IF_FAILED(on.setBool(1));
    VM_RETURN_IF_FAILED(addEnableControlPointsToGroup(group.get(), services, enabled.get(), on));
    Holder<ITask> suggest;
    // Gets `ids` and not `enabled`: with a null choice the enabling covers the untriangulated
    // points, while the suggestion run covers all points.
    VM_RETURN_IF_FAILED((createObject<ITask, SuggestTask>(suggest.put(), services, ids)));
    VM_RETURN_IF_FAILED(group->Add(suggest.get()));
    *out = group.detach();
    return S_OK;
}

HRESULT postActivateAndSuggest(const AppServices& services, ISelectionSet* ids)
{
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createActivateAndSuggestGroup(services, ids, group.put()));
    return submitToMainQueue(services.queues.get(), group.get());
}

std::int64_t pointSuggestionRuns(IProjectState* project)
{
    return project ? project->runState().pointSuggestionRuns.load() : 0;
}

std::int64_t pendingSuggestionRuns(IProjectState* project)
{
    return project ? project->runState().pendingSuggestionRuns.load() : 0;
}

} // namespace vm
