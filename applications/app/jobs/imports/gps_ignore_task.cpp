/*
 * Replaces the pose prior flags of a set of inputs and, when at least one new flag is zero, posts
 * a notification whose command puts the earlier flags back. The command holds the task and works
 * on its two flag arrays, so both directions share one record of old and new flags. Flags belong
 * to inputs by position in the set's iteration order, which therefore has to stay the same between
 * steps. The forward step has to run first, since it records what the backward step restores.
 */
#include "applications/app/jobs/imports/gps_ignore_task.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/context/notification_posting.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "platform/random_guid.h"

#include <vector>

namespace vm {

namespace {

constexpr std::uint32_t kGpsIgnoredTitle = 6616;
constexpr std::uint32_t kGpsIgnoredText = 6617;
constexpr std::uint32_t kUndoIgnoreButton = 6618;

class GpsIgnoreTask final : public ComObject<GpsIgnoreTask, ITask> {
public:
    HRESULT init(const AppServices& services, ICameraSet* inputs, const std::int32_t* flags, std::uint32_t count)
    {
        // The count is not compared with the set here: walk fails with E_UNEXPECTED once the set
        // has more inputs than flags, while surplus flags go unused.
        if (!services.queues || !services.events || !services.project || !services.stores || !services.shell ||
            !inputs || !flags || count == 0)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            newFlags_.assign(flags, flags + count);
            return S_OK;
        }));
        services_ = services;
        inputs_.retain(inputs);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override;

    // The forward step: the new flags, keeping the earlier ones.
    HRESULT applyGpsFlags(bool* changed)
    {
        bool anyZero = false;
        HRESULT result = S_OK;
        // Sized on the first run only; a later forward run overwrites the entries with the flags
        // it then finds.
        if (oldFlags_.size() < newFlags_.size()) {
            result = answerOutOfMemory([&] {
                oldFlags_.assign(newFlags_.size(), 0);
                return S_OK;
            });
        }
        if (SUCCEEDED(result)) {
            result = walk([&](IImageInput* input, std::size_t i) -> HRESULT {
                double pose[12] = {};
                std::uint32_t flags = 0;
                ICoordinateSystem* system = nullptr;
                VM_RETURN_IF_FAILED(input->getPosePrior(pose, &flags, &system));
                Holder<ICoordinateSystem> keep = Holder<ICoordinateSystem>::adopt(system);
                // Saved before the write below, which would otherwise be what is read back. The
                // signed storage keeps the bits: 0xB0000001 is held as -1342177279 and casts back
                // to 0xB0000001.
                oldFlags_[i] = static_cast<std::int32_t>(flags);
                VM_RETURN_IF_FAILED(input->setPosePrior(pose, static_cast<std::uint32_t>(newFlags_[i]), keep.get()));
                // The caller learns of a zero among the new flags, not of a difference from the
                // old ones: flags {1, 0} report true, {1, 1} false.
                if (newFlags_[i] == 0)
                    anyZero = true;
                return S_OK;
            });
        }
        if (changed)
            *changed = anyZero;
        // Runs after a failure too, because inputs before the failing one already carry new flags.
        announce();
        return result;
    }

    // The backward step: the flags from before.
    HRESULT revertGpsFlags()
    {
        const HRESULT result = walk([&](IImageInput* input, std::size_t i) -> HRESULT {
            // Without an earlier forward step the array is empty, so the first input already fails
            // here.
            if (i >= oldFlags_.size())
                return E_UNEXPECTED;
            double pose[12] = {};
            std::uint32_t flags = 0;
            ICoordinateSystem* system = nullptr;
            VM_RETURN_IF_FAILED(input->getPosePrior(pose, &flags, &system));
            Holder<ICoordinateSystem> keep = Holder<ICoordinateSystem>::adopt(system);
            return input->setPosePrior(pose, static_cast<std::uint32_t>(oldFlags_[i]), keep.get());
        });
        announce();
        return result;
    }

    const AppServices& services() const { return services_; }

private:
    friend class ComObject<GpsIgnoreTask, ITask>;
    ~GpsIgnoreTask() override = default;

