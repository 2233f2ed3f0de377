// A context whose tool host answers a real widget manager, as the window's
// does, and a component entry with metadata of its own: what the commands
// that bring up 3-D tools and change a component's clip box need.
#pragma once

#include "applications/app/context/testing/manager_tool_host.h"
#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/jobs/common/scene_widget_manager.h"
#include "applications/core/entities/transform_entity.h"
#include "applications/render/tools/interaction_tool.h"

#include <array>
#include <string>
#include <vector>

namespace vm::scene_tools_testing {

using BoxMatrix = std::array<float, 16>;

using testing::ManagerToolHost;

// Every call hands out the one `host`, so the manager that the fixture puts there after the
// context exists is the one the context's tools meet. The scene and view navigation hosts are
// null. The temporary Holder takes a reference and `detach` passes it to the caller, so `host`
// keeps its own.
class ToolHostStacks final : public ToolStackService {
public:
    HRESULT createToolStacks(IPropertySet*, ISelectionHolder*, IPivot*, INavigationHost** sceneHost,
                             INavigationHost** viewHost, IToolHost** toolHost) override
    {
        *sceneHost = nullptr;
        *viewHost = nullptr;
        *toolHost = Holder<IToolHost>(host.get()).detach();
        return S_OK;
    }
    Holder<ManagerToolHost> host{new ManagerToolHost};
};

// An entry with metadata that counts the display refreshes.
class MetadataEntry final : public ComObject<MetadataEntry, IComponentEntry> {
public:
    MetadataEntry() { EXPECT_EQ(S_OK, createMetadataContainer(metadata.put())); }
    HRESULT getName(IString** out) override
    {
        StringHolder text;
        VM_RETURN_IF_FAILED(setString(text, u"entry"));
        *out = text.detach();
        return S_OK;
    }
    HRESULT attachWidgets(IRenderScene*) override { return S_OK; }
    HRESULT rebuildResidualContent(IRenderScene*) override { return S_OK; }
    HRESULT rebuildControlPointContent(IRenderScene*) override { return S_OK; }
    HRESULT rebuildConstraintContent(IRenderScene*) override { return S_OK; }
    // The entry has no component, models or projections to offer: these lookups fail and the
    // counts are 0. What a command can work on here is the name, the metadata and the recorded
    // refreshes.
    HRESULT getComponent(IComponent**) override { return E_FAIL; }
    HRESULT getModel(std::uint32_t, IComponentItem**) override { return E_INVALIDARG; }
    bool containsObject(IUnknown*) override { return false; }
    std::uint32_t getModelCount() override { return 0; }
    HRESULT getOrthoProjection(std::uint32_t, IComponentItem**) override { return E_INVALIDARG; }
    std::uint32_t getOrthoProjectionCount() override { return 0; }
    HRESULT showSparsePoints(bool show, IRenderScene*) override
    {
        // Entries are appended in call order, so showing the points, hiding them and refreshing
        // the clip box leaves "points", "no points", "clip". A test can check both how many
        // refreshes ran and their order.
        refreshes.push_back(show ? "points" : "no points");
        return S_OK;
    }
    HRESULT showClipBox(IRenderScene*) override
    {
        refreshes.emplace_back("clip");
        return S_OK;
    }
    HRESULT getMetadata(IMetadataContainer** out) override
    {
        if (!out)
            return E_POINTER;
        *out = Holder<IMetadataContainer>(metadata.get()).detach();
        return S_OK;
    }

    // The "clipBox" transform (an entity of its own each time).
    void setClipBox(const BoxMatrix& m)
    {
        Holder<ITransformEntity> transform;
        ASSERT_EQ(S_OK, createTransformEntity(transform.put()));
        transform->SetMatrix(m.data());
        ASSERT_EQ(S_OK, metadata->Set(u"clipBox", transform.get()));
    }
    bool hasClipBox()
    {
        Holder<IEntity> entity;
        // Tells only whether the key is present; the stored entity's type is not looked at.
        return SUCCEEDED(metadata->Get(u"clipBox", entity.put()));
    }
    BoxMatrix clipBox()
    {
        // All sixteen values stay zero when the key is missing or its entity is not a transform. A
        // test that must tell a missing box from a zero matrix asks `hasClipBox` as well.
        BoxMatrix m{};
        Holder<IEntity> entity;
        Holder<ITransformEntity> transform;
        if (SUCCEEDED(metadata->Get(u"clipBox", entity.put())) && SUCCEEDED(entity.queryTo(transform)))
            std::copy(transform->GetMatrix(), transform->GetMatrix() + 16, m.begin());
        return m;
    }

