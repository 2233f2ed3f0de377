// The image file format and pixel format of export settings that write
// images (a model's textures, undistorted camera images), bound to two keys
// of a settings store. Both keys hold indices: the image format's into the
// platform's encoder list, the pixel format's into that encoder's pixel
// formats. The first "png" encoder with 32-bit BGRA pixels is proposed, and
// the pixel format last used with each image format is remembered in the
// per-user store under "<image key>_<extension>_lstUsedPixFVal".
//
// Stored indices come from settings files and older encoder lists, so a
// fill never trusts them: an image index outside the list counts as
// missing (the "png" proposal) and a pixel index outside its list becomes
// the format's default, both written back, so the dialog never shows
// "undefined" for a choice it could make itself.
//
// Threads: the user-interface thread (the dialog's row events).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/properties/property_set.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vm {

// What a choice shows for an index outside its list.
inline constexpr char16_t kUndefinedFormatText[] = u"undefined";

// Where the encoder lists come from (the platform's unless a test says
// otherwise).
struct ImageEncoderLists {
    std::function<HRESULT(GrowableArray<ImageEncoderEntry>&)> encoders = listImageEncoders;
    std::function<HRESULT(const GUID&, GrowableArray<PixelFormatEntry>&)> pixelFormats = listEncoderPixelFormats;
};

// The per-user store the remembered pixel formats live in and the
// broadcast that announces a pixel format set on an image format change
// (may be null: nothing is announced).
struct ImageFormatChoiceServices {
    Holder<IPropertySet> userSettings;
    Holder<IAppEvents> events;
    ImageEncoderLists lists;

    // The user store and the broadcast of the application's services.
    static ImageFormatChoiceServices of(const AppServices& services);
};

// The per-user key remembering the pixel format of one image format.
std::u16string rememberedPixelFormatKey(const char16_t* imageKey, const char16_t* extension);

class ImageFormatChoice {
public:
    ImageFormatChoice() = default;
    explicit ImageFormatChoice(ImageFormatChoiceServices services) : services_(std::move(services)) {}

    // Keeps the store and the keys; unless `keysOnly`, reads the lists
    // and settles the two keys (the proposal for a missing or stale image
    // index, the format's default for a stale pixel index; written as
    // uint32). Without a "png" encoder a missing image index stays
    // missing. A failing list read ends the fill with its code.
    HRESULT fill(IPropertySet* store, const char16_t* imageKey, const char16_t* pixelKey, bool keysOnly);

    // Keeps the two keys in step after `key` changed: a new image format
    // gets its remembered pixel format (else its default), written and
    // announced (0x5500 for the store and the pixel key); a new pixel
    // format is remembered for the chosen image format. S_FALSE for other
    // keys and for an index outside its list (nothing written then).
    HRESULT onKeyChanged(const char16_t* key);

    // The chosen records; E_UNEXPECTED when either index is outside its
    // list.
    HRESULT getChosenFormats(ImageEncoderEntry& image, PixelFormatEntry& pixel) const;
    // Texts of the choice, "undefined" for an index outside its list.
    std::u16string chosenExtension() const;
    std::u16string chosenDescription() const;
    std::u16string chosenPixelFormatName() const;

    // The list values of the two rows (0x6000 data): the enumeration adds
    // every description, or every pixel format name of the chosen image
    // format, with its index; the current text is the chosen one's.
    // S_FALSE for another key or kind.
    HRESULT onRowQuery(RowQuery& query) const;

    const std::u16string& imageKey() const { return imageKey_; }
    const std::u16string& pixelKey() const { return pixelKey_; }
    std::size_t formatCount() const { return formats_.size(); }
    // The default pixel index of image format `format` (0 when unknown).
    std::uint32_t defaultPixelIndex(std::size_t format) const;

private:
    struct Format {
        ImageEncoderEntry record{};
        std::vector<PixelFormatEntry> pixels;
        std::uint32_t defaultPixel = 0;
    };

    // The stored image index, or -1 when missing; a stored extension text
    // ("jpg") is looked up.
    std::int32_t storedImageIndex() const;
    const Format* chosenFormat() const;
    const PixelFormatEntry* chosenPixel() const;
    HRESULT settleKeys();

    ImageFormatChoiceServices services_;
    Holder<IPropertySet> store_;
    std::u16string imageKey_;
    std::u16string pixelKey_;
    std::vector<Format> formats_;
};

} // namespace vm
