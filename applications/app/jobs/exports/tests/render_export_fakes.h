// Fakes the fly-through and snapshot task tests share: a progress sink
// that records its calls, a component entry that maps input keys to
// camera indices, a component list with an active model and a selection,
// and a settings store service over one property set.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/render/model_render.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/document/model/testing/model_document_stub.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vm::render_export_testing {

using testing_support::FakeComponent;
using testing_support::idOf;

// Builds a small in-memory application around one component, so that an export task can run
// without a real document or interface. ActiveModel ties the parts together: its constructor puts
// the entry, the model, the component list and the settings into one AppServices, which the tests
// hand to the task. The entry's component and the model share one component id, so a lookup by
// that id leads from the model back to the entry. Tests steer a run through public fields such as
// cameraOfInput, active and store, and read its course from the text lines that RecordingSink
// keeps.
class RecordingSink final : public ComObject<RecordingSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t stage, float weight) override
    {
        calls.push_back("begin " + std::to_string(stage) + " " + std::to_string(weight));
    }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    // A run is never cancelled through this sink.
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT outcome, std::int32_t*) override { calls.push_back("end " + hex(outcome)); }
    HRESULT ReportError(HRESULT code, TextOrStringId message, const char16_t*) override
    {
        // The message argument carries either a string id or a text. An id is recorded as the
        // number in its low 32 bits, as in "error 80004005 7100"; a text is recorded only as the
        // word "text".
        calls.push_back("error " + hex(code) + " " +
                        (isStringIdArgument(message) ? std::to_string(message & 0xFFFFFFFFu) : "text"));
        return S_OK;
    }
    HRESULT CreateChildSink(IProgressReportCallback**) override { return E_NOTIMPL; }

    // Gives eight upper-case digits with leading zeros, so S_OK reads 00000000 and E_OUTOFMEMORY
    // 8007000E. The cast is there because %X expects an unsigned value.
    static std::string hex(HRESULT code)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(code));
        return text;
    }
    // One line per stage start, stage end or error, in the order they came. Progress, log and
    // intermediate result calls leave no line, so tests can compare the whole list.
    std::vector<std::string> calls;
};

// A component entry whose cameras are known by input key.
class CameraEntry final : public ComObject<CameraEntry, IComponentEntry> {
public:
    // The input map starts empty, so each key counts as outside the component until a test fills
    // cameraOfInput.
    CameraEntry(GUID id, std::uint32_t cameras) : component(new FakeComponent(id, cameras)) {}
    HRESULT getName(IString**) override { return E_NOTIMPL; }
    HRESULT attachWidgets(IRenderScene*) override { return S_OK; }
    HRESULT rebuildResidualContent(IRenderScene*) override { return S_OK; }
    HRESULT rebuildControlPointContent(IRenderScene*) override { return S_OK; }
    HRESULT rebuildConstraintContent(IRenderScene*) override { return S_OK; }
    // Each call hands out the same component, which lets a test compare the request's component by
    // pointer.
    HRESULT getComponent(IComponent** out) override { return component.copyTo(out); }
    HRESULT getModel(std::uint32_t, IComponentItem**) override { return E_INVALIDARG; }
    bool containsObject(IUnknown*) override { return false; }
    std::uint32_t getModelCount() override { return 0; }
    HRESULT getOrthoProjection(std::uint32_t, IComponentItem**) override { return E_INVALIDARG; }
    std::uint32_t getOrthoProjectionCount() override { return 0; }
    std::uint32_t getCameraIndexByInput(std::uint32_t key) override
    {
        // Uses find because operator[] would insert an unknown key with camera 0, a valid index.
        // The result is not checked against the camera count: a key mapped to 7 returns 7 even
        // with 4 cameras, and the caller has to reject it.
        const auto found = cameraOfInput.find(key);
        return found == cameraOfInput.end() ? 0xFFFFFFFFu : found->second;
    }

    Holder<IComponent> component;
    std::map<std::uint32_t, std::uint32_t> cameraOfInput;
};

class FakeModel final : public testing::ModelDocumentStub<FakeModel> {
public:
    // The id must equal that of the entry's component, or findComponentEntryById will not find the
    // entry for this model.
    explicit FakeModel(GUID component) : component_(component) {}
    // Writes through the pointer and returns the same pointer, so it must not be null. ModelItem
    // gives the same id for the item.
    GUID* getId(GUID* out) override { return &(*out = idOf(77)); }
    GUID* getComponentId(GUID* out) override { return &(*out = component_); }

private:
    GUID component_;
};

// The active item: it stands for the model.
class ModelItem final : public ComObject<ModelItem, IComponentItem> {
public:
    explicit ModelItem(IModelDocument* model) : model_(model) {}
    // The comma operator stores the id first and then returns S_OK.
    HRESULT getItemId(GUID* out) override { return *out = idOf(77), S_OK; }
    HRESULT getItemName(IString**) override { return E_NOTIMPL; }
    // The query goes to the model, so asking the active item for a model interface yields the
    // scene's own model, which tests compare by pointer.
    HRESULT queryItemObject(const IID& iid, void** out) override { return model_->QueryInterface(iid, out); }

private:
    Holder<IModelDocument> model_;
};

