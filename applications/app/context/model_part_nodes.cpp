/*
 * Turns a model document into part nodes in a render scene. The builder checks the triangle
 * budget, picks one layout for the whole model and fills a shared build state. It then queues a
 * list with one load step per shown part, followed by the sweep and the highlight step. A step
 * reads and crops its part wherever the list runs, but each scene change is wrapped in a closure
 * and handed to postMain. Those closures carry copies of what they need instead of the build
 * state, so they do not depend on how long the list lives.
 */
#include "applications/app/context/model_part_nodes.h"

#include "applications/app/context/model_part_geometry.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/context/scene_replace_command.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/texture_resource_node.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

// The model's frame: its parts' bounds are kept rotated by the region axes.
struct ModelFrame {
    Matrix4f axes = Matrix4f::identity(); // rotated frame -> model positions
    // The clip matrix is meaningful only while this is set; the code that uses it for a test or a
    // crop checks this flag first.
    bool hasClip = false;
    Matrix4f clip{};
};

// Keeps texture images in memory under their keys.
class MemoryImageSource final : public ComObject<MemoryImageSource, ITextureImageSource> {
public:
    HRESULT getImageByKey(const char16_t* key, IRasterImage** out) override
    {
        if (!key || !out)
            return E_POINTER;
        // The comparison is by text, not by pointer, and the search stops at the first match, so
        // the earliest image stored under a key is the one returned. The added reference belongs
        // to the caller.
        for (auto& [k, image] : images_)
            if (k == key) {
                *out = image.get();
                (*out)->AddRef();
                return S_OK;
            }
        return E_FAIL;
    }
    // Answers at once: the sink is called before this returns, and an unknown key fails without
    // calling it. With no sink the call only tells whether the key is present.
    HRESULT requestImageByKey(const char16_t* key, ITextureUploadCallback* sink) override
    {
        Holder<IRasterImage> image;
        VM_RETURN_IF_FAILED(getImageByKey(key, image.put()));
        return sink ? sink->onImage(image.get()) : S_OK;
    }
    HRESULT storeImageByKey(const char16_t* key, IRasterImage* image) override
    {
        if (!key || !image)
            return E_POINTER;
        return answerOutOfMemory([&]() -> HRESULT {
            images_.emplace_back(key, Holder<IRasterImage>(image));
            return S_OK;
        });
    }

private:
    std::vector<std::pair<std::u16string, Holder<IRasterImage>>> images_;
};

// Everything one build shares with its steps; owned by the steps.
struct BuildState {
    // The builder fills this completely before the list is submitted, and the steps only read it
    // afterwards. That order is what lets the processing thread use it without a lock, so do not
    // write to it from a step.
    ModelPartBuildHooks hooks;
    Holder<IModelDocument> document;
    std::uint32_t mode = 0;
    PartLayout layout = PartLayout::None;
    ModelFrame frame;
    std::u16string group;
    // Stays 0 unless the layout is textured; prepareTexture sets it together with the id below,
    // and readPart passes it on to the geometry fill.
    std::uint32_t textureCount = 0;
    GUID textureId{};
    // The pages an atlas is packed from when no single image shows them.
    Holder<ITexturePageTable> pages;
};

// The test is given pointers to the part's own bounds, so info has to stay alive while the test is
// used. The axes are copied, which is why the part's origin can be written into row 3 as the
// translation without changing the shared frame.
ClipBoxTest partClipTest(const ModelFrame& frame, const ModelPartInfo& info)
{
    ClipBoxTest test{&info.boundsMin.x, &info.boundsMax.x, frame.axes, frame.clip};
    for (int j = 0; j < 3; ++j)
        test.partToWorld(3, j) = static_cast<float>(info.origin[j]);
    return test;
}

// Bounds with a minimum above the maximum on some axis count as absent. Equal values pass, so a
// flat part, say with z from 2 to 2, still has usable bounds.
bool boundsValid(const ModelPartInfo& info)
{
    return info.boundsMin.x <= info.boundsMax.x && info.boundsMin.y <= info.boundsMax.y &&
           info.boundsMin.z <= info.boundsMax.z;
}

