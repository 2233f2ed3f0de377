/*
 * Applies a rig setup to the project's inputs in four steps: matching the inputs, writing the rig
 * files, then handing the store's rigs and their placements to the front end. Invoke drives run,
 * which gives up at the first failing step, and posts the closing event only after success. The
 * matching step fills a list of rig files and a set of input indexes that the later work reads.
 * Each step brackets its loop with beginStep and endStep, while beforeItem reports items and opens
 * the visible section late.
 */
#include "applications/app/jobs/rigs/rig_assignment_task.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/project/rig_setup_file.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/temporary_file_write.h"
#include "platform/tick.h"

#include <string>
#include <utility>
#include <vector>

namespace vm {

namespace {

// One rig file to write: its path and the rig it holds.
struct RigFile {
    std::u16string path;
    // The rig of the first matched image that led to this path; later images with the same path
    // add nothing.
    GUID rig;
};

class RigAssignmentTask final : public ComObject<RigAssignmentTask, ITask> {
public:
    HRESULT init(const AppServices& services, IRigMatcher* matcher, IRigStore* store)
    {
        if (!services.shell || !services.queues || !services.stores || !services.events || !services.project ||
            !matcher || !store)
            return E_INVALIDARG;
        services_ = services;
        matcher_.retain(matcher);
        store_.retain(store);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback* sink) override
    {
        UiServices* ui = services_.shell->uiServices();
        if (ui)
            ui->setWaitCursor(true);
        // The caller's sink wins over the application's. The answer of getProgressSink is ignored
        // because the task also runs without a sink, which is why the progress helpers test
        // progress_ first.
        if (sink)
            progress_.retain(sink);
        else
            (void)services_.queues->getProgressSink(progress_.put());
        started_ = tickCount();
        HRESULT hr = run();
        // Closes the outer section that beforeItem may have opened. The steps close only their own
        // stage, so without this call the stages would end unbalanced.
        if (progressShown_ && progress_)
            progress_->EndStage(hr, nullptr);
        // A failed post becomes the result of the whole task, even though the rigs are already
        // applied by then.
        if (SUCCEEDED(hr))
            hr = postDone();
        if (ui)
            ui->setWaitCursor(false);
        progress_.reset();
        return hr;
    }

private:
    friend class ComObject<RigAssignmentTask, ITask>;
    ~RigAssignmentTask() override = default;

    HRESULT run()
    {
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        if (!frontEnd)
            return E_UNEXPECTED;
        Holder<ICameraSet> images;
        VM_RETURN_IF_FAILED(createCameraSet(images.put()));
        std::vector<RigFile> files;
        // assign grows strings and a vector, so running out of memory is turned into an error code
        // here instead of leaving as an exception.
        HRESULT hr = answerOutOfMemory([&]() { return assign(frontEnd, images.get(), files); });
        bool wrote = false;
        if (SUCCEEDED(hr) && writeFiles_) {
            hr = writeRigFiles(files);
            wrote = SUCCEEDED(hr);
        }
        // The export is tried only after every rig file was written, and its answer cannot fail
        // the task. An empty file list counts as written too.
        if (SUCCEEDED(hr) && wrote)
            (void)exportRigMetadata(services_, images.get());
        images.reset();
        if (SUCCEEDED(hr))
            hr = addRigs(frontEnd);
        if (SUCCEEDED(hr))
            hr = addRigInstances(frontEnd);
        return hr;
    }

    // Every input asked for its rig; the matched ones get it and their
    // folder's rig file is noted once.
    HRESULT assign(ISfmPipeline* frontEnd, ICameraSet* images, std::vector<RigFile>& files)
    {
        beginStep();
        const std::uint32_t count = frontEnd->getInputCount();
        HRESULT hr = S_OK;
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            beforeItem(i, count, hr);
            Holder<ISfmInput> input;
            hr = frontEnd->getInput(i, input.put());
            if (FAILED(hr))
                break;
            const char16_t* path = input->getPath();
            GUID rig{};
            GUID instance{};
            std::int32_t value = 0;
            hr = matcher_->matchRig(path ? path : u"", &rig, &instance, &value);
            if (hr != S_OK) {
                // S_FALSE means that no rule took the path, so it is reset to S_OK and the image
                // is passed over. A real failure is kept and ends the loop at its condition, after
                // which endStep still closes the stage.
                hr = FAILED(hr) ? hr : S_OK;
                continue;
            }
            hr = input->setRig(rig, instance, value);
            if (SUCCEEDED(hr))
                hr = images->add(i);
            std::u16string file;
            if (SUCCEEDED(hr))
                hr = rigFilePathBeside(path ? path : u"", rig, file);
            if (SUCCEEDED(hr)) {
                bool known = false;
                // A linear search by path keeps one entry per file: ten matched images that lead
                // to the same path leave one RigFile.
                for (const RigFile& f : files)
                    known = known || f.path == file;
                if (!known)
                    files.push_back({std::move(file), rig});
            }
        }
        endStep(hr);
        return hr;
    }

