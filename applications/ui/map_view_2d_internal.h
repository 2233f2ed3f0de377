// The map view's own helpers, shared by its source files: the item and
// handler faces in the form the source view's rules take, and the item
// identity questions.
#pragma once

#include "applications/ui/map_view_2d.h"

#include <algorithm>
#include <vector>

namespace vm::map_view_detail {

// The item's answers in the form the source view's rules take.
class ViewItemAdapter final : public SourceViewItem {
public:
    // The adapter borrows the item and takes no reference, so it may live only as long as the
    // caller's own hold on the item. The item must not be null, because the calls go straight
    // through.
    explicit ViewItemAdapter(IViewItem2D* item) : item_(item) {}

    // The source view's rules need just the state, so the identity output is passed as null;
    // `identityOf` asks the same call for it.
    HRESULT completeViewState(ItemViewState* state) override { return item_->completeViewState(state, nullptr); }
    HRESULT getFallbackImage(IImageRequester* requester, std::uint32_t cookie, ILoaderImage** out) override
    {
        return item_->getFallbackImage(requester, cookie, out);
    }
    HRESULT getImageLayer(IImageRequester* requester, std::uint32_t cookie, IUnknown** extra,
                          ITiledImage** layer) override
    {
        return item_->getImageLayer(requester, cookie, extra, layer);
    }
    HRESULT getItemSize(std::uint32_t* width, std::uint32_t* height) override
    {
        return item_->getItemSize(width, height);
    }
    HRESULT fitToWindow(std::int32_t width, std::int32_t height, ViewState2D* state) override
    {
        return item_->fitToWindow(width, height, state);
    }

private:
    IViewItem2D* item_;
};

// A COM command handler in the form the routing takes.
class CommandHandlerAdapter final : public ViewCommandHandler {
public:
    explicit CommandHandlerAdapter(IViewCommandHandler* handler) : handler_(handler) {}
    std::uint32_t ribbonContext() override { return handler_->getRibbonContext(); }
    bool onViewCommand(std::uint32_t id, bool* rebuild, bool* redraw) override
    {
        return handler_->onViewCommand(id, rebuild, redraw);
    }
    bool onUpdateViewCommand(std::uint32_t id, void* state) override
    {
        return handler_->onUpdateViewCommand(id, state);
    }

private:
    IViewCommandHandler* handler_;
};

// Passes the drop questions to a borrowed COM drop target and returns its answers unchanged; the
// target must outlive the adapter.
class DropTargetAdapter final : public ViewDropTarget {
public:
    explicit DropTargetAdapter(IViewDropTarget* target) : target_(target) {}
    std::int32_t canDrop(IUnknown* object) override { return target_->canDrop(object); }
    std::int32_t drop(IUnknown* object) override { return target_->drop(object); }

private:
    IViewDropTarget* target_;
};

// An empty holder stands for both a null object and one that does not answer the interface. The
// query's result is dropped, so callers test the holder.
template <class I>
Holder<I> queryFace(IUnknown* object)
{
    Holder<I> face;
    if (object)
        (void)Holder<IUnknown>(object).queryTo(face);
    return face;
}

inline ViewItemIdentity identityOf(IViewItem2D* item)
{
    ViewItemIdentity identity;
    if (!item)
        return identity;
    // The identity is a second output of completing a view state, so a throwaway state is filled
    // to get it.
    ItemViewState scratch;
    // A failing call may have written part of the identity, so it is reset; null and failing items
    // both yield the default identity.
    if (FAILED(item->completeViewState(&scratch, &identity)))
        identity = ViewItemIdentity{};
    return identity;
}

inline bool containsId(const std::vector<GUID>& ids, const GUID& id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace vm::map_view_detail
