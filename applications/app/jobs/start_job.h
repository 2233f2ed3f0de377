// One-click reconstruction: the whole pipeline from the current inputs in
// one processing job. The outer job (code 0x50FF, "Creating Virtual
// Reality") aligns (0.3) and then runs a per-component job (0.7) over the
// components the alignment produced; for each, an inner job without a code
// of its own sets the reconstruction region, calculates the model and
// colours and textures it, as the settings "StartAlignMode",
// "StartRecBoxStyle", "StartRecMode", "StartColoringMode" and
// "StartRecSelector" choose.
//
// Every step works on a run component list (run_component_list.h), so the
// steps' current component, active item and selection are the run's.
//
// The model, colouring and texturing steps call the same entries as their
// ribbon commands. An entry whose precondition fails (no suitable graphics
// processor) shows its own message, through the shell's UiServices, which
// hands a box asked from the processing thread to the user-interface
// thread and waits for the answer; the step then completes without work
// and the job goes on. A cancel, or a failure of the work itself, ends the
// job.
//
// Threads: the builders run on any thread (the command on the
// user-interface thread); the job on the processing thread.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/task.h"
#include "applications/core/tasks/undoable_command.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kStartJobCode = 0x50FF;
inline constexpr char16_t kStartHelpPage[] = u"./appbasics/appsettings.htm#StartButton";

// The settings as read when the command is invoked. The colouring mode is
// a bit set: bit 0 colours the vertices, bit 1 textures the model. The
// selector is the per-component job's selection mode (per_component_job.h).
struct StartSettings {
    std::uint32_t alignMode = 0; // the alignment preset
    std::uint32_t boxStyle = 0; // 0: set the region first; other: keep it
    std::uint32_t recMode = 1; // 0 preview, 2 high, any other normal
    std::uint32_t colouringMode = 1;
    std::uint32_t selector = 1;
};

// The defaults above for keys the store lacks (and for no store).
StartSettings readStartSettings(IPropertySet* settings);

enum class StartStep : std::uint32_t {
    Alignment,
    Region,
    PreviewModel,
    NormalModel,
    HighDetailModel,
    VertexColouring,
    Texturing,
};

// The model step of a "StartRecMode" value.
StartStep startModelStep(std::uint32_t recMode);

// The model step's share of the inner job: 0.99 less 0.2475 for each of
// colouring and texturing, in float as the job keeps its weights.
float startModelWeight(bool colour, bool texture);

// What the command builds the job from: the landed jobs, or a test's
// recording.
class StartJobBuilder {
public:
    virtual ~StartJobBuilder() = default;
    // A job command; `code` 0 opens no progress phase of its own.
    virtual HRESULT createJob(std::uint32_t code, IUndoableCommand** out) = 0;
    // The task of one step over the run's services; `preset` is the
    // alignment's.
    virtual HRESULT createStep(StartStep step, std::int32_t preset, const AppServices& run, ITask** out) = 0;
    // The per-component job over `inner` with selection mode `mode` on the
    // run's component list.
    virtual HRESULT createPerComponentJob(IUndoableCommand* inner, std::uint32_t mode, const AppServices& run,
                                          IUndoableCommand** out) = 0;
    virtual HRESULT addStep(IUndoableCommand* job, ITask* task, float weight) = 0;
};

// The task of an entry step (the three model details, colouring,
// texturing) as the landed builder makes it. E_INVALIDARG for the
// alignment or region step, or without the queues or the shell.
HRESULT createStartEntryStep(ITask** out, StartStep step, const AppServices& run);

// The whole job for `settings` over the run's services (their component
// list the run list). The first failure of the builder is returned and
// `*out` stays null: nothing of the job is handed out.
HRESULT buildStartJob(IUndoableCommand** out, const StartSettings& settings, const AppServices& run,
                      StartJobBuilder& builder);

// The command's work: reads the settings from the user settings store,
// makes the run component list, builds the job and posts it to the
// processing queue. Any failure drops the whole job: nothing is posted and
// the failure is returned for the caller to drop silently.
HRESULT startReconstruction(const AppServices& services, StartJobBuilder& builder);
// The same over the landed jobs and entries.
HRESULT startReconstruction(const AppServices& services);

} // namespace vm
