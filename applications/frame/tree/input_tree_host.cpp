// The inputs tree over the application: the front end's inputs, the
// settings, the editor slots, the selection and the input edit command.
#include "applications/app/context/application_context.h"
#include "applications/app/context/model_tool_coordinates.h"
#include "applications/app/context/shell_utilities.h"
#include "applications/app/jobs/alignment/input_edit_command.h"
#include "applications/app/jobs/common/editor_cursor_command.h"
#include "applications/app/jobs/rigs/rig_import_wizard_task.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/document/component/component.h"
#include "applications/frame/tree/input_group_item.h"
#include "applications/frame/tree/view_slot_markers.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/input/scan_input.h"
#include "applications/ui/panels/input_selection_panel.h"
#include "applications/ui/panels/inputs_action_panel.h"
#include "platform/ui/input_state.h"

#include <new>

namespace vm {

namespace {

// Tested against the input flags that readInputTreeInput stores in `state`.
inline constexpr std::uint32_t kUnknownCameraState = 0x2;
// The level given for a georeferenced component; georeferenceLevel answers 0 in every other case.
inline constexpr std::int32_t kGeoreferencedLevel = 3;

// Metadata flags of the tree.
inline constexpr std::uint32_t kMetadataExif = 0x2;
// The metadata word is a set of bits: an input with EXIF data and a given focal length carries 0x2
// | 0x1000000 = 0x1000002, plus any position kinds.
inline constexpr std::uint32_t kMetadataSidecarFocal = 0x1000000;
// Pose prior flags are copied into the metadata word under this mask, so their bits must stay
// apart from the two flags above.
inline constexpr std::uint32_t kMetadataPositionKinds = kPoseSidecarPosition | kPoseInitial | kPoseExact;

// EXIF data as the image's metadata keeps it: a focal length, a camera
// name or a capture time.
bool hasExifData(IImageInput* input)
{
    // An input that does not offer image metadata counts as having no EXIF data; this is not an
    // error.
    Holder<IImageMetadata> metadata;
    if (FAILED(input->QueryInterface(IImageMetadata::IID_, reinterpret_cast<void**>(metadata.put()))) || !metadata)
        return false;
    const char16_t* camera = metadata->getCameraName();
    FILETIME time{};
    // One of the three is enough, and the tests stop at the first that holds. The capture time
    // itself is dropped; only the success of the call counts.
    return metadata->getFocalLengthMm() > 0.0f || (camera && *camera) || SUCCEEDED(metadata->getCaptureTime(&time));
}

} // namespace

// Fills one plain record from an input, starting from defaults so that nothing of an earlier input
// remains in a reused record. Past the null check, a property that cannot be read keeps or gets
// its empty value and the call still gives S_OK, so callers must look at the fields and not at the
// result to learn what the input has.
HRESULT readInputTreeInput(IImageInput* input, InputTreeInput* out)
{
    if (!input || !out)
        return E_POINTER;
    *out = InputTreeInput();
    // A null path becomes an empty string, because a string cannot be built from a null pointer.
    const char16_t* path = input->getPath();
    out->path = path ? path : u"";
    GUID kind{};
    // Kind 1 is an input whose class id equals the IImageInputEdit id, 2 is a laser scan, and 0 is
    // any other class or a failed call.
    if (SUCCEEDED(input->getClassId(&kind)))
        out->kind = kind == IImageInputEdit::IID_ ? 1u : (kind == kLaserScanInputClassId ? 2u : 0u);
    GUID instance{};
    std::int32_t pose = 0;
    // The call also hands back an instance id and a pose index, which the tree does not use. On
    // failure the rig is set to the zero id again, whatever the call left in it.
    if (FAILED(input->getRig(&out->rig, &instance, &pose)))
        out->rig = GUID{};
    out->state = input->getInputFlags();
    out->featureCount = input->getFeatureCount();
    if (hasExifData(input))
        out->metadata |= kMetadataExif;
    // The buffer is as large as CameraIntrinsics counted in doubles, so it grows with that
    // structure. Only element 0, the focal length, is read from it.
    double calibration[sizeof(CameraIntrinsics) / sizeof(double)] = {};
    std::int32_t model = 0;
    if (SUCCEEDED(input->getCalibrationPrior(calibration, &out->calibrationFlags, &model))) {
        out->calibrated = true;
        out->focal = calibration[0];
        // `calibrated` says that a prior exists at all, while this flag marks that its focal
        // length was given. An input can have the first without the second.
        if (out->calibrationFlags & kCalibrationFocalGiven)
            out->metadata |= kMetadataSidecarFocal;
    } else {
        // Keeps flags from a failed call out of the record.
        out->calibrationFlags = 0;
    }
    double prior[12] = {};
    std::uint32_t priorFlags = 0;
    Holder<ICoordinateSystem> system;
    if (SUCCEEDED(input->getPosePrior(prior, &priorFlags, system.put()))) {
        // The mask lets only the position kinds through; other prior flags would otherwise appear
        // as unrelated metadata bits.
        out->metadata |= priorFlags & kMetadataPositionKinds;
        // A position without a coordinate system does not count as georeferenced, and neither does
        // a system without a position.
        out->georeferenced = (priorFlags & kPosePriorPosition) != 0 && system.get() != nullptr;
    }
    return S_OK;
}

namespace {

// Answers the tree's questions from the application's services. Services and pipeline may be
// absent, so the methods check for them and fall back to a neutral answer such as 0, false or
// S_FALSE.
class AppInputTreeHost final : public IInputTreeHost {
public:
    AppInputTreeHost(const AppServices& services, const IInputState* keys, InputTreePanels panels)
        : services_(services), keys_(keys), panels_(std::move(panels))
    {
    }

