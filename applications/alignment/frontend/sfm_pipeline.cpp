/*
 * Keeps the state that an alignment run works on: inputs with a path map, rig registries, run
 * components and shared stores, guarded by one lock. Inputs enter through addInput, which opens
 * them by way of a replaceable seam; the collect functions later pick those that a run or a
 * ground-control re-run should use. The seam also creates and feeds the engine, so a caller can
 * substitute these steps. List and lookup table are changed together, and a failed insertion
 * undoes the append. A null variant answers the same interface without doing any work.
 */
#include "applications/alignment/frontend/sfm_pipeline.h"

#include "applications/alignment/frontend/background_detection.h"
#include "applications/alignment/inputs/input_loading.h"
#include "applications/alignment/standalone/standalone_extraction.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/scan_input.h"

#include <mutex>

namespace vm {
namespace {

using Guard = std::lock_guard<CriticalSection>;

// Compares what follows the last dot with ".LSP", ignoring ASCII case. For "scan.v2.lsp" the last
// dot gives ".lsp", a match; "scan.lspx" fails the final check because dot[4] is not the end of
// the text.
bool isLaserScanPath(const char16_t* path)
{
    const char16_t* dot = nullptr;
    for (const char16_t* p = path; *p; ++p) {
        if (*p == u'.')
            dot = p;
    }
    if (!dot)
        return false;
    const char16_t extension[] = u".LSP";
    // A shorter extension such as ".ls" mismatches at its terminating zero, so the loop returns
    // before reading beyond the text.
    for (int i = 0; i < 4; ++i) {
        char16_t c = dot[i];
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
        if (c != extension[i])
            return false;
    }
    return dot[4] == 0;
}

// Builds the lookup key for paths_, so "a.jpg" and "A.JPG" name one input. Only a to z are folded;
// other letters keep their case, and the path must not be null.
HRESULT upperCaseKey(const char16_t* path, StringHolder& key)
{
    VM_RETURN_IF_FAILED(setString(key, path));
    char16_t* chars = const_cast<char16_t*>(stringText(key));
    const std::uint64_t n = stringLength(key);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (chars[i] >= u'a' && chars[i] <= u'z')
            chars[i] = static_cast<char16_t>(chars[i] - u'a' + u'A');
    }
    return S_OK;
}

// The input indexes that the run components' camera records use.
HRESULT usedInputs(const InterfaceArray<IComponent>& components, HashTable<IdKey>& used)
{
    // The caller holds the front end's lock, as the components are read in place.
    for (IComponent* component : components) {
        if (!component)
            continue;
        CameraRecord* records = nullptr;
        std::int32_t count = 0;
        VM_RETURN_IF_FAILED(component->getCameras(&records, &count));
        for (std::int32_t i = 0; i < count && records; ++i) {
            // Such a record does not rely on its input, so it must not pull the input into the
            // run.
            if (records[i].cameraFlags & kCameraRecordNotUsingInput)
                continue;
            // The table accepts equal keys, so this check keeps one entry for an input that
            // several components share.
            if (!used.contains(records[i].inputIndex))
                VM_RETURN_IF_FAILED(used.insert(records[i].inputIndex));
        }
    }
    return S_OK;
}

HRESULT pushInput(InterfaceArray<ISfmInput>& out, ISfmInput* input)
{
    Holder<ISfmInput> held(input);
    return out.push(held);
}

} // namespace

// ---------------------------------------------------------------------------
// Seam.

HRESULT FrontEndSeam::openImageInput(const char16_t* path, std::int32_t index, ISensorDatabase* sensors,
                                     IWICMetadataQueryReader* sharedXmp, std::uint32_t flags,
                                     ICoordinateSystemTable* systems, IMetadataCache* cache, ISfmInput** out)
{
    return createImageInput(path, index, sensors, sharedXmp, flags, systems, cache, iidOf<ISfmInput>(),
                            reinterpret_cast<void**>(out));
}

HRESULT FrontEndSeam::openLaserScanInput(const char16_t* path, std::int32_t index, ISfmPipeline* frontEnd,
                                         ICoordinateSystemTable* systems, ISfmInput** out)
{
    return createScanInput(out, path, index, frontEnd, systems);
}

HRESULT FrontEndSeam::createSfmEngine(ISfmEngine** out, std::uint32_t inputCount, ISfmPipeline* frontEnd,
                                      IPropertySet* settings, IProgressReportCallback* progress)
{
    // The vm:: prefix selects the free function. Without it the name would resolve to this member.
    // The two collect functions and feedInputs below need it for the same reason.
    return vm::createSfmEngine(out, inputCount, frontEnd, settings, progress);
}