    // Calls body with each input and its position, stopping at the first failure; inputs already
    // handled keep their changes.
    template <class F>
    HRESULT walk(F&& body)
    {
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        if (!frontEnd)
            return E_FAIL;
        Holder<ISfmPipeline> keep(frontEnd);
        IdSetIterator it;
        std::size_t i = 0;
        for (inputs_->begin(it); it.node; it.table->next(it), ++i) {
            if (i >= newFlags_.size())
                return E_UNEXPECTED;
            Holder<ISfmInput> input;
            const HRESULT r = frontEnd->getInput(it.node->key, input.put());
            if (FAILED(r))
                return r;
            // A lookup can succeed and still yield no input, so the pointer is checked separately.
            if (!input)
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(body(input.get(), i));
        }
        return S_OK;
    }

    void announce()
    {
        (void)services_.events->dispatchAppEvent(kAppEventInputsChanged, inputs_.get());
        (void)services_.project->markProjectModified(true);
    }

    AppServices services_;
    std::vector<std::int32_t> oldFlags_;
    std::vector<std::int32_t> newFlags_;
    Holder<ICameraSet> inputs_;
};

// "Edit sfm input GPS": restores the flags the inputs had before the GPS
// was ignored; its undo ignores it again.
class EditSfmInputGpsCommand final : public UndoableCommandObject<EditSfmInputGpsCommand> {
public:
    HRESULT init(GpsIgnoreTask* task, const GUID& notificationId)
    {
        // The command keeps the task alive after its run; the task holds no reference back, so
        // there is no cycle.
        task_.retain(task);
        notificationId_ = notificationId;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The notification is removed only once the flags are restored; on failure it stays. The
        // posted call captures the shell and the id by value, so it does not depend on this
        // command still existing.
        const HRESULT r = Redo();
        if (FAILED(r))
            return r;
        Holder<IAppShell> shell = task_->services().shell;
        const GUID id = notificationId_;
        (void)postMainCall(*task_->services().queues.get(), [shell, id]() -> HRESULT {
            INotificationCenter* centre = shell->notificationCenter();
            return centre ? centre->removeNotification(id) : S_FALSE;
        });
        return r;
    }
    // Directions are mirrored: doing this command is the task's backward step, undoing it the
    // forward one.
    HRESULT Undo() override { return task_->applyGpsFlags(nullptr); }
    HRESULT Redo() override { return task_->revertGpsFlags(); }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"Edit sfm input GPS"); }

private:
    friend class ComObject<EditSfmInputGpsCommand, IUndoableCommand>;
    ~EditSfmInputGpsCommand() override = default;
    Holder<GpsIgnoreTask> task_;
    GUID notificationId_{};
};

// Defined after the command class because creating the command needs its complete type.
HRESULT GpsIgnoreTask::Invoke(std::uint32_t, IProgressReportCallback*)
{
    bool changed = false;
    const HRESULT r = applyGpsFlags(&changed);
    if (FAILED(r) || !changed)
        return r;
    GUID id{};
    // One id goes to both the command and the notification, which is how the command finds the
    // notification to remove.
    VM_RETURN_IF_FAILED(createRandomGuid(&id));
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED((createObject<IUndoableCommand, EditSfmInputGpsCommand>(command.put(), this, id)));
    return postNotification(services_, 1, kGpsIgnoredTitle, kGpsIgnoredText, 1, command.get(), kUndoIgnoreButton, id, 0,
                            nullptr);
}

} // namespace

HRESULT createGpsIgnoreTask(ITask** out, const AppServices& services, ICameraSet* inputs, const std::int32_t* flags,
                            std::uint32_t count)
{
    return createObject<ITask, GpsIgnoreTask>(out, services, inputs, flags, count);
}

HRESULT postGpsIgnoreTask(const AppServices& services, ICameraSet* inputs, const std::int32_t* flags,
                          std::uint32_t count)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createGpsIgnoreTask(task.put(), services, inputs, flags, count));
    // The queues pointer is non-null here, since init has already refused services without it.
    return services.queues->postMainTask(task.get());
}

} // namespace vm
