/*
 * Settles how a chosen mesh file is to be placed, then hands the import over to the main queue.
 * The placement is decided first, on the caller's thread, and travels to the queued work as an
 * option value; an abort or failure there ends the start with nothing queued. Cancelling is thus
 * an ordinary failure code to the caller, told apart by E_ABORT.
 */
#include "applications/app/jobs/imports/model_import_start.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/exports/export_transform.h"
#include "applications/app/exports/model/model_sidecar.h"
#include "applications/app/jobs/imports/model_import_job.h"
#include "applications/app/project/component_entry.h"
#include "platform/file_system.h"

#include <string>

namespace vm {

namespace {

// The two box answers told apart below; a different value, including a failure to show the box,
// ends in E_ABORT.
constexpr std::int32_t kFirstButton = 6;
constexpr std::int32_t kSecondButton = 7;
constexpr std::uint32_t kButtonColour = 0x008286;
constexpr std::uint32_t kBackground = 0xFFFFFF;

} // namespace

HRESULT askModelImportPlacement(const AppServices& services, const char16_t* path, std::int32_t* coordinates)
{
    // The output gets the grid plane before the other checks, so the early S_OK returns below need
    // not set it.
    if (!coordinates)
        return E_POINTER;
    *coordinates = kModelImportGridPlane;
    if (!path || !services.components)
        return E_INVALIDARG;
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(services.components->getCurrentComponent(entry.put()));
    auto* known = dynamic_cast<ComponentEntry*>(entry.get());
    if (!known)
        return E_FAIL;
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(known->getComponent(component.put()));
    // A sidecar settles the placement, so the grid plane value left in the output is no real
    // choice here.
    if (fileExists(modelSidecarPath(path).c_str()) == S_OK)
        return S_OK;
    if ((component->getFlags() & kExportGeoreferencedFlag) != 0) {
        const std::int32_t answer = showCustomMessageBox(services, kModelInfoMissingGeoreferencedText,
                                                         kModelInfoMissingTitle, 0, kUseGridPlaneButton, kButtonColour,
                                                         kBackground, kUseOutputSystemButton, kCancelButton, false);
        if (answer == kFirstButton)
            return S_OK;
        if (answer != kSecondButton)
            return E_ABORT;
        *coordinates = kModelImportProjectOutput;
        return S_OK;
    }
    // Only the Import button imports: Cancel answers the second button, and
    // a box closed by Escape or its close box answers as Cancel does.
    const std::int32_t answer = showCustomMessageBox(services, kModelInfoMissingText, kModelInfoMissingTitle, 0,
                                                     kImportButton, kButtonColour, kBackground, kPlainCancelButton, 0,
                                                     false);
    return answer == kFirstButton ? S_OK : E_ABORT;
}

HRESULT startModelImport(const AppServices& services, const char16_t* path)
{
    if (!path || !services.queues)
        return E_INVALIDARG;
    ModelImportOptions options;
    options.interactive = true;
    // Must come before the post: the lambda copies `options`, so a later change would not reach
    // the import. The path is copied too, as the caller's buffer may be gone when the lambda runs.
    VM_RETURN_IF_FAILED(askModelImportPlacement(services, path, &options.coordinates));
    // Read and added on the main queue, as the batch does.
    return postMainCall(services.queues.get(), [services, file = std::u16string(path), options] {
        return runModelImport(services, file.c_str(), nullptr, options);
    });
}

} // namespace vm