// Estimates what would be drawn, from the part infos alone, without loading a mesh. Under a clip
// box a part counts only with its estimated share inside, and a part without usable bounds adds
// nothing, although its load step still reads and crops it.
std::uint64_t displayedTriangles(IModelDocument* document, const ModelFrame& frame)
{
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < document->getModelCount(); ++i) {
        const ModelPartInfo* info = document->getModelInfo(i);
        if (!document->isModelShown(i) || !info)
            continue;
        if (!frame.hasClip)
            sum += info->triangleCount;
        else if (boundsValid(*info))
            sum += trianglesInsideClipBox(partClipTest(frame, *info), info->triangleCount);
    }
    return sum;
}

// The returned code tells only whether the work was posted. The outcome of the removal itself is
// dropped, so callers can use this for a node that may never have been added.
HRESULT postRemove(const BuildState& s, const std::u16string& name)
{
    IRenderScene* scene = s.hooks.scene;
    std::u16string group = s.group;
    return s.hooks.postMain([scene, group, name] { (void)removeSceneChild(scene, group.c_str(), name.c_str()); });
}

HRESULT postReplace(const BuildState& s, Holder<IMeshGeometry> node)
{
    IRenderScene* scene = s.hooks.scene;
    std::u16string group = s.group;
    // Copies of the posted closure share this one holder, so the node stays alive until the work
    // has run or been discarded, whichever thread that happens on.
    auto shared = std::make_shared<Holder<IMeshGeometry>>(std::move(node));
    return s.hooks.postMain([scene, group, shared] {
        Holder<IUnknown> reference;
        Holder<IUndoableCommand> command;
        if (FAILED(createSceneGroupReference(reference.put(), scene, group.c_str())) ||
            FAILED(createReplaceObjectCommand(command.put(), reference.get(), shared->get())))
            return;
        // Straight into the scene: a display change is not an edit.
        (void)command->Invoke(0, nullptr);
    });
}

// The part's arrays as the geometry fill reads them; the loaded objects
// stay in `keep`.
struct LoadedPart {
    Holder<IPartMesh> mesh;
    Holder<IPartVertexColours> colours;
    Holder<IPartTextureMap> textureMap;
    PartGeometryInput input;
};

// Fills the input with raw pointers into arrays that belong to the loaded objects. The caller must
// therefore keep the LoadedPart until the geometry has been built from it.
HRESULT readPart(IModelObject* part, PartLayout layout, std::uint32_t textureCount, LoadedPart& out)
{
    VM_RETURN_IF_FAILED(part->loadMesh(out.mesh.put()));
    // A part without a stored mesh has nothing to draw: empty buffers.
    if (!out.mesh)
        return S_OK;
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout vertices{};
    VM_RETURN_IF_FAILED(out.mesh->getVertexArrays(&positions, &records, &vertices));
    MeshTriangle* triangles = nullptr;
    TriangleLayout tl{};
    VM_RETURN_IF_FAILED(out.mesh->getTriangleArray(&triangles, &tl));
    PartGeometryInput& in = out.input;
    in.positions = positions;
    in.vertexCount = vertices.words[0];
    in.triangles = triangles;
    in.triangleCount = tl.words[0];
    if (const double* origin = out.mesh->getOrigin())
        for (int j = 0; j < 3; ++j)
            in.origin[j] = origin[j];
    // This comes after the early return for a missing mesh, so a part with nothing to draw is not
    // failed for lacking colours or a texture map. For a part with a mesh, a load that succeeds
    // but yields no object is an error, because the layout cannot be filled without it.
    if (layout == PartLayout::Coloured) {
        VM_RETURN_IF_FAILED(part->loadColours(out.colours.put()));
        if (!out.colours)
            return E_FAIL;
        Float4* colours = nullptr;
        VM_RETURN_IF_FAILED(out.colours->getColours(&colours, &in.colourCount));
        in.colours = colours;
    } else if (layout == PartLayout::Textured) {
        VM_RETURN_IF_FAILED(part->loadTextureMap(out.textureMap.put()));
        if (!out.textureMap)
            return E_FAIL;
        TextureUv* uvs = nullptr;
        TextureTriangle* records2 = nullptr;
        VM_RETURN_IF_FAILED(out.textureMap->getUvs(&in.uvCount, &uvs));
        VM_RETURN_IF_FAILED(out.textureMap->getTriangleRecords(&in.textureTriangleCount, &records2));
        in.uvs = uvs;
        in.textureTriangles = records2;
        in.textureCount = textureCount;
    }
    return S_OK;
}