class FakeComponents final : public testing::ComponentStoreStub<FakeComponents> {
public:
    // EXPECT is used because the ASSERT macros contain a return statement and cannot stand in a
    // constructor.
    FakeComponents() { EXPECT_EQ(S_OK, createSelectionHolder(holder.put())); }
    HRESULT getActiveItem(IComponentItem** out) override
    {
        *out = nullptr;
        // The output is already null here, so a caller that gets E_FAIL holds no stale pointer.
        // Clearing active is how a test gets this answer.
        return active ? active.copyTo(out) : E_FAIL;
    }
    HRESULT getSelectionHolder(ISelectionHolder** out) override { return holder.copyTo(out); }
    HRESULT getCurrentComponent(IComponentEntry** out) override { return entry.copyTo(out); }
    // The index is ignored: whatever it is, the single entry is returned.
    HRESULT getComponent(std::int32_t, IComponentEntry** out) override
    {
        *out = nullptr;
        return entry ? entry.copyTo(out) : E_FAIL;
    }
    HRESULT findComponentEntryById(const GUID& id, IComponentEntry** out) override
    {
        *out = nullptr;
        GUID own{};
        Holder<IComponent> component;
        // The order matters: the entry must exist and hand out its component before the id can be
        // read, and the chain stops at the first failure. Only an id equal to the component's own
        // gets past it.
        if (!entry || FAILED(entry->getComponent(component.put())) || FAILED(component->getId(&own)) || own != id)
            return E_FAIL;
        return entry.copyTo(out);
    }
    // Selects the cameras of these input keys.
    void select(std::vector<std::uint32_t> keys)
    {
        // The ASSERT macros need a function that returns void. A failure here leaves select but
        // not the calling test, which goes on with the selection it had.
        Holder<ICameraSet> set;
        ASSERT_EQ(S_OK, createIdSetFrom(set.put(), static_cast<std::uint32_t>(keys.size()), keys.data()));
        ASSERT_EQ(S_OK, holder->Set(set.get()));
    }

    Holder<IComponentItem> active;
    Holder<IComponentEntry> entry;
    Holder<ISelectionHolder> holder;
};

class FakeSettings final : public ComObject<FakeSettings, ISettingsStores> {
public:
    FakeSettings() { EXPECT_EQ(S_OK, createPropertySet(store.put())); }
    // Returns a plain pointer without adding a reference; it is valid as long as this object keeps
    // its store.
    IPropertySet* userSettings() override { return store.get(); }
    // There is no shared store, and the setters below answer E_NOTIMPL, so tests write their
    // values straight into the user store.
    IPropertySet* sharedSettings() override { return nullptr; }
    HRESULT setSettingText(IPropertySet*, const char16_t*, const char16_t*, const char16_t*) override
    {
        return E_NOTIMPL;
    }
    HRESULT setSettingInt(IPropertySet*, const char16_t*, const char16_t*, std::int32_t) override { return E_NOTIMPL; }
    HRESULT setSettingTypeText(IPropertySet*, const char16_t*, const char16_t*) override { return E_NOTIMPL; }
    HRESULT setSettingNarrowText(IPropertySet*, const char16_t*, const char*) override { return E_NOTIMPL; }
    HRESULT replaceUserSettings(IPropertySet*) override { return E_NOTIMPL; }
    HRESULT showRestartMessage(std::uint32_t) override { return E_NOTIMPL; }

    Holder<IPropertySet> store;
};

// The component with id 5 and `cameras` cameras, its model active.
struct ActiveModel {
    explicit ActiveModel(std::uint32_t cameras)
    {
        // Entry and model both get id 5, which is what makes the model belong to this component.
        entry = Holder<CameraEntry>(new CameraEntry(idOf(5), cameras));
        model = Holder<IModelDocument>(new FakeModel(idOf(5)));
        // The list holds the same object as the scene's entry field. That field keeps the concrete
        // type, so a test can fill cameraOfInput after construction and the list sees the change.
        components->entry = Holder<IComponentEntry>(entry.get());
        components->active = Holder<IComponentItem>(new ModelItem(model.get()));
        // The services refer to the scene's own fakes, so a later select or a value written
        // through store() reaches a task created from them.
        services.components = Holder<IComponentStore>(components.get());
        services.settings = Holder<ISettingsStores>(settings.get());
    }
    IPropertySet* store() { return settings->store.get(); }

    Holder<CameraEntry> entry;
    Holder<IModelDocument> model;
    // Created by a member initialiser, which runs before the constructor body; the body already
    // uses components and settings.
    Holder<FakeComponents> components{new FakeComponents};
    Holder<FakeSettings> settings{new FakeSettings};
    AppServices services;
};

} // namespace vm::render_export_testing