    // Each rig file under a temporary name beside it, moved into place.
    HRESULT writeRigFiles(const std::vector<RigFile>& files)
    {
        beginStep();
        HRESULT hr = S_OK;
        const auto count = static_cast<std::uint32_t>(files.size());
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            beforeItem(i, count, hr);
            Holder<IRigDefinition> rig;
            hr = store_->findRig(files[i].rig, rig.put());
            // Success without a rig would lead to a null dereference in the writer below, so it
            // counts as a failure.
            if (SUCCEEDED(hr) && !rig)
                hr = E_FAIL;
            // Files written before a failing one stay where they are; nothing here takes them
            // back.
            if (SUCCEEDED(hr))
                hr = writeFileThroughTemporary(files[i].path.c_str(),
                                               [&](IStream* stream) { return writeRigSetupFile(stream, rig.get()); });
        }
        endStep(hr);
        return hr;
    }

    // Hands over every rig of the store, including those that no image was matched to.
    HRESULT addRigs(ISfmPipeline* frontEnd)
    {
        beginStep();
        HRESULT hr = S_OK;
        const std::uint32_t count = store_->getRigCount();
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            beforeItem(i, count, hr);
            Holder<IRigDefinition> rig;
            hr = store_->getRig(i, rig.put());
            if (SUCCEEDED(hr))
                hr = frontEnd->addRigDefinition(rig.get());
        }
        endStep(hr);
        return hr;
    }

    // Runs after addRigs, so the front end has been given the rigs before it is given placements
    // of them.
    HRESULT addRigInstances(ISfmPipeline* frontEnd)
    {
        beginStep();
        HRESULT hr = S_OK;
        const std::uint32_t count = store_->getRigInstanceCount();
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            beforeItem(i, count, hr);
            Holder<IRigInstance> instance;
            hr = store_->getRigInstance(i, instance.put());
            if (SUCCEEDED(hr))
                hr = frontEnd->addRigInstance(instance.get());
        }
        endStep(hr);
        return hr;
    }

    // The event and the modified mark, on the main queue.
    HRESULT postDone()
    {
        // The posted call can outlive this task, so it captures references of its own instead of
        // the task.
        Holder<IAppEvents> events = services_.events;
        Holder<IProjectState> project = services_.project;
        return postMainCall(*services_.queues.get(), [events, project]() -> HRESULT {
            (void)events->dispatchAppEvent(kAppEventRigsAssigned, nullptr);
            (void)project->markProjectModified(true);
            return S_OK;
        });
    }

    // The share of one step among those still to be shown. With nothing shown yet it is 1/4; if
    // the window opens in step 2, steps 2 and 3 remain and each weighs 1/2.
    float stepWeight() const { return 1.0f / static_cast<float>(4 - shownAtStep_); }

    void beginStep()
    {
        ++step_;
        if (progress_)
            progress_->BeginStage(kRigAssignmentStepStage, stepWeight());
    }

    // Opens the visible section once the quiet time has passed, then
    // reports the item.
    void beforeItem(std::uint32_t item, std::uint32_t count, HRESULT soFar)
    {
        if (!progress_)
            return;
        // The unsigned difference stays right when the 32-bit tick wraps: a start at 0xFFFFFF00
        // and a reading of 0x100 give 0x200, which is 512 ms.
        if (!progressShown_ && static_cast<std::uint32_t>(tickCount() - started_) > kRigAssignmentQuietMs) {
            shownAtStep_ = step_;
            // The current step's stage is already open without an outer section, so it is closed
            // and opened again inside one. shownAtStep_ has to be set before this, because
            // stepWeight reads it for the reopened stage.
            progress_->EndStage(soFar, nullptr);
            progress_->BeginStage(kRigAssignmentStage, 1.0f);
            progress_->BeginStage(kRigAssignmentStepStage, stepWeight());
            progressShown_ = true;
        }
        (void)progress_->ReportProgress(item, count);
    }

    void endStep(HRESULT result)
    {
        if (progress_)
            progress_->EndStage(result, nullptr);
    }

    AppServices services_;
    Holder<IRigMatcher> matcher_;
    Holder<IRigStore> store_;
    Holder<IProgressReportCallback> progress_;
    bool writeFiles_ = true;
    bool progressShown_ = false;
    std::uint32_t started_ = 0;
    // Starts at -1 so that beginStep numbers the steps from 0 to 3.
    std::int32_t step_ = -1;
    std::int32_t shownAtStep_ = 0;
};

} // namespace

HRESULT exportRigMetadata(const AppServices&, ICameraSet*) { return S_FALSE; }

HRESULT createRigAssignmentTask(ITask** out, const AppServices& services, IRigMatcher* matcher, IRigStore* store)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, RigAssignmentTask>(out, services, matcher, store);
}

} // namespace vm
