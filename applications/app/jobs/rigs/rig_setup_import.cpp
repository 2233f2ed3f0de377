/*
 * Applies the camera poses of a rig setup file to a rig as one undoable step. The command takes a
 * snapshot of the rig's poses, reads the file and only then sets anything, so Redo and Undo each
 * replay a stored list through the same setter. The dialog overload picks the file and reads it
 * once as a test, then goes through the overload that takes a path, which builds the command and
 * posts it to the main queue.
 */
#include "applications/app/jobs/rigs/rig_setup_import.h"

#include "applications/app/context/message_boxes.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/project/rig_setup_file.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/localisation/localized_string.h"

#include <string>
#include <vector>

namespace vm {

namespace {

class RigSetupImportCommand final : public UndoableCommandObject<RigSetupImportCommand> {
public:
    HRESULT init(IAppEvents* events, const char16_t* path, IRigDefinition* rig)
    {
        if (!path || !*path || !rig)
            return E_INVALIDARG;
        // Without events the holder stays empty, which announce() tests before it sends.
        if (events)
            events_.retain(events);
        rig_ = Holder<IRigDefinition>(rig);
        return answerOutOfMemory([&] {
            path_ = path;
            return S_OK;
        });
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        const std::uint32_t count = rig_->getRigCameraCount();
        std::vector<RigCamera> previous;
        std::vector<RigCamera> poses;
        // The snapshot goes into a local list first, so a camera that cannot be read ends the call
        // with the stored lists and the rig untouched.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
            previous.resize(count);
            for (std::uint32_t i = 0; i < count; ++i)
                VM_RETURN_IF_FAILED(rig_->getRigCamera(i, &previous[i]));
            return S_OK;
        }));
        VM_RETURN_IF_FAILED(readRigSetupFilePath(path_.c_str(), poses));
        // Cutting the list keeps each pose within the snapshot, so Undo can reverse it: with 3
        // cameras and 5 poses, indexes 0 to 2 are set. With 2 poses, camera 2 is not written by
        // Redo.
        if (poses.size() > count)
            poses.resize(count);
        previous_ = std::move(previous);
        poses_ = std::move(poses);
        return Redo();
    }
    HRESULT Redo() override
    {
        const HRESULT hr = setPoses(poses_);
        // setPoses stops at the first failure, when earlier cameras may already hold new poses.
        // The result of writing the snapshot back is dropped so that the caller gets the first
        // error, and no event is sent.
        if (FAILED(hr)) {
            (void)setPoses(previous_);
            return hr;
        }
        announce();
        return S_OK;
    }
    HRESULT Undo() override
    {
        VM_RETURN_IF_FAILED(setPoses(previous_));
        announce();
        return S_OK;
    }
    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        StringHolder name;
        VM_RETURN_IF_FAILED(setString(name, kRigSetupImportCommandName));
        *out = name.detach();
        return S_OK;
    }

private:
    // The destructor is private so that other code cannot delete the command directly; the base is
    // let in as a friend.
    friend class ComObject<RigSetupImportCommand, IUndoableCommand>;
    ~RigSetupImportCommand() override = default;

    HRESULT setPoses(const std::vector<RigCamera>& poses)
    {
        for (std::uint32_t i = 0; i < poses.size(); ++i)
            VM_RETURN_IF_FAILED(rig_->setRigCamera(i, &poses[i]));
        return S_OK;
    }
    // A session without a window keeps the poses set; its listeners have
    // heard the change.
    void announce()
    {
        if (events_)
            (void)events_->dispatchAppEvent(kAppEventRigPosesChanged, rig_.get());
    }

    Holder<IAppEvents> events_;
    Holder<IRigDefinition> rig_;
    std::u16string path_;
    // Both lists are empty until Invoke has read the file, and poses_ is never longer than
    // previous_.
    std::vector<RigCamera> poses_;
    std::vector<RigCamera> previous_;
};

} // namespace

HRESULT createRigSetupImportCommand(IUndoableCommand** out, IAppEvents* events, const char16_t* path,
                                    IRigDefinition* rig)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, RigSetupImportCommand>(out, events, path, rig);
}

HRESULT importRigSetup(const AppServices& services, const char16_t* path, IRigDefinition* rig)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createRigSetupImportCommand(command.put(), services.events.get(), path, rig));
    return services.queues->postMainTask(command.get());
}

HRESULT importRigSetup(const AppServices& services, IRigDefinition* rig)
{
    UiServices* ui = services.shell ? services.shell->uiServices() : nullptr;
    if (!rig || !services.queues || !ui)
        return E_INVALIDARG;
    StringHolder title;
    StringHolder filter;
    loadLocalizedString(kRigSetupDialogTitle, title, u"Import a Rig Definition");
    loadLocalizedString(kRigSetupFilterName, filter, u"Rig Definition XML Files");
    StringHolder chosen;
    const HRESULT asked = ui->chooseOpenFile(stringText(title), stringText(filter), u"*.rigsetup", nullptr,
                                             kRigSetupFolderValue, chosen);
    VM_RETURN_IF_FAILED(asked);
    const char16_t* path = stringText(chosen);
    // S_FALSE is a success code and passes the check above, so a cancelled dialog needs its own
    // test.
    if (asked == S_FALSE || !path || !*path)
        return S_FALSE;
    // A file that is no rig setup is told here, before the command would
    // fail unseen on the main queue.
    std::vector<RigCamera> poses;
    const HRESULT read = readRigSetupFilePath(path, poses);
    // Running out of memory says nothing about the file, so it is returned and no box blames the
    // file.
    if (read == E_OUTOFMEMORY)
        return read;
    if (FAILED(read)) {
        const MessageArgument argument{"filename", static_cast<std::uint32_t>(TemplateValueType::WideText), path};
        (void)showMessageBoxKind(services, kNotARigSetupText, kRigSetupDialogTitle, kBoxClose, 0, 1, &argument);
        return S_FALSE;
    }
    // The poses read above served as a test and are dropped; the command reads the file again when
    // it runs.
    return importRigSetup(services, path, rig);
}

} // namespace vm
