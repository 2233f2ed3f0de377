/*
 * Answers an image page's questions from the application services given at construction, and
 * installs the functions that make such pages. One process-wide shared pointer holds the current
 * host; the factory functions carry no state of their own, so they look the host up there at the
 * moment a page is wanted. Registration writes that pointer and the factory table together, and a
 * null host empties both. Reading an input is the base of the thumbnail request and of the
 * information page's rows, while edits are handed on as commands.
 */
#include "applications/ui/input_image_page_host.h"

#include "applications/app/jobs/common/delete_commands.h"
#include "applications/app/jobs/common/editor_cursor_command.h"
#include "applications/app/jobs/common/view_contexts.h"
#include "applications/document/component/component.h"
#include "applications/imaging/codecs/factory/imaging_factory.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/input/image_input.h"
#include "applications/imaging/input/scan_input.h"
#include "applications/imaging/lens/camera_record.h"
#include "applications/ui/image_index_step.h"
#include "applications/ui/input_set_info_page.h"

namespace vm {

namespace {

// The host of the pages that the image view contexts make.
std::shared_ptr<InputImagePageHost>& registeredPageHost()
{
    // Created on the first call and returned by reference, so registration can replace the host in
    // place.
    static std::shared_ptr<InputImagePageHost> host;
    return host;
}

HRESULT makeRegisteredPage(IPanelContent** out, ICameraSet*, IViewContext* owner)
{
    const std::shared_ptr<InputImagePageHost>& host = registeredPageHost();
    // A caller that still holds an earlier copy of the factory table can arrive here after the
    // host was taken out, so an empty host is an ordinary failure.
    if (!host)
        return E_FAIL;
    return createInputImagePage(out, host, owner);
}

HRESULT makeRegisteredMeasurementPage(IPanelContent** out, IMeasurementSet*, IViewContext* owner)
{
    const std::shared_ptr<InputImagePageHost>& host = registeredPageHost();
    if (!host)
        return E_FAIL;
    return createMeasurementImagePage(out, host, owner);
}

// The page of several images reads them through the host as long as it is
// registered.
HRESULT makeRegisteredInfoPage(IListContent** out, ICameraSet* images)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The lookup lives as long as its page. Holding the host weakly keeps an open page from
    // prolonging the host's life; once the host is gone, lock() gives null and the lookup fails.
    const std::weak_ptr<InputImagePageHost> host = registeredPageHost();
    if (host.expired())
        return E_FAIL;
    auto lookup = [host](std::uint32_t input, InputSetRow& row) {
        const std::shared_ptr<InputImagePageHost> reader = host.lock();
        if (!reader)
            return E_FAIL;
        // Ids in the set are unsigned, but readInput takes a signed index. 0x7FFFFFFF is the
        // largest value that survives the cast; 0x80000000 would turn negative.
        if (input > 0x7FFFFFFFu)
            return E_INVALIDARG;
        ImagePageSource source;
        VM_RETURN_IF_FAILED(reader->readInput(static_cast<std::int32_t>(input), &source));
        row.path = source.path;
        row.width = source.width;
        row.height = source.height;
        return S_OK;
    };
    // The holder owns the page until detach() passes that reference to the caller. If creation
    // fails, *out keeps the null stored above.
    Holder<IEntityInfoPage> page;
    VM_RETURN_IF_FAILED(createInputSetInfoPage(page.put(), images, std::move(lookup)));
    *out = page.detach();
    return S_OK;
}

} // namespace

AppInputImagePageHost::AppInputImagePageHost(AppServices services, InputImagePageWiring wiring)
    : services_(std::move(services)), wiring_(std::move(wiring))
{
}

HRESULT AppInputImagePageHost::readInput(std::int32_t index, ImagePageSource* out)
{
    if (!out)
        return E_POINTER;
    *out = {};
    ISfmPipeline* frontEnd = services_.stores ? services_.stores->sfmPipeline() : nullptr;
    // With 5 inputs, indices 0 to 4 pass. *out is already cleared here, so a refused index leaves
    // an empty source.
    if (!frontEnd || index < 0 || static_cast<std::uint32_t>(index) >= frontEnd->getInputCount())
        return E_INVALIDARG;
    Holder<ISfmInput> input;
    VM_RETURN_IF_FAILED(frontEnd->getInput(static_cast<std::uint32_t>(index), input.put()));
    if (!input)
        return E_FAIL;
    if (const char16_t* path = input->getPath())
        out->path = path;
    // Only the low 16 bits go to the page: 0x00030005 becomes 0x0005.
    out->stateFlags = input->getInputFlags() & 0xFFFFu;
    std::uint32_t width = 0, height = 0;
    // Size, orientation and scan type are optional. A failed query leaves its default and the read
    // still succeeds; the locals keep a failed getSize from leaving partial values in *out.
    if (SUCCEEDED(input->getSize(&width, &height))) {
        out->width = width;
        out->height = height;
    }
    Holder<IImageMetadata> metadata;
    std::int32_t orientation = 0;
    if (SUCCEEDED(input.queryTo(metadata)) && metadata && SUCCEEDED(metadata->getOrientation(&orientation)))
        out->orientation = orientation;
    Holder<IScanInput> scan;
    // Offering the scan interface is itself the test; nothing is read from it.
    out->laserScan = SUCCEEDED(input.queryTo(scan)) && scan;
    return S_OK;
}