HRESULT makePartNode(const BuildState& s, const std::u16string& name, std::uint32_t index, PartGeometry& g,
                     Holder<IMeshGeometry>& node)
{
    VM_RETURN_IF_FAILED(createMeshPartNode(node.put(), name.c_str()));
    VM_RETURN_IF_FAILED(node->setData(MeshDataSlot::Vertices, g.vertices.get()));
    VM_RETURN_IF_FAILED(node->setData(MeshDataSlot::TriangleIndices, g.triangles.get()));
    // Only some geometry carries these extra values; without them the slot is left unset.
    if (g.modelVertices)
        VM_RETURN_IF_FAILED(node->setData(MeshDataSlot::VertexValues, g.modelVertices.get()));
    VM_RETURN_IF_FAILED(node->setShadingMode(static_cast<std::uint32_t>(g.layout)));
    // This must be the same id the model's texture node is created with, since the id is the only
    // link made here between the part and its texture.
    if (g.layout == PartLayout::Textured)
        VM_RETURN_IF_FAILED(node->setTextureId(s.textureId));
    Holder<IPartIndex> partIndex;
    // A node that does not offer this interface is accepted as it is, but a node that offers it
    // and refuses the index fails the build of the part.
    if (SUCCEEDED(node->QueryInterface(IPartIndex::IID_, reinterpret_cast<void**>(partIndex.put()))))
        VM_RETURN_IF_FAILED(partIndex->setPartIndex(index));
    return S_OK;
}

// Returns S_FALSE when the clip box misses the part, which the step treats as a reason to remove
// the node and not as an error. Cancellation may come from the list's flag or from the progress
// object, so both are looked at each time.
HRESULT loadPartGeometry(const BuildState& s, std::uint32_t index, const std::u16string& name,
                         const std::atomic<bool>& cancelled)
{
    IProgressReportCallback* sink = s.hooks.progress.get();
    if (cancelled.load() || (sink && sink->IsCancelled()))
        return E_ABORT;
    const ModelPartInfo* info = s.document->getModelInfo(index);
    // Skipping here saves loading the mesh at all. A part without usable bounds cannot be ruled
    // out this way, so it is loaded and left to the crop below.
    if (s.frame.hasClip && info && boundsValid(*info) && !partBoxMeetsClipBox(partClipTest(s.frame, *info)))
        return S_FALSE;
    Holder<IModelObject> part;
    VM_RETURN_IF_FAILED(s.document->getModel(index, part.put()));
    LoadedPart loaded;
    VM_RETURN_IF_FAILED(readPart(part.get(), s.layout, s.textureCount, loaded));
    PartGeometry geometry;
    VM_RETURN_IF_FAILED(buildPartGeometry(loaded.input, s.layout, sink, geometry));
    if (s.frame.hasClip)
        VM_RETURN_IF_FAILED(cropPartGeometry(geometry, s.frame.clip, sink));
    // Checked again because loading and cropping can take long; without this a cancelled step
    // would still post its node into the scene.
    if (cancelled.load() || (sink && sink->IsCancelled()))
        return E_ABORT;
    Holder<IMeshGeometry> node;
    VM_RETURN_IF_FAILED(makePartNode(s, name, index, geometry, node));
    return postReplace(s, std::move(node));
}

// One part's load as a stage of the application's progress.
HRESULT loadPart(const BuildState& s, std::uint32_t index, const std::u16string& name,
                 const std::atomic<bool>& cancelled)
{
    IProgressReportCallback* sink = s.hooks.progress.get();
    if (sink)
        sink->BeginStage(kPartLoadStage, 1.0f);
    // The work sits in a function of its own so that its many early returns all come back here,
    // and a stage that was begun is ended with the real result, cancellation included.
    const HRESULT hr = loadPartGeometry(s, index, name, cancelled);
    if (sink)
        sink->EndStage(hr, nullptr);
    return hr;
}

HRESULT postPartEvent(const BuildState& s, std::uintptr_t value)
{
    if (!s.hooks.broadcast)
        return S_OK;
    // The callback is copied because the event runs later on the main queue and must not reach
    // back into the build state.
    auto broadcast = s.hooks.broadcast;
    return s.hooks.postMain([broadcast, value] { broadcast(kPartLoadEvent, value); });
}

