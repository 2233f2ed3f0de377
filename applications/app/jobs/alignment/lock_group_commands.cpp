/*
 * Builds two undoable commands and the functions that decide when to post the first of them. A
 * selection enters through lockSelectedCameras, which hands its camera set to lockCameraSelection;
 * that chooses lock or unlock and posts a command to the main queue. The command's Redo records
 * each camera's flags and its input's label before changing them, and Undo writes those records
 * back. The command stores input ids, not camera indices, so each run looks its cameras up afresh.
 * The work coordinate system command holds an old and a new pair of texts and applies one or the
 * other.
 */
#include "applications/app/jobs/alignment/lock_group_commands.h"

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/imports/gps_ignore_task.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/text/guid_text.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "platform/random_guid.h"

#include <string>
#include <vector>

namespace vm {

// Scans in camera order, so the first camera made from the input wins. Either output may be null,
// and neither is written without a match. With cameras whose inputIndex values are 4, 9 and 7,
// asking for 7 gives index 2.
HRESULT findCameraByInputId(IComponent* component, std::uint32_t inputId, std::uint32_t* cameraIndex,
                            CameraRecord* record)
{
    if (!component)
        return E_INVALIDARG;
    const std::uint32_t n = component->getCameraCount();
    for (std::uint32_t i = 0; i < n; ++i) {
        CameraRecord camera{};
        VM_RETURN_IF_FAILED(component->getCamera(i, &camera));
        if (camera.inputIndex != inputId)
            continue;
        if (cameraIndex)
            *cameraIndex = i;
        if (record)
            *record = camera;
        return S_OK;
    }
    return E_INVALIDARG;
}

// Reads the record first because setCamera takes a whole one: the other fields go back as they
// were read. The flags are replaced, not merged, so a caller that changes one bit must pass the
// rest along.
HRESULT setCameraFlagsByInputId(IComponent* component, std::uint32_t inputId, std::uint32_t flags)
{
    std::uint32_t index = 0;
    CameraRecord camera{};
    VM_RETURN_IF_FAILED(findCameraByInputId(component, inputId, &index, &camera));
    camera.cameraFlags = flags;
    return component->setCamera(index, camera);
}

namespace {

class CreateLockGroupCommand final : public UndoableCommandObject<CreateLockGroupCommand> {
public:
    HRESULT init(const AppServices& services, ICameraSet* ids, IComponentEntry* entry, bool lock, const char16_t* name)
    {
        // The queues are not required, since nothing in the command posts a task.
        if (!services.stores || !services.events || !services.project || !ids || !entry)
            return E_INVALIDARG;
        services_ = services;
        ids_.retain(ids);
        entry_.retain(entry);
        lock_ = lock;
        return answerOutOfMemory([&] {
            // An unlock leaves name_ empty even when a name is passed, and Redo then clears the
            // labels.
            if (lock && name)
                name_ = name;
            entries_.resize(ids->count());
            IdSetIterator it;
            std::size_t i = 0;
            // Copies the ids so that Redo and Undo need not walk the set again. The bound on i
            // keeps the write inside entries_ should the walk yield more ids than count() gave.
            for (ids->begin(it); it.node && i < entries_.size(); it.table->next(it), ++i)
                entries_[i].inputId = it.node->key;
            return S_OK;
        });
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return Redo(); }

