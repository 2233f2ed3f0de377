// What a hint box shows and who asks for one: the pages of a box, the
// provider that hands them out, and the data of the hint-box request
// (0x6101) that the main frame's hint manager answers.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"

#include <cstdint>
#include <functional>

namespace vm {

// The page resources: a hint box's page, a tooltip's page, the toast of a
// new notification.
inline constexpr std::uint32_t kHintBoxPage = 376;
inline constexpr std::uint32_t kTooltipPage = 379;
inline constexpr std::uint32_t kNotificationToastPage = 404;

// One page of a hint box. The texts are borrowed from the provider for as
// long as it lives; a null button text hides that element. Colours are
// 0xRRGGBB.
struct HintPage {
    const char16_t* title = nullptr;
    const char16_t* text = nullptr; // the program's own texts: a small HTML subset
    const char16_t* closeButton = nullptr; // "idClose"
    const char16_t* customButton = nullptr; // "idCustom"
    const char16_t* nextButton = nullptr; // "idNext"
    const char16_t* prevButton = nullptr; // "idPrev"
    const char16_t* checkBox = nullptr; // "idDontShowAgainBox"
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t backgroundColor = 0xFFFFFF;
    std::uint32_t textColor = 0x000000;
    std::uint32_t activeTextColor = 0xFFFFFF;
    std::uint32_t buttonColor = 0xFFFFFF;
    std::uint32_t activeButtonColor = 0x000000;
    std::uint32_t pageResource = kHintBoxPage;
    // Called when "idCustom" is clicked; may be empty.
    std::function<void()> customAction;
};

// Where on a box a mouse-down landed, for the provider's handler.
enum class HintBoxPart : std::int32_t { Title, Head, Text, Margin };

// The pages of one hint box and what the box asks of their owner.
struct IHintPageProvider : IUnknown {
    static constexpr IID IID_ = makeGuid("6E0F3D2A-8B14-4C55-9A27-31D5C4E8B7F0");

    virtual std::uint32_t getHintPageCount() = 0;
    // E_INVALIDARG past the end or for a null out.
    virtual HRESULT getHintPage(std::uint32_t index, HintPage* out) = 0;
    // The identifier under which "Don't show again" is remembered, with a
    // reference; null (S_FALSE) when the box is always shown.
    virtual HRESULT getHintIdentifier(IString** out) = 0;
    // A mouse-down on the box's title, head, text or margin: S_OK when the
    // provider handled it, a failure to let the box be dragged.
    virtual HRESULT onHintMouseDown(HintBoxPart part, std::int32_t x, std::int32_t y) = 0;
};

// The data of the hint-box request 0x6101: the provider (borrowed for the
// event), the offsets and their anchor flags (low four bits x, next four
// y), the box's kind (a box of the same kind is replaced) and how long it
// stays (0: until it is closed).
struct HintBoxRequest {
    IHintPageProvider* provider = nullptr;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t anchorFlags = 0;
    std::int32_t kind = 0;
    std::int32_t durationMs = 0;
};

// Anchor flags per axis.
inline constexpr std::uint32_t kAnchorNearEdge = 1; // offset from the left or top
inline constexpr std::uint32_t kAnchorThousandths = 2; // offset in thousandths of the size
inline constexpr std::uint32_t kAnchorFarEdge = 4; // offset is the gap to the right or bottom
inline constexpr std::uint32_t kAnchorAfterPoint = 8; // ten-thousandths, the box after the point
// Near-edge offsets on both axes.
inline constexpr std::int32_t kAnchorNearBoth = 0x11;

// The hint kinds the program uses: tooltips, and the toast of a new
// notification.
inline constexpr std::int32_t kHintKindTooltip = 1;
inline constexpr std::int32_t kHintKindNotificationToast = 47;

} // namespace vm
