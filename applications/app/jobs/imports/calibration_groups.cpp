/*
 * Reads, writes and assigns the pair of group numbers that an image input carries. Both passes
 * walk the inputs by index and write through setImageGroupRecord; the metadata pass first turns
 * each image into a text key, so that images with equal keys get equal numbers. Nothing is kept
 * here between calls, as the numbers are stored through the inputs themselves. A pass that fails
 * partway does not put back what it already wrote.
 */
#include "applications/app/jobs/imports/calibration_groups.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/input/image_input.h"
#include "platform/wide_format.h"

#include <map>

namespace vm {

namespace {

Holder<IImageInputEdit> imageEdit(ISfmInput* input)
{
    Holder<IImageInputEdit> edit;
    if (input)
        (void)input->QueryInterface(IImageInputEdit::IID_, reinterpret_cast<void**>(edit.put()));
    return edit;
}

bool hasMetadata(ISfmInput* input)
{
    Holder<IImageMetadata> metadata;
    return input && SUCCEEDED(input->QueryInterface(IImageMetadata::IID_, reinterpret_cast<void**>(metadata.put()))) &&
           metadata;
}

bool inSet(ICameraSet* inputs, std::uint32_t index) { return !inputs || inputs->containsId(index); }

std::u16string textOr(const char16_t* text, const char16_t* fallback)
{
    return (text && *text) ? std::u16string(text) : std::u16string(fallback);
}

// Input `index` and its grouping key; `grouped` is false for an input that
// takes no part in grouping (not editable, without metadata or without a
// focal length).
HRESULT groupingInput(ISfmPipeline* frontEnd, std::uint32_t index, Holder<ISfmInput>& input, std::u16string& key,
                      bool& grouped)
{
    grouped = false;
    // Metadata is checked before the key is made because makeGroupingKey answers S_FALSE and an
    // empty key without it. That would pass as success below and put all such images into one
    // group.
    if (FAILED(frontEnd->getInput(index, input.put())) || !imageEdit(input.get()) || !hasMetadata(input.get()))
        return S_OK;
    const HRESULT r = makeGroupingKey(input.get(), key);
    // E_FAIL, the answer for a focal length not above 0, leaves out just this image; other
    // failures end the whole pass.
    if (r == E_FAIL)
        return S_OK;
    VM_RETURN_IF_FAILED(r);
    grouped = true;
    return S_OK;
}

} // namespace

HRESULT getImageGroupRecord(ISfmInput* input, ImageGroupRecord* out)
{
    if (!out)
        return E_POINTER;
    Holder<IImageInputEdit> edit = imageEdit(input);
    if (!edit)
        return S_FALSE;
    std::uint64_t groups = 0;
    VM_RETURN_IF_FAILED(edit->getCalibrationGroups(&groups));
    // The low half is the calibration group and the high half the lens group: 0x0000000500000002
    // reads as calibration 2, lens 5.
    out->calibrationGroup = static_cast<std::int32_t>(static_cast<std::uint32_t>(groups));
    out->lensGroup = static_cast<std::int32_t>(static_cast<std::uint32_t>(groups >> 32));
    return S_OK;
}

HRESULT setImageGroupRecord(ISfmPipeline* frontEnd, std::uint32_t inputIndex, const ImageGroupRecord& record)
{
    if (!frontEnd)
        return E_FAIL;
    Holder<ISfmInput> input;
    VM_RETURN_IF_FAILED(frontEnd->getInput(inputIndex, input.put()));
    Holder<IImageInputEdit> edit = imageEdit(input.get());
    if (!edit)
        return S_FALSE;
    // Each number goes through uint32_t first, since a negative one widened directly would fill
    // the upper half with ones. {-1, 3} packs to 0x00000003FFFFFFFF; without that step its lens
    // group would come back as -1.
    const std::uint64_t groups = static_cast<std::uint64_t>(static_cast<std::uint32_t>(record.calibrationGroup)) |
                                 (static_cast<std::uint64_t>(static_cast<std::uint32_t>(record.lensGroup)) << 32);
    return edit->setCalibrationGroups(&groups);
}

HRESULT makeGroupingKey(ISfmInput* input, std::u16string& key)
{
    key.clear();
    if (!input)
        return E_POINTER;
    Holder<IImageMetadata> metadata;
    if (FAILED(input->QueryInterface(IImageMetadata::IID_, reinterpret_cast<void**>(metadata.put()))) || !metadata)
        return S_FALSE;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    VM_RETURN_IF_FAILED(input->getSize(&width, &height));
    const float focal = metadata->getFocalLengthMm();
    // The negated test refuses NaN as well as 0 and negative values.
    if (!(focal > 0.0f))
        return E_FAIL;
    return answerOutOfMemory([&]() -> HRESULT {
        const char16_t* camera = metadata->getCameraName();
        const char16_t* lens = metadata->getLensName();
        const bool haveCamera = camera && *camera;
        const bool haveLens = lens && *lens;
        const std::u16string cameraText = textOr(camera, u"*");
        // A serial number without a camera name is not used; the lens below follows the same rule.
        const std::u16string cameraSerial = haveCamera ? textOr(metadata->getSerialNumber(), u"*") : u"*";
        const std::u16string lensText = textOr(lens, u"*");
        const std::u16string lensSerial = haveLens ? textOr(metadata->getLensSerialNumber(), u"*") : u"*";
        // Camera "A" without a serial, no lens, 35 mm and 6000 x 4000 pixels give
        // "A{*}-*{*}-35.0000000-1.5000000". At 4000 x 6000 the ratio is 0.6666667, so upright
        // images get a key of their own. A height of 0 gives the ratio 0 instead of a division by
        // zero.
        const float aspect = height ? static_cast<float>(width) / static_cast<float>(height) : 0.0f;
        char16_t buffer[1024];
        const int written = formatText(buffer, 1024, u"%s{%s}-%s{%s}-%.7f-%.7f", cameraText.c_str(),
                                       cameraSerial.c_str(), lensText.c_str(), lensSerial.c_str(),
                                       static_cast<double>(focal), static_cast<double>(aspect));
        if (written < 0)
            return E_FAIL;
        key = buffer;
        return S_OK;
    });
}

HRESULT applyConstantCalibrationGroups(ISfmPipeline* frontEnd, std::uint32_t start, ICameraSet* inputs)
{
    if (!frontEnd)
        return E_FAIL;
    const std::uint32_t count = frontEnd->getInputCount();
    // With a set, start is ignored and the set alone decides.
    for (std::uint32_t i = inputs ? 0 : start; i < count; ++i) {
        if (!inSet(inputs, i))
            continue;
        const HRESULT r = setImageGroupRecord(frontEnd, i, ImageGroupRecord{0, 0});
        if (FAILED(r))
            return r;
    }
    return S_OK;
}

HRESULT applyMetadataCalibrationGroups(ISfmPipeline* frontEnd, std::uint32_t start, ICameraSet* inputs)
{
    if (!frontEnd)
        return E_FAIL;
    return answerOutOfMemory([&]() -> HRESULT {
        std::map<std::u16string, std::int32_t> calibrations;
        std::map<std::u16string, std::int32_t> lenses;
        std::int32_t highestCalibration = -1;
        std::int32_t highestLens = -1;
        std::u16string key;
        const std::uint32_t count = frontEnd->getInputCount();
        // The groups of the images already there.
        for (std::uint32_t i = 0; i < start && i < count; ++i) {
            if (inputs && inputs->containsId(i))
                continue;
            Holder<ISfmInput> input;
            bool grouped = false;
            VM_RETURN_IF_FAILED(groupingInput(frontEnd, i, input, key, grouped));
            if (!grouped)
                continue;
            ImageGroupRecord record;
            VM_RETURN_IF_FAILED(getImageGroupRecord(input.get(), &record));
            // Images with one key may already be spread over several groups, which leaves no
            // single group to join. The key is then marked -1 for good, and new images with it
            // take that over: groups 0, 0 and 2 end as -1. Calibration and lens groups have
            // separate maps because they can disagree independently.
            auto registerGroup = [&](std::map<std::u16string, std::int32_t>& map, std::int32_t group) {
                auto found = map.find(key);
                if (found == map.end())
                    map.emplace(key, group);
                else if (found->second != -1 && found->second != group)
                    found->second = -1;
            };
            registerGroup(calibrations, record.calibrationGroup);
            registerGroup(lenses, record.lensGroup);
            // New numbers start above the highest one registered here: after 3 comes 4, and with
            // nothing registered the first is 0.
            if (record.calibrationGroup > highestCalibration)
                highestCalibration = record.calibrationGroup;
            if (record.lensGroup > highestLens)
                highestLens = record.lensGroup;
        }
        for (std::uint32_t i = start; i < count; ++i) {
            if (!inSet(inputs, i))
                continue;
            Holder<ISfmInput> input;
            bool grouped = false;
            VM_RETURN_IF_FAILED(groupingInput(frontEnd, i, input, key, grouped));
            // An image left out keeps the groups it had.
            if (!grouped)
                continue;
            // Looks up the key that groupingInput has just filled in. The first image with an
            // unknown key opens a group and later ones find it, so keys A, B, A give 0, 1, 0 when
            // nothing was registered before.
            auto groupOf = [&](std::map<std::u16string, std::int32_t>& map, std::int32_t& highest) {
                auto found = map.find(key);
                if (found != map.end())
                    return found->second;
                ++highest;
                map.emplace(key, highest);
                return highest;
            };
            ImageGroupRecord record;
            record.lensGroup = groupOf(lenses, highestLens);
            record.calibrationGroup = groupOf(calibrations, highestCalibration);
            VM_RETURN_IF_FAILED(setImageGroupRecord(frontEnd, i, record));
        }
        return S_OK;
    });
}

} // namespace vm
