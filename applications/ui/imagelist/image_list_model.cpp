/*
 * Keeps the image list's order and statistics as cached answers of an ordering source. Commands,
 * double clicks and application events change the settings and then call cancelOrdering or
 * cancelStatistics, which mark the cached answers as outdated. The next startOrdering or
 * updateStatistics call asks the source again. The order has to be current before statistics are
 * requested, because updateStatistics passes it to the source and the records refer to positions
 * in it. The footer and summary texts are built from the caller's counts alone.
 */
#include "applications/ui/imagelist/image_list_model.h"

#include "applications/app/context/application_context.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/properties/template_value_type.h"
#include "applications/core/templates/message_template.h"

#include <algorithm>
#include <numeric>
#include <string_view>

namespace vm {

namespace {

// String resources of the empty project and the list's end.
constexpr std::uint32_t kEmptyProjectText = 101;
constexpr std::uint32_t kDisplayedSomeText = 8305;
constexpr std::uint32_t kDisplayedAllText = 8306;
constexpr std::uint32_t kSelectedOneText = 8308;
constexpr std::uint32_t kSelectedManyText = 8309;

// The settings whose change recolours the thumbnails.
bool isColourNormalisationKey(const char16_t* key)
{
    if (!key)
        return false;
    // The null test has to come first: a string view built from a null pointer has undefined
    // behaviour.
    const std::u16string_view name(key);
    return name == u"MvsDoColorNormalization" || name == u"MvsColorReference";
}

// Answers at once and never returns kImageListPending, so both cancel methods have nothing to
// stop. The reference and the options of a request are ignored.
class IndexOrdering final : public IImageListOrdering {
public:
    HRESULT order(const ImageListOrderRequest& request, std::vector<std::int32_t>* out) override
    {
        if (!out)
            return E_POINTER;
        // Sort type 4 lies inside the accepted range 0 to 5 but has its own answer, so this test
        // stands before the range test.
        if (request.sortType == 4)
            return E_NOTIMPL;
        if (request.sortType < 0 || request.sortType > 5)
            return E_FAIL;
        // A negative count becomes 0 here; cast directly to size_t it would ask for a huge vector.
        // A count of 3 gives the order 0, 1, 2.
        out->resize(static_cast<std::size_t>(std::max(request.inputCount, 0)));
        std::iota(out->begin(), out->end(), 0);
        return S_OK;
    }
    HRESULT statistics(const std::vector<std::int32_t>&, std::int32_t, std::int32_t, std::int32_t,
                       std::vector<ImageListStat>*) override
    {
        return E_NOTIMPL;
    }
    void cancelOrdering() override {}
    void cancelStatistics() override {}
};

// A template with unsigned arguments, or the built-in text when the string
// resource is missing. A trailing line break of the template is dropped:
// the line is drawn single-line.
std::u16string formatCounts(std::uint32_t id, const char16_t* fallback, const std::uint32_t* count,
                            const std::uint32_t* allCount)
{
    const auto type = static_cast<std::uint32_t>(TemplateValueType::UInt32);
    const MessageArgument arguments[2] = {{"count", type, count}, {"allCount", type, allCount}};
    // Only the arguments counted here are passed on, so the null pointers of unused array entries
    // are not offered to the formatter.
    const std::uint32_t argumentCount = count ? (allCount ? 2u : 1u) : 0u;
    StringHolder out;
    std::u16string text;
    // The fallback is tried only after the resource template fails. When both fail, the text stays
    // empty.
    if (formatMessageTemplate(id, argumentCount, arguments, out) ||
        SUCCEEDED(formatMessageText(out, fallback, argumentCount, arguments))) {
        const char16_t* chars = stringText(out);
        text = chars ? chars : u"";
    }
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r'))
        text.pop_back();
    return text;
}

} // namespace

std::uint32_t imageListViewTypeForKind(std::int32_t kind)
{
    if (kind == 0)
        return kImageListViewType;
    return kind == 2 ? 10u : 0u;
}

std::unique_ptr<IImageListOrdering> makeIndexImageListOrdering() { return std::make_unique<IndexOrdering>(); }

// The source is never null after construction, which is why the other methods call it without a
// check.
ImageListModel::ImageListModel(std::unique_ptr<IImageListOrdering> ordering)
    : ordering_(ordering ? std::move(ordering) : makeIndexImageListOrdering())
{
}

void ImageListModel::setStatisticsReference(std::int32_t reference)
{
    // An unchanged reference keeps the records, so setting it before each paint does not force a
    // new statistics run.
    if (reference != statsReference_) {
        statsReference_ = reference;
        cancelStatistics();
    }
}

// An id outside the four ranges keeps the default state, with known false. The ranges must match
// those of runCommand.
ImageListCommandState ImageListModel::commandState(std::uint32_t id, bool hasComponent) const
{
    ImageListCommandState state;
    if (id >= kImageListOptionFirst && id <= kImageListOptionLast) {
        // The option's bit is its distance from the first id: 32961 is 1 above 32960 and tests
        // 0x2, kImageListShowFlags. The last id, 32971, tests 0x800, so these commands never reach
        // the filter bits from 0x1000 up.
        state = {true, true, (options_ & (1u << (id - kImageListOptionFirst))) != 0};
    } else if (id == kImageListTileSizeCommand) {
        state = {true, true, false};
    } else if (id >= kImageListSortFirst && id <= kImageListSortLast) {
        const bool checked = static_cast<std::int32_t>(id - kImageListSortFirst) == sortType_;
        // The sort type is likewise the distance from the first sort id: 32986 gives 3,
        // kImageSortObservations. That is the one sort that needs a component to be enabled.
        state = {true, id != kImageListSortInliers || hasComponent, checked};
    } else if (id >= kImageListFilterAll && id <= kImageListFilterUnregisteredCommand) {
        const std::uint32_t filters = options_ & (kImageListFilterRegistered | kImageListFilterUnregistered);
        // The "all" command is checked when neither filter bit is set; it has no bit of its own.
        bool checked = filters == 0;
        if (id == kImageListFilterRegisteredCommand)
            checked = (options_ & kImageListFilterRegistered) != 0;
        else if (id == kImageListFilterUnregisteredCommand)
            checked = (options_ & kImageListFilterUnregistered) != 0;
        state = {true, hasComponent, checked};
    }
    return state;
}

// Does not test whether the command is enabled; commandState reports that to the caller. For an
// unknown id, `repaint` is left untouched.
bool ImageListModel::runCommand(std::uint32_t id, std::int32_t sliderPosition, ImageListRepaint* repaint)
{
    ImageListRepaint answer = ImageListRepaint::None;
    if (id >= kImageListOptionFirst && id <= kImageListOptionLast) {
        options_ ^= 1u << (id - kImageListOptionFirst);
        answer = ImageListRepaint::InvalidateErase;
    } else if (id == kImageListTileSizeCommand) {
        // Positions outside the slider's range move to its nearest end: 0 becomes 1 and 9 becomes
        // 5.
        const std::int32_t index = std::clamp(sliderPosition, 1, 5);
        // Widths are compared by slider position, so a command that stays on the same position
        // keeps the tile size and asks for no repaint.
        if (imageListSliderPosition(tileWidth_) != index) {
            tileWidth_ = imageListTileWidthForSlider(index);
            tileHeight_ = imageListTileHeight(tileWidth_);
            answer = ImageListRepaint::InvalidateErase;
        }
    } else if (id >= kImageListSortFirst && id <= kImageListSortLast) {
        setSort(static_cast<std::int32_t>(id - kImageListSortFirst));
        answer = ImageListRepaint::Invalidate;
    } else if (id >= kImageListFilterAll && id <= kImageListFilterUnregisteredCommand) {
        // Both bits are cleared first, so at most one filter is active afterwards.
        options_ &= ~(kImageListFilterRegistered | kImageListFilterUnregistered);
        if (id == kImageListFilterRegisteredCommand)
            options_ |= kImageListFilterRegistered;
        else if (id == kImageListFilterUnregisteredCommand)
            options_ |= kImageListFilterUnregistered;
        cancelOrdering();
        cancelStatistics();
        answer = ImageListRepaint::InvalidateErase;
    } else {
        return false;
    }
    if (repaint)
        *repaint = answer;
    return true;
}

// Both cached answers depend on the sort type, so they are dropped even when the same type is set
// again.
void ImageListModel::setSort(std::int32_t sortType)
{
    sortType_ = sortType;
    cancelStatistics();
    cancelOrdering();
}

HRESULT ImageListModel::startOrdering(std::int32_t inputCount)
{
    // A changed input count (inputs added or removed) orders again.
    if (sorted_ && inputCount == orderedInputs_)
        return S_OK;
    const ImageListOrderRequest request{sortType_, reference_, options_, inputCount};
    std::vector<std::int32_t> order;
    const HRESULT hr = ordering_->order(request, &order);
    // While the source is still running, the previous order and the sorted state stay as they
    // were, so the next call asks again.
    if (hr == kImageListPending)
        return hr;
    // A failure also counts as sorted, with an empty order. Calls with the same input count then
    // return S_OK without asking, until cancelOrdering clears the flag.
    sorted_ = true;
    orderedInputs_ = inputCount;
    cancelStatistics();
    if (FAILED(hr))
        order.clear();
    // Indices outside the inputs are never displayed.
    std::erase_if(order, [inputCount](std::int32_t image) { return image < 0 || image >= inputCount; });
    order_ = std::move(order);
    return hr;
}

// Leaves the old order in place; only the flag that makes startOrdering ask again is cleared.
void ImageListModel::cancelOrdering()
{
    ordering_->cancelOrdering();
    sorted_ = false;
}

void ImageListModel::cancelStatistics()
{
    ordering_->cancelStatistics();
    stats_.clear();
    statsFirst_ = -1;
    statsEnd_ = -1;
}

HRESULT ImageListModel::updateStatistics(std::int32_t first, std::int32_t end)
{
    // Records kept for 10 to 30 also serve 12 to 20. A request for 12 to 31 fetches that whole
    // range anew and replaces them.
    if (statsFirst_ >= 0 && statsFirst_ <= first && end <= statsEnd_)
        return S_OK;
    std::vector<ImageListStat> records;
    const HRESULT hr = ordering_->statistics(order_, statsReference_, first, end, &records);
    // The pending code is itself a failure HRESULT, so it has to be excluded here or its partial
    // records would be lost.
    if (FAILED(hr) && hr != kImageListPending) {
        stats_.clear();
        statsFirst_ = statsEnd_ = -1;
        return hr;
    }
    stats_ = std::move(records);
    if (hr == kImageListPending) {
        // Partial records can be shown, but the range stays unset so that the next call asks
        // again.
        statsFirst_ = statsEnd_ = -1;
    } else {
        statsFirst_ = first;
        statsEnd_ = end;
    }
    return hr;
}

// Searches by the record's own position, since the records may be incomplete. The pointer is valid
// only until the records are next replaced or cleared.
const ImageListStat* ImageListModel::statAt(std::int32_t position) const
{
    for (const ImageListStat& stat : stats_) {
        if (stat.position == position)
            return &stat;
    }
    return nullptr;
}

bool ImageListModel::doubleClick(std::int32_t image)
{
    // Repeating the double click on the current reference keeps the finished similarity order.
    if (image == reference_ && sortType_ == kImageSortSimilarity)
        return false;
    reference_ = image;
    setSort(kImageSortSimilarity);
    return true;
}

void ImageListModel::resetSimilar() { setSort(kImageSortIndex); }

void ImageListModel::resort()
{
    // Index, name and feature sorts without a filter keep their order; only their statistics are
    // dropped.
    if ((options_ & (kImageListFilterRegistered | kImageListFilterUnregistered)) != 0 ||
        sortType_ == kImageSortSimilarity || sortType_ == kImageSortObservations)
        cancelOrdering();
    cancelStatistics();
}

ImageListEventResult ImageListModel::onAppEvent(std::uint32_t code, const void* data, std::int32_t component,
                                                const IPropertySet* applicationSettings)
{
    const auto* words = static_cast<const std::uint32_t*>(data);
    ImageListEventResult result;
    switch (code) {
    case kImageListEventProcessingBegins:
        // The job kind is the first word when processing begins, but the second word when it ends.
        result.startRefresh = words && words[0] == kImageListRefreshedJob;
        break;
    case kImageListEventProcessingEnds:
        if (words && words[1] == kImageListRefreshedJob) {
            result.stopRefresh = true;
            cancelOrdering();
            cancelStatistics();
            result.invalidate = true;
        }
        break;
    case kImageListEventEditorTool:
        cancelStatistics();
        result.invalidate = (options_ & kImageListShowFlags) != 0;
        break;
    case kImageListEventReorder:
    case kImageListEventComponentAdded:
        resort();
        result.invalidate = true;
        result.reactivate = code == kImageListEventComponentAdded;
        break;
    case kImageListEventComponentChanged:
        if (words && static_cast<std::int32_t>(words[0]) == component) {
            resort();
            result.invalidate = true;
        }
        break;
    case kImageListEventProjectReset:
        // Index and name sorts survive a project reset; the higher sort types return to the index
        // order.
        if (sortType_ > kImageSortName)
            sortType_ = kImageSortIndex;
        options_ &= ~(kImageListFilterRegistered | kImageListFilterUnregistered);
        cancelOrdering();
        cancelStatistics();
        result.invalidate = true;
        result.reactivate = true;
        break;
    case kImageListEventRedraw:
        // With a set only its tiles change.
        result.repaintSet = data != nullptr;
        result.invalidate = data == nullptr;
        break;
    case kImageListEventSettingChanged: {
        const auto* change = static_cast<const SettingChange*>(data);
        // The key is compared only when the change comes from the application's own store, so
        // equal key names in other stores have no effect.
        result.invalidate = change && applicationSettings && change->store == applicationSettings &&
                            isColourNormalisationKey(change->key);
        break;
    }
    case kImageListEventHighlight:
    case kImageListEventSelection:
        result.invalidate = true;
        break;
    case kImageListEventFeatures:
        if (sortType_ == kImageSortFeatures) {
            cancelOrdering();
            cancelStatistics();
            result.invalidate = true;
        }
        break;
    default:
        break;
    }
    return result;
}

void ImageListModel::refreshTick()
{
    cancelOrdering();
    cancelStatistics();
}

std::u16string ImageListModel::emptyProjectText()
{
    StringHolder text;
    const char16_t* chars = loadLocalizedString(kEmptyProjectText, text, nullptr);
    // Copied into a string of its own, because the local holder ends with this call.
    return chars ? std::u16string(chars) : std::u16string();
}

std::u16string ImageListModel::footerText(std::int32_t displayed, std::int32_t inputCount)
{
    const auto count = static_cast<std::uint32_t>(std::max(displayed, 0));
    const auto all = static_cast<std::uint32_t>(std::max(inputCount, 0));
    // The unclamped values are compared. Showing 3 of 10 gives "displayed 3/10 images" from the
    // fallback text.
    if (displayed == inputCount)
        return formatCounts(kDisplayedAllText, u"displayed all $(count) images", &count, nullptr);
    return formatCounts(kDisplayedSomeText, u"displayed $(count)/$(allCount) images", &count, &all);
}

std::u16string ImageListModel::summaryText(std::size_t selectedImages)
{
    if (selectedImages == 0)
        return {};
    if (selectedImages == 1)
        return formatCounts(kSelectedOneText, u"selected 1 image\n", nullptr, nullptr);
    // The template takes a 32-bit count, so larger selections are capped instead of wrapping
    // round.
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(selectedImages, 0xFFFFFFFFu));
    return formatCounts(kSelectedManyText, u"selected $(count) images\n", &count, nullptr);
}

} // namespace vm
