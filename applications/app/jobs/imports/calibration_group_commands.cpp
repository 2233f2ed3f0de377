/*
 * Regroups the calibrations of many inputs at once as an undoable step on the main queue. On its
 * first run the command fixes a set of input ids and the groups each one held, then hands the set
 * to the matching grouping pass. Undo writes the held groups back, while Redo repeats the pass on
 * the same set without reading the selection again. Invoke therefore has to come first, or the
 * other two have nothing to work on.
 */
#include "applications/app/jobs/imports/calibration_group_commands.h"

#include "applications/app/context/shell_utilities.h"
#include "applications/app/jobs/imports/calibration_groups.h"
#include "applications/app/jobs/imports/gps_ignore_task.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/selection/id_set.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <vector>

namespace vm {

namespace {

// A selection of fewer inputs than this means "all of them".
constexpr std::uint32_t kSelectionMinimum = 2;

// Walks the input indexes and tests each against the set, which must not be null. An input that is
// no image answers S_FALSE, which does not end the walk; a failure does, and the inputs before it
// stay at {-1, -1}.
HRESULT applyNoCalibrationGroups(ISfmPipeline* frontEnd, ICameraSet* inputs)
{
    const std::uint32_t count = frontEnd->getInputCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!inputs->containsId(i))
            continue;
        const HRESULT r = setImageGroupRecord(frontEnd, i, ImageGroupRecord{-1, -1});
        if (FAILED(r))
            return r;
    }
    return S_OK;
}

class SetCalibrationGroupsCommand final : public UndoableCommandObject<SetCalibrationGroupsCommand> {
public:
    HRESULT init(const AppServices& services, CalibrationGrouping grouping)
    {
        if (!services.stores || !services.events || !services.project || !calibrationGroupingName(grouping))
            return E_INVALIDARG;
        services_ = services;
        grouping_ = grouping;
        return S_OK;
    }

    // Execute: fixes the target and what it held, then regroups.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        if (!frontEnd)
            return E_FAIL;
        Holder<ISfmPipeline> keep(frontEnd);
        // Saving has to come before apply, which overwrites the groups. If it fails, apply is
        // skipped and no group has changed.
        HRESULT hr = answerOutOfMemory([&] { return saveTarget(frontEnd); });
        if (SUCCEEDED(hr))
            hr = apply(frontEnd);
        // Announced after a failure too, because a pass that stops halfway may already have
        // changed some inputs.
        announce();
        // The answer is kept as the state that Undo compares the project's flag with and puts
        // back.
        wasModified_ = services_.project->markProjectModified(true);
        return hr;
    }

    HRESULT Undo() override
    {
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        if (!frontEnd)
            return E_FAIL;
        Holder<ISfmPipeline> keep(frontEnd);
        if (frontEnd->getInputCount() < saved_.size())
            return E_FAIL;
        if (target_) {
            // saved_ holds no ids, so this walk must visit the set in the order saveTarget did:
            // the first id takes saved_[0], the second saved_[1]. The set must stay unchanged
            // between the two. An input that cannot be written is passed over so that the others
            // still get their groups back.
            IdSetIterator it;
            std::size_t i = 0;
            for (target_->begin(it); it.node && i < saved_.size(); it.table->next(it), ++i)
                (void)setImageGroupRecord(frontEnd, it.node->key, saved_[i]);
        }
        announce();
        if (services_.project->isProjectModified() != wasModified_)
            (void)services_.project->markProjectModified(wasModified_);
        return S_OK;
    }

    HRESULT Redo() override
    {
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        if (!frontEnd)
            return E_FAIL;
        Holder<ISfmPipeline> keep(frontEnd);
        // There is no target when the first run could not save one. saved_ is not refreshed here,
        // so a later Undo still returns to the groups from before the first run.
        const HRESULT hr = target_ ? apply(frontEnd) : E_UNEXPECTED;
        announce();
        wasModified_ = services_.project->markProjectModified(true);
        return hr;
    }

    HRESULT GetName(IString** out) override { return createStaticString(out, calibrationGroupingName(grouping_)); }

