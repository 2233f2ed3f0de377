// The interfaces by which the context's member objects and the tool stacks'
// input handlers identify themselves. Their operations arrive with the
// subsystems that drive them (input routing, view overlays, cursors, the
// render scene, the project document); until then the interfaces carry
// only the three common operations, which is all the context needs to hold,
// query and release them.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/document/controlpoints/control_point_store.h"

namespace vm {

// What a handler list of a navigation host holds.
struct IInputHandler : IUnknown {
    static constexpr IID IID_ = makeGuid("77156B7B-A728-4B4C-B34E-3E676DF97BF9");
};

// The identity of the views' drag-out handler: nothing beyond the common
// three.
struct IDragOutHandler : IUnknown {
    static constexpr IID IID_ = makeGuid("062EAE99-ACFD-43B6-AB5F-62534E08F893");
};

// The identity of the 2-D views' lens-distortion overlay.
struct ILensDistortionOverlay : IUnknown {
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

// --- Members of the application context ---

// The tile service that loads and makes the inputs' tile pyramids.
struct ITileService : IUnknown {
    static constexpr IID IID_ = makeGuid("35E43A5D-CDF3-4BC1-A9C9-C2D6525E1375");
};

// The status window at the foot of the main window.
struct IStatusWindow : IUnknown {
    static constexpr IID IID_ = makeGuid("435A3B3A-6CA8-4AF9-8C70-387E2C5A1C0D");
};

// The registry of the program's services (model upload among them).
struct IServiceRegistry : IUnknown {
    static constexpr IID IID_ = makeGuid("41E95D15-51A1-4757-A318-14C7102BFB9F");
};

// The renderer of the render scene.
struct IRenderer : IUnknown {
    static constexpr IID IID_ = makeGuid("61C412D7-E83E-4AD9-A6A8-8177465439AD");
};

// The pivot of the 3-D views, made over the selection holder.
struct IPivot : IUnknown {
    static constexpr IID IID_ = makeGuid("D69931A3-5B49-4FFB-B3FE-33FF35FB43BF");
};

// A 3-D tool stack's navigation host: it holds the stack's handler lists.
struct INavigationHost : IUnknown {
    static constexpr IID IID_ = makeGuid("657637B9-BEEB-4B09-9032-5BFCFDE54545");
};

// The 3-D tool host that both tool stacks share: widgets and tools.
struct IToolHost : IUnknown {
    static constexpr IID IID_ = makeGuid("70434FD5-4415-4881-B4F4-6D45242FAB3D");
};

// The project document's root: the control-point store and the entities.
struct IDocumentRoot : IUnknown {
    static constexpr IID IID_ = makeGuid("CCB383EE-9A12-4DBC-8230-4AE0D027D843");
};

} // namespace vm
