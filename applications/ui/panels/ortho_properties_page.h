// The page a pane's panel view shows for one selected ortho projection:
// one "Ortho projection" settings panel over the projection's properties
// (OrthoProperties over the page's own set). The panel is built before the
// first painting and again after a new set or the page-rebuild event; a
// build while the panel is still in the view refreshes it instead of
// adding a second one.
//
// The ortho kind's contents are made here too: the page for a set of one
// projection, the HTML summary for several.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/ui/panels/ortho_properties.h"
#include "applications/ui/panels/panel_view.h"

#include <cstdint>

namespace vm {

// The panel's type id (its title's string id) and the event that rebuilds
// the page.
inline constexpr std::int32_t kOrthoPropertiesPageTypeId = 4739;
inline constexpr std::uint32_t kOrthoPageRebuild = 0x5012;
inline constexpr char16_t kOrthoPropertiesPageTitle[] = u"Ortho projection";
// The grey of the page's texts and the stack's background behind them.
inline constexpr std::uint32_t kOrthoPageTextColour = 0xA4A4A4;

// The marker by which the ortho list contents are told apart.
struct IOrthoPageMarker : IUnknown {
    static constexpr IID IID_ = makeGuid("196FDDCF-A9DE-4456-B57F-18490AF533F3");
};

class OrthoPropertiesPage final
    : public ComObject<OrthoPropertiesPage, IPanelPageContent, IListContent, IOrthoPageMarker> {
public:
    // E_UNEXPECTED unless `source` holds exactly one id.
    HRESULT init(const AppServices& services, IDocumentSet* source, const OrthoPropertiesHooks& hooks = {});

    bool built() const { return built_; }
    OrthoProperties* properties() const { return properties_.get(); }
    IDocumentSet* source() const { return source_.get(); }

    // Fills the properties from the page's set, then refreshes the view's
    // panel of type 4739 or appends a new one.
    HRESULT buildOrthoPropertiesPage(PanelStack& stack);

    // --- IPanelPageContent ---
    HRESULT fillPanelStack(PanelView& view) override { return buildOrthoPropertiesPage(view.stack()); }
    // Builds first when stale (a failed build empties the stack, a good one
    // lays it out), then gives the painter the page's text colour.
    HRESULT paintPanelView(PanelView& view, IPaintContext& paint, const PaintRect& client, std::int32_t scrollX,
                           std::int32_t scrollY, std::int32_t maximumX, std::int32_t maximumY) override;
    // Takes the ortho set of a view context (or a set itself); the next
    // painting rebuilds. The query's failure leaves the page as it was.
    HRESULT showObject(IUnknown* object, PanelView& view) override;
    HRESULT getShownObject(IUnknown** out) override;
    // 0x5012 makes the page stale and repaints.
    HRESULT onAppEvent(PanelView& view, std::uint32_t code, void* data) override;
    HRESULT onKey(std::uint32_t key, std::uint32_t repeat, std::uint32_t keyFlags, std::int32_t cursor,
                  bool* handled) override;

private:
    friend class ComObject<OrthoPropertiesPage, IPanelPageContent, IListContent, IOrthoPageMarker>;
    ~OrthoPropertiesPage() override = default;

    AppServices services_;
    OrthoPropertiesHooks hooks_;
    Holder<IDocumentSet> source_;
    Holder<OrthoProperties> properties_;
    bool built_ = false;
};

// The ortho kind's properties for the entity registry: never following
// the shared selection, over `source` (whose reference the call takes
// over on every path), handed out as its content source.
HRESULT createOrthoPropertiesForRegistry(IPanelContentSource** out, const AppServices& services, IDocumentSet* source);
// The ortho kind's page for `set`: the properties page for one projection,
// the HTML summary otherwise (E_INVALIDARG without a set).
HRESULT createOrthoPageContent(IListContent** out, const AppServices& services, IDocumentSet* set);

} // namespace vm
