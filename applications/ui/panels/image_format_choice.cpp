/*
 * Keeps an image format index and a pixel format index in a property store in step with the
 * encoder lists. `fill` loads the lists and settles both keys, and must come first. After that the
 * store alone holds the choice: lookups read it afresh, so an edit by the dialog counts at once.
 * `onKeyChanged` has to follow each edit, so that the pixel index suits the new image format and
 * the user's last choice is remembered.
 */
#include "applications/ui/panels/image_format_choice.h"

#include "applications/app/context/application_context.h"
#include "applications/app/exports/calibration_export_settings.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"

namespace vm {

namespace {

// Stops at the first zero or at the capacity, so a field filled to its last character is not
// overrun. The view points into the record and is valid only as long as the record is.
std::u16string_view fieldText(const char16_t* field, std::size_t capacity)
{
    std::size_t n = 0;
    while (n < capacity && field[n])
        ++n;
    return {field, n};
}

template <std::size_t N>
std::u16string_view fieldText(const char16_t (&field)[N])
{
    return fieldText(field, N);
}

// The missing mark -1 is never in a list, and nothing is in an empty one.
bool inList(std::int32_t index, std::size_t count) { return index >= 0 && static_cast<std::size_t>(index) < count; }

} // namespace

ImageFormatChoiceServices ImageFormatChoiceServices::of(const AppServices& services)
{
    ImageFormatChoiceServices out;
    // Without settings the user store stays null; pixel formats are then neither recalled nor
    // remembered. `lists` keeps its platform defaults.
    if (services.settings)
        out.userSettings.retain(services.settings->userSettings());
    out.events = services.events;
    return out;
}

// For example, "tex" and "png" give "tex_png_lstUsedPixFVal"; a null part counts as empty. The
// result is a stored key, so a change to its form loses what users' stores already remember.
std::u16string rememberedPixelFormatKey(const char16_t* imageKey, const char16_t* extension)
{
    std::u16string key(imageKey ? imageKey : u"");
    key += u'_';
    key += extension ? extension : u"";
    key += u"_lstUsedPixFVal";
    return key;
}

HRESULT ImageFormatChoice::fill(IPropertySet* store, const char16_t* imageKey, const char16_t* pixelKey, bool keysOnly)
{
    if (!store || !imageKey || !pixelKey)
        return E_INVALIDARG;
    // The old lists are dropped before new ones are read, so a fill that fails later leaves no
    // formats that belong to the previous call.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        store_.retain(store);
        imageKey_ = imageKey;
        pixelKey_ = pixelKey;
        formats_.clear();
        return S_OK;
    }));
    // With no lists loaded nothing counts as chosen: the texts read "undefined",
    // `getChosenFormats` fails, and the two keys are left as they are.
    if (keysOnly)
        return S_OK;
    GrowableArray<ImageEncoderEntry> encoders;
    VM_RETURN_IF_FAILED(services_.lists.encoders(encoders));
    // Gathered in a local list and moved over at the end, so a failure at the third encoder
    // doesn't leave the first two as if they were the full list.
    std::vector<Format> formats;
    for (std::uint64_t i = 0; i < encoders.size(); ++i) {
        GrowableArray<PixelFormatEntry> pixels;
        VM_RETURN_IF_FAILED(services_.lists.pixelFormats(encoders[i].container, pixels));
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            Format& format = formats.emplace_back();
            format.record = encoders[i];
            bool found = false;
            for (std::uint64_t p = 0; p < pixels.size(); ++p) {
                format.pixels.push_back(pixels[p]);
                // The first match wins: if entries 1 and 2 are both 32-bit BGRA, the default is 1.
                // Without a match it stays 0, the first entry.
                if (!found && pixels[p].format == kBgra32PixelFormat) {
                    format.defaultPixel = static_cast<std::uint32_t>(p);
                    found = true;
                }
            }
            return S_OK;
        }));
    }
    formats_ = std::move(formats);
    return settleKeys();
}

std::uint32_t ImageFormatChoice::defaultPixelIndex(std::size_t format) const
{
    return format < formats_.size() ? formats_[format].defaultPixel : 0;
}

