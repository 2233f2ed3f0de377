/*
 * Fills and tears down the working state of one model calculation. The depth-map key comes first,
 * because the depth-map store view and both cache keys are built from it. A failing step returns
 * its code at once and leaves the members set so far in place, so a half-filled context still has
 * to be destroyed.
 */
#include "applications/mvs/records/calculation_context.h"

namespace vm {

HRESULT fillCalculationContext(CalculationContext& context, const ModelCalculationInputs& inputs)
{
    // The progress callback and the colouring settings are left out of this check, so both may be
    // null in a valid context.
    if (!inputs.imageProvider || !inputs.cameraTable || !inputs.tiePoints || !inputs.cache ||
        !inputs.depthMapSettings || !inputs.parameters)
        return E_INVALIDARG;
    context.imageProvider = Holder<ICameraImageProvider>(inputs.imageProvider);
    context.cameraTable = Holder<ICameraImageSource>(inputs.cameraTable);
    context.tiePoints = Holder<IPointCameraLists>(inputs.tiePoints);
    context.cache = Holder<IFileDiskCache>(inputs.cache);
    context.progress = Holder<IProgressReportCallback>(inputs.progress);
    context.colouringSettings = inputs.colouringSettings;

    context.depthMapSettings = *inputs.depthMapSettings;
    context.parameters = *inputs.parameters;
    // The flag, box and device mask are read from the copy just made, so they agree with the
    // parameters that the keys hash.
    context.hasRegionBox = context.parameters.hasRegionBox;
    context.regionBox = context.parameters.regionBox;
    context.gpuMask = context.parameters.gpuDeviceMask;

    const DepthMapSettings& s = context.depthMapSettings;
    context.depthMapKey = nullptr;
    context.depthMaps = nullptr;
    VM_RETURN_IF_FAILED(createDepthResultKey(context.depthMapKey.put(), s.componentId,
                                             static_cast<std::int32_t>(s.qualityLevel),
                                             static_cast<std::int32_t>(s.depthMapQuality),
                                             static_cast<std::int32_t>(s.downscaleFactor), inputs.cameraTable));
    VM_RETURN_IF_FAILED(
        createDepthResultStoreView(context.depthMaps.put(), inputs.cache, context.depthMapKey.get()));
    context.statistics = CalculationRecord{};
    return S_OK;
}

HRESULT initCalculationContext(CalculationContext& context, const ModelCalculationInputs& inputs)
{
    VM_RETURN_IF_FAILED(fillCalculationContext(context, inputs));
    context.regionKey = nullptr;
    context.gridKey = nullptr;
    // Only a flag of exactly 1 passes the box on; with another value the key gets no box digest.
    VM_RETURN_IF_FAILED(createCacheKey(context.regionKey.put(), context.depthMapKey.get(), &context.parameters,
                                       context.hasRegionBox == 1 ? &context.regionBox : nullptr,
                                       context.cameraTable.get()));
    if (context.parameters.visibilityRegionRange > 0.0f) {
        // Both holders now share one key object, each with its own reference. A range of 0 or
        // below builds a second key with no box argument instead.
        context.gridKey = context.regionKey;
        return S_OK;
    }
    return createCacheKey(context.gridKey.put(), context.depthMapKey.get(), &context.parameters, nullptr,
                          context.cameraTable.get());
}

void destroyCalculationContext(CalculationContext& context)
{
    // Assigning null drops the holder's reference, so a second call finds nothing left to release.
    context.modelStorage = nullptr;
    context.gridKey = nullptr;
    context.regionKey = nullptr;
    context.depthSamples = nullptr;
    context.settings = nullptr;
    context.depthMapKey = nullptr;
    context.depthMaps = nullptr;
    context.cameraSet = nullptr;
    context.progress = nullptr;
    context.cache = nullptr;
    context.tiePoints = nullptr;
    context.cameraTable = nullptr;
    context.imageProvider = nullptr;
    context.colouringSettings = nullptr;
    context.regionBoundsIn = nullptr;
    context.visibilityBoundsIn = nullptr;
}

} // namespace vm
