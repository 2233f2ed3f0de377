// What the command tests share: a stand-in front end whose image inputs
// the test adds, and help pages that open at once.
#pragma once

#include "applications/app/context/context_services.h"
#include "applications/app/jobs/common/help_page_task.h"
#include "applications/app/members/testing/tracker_progress_service.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"

#include <gtest/gtest.h>

#include <cstdint>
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

} // namespace vm::testing
