/*
 * Keeps one settings panel in step with the page's ortho set through a single stale flag, built_.
 * Taking a new set or the rebuild event clears the flag, and the next painting calls
 * buildOrthoPropertiesPage, which fills the properties and then refreshes or adds the panel. The
 * properties object is made by the first build and pointed at the new set by later ones. The two
 * factories at the end hand out new objects with one reference for the caller.
 */
#include "applications/ui/panels/ortho_properties_page.h"

#include "applications/ui/tree/paint_context.h"

namespace vm {

namespace {

// The ortho set an object offers: the set itself, or a view context's.
HRESULT orthoSetOf(IUnknown* object, IDocumentSet** out)
{
    *out = nullptr;
    if (!object)
        return E_INVALIDARG;
    // The borrowed pointer carries no reference of its own, so the temporary Holder takes one and
    // copyTo gives the caller another.
    if (IDocumentSet* set = borrowInterface<IDocumentSet>(object))
        return Holder<IDocumentSet>(set).copyTo(out);
    Holder<IIdSetViewContext> context;
    VM_RETURN_IF_FAILED(Holder<IUnknown>(object).queryTo(context));
    Holder<ISelectionSet> ids;
    VM_RETURN_IF_FAILED(context->getIdSet(ids.put()));
    // The context can succeed and still give no set, which would otherwise be dereferenced below.
    if (!ids)
        return E_FAIL;
    return ids->QueryInterface(IDocumentSet::IID_, reinterpret_cast<void**>(out));
}

} // namespace

HRESULT OrthoPropertiesPage::init(const AppServices& services, IDocumentSet* source, const OrthoPropertiesHooks& hooks)
{
    built_ = false;
    // A set of 0 or 3 projections is refused here, before the services, hooks and source are
    // touched.
    if (!source || source->count() != 1)
        return E_UNEXPECTED;
    services_ = services;
    hooks_ = hooks;
    source_.retain(source);
    return S_OK;
}

HRESULT OrthoPropertiesPage::buildOrthoPropertiesPage(PanelStack& stack)
{
    // Set before the work, so a failed build is not tried again at each painting; it waits for a
    // new set or the rebuild event.
    built_ = true;
    // A panel already in the stack was given this object as its content, so the object is kept and
    // only its source changes.
    if (properties_)
        VM_RETURN_IF_FAILED(properties_->setOrthoPropertiesSource(source_.get(), false));
    else
        VM_RETURN_IF_FAILED(createOrthoProperties(properties_.put(), services_, source_.get(), false, hooks_));
    IPropertySet* values = properties_->values();
    if (!values)
        return E_FAIL;
    const std::int32_t shown = stack.findPanelById(kOrthoPropertiesPageTypeId);
    if (shown >= 0) {
        IStackPanel* panel = stack.getPanelAt(shown);
        return panel ? panel->refreshKey(nullptr) : E_UNEXPECTED;
    }
    return stack.createAndAddSettingsPanel(services_, kOrthoPropertiesPageTitle,
                                           static_cast<std::uint32_t>(kOrthoPropertiesPageTypeId), 0,
                                           orthoPropertiesRows(), values, properties_.get(), GUID{}, false);
}

HRESULT OrthoPropertiesPage::paintPanelView(PanelView& view, IPaintContext& paint, const PaintRect&, std::int32_t,
                                            std::int32_t, std::int32_t, std::int32_t)
{
    if (!built_) {
        // A failure empties the stack instead of leaving a panel of an earlier set, and painting
        // still reports success.
        const HRESULT builtNow = buildOrthoPropertiesPage(view.stack());
        if (FAILED(builtNow))
            view.stack().clearPanelStack();
        else
            view.stack().layoutPanelStack();
    }
    paint.setTextColour(deviceColourToRgb(kOrthoPageTextColour));
    return S_OK;
}

HRESULT OrthoPropertiesPage::showObject(IUnknown* object, PanelView&)
{
    Holder<IDocumentSet> set;
    VM_RETURN_IF_FAILED(orthoSetOf(object, set.put()));
    if (!set)
        return E_FAIL;
    source_ = std::move(set);
    // Until that build, properties_ still describes the previous set, while getShownObject already
    // answers with the new one.
    built_ = false;
    return S_OK;
}

HRESULT OrthoPropertiesPage::getShownObject(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!source_)
        return E_FAIL;
    return source_->QueryInterface(IUnknown::IID_, reinterpret_cast<void**>(out));
}

HRESULT OrthoPropertiesPage::onAppEvent(PanelView& view, std::uint32_t code, void*)
{
    if (code != kOrthoPageRebuild)
        return S_OK;
    built_ = false;
    view.stack().layoutPanelStack();
    return S_OK;
}

HRESULT OrthoPropertiesPage::onKey(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, bool* handled)
{
    if (handled)
        *handled = false;
    return S_FALSE;
}

HRESULT createOrthoPropertiesForRegistry(IPanelContentSource** out, const AppServices& services, IDocumentSet* source)
{
    // The caller's reference is ours from here on.
    Holder<IDocumentSet> taken = Holder<IDocumentSet>::adopt(source);
    // Checked after the adoption, so that even a null out releases the source.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<OrthoProperties> made;
    VM_RETURN_IF_FAILED(createOrthoProperties(made.put(), services, taken.get(), false));
    *out = Holder<IPanelContentSource>(static_cast<IPanelContentSource*>(made.get())).detach();
    return S_OK;
}

HRESULT createOrthoPageContent(IListContent** out, const AppServices& services, IDocumentSet* set)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!set)
        return E_INVALIDARG;
    // The page's init accepts exactly one projection, so an empty set goes to the summary just as
    // a set of three does.
    if (set->count() != 1)
        return createOrthoHtmlSummary(out, services, set);
    Holder<OrthoPropertiesPage> page;
    VM_RETURN_IF_FAILED(
        (createObject<OrthoPropertiesPage, OrthoPropertiesPage>(page.put(), services, set, OrthoPropertiesHooks{})));
    *out = Holder<IListContent>(static_cast<IListContent*>(page.get())).detach();
    return S_OK;
}

} // namespace vm
