// A model document of one empty part under `id`, in a new component entry
// (a fake component of three cameras) added to the context: the smallest
// current model the model jobs can be run on. `entryOut` (may be null)
// gets the entry.
#pragma once

#include "applications/document/model/tests/model_test_support.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/project/component_entry.h"

namespace vm::testing {

inline HRESULT addOnePartModel(ApplicationContext* context, const GUID& id, Holder<IModelDocument>& out,
                               Holder<ComponentEntry>* entryOut = nullptr)
{
    Holder<ComponentEntry> entry;
    VM_RETURN_IF_FAILED(createComponentEntry(entry.put()));
    Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(GUID{}, 3));
    VM_RETURN_IF_FAILED(entry->initComponentEntry(component.get(), 0, {}));
    VM_RETURN_IF_FAILED(context->addComponent(entry.get(), -1));
    TestContainer stand;
    stand.id = id;
    stand.models.push_back(TestPart{});
    Holder<IReconstruction> reconstruction;
    VM_RETURN_IF_FAILED(createTestReconstruction(stand, nullptr, reconstruction.put()));
    VM_RETURN_IF_FAILED(createModelDocument(context->modelDocumentHost(), out.put(), reconstruction.get()));
    VM_RETURN_IF_FAILED(entry->insertModel(out.get(), -1));
    if (entryOut)
        *entryOut = entry;
    return S_OK;
}

} // namespace vm::testing
