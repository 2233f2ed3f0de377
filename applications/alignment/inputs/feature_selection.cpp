/*
 * Lets an input reuse features recorded earlier instead of keeping everything a detector finds.
 * The table first takes a mode per input from its flags, then claimInputs fixes the detector
 * settings or switches reuse off, and the two collect methods fill linked lists of complete
 * features and of bare wanted indexes. At loading time, selectionNeedsDetection tells whether the
 * lists suffice, collectSelectedFeatures completes them from the input's own arrays, and
 * applyFeatureSelection replaces those arrays with the selection. The loading functions share one
 * scratch whose stamp array recognises duplicate indexes, so each pass over a list must begin with
 * nextStamp.
 */
#include "applications/alignment/inputs/feature_selection.h"

#include "applications/alignment/inputs/input_loading.h"
#include "applications/core/base/memory.h"
#include "applications/imaging/input/feature_array.h"

#include <cstring>

namespace vm {
namespace {

// Six 32-bit words: colour, feature index, scale bits, x, y and scan value, as
// collectStoredFeatures unpacks them.
constexpr std::uint32_t kKeypointBytes = 24;
// A camera record that does not count as using its input.
constexpr std::uint32_t kRecordNotUsingInput = 0x4;

bool stampable(const FeatureLoadScratch& s, std::int32_t index)
{
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one.
    return index >= 0 && static_cast<std::uint64_t>(index) < s.stamps.size();
}

// Marks the index; true when it was not yet marked in this pass.
bool markFirst(FeatureLoadScratch& s, std::int32_t index)
{
    // An index outside the stamp array is reported like a duplicate, so callers leave it out of
    // counts and output alike.
    if (!stampable(s, index))
        return false;
    std::uint32_t& slot = s.stamps.data()[index];
    if (slot == s.stamp)
        return false;
    slot = s.stamp;
    return true;
}

// Returns an empty holder when the array is absent or its elements have another size. Callers can
// therefore cast the data pointer after a plain null check.
Holder<IFeatureArray> arrayOf(ISfmInput* input, std::uint32_t kind, std::uint32_t elementSize)
{
    Holder<IFeatureArray> a;
    if (FAILED(input->getFeatureArray(kind, a.put())) || !a || a->getElementSize() != elementSize)
        return Holder<IFeatureArray>();
    return a;
}

HRESULT makeArray(std::uint32_t kind, std::uint32_t count, std::uint32_t elementSize, Holder<IFeatureArray>& out)
{
    out.reset();
    return createFeatureArray(out.put(), count, kind, elementSize);
}

} // namespace

// Mode 1 reuses positions, mode 2 descriptors, and mode 0 nothing. With both flags set, positions
// win.
std::int32_t selectionMode(std::uint32_t inputFlags)
{
    if (inputFlags & kInputReusePositions)
        return 1;
    if (inputFlags & kInputReuseDescriptors)
        return 2;
    return 0;
}

// Compares the raw 16 bytes, so settings are equal only if every bit agrees. The assertion stops
// the build if the structure changes size, as a larger one would be compared only in part.
bool sameDetectorSettings(const DetectorSettings& a, const DetectorSettings& b)
{
    std::uint64_t wa[2], wb[2];
    static_assert(sizeof(DetectorSettings) == sizeof wa);
    std::memcpy(wa, &a, sizeof wa);
    std::memcpy(wb, &b, sizeof wb);
    return wa[0] == wb[0] && wa[1] == wb[1];
}

// Allocates one entry more than the largest index: 9 gives ten entries, for 0 to 9, and a negative
// value gives one. Entries and stamp both start at 0, so nextStamp must run before the first
// marking or every entry would look marked already.
HRESULT FeatureLoadScratch::init(std::int32_t largest)
{
    stamp = 0;
    return stamps.reallocateFilled(static_cast<std::uint64_t>(largest < 0 ? 0 : largest) + 1, 0);
}

std::uint32_t FeatureLoadScratch::nextStamp()
{
    // A new stamp unmarks the whole array without touching it. Only when the counter wraps to 0
    // are the entries cleared, because old values could otherwise equal a reused stamp. Counting
    // then resumes at 1, which differs from the cleared entries.
    if (++stamp == 0) {
        if (stamps.size())
            std::memset(stamps.data(), 0, stamps.size() * sizeof(std::uint32_t));
        stamp = 1;
    }
    return stamp;
}

// ---------------------------------------------------------------------------
// Table.

HRESULT FeatureSelectionTable::init(ISfmPipeline* frontEnd, const DetectorSettings& defaults)
{
    if (!frontEnd)
        return E_INVALIDARG;
    defaults_ = defaults;
    const std::uint32_t n = frontEnd->getInputCount();
    freeBlock(selections_);
    // Room for at least one entry keeps the pointer non-null when there are no inputs, so a null
    // result can only mean a failed allocation.
    selections_ = static_cast<FeatureSelection*>(allocateBlock(saturatingBytes(n ? n : 1, sizeof(FeatureSelection))));
    if (!selections_)
        return E_OUTOFMEMORY;
    count_ = n;
    std::memset(static_cast<void*>(selections_), 0, sizeof(FeatureSelection) * (n ? n : 1));
    for (std::uint32_t i = 0; i < n; ++i) {
        Holder<ISfmInput> input;
        // An input that cannot be fetched keeps mode 0 from the clearing above and takes no part
        // in reuse.
        if (SUCCEEDED(frontEnd->getInput(i, input.put())) && input)
            selections_[i].mode = selectionMode(input->getInputFlags());
    }
    return S_OK;
}

bool FeatureSelectionTable::usesInput(const CameraRecord& r) const
{
    return !(r.cameraFlags & kRecordNotUsingInput) && r.inputIndex < count_;
}

// Settings count only when there is exactly one per record. Without them, every input the records
// name loses its reuse, since nothing shows how its stored features were detected. With them, the
// first record on an input fixes the settings, and a later record with different ones sets the
// mode to 0.
HRESULT FeatureSelectionTable::claimInputs(const CameraRecord* records, std::uint32_t recordCount,
                                           const DetectorSettings* settings, std::uint32_t settingsCount)
{
    if (recordCount && !records)
        return E_INVALIDARG;
    const bool counted = settings && settingsCount == recordCount;
    for (std::uint32_t i = 0; i < recordCount; ++i) {
        const CameraRecord& r = records[i];
        if (r.cameraFlags & kRecordNotUsingInput)
            continue;
        // A bad input index is an error when settings are supplied, and is merely skipped
        // otherwise.
        if (r.inputIndex >= count_) {
            if (counted)
                return E_INVALIDARG;
            continue;
        }
        FeatureSelection& s = selections_[r.inputIndex];
        if (!counted) {
            s.mode = 0;
            continue;
        }
        // Mode 0 is final: no later record can switch reuse back on.
        if (s.mode == 0)
            continue;
        // A conflict clears the mode but leaves inUse set, which is why later code tests both.
        if (s.inUse) {
            if (!sameDetectorSettings(s.settings, settings[i]))
                s.mode = 0;
        } else {
            s.inUse = 1;
            s.settings = settings[i];
        }
    }
    return S_OK;
}

// Puts the index at the head of the list. Duplicates are allowed here, as the stamps filter them
// out during loading.
HRESULT FeatureSelectionTable::pushWanted(std::uint32_t input, std::uint32_t featureIndex)
{
    WantedIndex* node = nullptr;
    VM_RETURN_IF_FAILED(wanted_.takeNextSlot(&node));
    node->featureIndex = featureIndex;
    node->next = selections_[input].wanted;
    selections_[input].wanted = node;
    return S_OK;
}

HRESULT FeatureSelectionTable::pushSelected(std::uint32_t input, const SelectedFeature& feature)
{
    SelectedFeature* node = nullptr;
    VM_RETURN_IF_FAILED(nodes_.takeNextSlot(&node));
    *node = feature;
    // Set after the copy, which would otherwise overwrite the link with the one in the caller's
    // feature.
    node->next = selections_[input].collected;
    selections_[input].collected = node;
    // Keeps the highest index seen, the kind of bound that FeatureLoadScratch::init takes to size
    // its stamps.
    if (feature.featureIndex > largestIndex_)
        largestIndex_ = feature.featureIndex;
    return S_OK;
}

// Walks the observations of all points. In mode 1 an observation gives a complete entry, with its
// position and the point's colour. In mode 2 it gives only a wanted index, to be matched with
// stored or detected data later. With scanOnly set, mode 2 inputs are passed over.
HRESULT FeatureSelectionTable::collectObservedFeatures(const CameraRecord* records, std::uint32_t recordCount,
                                                       const TrackPoint* points, std::uint32_t pointCount,
                                                       bool scanOnly)
{
    if ((recordCount && !records) || (pointCount && !points))
        return E_INVALIDARG;
    // Looks for one input that could receive something, so that the points are not walked for
    // nothing.
    bool any = false;
    for (std::uint32_t i = 0; i < recordCount && !any; ++i) {
        const CameraRecord& r = records[i];
        if (!usesInput(r))
            continue;
        const FeatureSelection& s = selections_[r.inputIndex];
        any = s.inUse && (scanOnly ? s.mode == 1 : s.mode != 0);
    }
    if (!any)
        return S_OK;
    for (std::uint32_t p = 0; p < pointCount; ++p) {
        const TrackPoint& point = points[p];
        if (point.observationCount && !point.observations)
            continue;
        for (std::uint32_t k = 0; k < point.observationCount; ++k) {
            const PointObservation& o = point.observations[k];
            // Camera and feature indexes come from a file: skip what does
            // not name a known camera with a usable input or a feature index
            // a detector could have made.
            if (o.cameraIndex >= recordCount || o.featureIndex >= kFeatureIndexLimit)
                continue;
            const CameraRecord& r = records[o.cameraIndex];
            if (r.inputIndex >= count_)
                continue;
            const std::int32_t mode = selections_[r.inputIndex].mode;
            if (mode == 2 && !scanOnly) {
                VM_RETURN_IF_FAILED(pushWanted(r.inputIndex, o.featureIndex));
                // pushWanted does not track the largest index as pushSelected does, so it is done
                // here.
                if (static_cast<std::int32_t>(o.featureIndex) > largestIndex_)
                    largestIndex_ = static_cast<std::int32_t>(o.featureIndex);
            } else if (mode == 1) {
                // Scale and descriptor stay zero. That is enough for mode 1, for which
                // applyFeatureSelection writes neither array.
                SelectedFeature f{};
                f.featureIndex = static_cast<std::int32_t>(o.featureIndex);
                f.x = o.x;
                f.y = o.y;
                f.colour = static_cast<std::int32_t>(point.colour);
                VM_RETURN_IF_FAILED(pushSelected(r.inputIndex, f));
            }
        }
    }
    return S_OK;
}

// Reads complete features for inputs in mode 2. Each record has a pair in ranges, the first
// keypoint and the count: record 3 uses ranges[6] and ranges[7]. Keypoint k and descriptor k
// belong together.
HRESULT FeatureSelectionTable::collectStoredFeatures(const CameraRecord* records, std::uint32_t recordCount,
                                                     const std::int32_t* ranges, const std::uint8_t* keypoints,
                                                     const std::uint8_t* descriptors, std::uint64_t storedCount,
                                                     std::int32_t descriptorSize)
{
    if (recordCount && (!records || !ranges))
        return E_INVALIDARG;
    bool any = false;
    for (std::uint32_t i = 0; i < recordCount && !any; ++i)
        any = usesInput(records[i]) && selections_[records[i].inputIndex].inUse &&
              selections_[records[i].inputIndex].mode == 2;
    if (!any)
        return S_OK;
    // Checked only once some input needs descriptors, so other sizes are accepted when nothing
    // would be read. The copy below relies on exactly 48 bytes.
    if (descriptorSize != 48)
        return E_INVALIDARG;
    if (storedCount && (!keypoints || !descriptors))
        return E_INVALIDARG;
    for (std::uint32_t i = 0; i < recordCount; ++i) {
        const CameraRecord& r = records[i];
        if (!usesInput(r))
            continue;
        const FeatureSelection& s = selections_[r.inputIndex];
        if (!s.inUse || s.mode != 2)
            continue;
        const std::int64_t first = ranges[2 * i];
        const std::int64_t n = ranges[2 * i + 1];
        // Both values are known to be non-negative before the casts, and two 32-bit numbers cannot
        // overflow the 64-bit sum. With 100 stored, first 90 and count 10 pass, while count 11
        // fails.
        if (first < 0 || n < 0 || static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(n) > storedCount)
            return E_INVALIDARG;
        for (std::int64_t k = first; k < first + n; ++k) {
            const std::uint8_t* kp = keypoints + std::size_t(k) * kKeypointBytes;
            std::int32_t words[6];
            // Copied rather than cast, because a byte pointer promises no alignment for 32-bit
            // reads.
            std::memcpy(words, kp, sizeof words);
            // One unusable index drops that keypoint only, whereas a bad range fails the whole
            // call.
            if (words[1] < 0 || static_cast<std::uint32_t>(words[1]) >= kFeatureIndexLimit)
                continue;
            SelectedFeature f{};
            f.colour = words[0];
            f.featureIndex = words[1];
            f.scaleBits = words[2];
            // The words hold the bits of floats, so they are copied; an assignment would convert
            // the integer value.
            std::memcpy(&f.x, &words[3], 4);
            std::memcpy(&f.y, &words[4], 4);
            f.scanValue = words[5];
            std::memcpy(f.descriptor, descriptors + std::size_t(k) * 48, 48);
            VM_RETURN_IF_FAILED(pushSelected(r.inputIndex, f));
        }
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Loading.

const DetectorSettings& loadingSettings(FeatureSelectionTable& table, std::uint32_t input)
{
    // Only an input that is in use and still has a mode gets its claimed settings; others get the
    // defaults. The returned reference points into the table and must not outlive it.
    if (table.hasSelections() && input < table.count()) {
        const FeatureSelection& s = table[input];
        if (s.inUse && s.mode != 0)
            return s.settings;
    }
    return table.defaults();
}

// True means that the detector has to run. This is so when the input has no active selection, or
// when some wanted index is not among the collected features. For example, with 4 and 7 collected
// and 7 and 9 wanted, 9 carries no current stamp and the result is true.
bool selectionNeedsDetection(FeatureSelectionTable& table, FeatureLoadScratch& scratch, ISfmInput* input)
{
    // A negative input index becomes a large unsigned number here and fails the range check below.
    const std::uint32_t id = static_cast<std::uint32_t>(input->getInputIndex());
    if (!table.hasSelections() || id >= table.count())
        return true;
    FeatureSelection& s = table[id];
    if (!s.inUse || s.mode == 0)
        return true;
    if ((s.mode == 2 || isLaserScanInput(input)) && s.wanted) {
        scratch.nextStamp();
        for (SelectedFeature* f = s.collected; f; f = f->next)
            (void)markFirst(scratch, f->featureIndex);
        for (WantedIndex* w = s.wanted; w; w = w->next) {
            const std::int32_t index = static_cast<std::int32_t>(w->featureIndex);
            // An index outside the stamps cannot have been marked, so it counts as missing.
            if (!stampable(scratch, index) || scratch.stamps.data()[index] != scratch.stamp)
                return true;
        }
    }
    return false;
}

// Completes the collected list with wanted features read from the input's present arrays, then
// applies it. S_FALSE means that there is no selection and the input is left as it was.
HRESULT collectSelectedFeatures(FeatureSelectionTable& table, FeatureLoadScratch& scratch, ISfmInput* input)
{
    const std::uint32_t id = static_cast<std::uint32_t>(input->getInputIndex());
    // A record claimed before a later component turned its reuse off (mode
    // 0) selects nothing: the input keeps every detected feature.
    if (!table.hasSelections() || id >= table.count() || !table[id].inUse || table[id].mode == 0)
        return S_FALSE;
    FeatureSelection& s = table[id];
    // Marks what is already collected, so that a wanted index with a stored feature keeps the
    // stored data and is not read from the input as well.
    scratch.nextStamp();
    for (SelectedFeature* f = s.collected; f; f = f->next)
        (void)markFirst(scratch, f->featureIndex);

    Holder<IFeatureArray> positions = arrayOf(input, kFeaturePositions, 8);
    Holder<IFeatureArray> colours = arrayOf(input, kFeatureColours, 4);
    Holder<IFeatureArray> scales = arrayOf(input, kFeatureKeys, 4);
    Holder<IFeatureArray> descriptors;
    // Mode 1 writes no descriptors, so they are not fetched and cannot shorten the usable length.
    if (s.mode != 1)
        descriptors = arrayOf(input, kFeatureDescriptors, kEngineDescriptorBytes);
    Holder<IFeatureArray> scanValues = arrayOf(input, kFeatureScanValues, 4);
    // Every array read below must cover the index: the shortest decides.
    std::uint64_t length = positions ? positions->getCount() : 0;
    // An absent array does not limit the length here. With 100 positions, colours and scales but
    // 80 descriptors, indexes 80 and above are skipped.
    for (IFeatureArray* a : {colours.get(), scales.get(), descriptors.get(), scanValues.get()})
        if (a && a->getCount() < length)
            length = a->getCount();
    // Colours and scales are required. Length 0 makes the loop below skip every wanted index, so
    // it never dereferences a null positions, colours or scales holder.
    if (!colours || !scales)
        length = 0;
    // The input's scan values take precedence over those stored with the collected features,
    // wherever the index is covered.
    if (scanValues) {
        const std::int32_t* values = static_cast<const std::int32_t*>(scanValues->getData());
        for (SelectedFeature* f = s.collected; f; f = f->next)
            if (f->featureIndex >= 0 && static_cast<std::uint64_t>(f->featureIndex) < scanValues->getCount())
                f->scanValue = values[f->featureIndex];
    }
    for (WantedIndex* w = s.wanted; w; w = w->next) {
        const std::uint32_t index = w->featureIndex;
        if (index >= length)
            continue; // beyond the input's arrays
        if (stampable(scratch, static_cast<std::int32_t>(index)) &&
            scratch.stamps.data()[index] == scratch.stamp)
            continue;
        (void)markFirst(scratch, static_cast<std::int32_t>(index));
        SelectedFeature* node = nullptr;
        VM_RETURN_IF_FAILED(scratch.nodes.takeNextSlot(&node));
        // Cleared first because the descriptor and scan value are filled only if their arrays
        // exist.
        std::memset(static_cast<void*>(node), 0, sizeof *node);
        const float* xy = static_cast<const float*>(positions->getData());
        node->x = xy[2 * std::size_t(index)];
        node->y = xy[2 * std::size_t(index) + 1];
        node->scaleBits = static_cast<const std::int32_t*>(scales->getData())[index];
        node->colour = static_cast<const std::int32_t*>(colours->getData())[index];
        if (descriptors)
            std::memcpy(node->descriptor, static_cast<const std::uint8_t*>(descriptors->getData()) + std::size_t(index) * 48,
                        48);
        if (scanValues)
            node->scanValue = static_cast<const std::int32_t*>(scanValues->getData())[index];
        node->featureIndex = static_cast<std::int32_t>(index);
        // Joins the collected list, so that the call below handles stored and newly read features
        // alike.
        node->next = s.collected;
        s.collected = node;
    }
    return applyFeatureSelection(table, scratch, input);
}

// Packs the distinct collected features into new arrays and swaps them in for the input's own. One
// pass counts, a second fills. For indexes 3, 5, 3 the count is 2, and the entry nearer the head
// of the list, the one pushed later, supplies the data for 3.
HRESULT applyFeatureSelection(FeatureSelectionTable& table, FeatureLoadScratch& scratch, ISfmInput* input)
{
    const std::uint32_t id = static_cast<std::uint32_t>(input->getInputIndex());
    if (!table.hasSelections() || id >= table.count())
        return E_INVALIDARG;
    FeatureSelection& s = table[id];
    const bool scan = isLaserScanInput(input);

    scratch.nextStamp();
    std::uint32_t distinct = 0;
    for (SelectedFeature* f = s.collected; f; f = f->next)
        distinct += markFirst(scratch, f->featureIndex) ? 1 : 0;

    Holder<IFeatureArray> scanValues;
    if (scan) {
        VM_RETURN_IF_FAILED(makeArray(kFeatureScanValues, distinct, 4, scanValues));
        // Scan values are looked up by index, which is valid only if the index still means the
        // same point. A missing array, an index out of range or a position that differs at all
        // therefore fails the call. This must happen before the input's arrays are dropped.
        if (s.mode == 1 && s.collected) {
            // The scan's own positions must match the collected ones exactly.
            Holder<IFeatureArray> positions = arrayOf(input, kFeaturePositions, 8);
            Holder<IFeatureArray> values = arrayOf(input, kFeatureScanValues, 4);
            if (!positions || !values || values->getCount() != positions->getCount())
                return E_INVALIDARG;
            const float* xy = static_cast<const float*>(positions->getData());
            const std::int32_t* v = static_cast<const std::int32_t*>(values->getData());
            for (SelectedFeature* f = s.collected; f; f = f->next) {
                if (f->featureIndex < 0 || static_cast<std::uint64_t>(f->featureIndex) >= positions->getCount() ||
                    xy[2 * std::size_t(f->featureIndex)] != f->x || xy[2 * std::size_t(f->featureIndex) + 1] != f->y)
                    return E_INVALIDARG;
                f->scanValue = v[f->featureIndex];
            }
        }
    }
    // The new arrays are allocated before the old ones are dropped, so running out of memory here
    // leaves the input's arrays in place.
    Holder<IFeatureArray> positions, colours, indexes, scales, descriptors;
    VM_RETURN_IF_FAILED(makeArray(kFeaturePositions, distinct, 8, positions));
    VM_RETURN_IF_FAILED(makeArray(kFeatureColours, distinct, 4, colours));
    VM_RETURN_IF_FAILED(makeArray(kFeatureIndexes, distinct, 4, indexes));
    // In mode 1 the scale and descriptor holders stay empty, and the steps below skip them.
    if (s.mode == 2) {
        VM_RETURN_IF_FAILED(makeArray(kFeatureKeys, distinct, 4, scales));
        VM_RETURN_IF_FAILED(makeArray(kFeatureDescriptors, distinct, kEngineDescriptorBytes, descriptors));
    }

    // A fresh stamp is essential: under the counting pass's stamp every feature would look like a
    // duplicate and nothing would be written.
    scratch.nextStamp();
    std::uint32_t at = 0;
    float* xy = static_cast<float*>(positions->getData());
    std::int32_t* colour = static_cast<std::int32_t*>(colours->getData());
    std::int32_t* index = static_cast<std::int32_t*>(indexes->getData());
    for (SelectedFeature* f = s.collected; f; f = f->next) {
        // The same list and the same test as in the counting pass, so the position written stays
        // below distinct.
        if (!markFirst(scratch, f->featureIndex))
            continue;
        xy[2 * std::size_t(at)] = f->x;
        xy[2 * std::size_t(at) + 1] = f->y;
        colour[at] = f->colour;
        // Keeps the original index, since packing changes the position: index 57 may end up at
        // place 0.
        index[at] = f->featureIndex;
        if (descriptors)
            std::memcpy(static_cast<std::uint8_t*>(descriptors->getData()) + std::size_t(at) * 48, f->descriptor, 48);
        if (scales)
            static_cast<std::int32_t*>(scales->getData())[at] = f->scaleBits;
        if (scanValues)
            static_cast<std::int32_t*>(scanValues->getData())[at] = f->scanValue;
        ++at;
    }
    // Only the list heads are cleared; the nodes belong to their pools. Applying again without
    // collecting would select nothing.
    s.collected = nullptr;
    s.wanted = nullptr;

    VM_RETURN_IF_FAILED(input->dropFeatureArrays(0xFFFFFFFFu));
    // Empty holders mark the kinds that this mode or input does not use.
    for (IFeatureArray* a : {scanValues.get(), scales.get(), descriptors.get(), positions.get(), colours.get(),
                             indexes.get()})
        if (a)
            VM_RETURN_IF_FAILED(input->setFeatureArray(a));
    return S_OK;
}

} // namespace vm
