/*
 * Turns component files into components of the open project, one file after another, inside a
 * queued task. The factory functions cut the caller's name block into a list and build the task.
 * Its Invoke loads each file, feeds the images to the front end, points the camera records at the
 * new inputs, may move the component onto a copied data file and then adds it to the component
 * list. The first failing file ends the run, and components added before it stay in the list.
 */
#include "applications/app/jobs/imports/component_import_task.h"

#include "applications/app/context/ui_services.h"
#include "applications/app/project/camera_file_import.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/user_prompts.h"
#include "applications/document/component/alignment_component.h"
#include "applications/imaging/import/missing_image_resolver.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/input/image_input.h"
#include "platform/file_system.h"
#include "platform/private_append.h"
#include "platform/random_guid.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace vm {

namespace {

inline constexpr char16_t kCopySetting[] = u"AppCopyImportedComponents";
// The state is a two-bit field inside the input's flags, so both bits are cleared before the new
// value goes in: flags 0x31 become 0x21, with the other bits untouched.
inline constexpr std::uint32_t kInputStateMask = 0x30;
inline constexpr std::uint32_t kInputStateImported = 0x20;

// The prior groups a component's group record carries: its flag, the
// intrinsics it covers (first index and count) and the input's bits it
// clears.
struct PriorGroup {
    std::uint32_t flag;
    std::uint32_t first;
    std::uint32_t count;
    std::uint32_t clears;
    bool distortionModel;
};
// Together the rows cover each of the eleven intrinsics once: 0, 1 to 2, 4, 3 and 5 to 10. A new
// row must stay within that range, because copyPriors uses the indices on arrays of eleven
// doubles.
constexpr PriorGroup kPriorGroups[] = {
    {0x1000000, 0, 1, 0x3, false},     {0x2000000, 1, 2, 0xC0, false}, {0x8000000, 4, 1, 0x1800, false},
    {0x10000000, 3, 1, 0x6000, false}, {0x30, 5, 6, 0x30, true},
};

// Lays the group's flagged intrinsics over the prior the input already has, so values the group
// does not flag survive. An input without the edit interface is left as it is, and that counts as
// success.
HRESULT copyPriors(ISfmInput* input, const GroupRecord& group)
{
    if (group.flags == 0)
        return S_OK; // nothing flagged: the input keeps its priors
    Holder<IImageInputEdit> edit;
    if (FAILED(input->QueryInterface(iidOf<IImageInputEdit>(), reinterpret_cast<void**>(edit.put()))))
        return S_OK;
    double values[11] = {};
    std::uint32_t flags = 0;
    std::int32_t model = 0;
    VM_RETURN_IF_FAILED(input->getCalibrationPrior(values, &flags, &model));
    double source[11];
    // Copies 88 bytes starting at the intrinsics, so these must be eleven doubles in a row, in the
    // order the table's indices use.
    std::memcpy(source, &group.intrinsics, sizeof source);
    for (const PriorGroup& g : kPriorGroups) {
        // Compared with the whole flag and not with zero, because the last row's flag has two
        // bits: 0x10 alone does not select the distortion row.
        if ((group.flags & g.flag) != g.flag)
            continue;
        for (std::uint32_t i = 0; i < g.count; ++i)
            values[g.first + i] = source[g.first + i];
        if (g.distortionModel)
            model = group.distortionModel;
        // Clearing has to come before the group's flags are merged below, as the last row clears
        // the same bits its flag sets. Input flags 0x3 with group flags 0x1000000 first become 0
        // and then 0x1000000.
        flags &= ~g.clears;
    }
    flags |= group.flags;
    return edit->setCalibrationPrior(values, flags, model);
}

// The import reads the queues' progress sink, the shell's missing-image
// prompts, the settings, the project, the component list and the front end.
bool hasImportServices(const AppServices& services)
{
    // Invoke and its helpers dereference these pointers without testing them again, so a service
    // newly used there belongs in this test too.
    return services.queues && services.shell && services.settings && services.project && services.components &&
           services.stores;
}

// Keeps its own copies of the services, the prefix and the names, so it does not lean on the
// creating caller's arguments when the queue runs it.
class ComponentImportTask final : public ComObject<ComponentImportTask, ITask> {
public:
    HRESULT init(const AppServices& services, std::u16string prefix, std::vector<std::u16string> files)
    {
        if (!hasImportServices(services))
            return E_INVALIDARG;
        services_ = services;
        prefix_ = std::move(prefix);
        files_ = std::move(files);
        return S_OK;
    }