    // Saves and changes one camera at a time, so a failure part way leaves the earlier cameras
    // changed, and saved_ tells Undo how many to restore. The project is marked modified only
    // after the whole loop.
    HRESULT Redo() override
    {
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        if (!frontEnd)
            return E_FAIL;
        Holder<ISfmPipeline> keep(frontEnd);
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(entry_->getComponent(component.put()));
        // The return value serves as the earlier modified state, which Undo hands back to
        // setModified.
        previousComponentModified_ = component->setModified(true);
        // Undo puts back only what this run saved.
        saved_ = 0;
        for (Entry& e : entries_) {
            CameraRecord camera{};
            VM_RETURN_IF_FAILED(findCameraByInputId(component.get(), e.inputId, nullptr, &camera));
            Holder<ISfmInput> input;
            VM_RETURN_IF_FAILED(frontEnd->getInput(camera.inputIndex, input.put()));
            if (!input)
                return E_INVALIDARG;
            e.previousFlags = camera.cameraFlags;
            const char16_t* group = input->getLabel();
            VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                // A null label and an empty one are different states; hadGroup lets Undo pass null
                // again instead of an empty text.
                e.hadGroup = group != nullptr;
                e.previousGroup = group ? group : u"";
                return S_OK;
            }));
            // Counted after the flags and label are stored and before either is changed, so every
            // entry below saved_ is complete.
            ++saved_;
            // Only bit 0x40 changes: flags 0x05 become 0x45 on lock, and 0x45 becomes 0x05 on
            // unlock.
            const std::uint32_t flags = lock_ ? camera.cameraFlags | kCameraFlagLockedPose
                                              : camera.cameraFlags & ~kCameraFlagLockedPose;
            (void)setCameraFlagsByInputId(component.get(), e.inputId, flags);
            (void)input->setLabel(lock_ && !name_.empty() ? name_.c_str() : nullptr);
        }
        (void)services_.events->dispatchAppEvent(kAppEventInputsChanged, ids_.get());
        previousProjectModified_ = services_.project->markProjectModified(true);
        projectMarked_ = true;
        return S_OK;
    }

    // Restores the first saved_ entries in the order they were changed. A camera or input that
    // can't be found any more ends it with E_UNEXPECTED, with the entries before it already
    // restored.
    HRESULT Undo() override
    {
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        if (!frontEnd)
            return E_FAIL;
        Holder<ISfmPipeline> keep(frontEnd);
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(entry_->getComponent(component.put()));
        (void)component->setModified(previousComponentModified_);
        for (std::size_t i = 0; i < saved_ && i < entries_.size(); ++i) {
            const Entry& e = entries_[i];
            CameraRecord camera{};
            if (FAILED(findCameraByInputId(component.get(), e.inputId, nullptr, &camera)) ||
                FAILED(setCameraFlagsByInputId(component.get(), e.inputId, e.previousFlags)))
                return E_UNEXPECTED;
            Holder<ISfmInput> input;
            if (FAILED(frontEnd->getInput(camera.inputIndex, input.put())) || !input)
                return E_UNEXPECTED;
            (void)input->setLabel(e.hadGroup ? e.previousGroup.c_str() : nullptr);
        }
        (void)services_.events->dispatchAppEvent(kAppEventInputsChanged, ids_.get());
        // Writes the mark only when it differs from the recorded one, so a project that was
        // modified before the run and still is stays untouched.
        if (projectMarked_ && services_.project->isProjectModified() != previousProjectModified_)
            (void)services_.project->markProjectModified(previousProjectModified_);
        return S_OK;
    }

    HRESULT GetName(IString** out) override { return createStaticString(out, u"Create lock group"); }

private:
    friend class ComObject<CreateLockGroupCommand, IUndoableCommand>;
    ~CreateLockGroupCommand() override = default;

    // The previous values mean something only in entries below saved_; inputId is set for all of
    // them in init.
    struct Entry {
        std::uint32_t inputId = 0;
        std::uint32_t previousFlags = 0;
        bool hadGroup = false;
        std::u16string previousGroup;
    };

    AppServices services_;
    Holder<ICameraSet> ids_;
    Holder<IComponentEntry> entry_;
    bool lock_ = false;
    std::u16string name_;
    bool previousComponentModified_ = false;
    bool previousProjectModified_ = false;
    bool projectMarked_ = false;
    std::vector<Entry> entries_;
    std::size_t saved_ = 0;
};

// Undo and Redo make the same call with different text pairs. The previous pair is read in init,
// so it is what the user settings held when the command was created, not when it ran.
class SetWorkCoordinateSystem final : public UndoableCommandObject<SetWorkCoordinateSystem> {
public:
    HRESULT init(const AppServices& services, const char16_t* type, const char16_t* definition)
    {
        if (!services.settings || !services.stores)
            return E_INVALIDARG;
        stores_ = services.stores.get();
        IPropertySet* settings = services.settings->userSettings();
        const char16_t* previousType = settings ? settings->GetString(u"CoordinateSystemWorkType", nullptr) : nullptr;
        const char16_t* previous = settings ? settings->GetString(u"CoordinateSystemWork", nullptr) : nullptr;
        VM_RETURN_IF_FAILED(setString(previousType_, previousType));
        VM_RETURN_IF_FAILED(setString(previous_, previous));
        VM_RETURN_IF_FAILED(setString(type_, type));
        return setString(definition_, definition);
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return Redo(); }
    HRESULT Redo() override { return stores_->applyWorkCoordinateSystem(stringText(type_), stringText(definition_)); }
    HRESULT Undo() override
    {
        return stores_->applyWorkCoordinateSystem(stringText(previousType_), stringText(previous_));
    }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"SetWorkCoordinateSystem"); }

