// How a model document shows itself in the 3-D scene: one group node per
// document under "reconstruction\models", a point node per shown model
// from the render sample (clipped by the view's box) and mesh nodes by
// display mode.
#include "applications/core/math/similarity_transform.h"
#include "applications/core/text/guid_value.h"
#include "applications/document/model/model_document_object.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace vm {

namespace {

constexpr char16_t kModelsPath[] = u"reconstruction\\models";
constexpr std::u16string_view kSelectionSuffix = u"-selection";

HRESULT pointNodeName(std::uint32_t index, StringHolder& out)
{
    return formatString(out, u"p%d_%d", static_cast<int>(index), 1);
}

// "p%d_%d": true with both numbers read.
bool parseModeNodeName(std::u16string_view name, int* model, int* mode)
{
    char text[64];
    if (name.size() >= sizeof text)
        return false;
    for (std::size_t k = 0; k < name.size(); ++k) {
        if (name[k] >= 0x80)
            return false;
        text[k] = static_cast<char>(name[k]);
    }
    text[name.size()] = 0;
    return std::sscanf(text, "p%d_%d", model, mode) == 2;
}

bool endsWithSelection(std::u16string_view name)
{
    return name.size() >= kSelectionSuffix.size() &&
           name.substr(name.size() - kSelectionSuffix.size()) == kSelectionSuffix;
}

} // namespace

HRESULT modelSceneNodeName(const GUID& documentId, bool path, StringHolder& out)
{
    char16_t id[kGuidTextChars];
    VM_RETURN_IF_FAILED(formatGuidText(documentId, id, kGuidTextChars));
    if (!path)
        return setString(out, id);
    return formatString(out, u"%ls\\%ls", kModelsPath, id);
}

std::uint32_t clipDisplayPoints(const double* positions, const std::uint32_t* itemIds, const std::uint32_t* colours,
                                std::uint32_t count, const Matrix4f* m, float* vertices, std::uint32_t* keptIds)
{
    std::uint32_t kept = 0;
    for (std::uint32_t p = 0; p < count; ++p) {
        const float x = static_cast<float>(positions[3 * p]);
        const float y = static_cast<float>(positions[3 * p + 1]);
        const float z = static_cast<float>(positions[3 * p + 2]);
        if (m) {
            bool inside = true;
            for (int j = 0; j < 3 && inside; ++j) {
                const float c = x * (*m)(0, j) + y * (*m)(1, j) + z * (*m)(2, j) + (*m)(3, j);
                // A NaN compares false and stays.
                if (std::fabs(c) > 1.0f)
                    inside = false;
            }
            if (!inside)
                continue;
        }
        float* v = vertices + 4 * kept;
        v[0] = x;
        v[1] = y;
        v[2] = z;
        std::memcpy(&v[3], &colours[p], sizeof(float));
        keptIds[kept] = itemIds[p];
        ++kept;
    }
    return kept;
}

bool ModelDocument::isInScene()
{
    ModelScene* s = scene();
    StringHolder path;
    GUID id{};
    return s && SUCCEEDED(modelSceneNodeName(*getId(&id), true, path)) && s->hasNode(stringText(path));
}