// The number returned is not checked against the list; the caller does that. `formats_` must
// already be filled, or an extension text can't be found.
std::int32_t ImageFormatChoice::storedImageIndex() const
{
    if (!store_ || !store_->Contains(imageKey_.c_str()))
        return -1;
    const PropertyValue* value = store_->FindValue(imageKey_.c_str());
    // A key without a value counts as unset, as the grid shows it.
    if (!value || value->type == PropertyValueType::Void)
        return -1;
    if (value->type == PropertyValueType::Text) {
        // A settings file may name the format by its extension.
        const char16_t* text = store_->GetString(imageKey_.c_str(), u"");
        const std::u16string_view named(text ? text : u"");
        if (named.empty())
            return -1;
        // The first character decides. "jpg" is looked up among the extensions and gives -1 if no
        // encoder has it; text such as "3" or "-1" goes on to be read as a number below.
        if (!(named[0] >= u'0' && named[0] <= u'9') && named[0] != u'-') {
            for (std::size_t i = 0; i < formats_.size(); ++i)
                if (sameImageExtension(fieldText(formats_[i].record.extension), named))
                    return static_cast<std::int32_t>(i);
            return -1;
        }
    }
    return store_->GetInt32(imageKey_.c_str(), -1);
}

HRESULT ImageFormatChoice::settleKeys()
{
    std::int32_t image = storedImageIndex();
    // Tells a stored number from a stored text, which has to be rewritten even when it names a
    // known format.
    const bool storedAsIndex = image >= 0 && store_->FindValue(imageKey_.c_str()) &&
                               store_->FindValue(imageKey_.c_str())->type != PropertyValueType::Text;
    // The pixel index is replaced along with the image index, since it counted within another
    // encoder's list. With five formats, a stored 9 and "png" at 2, the keys become 2 and the
    // default pixel of format 2.
    if (!inList(image, formats_.size())) {
        image = -1;
        for (std::size_t i = 0; i < formats_.size() && image < 0; ++i)
            if (fieldText(formats_[i].record.extension) == u"png")
                image = static_cast<std::int32_t>(i);
        if (image < 0)
            return S_OK;
        VM_RETURN_IF_FAILED(store_->SetUInt32(imageKey_.c_str(), static_cast<std::uint32_t>(image)));
        return store_->SetUInt32(pixelKey_.c_str(), formats_[static_cast<std::size_t>(image)].defaultPixel);
    }
    // `chosenFormat` reads the key as a number only, so an extension such as "jpg" must be
    // replaced by its index here.
    if (!storedAsIndex)
        VM_RETURN_IF_FAILED(store_->SetUInt32(imageKey_.c_str(), static_cast<std::uint32_t>(image)));
    const Format& format = formats_[static_cast<std::size_t>(image)];
    // A pixel index that fits the format is kept, so filling again doesn't undo the user's choice.
    const std::int32_t pixel = store_->GetInt32(pixelKey_.c_str(), -1);
    if (!store_->Contains(pixelKey_.c_str()) || !inList(pixel, format.pixels.size()))
        return store_->SetUInt32(pixelKey_.c_str(), format.defaultPixel);
    return S_OK;
}

// The pointer leads into `formats_` and is no longer valid after the next `fill`.
const ImageFormatChoice::Format* ImageFormatChoice::chosenFormat() const
{
    if (!store_)
        return nullptr;
    const std::int32_t image = store_->GetInt32(imageKey_.c_str(), -1);
    return inList(image, formats_.size()) ? &formats_[static_cast<std::size_t>(image)] : nullptr;
}

const PixelFormatEntry* ImageFormatChoice::chosenPixel() const
{
    const Format* format = chosenFormat();
    if (!format)
        return nullptr;
    // `store_` can't be null here, as `chosenFormat` would have returned null.
    const std::int32_t pixel = store_->GetInt32(pixelKey_.c_str(), -1);
    return inList(pixel, format->pixels.size()) ? &format->pixels[static_cast<std::size_t>(pixel)] : nullptr;
}