HRESULT partStep(std::shared_ptr<BuildState> s, std::uint32_t index, PartLoadStep& out)
{
    return answerOutOfMemory([&]() -> HRESULT {
        char ansi[14];
        std::snprintf(ansi, sizeof ansi, "p%u_%u", index, s->mode);
        const std::u16string text(ansi, ansi + std::char_traits<char>::length(ansi));
        // The name is formatted once and kept in the step: part 3 in mode 2 becomes "p3_2", the
        // form parsePartNodeName reads back in the sweep. The events are posted around the load,
        // and a failure to post them does not affect the result.
        out = [s, index, text](const std::atomic<bool>& cancelled) -> HRESULT {
            (void)postPartEvent(*s, 0);
            const HRESULT hr = loadPart(*s, index, text, cancelled);
            // Skipped, failed or cancelled: the part's node goes.
            if (hr != S_OK)
                (void)postRemove(*s, text);
            (void)postPartEvent(*s, 1);
            // S_FALSE for a clipped part becomes S_OK here, while a real failure or E_ABORT is
            // passed to the list.
            return FAILED(hr) ? hr : S_OK;
        };
        return S_OK;
    });
}

// Runs after the part steps, so nodes of the earlier mode are not swept before the new ones have
// had their turn. It covers the whole group, even when the build was asked for a single part.
HRESULT sweepStep(std::shared_ptr<BuildState> s, PartLoadStep& out)
{
    return answerOutOfMemory([&]() -> HRESULT {
        out = [s](const std::atomic<bool>&) -> HRESULT {
            IRenderScene* scene = s->hooks.scene;
            const std::u16string group = s->group;
            const std::uint32_t mode = s->mode;
            return s->hooks.postMain([scene, group, mode] {
                Holder<ISceneNode> node;
                if (FAILED(findSceneNode(scene, group.c_str(), node.put())))
                    return;
                Holder<ISceneGroup> g;
                if (FAILED(node->QueryInterface(ISceneGroup::IID_, reinterpret_cast<void**>(g.put()))))
                    return;
                // Counting down keeps the remaining indices valid when a child is removed. With
                // mode 2, "p0_1" goes and "p0_2" stays; "diffuseTexture" does not parse as a part
                // name and is left alone.
                for (std::uint32_t i = g->getChildCount(); i-- > 0;) {
                    Holder<ISceneNode> child;
                    std::uint32_t index = 0, childMode = 0;
                    if (SUCCEEDED(g->getChild(i, child.put())) &&
                        parsePartNodeName(child->getName(), &index, &childMode) && childMode != mode)
                        (void)g->removeChild(child.get());
                }
            });
        };
        return S_OK;
    });
}

HRESULT highlightStep(std::shared_ptr<BuildState> s, PartLoadStep& out)
{
    return answerOutOfMemory([&]() -> HRESULT {
        out = [s](const std::atomic<bool>&) -> HRESULT {
            return s->hooks.postHighlight ? s->hooks.postHighlight() : S_OK;
        };
        return S_OK;
    });
}

// The model's texture node over an image source of its own.
HRESULT makeTextureNode(const GUID& id, ITextureResource** out)
{
    Holder<ITextureImageSource> source;
    VM_RETURN_IF_FAILED((createObject<ITextureImageSource, MemoryImageSource>(source.put())));
    return createTextureResourceNode(id, source.get(), out);
}

