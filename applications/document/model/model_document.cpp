/*
 * Implements the document around one reconstruction: its name and settings, the flags of its
 * models, its render sample, and its boxes and matrices in other coordinate frames. Attaching
 * keeps the reconstruction, creates the property set, assigns flags and a default name, and builds
 * the render sample last, each step using what the earlier ones left. Settings live in the
 * property set under string keys, while geometry is worked out on request from the similarities of
 * the reconstruction and of the component found through the host. Without a host that lookup
 * fails, and with it the boxes, matrices, unit scale and new render samples.
 */
#include "applications/document/model/model_document_object.h"

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/localisation/localized_string.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vm {

namespace {

// Answered by every document of this class with the object itself (no
// reference): lets the creation steps reach the fields.
constexpr IID kModelDocumentObjectId = makeGuid("3F1C7B52-9A0E-4D86-B2E4-71C5A09D3E6B");

// The getter and setter of a property share one of these keys. A set that holds a value under any
// other spelling reads back as the getter's default.
constexpr char16_t kName[] = u"sm_name";
constexpr char16_t kUnwrappedArea[] = u"sm_unwrappedArea";
constexpr char16_t kUnwrapLargeTriangleRemovalThr[] = u"sm_unwrapLargeTriangleRemovalThr";
constexpr char16_t kMinimalTexelSize[] = u"sm_minimalTexelSize";
constexpr char16_t kTexturesUtilization[] = u"sm_texturesUtilization";
constexpr char16_t kTexelSize[] = u"sm_texelSize";
constexpr char16_t kMinimalAdaptiveTexelSize[] = u"sm_minimalAdaptiveTexelSize";
constexpr char16_t kMaximalAdaptiveTexelSize[] = u"sm_maximalAdaptiveTexelSize";
constexpr char16_t kChartsGutterSize[] = u"sm_chartsGutterSize";
constexpr char16_t kAverageEdgeLength[] = u"sm_averageEdgeLength";
constexpr char16_t kCleanMark[] = u"sm_cleanMark";
constexpr char16_t kTexturingStyle[] = u"sm_texturingStyle";
constexpr char16_t kUnwrappingStyle[] = u"sm_unwrappingStyle";

// Identifiers for loadLocalizedString; each call passes an English text along with the number, so
// the two have to be kept in step.
constexpr std::uint32_t kUnitsString = 4514;
constexpr std::uint32_t kUpdateTitleString = 6275;
constexpr std::uint32_t kDisplayLimitQuestionString = 6276;
constexpr std::uint32_t kTopologyTitleString = 6289;
constexpr std::uint32_t kTopologyQuestionString = 6290;

constexpr float kFloatMax = std::numeric_limits<float>::max();

// Sets an inverted box, with min at the largest float and max at its negative, so that the first
// finite point grown into it replaces both ends. A box that never receives a point stays
// recognisable by min > max.
void emptyBox(ModelBox& box)
{
    for (int k = 0; k < 4; ++k) {
        box.min[k] = kFloatMax;
        box.max[k] = -kFloatMax;
    }
}

// The two tests are independent, not if/else, because the first point must set both min and max.
// Coordinates are narrowed to float before comparing, and a NaN passes neither test, so it leaves
// the box unchanged.
void growBox(ModelBox& box, const double p[4])
{
    for (int k = 0; k < 4; ++k) {
        const float v = static_cast<float>(p[k]);
        if (v < box.min[k])
            box.min[k] = v;
        if (v > box.max[k])
            box.max[k] = v;
    }
}

// Makes empty model documents for callers that know just the entity interface. The class id given
// to Create is ignored, and the host is a plain pointer without a reference, passed on to each
// document made.
class ModelEntityFactory final : public ComObject<ModelEntityFactory, IEntityFactory> {
public:
    HRESULT init(ModelDocumentHost* host)
    {
        host_ = host;
        return S_OK;
    }
    HRESULT Create(const GUID&, IEntity** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Holder<IModelDocument> document;
        VM_RETURN_IF_FAILED((createObject<IModelDocument, ModelDocument>(document.put(), host_)));
        // The property set has to exist before the document is handed out, as the name and setting
        // accessors use it directly. No reconstruction is attached here, so such a document starts
        // with zero models.
        VM_RETURN_IF_FAILED(initModelDocument(document.get()));
        return document->QueryInterface(iidOf<IEntity>(), reinterpret_cast<void**>(out));
    }

private:
    ModelDocumentHost* host_ = nullptr;
};

} // namespace

// Gets from an interface pointer back to the implementing object, or null when the object is of
// another class. The result is borrowed: no reference was added, so the caller must not release
// it.
ModelDocument* ModelDocument::of(IUnknown* object)
{
    if (!object)
        return nullptr;
    void* found = nullptr;
    if (FAILED(object->QueryInterface(kModelDocumentObjectId, &found)))
        return nullptr;
    // This cast from void* is valid because QueryInterface stores a ModelDocument* for this id. An
    // interface pointer stored there instead could differ in address, since the class has several
    // bases.
    return static_cast<ModelDocument*>(found);
}

// With a null out this just tells whether the interface is supported. The private id is the
// exception to COM counting, as it hands out the object without AddRef.
HRESULT ModelDocument::QueryInterface(const IID& iid, void** out)
{
    if (iid == kModelDocumentObjectId) {
        if (out)
            *out = this;
        return S_OK;
    }
    void* found = nullptr;
    // IUnknown is answered through the IModelDocument base, so each query for it yields the same
    // address, which COM uses as object identity. The static_cast in each branch matters because
    // the bases lie at different offsets and the void* keeps no type.
    if (iid == IID_IUnknown || iid == iidOf<IModelDocument>())
        found = static_cast<IModelDocument*>(this);
    else if (iid == iidOf<IEntity>())
        found = static_cast<IEntity*>(this);
    else if (iid == iidOf<IXmlPersistentEntity>())
        found = static_cast<IXmlPersistentEntity*>(this);
    if (!found)
        return E_NOINTERFACE;
    if (out) {
        *out = found;
        AddRef();
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Creation

HRESULT ModelDocument::initialise()
{
    loadMarker_ = 0x7FFFFFFF;
    // The lock is looked at first, so a second call leaves the properties
    // of a document in use alone.
    if (lockCreated_)
        return E_UNEXPECTED;
    Holder<IPropertySet> properties;
    VM_RETURN_IF_FAILED(createPropertySet(properties.put()));
    properties_ = properties;
    // Set after the property set has been created, so a failed creation can be tried again, while
    // a second call after success ends in E_UNEXPECTED.
    lockCreated_ = true;
    return S_OK;
}

// Needs the reconstruction for the model count and the property set for the name, so attach()
// calls it after both are in place.
HRESULT ModelDocument::assignModelDefaultName()
{
    const std::uint32_t count = getModelCount();
    if (FAILED(modelFlags_.setSize(count)))
        return E_OUTOFMEMORY;
    for (std::uint32_t i = 0; i < count; ++i)
        modelFlags_.data()[i] = 1;
    const std::uint32_t number = host_ ? host_->nextModelNumber() : 1;
    StringHolder name;
    VM_RETURN_IF_FAILED(formatString(name, u"Model %d", static_cast<int>(number)));
    return setName(stringText(name));
}

// Works on a document not yet initialised, since it runs initialise() itself and that succeeds
// once. With buildSample false the document is left without a render sample, and
// checkDisplayLimit() later asks the host to build one.
HRESULT ModelDocument::attach(IReconstruction* reconstruction, bool buildSample)
{
    if (!reconstruction)
        return E_INVALIDARG;
    reconstruction_.retain(reconstruction);
    VM_RETURN_IF_FAILED(initialise());
    VM_RETURN_IF_FAILED(assignModelDefaultName());
    if (!buildSample)
        return S_OK;
    Holder<IRenderSample> sample;
    VM_RETURN_IF_FAILED(renderSampleFor(sample));
    renderSample_ = sample;
    return S_OK;
}

HRESULT ModelDocument::renderSampleFor(Holder<IRenderSample>& out)
{
    if (!reconstruction_)
        return E_UNEXPECTED;
    const std::uint32_t limit = host_ ? host_->displayLimit() : kDefaultDisplayLimit;
    Holder<IComponent> component;
    // The component is not passed on; the lookup serves as a condition. If there is no host, or
    // the host does not find the component, the error ends the call before any sample is built.
    VM_RETURN_IF_FAILED(getComponentObject(component.put()));
    return createRenderSample(limit, reconstruction_.get(), host_ ? host_->progressSink() : nullptr, out.put());
}

HRESULT initModelDocument(IModelDocument* document)
{
    ModelDocument* object = ModelDocument::of(document);
    return object ? object->initialise() : E_INVALIDARG;
}

HRESULT attachReconstruction(IModelDocument* document, IReconstruction* reconstruction, bool buildSample)
{
    ModelDocument* object = ModelDocument::of(document);
    return object ? object->attach(reconstruction, buildSample) : E_INVALIDARG;
}

HRESULT createModelDocument(ModelDocumentHost* host, IModelDocument** out, IReconstruction* reconstruction)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IModelDocument> document;
    VM_RETURN_IF_FAILED((createObject<IModelDocument, ModelDocument>(document.put(), host)));
    // No initModelDocument() comes before this, because attaching initialises the document and a
    // second initialise() would be refused. A null reconstruction ends here with E_INVALIDARG, and
    // *out stays null.
    VM_RETURN_IF_FAILED(attachReconstruction(document.get(), reconstruction, true));
    *out = document.detach();
    return S_OK;
}

void reconstructionSimilarity(IReconstruction* reconstruction, SimilarityTransform& out)
{
    // Nine rotation values, three of translation and one scale make 13 doubles. The bytes are
    // copied straight into the struct, so a new field or padding must break the build here and not
    // shift the values.
    static_assert(sizeof(SimilarityTransform) == 13 * sizeof(double));
    double words[13];
    reconstruction->getSimilarityTransform(words);
    std::memcpy(&out, words, sizeof out);
}

HRESULT createModelEntityFactory(ModelDocumentHost* host, IEntityFactory** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IEntityFactory, ModelEntityFactory>(out, host);
}

// ---------------------------------------------------------------------------
// Identity, models, flags

GUID* ModelDocument::getId(GUID* out)
{
    if (out) {
        *out = GUID{};
        if (reconstruction_)
            *out = reconstruction_->getReconstructionId();
    }
    return out;
}

GUID* ModelDocument::getComponentId(GUID* out)
{
    if (out)
        *out = reconstruction_ ? reconstruction_->getHeader()->componentId : GUID{};
    return out;
}

// The accessors for the name and settings go straight to properties_, so initialise() or
// setProperties() must have succeeded first. A null name is stored as an empty string.
const char16_t* ModelDocument::getName() { return properties_->GetString(kName, u""); }
HRESULT ModelDocument::setName(const char16_t* name) { return properties_->SetString(kName, name ? name : u""); }

std::uint32_t ModelDocument::getModelCount() { return reconstruction_ ? reconstruction_->getModelCount() : 0; }

// An index past the flags counts as not shown. The flag array is sized when the default name is
// assigned, so before attaching each index gives 0.
std::uint32_t ModelDocument::isModelShown(std::uint32_t index)
{
    return index < modelFlags_.size() ? (modelFlags_.data()[index] & 1) : 0;
}

bool ModelDocument::hasDisplayPoints(std::uint32_t index)
{
    return index < modelFlags_.size() && (modelFlags_.data()[index] & 2) != 0;
}

void ModelDocument::setModelShown(std::uint32_t index, bool shown)
{
    if (index >= modelFlags_.size())
        return;
    std::uint32_t& flags = modelFlags_.data()[index];
    // Changes bit 1 and keeps the rest: flags of 3 become 2 when hidden and 3 again when shown.
    flags = shown ? (flags | 1) : (flags & ~1u);
}

HRESULT ModelDocument::getModel(std::uint32_t index, IModelObject** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!reconstruction_)
        return E_FAIL;
    return reconstruction_->getModel(index, out);
}

HRESULT ModelDocument::getReconstruction(IReconstruction** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return reconstruction_ ? reconstruction_.copyTo(out) : E_FAIL;
}

const ReconstructionHeader* ModelDocument::getReconstructionHeader()
{
    return reconstruction_ ? reconstruction_->getHeader() : nullptr;
}

const ModelPartInfo* ModelDocument::getModelInfo(std::uint32_t index)
{
    return reconstruction_ ? reconstruction_->getModelInfo(index) : nullptr;
}

HRESULT ModelDocument::runModelOperation(std::uint32_t, IModelDocument** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The operations on a container belong to the meshing stage.
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// Render sample

HRESULT ModelDocument::updateRenderSample(std::uint32_t argument)
{
    return renderSample_ ? renderSample_->update(reconstruction_.get(), argument) : E_FAIL;
}

HRESULT ModelDocument::rebuildRenderSample()
{
    Holder<IRenderSample> sample;
    VM_RETURN_IF_FAILED(renderSampleFor(sample));
    // The old sample is replaced after the new one has been built, so a failed rebuild leaves the
    // document with the sample it had.
    renderSample_ = sample;
    return S_OK;
}

// Returns true just when there is no render sample yet. A rebuild the user agrees to is reported
// through changed, while the return value stays false, so callers that care about both must look
// at both.
bool ModelDocument::checkDisplayLimit(bool* changed)
{
    if (changed)
        *changed = false;
    const std::uint32_t limit = host_ ? host_->displayLimit() : kDefaultDisplayLimit;
    if (!renderSample_) {
        if (host_)
            (void)host_->postRenderSampleRebuild(this);
        if (changed)
            *changed = true;
        return true;
    }
    const std::uint32_t old = renderSample_->getLimit();
    if (limit == old)
        return false;
    const std::uint64_t n = reconstruction_ ? reconstruction_->getHeader()->totalVertices : 0;
    // If all vertices fit under both limits, the change makes no difference and no question is
    // asked. With 1,000,000 vertices, going from 3,000,000 to 5,000,000 is silent; with 4,000,000
    // vertices the same change asks, because the old limit cut the sample short.
    if (n < old && n < limit)
        return false;
    StringHolder title, text;
    loadLocalizedString(kUpdateTitleString, title, u"Veldmark Update");
    loadLocalizedString(kDisplayLimitQuestionString, text,
                        u"Maximal count of points to display has changed. Would you like to re-compute the render "
                        u"data?");
    // Without a host there is nobody to ask, so the existing sample stays and changed remains
    // false.
    if (host_ && host_->askQuestion(stringText(title), stringText(text), kModelQuestionHeight, 0)) {
        (void)host_->postRenderSampleRebuild(this);
        if (changed)
            *changed = true;
    }
    return false;
}

HRESULT ModelDocument::getRenderSample(IRenderSample** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return renderSample_ ? renderSample_.copyTo(out) : E_FAIL;
}

// ---------------------------------------------------------------------------
// Properties

double ModelDocument::getUnwrappedArea() { return properties_->GetDouble(kUnwrappedArea, 0); }
HRESULT ModelDocument::setUnwrappedArea(double v) { return properties_->SetDouble(kUnwrappedArea, v); }
float ModelDocument::getUnwrapLargeTriangleRemovalThr()
{
    return properties_->GetFloat(kUnwrapLargeTriangleRemovalThr, 0);
}
HRESULT ModelDocument::setUnwrapLargeTriangleRemovalThr(float v)
{
    return properties_->SetFloat(kUnwrapLargeTriangleRemovalThr, v);
}
double ModelDocument::getMinimalTexelSize() { return properties_->GetDouble(kMinimalTexelSize, 0); }
HRESULT ModelDocument::setMinimalTexelSize(double v) { return properties_->SetDouble(kMinimalTexelSize, v); }
double ModelDocument::getTexturesUtilization() { return properties_->GetDouble(kTexturesUtilization, 0); }
HRESULT ModelDocument::setTexturesUtilization(double v) { return properties_->SetDouble(kTexturesUtilization, v); }
double ModelDocument::getTexelSize() { return properties_->GetDouble(kTexelSize, 0); }
HRESULT ModelDocument::setTexelSize(double v) { return properties_->SetDouble(kTexelSize, v); }
double ModelDocument::getMinimalAdaptiveTexelSize() { return properties_->GetDouble(kMinimalAdaptiveTexelSize, 0); }
HRESULT ModelDocument::setMinimalAdaptiveTexelSize(double v)
{
    return properties_->SetDouble(kMinimalAdaptiveTexelSize, v);
}
double ModelDocument::getMaximalAdaptiveTexelSize() { return properties_->GetDouble(kMaximalAdaptiveTexelSize, 0); }
HRESULT ModelDocument::setMaximalAdaptiveTexelSize(double v)
{
    return properties_->SetDouble(kMaximalAdaptiveTexelSize, v);
}
std::uint32_t ModelDocument::getChartsGutterSize() { return properties_->GetUInt32(kChartsGutterSize, 0); }
HRESULT ModelDocument::setChartsGutterSize(std::uint32_t v) { return properties_->SetUInt32(kChartsGutterSize, v); }
double ModelDocument::getAverageEdgeLength() { return properties_->GetDouble(kAverageEdgeLength, 0); }
HRESULT ModelDocument::setAverageEdgeLength(double v)
{
    // An exact zero is stored as the epsilon, which keeps a length that was set apart from the 0
    // the getter gives when none is stored.
    return properties_->SetDouble(kAverageEdgeLength, v == 0 ? kAverageEdgeLengthEpsilon : v);
}
std::uint32_t ModelDocument::getCleanMark() { return properties_->GetUInt32(kCleanMark, 0); }
HRESULT ModelDocument::setCleanMark(std::uint32_t v) { return properties_->SetUInt32(kCleanMark, v); }
// The style getters fall back to kUnsetModelStyle and not to 0, so a stored style of 0 can be told
// from one that was never set.
std::uint32_t ModelDocument::getTexturingStyle() { return properties_->GetUInt32(kTexturingStyle, kUnsetModelStyle); }
HRESULT ModelDocument::setTexturingStyle(std::uint32_t v) { return properties_->SetUInt32(kTexturingStyle, v); }
std::uint32_t ModelDocument::getUnwrappingStyle()
{
    return properties_->GetUInt32(kUnwrappingStyle, kUnsetModelStyle);
}
HRESULT ModelDocument::setUnwrappingStyle(std::uint32_t v) { return properties_->SetUInt32(kUnwrappingStyle, v); }

HRESULT ModelDocument::getProperties(IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return properties_ ? properties_.copyTo(out) : E_FAIL;
}

HRESULT ModelDocument::setProperties(IPropertySet* properties)
{
    if (!properties)
        return E_INVALIDARG;
    Holder<IPropertySet> copy;
    // The document keeps its own clone, so later changes to the caller's set do not reach it. If
    // cloning fails, the current properties stay in place.
    VM_RETURN_IF_FAILED(clonePropertySet(properties, copy.put()));
    properties_ = copy;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Component and geometry

HRESULT ModelDocument::getComponentObject(IComponent** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!host_)
        return E_FAIL;
    GUID id{};
    // getComponentId() fills the local id and returns its address, so id must live until the
    // lookup is done. Without a reconstruction the host is asked for the zero id.
    return host_->findComponent(*getComponentId(&id), out);
}

// Carries the eight corners of the model's local box into the component's frame and boxes them
// again. After a rotation the result can be larger than the tightest box around the geometry. The
// output is emptied first, so a failed lookup leaves an inverted box.
HRESULT ModelDocument::getModelBox(std::uint32_t index, ModelBox* out)
{
    if (!out)
        return E_POINTER;
    emptyBox(*out);
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(getComponentObject(component.put()));
    Holder<IModelObject> model;
    VM_RETURN_IF_FAILED(getModel(index, model.put()));
    // The bounds, or the part box while they are empty.
    PartBox bounds{};
    model->getBounds(&bounds);
    const float local[6] = {bounds.min.x, bounds.min.y, bounds.min.z, bounds.max.x, bounds.max.y, bounds.max.z};
    double origin[3];
    model->getOrigin(origin);
    double b[9];
    reconstruction_->getRegionRotation(b);
    SimilarityTransform r{};
    reconstructionSimilarity(reconstruction_.get(), r);
    const SimilarityTransform& c = *component->getSimilarity();
    // k M p + (t_c - k M t_r) with M = R_c R_r^T and k = s_c / s_r.
    Matrix3 m{};
    multiplyMatrix3Transposed(c.rotation, r.rotation, m);
    // On one axis without rotation, s_c = 2, s_r = 0.5, t_c = 10 and t_r = 1 give k = 4 and a
    // shift of 10 - 4 * 1 = 6, so p = 3 lands at 18. Going step by step agrees: (3 - 1) / 0.5 = 4,
    // then 2 * 4 + 10 = 18.
    const double k = c.scale / r.scale;
    const double tr[3] = {r.translation.x, r.translation.y, r.translation.z};
    const double tc[3] = {c.translation.x, c.translation.y, c.translation.z};
    double shift[3];
    for (int i = 0; i < 3; ++i) {
        double s = 0;
        for (int j = 0; j < 3; ++j)
            s += m(i, j) * tr[j];
        shift[i] = tc[i] - k * s;
    }
    for (int corner = 0; corner < 8; ++corner) {
        // Each bit of corner picks min or max on one axis. Corner 5, binary 101, takes x from
        // local[3], y from local[1] and z from local[5].
        const double cl[3] = {local[(corner & 1) ? 3 : 0], local[(corner & 2) ? 4 : 1], local[(corner & 4) ? 5 : 2]};
        double p[3];
        // The region rotation is read row by row and the origin added, which takes the corner from
        // the model's local frame to the reconstruction's before the similarity is applied.
        for (int i = 0; i < 3; ++i)
            p[i] = b[3 * i] * cl[0] + b[3 * i + 1] * cl[1] + b[3 * i + 2] * cl[2] + origin[i];
        // The fourth coordinate stays 1, so the box ends with min[3] and max[3] both 1.
        double q[4] = {0, 0, 0, 1};
        for (int i = 0; i < 3; ++i)
            q[i] = k * (m(i, 0) * p[0] + m(i, 1) * p[1] + m(i, 2) * p[2]) + shift[i];
        growBox(*out, q);
    }
    return S_OK;
}

HRESULT ModelDocument::getBox(ModelBox* out)
{
    if (!out)
        return E_POINTER;
    emptyBox(*out);
    const std::uint32_t count = getModelCount();
    // A document without models reports E_INVALIDARG and leaves the inverted empty box in out. If
    // a later model fails, out holds the union of the models before it.
    if (count == 0)
        return E_INVALIDARG;
    for (std::uint32_t i = 0; i < count; ++i) {
        ModelBox box;
        VM_RETURN_IF_FAILED(getModelBox(i, &box));
        for (int k = 0; k < 4; ++k) {
            if (box.min[k] < out->min[k])
                out->min[k] = box.min[k];
            if (box.max[k] > out->max[k])
                out->max[k] = box.max[k];
        }
    }
    return S_OK;
}

// Gives the unit name and its length in metres: those of the work coordinate system for a
// georeferenced component, otherwise "units" and a factor of 1. unitName is both input and output,
// so it must hold null or a string the caller owns.
HRESULT ModelDocument::getUnitScale(IString** unitName, double* factor)
{
    if (!unitName || !factor)
        return E_POINTER;
    *factor = 1;
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(getComponentObject(component.put()));
    StringHolder name;
    if (component->getFlags() & kComponentGeoreferenced) {
        StringHolder definition;
        // host_ needs no test here, because the component lookup above has already failed if it is
        // null.
        VM_RETURN_IF_FAILED(host_->workCoordinateSystem(definition));
        Holder<ICoordinateSystem> system;
        VM_RETURN_IF_FAILED(CreateCoordinateSystem(stringText(definition), system.put()));
        double toMetre = 1;
        VM_RETURN_IF_FAILED(system->getUnitsToMeter(&toMetre));
        *factor = toMetre;
        VM_RETURN_IF_FAILED(system->getUnitsLongName(name.put()));
    } else {
        loadLocalizedString(kUnitsString, name, u"units");
    }
    // The caller's old string is released just before the new one takes its place, so an earlier
    // failure leaves it untouched.
    if (*unitName)
        (*unitName)->Release();
    *unitName = name.detach();
    return S_OK;
}

HRESULT ModelDocument::getTextureSet(ITexturePageTable** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return reconstruction_ ? reconstruction_->getTexturePageTable(out) : E_FAIL;
}

std::uint64_t ModelDocument::getTotalItemCount()
{
    if (!isCompleteA())
        return 0;
    std::uint64_t total = 0;
    const std::uint32_t count = getModelCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<IModelObject> model;
        TextureMapLayout layout{};
        // Models that cannot be loaded, have no texture map or give no header add nothing to the
        // total; they do not make the count fail.
        if (SUCCEEDED(getModel(i, model.put())) && model->hasTextureMap() &&
            SUCCEEDED(model->getTextureMapHeader(&layout))) {
            std::uint64_t n = 0;
            // The count is the first eight bytes of the layout, copied out as a 64-bit integer, so
            // the sum depends on that field staying first.
            std::memcpy(&n, &layout, sizeof n);
            total += n;
        }
    }
    return total;
}

HRESULT ModelDocument::setAttachment(IUnknown* object)
{
    // The lock makes the test and the store one step, so of two threads attaching at once one gets
    // E_ACCESSDENIED. An attachment, once set, cannot be replaced through this method.
    std::lock_guard<std::mutex> hold(lock_);
    if (attachment_)
        return E_ACCESSDENIED;
    attachment_.retain(object);
    return S_OK;
}

HRESULT ModelDocument::getAttachment(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return attachment_ ? attachment_.copyTo(out) : E_FAIL;
}

bool ModelDocument::confirmTopology()
{
    const std::uint32_t mark = getCleanMark();
    // Marks 0 and 1 lead to the question, any other value passes without asking. The getter's
    // default is 0, so a document whose mark was never set asks too. Without a host the answer is
    // no.
    if (mark != 0 && mark != 1)
        return true;
    StringHolder title, text;
    loadLocalizedString(kTopologyTitleString, title, u"Model may contain topology defects.");
    loadLocalizedString(kTopologyQuestionString, text,
                        u"The selected model may contain topology defects. We recommend to check the model topology "
                        u"( \"Check Topology\" button in the reconstruction tab ) and clean the model ( \"Clean "
                        u"Model\" button in the reconstruction tab ) if needed. Would you like to continue?");
    return host_ && host_->askQuestion(stringText(title), stringText(text), kModelQuestionHeight,
                                       kQuestionOffersDontShowAgain);
}

// Builds S_r * S_c^-1 * L^-1. Read from the right, a column vector first leaves the georeferenced
// frame, then the component's similarity, and last enters the reconstruction's frame, the opposite
// direction to getModelBox().
HRESULT ModelDocument::getGeometryMatrix(Matrix4* out)
{
    if (!out)
        return E_POINTER;
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(getComponentObject(component.put()));
    if (!reconstruction_)
        return E_FAIL;
    Matrix4 sr{};
    SimilarityTransform r{};
    reconstructionSimilarity(reconstruction_.get(), r);
    similarityToMatrix4(r, sr);
    // S_c^-1: x -> R_c^T (x - t_c) / s_c. A component that answers no
    // similarity, georeferencing rotation or origin has the identity or the
    // zero origin there.
    const SimilarityTransform* similarity = component->getSimilarity();
    const SimilarityTransform c = similarity ? *similarity : SimilarityTransform::identity();
    Matrix4 scInverse{};
    const double tc[3] = {c.translation.x, c.translation.y, c.translation.z};
    for (int i = 0; i < 3; ++i) {
        double t = 0;
        for (int j = 0; j < 3; ++j) {
            // Swapping the indices transposes the rotation, which inverts it. With no rotation,
            // s_c = 2 and t_c = 4 on one axis, the entries are 0.5 and -2, so x = 10 maps to 3,
            // the same as (10 - 4) / 2.
            scInverse(i, j) = c.rotation(j, i) / c.scale;
            t += c.rotation(j, i) * tc[j];
        }
        scInverse(i, 3) = -t / c.scale;
    }
    scInverse(3, 3) = 1;
    // L: rotation the transposed georeferencing rotation, translation the
    // origin; inverted in general.
    static constexpr double kIdentityRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    static constexpr double kZeroOrigin[3] = {0, 0, 0};
    const double* g = component->getGeoRotation();
    const double* o = component->getOrigin();
    if (!g)
        g = kIdentityRotation;
    if (!o)
        o = kZeroOrigin;
    Matrix4 l{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            l(i, j) = g[3 * j + i];
        l(i, 3) = o[i];
    }
    l(3, 3) = 1;
    Matrix4 lInverse{};
    // invertMatrix4 reports a singular matrix by returning 0. Stopping here leaves out unwritten,
    // since the product is stored in the last step.
    if (invertMatrix4(l, lInverse) == 0)
        return E_FAIL;
    Matrix4 partial{};
    multiplyMatrix4(sr, scInverse, partial);
    multiplyMatrix4(partial, lInverse, *out);
    return S_OK;
}

HRESULT ModelDocument::getInverseGeometryMatrix(Matrix4* out)
{
    if (!out)
        return E_POINTER;
    Matrix4 m{};
    VM_RETURN_IF_FAILED(getGeometryMatrix(&m));
    Matrix4 inverse{};
    // A singular matrix has no inverse to hand out.
    if (invertMatrix4(m, inverse) == 0)
        return E_FAIL;
    *out = inverse;
    return S_OK;
}

namespace {

// Length of the vector (x, 0, 0) after the matrix, with translation left out. One column is enough
// because the matrices used here scale all axes alike. A first column of (0, 0.5, 0) turns 4 into
// 2, and a negative x gives the same length as a positive one.
double scaledByFirstColumn(const Matrix4& m, double x)
{
    const double a = m(0, 0) * x, b = m(1, 0) * x, c = m(2, 0) * x;
    return std::sqrt(a * a + b * b + c * c);
}

} // namespace

HRESULT ModelDocument::scaleLength(double length, double* out)
{
    if (!out)
        return E_POINTER;
    Matrix4 m{};
    VM_RETURN_IF_FAILED(getGeometryMatrix(&m));
    *out = scaledByFirstColumn(m, length);
    return S_OK;
}

// Undoes scaleLength() for lengths that are not negative: if that halves a length, this doubles
// it. It can also fail where the geometry matrix has no inverse, and then out is not written.
HRESULT ModelDocument::scaleLengthInverse(double length, double* out)
{
    if (!out)
        return E_POINTER;
    Matrix4 m{};
    VM_RETURN_IF_FAILED(getInverseGeometryMatrix(&m));
    *out = scaledByFirstColumn(m, length);
    return S_OK;
}

} // namespace vm