    // Asked for again at each use and not held, so the host follows the stores if they give
    // another pipeline later.
    ISfmPipeline* pipeline() { return services_.stores ? services_.stores->sfmPipeline() : nullptr; }

    // Gives 0 without a pipeline, which makes loops over the inputs end at once.
    std::uint32_t inputCount() override
    {
        ISfmPipeline* frontEnd = pipeline();
        return frontEnd ? frontEnd->getInputCount() : 0;
    }

    HRESULT getInput(std::uint32_t index, InputTreeInput* out) override
    {
        ISfmPipeline* frontEnd = pipeline();
        if (!frontEnd || !out)
            return E_FAIL;
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(frontEnd->getInput(index, input.put()));
        // A call may succeed and still hand out nothing, so the pointer is tested as well as the
        // result.
        if (!input)
            return E_FAIL;
        return readInputTreeInput(input.get(), out);
    }

    bool rigEditing() override
    {
        IPropertySet* settings = services_.settings ? services_.settings->userSettings() : nullptr;
        // False both when there are no user settings and when the value is missing.
        return settings && settings->GetBool(u"appInt", false);
    }

    std::int32_t georeferenceLevel() override
    {
        Holder<IComponentEntry> entry;
        Holder<IComponent> component;
        if (!services_.components || FAILED(services_.components->getComponent(-1, entry.put())) || !entry ||
            FAILED(entry->getComponent(component.put())) || !component)
            return 0;
        return (component->getFlags() & kComponentFlagGeoreferenced) ? kGeoreferencedLevel : 0;
    }

    // Looks at inputs of kind 1 only, so laser scans are passed over, as are inputs that cannot be
    // read. Each step reads a full record, metadata and priors included; the loop stops at the
    // first match, but an answer of false costs a read of every input.
    bool someCameraUnknown() override
    {
        const std::uint32_t n = inputCount();
        for (std::uint32_t i = 0; i < n; ++i) {
            InputTreeInput input;
            if (SUCCEEDED(getInput(i, &input)) && input.kind == 1 && (input.state & kUnknownCameraState))
                return true;
        }
        return false;
    }

    void getViewSlots(std::uint32_t keys[4]) override
    {
        for (std::uint32_t slot = 0; slot < kViewSlotCount; ++slot) {
            // Set before anything can fail, so each `continue` leaves the slot marked as empty.
            // The caller's array has 4 places, so kViewSlotCount must not be larger.
            keys[slot] = kNoViewSlotId;
            Holder<IUnknown> tool;
            Holder<ICameraSet> cameras;
            // A slot counts only when its tool offers a camera set with exactly one camera. With
            // none or several there is no single input to mark.
            if (!services_.views || FAILED(services_.views->getEditorTool(slot, tool.put())) || !tool ||
                FAILED(tool.queryTo(cameras)) || cameras->count() != 1)
                continue;
            IdSetIterator it;
            if (cameras->begin(it).node)
                keys[slot] = it.node->key;
        }
    }