private:
    friend class ComObject<SetCalibrationGroupsCommand, IUndoableCommand>;
    ~SetCalibrationGroupsCommand() override = default;

    // The selected inputs when there are enough of them, else every input,
    // with each one's groups ({-1, -1} for one that is no image or cannot
    // be read).
    HRESULT saveTarget(ISfmPipeline* frontEnd)
    {
        Holder<ICameraSet> selected;
        if (services_.selection)
            (void)getServiceIdSet(services_.selection.get(), selected.put());
        Holder<ICameraSet> target;
        VM_RETURN_IF_FAILED(createCameraSet(target.put()));
        // With one of 40 inputs selected the target is all 40; with two selected it is just those
        // two. The ids are copied, so the target does not follow later changes of the selection.
        if (selected && selected->count() >= kSelectionMinimum) {
            IdSetIterator it;
            for (selected->begin(it); it.node; it.table->next(it))
                if (!target->containsId(it.node->key))
                    VM_RETURN_IF_FAILED(target->add(it.node->key));
        } else {
            const std::uint32_t count = frontEnd->getInputCount();
            for (std::uint32_t i = 0; i < count; ++i)
                VM_RETURN_IF_FAILED(target->add(i));
        }
        std::vector<ImageGroupRecord> saved;
        saved.reserve(target->count());
        IdSetIterator it;
        for (target->begin(it); it.node; it.table->next(it)) {
            Holder<ISfmInput> input;
            // Stays at {-1, -1} unless the read answers S_OK. A record is pushed for each id in
            // either case, or the later records would go back to the wrong inputs.
            ImageGroupRecord record;
            ImageGroupRecord read;
            if (SUCCEEDED(frontEnd->getInput(it.node->key, input.put())) && input &&
                getImageGroupRecord(input.get(), &read) == S_OK)
                record = read;
            saved.push_back(record);
        }
        // Stored only when both are complete, so a failure above never leaves a target without its
        // records.
        target_ = std::move(target);
        saved_ = std::move(saved);
        return S_OK;
    }

    HRESULT apply(ISfmPipeline* frontEnd)
    {
        // The set decides which inputs are grouped, so the start index is 0. For the metadata pass
        // this also means that no groups are taken over from other inputs and new numbers begin at
        // 0.
        switch (grouping_) {
        case CalibrationGrouping::Constant:
            return applyConstantCalibrationGroups(frontEnd, 0, target_.get());
        case CalibrationGrouping::Metadata:
            return applyMetadataCalibrationGroups(frontEnd, 0, target_.get());
        case CalibrationGrouping::None:
            return applyNoCalibrationGroups(frontEnd, target_.get());
        }
        return E_UNEXPECTED;
    }

    void announce() { services_.events->broadcastAppEvent(kAppEventInputsChanged, nullptr); }

    AppServices services_;
    CalibrationGrouping grouping_ = CalibrationGrouping::Constant;
    Holder<ICameraSet> target_;
    // One record per element of the target, in the set's order.
    std::vector<ImageGroupRecord> saved_;
    bool wasModified_ = false;
};

} // namespace

// The null for an unknown value is what init tests to refuse it.
const char16_t* calibrationGroupingName(CalibrationGrouping grouping)
{
    switch (grouping) {
    case CalibrationGrouping::Constant:
        return u"SetCalibrationGroupsConstant";
    case CalibrationGrouping::Metadata:
        return u"SetCalibrationGroupsExif";
    case CalibrationGrouping::None:
        return u"SetCalibrationGroupsNone";
    }
    return nullptr;
}

HRESULT createSetCalibrationGroupsCommand(IUndoableCommand** out, const AppServices& services,
                                          CalibrationGrouping grouping)
{
    return createObject<IUndoableCommand, SetCalibrationGroupsCommand>(out, services, grouping);
}

HRESULT runSetCalibrationGroups(const AppServices& services, CalibrationGrouping grouping)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createSetCalibrationGroupsCommand(command.put(), services, grouping));
    return services.queues->postMainTask(command.get());
}

HRESULT runSetCalibrationGroupsConstant(const AppServices& services)
{
    return runSetCalibrationGroups(services, CalibrationGrouping::Constant);
}

HRESULT runSetCalibrationGroupsExif(const AppServices& services)
{
    return runSetCalibrationGroups(services, CalibrationGrouping::Metadata);
}

HRESULT runSetCalibrationGroupsNone(const AppServices& services)
{
    return runSetCalibrationGroups(services, CalibrationGrouping::None);
}

} // namespace vm
