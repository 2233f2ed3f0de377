/*
 * Checks that an image still yields the features a component was registered with, and fills the
 * component's feature table from them. checkRegisteredImage drives the work: it obtains the
 * features through the ensure function, has copyRegisteredFeatures compare and copy them, restores
 * the scales on a mismatch and then drops the input's arrays. Entries must arrive with index and
 * position set; colour, scale, scan value and descriptor are outputs.
 */
#include "applications/alignment/standalone/registered_features.h"

#include "applications/alignment/features/feature_cache.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/imaging/input/feature_array.h"

#include <cstring>

namespace vm {

namespace {

constexpr std::uint32_t kEveryFeatureKind = 0xFFFFFFFFu;
constexpr HRESULT kMismatchCode = 1;

// The input's array of a kind when it holds at least `count` elements of
// `elementSize` bytes; null otherwise.
void* arrayData(ISfmInput* input, std::uint32_t kind, std::uint32_t elementSize, std::uint32_t count,
                Holder<IFeatureArray>& holder)
{
    if (FAILED(input->getFeatureArray(kind, holder.put())) || !holder)
        return nullptr;
    if (holder->getElementSize() != elementSize || holder->getCount() < count)
        return nullptr;
    return holder->getData();
}

// Exact, case-sensitive comparison. The loop stops at the first difference or at the end of `a`,
// so "ab" against "abc" ends on 0 against 'c' and gives false.
bool sameText(const char16_t* a, const char16_t* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

} // namespace

HRESULT copyRegisteredFeatures(FeatureTableEntry* entries, std::uint8_t* descriptors, ISfmInput* input,
                               std::uint64_t count)
{
    if (!input || (count > 0 && (!entries || !descriptors)))
        return E_INVALIDARG;
    const std::uint32_t features = input->getFeatureCount();
    // The pointers from arrayData do not own their arrays, so these holders stay in scope until
    // the copying is done.
    Holder<IFeatureArray> positionArray, colourArray, scaleArray, descriptorArray, scanArray;
    const auto* descriptorData =
        static_cast<const std::uint8_t*>(arrayData(input, kFeatureDescriptors, kFeatureDescriptorBytes, features,
                                                   descriptorArray));
    if (!descriptorData)
        return E_INVALIDARG;
    // A position is a pair of floats, hence 8 bytes: feature 3 has its x at index 6 and its y at
    // index 7.
    const auto* positions = static_cast<const float*>(arrayData(input, kFeaturePositions, 8, features, positionArray));
    const auto* colours = static_cast<const std::uint32_t*>(arrayData(input, kFeatureColours, 4, features, colourArray));
    const auto* scales = static_cast<const std::uint32_t*>(arrayData(input, kFeatureKeys, 4, features, scaleArray));
    if (!positions || !colours || !scales)
        return E_INVALIDARG;
    for (std::uint64_t i = 0; i < count; ++i) {
        FeatureTableEntry& entry = entries[i];
        const std::uint32_t f = entry.featureIndex;
        // The range test comes first because it guards the two reads. Positions are compared
        // without tolerance, so a NaN is a mismatch too.
        if (f >= features || positions[2ull * f] != entry.x || positions[2ull * f + 1] != entry.y)
            return E_FAIL;
        entry.colour = colours[f];
        // The array is read as 32-bit integers but the field is a float; copying the bytes keeps
        // the bits, where an assignment would convert the number.
        std::memcpy(&entry.scale, &scales[f], sizeof entry.scale);
        entry.scanValue = 0;
        std::memcpy(descriptors + i * kFeatureDescriptorBytes, descriptorData + std::uint64_t(f) * kFeatureDescriptorBytes,
                    kFeatureDescriptorBytes);
    }
    const auto* scan = static_cast<const std::int32_t*>(arrayData(input, kFeatureScanExtra, 4, features, scanArray));
    // Reached only after the loop above has checked each entry's index against `features`, so
    // these reads need no test of their own.
    if (scan)
        for (std::uint64_t i = 0; i < count; ++i)
            entries[i].scanValue = scan[entries[i].featureIndex];
    return S_OK;
}

std::int32_t findInputGroupIndex(const char16_t* const* names, std::uint32_t count, const char16_t* name)
{
    if (!name || !names)
        return -1;
    // Null names are passed over, and the first of several equal names wins.
    for (std::uint32_t i = 0; i < count; ++i)
        if (names[i] && sameText(names[i], name))
            return static_cast<std::int32_t>(i);
    return -1;
}

HRESULT ensureInputFeatures(IDiskCache* cache, ISfmInput* input, const DetectorSettings& settings)
{
    Holder<IFeatureDetector> detector;
    VM_RETURN_IF_FAILED(createFeatureDetector(detector.put(), &settings));
    return ensureFeatures(cache, input, detector.get());
}

HRESULT checkRegisteredImage(IDiskCache* cache, EnsureInputFeatures ensure, ISfmInput* input,
                             const DetectorSettings& settings, FeatureTableEntry* entries,
                             std::uint8_t* descriptors, std::uint64_t count, IProgressReportCallback* progress)
{
    if (!input)
        return E_INVALIDARG;
    // The scales as they were, so that a mismatch leaves the entries as it
    // found them.
    CountedBuffer<float> before;
    VM_RETURN_IF_FAILED(before.reallocate(count));
    for (std::uint64_t i = 0; i < count; ++i)
        before[i] = entries[i].scale;
    // A null `ensure` selects the default. The copy runs only once the features are there.
    HRESULT hr = (ensure ? ensure : ensureInputFeatures)(cache, input, settings);
    if (SUCCEEDED(hr))
        hr = copyRegisteredFeatures(entries, descriptors, input, count);
    // Other failures go back to the caller unreported. If entry 5 mismatches, entries 0 to 4
    // already carry the image's scales; restoring the old ones makes those that were below 0 count
    // as unfilled again.
    if (hr == E_FAIL) {
        for (std::uint64_t i = 0; i < count; ++i)
            entries[i].scale = before[i];
        if (progress) {
            const char16_t* path = input->getPath();
            StringHolder message;
            // When formatting fails, the raw text with its %s is reported instead. The sink's own
            // result is ignored and does not change the outcome.
            if (SUCCEEDED(formatString(message, kImageMismatchMessage, path ? path : u"")))
                (void)progress->ReportError(kMismatchCode, textArgument(stringText(message)), path);
            else
                (void)progress->ReportError(kMismatchCode, textArgument(kImageMismatchMessage), path);
        }
    }
    (void)input->dropFeatureArrays(kEveryFeatureKind);
    return hr;
}

} // namespace vm
