// Fakes for the router and handler-set tests: a handler that records every
// call into a shared log and answers what the test sets, and a window that
// records its mouse capture.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/scene/view_input.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm::testing {

using CallLog = std::vector<std::string>;

inline std::string kindName(std::uint32_t kind)
{
    switch (kind) {
    case ViewInputKind::Move:
        return "move";
    case ViewInputKind::Press:
        return "press";
    case ViewInputKind::Click:
        return "click";
    case ViewInputKind::DoubleClick:
        return "double";
    case ViewInputKind::Wheel:
        return "wheel";
    default:
        return "kind" + std::to_string(kind);
    }
}

// "kind x,y buttons", the form the router tests compare.
inline std::string describeEvent(const ViewInputEvent& event)
{
    return kindName(event.kind) + " " + std::to_string(event.x) + "," + std::to_string(event.y) + " " +
           std::to_string(event.modifiers);
}

// The object's reference count now.
inline std::uint32_t referencesOf(IUnknown* object)
{
    // Release answers the count left after its own decrement, so the pair gives the current count
    // and leaves it unchanged. The object must not be null.
    object->AddRef();
    return object->Release();
}

// The object starts with one reference that belongs to whoever creates it, and its destructor is
// private, so it is given up by releasing that reference and not by a plain delete from a test.
class FakeHandler final : public ComObject<FakeHandler, IViewInputHandler, IViewCursorProvider, IToolIdentity> {
public:
    // The log is borrowed and has to outlive the handler. It may be null, in which case only the
    // fields below keep a trace of the calls.
    FakeHandler(const char* name, CallLog* log, std::uint32_t priority = 1000)
        : priority(priority), name_(name), log_(log)
    {
        setInitialReferenceCount(1);
    }

    HRESULT process(const ViewInputEvent* event) override
    {
        // The two records differ in detail: a Move at 3,4 with modifiers 1 adds "move 3,4 1" to
        // events, but only the handler's name and "process move" to the shared log.
        events.push_back(describeEvent(*event));
        record("process " + kindName(event->kind));
        return processResult;
    }
    HRESULT begin(const ViewInputEvent* event) override
    {
        record("begin " + kindName(event->kind));
        beginView = event->host;
        return beginResult;
    }
    HRESULT end(IUnknown* view) override
    {
        ++endCount;
        endView = view;
        record("end");
        return S_OK;
    }
    HRESULT getPriority(const ViewInputEvent*, std::uint32_t* out) override
    {
        *out = priority;
        // The priority is written even when priorityResult is a failure, so a caller that skips
        // the result still gets a number.
        return priorityResult;
    }
    HRESULT attach(IUnknown*) override
    {
        ++attached;
        record("attach");
        return S_OK;
    }
    HRESULT detach(IUnknown*) override
    {
        --attached;
        record("detach");
        return S_OK;
    }
    bool wantsCapture() override { return capture; }

    HRESULT getCursor(IUnknown*, std::uint32_t* c, std::uint32_t* p) override
    {
        *c = cursor;
        *p = cursorPriority;
        return S_OK;
    }
    HRESULT onKey(const ViewKeyEvent*) override
    {
        record("key");
        return keyResult;
    }

    HRESULT getToolIdentifier(GUID* out) override
    {
        *out = identifier;
        return S_OK;
    }

    // What the fake answers.
    std::uint32_t priority;
    HRESULT priorityResult = S_OK;
    HRESULT beginResult = S_OK;
    HRESULT processResult = S_OK;
    HRESULT keyResult = S_OK;
    bool capture = false;
    std::uint32_t cursor = 0;
    std::uint32_t cursorPriority = 0;
    GUID identifier{};

    // What it saw.
    std::vector<std::string> events;
    // A balance and not a total: attach adds one and detach takes one away, so 0 means either no
    // attach or an equal number of both. The log tells these apart.
    int attached = 0;
    int endCount = 0;
    // Both view pointers are kept without a reference. They serve for comparing identity and must
    // not be called through once the view may be gone.
    IUnknown* beginView = nullptr;
    IUnknown* endView = nullptr;

private:
    friend class ComObject<FakeHandler, IViewInputHandler, IViewCursorProvider, IToolIdentity>;
    ~FakeHandler() override = default;

    void record(const std::string& what)
    {
        if (log_)
            log_->push_back(name_ + " " + what);
    }

    std::string name_;
    CallLog* log_;
};

// A view's window that records whether it holds the mouse.
class FakeCaptureWindow final : public ComObject<FakeCaptureWindow, IViewMouseCapture> {
public:
    FakeCaptureWindow() { setInitialReferenceCount(1); }
    HRESULT grabMouse() override
    {
        ++grabs;
        held = true;
        return S_OK;
    }
    HRESULT releaseMouse() override
    {
        ++releases;
        held = false;
        return S_OK;
    }

    // Follows the last call only, without nesting: two grabs and one release leave it false, with
    // grabs at 2 and releases at 1.
    bool held = false;
    int grabs = 0;
    int releases = 0;

private:
    friend class ComObject<FakeCaptureWindow, IViewMouseCapture>;
    ~FakeCaptureWindow() override = default;
};

} // namespace vm::testing