    // Having no selection is an ordinary case: a missing holder, an empty holder or a held object
    // that is not a camera set gives S_FALSE with a null `*out`. On S_OK `*out` is not null.
    HRESULT getInputSelection(ICameraSet** out) override
    {
        *out = nullptr;
        Holder<ISelectionHolder> holder;
        if (!services_.components || FAILED(services_.components->getSelectionHolder(holder.put())) || !holder)
            return S_FALSE;
        Holder<IUnknown> held;
        if (FAILED(holder->Get(held.put())) || !held)
            return S_FALSE;
        return SUCCEEDED(queryHeldObject(held.get(), ICameraSet::IID_, reinterpret_cast<void**>(out))) && *out
                   ? S_OK
                   : S_FALSE;
    }

    // The vm:: prefix is needed here and in toggleEditorTool: inside the class the plain name
    // finds the method, which hides the free function and takes other arguments.
    std::uint32_t heldDigitKey() override { return vm::heldDigitKey(keys_); }

    HRESULT toggleEditorTool(std::uint32_t input, std::uint32_t slot, bool toggle) override
    {
        return vm::toggleEditorTool(services_, input, slot, toggle);
    }

    // The edit command works on a set of inputs, so the single id is wrapped in a set of one. The
    // result tells whether the command could be posted.
    HRESULT postInputEdit(std::uint32_t input, std::int32_t property, bool value) override
    {
        Holder<ICameraSet> inputs;
        VM_RETURN_IF_FAILED(createSingleIdSet(inputs.put(), input));
        PropertyValue on;
        VM_RETURN_IF_FAILED(on.setBool(value ? 1 : 0));
        return postEditSfmInputCommand(services_, inputs.get(), property, on, nullptr);
    }

    // The panel callbacks are optional, and calling an empty std::function would throw, so each is
    // tested first.
    void openInputPanels(const std::vector<std::uint32_t>& inputs) override
    {
        if (panels_.openInputPanels)
            panels_.openInputPanels(inputs);
    }

    HRESULT openInputsActionPanel() override
    {
        return panels_.openInputsActionPanel ? panels_.openInputsActionPanel() : S_FALSE;
    }

    // The rig creation wizard and the rig properties come with the rigs
    // of the interface.
    HRESULT openRigWizard() override { return panels_.openRigWizard ? panels_.openRigWizard() : E_NOTIMPL; }
    // The output pointers are not written, so callers must not read them after this result.
    HRESULT rigProperties(const GUID&, IUnknown*, std::u16string*, IUnknown**) override { return E_NOTIMPL; }

private:
    // Taken from the context once, when the host is made.
    AppServices services_;
    // Borrowed: the input state must live as long as the host.
    const IInputState* keys_;
    InputTreePanels panels_;
};

} // namespace

// Chooses the wizard's source: the rig mode when the selection service yields an id set, else 0
// for all inputs.
std::int32_t rigWizardInputsMode(const AppServices& services)
{
    Holder<ICameraSet> current;
    const bool selected = services.selection && SUCCEEDED(getServiceIdSet(services.selection.get(), current.put())) &&
                          current;
    return selected ? kRigWizardTaskMode : 0;
}

// Builds callbacks that keep a reference to the context and copies of all else, so the context
// must outlive the returned panels. Without `showRigWizard` the poster stays empty and
// openRigWizard unset, which the host reports as E_NOTIMPL; the action panel is still offered,
// with the empty poster.
InputTreePanels mainWindowInputTreePanels(ApplicationContext& context, std::function<HRESULT()> showRigWizard)
{
    InputTreePanels panels;
    ProjectTaskPoster post;
    if (showRigWizard)
        post = [&context, showRigWizard](std::int32_t mode, const char16_t* path) {
            // Services are taken at the time of the call, so the selection is the current one and
            // not that of when the panels were made.
            const AppServices services(context);
            // The inputs' button asks for the selection: without one, all inputs.
            const std::int32_t source = mode == kRigWizardTaskMode && !path ? rigWizardInputsMode(services) : mode;
            return postProjectTask(services, source, path, showRigWizard);
        };
    panels.openInputsActionPanel = [&context, post] { return openInputsActionPanel(AppServices(context), post); };
    if (post)
        panels.openRigWizard = [post] { return post(kRigWizardTaskMode, nullptr); };
    panels.openInputPanels = [&context](const std::vector<std::uint32_t>& inputs) {
        (void)openInputPanels(AppServices(context), inputs);
    };
    return panels;
}

// Gives null when memory runs out, so the caller must test the result. Other exceptions pass
// through.
std::shared_ptr<IInputTreeHost> createAppInputTreeHost(ApplicationContext& context, const IInputState* keys,
                                                       InputTreePanels panels)
{
    try {
        return std::make_shared<AppInputTreeHost>(AppServices(context), keys, std::move(panels));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace vm