HRESULT ModelDocument::setInScene(bool inScene)
{
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(getComponentObject(component.put()));
    if (!reconstruction_ || !component->getSimilarity())
        return E_UNEXPECTED;
    SimilarityTransform placement{};
    reconstructionSimilarity(reconstruction_.get(), placement);
    sceneMatrix_ = Matrix4f::identity();
    relativeSimilarityToMatrix4f(placement, *component->getSimilarity(), sceneMatrix_);
    const bool changed = checkDisplayLimit(nullptr);

    ModelScene* s = scene();
    if (!s || !s->hasNode(kModelsPath))
        return S_OK;
    GUID id{};
    StringHolder name;
    VM_RETURN_IF_FAILED(modelSceneNodeName(*getId(&id), false, name));
    HRESULT hr = s->postRemoveReconstructionBox();
    if (SUCCEEDED(hr))
        hr = s->removeChild(kModelsPath, stringText(name));
    if (!inScene || FAILED(hr))
        return hr;

    hr = s->addGroupNode(kModelsPath, stringText(name));
    if (FAILED(hr))
        return hr;
    GUID componentId{};
    getComponentId(&componentId);
    const ReconstructionRegionBox& region = reconstruction_->getHeader()->region;
    const bool hasBox = reconstruction_->getHeader()->hasRegion != 0 && region.halfExtents[0] > 0 &&
                        region.halfExtents[1] > 0 && region.halfExtents[2] > 0;
    if (hasBox && !s->isUndoing()) {
        // The region's axes (rows) scaled by its half extents, and its
        // centre, placed by the scene matrix.
        Matrix4f local{};
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                local(k, j) = region.axes[3 * k + j] * region.halfExtents[k];
        for (int j = 0; j < 3; ++j)
            local(3, j) = static_cast<float>(region.centre[j]);
        local(3, 3) = 1;
        Matrix4f placed{};
        multiplyMatrix4f(placed, local, sceneMatrix_);
        hr = s->postReplaceRegionFromMatrix(componentId, placed);
    }
    if (!changed)
        hr = s->refreshClippingBox(componentId);
    return hr;
}

HRESULT ModelDocument::makePointNode(const char16_t* groupPath, std::uint32_t index, const Matrix4f* clip)
{
    ModelScene* s = scene();
    StringHolder name;
    VM_RETURN_IF_FAILED(pointNodeName(index, name));
    GrowableArray<double> positions;
    GrowableArray<std::uint32_t> ids;
    GrowableArray<std::uint32_t> colours;
    if (renderSample_ && reconstruction_)
        VM_RETURN_IF_FAILED(
            renderSample_->getDisplayPoints(index, reconstruction_->getModelCount(), positions, ids, colours));
    const std::uint64_t count = ids.size();
    if (count > 0xFFFFFFFFu)
        return E_OUTOFMEMORY;
    GrowableArray<float> vertices;
    GrowableArray<std::uint32_t> kept;
    VM_RETURN_IF_FAILED(vertices.setSize(count * 4));
    VM_RETURN_IF_FAILED(kept.setSize(count));
    Matrix4f m{};
    if (clip)
        multiplyMatrix4f(m, sceneMatrix_, *clip);
    const std::uint32_t n = clipDisplayPoints(positions.data(), ids.data(), colours.data(),
                                              static_cast<std::uint32_t>(count), clip ? &m : nullptr,
                                              vertices.data(), kept.data());
    VM_RETURN_IF_FAILED(s->addPointNode(groupPath, stringText(name), index, vertices.data(), kept.data(), n));
    if (index < modelFlags_.size()) {
        if (n)
            modelFlags_.data()[index] |= 2u;
        else
            modelFlags_.data()[index] &= ~2u;
    }
    return S_OK;
}

HRESULT ModelDocument::buildPointNodes(const Matrix4f* clip)
{
    ModelScene* s = scene();
    GUID id{};
    getId(&id);
    StringHolder group;
    VM_RETURN_IF_FAILED(modelSceneNodeName(id, true, group));
    for (std::uint32_t i = 0; i < modelFlags_.size(); ++i) {
        if (!(modelFlags_.data()[i] & 1u))
            continue;
        if (!s->hasNode(stringText(group)))
            return E_FAIL;
        StringHolder name;
        VM_RETURN_IF_FAILED(pointNodeName(i, name));
        VM_RETURN_IF_FAILED(s->removeChild(stringText(group), stringText(name)));
        VM_RETURN_IF_FAILED(makePointNode(stringText(group), i, clip));
        VM_RETURN_IF_FAILED(s->postModelPartTask(true, id, i));
    }
    return S_OK;
}

