// A wizard page driven by a script, for tests and the widget gallery: it
// carries its caption and heading as texts, may be a finish page, refuses
// its first N Next presses, counts the presses and the events it hears, and
// makes its window from a factory each time it is shown (a hosted window
// is gone once destroyed).
#pragma once

#include "applications/ui/panels/wizard_pages.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vm::testing {

struct ScriptedPageScript {
    std::u16string title;
    std::u16string heading;
    bool finish = false;
    std::int32_t refuseNext = 0;
};

using HostedWindowFactory = std::function<std::unique_ptr<HostedDialog>()>;

class ScriptedWizardPage final
    : public ComObject<ScriptedWizardPage, IWizardPage, IWizardPageTexts, IAppEventListener> {
public:
    HRESULT init(ScriptedPageScript script, HostedWindowFactory makeWindow)
    {
        script_ = std::move(script);
        makeWindow_ = std::move(makeWindow);
        return S_OK;
    }

    std::uint32_t getPageTitleId() override { return 0; }
    std::uint32_t getPageHeadingId() override { return 0; }
    HostedDialog* getPageWindow() override
    {
        if (makeWindow_ && (!window_ || !window_->hasWindow()))
            window_ = makeWindow_();
        return window_.get();
    }
    bool isFinishPage() override { return script_.finish; }
    HRESULT onNext() override
    {
        ++nextPresses;
        return nextPresses <= script_.refuseNext ? E_FAIL : S_OK;
    }
    HRESULT onBack() override
    {
        ++backPresses;
        return S_OK;
    }
    void onFinish() override { ++finishCalls; }

    std::u16string getPageTitleText() override { return script_.title; }
    std::u16string getPageHeadingText() override { return script_.heading; }

    HRESULT onAppEvent(std::uint32_t code, void*) override
    {
        events.push_back(code);
        return S_OK;
    }

    HostedDialog* window() const { return window_.get(); }

    std::int32_t nextPresses = 0;
    std::int32_t backPresses = 0;
    std::int32_t finishCalls = 0;
    std::vector<std::uint32_t> events;

private:
    ScriptedPageScript script_;
    HostedWindowFactory makeWindow_;
    std::unique_ptr<HostedDialog> window_;
};

// A new scripted page with one reference in `out`.
inline HRESULT createScriptedWizardPage(IWizardPage** out, ScriptedPageScript script,
                                        HostedWindowFactory makeWindow = {})
{
    return createObject<IWizardPage, ScriptedWizardPage>(out, std::move(script), std::move(makeWindow));
}

} // namespace vm::testing