HRESULT ImageFormatChoice::onKeyChanged(const char16_t* key)
{
    if (!key || !store_ || imageKey_.empty())
        return S_FALSE;
    const std::u16string_view changed(key);
    // The store already holds the new value when this is called, so this is the newly chosen
    // format, not the one before.
    const Format* format = chosenFormat();
    if (changed == imageKey_) {
        if (!format)
            return S_FALSE;
        std::u16string remembered;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            remembered = rememberedPixelFormatKey(imageKey_.c_str(), format->record.extension);
            return S_OK;
        }));
        std::int32_t pixel = static_cast<std::int32_t>(format->defaultPixel);
        if (services_.userSettings)
            pixel = services_.userSettings->GetInt32(remembered.c_str(), pixel);
        // A remembered index from another encoder list is not trusted.
        if (!inList(pixel, format->pixels.size()))
            pixel = static_cast<std::int32_t>(format->defaultPixel);
        // Written before the broadcast, so a listener that reads the store finds the new index. If
        // the event leads back here with the pixel key, the branch below just remembers the index
        // and announces nothing, so the two can't call each other endlessly.
        VM_RETURN_IF_FAILED(store_->SetUInt32(pixelKey_.c_str(), static_cast<std::uint32_t>(pixel)));
        if (services_.events) {
            SettingChange change{store_.get(), pixelKey_.c_str()};
            services_.events->broadcastAppEvent(kAppEventSettingChanged, &change);
        }
        return S_OK;
    }
    if (changed == pixelKey_) {
        if (!format || !services_.userSettings)
            return S_FALSE;
        const std::int32_t pixel = store_->GetInt32(pixelKey_.c_str(), 0);
        if (!inList(pixel, format->pixels.size()))
            return S_FALSE;
        std::u16string remembered;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            remembered = rememberedPixelFormatKey(imageKey_.c_str(), format->record.extension);
            return S_OK;
        }));
        return services_.userSettings->SetInt32(remembered.c_str(), pixel);
    }
    return S_FALSE;
}

HRESULT ImageFormatChoice::getChosenFormats(ImageEncoderEntry& image, PixelFormatEntry& pixel) const
{
    // Both lookups come before the outputs are touched, so on failure the caller's records are
    // unchanged.
    const Format* format = chosenFormat();
    const PixelFormatEntry* chosen = chosenPixel();
    if (!format || !chosen)
        return E_UNEXPECTED;
    image = format->record;
    pixel = *chosen;
    return S_OK;
}

std::u16string ImageFormatChoice::chosenExtension() const
{
    const Format* format = chosenFormat();
    // Returns a copy, so the text outlives a later `fill`.
    return std::u16string(format ? fieldText(format->record.extension) : kUndefinedFormatText);
}

std::u16string ImageFormatChoice::chosenDescription() const
{
    const Format* format = chosenFormat();
    return std::u16string(format ? fieldText(format->record.description) : kUndefinedFormatText);
}

std::u16string ImageFormatChoice::chosenPixelFormatName() const
{
    const PixelFormatEntry* pixel = chosenPixel();
    return std::u16string(pixel ? fieldText(pixel->name) : kUndefinedFormatText);
}

HRESULT ImageFormatChoice::onRowQuery(RowQuery& query) const
{
    if (!query.key || imageKey_.empty())
        return S_FALSE;
    const std::u16string_view key(query.key);
    const bool image = key == imageKey_;
    if (!image && key != pixelKey_)
        return S_FALSE;
    if (query.kind == kRowQueryValueText)
        return answerRowQueryText(query, (image ? chosenDescription() : chosenPixelFormatName()).c_str());
    if (query.kind != kRowQueryFillChoices)
        return S_FALSE;
    // `result` is an untyped pointer, and the query kind alone says what it is. For this kind the
    // sender must have stored an IComboFiller pointer there.
    auto* filler = static_cast<IComboFiller*>(query.result);
    if (!filler)
        return E_POINTER;
    std::u16string text;
    if (image) {
        for (std::size_t i = 0; i < formats_.size(); ++i) {
            VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                // Copied into a string first, because `addItem` takes a bare pointer and the field
                // itself may lack a closing zero.
                text = fieldText(formats_[i].record.description);
                return S_OK;
            }));
            // The item's value is the index in `formats_`, the same number the image key stores.
            VM_RETURN_IF_FAILED(filler->addItem(text.c_str(), static_cast<std::int32_t>(i)));
        }
        return S_OK;
    }
    const Format* format = chosenFormat();
    // With no image format chosen the pixel list is simply empty, which is not an error.
    if (!format)
        return S_OK;
    for (std::size_t i = 0; i < format->pixels.size(); ++i) {
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            text = fieldText(format->pixels[i].name);
            return S_OK;
        }));
        VM_RETURN_IF_FAILED(filler->addItem(text.c_str(), static_cast<std::int32_t>(i)));
    }
    return S_OK;
}

} // namespace vm
