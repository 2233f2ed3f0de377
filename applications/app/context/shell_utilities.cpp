#include "applications/app/context/shell_utilities.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/image_decoder_filters.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"

#include <cmath>

namespace vm {

namespace {

constexpr std::uint32_t kLensNameUnknown = 4507;
constexpr std::uint32_t kLensNameFirst = 4508;
constexpr std::int32_t kLensModelCount = 6;

// The set of the kind, borrowed.
ISelectionSet* setOfKind(IUnknown* object, IdSetKind kind)
{
    if (!object)
        return nullptr;
    switch (kind) {
    case IdSetKind::Cameras:
        return borrowInterface<ICameraSet>(object);
    case IdSetKind::ControlPoints:
        return borrowInterface<IControlPointSet>(object);
    case IdSetKind::DistanceConstraints:
        return borrowInterface<IConstraintSet>(object);
    }
    return nullptr;
}

HRESULT singleIdSet(IdSetKind kind, std::uint32_t id, Holder<ISelectionSet>& out)
{
    switch (kind) {
    case IdSetKind::Cameras: {
        Holder<ICameraSet> set;
        VM_RETURN_IF_FAILED(createSingleIdSet(set.put(), id));
        out.retain(set.get());
        return S_OK;
    }
    case IdSetKind::ControlPoints: {
        Holder<IControlPointSet> set;
        VM_RETURN_IF_FAILED(createSingleControlPointSet(set.put(), id));
        out.retain(set.get());
        return S_OK;
    }
    case IdSetKind::DistanceConstraints: {
        Holder<IConstraintSet> set;
        VM_RETURN_IF_FAILED(createIdSetFromArray(set.put(), 1, &id));
        out.retain(set.get());
        return S_OK;
    }
    }
    return E_INVALIDARG;
}

HRESULT cameraSetOfHolder(ISelectionHolder* holder, ICameraSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!holder)
        return E_FAIL;
    Holder<IUnknown> current;
    VM_RETURN_IF_FAILED(holder->Get(current.put()));
    if (!current)
        return E_FAIL;
    return queryHeldObject(current.get(), ICameraSet::IID_, reinterpret_cast<void**>(out));
}

// The one id of a set that holds exactly one.
bool onlyId(ICameraSet* set, std::uint32_t* id)
{
    if (!set || set->count() != 1)
        return false;
    IdSetIterator it;
    set->begin(it);
    if (!it.node)
        return false;
    *id = it.node->key;
    return true;
}

std::uint8_t channel(std::uint32_t pixel, int shift) { return static_cast<std::uint8_t>(pixel >> shift); }

void applyAffine(const Matrix3& m, double& x, double& y)
{
    const double nx = m(0, 0) * x + m(0, 1) * y + m(0, 2);
    const double ny = m(1, 0) * x + m(1, 1) * y + m(1, 2);
    x = nx;
    y = ny;
}

} // namespace

IControlPointSet* queryControlPointSet(IUnknown* object)
{
    return object ? borrowInterface<IControlPointSet>(object) : nullptr;
}

IConstraintSet* queryDistanceConstraintSet(IUnknown* object)
{
    return object ? borrowInterface<IConstraintSet>(object) : nullptr;
}

bool idSetContains(IUnknown* object, IdSetKind kind, std::uint32_t id)
{
    Holder<IUnknown> held(object);
    ISelectionSet* set = setOfKind(held.get(), kind);
    return set && set->containsId(id);
}

HRESULT selectionSetForId(IUnknown* object, IdSetKind kind, std::uint32_t id, ISelectionKind** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ISelectionSet> set(setOfKind(object, kind));
    if (!set || !set->containsId(id)) {
        set.reset();
        VM_RETURN_IF_FAILED(singleIdSet(kind, id, set));
    }
    if (FAILED(set->QueryInterface(ISelectionKind::IID_, reinterpret_cast<void**>(out))) || !*out)
        return E_FAIL;
    return S_OK;
}

HRESULT createIdSetFromArray(IConstraintSet** out, std::uint32_t count, const std::uint32_t* ids)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IConstraintSet> set;
    VM_RETURN_IF_FAILED(createEmptyLike(set.put(), GUID{}));
    VM_RETURN_IF_FAILED(fillIdSet(set.get(), count, ids, GUID{}));
    *out = set.detach();
    return S_OK;
}

HRESULT getServiceIdSet(ISelectionProvider* selection, ICameraSet** out)
{
    Holder<ISelectionHolder> holder;
    if (selection)
        (void)selection->GetSelectionHolder(holder.put());
    return cameraSetOfHolder(holder.get(), out);
}

HRESULT getServiceIdSetB(ISelectionProvider* selection, ICameraSet** out)
{
    Holder<IHighlightHolder> holder;
    if (selection)
        (void)selection->GetHighlightHolder(holder.put());
    return cameraSetOfHolder(holder.get(), out);
}