HRESULT FrontEndSeam::collectRunInputs(SfmPipeline& frontEnd, bool mergeOnly, InterfaceArray<ISfmInput>& out)
{
    return vm::collectRunInputs(frontEnd, mergeOnly, out);
}

HRESULT FrontEndSeam::collectComponentInputs(SfmPipeline& frontEnd, InterfaceArray<ISfmInput>& out)
{
    return vm::collectComponentInputs(frontEnd, out);
}

HRESULT FrontEndSeam::feedInputs(ISfmPipeline* frontEnd, ISfmEngine* engine, std::uint32_t count,
                                 ISfmInput* const* inputs, IProgressReportCallback* progress)
{
    // The align run of SfmPipeline hands itself in; its disk cache holds
    // the features.
    Holder<IDiskCache> cache;
    if (frontEnd) {
        // The cast is unchecked: a non-null front end passed here has to be an SfmPipeline. With a
        // null one the cache stays null and feeding goes on without it.
        SfmPipeline& owner = *static_cast<SfmPipeline*>(frontEnd);
        std::lock_guard<CriticalSection> guard(owner.lock());
        cache.retain(owner.diskCache());
    }
    return vm::feedInputs(frontEnd, engine, count, inputs, progress, cache.get());
}

FrontEndSeam& defaultFrontEndSeam()
{
    // Created on first use, with initialisation that is thread-safe by the language, and shared by
    // the front ends that bring no seam of their own.
    static FrontEndSeam seam;
    return seam;
}

// ---------------------------------------------------------------------------
// Front end.

SfmPipeline::~SfmPipeline()
{
    // The engine goes first because it was created with this front end and fed its inputs. The
    // explicit order replaces the one the member declarations would give, with the disk cache
    // released last.
    lastEngine_.reset();
    runComponents_.clear();
    controlPoints_.reset();
    systems_.reset();
    metadataCache_.reset();
    sensors_.reset();
    settings_.reset();
    rigInstances_.ids.destroy();
    rigInstances_.items.clear();
    rigs_.ids.destroy();
    rigs_.items.clear();
    paths_.destroy();
    inputs_.clear();
    diskCache_.reset();
}

HRESULT SfmPipeline::init(IPropertySet* appConfig, ICoordinateSystemTable* systems, IControlPointStore* controlPoints,
                          IDiskCache* diskCache, ISensorDatabase* sensors, IMetadataCache* metadataCache,
                          FrontEndSeam* seam)
{
    // One-time setup: a second call changes nothing and returns E_UNEXPECTED.
    if (initialised_)
        return E_UNEXPECTED;
    initialised_ = true;
    // The seam is kept as a plain pointer without a reference, so one passed in must outlive the
    // front end.
    seam_ = seam ? seam : &defaultFrontEndSeam();
    settings_.retain(appConfig);
    systems_.retain(systems);
    controlPoints_.retain(controlPoints);
    diskCache_.retain(diskCache);
    sensors_.retain(sensors);
    metadataCache_.retain(metadataCache);
    return S_OK;
}

// Opens a path once and appends the input. A path already known returns S_FALSE with the existing
// input, and the given metadata and flags are then ignored. With a null out the input is still
// added.
HRESULT SfmPipeline::addInput(const char16_t* path, IWICMetadataQueryReader* sharedXmp, std::uint32_t flags,
                              ISfmInput** out)
{
    if (!path)
        return E_INVALIDARG;
    if (out)
        *out = nullptr;
    // Held while the input is opened. Opening can call back into this front end on the same
    // thread, for example to register a rig, so the lock has to allow re-entry.
    Guard guard(lock_);
    StringHolder key;
    VM_RETURN_IF_FAILED(upperCaseKey(path, key));
    if (auto* node = paths_.find(stringText(key))) {
        if (out)
            VM_RETURN_IF_FAILED(getHeldInterface(inputs_[node->value], out));
        return S_FALSE;
    }

    // Create, append, then map the path: a key never names an input that
    // is not in the list.
    const std::uint64_t index = inputs_.size();
    // The index is passed on as a signed 32-bit number, so the list stops growing before the cast
    // could overflow.
    if (index >= 0x7FFFFFFF)
        return E_OUTOFMEMORY;
    Holder<ISfmInput> input;
    // The file extension alone picks the kind of input; the path is passed on in its original
    // case, not as the upper-case key.
    HRESULT hr = isLaserScanPath(path)
                     ? seam_->openLaserScanInput(path, static_cast<std::int32_t>(index), this, systems_.get(),
                                                 input.put())
                     : seam_->openImageInput(path, static_cast<std::int32_t>(index), sensors_.get(), sharedXmp, flags,
                                             systems_.get(), metadataCache_.get(), input.put());
    if (FAILED(hr))
        return hr;
    if (!input)
        return E_FAIL;
    // The creation may have registered rigs through this front end; the
    // input still goes to the index it was given.
    if (inputs_.size() != index)
        return E_UNEXPECTED;
    // A second holder goes into the list, so that input still has a reference to hand to the
    // caller at the end.
    Holder<ISfmInput> appended(input);
    VM_RETURN_IF_FAILED(inputs_.push(appended));
    hr = paths_.insert(key, static_cast<std::uint32_t>(index));
    // Takes the append back. Otherwise the list would hold an input that its path cannot find, and
    // adding the path again would create a duplicate.
    if (FAILED(hr)) {
        (void)inputs_.removeAt(index);
        return hr;
    }
    // Published last, after list and path map agree; the failure paths above leave the count as it
    // was.
    inputCount_.store(static_cast<std::uint32_t>(inputs_.size()), std::memory_order_release);
    if (out)
        *out = input.detach();
    return S_OK;
}