// Adds the model's texture node unless the group has one: over the image,
// or, for several pages, as the atlas packing puts it in.
HRESULT textureStep(std::shared_ptr<BuildState> s, Holder<IRasterImage> image)
{
    IRenderScene* scene = s->hooks.scene;
    const std::u16string group = s->group;
    const GUID id = s->textureId;
    auto shared = std::make_shared<Holder<IRasterImage>>(std::move(image));
    auto startAtlas = s->hooks.startAtlas;
    Holder<ITexturePageTable> pages = s->pages;
    return s->hooks.postMain([scene, group, id, shared, startAtlas, pages] {
        const std::u16string path = group + u"\\" + kDiffuseTextureName;
        // Asked inside the posted work, so it sees the scene as it is at that moment. A texture
        // node already there is kept, and the image or atlas of this build is then not used.
        if (hasSceneNode(scene, path.c_str()))
            return;
        Holder<ITextureResource> texture;
        if (!shared->get()) {
            Holder<IUnknown> container;
            if (startAtlas && pages && SUCCEEDED(makeTextureNode(id, texture.put())) &&
                SUCCEEDED(createSceneGroupReference(container.put(), scene, group.c_str())))
                (void)startAtlas(container.get(), texture.get(), pages.get());
            return;
        }
        // The image is set before the node joins the group, so the scene does not receive a
        // texture node whose image failed to be set.
        if (FAILED(makeTextureNode(id, texture.put())) || FAILED(texture->setImage(shared->get())))
            return;
        Holder<ISceneNode> node;
        if (SUCCEEDED(texture->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(node.put()))))
            (void)addSceneChild(scene, group.c_str(), node.get());
    });
}

// Has to run before any part step can, because those steps read the page count and the texture id
// it stores. A model without pages fails here, before a list exists.
HRESULT prepareTexture(BuildState& s, Holder<IRasterImage>& image)
{
    Holder<IReconstruction> model;
    VM_RETURN_IF_FAILED(s.document->getReconstruction(model.put()));
    Holder<ITexturePageTable> pages;
    if (FAILED(model->getTexturePageTable(pages.put())) || !pages || pages->getPageCount() == 0)
        return E_FAIL;
    s.textureCount = pages->getPageCount();
    s.textureId = model->getReconstructionId();
    if (s.hooks.textureImage)
        VM_RETURN_IF_FAILED(s.hooks.textureImage(pages.get(), image.put()));
    // The image is tested and not the return code, since a hook such as loadSinglePageTexture
    // succeeds with S_FALSE and no image when there are several pages. Keeping the page table is
    // what later allows the atlas to be started.
    if (!image)
        s.pages = std::move(pages);
    return S_OK;
}

// One part with a texture map or colours is enough to set the flag for the model, because all
// parts of a build share a single layout.
void modelLayoutFlags(IModelDocument* document, bool& textures, bool& colours)
{
    textures = colours = false;
    for (std::uint32_t i = 0; i < document->getModelCount(); ++i)
        if (const ModelPartInfo* info = document->getModelInfo(i)) {
            textures = textures || info->hasTextureMap;
            colours = colours || info->hasColours;
        }
}

HRESULT budgetError(std::uint64_t budget, ModelDisplayError& error)
{
    return answerOutOfMemory([&]() -> HRESULT {
        error.title = u"Not enough video memory";
        error.text = u"The scene is too big (over " + shortCountText(budget) +
                     u" tris) for your GPU to display in the solid/sweet mode. Use the clipping box to reduce the "
                     u"displayed triangle count";
        return S_OK;
    });
}

HRESULT appendSteps(const std::shared_ptr<BuildState>& s, std::int32_t part, IPartLoadList* list)
{
    // A negative part selects the full range; part 3 gives first 3 and end 4, so the loop runs
    // once. The sweep and the highlight step are appended in both cases, even if no part is shown.
    const std::uint32_t first = part < 0 ? 0 : static_cast<std::uint32_t>(part);
    const std::uint32_t end = part < 0 ? s->document->getModelCount() : first + 1;
    for (std::uint32_t i = first; i < end; ++i) {
        if (!s->document->isModelShown(i)) {
            // A hidden part's node goes at once.
            char ansi[14];
            std::snprintf(ansi, sizeof ansi, "p%u_%u", i, s->mode);
            VM_RETURN_IF_FAILED(postRemove(*s, std::u16string(ansi, ansi + std::char_traits<char>::length(ansi))));
            continue;
        }
        PartLoadStep step;
        VM_RETURN_IF_FAILED(partStep(s, i, step));
        VM_RETURN_IF_FAILED(list->appendStep(std::move(step)));
    }
    PartLoadStep sweep, highlight;
    VM_RETURN_IF_FAILED(sweepStep(s, sweep));
    VM_RETURN_IF_FAILED(list->appendStep(std::move(sweep)));
    VM_RETURN_IF_FAILED(highlightStep(s, highlight));
    return list->appendStep(std::move(highlight));
}

