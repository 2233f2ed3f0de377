// The camera poses list over the application: the front end's inputs, the
// settings, the editor cursors, the selection and the editing commands.
#include "applications/app/context/application_context.h"
#include "applications/app/jobs/alignment/input_edit_command.h"
#include "applications/app/jobs/common/editor_cursor_command.h"
#include "applications/app/jobs/controlpoints/control_point_edit_commands.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/frame/tree/camera_poses_item.h"
#include "applications/frame/tree/view_slot_markers.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "platform/ui/input_state.h"

#include <memory>
#include <new>

namespace vm {

namespace {

// Adapts the application's services to what the pose list needs. A missing service is an expected
// state: methods that use the stores, settings, views or components directly test the pointer
// first and answer with a failure or an empty result.
class AppCameraPosesHost final : public ICameraPosesHost {
public:
    AppCameraPosesHost(const AppServices& services, const IInputState* keys) : services_(services), keys_(keys) {}

    HRESULT getInput(std::uint32_t key, PoseInputInfo* out) override
    {
        ISfmPipeline* pipeline = services_.stores ? services_.stores->sfmPipeline() : nullptr;
        if (!pipeline || !out)
            return E_FAIL;
        // The key is an input key, the one each row of the list stores, and not a camera index
        // within a component.
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(pipeline->getInput(key, input.put()));
        if (!input)
            return E_FAIL;
        // A null path becomes an empty string, because assigning a null pointer to a string is
        // undefined.
        const char16_t* path = input->getPath();
        out->path = path ? path : u"";
        out->flags = input->getInputFlags();
        return S_OK;
    }

    // The key is written only when the result is true, so callers must test the result before
    // reading it.
    bool getColourReference(std::uint32_t* key) override
    {
        IPropertySet* settings = services_.settings ? services_.settings->userSettings() : nullptr;
        if (!settings || !settings->GetBool(u"MvsDoColorNormalization", false))
            return false;
        *key = settings->GetUInt32(u"MvsColorReference", 0);
        return true;
    }

    void getViewSlots(std::uint32_t keys[4]) override
    {
        for (std::uint32_t slot = 0; slot < kViewSlotCount; ++slot) {
            // The empty marker goes in first, so each early continue below leaves the slot marked
            // empty. A slot gets a key only when its tool is a camera set holding exactly one id.
            keys[slot] = kNoViewSlotId;
            Holder<IUnknown> tool;
            Holder<ICameraSet> cameras;
            if (!services_.views || FAILED(services_.views->getEditorTool(slot, tool.put())) || !tool ||
                FAILED(tool.queryTo(cameras)) || cameras->count() != 1)
                continue;
            // With a count of one, the first node is the only one and no further iteration is
            // needed.
            IdSetIterator it;
            if (cameras->begin(it).node)
                keys[slot] = it.node->key;
        }
    }

    bool isCurrentComponent(IComponentEntry* entry) override
    {
        // Entries are compared by pointer, so the answer is true only for the same entry object.
        Holder<IComponentEntry> current;
        return services_.components && SUCCEEDED(services_.components->getCurrentComponent(current.put())) &&
               current.get() == entry;
    }

    std::int32_t indexOfComponent(IComponentEntry* entry) override
    {
        return services_.components ? services_.components->indexOfComponent(entry) : -1;
    }

    HRESULT selectComponent(IComponentEntry* entry) override
    {
        return services_.views ? services_.views->postSelectScene(entry) : E_FAIL;
    }

    // The holder's own value: it is current while the change is being
    // told, and it is a selection of members (the camera set one of them)
    // as often as a bare set.
    HRESULT getCameraSelection(ICameraSet** out) override
    {
        *out = nullptr;
        Holder<ISelectionHolder> holder;
        if (!services_.components || FAILED(services_.components->getSelectionHolder(holder.put())) || !holder)
            return S_FALSE;
        Holder<IUnknown> held;
        if (FAILED(holder->Get(held.put())) || !held)
            return S_FALSE;
        // A query that succeeds with a null result also counts as no selection, so S_OK always
        // comes with a non-null set.
        return SUCCEEDED(queryHeldObject(held.get(), ICameraSet::IID_, reinterpret_cast<void**>(out))) && *out
                   ? S_OK
                   : S_FALSE;
    }

    std::uint32_t heldDigitKey(bool* toggle) override
    {
        *toggle = true;
        // The vm:: qualifier is required: without it, the name would find this one-argument member
        // instead of the free function.
        return vm::heldDigitKey(keys_);
    }

    HRESULT toggleImageInSlot(std::uint32_t key, std::uint32_t slot, bool toggle) override
    {
        return toggleEditorTool(services_, key, slot, toggle);
    }

    HRESULT postTexturingEdit(std::uint32_t key, bool on) override
    {
        // The edit command works on a set of inputs, so the single key is wrapped in a set of one.
        Holder<ICameraSet> inputs;
        VM_RETURN_IF_FAILED(createSingleIdSet(inputs.put(), key));
        PropertyValue value;
        VM_RETURN_IF_FAILED(value.setBool(on ? 1 : 0));
        return postEditSfmInputCommand(services_, inputs.get(), input_property::kTexturing, value, nullptr);
    }

    HRESULT postProcessingEdit(IComponentEntry* entry, std::uint32_t key, bool on) override
    {
        // Processing is a property of the camera inside the component, while texturing belongs to
        // the input. The input key is therefore turned into a camera index first, and 0xFFFFFFFF
        // means that the component has no camera for it.
        const std::uint32_t camera = entry->getCameraIndexByInput(key);
        if (camera == 0xFFFFFFFFu)
            return E_INVALIDARG;
        Holder<ICameraSet> cameras;
        VM_RETURN_IF_FAILED(createSingleIdSet(cameras.put(), camera));
        PropertyValue value;
        VM_RETURN_IF_FAILED(value.setBool(on ? 1 : 0));
        return postEditCameraProperties(services_, entry, cameras.get(), kCameraPropertyEnabled, value);
    }

private:
    AppServices services_;
    // Borrowed, not owned: the key state must outlive the host, and so the item that shares the
    // host.
    const IInputState* keys_;
};

} // namespace

HRESULT createCameraPosesItem(ApplicationContext& context, IComponentEntry* entry, ITreeItem** out,
                              const IInputState* keys)
{
    // make_shared reports a lack of memory by throwing, so the exception is caught here and turned
    // into the HRESULT that callers expect.
    std::shared_ptr<ICameraPosesHost> host;
    try {
        host = std::make_shared<AppCameraPosesHost>(AppServices(context), keys);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // This is the overload that takes a host; it checks the entry and the out pointer.
    return createCameraPosesItem(std::move(host), entry, out);
}

} // namespace vm
