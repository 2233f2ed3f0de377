/*
 * Wraps a set of images, measurements or ortho projections in a view context that tells a view
 * which type to use and hands out contents, a selection and the set itself. Image and measurement
 * contents come from factories registered in a process-wide table guarded by a mutex; a context
 * looks them up at each request, so registration may follow its creation. The public creators
 * adopt the caller's set, and init gives the context a reference of its own. The three context
 * classes share the helper templates for counting, selecting and returning their set.
 */
#include "applications/app/jobs/common/view_contexts.h"

#include <mutex>

namespace vm {

namespace {

constexpr std::uint32_t kViewTypeNone = 0;
constexpr std::uint32_t kViewTypePanelStack = 4;
constexpr std::uint32_t kViewTypeImage = 5;
constexpr std::uint32_t kViewTypeSecondPanelStack = 24;

// A function-local static is built on first use, with initialisation guarded by the language, so
// the table can be used even while other static objects are being constructed.
std::mutex& factoriesMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The reference leads to the shared table itself, so it may be used only while factoriesMutex() is
// held.
ImageContentFactories& registeredFactories()
{
    static ImageContentFactories factories;
    return factories;
}

// One element: the panel stack in class 0, nothing in class 2 and the 2-D
// view otherwise; any other count: the second panel stack type.
std::uint32_t preferredTypeFor(std::uint32_t count, std::uint32_t dimensionClass)
{
    // Zero lands here too, so a context without a set asks for the same type as one with several
    // elements.
    if (count != 1)
        return kViewTypeSecondPanelStack;
    if (dimensionClass == 0)
        return kViewTypePanelStack;
    if (dimensionClass == 2)
        return kViewTypeNone;
    return kViewTypeImage;
}

// A missing set counts as empty, which spares the callers a null check of their own.
template <class Set>
std::uint32_t countOf(const Holder<Set>& set)
{
    return set ? set->count() : 0;
}

// What both classes answer alike: the selection of the one wrapped set and
// the set itself.
template <class Set>
HRESULT selectionOf(const Holder<Set>& set, IObjectSelection** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!set)
        return E_FAIL;
    // createObjectSelection takes an array of IUnknown pointers; this local serves as an array of
    // length one.
    IUnknown* member = set.get();
    return createObjectSelection(out, 1, &member);
}

template <class Set>
HRESULT idSetOf(const Holder<Set>& set, ISelectionSet** out)
{
    // The temporary holder adds a reference and detach passes it on, so the caller must release
    // the set it receives.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!set)
        return E_FAIL;
    *out = Holder<ISelectionSet>(set.get()).detach();
    return S_OK;
}

// A factory's result, or E_FAIL when it is not registered or made nothing.
template <class Out, class Factory, class... Args>
HRESULT makeContent(Out** out, Factory factory, Args... args)
{
    // The slot is cleared before the factory runs, so a missing factory, or one that fails without
    // writing, leaves null behind.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!factory)
        return E_FAIL;
    // The arguments are passed as borrowed pointers; a factory whose content outlives the call
    // must take its own references.
    const HRESULT hr = factory(out, args...);
    if (FAILED(hr))
        return hr;
    // Success without an object becomes E_FAIL, so callers may use the result after any success
    // code. Other success codes are passed through unchanged.
    return *out ? hr : E_FAIL;
}

// The one context class that may have no set: it then counts zero images and refuses list content,
// panel, selection and id set.
class ImageViewContext final : public ComObject<ImageViewContext, IViewContext, IIdSetViewContext> {
public:
    HRESULT init(ICameraSet* images)
    {
        images_.retain(images);
        return S_OK;
    }

    std::uint32_t capabilities() override { return kImageViewContextCapabilities; }
    std::uint32_t preferredViewType(std::uint32_t dimensionClass) override
    {
        return preferredTypeFor(countOf(images_), dimensionClass);
    }
    HRESULT createViewContent(IListContent** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Works on a copy of the table, so a registration on another thread cannot change the
        // choice between the two factories halfway.
        const ImageContentFactories factories = imageContentFactories();
        const std::uint32_t count = countOf(images_);
        if (count == 0)
            return E_FAIL;
        // One image takes the single content; two or more take the multi content.
        return makeContent(out, count == 1 ? factories.singleImageContent : factories.multiImageContent, images_.get());
    }
    HRESULT createPanel(IPanelContent** out) override
    {
        if (countOf(images_) != 1)
            return E_UNEXPECTED;
        // Passes this context as the panel's owner without adding a reference for it.
        return makeContent(out, imageContentFactories().imagePanel, images_.get(), static_cast<IViewContext*>(this));
    }
    HRESULT createAuxiliaryContent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT createMapViewContent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT createSceneContent(IPropertyContent** out) override
    {
        // There is no count check here, so the factory must accept a null set, which it gets from
        // an empty context.
        return makeContent(out, imageContentFactories().cameraPropertiesContent, images_.get());
    }
    HRESULT createSelection(IObjectSelection** out) override { return selectionOf(images_, out); }
    HRESULT getIdSet(ISelectionSet** out) override { return idSetOf(images_, out); }

private:
    // The destructor is private, so the object cannot be deleted directly or placed on the stack;
    // the base class gets access to end its life through the reference count.
    friend class ComObject<ImageViewContext, IViewContext, IIdSetViewContext>;
    ~ImageViewContext() override = default;
    Holder<ICameraSet> images_;
};

// List content needs exactly one measurement, while the panel is requested for any count. The
// creators guarantee that the set is not null.
class MeasurementViewContext final : public ComObject<MeasurementViewContext, IViewContext, IIdSetViewContext> {
public:
    HRESULT init(IMeasurementSet* measurements)
    {
        measurements_.retain(measurements);
        return S_OK;
    }

