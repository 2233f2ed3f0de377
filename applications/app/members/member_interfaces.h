// The interfaces by which the context's member objects and the tool stacks'
// input handlers identify themselves. Their operations arrive with the
// subsystems that drive them (input routing, view overlays, cursors); until
// then the interfaces carry only the three common operations, which is all
// the context needs to hold, query and release them.
#pragma once

#include "applications/core/base/object_model.h"

namespace vm {

// What a handler list of a navigation host holds.
struct IInputHandler : IUnknown {
    static constexpr IID IID_ = makeGuid("77156B7B-A728-4B4C-B34E-3E676DF97BF9");
};

// The identity of the first views handler: nothing beyond the common three.
struct IViewHandlerA : IUnknown {
    static constexpr IID IID_ = makeGuid("062EAE99-ACFD-43B6-AB5F-62534E08F893");
};

struct IViewHandlerB : IUnknown {
    static constexpr IID IID_ = makeGuid("36CA9D81-245D-4F59-B61A-CB6B6AB97230");
};

// Drawn over the image views by tools that show something there.
struct IImageViewOverlay : IUnknown {
    static constexpr IID IID_ = makeGuid("C787F511-DD47-4E8E-9ADD-2CFB28724116");
};

// Handlers and tools that choose the cursor while they are active.
struct ICursorProvider : IUnknown {
    static constexpr IID IID_ = makeGuid("48385CE4-A7D3-4C00-A46B-D45C45EA2463");
};

// The identity of the panels' and the model tools' handlers.
struct IPanelInputHandler : IUnknown {
    static constexpr IID IID_ = makeGuid("B3140E9E-D1FE-43B4-9847-E24214D524F6");
};

// The point-editing zoom handler bound to the per-user settings.
struct ISettingsBoundHandler : IUnknown {
    static constexpr IID IID_ = makeGuid("8E5AF2F2-9D5A-424D-9064-B572E697F971");
};

// A view context over one part of a selection.
struct IViewContext : IUnknown {
    static constexpr IID IID_ = makeGuid("5C9E74A0-9E46-418E-A789-13EB5B55A39D");
};

// The object a view shows, as the selection code asks for it.
struct IViewObject : IUnknown {
    static constexpr IID IID_ = makeGuid("63AE0CD2-9CA3-47D3-A293-23C47A031320");
};

} // namespace vm
