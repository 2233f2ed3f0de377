// Small task objects of the model tools and the component statistics: the
// display options of the model view, the main frame's mode task, the
// overlay message item the tools show over the 3-D view, and the
// background task that computes a component's reprojection statistics.
//
// Threads: the display options and the mode task run on the main queue;
// the statistics task on the background queue, its announcement on the
// main queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/task.h"
#include "applications/document/component/component.h"

#include <cstdint>

namespace vm {

// Display option `option` (0 to 3) of the model view set to `value` in
// the views and applied to the current component's shown model (its
// scene content rebuilt). E_INVALIDARG past option 3.
HRESULT createDisplayOptionTask(ITask** out, const AppServices& services, std::uint32_t option, std::int32_t value);

// Hands the main frame its mode 10. E_FAIL without a main frame.
inline constexpr std::int32_t kMainFrameModelToolMode = 10;
HRESULT createMainFrameModeTask(ITask** out, IAppShell* shell);

// What an overlay message shows: its texts, its box (width, height, x -1
// for centred, y 0), its colour and its code.
struct OverlayMessageRecord {
    const char16_t* title;
    const char16_t* text;
    std::int32_t width;
    std::int32_t height;
    std::int32_t x;
    std::int32_t y;
    std::uint32_t colour;
    std::uint32_t code;
};

struct IOverlayMessageItem : IUnknown {
    static constexpr IID IID_ = makeGuid("8FF42272-B3BA-44C2-B62B-FBBFDF4F30C6");
    // 1: the item is shown.
    virtual std::uint32_t isShown() = 0;
    virtual const OverlayMessageRecord* getRecord() = 0;
    // 0: the item takes no input.
    virtual std::uint32_t takesInput() = 0;
    // Passes an event to the owner when it listens for application
    // events; E_NOINTERFACE otherwise.
    virtual HRESULT forwardToOwner(std::uint32_t code, void* data) = 0;
};

// The model tools' box: 220 by 50, code 404, colour 0x55A1FF. E_INVALIDARG
// for a null title or text.
inline constexpr std::uint32_t kOverlayMessageColour = 0x55A1FF;
HRESULT createOverlayMessageItem(IOverlayMessageItem** out, const char16_t* title, const char16_t* text,
                                 IUnknown* owner, std::int32_t width = 220, std::int32_t height = 50,
                                 std::uint32_t code = 404);

// A component's reprojection statistics.
struct ReprojectionErrorStats {
    double pointsOverlap;
    double maxError;
    double medianError;
    double meanError;
    std::uint64_t measurements;
};

// The computation of a component's statistics (the reports' is
// `computePanelReprojectionStats`); it ends with E_ABORT when a newer
// request than `request` has started (`latestReprojectionStatsRequest`).
using ReprojectionStatsFunction = HRESULT (*)(IComponent* component, std::uint32_t request,
                                              ReprojectionErrorStats* out);
// The number of the newest statistics task made in this process.
std::uint32_t latestReprojectionStatsRequest();
// Takes the next request number (any thread), making every older request
// stale; the statistics tasks and the reports share the counter.
std::uint32_t takeReprojectionStatsRequest();

// The holder of a component's statistics: the entry, the statistics texts
// ("inpPtsOverlap", "inpMaxErr", "inpMedErr", "inpMeanErr", "inpMeasCnt")
// in its property set, and whether they were computed.
struct ReprojectionStatsOwner {
    Holder<IComponentEntry> entry;
    Holder<IPropertySet> texts;
    bool computed = false;
};

// Takes the next request number (newer tasks make older ones stale). Run:
// the statistics of the owner's component; on success the texts written,
// the owner marked computed and a change of its property set (no key)
// announced on the main queue. E_ABORT from a newer request is answered
// as S_OK. `compute` computes the statistics; E_INVALIDARG without it. The
// owner must outlive the task.
HRESULT createReprojectionStatsTask(ITask** out, const AppServices& services, ReprojectionStatsOwner* owner,
                                    ReprojectionStatsFunction compute);
// Creates the task with the reports' computation and submits it to the
// background queue.
HRESULT postReprojectionStatsTask(const AppServices& services, ReprojectionStatsOwner* owner);

} // namespace vm
