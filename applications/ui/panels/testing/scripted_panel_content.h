// A panel content and the view context that makes it, driven by a script,
// for the panel view's tests: the content fills the view's stack through a
// callback (or fails), takes or refuses newly shown objects, paints or
// not, handles chosen keys, and records what it was asked.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/ui/panels/panel_view.h"

#include <functional>
#include <utility>
#include <vector>

namespace vm::testing {

struct PanelContentScript {
    // The fill's answer when there is no fill callback, or after it.
    HRESULT fillResult = S_OK;
    std::function<HRESULT(PanelView&)> fill;
    HRESULT showResult = E_FAIL;
    HRESULT paintResult = E_FAIL;
    // The keys the content handles.
    std::vector<std::uint32_t> handledKeys;
};

class ScriptedPanelContent final : public ComObject<ScriptedPanelContent, IListContent, IPanelPageContent> {
public:
    ScriptedPanelContent(PanelContentScript script, IUnknown* shown) : script_(std::move(script)), shown_(shown) {}

    HRESULT fillPanelStack(PanelView& view) override
    {
        ++fills;
        if (script_.fill) {
            const HRESULT hr = script_.fill(view);
            if (FAILED(hr))
                return hr;
        }
        return script_.fillResult;
    }
    HRESULT paintPanelView(PanelView&, IPaintContext&, const PaintRect& client, std::int32_t scrollX,
                           std::int32_t scrollY, std::int32_t maximumX, std::int32_t maximumY) override
    {
        ++paints;
        paintedClient = client;
        paintedScroll = {scrollX, scrollY, maximumX, maximumY};
        return script_.paintResult;
    }
    HRESULT showObject(IUnknown* object, PanelView&) override
    {
        ++showRequests;
        if (SUCCEEDED(script_.showResult))
            shown_.retain(object);
        return script_.showResult;
    }
    HRESULT getShownObject(IUnknown** out) override { return shown_.copyTo(out); }
    HRESULT onAppEvent(PanelView&, std::uint32_t code, void*) override
    {
        events.push_back(code);
        return S_OK;
    }
    HRESULT onKey(std::uint32_t key, std::uint32_t, std::uint32_t, std::int32_t cursor, bool* handled) override
    {
        keyCursors.push_back(cursor);
        *handled = false;
        for (std::uint32_t handledKey : script_.handledKeys)
            if (handledKey == key)
                *handled = true;
        return S_OK;
    }

    int fills = 0;
    int paints = 0;
    int showRequests = 0;
    PaintRect paintedClient;
    PanelScrollState paintedScroll;
    std::vector<std::uint32_t> events;
    std::vector<std::int32_t> keyCursors;

private:
    PanelContentScript script_;
    Holder<IUnknown> shown_;
};

// A list content that is no panel content.
class PlainListContent final : public ComObject<PlainListContent, IListContent> {};

// The view context of a shown object: its capabilities and what its
// factory makes (a scripted content, a plain list content, or a failure).
class ScriptedViewContext final : public ComObject<ScriptedViewContext, IViewContext> {
public:
    enum class Makes { PanelContent, PlainContent, Failure };

    ScriptedViewContext(std::uint32_t capabilities, PanelContentScript script, Makes makes = Makes::PanelContent)
        : capabilities_(capabilities), script_(std::move(script)), makes_(makes)
    {
    }

    std::uint32_t capabilities() override { return capabilities_; }
    std::uint32_t preferredViewType(std::uint32_t) override { return kPanelViewType; }
    HRESULT createViewContent(IListContent** out) override
    {
        ++made;
        *out = nullptr;
        switch (makes_) {
        case Makes::Failure:
            return E_OUTOFMEMORY;
        case Makes::PlainContent:
            *out = new PlainListContent;
            break;
        case Makes::PanelContent: {
            auto* content = new ScriptedPanelContent(script_, static_cast<IViewContext*>(this));
            lastContent = content;
            *out = static_cast<IListContent*>(content);
            break;
        }
        }
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT createPanel(IPanelContent**) override { return E_NOTIMPL; }
    HRESULT createAuxiliaryContent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT createMapViewContent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT createSceneContent(IPropertyContent**) override { return E_NOTIMPL; }
    HRESULT createSelection(IObjectSelection**) override { return E_NOTIMPL; }

    int made = 0;
    // The content made last (borrowed; the view holds it).
    ScriptedPanelContent* lastContent = nullptr;

private:
    std::uint32_t capabilities_;
    PanelContentScript script_;
    Makes makes_;
};

} // namespace vm::testing