private:
    friend class ComObject<SetWorkCoordinateSystem, IUndoableCommand>;
    ~SetWorkCoordinateSystem() override = default;
    IProjectStores* stores_ = nullptr;
    StringHolder previousType_;
    StringHolder previous_;
    StringHolder type_;
    StringHolder definition_;
};

} // namespace

HRESULT createLockGroupCommand(IUndoableCommand** out, const AppServices& services, ICameraSet* ids,
                               IComponentEntry* entry, bool lock, const char16_t* name)
{
    return createObject<IUndoableCommand, CreateLockGroupCommand>(out, services, ids, entry, lock, name);
}

// Tests the queues before building the command, so none is created when there is nowhere to post
// it.
HRESULT postCreateLockGroup(const AppServices& services, ICameraSet* ids, IComponentEntry* entry, bool lock,
                            const char16_t* name)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createLockGroupCommand(command.put(), services, ids, entry, lock, name));
    return services.queues->postMainTask(command.get());
}

// Only reads the component; flags change when the posted command runs. One unlocked camera is
// enough to choose locking: flags 0x40 and 0x00 lead to a lock, 0x40 and 0x41 to an unlock.
HRESULT lockCameraSelection(const AppServices& services, ICameraSet* ids)
{
    if (!services.components || !services.queues || !ids)
        return E_INVALIDARG;
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(services.components->getComponent(-1, entry.put()));
    if (!entry)
        return E_FAIL;
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
    bool allLocked = true;
    IdSetIterator it;
    for (ids->begin(it); it.node; it.table->next(it)) {
        CameraRecord camera{};
        // Every id is checked before anything is posted. Otherwise Redo would fail at the missing
        // camera, after changing those before it.
        if (FAILED(findCameraByInputId(component.get(), it.node->key, nullptr, &camera))) {
            (void)services.queues->writeLogMessage(kCamerasNotInComponentMessage, 0, nullptr);
            return S_FALSE;
        }
        allLocked = allLocked && (camera.cameraFlags & kCameraFlagLockedPose) != 0;
    }
    if (allLocked)
        return postCreateLockGroup(services, ids, entry.get(), false, nullptr);
    // A new GUID for each lock keeps separately locked groups from sharing a name.
    GUID id{};
    VM_RETURN_IF_FAILED(createRandomGuid(&id));
    char16_t name[kGuidTextBytes];
    if (formatGuid(id, name) < 0)
        return E_UNEXPECTED;
    return postCreateLockGroup(services, ids, entry.get(), true, name);
}

// No holder, no selection and a selection without a camera set all give S_FALSE, while a failing
// Get is passed on as an error.
HRESULT lockSelectedCameras(const AppServices& services)
{
    if (!services.components)
        return E_INVALIDARG;
    Holder<ISelectionHolder> holder;
    if (FAILED(services.components->getSelectionHolder(holder.put())) || !holder)
        return S_FALSE;
    Holder<IUnknown> current;
    VM_RETURN_IF_FAILED(holder->Get(current.put()));
    Holder<ICameraSet> cameras;
    if (!current || FAILED(queryHeldObject(current.get(), ICameraSet::IID_, reinterpret_cast<void**>(cameras.put()))) ||
        !cameras)
        return S_FALSE;
    return lockCameraSelection(services, cameras.get());
}

HRESULT createSetWorkCoordinateSystemCommand(IUndoableCommand** out, const AppServices& services, const char16_t* type,
                                             const char16_t* definition)
{
    return createObject<IUndoableCommand, SetWorkCoordinateSystem>(out, services, type, definition);
}

} // namespace vm