    // Progress goes to the queues' sink; the callback passed in stays unused. The sink may be
    // missing, hence the test before each report.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IProgressReportCallback> progress;
        (void)services_.queues->getProgressSink(progress.put());
        IProgressReportCallback* sink = progress.get();
        if (sink)
            sink->BeginStage(kComponentImportStage, 1.0f);
        MissingImageResolver resolver(services_.shell->uiServices(), sink);
        HRESULT hr = S_OK;
        // With four files each stage weighs 0.25. The empty case only avoids a division by zero,
        // as the loop then has nothing to do.
        const float weight = files_.empty() ? 1.0f : 1.0f / static_cast<float>(files_.size());
        for (const std::u16string& name : files_) {
            if (sink)
                sink->BeginStage(kComponentImportFileStage, weight);
            // The path is joined inside the guarded call, so an allocation failure there also
            // becomes a result code and the stage begun above is still ended.
            hr = answerOutOfMemory([&] { return importFile(prefix_ + name, resolver, sink); });
            if (sink)
                sink->EndStage(hr, nullptr);
            // Leaves by break and not by return, so that the window title is refreshed and the
            // outer stage ended after a failure as well.
            if (FAILED(hr))
                break;
        }
        (void)services_.project->postRefreshWindowTitle();
        if (sink)
            sink->EndStage(hr, nullptr);
        return hr;
    }

private:
    HRESULT importFile(const std::u16string& path, MissingImageResolver& resolver, IProgressReportCallback* sink)
    {
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(loadComponentFile(path.c_str(), component.put()));
        // A new id for every import: the same file imported twice gives two components with
        // different ids.
        GUID id{};
        VM_RETURN_IF_FAILED(createRandomGuid(&id));
        component->setId(id);
        // Runs before the component is listed, so a failure here keeps it out of the list. Inputs
        // the front end has already taken are not withdrawn.
        VM_RETURN_IF_FAILED(addInputs(component.get(), resolver, sink));

        // The file is copied, and the component moved onto the copy, before
        // the component joins the list: a failed copy leaves it reading the
        // imported file.
        HRESULT copied = S_OK;
        IPropertySet* settings = services_.settings->userSettings();
        if (settings && settings->GetBool(kCopySetting, false)) {
            StringHolder target;
            copied = newComponentDataFileName(services_.project.get(), target);
            if (SUCCEEDED(copied))
                copied = copyFileOverwriting(path.c_str(), stringText(target));
            // Past this point a failure returns at once and the component is not listed, whereas a
            // failed copy is reported, kept in `copied` and the import goes on.
            if (SUCCEEDED(copied)) {
                Holder<IUpdatableDataFile> file;
                VM_RETURN_IF_FAILED(component.queryTo(file));
                VM_RETURN_IF_FAILED(file->SetFileName(stringText(target)));
            } else if (sink) {
                (void)sink->ReportError(copied, textArgument(u"Could not copy the component file into the project."),
                                        path.c_str());
            }
        }
        Holder<IComponentEntry> entry;
        // The entry is made with the path of the imported file even when the component has moved
        // onto the copy.
        VM_RETURN_IF_FAILED(makeComponentEntry(services_.components.get(), component.get(), path.c_str(), entry.put()));
        VM_RETURN_IF_FAILED(addComponentAndWait(services_, entry.get()));
        (void)services_.project->markProjectModified(true);
        // A failed copy is still the answer although the component is listed by now, so Invoke
        // stops there and the remaining files are not imported.
        return copied;
    }

    // Makes a front-end input for each camera that has a run text, which serves as the image path,
    // and ties camera and input together. Any failure ends the loop, but the stage is still closed
    // with the number added so far.
    HRESULT addInputs(IComponent* component, MissingImageResolver& resolver, IProgressReportCallback* sink)
    {
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        if (!frontEnd)
            return E_UNEXPECTED;
        Holder<IAlignmentComponent> run;
        Holder<IAlignmentComponentSetup> setup;
        (void)component->QueryInterface(iidOf<IAlignmentComponent>(), reinterpret_cast<void**>(run.put()));
        (void)component->QueryInterface(iidOf<IAlignmentComponentSetup>(), reinterpret_cast<void**>(setup.put()));
        if (sink)
            sink->BeginStage(kMatchImagesStage, 1.0f);
        const std::uint32_t count = component->getCameraCount();
        std::int32_t added = 0;
        HRESULT hr = S_OK;
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            // Without the IAlignmentComponent interface no camera has a text: each is skipped, and
            // the result is S_OK with nothing added.
            const char16_t* text = run ? run->getRunText(i) : nullptr;
            if (!text || !*text)
                continue;
            StringHolder path;
            hr = setString(path, text);
            if (SUCCEEDED(hr))
                hr = resolver.resolveMissingImage(path);
            if (FAILED(hr))
                break;
            hr = S_OK;
            Holder<ISfmInput> input;
            const HRESULT addResult = frontEnd->addInput(stringText(path), nullptr, 0, input.put());
            // A success code without an input object is turned into E_FAIL, since the steps below
            // dereference the input.
            if (FAILED(addResult) || !input) {
                hr = FAILED(addResult) ? addResult : E_FAIL;
                break;
            }
            // Other success codes go on with the input they returned but do not raise the number
            // handed to EndStage.
            if (addResult == S_OK)
                ++added;
            if (sink) {
                ISfmInput* reported = input.get();
                (void)sink->ReportIntermediateResult(kImportInputAdded, &reported);
            }
            CameraRecord camera{};
            hr = component->getCamera(i, &camera);
            if (SUCCEEDED(hr)) {
                // The record is read, changed in this one field and written back, so the rest of
                // the camera stays as loaded.
                camera.inputIndex = static_cast<std::uint32_t>(input->getInputIndex());
                hr = component->setCamera(i, camera);
            }
            if (SUCCEEDED(hr))
                hr = input->setInputFlags((input->getInputFlags() & ~kInputStateMask) | kInputStateImported);
            GroupRecord* group = nullptr;
            // Groups are looked up by the camera's index, and the count test keeps it in range:
            // with five cameras and three records, cameras 3 and 4 keep their inputs' own priors.
            if (SUCCEEDED(hr) && run && setup && i < setup->getGroupRecordCount() &&
                SUCCEEDED(run->getGroupRecord(i, &group)) && group)
                hr = copyPriors(input.get(), *group);
            // The sink's answer is kept here, unlike that of the intermediate result above, so a
            // failure code from it ends the loop.
            if (SUCCEEDED(hr) && sink)
                hr = sink->ReportProgress(i, count);
        }
        if (sink)
            sink->EndStage(hr, &added);
        return hr;
    }

    AppServices services_;
    std::u16string prefix_;
    std::vector<std::u16string> files_;
};

} // namespace