    std::uint32_t capabilities() override { return kMeasurementViewContextCapabilities; }
    std::uint32_t preferredViewType(std::uint32_t dimensionClass) override
    {
        return preferredTypeFor(countOf(measurements_), dimensionClass);
    }
    HRESULT createViewContent(IListContent** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (countOf(measurements_) != 1)
            return E_FAIL;
        return makeContent(out, imageContentFactories().measurementContent, measurements_.get());
    }
    HRESULT createPanel(IPanelContent** out) override
    {
        return makeContent(out, imageContentFactories().measurementPanel, measurements_.get(),
                           static_cast<IViewContext*>(this));
    }
    HRESULT createAuxiliaryContent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT createMapViewContent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT createSceneContent(IPropertyContent**) override { return E_NOTIMPL; }
    HRESULT createSelection(IObjectSelection** out) override { return selectionOf(measurements_, out); }
    HRESULT getIdSet(ISelectionSet** out) override { return idSetOf(measurements_, out); }

private:
    friend class ComObject<MeasurementViewContext, IViewContext, IIdSetViewContext>;
    ~MeasurementViewContext() override = default;
    Holder<IMeasurementSet> measurements_;
};

// The view context of ortho projections: the 2-D view's item builds the
// content it shows from the wrapped set itself, so the context offers no
// contents of its own.
class OrthoViewContext final : public ComObject<OrthoViewContext, IViewContext, IIdSetViewContext> {
public:
    HRESULT init(IDocumentSet* projections)
    {
        projections_.retain(projections);
        return S_OK;
    }

    std::uint32_t capabilities() override { return kOrthoViewContextCapabilities; }
    std::uint32_t preferredViewType(std::uint32_t dimensionClass) override
    {
        return preferredTypeFor(countOf(projections_), dimensionClass);
    }
    HRESULT createViewContent(IListContent** out) override { return noContent(out); }
    HRESULT createPanel(IPanelContent** out) override { return noContent(out); }
    HRESULT createAuxiliaryContent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT createMapViewContent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT createSceneContent(IPropertyContent** out) override { return noContent(out); }
    HRESULT createSelection(IObjectSelection** out) override { return selectionOf(projections_, out); }
    HRESULT getIdSet(ISelectionSet** out) override { return idSetOf(projections_, out); }

private:
    friend class ComObject<OrthoViewContext, IViewContext, IIdSetViewContext>;
    ~OrthoViewContext() override = default;
    // A template because the three callers have different out types. It clears the slot before
    // answering, so a caller never reads a stale pointer.
    template <class Out>
    static HRESULT noContent(Out** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return E_NOTIMPL;
    }
    Holder<IDocumentSet> projections_;
};

} // namespace

// Replaces the whole table: a factory left unset in the argument is unregistered, and an empty
// struct removes them all.
void setImageContentFactories(const ImageContentFactories& factories)
{
    std::lock_guard<std::mutex> lock(factoriesMutex());
    registeredFactories() = factories;
}

// Returns a copy, so the lock is released before any factory runs. A factory may therefore
// register or read factories itself without deadlocking on the mutex.
ImageContentFactories imageContentFactories()
{
    std::lock_guard<std::mutex> lock(factoriesMutex());
    return registeredFactories();
}

HRESULT createImageViewContext(IViewContext** out, std::uint32_t imageId)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ICameraSet> images;
    VM_RETURN_IF_FAILED(createSingleIdSet(images.put(), imageId));
    // The detached reference is consumed by the callee on success and on failure alike, so nothing
    // is left to release here.
    return createImageViewContextForSet(out, images.detach());
}

HRESULT createImageViewContextForSet(IViewContext** out, ICameraSet* ownedSet)
{
    // Adopting comes before any check so that each return path releases the caller's reference,
    // including the one for a null out. The caller must not release it again.
    Holder<ICameraSet> images = Holder<ICameraSet>::adopt(ownedSet);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewContext, ImageViewContext>(out, images.get());
}

HRESULT createMeasurementViewContext(IViewContext** out, std::uint32_t imageId, std::uint32_t pointId,
                                     std::uint32_t measurementId)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IMeasurementSet> measurements;
    VM_RETURN_IF_FAILED(createMeasurementSet(measurements.put()));
    // The measurement id is the key, and the image and point ids are its values. If add fails, the
    // holder releases the new set and out stays null.
    VM_RETURN_IF_FAILED(measurements->add(measurementId, MeasurementValues{imageId, pointId}));
    return createMeasurementViewContextForSet(out, measurements.detach());
}

HRESULT createMeasurementViewContextForSet(IViewContext** out, IMeasurementSet* ownedSet)
{
    Holder<IMeasurementSet> measurements = Holder<IMeasurementSet>::adopt(ownedSet);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Unlike the image variant, a null set is an error here, so a measurement context always wraps
    // a set.
    if (!measurements)
        return E_INVALIDARG;
    return createObject<IViewContext, MeasurementViewContext>(out, measurements.get());
}

HRESULT createOrthoViewContextForSet(IViewContext** out, IDocumentSet* ownedSet)
{
    Holder<IDocumentSet> projections = Holder<IDocumentSet>::adopt(ownedSet);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!projections)
        return E_INVALIDARG;
    // init retains the set for the context, and the adopted reference goes when projections leaves
    // scope, so the net effect is that one reference moves from the caller to the context.
    return createObject<IViewContext, OrthoViewContext>(out, projections.get());
}

} // namespace vm
