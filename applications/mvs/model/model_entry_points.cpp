/*
 * Routes model operations through a table of function pointers, so callers need not know whether
 * an implementation is installed. Each entry fetches the current table, picks a slot, often by
 * whether a selection was given, and returns the slot's status unchanged. Slots the built-in table
 * leaves null are tested before the call and answer E_NOTIMPL; most of the others are called
 * directly, so an installed table must fill them.
 */
#include "applications/mvs/model/model_entry_points.h"

#include <atomic>
#include <cstring>

namespace vm {

namespace {

// Succeeds for a real model so that a calculation can finish without the mesh operations
// installed.
HRESULT cleanUnchanged(IReconstruction* model, IProgressReportCallback*) { return model ? S_OK : E_INVALIDARG; }

// Like the stubs below, clears `out` before failing so that the caller is not left with a stale
// pointer. The stubs that take a count leave it untouched.
HRESULT postStepMissing(IReconstruction*, const ModelPostStepParams*, IProgressReportCallback*, IReconstruction** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT selectionPostStepMissing(IReconstruction*, const ModelPostStepParams*, IUnknown*, IProgressReportCallback*,
                                 IReconstruction** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT holesMissing(std::int32_t, IReconstruction*, IProgressReportCallback*, IReconstruction** out,
                     std::uint32_t*)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT selectionHolesMissing(std::int32_t, IReconstruction*, IUnknown*, IProgressReportCallback*,
                              IReconstruction** out, std::uint32_t*)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT importMissing(const char16_t*, const double*, const ModelImportOptions*, std::int32_t, const GUID&,
                      IProgressReportCallback*, IUnknown*, IReconstruction** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT recutMissing(IReconstruction*, IProgressReportCallback*, IReconstruction** out, std::uint32_t*)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT simplifyMissing(IReconstruction*, const ModelSimplifyParams*, IProgressReportCallback*, IReconstruction** out,
                        std::uint32_t*)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

// Filled by position, so the order must match the fields of ModelOperationCalls. The eight
// signatures all differ, so swapping two of them fails to compile. The remaining six slots keep
// their null defaults.
constexpr ModelOperationCalls kBuiltIn{cleanUnchanged,        postStepMissing, selectionPostStepMissing,
                                       holesMissing,          selectionHolesMissing, importMissing,
                                       recutMissing,          simplifyMissing};

// Holds the address of a table, not a copy: an installed table must stay alive and unchanged while
// it can be reached.
std::atomic<const ModelOperationCalls*> installed{&kBuiltIn};

} // namespace

// The dereference relies on both setters turning null into &kBuiltIn, so the pointer is not null
// at any time.
const ModelOperationCalls& modelOperationCalls() { return *installed.load(); }

const ModelOperationCalls& builtInModelOperationCalls() { return kBuiltIn; }

void installModelOperationCalls(const ModelOperationCalls* calls) { installed.store(calls ? calls : &kBuiltIn); }

namespace testing {
void setModelOperationCalls(const ModelOperationCalls* calls) { installed.store(calls ? calls : &kBuiltIn); }
} // namespace testing

// The slot is called without a test; a table installed without a clean-up would crash here.
HRESULT cleanCalculatedModel(IReconstruction* model, IProgressReportCallback* progress)
{
    return modelOperationCalls().cleanModelInPlace(model, progress);
}

HRESULT runModelPostSteps(IReconstruction* model, const ModelPostStepParams* params, IUnknown* selection,
                          IProgressReportCallback* progress, IReconstruction** out)
{
    // The table is fetched once, so the choice and the call use the same one. A null selection
    // means the whole model.
    const ModelOperationCalls& calls = modelOperationCalls();
    if (selection)
        return calls.runPostStepOnSelection(model, params, selection, progress, out);
    return calls.runPostStepOnModel(model, params, progress, out);
}

HRESULT simplifyWholeModel(IReconstruction* model, const ModelSimplifyParams* params,
                           IProgressReportCallback* progress, IReconstruction** out, std::uint32_t* count)
{
    const ModelOperationCalls& calls = modelOperationCalls();
    // The built-in table has a stub for this slot; the test serves installed tables that leave it
    // null. `count` is not written in that case.
    if (!calls.simplifyModel) {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    return calls.simplifyModel(model, params, progress, out, count);
}

HRESULT cleanModelAsNew(IReconstruction* model, IProgressReportCallback* progress, IReconstruction** out,
                        std::uint32_t* count)
{
    const ModelOperationCalls& calls = modelOperationCalls();
    // Null in the built-in table, so this is the normal answer until an implementation is
    // installed.
    if (!calls.cleanModelToNew) {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    return calls.cleanModelToNew(model, progress, out, count);
}

namespace {

// A selection slot not installed: no selection.
template <class Slot, class... Args>
HRESULT selectThrough(Slot slot, ISelectionSet** out, Args... args)
{
    if (!slot) {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    // `out` goes last, as in every selection slot; the other arguments must come in the slot's own
    // order. They are passed by value, which suits the pointers and numbers used here.
    return slot(args..., out);
}

} // namespace

HRESULT selectMarginalModelVertices(IReconstruction* model, IProgressReportCallback* progress, ISelectionSet** out)
{
    return selectThrough(modelOperationCalls().selectMarginalVertices, out, model, progress);
}

HRESULT selectLargestModelComponent(IReconstruction* model, IProgressReportCallback* progress, ISelectionSet** out)
{
    return selectThrough(modelOperationCalls().selectMaximalComponent, out, model, progress);
}

// The threshold and mode go ahead of the model because the slot expects them first; neither is
// checked here.
HRESULT selectModelVerticesByEdgeLength(double threshold, std::uint32_t mode, IReconstruction* model,
                                        IProgressReportCallback* progress, ISelectionSet** out)
{
    return selectThrough(modelOperationCalls().selectByEdgeLength, out, threshold, mode, model, progress);
}

HRESULT growModelSelectionToComponents(IReconstruction* model, IUnknown* selection, IProgressReportCallback* progress,
                                       ISelectionSet** out)
{
    return selectThrough(modelOperationCalls().selectConnectedComponents, out, model, selection, progress);
}

HRESULT colourModelComponents(IReconstruction* model, IProgressReportCallback* progress)
{
    // Works on the model in place, so unlike its neighbours it has no output to clear when the
    // slot is missing.
    const ModelOperationCalls& calls = modelOperationCalls();
    if (!calls.colourConnectedComponents)
        return E_NOTIMPL;
    return calls.colourConnectedComponents(model, progress);
}

HRESULT undercutModelParts(IReconstruction* model, IProgressReportCallback* progress, IReconstruction** out,
                           std::uint32_t* count)
{
    const ModelOperationCalls& calls = modelOperationCalls();
    if (!calls.recutModel) {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    return calls.recutModel(model, progress, out, count);
}

HRESULT closeModelHoles(std::int32_t holeLimit, IReconstruction* model, IUnknown* selection,
                        IProgressReportCallback* progress, IReconstruction** out, std::uint32_t* count)
{
    const ModelOperationCalls& calls = modelOperationCalls();
    // The hole limit is forwarded unchecked in both cases, and both slots must be filled in an
    // installed table.
    if (selection)
        return calls.closeHolesInSelection(holeLimit, model, selection, progress, out, count);
    return calls.closeHolesInModel(holeLimit, model, progress, out, count);
}

HRESULT importModelForComponent(const char16_t* path, IComponent* component, const ModelImportOptions* options,
                                std::int32_t flags, IUnknown* cameraImages, IProgressReportCallback* progress,
                                IReconstruction** out)
{
    if (!component)
        return E_INVALIDARG;
    GUID id{};
    // The identifier is read first, so a component that can't give one stops the import before the
    // file is touched.
    VM_RETURN_IF_FAILED(component->getId(&id));
    double transform[13];
    const SimilarityTransform* similarity = component->getSimilarity();
    // The copy below takes the transform as 13 raw doubles, 104 bytes. A field added to
    // SimilarityTransform breaks the build here instead of being silently cut off.
    static_assert(sizeof(SimilarityTransform) == sizeof transform);
    // A component without a similarity is imported with the identity, so the import gets a valid
    // transform either way. The array lives until this function returns; an import that needs it
    // longer must copy it.
    std::memcpy(transform, similarity ? similarity : &kIdentitySimilarity, sizeof transform);
    return modelOperationCalls().importModelFile(path, transform, options, flags, id, progress, cameraImages, out);
}

} // namespace vm
