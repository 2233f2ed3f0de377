/*
 * Keeps a GPU resource for each scene node whose kind has a factory, and turns draw requests into
 * constant blocks and pipeline bindings of the backend. The scene reports changes to onChange,
 * which creates, updates or releases the node's resource; drawPass then walks these resources,
 * while drawScenePasses walks the drawables that registered themselves. For a draw,
 * setViewConstants comes first, since the draw blocks are packed with the matrix it stores, and
 * mode flags count from the next bind. One recursive mutex guards the containers, so resources may
 * call back while they are being drawn or updated. An atomic counter, moved without the mutex,
 * tells views that something changed.
 */
#include "applications/render/gl/renderer.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/render/gl/constant_blocks.h"
#include "applications/render/gl/glyph_atlas.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vm::render_gl {

namespace {

// The scene notifications the renderer asks for: added, removed, display
// flags, camera, light, image, geometry and transform.
constexpr std::uint32_t kObserverMask = 0x3007B;
// The changes a resource is told about; the others only move the counter,
// so that views redraw.
constexpr std::uint32_t kResourceChanges = NodeChangeFlags::ChangeGeometry | NodeChangeFlags::ChangeImage |
                                           NodeChangeFlags::ChangeCamera;
constexpr std::uint32_t kViewParameterCount = 3;
// setLights collects only drawables that report this kind.
constexpr std::uint32_t kSceneLightKind = 0;

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The two maps and the drawable list hold raw pointers that each own one reference, released by
// hand when the entry goes. The node keys own none, so a node's entry has to be removed before the
// node is destroyed.
class Renderer final : public ComObject<Renderer, IRenderer, IRenderContext, IChangeListener> {
public:
    HRESULT init(IRenderScene* scene, std::unique_ptr<RenderBackend> backend, const GpuResourceKindTable* kinds)
    {
        modeFlags_ = 0;
        highlightActive_ = false;
        changeCounter_.store(1, std::memory_order_relaxed);
        viewParameters_[0] = 1.0f;
        viewParameters_[1] = 1.0f;
        viewParameters_[2] = 0.0f;
        if (!backend)
            return E_INVALIDARG;
        // Taken over before the scene is checked, so that after a failing attachScene the
        // destructor still shuts the backend down. From here on backend_ stays set, even after
        // shutdown, which is why the constant and bind methods use it unchecked.
        backend_ = std::move(backend);
        // The table is copied, so the caller's need not outlive this call.
        kinds_ = kinds ? *kinds : defaultGpuResourceKinds();
        return attachScene(scene);
    }

    ~Renderer() override
    {
        // After an explicit shutdown this runs a second time: the backend ignores it, and
        // releaseContents finds only drawables registered since then.
        if (backend_)
            backend_->shutdown();
        releaseContents();
    }

    // IRenderer ------------------------------------------------------------