// An index past the end is E_INVALIDARG. The caller receives a reference of its own, so the input
// outlives the lock.
HRESULT SfmPipeline::getInput(std::uint32_t index, ISfmInput** out)
{
    Guard guard(lock_);
    if (index >= inputs_.size())
        return E_INVALIDARG;
    return getHeldInterface(inputs_[index], out);
}

// Appends the item and maps its id to the array position; the caller holds the lock. An id that is
// already present is not refused: the new item gets its own index, and the older one stays
// reachable by index.
template <class I>
HRESULT SfmPipeline::addToRegistry(Registry<I>& registry, I* item, const GUID& id)
{
    const std::uint64_t index = registry.items.size();
    // The map stores 32-bit indexes, so the cast below is lossless. The same bound lets the count
    // be returned as 32 bits.
    if (index >= 0xFFFFFFFFu)
        return E_OUTOFMEMORY;
    Holder<I> held(item);
    VM_RETURN_IF_FAILED(registry.items.push(held));
    const HRESULT hr = registry.ids.insert(id, static_cast<std::uint32_t>(index));
    // Removes the item again, so an item that cannot be found by id is not left in the list.
    if (FAILED(hr))
        (void)registry.items.removeAt(index);
    return hr;
}

template <class I>
HRESULT SfmPipeline::getFromRegistry(Registry<I>& registry, std::uint32_t index, I** out)
{
    if (index >= registry.items.size())
        return E_INVALIDARG;
    return getHeldInterface(registry.items[index], out);
}

// Clears the output before any lookup, so a failed search leaves null there. A null id gives
// E_INVALIDARG and an unknown one E_FAIL, which lets callers tell misuse from absence.
template <class I>
HRESULT SfmPipeline::findInRegistry(Registry<I>& registry, const GUID* id, I** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!id)
        return E_INVALIDARG;
    // Node values are the array index at insertion; a later equal id is
    // inserted at its bucket's head and found first.
    auto* node = registry.ids.find(*id);
    if (!node)
        return E_FAIL;
    return getFromRegistry(registry, node->value, out);
}

HRESULT SfmPipeline::addRigDefinition(IRigDefinition* rig)
{
    if (!rig)
        return E_INVALIDARG;
    GUID id{};
    // The id is asked for before the lock is taken, so the rig's own code does not run under it.
    // addRigInstance follows the same order.
    VM_RETURN_IF_FAILED(rig->getRigId(&id));
    Guard guard(lock_);
    return addToRegistry(rigs_, rig, id);
}

HRESULT SfmPipeline::getRigDefinition(std::uint32_t index, IRigDefinition** out)
{
    Guard guard(lock_);
    return getFromRegistry(rigs_, index, out);
}

HRESULT SfmPipeline::findRigDefinition(const GUID* id, IRigDefinition** out)
{
    Guard guard(lock_);
    return findInRegistry(rigs_, id, out);
}

std::uint32_t SfmPipeline::getRigDefinitionCount()
{
    Guard guard(lock_);
    return static_cast<std::uint32_t>(rigs_.items.size());
}

HRESULT SfmPipeline::addRigInstance(IRigInstance* instance)
{
    if (!instance)
        return E_INVALIDARG;
    GUID id{};
    VM_RETURN_IF_FAILED(instance->getInstanceId(&id));
    Guard guard(lock_);
    return addToRegistry(rigInstances_, instance, id);
}

