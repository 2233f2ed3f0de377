/*
 * Sets up, answers and reads the export rows for image format, pixel format and image layer, all
 * kept in one ImageFormatRows. Initialization binds the format choice first and then builds the
 * layer options from the cameras to export. Row queries go to the format choice and reach the
 * layer row only when that answers S_FALSE, which here means "not served" and must be told apart
 * from S_OK. The hooks at the end put the same calls behind closures over one shared rows object.
 */
#include "applications/ui/panels/image_format_rows.h"

#include "applications/app/context/application_context.h"
#include "applications/app/exports/calibration_export.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"

#include <memory>
#include <string>

namespace vm {

HRESULT initImageFormatRows(ImageFormatRows& rows, IPropertySet* store, const char16_t* imageKey,
                            const char16_t* pixelKey, bool notUndistorting)
{
    return rows.formats.fill(store, imageKey, pixelKey, notUndistorting);
}

HRESULT readImageFormatSelection(const ImageFormatRows& rows, ImageFormatSelection& out)
{
    ImageEncoderEntry image{};
    PixelFormatEntry pixel{};
    // Both entries are looked up before out is touched, so a failed lookup leaves the caller's
    // selection as it was.
    VM_RETURN_IF_FAILED(rows.formats.getChosenFormats(image, pixel));
    return answerOutOfMemory([&] {
        out.container = image.container;
        out.pixelFormat = pixel.format;
        out.extension = rows.formats.chosenExtension();
        return S_OK;
    });
}

HRESULT initUndistortedImageRows(ImageFormatRows& rows, IPropertySet* store, IComponent* component,
                                 ISfmPipeline* inputs, ICameraSet* selection, bool undistort)
{
    // The sense of the flag turns round here: the callee asks whether images are not undistorted.
    VM_RETURN_IF_FAILED(
        initImageFormatRows(rows, store, kUndistortImageFormatKey, kUndistortPixelFormatKey, !undistort));
    // Stays empty without undistorted images, so the layer options then get a count of 0.
    GrowableArray<std::uint32_t> cameras;
    if (undistort)
        VM_RETURN_IF_FAILED(orderSelectedExportCameras(selection, inputs, component,
                                                       store->GetBool(u"calexExportDisabled", false), cameras));
    return initImageLayerOptions(rows.layers, store, component, inputs, static_cast<std::uint32_t>(cameras.size()),
                                 cameras.data());
}

HRESULT onImageLayerRowEvent(ImageLayerOptions& options, std::uint32_t code, void* data)
{
    if (code != kAppEventRowQuery || !data)
        return S_FALSE;
    RowQuery& query = *static_cast<RowQuery*>(data);
    // The null test has to come first, because a string view cannot be built from a null pointer.
    if (!query.key || std::u16string_view(query.key) != kImageLayerOptionsKey)
        return S_FALSE;
    if (query.kind == kRowQueryFillChoices) {
        auto* filler = static_cast<IComboFiller*>(query.result);
        if (!filler)
            return E_POINTER;
        VM_RETURN_IF_FAILED(filler->addItem(options.firstEntryName.c_str(), 0));
        for (std::size_t i = 0; i < options.layers.size(); ++i)
            VM_RETURN_IF_FAILED(filler->addItem(options.layers[i].suffix.c_str(), static_cast<std::int32_t>(i + 1)));
        return S_OK;
    }
    if (query.kind != kRowQueryValueText)
        return S_FALSE;
    std::u16string name, suffix;
    // Both strings are copied before the query is answered, so running out of memory leaves the
    // query unanswered and the store unwritten.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        name = selectedLayerName(options);
        suffix = selectedLayerSuffix(options);
        return S_OK;
    }));
    VM_RETURN_IF_FAILED(answerRowQueryText(query, name.c_str()));
    if (!options.store)
        return S_OK;
    // An absent key gives null, not empty text. An empty suffix is therefore still written once
    // when the key is missing, but not again when the store already holds "".
    const char16_t* stored = options.store->Contains(kImageLayerSuffixKey)
                                 ? options.store->GetString(kImageLayerSuffixKey, nullptr)
                                 : nullptr;
    if (stored && suffix == stored)
        return S_OK;
    return options.store->SetString(kImageLayerSuffixKey, suffix.c_str());
}

HRESULT onImageFormatRowEvent(ImageFormatRows& rows, std::uint32_t code, void* data)
{
    if (code != kAppEventRowQuery || !data)
        return S_FALSE;
    // A failure code also ends the search here; only S_FALSE lets the layer row try.
    const HRESULT hr = rows.formats.onRowQuery(*static_cast<RowQuery*>(data));
    if (hr != S_FALSE)
        return hr;
    return onImageLayerRowEvent(rows.layers, code, data);
}

HRESULT onImageFormatRowChanged(ImageFormatRows& rows, const char16_t* key) { return rows.formats.onKeyChanged(key); }

HRESULT createImageRowHooks(const AppServices& services, ImageRowHooks& out)
{
    // Each closure holds its own shared_ptr copy, so the rows live until the last hook is gone,
    // and copied hooks still work on the same rows. The guard covers the allocations of
    // make_shared and std::function.
    return answerOutOfMemory([&] {
        auto rows = std::make_shared<ImageFormatRows>(ImageFormatChoiceServices::of(services));
        out.init = [rows](IPropertySet* store, IComponent* component, ISfmPipeline* inputs, ICameraSet* selection,
                          bool undistort) {
            return initUndistortedImageRows(*rows, store, component, inputs, selection, undistort);
        };
        out.rowEvent = [rows](std::uint32_t code, void* data) { return onImageFormatRowEvent(*rows, code, data); };
        out.keyChanged = [rows](const char16_t* key) { return onImageFormatRowChanged(*rows, key); };
        out.selection = [rows](ImageFormatSelection& chosen) { return readImageFormatSelection(*rows, chosen); };
        return S_OK;
    });
}

} // namespace vm
