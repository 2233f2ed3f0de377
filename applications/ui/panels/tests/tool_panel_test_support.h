// What the model tool panels' tests share: a settings stack that logs each
// created panel and keeps its table, store and owner, a model command
// host that logs panel closes, hands out the test's tool factories and
// does nothing else, and the fixture of the toggle tests over both.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/testing/one_part_model.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/ui/command_registry.h"
#include "applications/ui/panels/model_commands.h"
#include "applications/ui/panels/open_panel_task.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm::tool_panel_testing {

using Log = std::vector<std::string>;

class PanelWindow final : public PanelHost {
public:
    explicit PanelWindow(Log& log) : log_(log) {}
    HRESULT openPanel(const char16_t*, std::int32_t, const GUID&, std::uint32_t, const SettingsRowTable*, IPropertySet*,
                      IPanelListener*, bool) override
    {
        return E_UNEXPECTED;
    }
    HRESULT createPanel(const char16_t*, std::int32_t typeId, const GUID&, std::uint32_t flags,
                        const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink, bool) override
    {
        log_.push_back("panel " + std::to_string(typeId) + " flags " + std::to_string(flags));
        tables.push_back(table);
        stores.push_back(store);
        owners.emplace_back(sink);
        return S_OK;
    }
    std::vector<const SettingsRowTable*> tables;
    std::vector<IPropertySet*> stores;
    std::vector<Holder<IPanelListener>> owners;

private:
    Log& log_;
};

class ToolPanelHost : public ModelCommandHost {
public:
    ApplicationContext& context() override { return *appContext; }
    std::shared_ptr<HelpPageHost> helpPages() override { return nullptr; }
    bool isToolActive(const char16_t*) override { return false; }
    HRESULT getSelectedModelSelection(ISelectionSet**) override { return E_FAIL; }
    HRESULT closePanelOfType(std::int32_t typeId) override
    {
        log.push_back("close " + std::to_string(typeId));
        return S_OK;
    }
    ModelToolFactory* modelTool(ModelTool tool) override { return findTool ? findTool(tool) : nullptr; }
    HRESULT calculateModel(ModelDetail) override { return E_NOTIMPL; }
    HRESULT colourModel(bool) override { return E_NOTIMPL; }
    HRESULT textureModel() override { return E_NOTIMPL; }
    HRESULT postFilterSelection() override { return E_NOTIMPL; }
    HRESULT postIntegrityCheck() override { return E_NOTIMPL; }
    HRESULT startOrthoProjection() override { return E_NOTIMPL; }
    HRESULT setModelToolCoordinateSystem(IPropertySet*) override { return E_NOTIMPL; }
    HRESULT openReconstructionSettings() override { return E_NOTIMPL; }
    HRESULT postColourNormalization() override { return E_NOTIMPL; }
    HRESULT checkTopology() override { return E_NOTIMPL; }
    HRESULT cleanModel() override { return E_NOTIMPL; }
    HRESULT duplicateModel() override { return E_NOTIMPL; }

    ApplicationContext* appContext = nullptr;
    // The test's factories.
    std::function<ModelToolFactory*(ModelTool)> findTool;
    Log log;
};

struct NoShellServices final : ShellService {};

// A context over temporary registry hives with a new project, the logging
// panel window as the panel host and the model commands over `Host`. The
// test's SetUp calls `startProject`, gives the host its factories, then
// calls `registerCommands`.
template <class Host>
class ToolToggleTest : public vm::testing::TemporaryRegistryContext {
protected:
    void startProject()
    {
        vm::testing::TemporaryRegistryContext::SetUp();
        host->appContext = startContext(ContextServices::of(services), &ui);
        ASSERT_NE(host->appContext, nullptr);
        ASSERT_EQ(host->appContext->startNewProject(), S_OK);
    }
    // A one-part model as the active item: the toggles need one.
    void activateModel(const GUID& id)
    {
        Holder<IModelDocument> model;
        Holder<ComponentEntry> entry;
        ASSERT_EQ(vm::testing::addOnePartModel(host->appContext, id, model, &entry), S_OK);
        Holder<IComponentItem> item;
        ASSERT_EQ(entry->getModel(0, item.put()), S_OK);
        ASSERT_EQ(host->appContext->setActiveItem(item.get()), S_OK);
    }
    void registerCommands()
    {
        ASSERT_EQ(registerModelCommands(registry, host), S_OK);
        setPanelHost(&window);
    }
    void TearDown() override
    {
        setPanelHost(nullptr);
        window.owners.clear();
        stop();
        vm::testing::TemporaryRegistryContext::TearDown();
    }
    // What the host and the window logged once the queues ran.
    Log takeLog()
    {
        for (int i = 0; i < 8; ++i)
            (void)host->appContext->pumpApplication();
        Log log;
        log.swap(host->log);
        return log;
    }

    NoShellServices services;
    HeadlessUiServices ui;
    std::shared_ptr<Host> host = std::make_shared<Host>();
    CommandRegistry registry;
    PanelWindow window{host->log};
};

} // namespace vm::tool_panel_testing