    HRESULT createGpuResourceForGeometry(ISceneNode* node) override
    {
        if (!node)
            return E_INVALIDARG;
        if (!lock_)
            return E_UNEXPECTED;
        std::lock_guard guard(*lock_);
        if (shutDown_)
            return E_UNEXPECTED;
        // A node reported as added twice keeps its first resource, and the counter does not move.
        if (resources_.count(node))
            return S_OK;
        GUID kind{};
        node->getKind(&kind);
        // The kind serves twice: it picks the factory here and is the interface asked of the node
        // below, which the factory then receives.
        const GpuResourceFactory factory = kinds_.factoryFor(kind);
        if (!factory)
            return E_UNEXPECTED;
        // Room first, so that a resource once made is never lost to a
        // failing insertion.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
            resources_.reserve(resources_.size() + 1);
            providers_.reserve(providers_.size() + 1);
            return S_OK;
        }));
        Holder<IUnknown> kindInterface;
        VM_RETURN_IF_FAILED(node->QueryInterface(kind, reinterpret_cast<void**>(kindInterface.put())));
        Holder<IGpuResource> resource;
        VM_RETURN_IF_FAILED(factory(static_cast<IRenderContext*>(this), kindInterface.get(), resource.put()));
        if (!resource)
            return E_UNEXPECTED;
        // Providing textures is optional. Only resources that answer this interface enter
        // providers_, the map findTexture searches.
        Holder<ITextureProvider> provider;
        (void)resource.queryTo(provider);
        // The reserved room covers the buckets, but each emplace still allocates its entry and can
        // throw. If the second one does, the first is taken back, so a failure leaves the node in
        // neither map.
        const HRESULT hr = answerOutOfMemory([&]() -> HRESULT {
            resources_.emplace(node, resource.get());
            if (provider) {
                try {
                    providers_.emplace(node, provider.get());
                } catch (...) {
                    resources_.erase(node);
                    throw;
                }
            }
            return S_OK;
        });
        // The holders still own both references here, so a failure detaches the resource from its
        // node and lets them release it. On success their detach calls leave the references to the
        // maps.
        if (FAILED(hr)) {
            (void)resource->detach(static_cast<IRenderContext*>(this), node);
            return hr;
        }
        (void)resource.detach();
        (void)provider.detach();
        changeCounter_.fetch_add(1, std::memory_order_relaxed);
        return S_OK;
    }

    HRESULT updateGpuResource(ISceneNode* node, std::uint32_t flags) override
    {
        if (!lock_)
            return S_OK;
        std::lock_guard guard(*lock_);
        const auto found = resources_.find(node);
        // Not an error: nodes of kinds without a factory are reported as well and have nothing to
        // update.
        if (found == resources_.end())
            return S_OK;
        // A reference of its own keeps the resource alive if its update leads back to
        // releaseGpuResource for the same node, which the recursive mutex lets through.
        Holder<IGpuResource> resource(found->second);
        return resource->update(static_cast<IRenderContext*>(this), node, flags);
    }

    HRESULT releaseGpuResource(ISceneNode* node) override
    {
        if (!lock_)
            return S_OK;
        std::lock_guard guard(*lock_);
        // The provider goes with the node: it may hold a texture of the
        // node's, which must not outlive it.
        if (const auto found = providers_.find(node); found != providers_.end()) {
            // Taken out of the map before it is released, so that a call back into findTexture
            // during the release cannot reach it.
            ITextureProvider* provider = found->second;
            providers_.erase(found);
            provider->Release();
        }
        const auto found = resources_.find(node);
        if (found == resources_.end())
            return S_OK;
        // Adopts the map's reference without adding one. The entry is erased before detach runs,
        // so calls made from there already see the node without a resource.
        Holder<IGpuResource> resource = Holder<IGpuResource>::adopt(found->second);
        resources_.erase(found);
        (void)resource->detach(static_cast<IRenderContext*>(this), node);
        // Released explicitly so that the resource is gone before the counter tells the views to
        // draw again.
        resource.reset();
        changeCounter_.fetch_add(1, std::memory_order_relaxed);
        return S_OK;
    }

    HRESULT markChanged() override
    {
        // Needs no lock, so any thread may call it. The 32-bit counter wraps around, so only a
        // difference from a remembered value has a meaning, not its size.
        changeCounter_.fetch_add(1, std::memory_order_relaxed);
        return S_OK;
    }

    // Setting the value already held causes no redraw: 1.0 on a fresh index 0 changes nothing,
    // while 0.5 is stored and moves the counter. As -0.0 equals 0.0, it does not replace it.
    HRESULT setViewParameter(std::uint32_t index, float value) override
    {
        if (index >= kViewParameterCount)
            return E_INVALIDARG;
        // Written so that a NaN, equal to nothing, always counts as new.
        if (!(viewParameters_[index] == value)) {
            viewParameters_[index] = value;
            (void)static_cast<IRenderer*>(this)->markChanged();
        }
        return S_OK;
    }

    HRESULT getViewParameter(std::uint32_t index, float* out) override
    {
        if (index >= kViewParameterCount)
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        std::memcpy(out, &viewParameters_[index], sizeof(float));
        return S_OK;
    }

    // The flag is set under the lock, so a creation under way ends first and later ones are
    // refused. The observer is removed before the contents go. A second call finds scene_ already
    // null and does not remove it again.
    HRESULT shutdown() override
    {
        if (backend_)
            backend_->shutdown();
        if (lock_) {
            std::lock_guard guard(*lock_);
            shutDown_ = true;
        }
        if (scene_)
            (void)scene_->removeObserver(static_cast<IChangeListener*>(this));
        releaseContents();
        return S_OK;
    }

    // The font is an IGlyphRasteriserSource. A renderer without a GL
    // device (over a recording backend) makes no textures, so no atlases.
    HRESULT createGlyphAtlas(IUnknown* font, IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Also null once the renderer is shut down, so E_NOTIMPL is the answer then too.
        gl::Device* device = getDevice();
        if (!device)
            return E_NOTIMPL;
        IGlyphRasteriserSource* source = borrowInterface<IGlyphRasteriserSource>(font);
        if (!source)
            return E_INVALIDARG;
        Holder<IGlyphAtlas> atlas;
        // The namespace is spelled out because the plain name would find this method and not the
        // free function.
        VM_RETURN_IF_FAILED(render_gl::createGlyphAtlas(*device, *source->getRasteriser(), atlas.put()));
        *out = atlas.detach();
        return S_OK;
    }

    HRESULT lock() override
    {
        if (!lock_)
            return E_UNEXPECTED;
        // Each lock needs its unlock on the same thread. The holder may go on calling the
        // renderer's other methods, since the mutex is recursive.
        lock_->lock();
        return S_OK;
    }

    HRESULT unlock() override
    {
        if (!lock_)
            return E_UNEXPECTED;
        lock_->unlock();
        return S_OK;
    }

    // IChangeListener ------------------------------------------------------

    HRESULT onChange(ISceneNode* node, std::uint32_t flags) override
    {
        // Moved first, so that views redraw even when the node is null, has no resource or fails
        // below.
        changeCounter_.fetch_add(1, std::memory_order_relaxed);
        if (!node)
            return E_INVALIDARG;
        constexpr std::uint32_t kAddedRemoved = NodeChangeFlags::ChangeAdded | NodeChangeFlags::ChangeRemoved;
        HRESULT hr = S_OK;
        const std::uint32_t membership = flags & kAddedRemoved;
        // Only one of the two bits set gives a plain creation or release; with neither set, as for
        // a moved node, hr stays S_OK.
        if (membership == NodeChangeFlags::ChangeAdded) {
            hr = createGpuResourceForGeometry(node);
        } else if (membership == NodeChangeFlags::ChangeRemoved) {
            hr = releaseGpuResource(node);
        } else if (membership == kAddedRemoved) {
            // Added and removed since the last delivery, in some order: where
            // the node is now decides.
            hr = node->isAttached() ? createGpuResourceForGeometry(node) : releaseGpuResource(node);
        }
        // Runs after the creation, so a node added together with a geometry change already has the
        // resource to update. After a removal the update finds nothing and answers S_OK.
        if (flags & kResourceChanges)
            return updateGpuResource(node, flags);
        return hr;
    }

    // IRenderContext -------------------------------------------------------

    HRESULT deliverTexture(IUnknown* texture, const std::uint8_t* key) override
    {
        if (!key)
            return E_POINTER;
        HRESULT hr = S_OK;
        {
            // Left unlocked while lock_ is null, which is only the case before attachScene has
            // made the mutex.
            std::unique_lock<std::recursive_mutex> guard;
            if (lock_)
                guard = std::unique_lock(*lock_);
            // The walk goes by index and reads the size each round because a consumer may register
            // or unregister drawables from inside the call, and a growing vector would invalidate
            // iterators. The holder keeps the current drawable alive meanwhile.
            for (std::size_t i = 0; i < drawables_.size(); ++i) {
                Holder<IDrawable> drawable(drawables_[i]);
                ITextureConsumer* consumer = borrowInterface<ITextureConsumer>(drawable.get());
                if (!consumer)
                    continue;
                // The first failure ends the walk, so consumers after it are not offered the
                // texture.
                hr = consumer->receiveTexture(texture, key);
                if (FAILED(hr))
                    break;
            }
        }
        // Done after the consumers were told and even if one of them failed, so that the unit does
        // not keep a texture that was withdrawn.
        if (!texture && backend_)
            backend_->unbindTexture(kTextureUnit);
        return hr;
    }

    HRESULT registerDrawable(IDrawable* drawable) override
    {
        if (!drawable)
            return E_INVALIDARG;
        std::unique_lock<std::recursive_mutex> guard;
        if (lock_)
            guard = std::unique_lock(*lock_);
        return answerOutOfMemory([&]() -> HRESULT {
            // Making room is the only step that can throw. As it comes first, a failure leaves the
            // drawable with its old index and no extra reference.
            drawables_.reserve(drawables_.size() + 1);
            drawable->setIndex(static_cast<std::uint32_t>(drawables_.size()));
            drawable->AddRef();
            drawables_.push_back(drawable);
            return S_OK;
        });
    }

    HRESULT unregisterDrawable(IDrawable* drawable) override
    {
        if (!drawable)
            return E_INVALIDARG;
        std::unique_lock<std::recursive_mutex> guard;
        if (lock_)
            guard = std::unique_lock(*lock_);
        // The stored index finds the place without a search. The last drawable moves into the gap:
        // removing B from A, B, C, D gives A, D, C, with D now at index 1. The order of the list
        // is therefore not the order of registration.
        const std::uint32_t index = drawable->getIndex();
        // A stale or foreign drawable names a place another one holds.
        if (index >= drawables_.size() || drawables_[index] != drawable)
            return E_INVALIDARG;
        IDrawable* last = drawables_.back();
        if (last != drawable) {
            drawables_[index] = last;
            last->setIndex(index);
        }
        drawables_.pop_back();
        // Comes last because it may destroy the drawable, which the list no longer names by then.
        drawable->Release();
        return S_OK;
    }

    HRESULT setViewConstants(const RenderViewBlock* view) override
    {
        if (!view)
            return E_POINTER;
        // Kept for the draw blocks, which are packed with this matrix. A change of view needs this
        // call again before the next setDrawConstants or setDrawConstantsBlend.
        std::memcpy(viewProjection_, view->viewProjection, sizeof(viewProjection_));
        const ViewConstants block = packViewConstants(*view);
        return backend_->writeConstants(ConstantBlock::View, &block, sizeof(block));
    }

    HRESULT drawPass(IRenderTarget* target, std::uint32_t pass, INodeFilter* filter) override
    {
        if (!lock_)
            return E_UNEXPECTED;
        std::lock_guard guard(*lock_);
        // A drawable may create or release resources while it draws; the walk
        // goes over what the map held when it began.
        std::vector<std::pair<ISceneNode*, Holder<IGpuResource>>> entries;
        // The copies hold references, so a resource released during the walk lives until the walk
        // ends. They come in the map's order, which is unspecified, so no node can count on being
        // drawn before another in a pass.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
            entries.reserve(resources_.size());
            for (const auto& [node, resource] : resources_)
                entries.emplace_back(node, Holder<IGpuResource>(resource));
            return S_OK;
        }));
        for (const auto& [key, resource] : entries) {
            ISceneNode* node = borrowInterface<ISceneNode>(key);
            if (!node)
                continue;
            // A null filter lets every node through.
            if (filter && !filter->accept(node))
                continue;
            IDrawable* drawable = borrowInterface<IDrawable>(resource.get());
            if (drawable)
                (void)drawable->draw(pass, static_cast<IRenderContext*>(this), target);
        }
        return S_OK;
    }

    void prepareCurrentContext() override
    {
        if (backend_)
            backend_->prepareCurrentContext();
    }

    HRESULT drawScenePasses(IUnknown* /*camera*/, IRenderTarget* target, std::uint32_t targetMask) override
    {
        if (!lock_)
            return E_UNEXPECTED;
        std::lock_guard guard(*lock_);
        // Every drawable finishes a pass before the next pass starts, so transparent parts come
        // after all opaque ones, whatever the order of the list.
        for (std::uint32_t pass : {RenderPass::Opaque, RenderPass::Transparent, RenderPass::Overlay}) {
            for (std::size_t i = 0; i < drawables_.size(); ++i) {
                Holder<IDrawable> drawable(drawables_[i]);
                // One shared bit is enough: mask 2 is drawn for a target mask of 3 but not of 4,
                // and mask 0 is never drawn. A failing draw does not stop the others.
                if (drawable->getMask() & targetMask)
                    (void)drawable->draw(pass, static_cast<IRenderContext*>(this), target);
            }
        }
        return S_OK;
    }

    float getViewParameter(std::uint32_t index) override
    {
        // An unknown index reads as 0, with no error, unlike the overload with an output.
        return index < kViewParameterCount ? viewParameters_[index] : 0.0f;
    }

    HRESULT setDrawConstantsBlack(const float world[16], float transparency, std::uint32_t layerFlags) override
    {
        // The tint is opaque black whether red or blue comes first in the word; there is no
        // backface value and no clip box.
        return setDrawConstants(world, transparency, layerFlags, 0xFF000000u, 0, nullptr);
    }

    HRESULT setDrawConstants(const float world[16], float transparency, std::uint32_t layerFlags, std::uint32_t tint,
                             std::uint32_t backface, const float* clipBox) override
    {
        if (!world)
            return E_POINTER;
        const DrawConstants block = packDrawConstants(world, viewProjection_, transparency, layerFlags, tint, backface,
                                                      clipBox);
        return backend_->writeConstants(ConstantBlock::Draw, &block, sizeof(block));
    }

    HRESULT setDrawConstantsBlend(const float world[16], float transparency, float blend) override
    {
        if (!world)
            return E_POINTER;
        // Fills the same Draw block as setDrawConstants, so whichever of the two was called last
        // before a draw is the one that counts.
        const DrawConstants block = packBlendConstants(world, viewProjection_, transparency, blend);
        return backend_->writeConstants(ConstantBlock::Draw, &block, sizeof(block));
    }

    HRESULT setLightsFrom(IDirectionalLight* source) override
    {
        if (!source)
            return E_POINTER;
        // Only the source's kind is used; its own record is not read here. The lights come from
        // the registered drawables, with the identity as matrix.
        return setLights(source->getLightKind(), kIdentity);
    }

    HRESULT setLights(std::uint32_t kind, const float matrix[16]) override
    {
        // Kind 3 lights the scene with the scene's own lights too.
        if (kind != 0 && kind != 3)
            return E_NOTIMPL;
        if (!matrix)
            return E_POINTER;
        const float* records[kMaxLights] = {};
        std::size_t count = 0;
        {
            std::unique_lock<std::recursive_mutex> guard;
            if (lock_)
                guard = std::unique_lock(*lock_);
            // When there are more than kMaxLights, those earliest in the list win. A light without
            // a record takes up no place.
            for (std::size_t i = 0; i < drawables_.size() && count < kMaxLights; ++i) {
                IDirectionalLight* light = borrowInterface<IDirectionalLight>(drawables_[i]);
                if (!light || light->getLightKind() != kSceneLightKind)
                    continue;
                if (const float* record = light->getLightRecord())
                    records[count++] = record;
            }
        }
        // Written even with no lights found, so that those of an earlier call do not stay in the
        // block.
        const LightConstants block = packLightConstants(std::span<const float* const>(records, count), matrix);
        return backend_->writeConstants(ConstantBlock::Lights, &block, sizeof(block));
    }

    HRESULT setHighlightRegion(IHighlightRegion* region) override
    {
        if (!region) {
            // The block keeps its bytes; only the pipelines stop reading it.
            highlightActive_ = false;
            return S_OK;
        }
        float centre[4] = {};
        const HRESULT centred = region->getCentre(centre);
        if (FAILED(centred)) {
            highlightActive_ = false;
            return centred;
        }
        const HighlightRecord* record = region->getRecord();
        const HighlightConstants block = packHighlightConstants(record, centre);
        const HRESULT hr = backend_->writeConstants(ConstantBlock::Highlight, &block, sizeof(block));
        // Active only when the block was written and there is a record. A region without one still
        // writes the block but leaves the highlight off.
        highlightActive_ = SUCCEEDED(hr) && record != nullptr;
        return hr;
    }

    void bindColorAlpha() override { bind(Binder::ColorAlpha, 0); }
    void bindColor(int cull) override { bind(Binder::Color, cull); }
    void bindColorHighlight(int cull) override { bind(Binder::ColorHighlight, cull); }
    void bindColorTransparent(int cull) override { bind(Binder::ColorTransparent, cull); }
    void bindTwoColor() override { bind(Binder::TwoColor, 0); }
    void bindTwoColorHidden() override { bind(Binder::TwoColorHidden, 0); }
    void bindLabel() override { bind(Binder::Label, 0); }
    void bindLabelHidden() override { bind(Binder::LabelHidden, 0); }
    void bindGrid() override { bind(Binder::Grid, 0); }
    void bindColorOpaque() override { bind(Binder::ColorOpaque, 0); }
    void bindTextureAlpha() override { bind(Binder::TextureAlpha, 0); }
    void bindGlyph() override { bind(Binder::Glyph, 0); }
    void bindTextured(int cull) override { bind(Binder::Textured, cull); }
    void bindTexturedHighlight(int cull) override { bind(Binder::TexturedHighlight, cull); }
    void bindNormalLit(int cull) override { bind(Binder::NormalLit, cull); }
    void bindLit(int cull) override { bind(Binder::Lit, cull); }
    void bindLitHighlight(int cull) override { bind(Binder::LitHighlight, cull); }

    // Returns the flags it replaces, so a caller can put them back. A pipeline already bound is
    // not changed.
    std::uint32_t setModeFlags(std::uint32_t flags) override { return std::exchange(modeFlags_, flags); }
    bool isHighlightActive() override { return highlightActive_; }
    std::uint32_t getChangeCounter() override { return changeCounter_.load(std::memory_order_relaxed); }

    HRESULT findTexture(const std::uint8_t* key, IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!key)
            return E_POINTER;
        std::unique_lock<std::recursive_mutex> guard;
        if (lock_)
            guard = std::unique_lock(*lock_);
        // The first provider with a texture for the key wins, and the map's order is unspecified.
        // The texture is passed on as the provider gave it, with no reference added here.
        for (const auto& [node, provider] : providers_) {
            IUnknown* texture = nullptr;
            if (SUCCEEDED(provider->getTexture(static_cast<IRenderContext*>(this), key, &texture)) && texture) {
                *out = texture;
                return S_OK;
            }
        }
        return E_FAIL;
    }

    // Null after shutdown, so resources that draw or build buffers have to check for it.
    gl::Device* getDevice() override { return backend_ && !shutDown_ ? backend_->device() : nullptr; }
    gl::DeviceContext* getContext() override { return backend_ && !shutDown_ ? backend_->context() : nullptr; }
    // Lent without a reference, and null once the contents are released.
    IRenderScene* getScene() override { return scene_.get(); }