HRESULT AppInputImagePageHost::readImageFile(const std::u16string& path, ImagePageSource* out)
{
    if (!out)
        return E_POINTER;
    // A file that is not an input has no state; its size comes from the
    // decoder's first frame, which reads the header only.
    *out = {};
    // Set before the decoder is opened, so the path is filled in even when the file cannot be
    // read.
    out->path = path;
    Holder<IWICImagingFactory> factory;
    VM_RETURN_IF_FAILED(imaging::createPlatformImagingFactory(factory.put()));
    Holder<IWICBitmapDecoder> decoder;
    VM_RETURN_IF_FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, WIC_GENERIC_READ,
                                                           WICDecodeMetadataCacheOnDemand, decoder.put()));
    Holder<IWICBitmapFrameDecode> frame;
    VM_RETURN_IF_FAILED(decoder->GetFrame(0, frame.put()));
    return frame->GetSize(&out->width, &out->height);
}

// Cameras have their own numbering, so input 7 may be camera 2 and has to be searched for. The
// first match wins, unreadable cameras are skipped, and *flags is untouched when the result is
// false.
bool AppInputImagePageHost::cameraFlags(std::int32_t index, std::uint32_t* flags)
{
    Holder<IComponentEntry> entry;
    Holder<IComponent> component;
    if (index < 0 || !flags || !services_.components ||
        FAILED(services_.components->getCurrentComponent(entry.put())) || !entry ||
        FAILED(entry->getComponent(component.put())) || !component)
        return false;
    const std::uint32_t count = component->getCameraCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        CameraRecord camera{};
        if (SUCCEEDED(component->getCamera(i, &camera)) && camera.inputIndex == static_cast<std::uint32_t>(index)) {
            *flags = camera.cameraFlags;
            return true;
        }
    }
    return false;
}

HRESULT AppInputImagePageHost::getLoadedImage(const std::u16string& name, std::uint32_t kind, ILoaderImage** out)
{
    // The wiring is asked for the loader on every call, so a loader that comes or goes later is
    // picked up.
    IViewImageLoader* images = loader();
    return images ? images->getLoadedImage(name.c_str(), kind, out) : E_FAIL;
}

HRESULT AppInputImagePageHost::requestImage(const std::u16string& name, std::uint32_t kind, IImageRequester* requester,
                                            std::uint32_t cookie)
{
    IViewImageLoader* images = loader();
    return images ? images->requestImage(name.c_str(), kind, requester, cookie) : E_FAIL;
}

HRESULT AppInputImagePageHost::requestInputImage(std::int32_t index, IImageRequester* requester, std::uint32_t cookie)
{
    ImagePageSource source;
    // The loader knows images by name, so the index is first resolved to a path.
    VM_RETURN_IF_FAILED(readInput(index, &source));
    return requestImage(source.path, kImageKindThumbnail, requester, cookie);
}

void AppInputImagePageHost::broadcastAppEvent(std::uint32_t code, void* data)
{
    if (services_.events)
        services_.events->broadcastAppEvent(code, data);
}

std::int32_t AppInputImagePageHost::stepInputIndex(std::int32_t current, std::int32_t step, bool registeredOnly)
{
    // The step inputs are gathered anew for each step, so no earlier state is reused.
    return stepImageIndex(gatherImageStepInputs(services_), current, step, false, registeredOnly);
}

HRESULT AppInputImagePageHost::switchEditorSlot(std::int32_t index, std::int32_t slot)
{
    // Both numbers become unsigned below, where -1 would turn into 4294967295.
    if (index < 0 || slot < 0)
        return E_INVALIDARG;
    return toggleEditorTool(services_, static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(slot), false);
}

HRESULT AppInputImagePageHost::createInputViewContext(std::int32_t index, IViewContext** out)
{
    if (index < 0)
        return E_INVALIDARG;
    return createImageViewContext(out, static_cast<std::uint32_t>(index));
}

HRESULT AppInputImagePageHost::copyTextToClipboard(const std::u16string& text)
{
    return wiring_.copyToClipboard ? wiring_.copyToClipboard(text) : E_NOTIMPL;
}

HRESULT AppInputImagePageHost::submitDeleteImage(std::int32_t index, std::int32_t mode)
{
    if (index < 0)
        return E_INVALIDARG;
    // Only mode 1 sets the flag; 0, 2 or any other value clears it.
    return postDeleteImageCommand(services_, static_cast<std::uint32_t>(index), mode == 1);
}

void registerInputImagePages(std::shared_ptr<InputImagePageHost> host)
{
    // Starting from the current table keeps the factories that are not replaced here.
    ImageContentFactories factories = imageContentFactories();
    factories.imagePanel = host ? &makeRegisteredPage : nullptr;
    factories.measurementPanel = host ? &makeRegisteredMeasurementPage : nullptr;
    factories.multiImageContent = host ? &makeRegisteredInfoPage : nullptr;
    // The move must follow the three tests above: a moved-from shared_ptr is empty, and testing it
    // would take the factories out. It precedes the table's installation so that a newly installed
    // factory finds its host.
    registeredPageHost() = std::move(host);
    setImageContentFactories(factories);
}

} // namespace vm