HRESULT SfmPipeline::getRigInstance(std::uint32_t index, IRigInstance** out)
{
    Guard guard(lock_);
    return getFromRegistry(rigInstances_, index, out);
}

HRESULT SfmPipeline::findRigInstance(const GUID* id, IRigInstance** out)
{
    Guard guard(lock_);
    return findInRegistry(rigInstances_, id, out);
}

// Null is refused, so a call cannot remove settings that are already there. A run in progress
// keeps its own reference to the old store; the new one takes effect with the next run.
HRESULT SfmPipeline::setSfmSettingsStore(IPropertySet* settings)
{
    if (!settings)
        return E_INVALIDARG;
    Guard guard(lock_);
    settings_.retain(settings);
    return S_OK;
}

std::uint64_t SfmPipeline::getRunComponentCount()
{
    Guard guard(lock_);
    return runComponents_.size();
}

HRESULT SfmPipeline::getRunComponent(std::uint64_t index, IComponent** out)
{
    Guard guard(lock_);
    if (index >= runComponents_.size())
        return E_INVALIDARG;
    return getHeldInterface(runComponents_[index], out);
}

// Sizes the list first; setRunComponent then fills it by index. The two calls take the lock
// separately, so they are not one atomic change.
HRESULT SfmPipeline::resetRunComponents(std::uint64_t n)
{
    Guard guard(lock_);
    return runComponents_.reset(n);
}

HRESULT SfmPipeline::setRunComponent(std::uint64_t index, IComponent* component)
{
    Guard guard(lock_);
    return runComponents_.set(index, component);
}

HRESULT SfmPipeline::detectFeaturesInBackground(IProgressReportCallback* progress)
{
    return vm::detectFeaturesInBackground(*this, progress);
}

