// What the command tests share: a stand-in front end whose image inputs
// the test adds, help pages that open at once, a scripted file dialog,
// and the fixture of the panel commands' tests over a fake host.
#pragma once

#include "applications/app/context/context_services.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/common/help_page_task.h"
#include "applications/app/members/testing/tracker_progress_service.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/ui/command_registry.h"
#include "applications/ui/presenters.h"
#include "applications/ui/testing/scripted_files.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vm::testing {

// The front end's inputs: fake images of the kind the test gives.
class FrontEndInputs final : public SfmPipelineStub<FrontEndInputs> {
public:
    void add(GUID kind = GUID{})
    {
        Holder<FakeImageInput> input;
        ASSERT_EQ((createObject<FakeImageInput, FakeImageInput>(input.put(), u"in.jpg")), S_OK);
        input->kind = kind;
        inputs.push_back(input);
    }
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    HRESULT setControlPointStore(IControlPointStore*) override { return S_OK; }
    HRESULT setSfmSettingsStore(IPropertySet*) override { return S_OK; }
    std::vector<Holder<FakeImageInput>> inputs;
};

// Every new project gets the one front end `front`.
class FrontEndStandIn final : public AlignmentService, public TrackerProgressService {
public:
    HRESULT createSfmPipeline(IPropertySet*, ICoordinateSystemTable*, IControlPointStore*, IDiskCache*,
                              ISensorDatabase*, IMetadataCache*, ISfmPipeline** out) override
    {
        *out = Holder<ISfmPipeline>(front.get()).detach();
        return S_OK;
    }
    Holder<FrontEndInputs> front{new FrontEndInputs};
};

// Runs each help task at once and hands the page it opens to `pageOpened`.
class ImmediateHelpPages : public HelpPageHost, public HelpPageFrame {
public:
    HelpPageFrame* mainFrame() override { return this; }
    IPropertySet* userSettings() override { return nullptr; }
    HRESULT queryAppProperty(std::int32_t, VARIANT*) override { return E_FAIL; }
    HRESULT postMainTask(ITask* task) override { return task->Invoke(0, nullptr); }
    void activateViewOfType(std::int32_t) override {}
    void onAppEvent(std::uint32_t code, void* data) override
    {
        if (code == kAppEventOpenHelpPage)
            pageOpened(static_cast<const HelpPageRequest*>(data)->page);
    }

protected:
    virtual void pageOpened(const char16_t* page) = 0;
};

// What a fake host did, one line a call.
using CommandLog = std::vector<std::string>;

// Help tasks run at once; the page each opens goes into the log as
// "help <page>".
class LoggedHelpPages final : public ImmediateHelpPages {
public:
    explicit LoggedHelpPages(CommandLog& log) : log_(log) {}

protected:
    void pageOpened(const char16_t* page) override { log_.push_back("help " + utf16ToUtf8(page)); }

private:
    CommandLog& log_;
};

// No shell services at all.
struct NoShellServices final : ShellService {};

// A panel command test: a context over temporary registry hives with no
// shell services and a headless user interface, a new project started and
// `host` (a `Host` with a public `appContext`) pointing at it. The test's
// SetUp registers the commands under test in `registry` after this one.
template <class Host>
class CommandHostTest : public TemporaryRegistryContext {
protected:
    void SetUp() override
    {
        TemporaryRegistryContext::SetUp();
        host->appContext = startContext(ContextServices::of(services), &ui);
        ASSERT_NE(host->appContext, nullptr);
        ASSERT_EQ(host->appContext->startNewProject(), S_OK);
    }
    // Lets the tasks the commands posted run.
    void pump()
    {
        for (int i = 0; i < 8; ++i)
            (void)host->appContext->pumpApplication();
    }
    // The host's log so far, emptied.
    CommandLog takeLog()
    {
        CommandLog log;
        log.swap(host->log);
        return log;
    }
    // The host hands out an empty vertex selection scoped to `model`.
    void selectVerticesOf(const GUID& model)
    {
        Holder<IPartLayout> layout;
        ASSERT_EQ(createPartLayout(layout.put(), 0, nullptr, model), S_OK);
        host->selection.reset();
        ASSERT_EQ(createVertexSelection(host->selection.put(), layout.get()), S_OK);
    }

    NoShellServices services;
    HeadlessUiServices ui;
    std::shared_ptr<Host> host = std::make_shared<Host>();
    CommandRegistry registry;
};

} // namespace vm::testing
