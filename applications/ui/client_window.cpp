#include "applications/ui/client_window.h"

#include "platform/random_guid.h"

namespace vm {

DragTarget* findDragTarget(DragTarget* under, const DragTarget* source, IUnknown* object)
{
    for (DragTarget* window = under; window; window = window->dragParent()) {
        if (window == source)
            continue;
        if (object)
            object->AddRef();
        const std::int32_t answer = window->dragQuery(kDragMayAccept, object);
        if (object)
            object->Release();
        if (answer == 1)
            return window;
    }
    return nullptr;
}

ClientWindow::ClientWindow()
{
    if (FAILED(createRandomGuid(&guid_)))
        guid_ = GUID{};
}

ClientWindow::~ClientWindow()
{
    if (busyTimer_ && timers_)
        timers_->stopTimer(busyTimer_);
}

std::uint32_t ClientWindow::companionViewType(std::uint32_t dimensionClass) const
{
    (void)dimensionClass;
    return 0;
}

HRESULT ClientWindow::setSource(IUnknown* object, bool explicitChoice)
{
    (void)object;
    (void)explicitChoice;
    return E_NOTIMPL;
}

HRESULT ClientWindow::getSource(IUnknown** out)
{
    (void)out;
    return E_NOTIMPL;
}

void ClientWindow::onAppEvent(std::uint32_t code, void* data)
{
    (void)code;
    (void)data;
}

bool ClientWindow::onAttach(bool attached)
{
    (void)attached;
    return true;
}

bool ClientWindow::onRibbonContextShown(ClientPane* pane, bool activate)
{
    (void)pane;
    (void)activate;
    return false;
}

void ClientWindow::setPane(ClientPane* pane, DragTarget* paneTarget)
{
    pane_ = pane;
    paneTarget_ = paneTarget;
}

HRESULT ClientWindow::showObjectInPane(IUnknown* object, bool explicitChoice)
{
    if (!pane_)
        return E_FAIL;
    Holder<IUnknown> own;
    if (!object) {
        VM_RETURN_IF_FAILED(getSource(own.put()));
        object = own.get();
    }
    (void)pane_->setContextViewSource(object, explicitChoice);
    return S_OK;
}

std::int32_t ClientWindow::paneCursorIndex() const { return pane_ ? pane_->followedCursor() : -1; }

void ClientWindow::notifyOwnerMouse(std::uint32_t message, std::uint32_t keyFlags, std::int32_t x, std::int32_t y)
{
    if (pane_)
        pane_->onClientMouse(ClientMouseMessage{guid_, message, keyFlags, x, y});
}

void ClientWindow::windowCreated()
{
    active_ = false;
    // A timer of an earlier window cannot fire into this one.
    if (busyTimer_ && timers_)
        timers_->stopTimer(busyTimer_);
    busyTimer_ = 0;
}

void ClientWindow::windowDestroyed()
{
    active_ = false;
    if (busyTimer_ && timers_)
        timers_->stopTimer(busyTimer_);
    busyTimer_ = 0;
    if (busyBar_)
        busyBar_->stopRunning();
    releaseInput();
}

void ClientWindow::setInput(IUnknown* context, ClientInputDispatcher* dispatcher)
{
    inputContext_ = Holder<IUnknown>(context);
    dispatcher_ = dispatcher;
}

void ClientWindow::releaseInput()
{
    inputContext_ = nullptr;
    dispatcher_ = nullptr;
}

void ClientWindow::routeMouse(std::uint32_t keyFlags, std::int32_t x, std::int32_t y)
{
    if (dispatcher_)
        (void)dispatcher_->onMouse(inputContext_.get(), keyFlags, x, y);
}

void ClientWindow::routeWheel(std::uint32_t keyFlags, std::int32_t x, std::int32_t y, std::int32_t delta)
{
    if (dispatcher_)
        (void)dispatcher_->onWheel(inputContext_.get(), keyFlags, x, y, delta);
}

void ClientWindow::routeKeyUp(std::uint32_t keyCode)
{
    if (dispatcher_)
        (void)dispatcher_->onKey(inputContext_.get(), 1, keyCode);
}

bool ClientWindow::routeKeyDown(std::uint32_t keyCode)
{
    return dispatcher_ && dispatcher_->onKey(inputContext_.get(), 0, keyCode) == E_ABORT;
}

void ClientWindow::setBusyIndicator(ITimerHost* timers, BusyBar* bar)
{
    if (busyTimer_ && timers_)
        timers_->stopTimer(busyTimer_);
    busyTimer_ = 0;
    timers_ = timers;
    busyBar_ = bar;
}

void ClientWindow::startBusyIndicator()
{
    if (!timers_ || !busyBar_ || busyBar_->running() || busyTimer_)
        return;
    busyTimer_ = timers_->startTimer(kBusyDelayMs, false, [this] { busyTimerFired(); });
}

void ClientWindow::busyTimerFired()
{
    busyTimer_ = 0;
    if (busyBar_)
        busyBar_->start();
}

void ClientWindow::stopBusyIndicator()
{
    if (busyTimer_) {
        // Still within the delay: the bar is never shown.
        if (timers_)
            timers_->stopTimer(busyTimer_);
        busyTimer_ = 0;
        return;
    }
    if (busyBar_)
        busyBar_->stopRunning();
}

} // namespace vm