    Holder<IMetadataContainer> metadata;
    std::vector<std::string> refreshes;
};

// Each instance answers the same fixed id and the name "model", so code that compares items by id
// takes two instances for one item.
class ActiveItem final : public ComObject<ActiveItem, IComponentItem> {
public:
    HRESULT getItemId(GUID* out) override
    {
        *out = makeGuid("5C1E0A77-0000-4000-8000-000000000001");
        return S_OK;
    }
    HRESULT getItemName(IString** out) override
    {
        StringHolder text;
        VM_RETURN_IF_FAILED(setString(text, u"model"));
        *out = text.detach();
        return S_OK;
    }
};

// A test calls `startWithTools` first, since the other helpers use `context` or the manager
// without checking them. `makeCurrent`, `pump` and `activeTools` then bring in an entry, run the
// posted work and read the result.
struct SceneToolsFixture : context_testing::ContextFixture {
    void startWithTools()
    {
        ApplicationContext::Options options;
        options.log = &log;
        options.services = ContextServices::of(services);
        // Replaces just this service in the set built from the base fixture's `services`. The
        // context gets a plain pointer, so `stacks` is a member that lasts through TearDown.
        options.services.toolStacks = &stacks;
        ASSERT_EQ(S_OK, createApplicationContext(holder.put(), options));
        context = static_cast<ApplicationContext*>(holder.get());
        Holder<ISelectionHolder> selection;
        ASSERT_EQ(S_OK, context->GetSelectionHolder(selection.put()));
        // The manager needs the context's selection holder, so it can be made only once the
        // context exists. Until this line `manager()` returns null.
        ASSERT_EQ(S_OK, createWidgetManager(stacks.host->manager.put(), selection.get(), nullptr));
    }
    void TearDown() override
    {
        // The context is null in a test that did not start one; the base TearDown and the
        // manager's reset still run.
        if (context) {
            // Widgets go before the context, which the activations reach.
            (void)context->getTaskExecutor(queue.put());
            if (queue)
                (void)queue->ClearHistory();
            // Runs what clearing the history may have posted while the context still works; the
            // queue's reference is dropped next, before the base fixture's TearDown.
            pump();
            queue.reset();
        }
        ContextFixture::TearDown();
        stacks.host->manager.reset();
    }
    void pump()
    {
        // One task may post another, so a single pass may not be enough. The fixed count keeps a
        // task that reposts itself from hanging the test.
        for (int i = 0; i < 4; ++i)
            (void)context->pumpApplication();
    }
    IWidgetManager* manager() { return stacks.host->manager.get(); }
    // The active widgets' names at `level`, in the manager's order.
    std::vector<std::u16string> activeTools(std::uint32_t level = 1)
    {
        std::vector<std::u16string> names;
        for (std::uint32_t i = 0; i < manager()->getActiveWidgetCount(); ++i) {
            Holder<IWidget> widget;
            std::uint32_t at = 0;
            // Widgets at other levels are skipped: with levels 0, 1, 1 the default returns the
            // last two. Names are copied, so they outlast the widget reference.
            if (SUCCEEDED(manager()->getActiveWidgetAt(i, widget.put(), &at)) && at == level)
                names.emplace_back(widget->getName());
        }
        return names;
    }
    // `entry` joins the list and becomes current.
    void makeCurrent(MetadataEntry* entry)
    {
        ASSERT_EQ(S_OK, context->addComponent(entry, -1));
        ASSERT_EQ(S_OK, context->setCurrentComponent(entry));
    }
    Holder<ITaskExecutor> executor()
    {
        Holder<ITaskExecutor> main;
        // EXPECT is used because ASSERT cannot return from a function with a result; after a
        // failure the caller gets whatever the Holder then contains.
        EXPECT_EQ(S_OK, context->getTaskExecutor(main.put()));
        return main;
    }

    ToolHostStacks stacks;
    Holder<ITaskExecutor> queue;
};

} // namespace vm::scene_tools_testing