// Unlike the settings, the control points may be set to null, which takes the store away. The
// ground-control re-run then fails with E_INVALIDARG.
HRESULT SfmPipeline::setControlPointStore(IControlPointStore* store)
{
    Guard guard(lock_);
    controlPoints_.retain(store);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Input collection.

HRESULT collectRunInputs(SfmPipeline& frontEnd, bool mergeOnly, InterfaceArray<ISfmInput>& out)
{
    Guard guard(frontEnd.lock());
    HashTable<IdKey> used;
    // A merge run with no components skips this lookup and leaves the table empty, so an input
    // then qualifies through its pose prior alone.
    const bool restrict = mergeOnly && !frontEnd.runComponents().empty();
    if (restrict)
        VM_RETURN_IF_FAILED(usedInputs(frontEnd.runComponents(), used));
    const InterfaceArray<ISfmInput>& inputs = frontEnd.inputs();
    for (std::uint64_t i = 0; i < inputs.size(); ++i) {
        ISfmInput* input = inputs[i];
        // Checked first, so a disabled input stays out of a run even if a component uses it.
        if (!input || (input->getInputFlags() & kInputDisabled))
            continue;
        // In a merge run, an input that no component uses still gets in if it brings a usable
        // pose. With components using inputs 0 and 1, input 2 with rotation and position is taken,
        // while input 3 with a position alone is left out.
        if (mergeOnly && !used.contains(static_cast<std::uint32_t>(i))) {
            // The pose and its coordinate system are fetched because the call returns them; the
            // decision rests on the flags.
            double pose[12];
            std::uint32_t flags = 0;
            Holder<ICoordinateSystem> system;
            if (FAILED(input->getPosePrior(pose, &flags, system.put())))
                continue;
            // A rotation is required, together with either a position or the other kind of prior.
            // An input whose prior cannot be read is skipped and does not fail the run.
            if (!(flags & kPosePriorRotation) || !(flags & (kPosePriorPosition | kPosePriorOtherKind)))
                continue;
        }
        // The order is kept but gaps close: with input 1 disabled, input 2 lands at position 1 of
        // the output. A position in the output is therefore not an input index.
        VM_RETURN_IF_FAILED(pushInput(out, input));
    }
    return S_OK;
}

// Takes exactly the listed inputs that the components' camera records use, and no pose prior can
// add another. The disabled flag is not consulted, so a camera of an existing component keeps its
// input.
HRESULT collectComponentInputs(SfmPipeline& frontEnd, InterfaceArray<ISfmInput>& out)
{
    Guard guard(frontEnd.lock());
    HashTable<IdKey> used;
    VM_RETURN_IF_FAILED(usedInputs(frontEnd.runComponents(), used));
    const InterfaceArray<ISfmInput>& inputs = frontEnd.inputs();
    for (std::uint64_t i = 0; i < inputs.size(); ++i) {
        // The loop runs over the inputs, so a record whose index lies beyond the list is passed
        // over and not used as a subscript.
        if (inputs[i] && used.contains(static_cast<std::uint32_t>(i)))
            VM_RETURN_IF_FAILED(pushInput(out, inputs[i]));
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Null front end.

namespace {

// Stands in where an interface is needed but no pipeline exists. Counts are 0, and the setters
// return S_FALSE, a success code, so a caller that tests only for failure carries on. Requests for
// work or objects fail, and output pointers are left untouched, so callers must not read them
// after a failure.
class NullSfmPipeline final : public ComObject<NullSfmPipeline, ISfmPipeline> {
public:
    HRESULT addInput(const char16_t*, IWICMetadataQueryReader*, std::uint32_t, ISfmInput**) override
    {
        return E_NOTIMPL;
    }
    HRESULT getInput(std::uint32_t, ISfmInput**) override { return E_NOTIMPL; }
    std::uint32_t getInputCount() override { return 0; }
    HRESULT addRigDefinition(IRigDefinition*) override { return E_NOTIMPL; }
    HRESULT getRigDefinition(std::uint32_t, IRigDefinition**) override { return E_NOTIMPL; }
    HRESULT findRigDefinition(const GUID*, IRigDefinition**) override { return E_NOTIMPL; }
    std::uint32_t getRigDefinitionCount() override { return 0; }
    HRESULT addRigInstance(IRigInstance*) override { return E_NOTIMPL; }
    HRESULT getRigInstance(std::uint32_t, IRigInstance**) override { return E_NOTIMPL; }
    HRESULT findRigInstance(const GUID*, IRigInstance**) override { return E_NOTIMPL; }
    HRESULT detectFeaturesInBackground(IProgressReportCallback*) override { return E_NOTIMPL; }
    HRESULT alignImages(IProgressReportCallback*) override { return E_NOTIMPL; }
    HRESULT setSfmSettingsStore(IPropertySet*) override { return S_FALSE; }
    std::uint64_t getRunComponentCount() override { return 0; }
    HRESULT getRunComponent(std::uint64_t, IComponent**) override { return E_FAIL; }
    HRESULT resetRunComponents(std::uint64_t) override { return S_FALSE; }
    HRESULT setRunComponent(std::uint64_t, IComponent*) override { return S_FALSE; }
    HRESULT realignToGroundControl(IProgressReportCallback*) override { return E_NOTIMPL; }
    HRESULT createStandaloneComponent(IComponent*, std::uint32_t, IComponent**, std::uint32_t, const std::uint32_t*,
                                      IProgressReportCallback*, IUnknown**) override
    {
        return E_NOTIMPL;
    }
    HRESULT setControlPointStore(IControlPointStore*) override { return S_FALSE; }
};

} // namespace

// Hands the extraction this front end and its disk cache. The output is cleared before any work,
// so it stays null on failure.
HRESULT SfmPipeline::createStandaloneComponent(IComponent* component, std::uint32_t sourceCount, IComponent** sources,
                                               std::uint32_t cameraCount, const std::uint32_t* cameraIndexes,
                                               IProgressReportCallback* progress, IUnknown** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    StandaloneContext context;
    context.frontEnd = this;
    context.cache = diskCache_.get();
    Holder<IComponent> made;
    VM_RETURN_IF_FAILED(extractStandaloneComponent(context, component, sourceCount, sources, cameraCount, cameraIndexes,
                                                   progress, made.put()));
    // Success without a component is turned into a failure, so S_OK guarantees an object. The
    // detach below passes the reference to the caller.
    if (!made)
        return E_FAIL;
    *out = made.detach();
    return S_OK;
}

HRESULT createSfmPipeline(ISfmPipeline** out, IPropertySet* appConfig, ICoordinateSystemTable* systems,
                          IControlPointStore* controlPoints, IDiskCache* diskCache, ISensorDatabase* sensors,
                          IMetadataCache* metadataCache, FrontEndSeam* seam)
{
    // The arguments after out are in the order that init takes them. A null seam selects the
    // default one.
    return createObject<ISfmPipeline, SfmPipeline>(out, appConfig, systems, controlPoints, diskCache, sensors,
                                                   metadataCache, seam);
}

HRESULT createNullSfmPipeline(ISfmPipeline** out) { return createObject<ISfmPipeline, NullSfmPipeline>(out); }

} // namespace vm