private:
    HRESULT attachScene(IRenderScene* scene)
    {
        if (!scene)
            return E_INVALIDARG;
        if (lock_)
            return E_UNEXPECTED;
        // The mutex exists from here until destruction, so a null lock_ elsewhere means that no
        // scene was ever attached. It is made before the observer is added because onChange needs
        // it.
        lock_.reset(new (std::nothrow) std::recursive_mutex);
        if (!lock_)
            return E_OUTOFMEMORY;
        scene_.retain(scene);
        // The added bit makes the scene report the nodes it already holds at
        // its next delivery.
        return scene_->addObserver(static_cast<IChangeListener*>(this), kObserverMask);
    }

    // Reads the mode flags at the moment of binding, which is why they must be set before the
    // binder is called.
    void bind(Binder binder, int cull) { backend_->bindPipeline(binder, cull, modeFlags_); }

    // Lets go of drawables, resources (not detached: the renderer is going,
    // not the nodes), providers and the scene; the containers are emptied
    // before any release runs.
    void releaseContents()
    {
        // The releases run on these local containers, outside the lock. A drawable that
        // unregisters itself while it is destroyed then meets an empty list and gets E_INVALIDARG,
        // and the loops below are not disturbed.
        std::vector<IDrawable*> drawables;
        std::unordered_map<ISceneNode*, IGpuResource*> resources;
        std::unordered_map<ISceneNode*, ITextureProvider*> providers;
        {
            std::unique_lock<std::recursive_mutex> guard;
            if (lock_)
                guard = std::unique_lock(*lock_);
            drawables.swap(drawables_);
            resources.swap(resources_);
            providers.swap(providers_);
        }
        for (IDrawable* drawable : drawables)
            drawable->Release();
        for (const auto& [node, resource] : resources)
            resource->Release();
        for (const auto& [node, provider] : providers)
            provider->Release();
        // Let go last, so that the scene is still held while the resources and providers are
        // released.
        scene_.reset();
    }

    std::uint32_t modeFlags_ = 0;
    bool highlightActive_ = false;
    // Never set back: a renderer that was shut down makes no new resources and hands out no device
    // or context.
    bool shutDown_ = false;
    float viewProjection_[16] = {};
    std::unique_ptr<std::recursive_mutex> lock_;
    Holder<IRenderScene> scene_;
    std::unique_ptr<RenderBackend> backend_;
    GpuResourceKindTable kinds_;
    float viewParameters_[kViewParameterCount] = {1.0f, 1.0f, 0.0f};
    std::vector<IDrawable*> drawables_;
    std::unordered_map<ISceneNode*, IGpuResource*> resources_;
    std::unordered_map<ISceneNode*, ITextureProvider*> providers_;
    std::atomic<std::uint32_t> changeCounter_{1};
};

} // namespace

HRESULT createRendererWithBackend(IRenderScene* scene, std::unique_ptr<RenderBackend> backend,
                                  const GpuResourceKindTable* kinds, IRenderer** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The null check comes before the backend is moved on. A null `kinds` selects the default
    // table.
    return createObject<IRenderer, Renderer>(out, scene, std::move(backend), kinds);
}

} // namespace vm::render_gl