HRESULT ModelDocument::updateScene(const Matrix4f* clip)
{
    ModelScene* s = scene();
    if (!s)
        return E_FAIL;
    // The selection highlights go; the posted highlight tasks bring them
    // back. Each round removes one, so the loop ends.
    for (;;) {
        const char16_t* names = s->childNames(kModelsPath);
        const char16_t* found = nullptr;
        for (const char16_t* n = names; n && *n && !found; n += std::char_traits<char16_t>::length(n) + 1)
            if (endsWithSelection(n))
                found = n;
        if (!found)
            break;
        StringHolder child, childName;
        VM_RETURN_IF_FAILED(setString(childName, found));
        VM_RETURN_IF_FAILED(formatString(child, u"%ls\\%ls", kModelsPath, stringText(childName)));
        VM_RETURN_IF_FAILED(s->removeAllChildren(stringText(child)));
        VM_RETURN_IF_FAILED(s->removeChild(kModelsPath, stringText(childName)));
    }
    GUID id{};
    getId(&id);
    StringHolder group;
    VM_RETURN_IF_FAILED(modelSceneNodeName(id, true, group));
    if (!s->hasNode(stringText(group)))
        return E_FAIL;

    const std::uint32_t asked = s->chooseRenderMode();
    std::uint32_t mode = asked;
    if (asked == kDisplayAutomatic)
        mode = isCompleteA() || isCompleteB() ? kDisplaySweet : kDisplaySolid;

    VM_RETURN_IF_FAILED(s->removeAllChildren(stringText(group)));
    VM_RETURN_IF_FAILED(s->setTransform(stringText(group), sceneMatrix_));
    HRESULT result = buildPointNodes(clip);
    if (mode == kDisplayPoints) {
        const HRESULT posted = s->postHighlightTasks();
        if (SUCCEEDED(result) && FAILED(posted))
            result = posted;
    } else {
        Matrix4f placed{};
        if (clip)
            multiplyMatrix4f(placed, sceneMatrix_, *clip);
        VM_RETURN_IF_FAILED(s->setTransform(stringText(group), sceneMatrix_));
        const HRESULT built = s->buildModelMeshNodes(this, mode, clip ? &placed : nullptr);
        if (FAILED(built)) {
            if (asked != kDisplayAutomatic) {
                s->showRestrictedRenderingMessage();
                result = S_OK;
            } else {
                result = built;
            }
        }
    }
    if (asked == kDisplayAutomatic) {
        const HRESULT posted = s->postDisplayMode(mode);
        if (SUCCEEDED(result) && FAILED(posted))
            result = posted;
    }
    return result;
}

HRESULT ModelDocument::updateModelPart(std::uint32_t index, bool shown, std::uint32_t mode, const Matrix4f* clip)
{
    ModelScene* s = scene();
    if (!s)
        return E_FAIL;
    GUID id{};
    getId(&id);
    StringHolder group;
    VM_RETURN_IF_FAILED(modelSceneNodeName(id, true, group));
    if (!s->hasNode(stringText(group)))
        return E_FAIL;
    StringHolder name;
    VM_RETURN_IF_FAILED(pointNodeName(index, name));
    VM_RETURN_IF_FAILED(s->removeChild(stringText(group), stringText(name)));
    if (shown)
        VM_RETURN_IF_FAILED(makePointNode(stringText(group), index, clip));
    if (mode != kDisplayPoints) {
        bool held = false;
        if (const char16_t* names = s->childNames(stringText(group))) {
            for (const char16_t* n = names; *n && !held; n += std::char_traits<char16_t>::length(n) + 1) {
                int model = 0, nodeMode = 0;
                held = parseModeNodeName(n, &model, &nodeMode) && nodeMode == static_cast<int>(mode);
            }
        }
        if (FAILED(s->buildModelPartMeshNode(this, index, mode, clip))) {
            if (held)
                (void)updateScene(clip);
            s->showRestrictedRenderingMessage();
        } else if (!held) {
            return updateScene(clip);
        }
        return S_OK;
    }
    return s->postModelPartTask(shown, id, index);
}

HRESULT ModelDocument::updateModel(std::uint32_t index, bool shown, const Matrix4f* clip)
{
    ModelScene* s = scene();
    if (!s)
        return E_FAIL;
    return updateModelPart(index, shown, s->chooseRenderMode(), clip);
}

} // namespace vm