std::int32_t getSingleSelectedId(ISceneViews* views, std::uint32_t slot)
{
    if (!views || slot > 3)
        return -1;
    Holder<IUnknown> tool;
    if (FAILED(views->getEditorTool(slot, tool.put())) || !tool)
        return -1;
    std::uint32_t id = 0;
    return onlyId(borrowInterface<ICameraSet>(tool.get()), &id) ? static_cast<std::int32_t>(id) : -1;
}

HRESULT setHighlightId(ISelectionProvider* selection, std::int32_t id)
{
    if (!selection)
        return E_INVALIDARG;
    Holder<IHighlightHolder> holder;
    VM_RETURN_IF_FAILED(selection->GetHighlightHolder(holder.put()));
    if (!holder)
        return E_FAIL;
    Holder<IUnknown> current;
    VM_RETURN_IF_FAILED(holder->Get(current.put()));
    if (id == -1)
        return current ? holder->Set(nullptr) : S_OK;
    ICameraSet* set = current ? borrowInterface<ICameraSet>(current.get()) : nullptr;
    if (set && set->count() <= 1 && set->containsId(static_cast<std::uint32_t>(id)))
        return S_OK;
    Holder<ICameraSet> single;
    VM_RETURN_IF_FAILED(createSingleIdSet(single.put(), static_cast<std::uint32_t>(id)));
    return holder->Set(single.get());
}

HRESULT lensDistortionModelName(std::int32_t type, StringHolder& out)
{
    const std::uint32_t id = type >= 0 && type < kLensModelCount ? kLensNameFirst + static_cast<std::uint32_t>(type)
                                                                 : kLensNameUnknown;
    StringHolder text;
    const char16_t* found = loadLocalizedString(id, text, nullptr);
    return setString(out, found ? found : u"");
}

void tintPixels(const std::uint32_t* source, std::uint32_t colour, std::uint32_t width, std::uint32_t height,
                std::uint32_t* target)
{
    if (!source || !target)
        return;
    const std::uint32_t red = colour & 0xFF;
    const std::uint32_t green = (colour >> 8) & 0xFF;
    const std::uint32_t blue = (colour >> 16) & 0xFF;
    const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t p = source[i];
        const std::uint32_t b = (channel(p, 0) * blue) >> 8;
        const std::uint32_t g = (channel(p, 8) * green) >> 8;
        const std::uint32_t r = (channel(p, 16) * red) >> 8;
        target[i] = (p & 0xFF000000u) | (r << 16) | (g << 8) | b;
    }
}

MercatorPoint webMercator(const Matrix3* first, const Matrix3* second, const double position[2])
{
    constexpr double kPi = static_cast<double>(3.14159265358979323846f);
    double longitude = position ? position[0] : 0.0;
    double latitude = position ? position[1] : 0.0;
    if (first)
        applyAffine(*first, longitude, latitude);
    if (second)
        applyAffine(*second, longitude, latitude);
    return {longitude / kPi * 0.5, -0.5 * std::log(std::tan(latitude) + 1.0 / std::cos(latitude)) / kPi};
}

std::uint32_t guidHashBucket(const GUID& id, std::uint32_t bucketCount)
{
    if (bucketCount == 0)
        return 0;
    static constexpr std::uint32_t kWeights[8] = {17, 23, 29, 31, 37, 41, 43, 47};
    std::uint32_t sum = id.Data1 * 3u + static_cast<std::uint32_t>(id.Data2) * 7u +
                        static_cast<std::uint32_t>(id.Data3) * 13u;
    for (int i = 0; i < 8; ++i)
        sum += static_cast<std::uint32_t>(id.Data4[i]) * kWeights[i];
    return sum % bucketCount;
}

GuidChainNode* guidHashLookup(const GuidChainTable& table, const GUID& id)
{
    if (!table.buckets || table.bucketCount == 0)
        return nullptr;
    for (GuidChainNode* node = table.buckets[guidHashBucket(id, table.bucketCount)]; node; node = node->next)
        if (node->id == id)
            return node;
    return nullptr;
}

GuidChainNode* guidChainBegin(const GuidChainTable& table, std::uint32_t* bucket)
{
    std::uint32_t b = 0;
    GuidChainNode* node = nullptr;
    if (table.buckets && table.count)
        for (; b < table.bucketCount && !node; ++b)
            node = table.buckets[b];
    if (node)
        --b;
    else
        b = table.bucketCount;
    if (bucket)
        *bucket = b;
    return node;
}

HRESULT growArray40(GrowableArray<Words40>& array, std::uint64_t n) { return array.setSize(n); }

FourIntegers makeFourIntegers(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d)
{
    return FourIntegers{{a, b, c, d}};
}

HRESULT listImageCodecExtensions(std::u16string& out)
{
    out.clear();
    std::vector<ImageDecoderInfo> decoders;
    VM_RETURN_IF_FAILED(enumerateImageDecoders(decoders));
    return joinedImageDecoderPatterns(decoders, out);
}

} // namespace vm