HRESULT submitList(const ModelPartBuildHooks& hooks, IPartLoadList* list)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(list->QueryInterface(ITask::IID_, reinterpret_cast<void**>(task.put())));
    if (hooks.submit)
        return hooks.submit(task.get());
    // Without a processing queue the whole list runs as one piece of main queue work, and the
    // shared holder keeps it alive until then.
    auto shared = std::make_shared<Holder<ITask>>(std::move(task));
    return hooks.postMain([shared] { (void)(*shared)->Invoke(0, nullptr); });
}

} // namespace

HRESULT loadSinglePageTexture(ITexturePageTable* pages, IRasterImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // S_FALSE also covers a missing table and a table without layers. The out pointer is cleared
    // first, so callers can rely on testing it.
    if (!pages || pages->getPageCount() != 1 || pages->getLayerCount() == 0)
        return S_FALSE;
    return pages->loadPage(0, 0, out);
}

// Accepts the exact form only: "p12_3" gives 12 and 3, while "p_3", "p12" and "p1_2x" are refused.
// The results are written only on success, and either pointer may be null.
bool parsePartNodeName(const char16_t* name, std::uint32_t* index, std::uint32_t* mode)
{
    if (!name || name[0] != u'p')
        return false;
    std::uint32_t values[2] = {0, 0};
    const char16_t* c = name + 1;
    for (int k = 0; k < 2; ++k) {
        if (*c < u'0' || *c > u'9')
            return false;
        while (*c >= u'0' && *c <= u'9')
            values[k] = values[k] * 10 + static_cast<std::uint32_t>(*c++ - u'0');
        // The pointer moves past the separator only in the first round. After the second number
        // the condition stops at k, so c still points at the character the end check needs to see.
        if (k == 0 && *c++ != u'_')
            return false;
    }
    if (*c)
        return false;
    if (index)
        *index = values[0];
    if (mode)
        *mode = values[1];
    return true;
}

HRESULT buildModelPartNodes(const ModelPartBuildHooks& hooks, IModelDocument* document, std::uint32_t mode,
                            const Matrix4f* clip, std::int32_t part, ModelDisplayError& error)
{
    error = ModelDisplayError{};
    if (!document || !hooks.scene || !hooks.postMain)
        return E_INVALIDARG;
    auto s = std::make_shared<BuildState>();
    s->hooks = hooks;
    s->document = Holder<IModelDocument>(document);
    s->mode = mode;
    if (const ReconstructionHeader* header = document->getReconstructionHeader())
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                s->frame.axes(r, c) = header->region.axes[3 * r + c];
    s->frame.hasClip = clip != nullptr;
    if (clip)
        s->frame.clip = *clip;
    // The whole model is measured even when one part is being rebuilt, and a total equal to the
    // budget still passes. Nothing has been posted at this point, so a refusal leaves the scene as
    // it was.
    if (displayedTriangles(document, s->frame) > hooks.triangleBudget) {
        VM_RETURN_IF_FAILED(budgetError(hooks.triangleBudget, error));
        return E_FAIL;
    }
    GUID id{};
    StringHolder group;
    VM_RETURN_IF_FAILED(modelSceneNodeName(*document->getId(&id), true, group));
    VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
        s->group = stringText(group);
        return S_OK;
    }));
    bool textures = false, colours = false;
    modelLayoutFlags(document, textures, colours);
    s->layout = choosePartLayout(mode, textures, colours);
    Holder<IRasterImage> image;
    if (s->layout == PartLayout::Textured)
        VM_RETURN_IF_FAILED(prepareTexture(*s, image));
    Holder<IPartLoadList> list;
    VM_RETURN_IF_FAILED(createPartLoadList(hooks.submit, hooks.stopping, list.put()));
    VM_RETURN_IF_FAILED(appendSteps(s, part, list.get()));
    // Posted before the list is submitted, so the texture work is handed to the main queue ahead
    // of any part node from this list. Any other layout removes the texture node left by an
    // earlier textured display.
    if (s->layout == PartLayout::Textured)
        VM_RETURN_IF_FAILED(textureStep(s, std::move(image)));
    else
        VM_RETURN_IF_FAILED(postRemove(*s, kDiffuseTextureName));
    return submitList(hooks, list.get());
}

} // namespace vm