HRESULT newComponentDataFileName(IProjectState* project, StringHolder& out)
{
    if (!project)
        return E_INVALIDARG;
    return answerOutOfMemory([&]() -> HRESULT {
        std::u16string folder;
        Holder<IString> projectPath;
        // A failed query, a null string and an empty path all count as a project without a folder.
        if (SUCCEEDED(project->getProjectPath(projectPath.put())) && projectPath && *stringText(projectPath.get())) {
            folder = stringText(projectPath.get());
            VM_RETURN_IF_FAILED(createFolders(folder.c_str()));
        } else {
            // A private folder of this run in the temporary folder, made
            // once.
            static std::mutex made;
            static std::string runFolder;
            // The lock spans the test as well as the creation, so two threads cannot both find the
            // name empty and make two folders.
            std::lock_guard<std::mutex> lock(made);
            if (runFolder.empty())
                VM_RETURN_IF_FAILED(createPrivateRunFolder("Veldmark-components-", &runFolder));
            folder = utf8ToUtf16(runFolder);
        }
        for (std::uint32_t n = 0; n < 100000; ++n) {
            std::u16string path = folder + u"/sfm";
            for (const char c : std::to_string(n))
                path.push_back(static_cast<char16_t>(c));
            path += u".dat";
            // A failure from fileExists marks the name as free. With sfm0.dat and sfm1.dat
            // present, N = 2 is taken. Only the name is chosen here; creating the file is left to
            // the caller.
            if (FAILED(fileExists(path.c_str())))
                return setString(out, path.c_str());
        }
        return E_FAIL;
    });
}

HRESULT createComponentImportTask(const AppServices& services, const char16_t* prefix, const char16_t* block,
                                  std::uint64_t length, ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!hasImportServices(services) || !block)
        return E_INVALIDARG;
    std::vector<std::u16string> files;
    std::u16string start;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        start = prefix ? prefix : u"";
        std::uint64_t i = 0;
        // The characters a, 0, b, c, 0, 0 (length 6) give "a" at 0 and "bc" at 2, and the zero at
        // 5 ends the list. A last name that runs up to `length` without its zero is accepted too.
        while (i < length && block[i]) {
            const char16_t* name = block + i;
            std::uint64_t n = 0;
            while (i + n < length && name[n])
                ++n;
            files.emplace_back(name, n);
            i += n + 1;
        }
        return S_OK;
    }));
    return createObject<ITask, ComponentImportTask>(out, services, std::move(start), std::move(files));
}

HRESULT createComponentImportTaskForFile(const AppServices& services, const char16_t* path, ITask** out)
{
    if (!path)
        return E_INVALIDARG;
    std::u16string block;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        block = path;
        // One zero ends the name and one the list. Both are pushed as characters so that
        // block.size() counts them.
        block.push_back(0);
        block.push_back(0);
        return S_OK;
    }));
    return createComponentImportTask(services, nullptr, block.data(), block.size(), out);
}

HRESULT importComponentFromCommandLine(const AppServices& services, const char16_t* path)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createComponentImportTaskForFile(services, path, task.put()));
    // This answers for the posting; the outcome of the import itself comes from the task's Invoke.
    return services.queues->postProcessingTask(task.get());
}

} // namespace vm
