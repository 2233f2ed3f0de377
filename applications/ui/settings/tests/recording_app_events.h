// An event broadcast for the grid's tests that keeps every show-hint event
// (0x6100) with a copy of its text, and the codes of all others.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/ui/main_frame_events.h"
#include "applications/ui/tree/cell_row.h"

#include <string>
#include <vector>

namespace vm::testing {

struct RecordedHint {
    std::u16string text;
    PaintPoint at;
    PaintRect element;
};

class RecordingAppEvents final : public ComObject<RecordingAppEvents, IAppEvents> {
public:
    HRESULT dispatchAppEvent(std::uint32_t code, void* data) override
    {
        ++dispatched;
        broadcastAppEvent(code, data);
        return S_OK;
    }
    void broadcastAppEvent(std::uint32_t code, void* data) override
    {
        codes.push_back(code);
        if (code != kFrameEventShowHint || !data)
            return;
        const auto* request = static_cast<const HintRequest*>(data);
        hints.push_back({request->text ? request->text : u"", {request->x, request->y}, request->element});
    }
    HRESULT addAppEventListener(IAppEventListener*) override { return S_OK; }
    HRESULT removeAppEventListener(IAppEventListener*) override { return S_OK; }

    std::vector<std::uint32_t> codes;
    std::vector<RecordedHint> hints;
    int dispatched = 0;
};

} // namespace vm::testing
