/*
 * Keeps the list of tools drawn over image views and passes each frame and application event to
 * them in the order they were pushed. Changes to the list or the display flags end in refresh,
 * which asks the registry, if there is one, to redraw the image views. A free function converts an
 * item view's state into the form the tools read.
 */
#include "applications/ui/views2d/image_view_tool_host.h"

#include "applications/render/scene/view_input.h"

#include <algorithm>
#include <limits>

namespace vm {

namespace {

bool hasIdentifier(IImageViewTool* tool, const GUID& identifier)
{
    // A tool without IToolIdentity, or one that fails to report its identifier, never matches and
    // so cannot be removed by stop.
    IToolIdentity* identity = borrowInterface<IToolIdentity>(tool);
    GUID id{};
    return identity && SUCCEEDED(identity->getToolIdentifier(&id)) && id == identifier;
}

std::int32_t clampedSize(std::uint32_t size)
{
    // Sizes above the signed range are capped rather than turning negative: 3000000000 becomes
    // 2147483647.
    return static_cast<std::int32_t>(std::min<std::uint32_t>(size, std::numeric_limits<std::int32_t>::max()));
}

} // namespace

ImageViewToolHost::ImageViewToolHost(IImageViewRegistry* registry) : registry_(registry) {}

std::uint32_t ImageViewToolHost::flags() const { return registry_ ? registry_->getViewDisplayFlags() : ownFlags_; }

void ImageViewToolHost::setFlags(std::uint32_t flags)
{
    // With a registry the flags live there and ownFlags_ stays untouched; flags() makes the same
    // choice, so reads and writes agree.
    if (registry_)
        registry_->setViewDisplayFlags(flags);
    else
        ownFlags_ = flags;
    refresh();
}

HRESULT ImageViewToolHost::push(IImageViewTool* tool)
{
    if (!tool)
        return E_INVALIDARG;
    // Appended last, so it draws after the earlier tools. Duplicates are not filtered: a tool
    // pushed twice is drawn twice.
    tools_.emplace_back(tool);
    refresh();
    return S_OK;
}

HRESULT ImageViewToolHost::stop(const GUID& identifier)
{
    // Removes every tool with the identifier, not just the first. Without a match the list is
    // unchanged and no redraw is requested.
    const auto first = std::remove_if(tools_.begin(), tools_.end(), [&](const Holder<IImageViewTool>& tool) {
        return hasIdentifier(tool.get(), identifier);
    });
    if (first == tools_.end())
        return S_FALSE;
    tools_.erase(first, tools_.end());
    refresh();
    return S_OK;
}

void ImageViewToolHost::refresh()
{
    if (registry_)
        registry_->invalidateImageViews();
}

ImageViewToolStack ImageViewToolHost::toolStack()
{
    // Both callbacks capture this host, so it must outlive every copy of the returned stack.
    return {[this](IImageViewTool* tool) { return push(tool); }, [this](const GUID& id) { return stop(id); }};
}

void ImageViewToolHost::drawTools(const ImageViewDrawState& state, const ImageOverlayDrawing& drawing)
{
    // A tool may push or stop tools while it draws: draw from a copy.
    const std::vector<Holder<IImageViewTool>> tools = tools_;
    // A tool stopped during this loop is still drawn in this frame, and one pushed during it waits
    // for the next. Results are ignored so that one tool's failure does not hold back the rest.
    for (const Holder<IImageViewTool>& tool : tools)
        (void)tool->draw(state, drawing);
}

void ImageViewToolHost::onAppEvent(std::uint32_t code)
{
    // Copied for the same reason as in drawTools: a handler that pushes or stops tools would
    // otherwise invalidate the iteration.
    const std::vector<Holder<IImageViewTool>> tools = tools_;
    for (const Holder<IImageViewTool>& tool : tools)
        (void)tool->onAppEvent(code);
}

ImageViewDrawState toolDrawStateOf(const ItemViewState& state, std::int32_t inputIndex, std::uint32_t imageWidth,
                                   std::uint32_t imageHeight)
{
    ImageViewDrawState out;
    out.window = state.window;
    out.requestKind = 0;
    // Input 5 with identity 0 gives the photograph kind and key 5; input -1 gives the other kind
    // and key 0. Since 0 is also a valid key, the kind has to be checked before the key is used.
    out.itemKind = inputIndex >= 0 && state.identity == 0 ? kInputImageItemKind : kInputImageItemKind + 1;
    out.inputKey = inputIndex >= 0 ? static_cast<std::uint32_t>(inputIndex) : 0;
    out.viewMode = kInputImageViewMode;
    out.a = state.matrix.a;
    out.b = state.matrix.b;
    out.c = state.matrix.c;
    out.d = state.matrix.d;
    out.tx = state.matrix.tx;
    out.ty = state.matrix.ty;
    out.zoom = state.state.scale;
    out.panX = state.state.offsetX;
    out.panY = state.state.offsetY;
    out.imageWidth = clampedSize(imageWidth);
    out.imageHeight = clampedSize(imageHeight);
    out.client = {state.client.left, state.client.top, state.client.right, state.client.bottom};
    return out;
}

} // namespace vm
