/*
 * Turns the box orientation tables into answers about an ortho direction, changes the choice
 * undoably and derives the raster size from the box. The axis and type helpers are pure lookups on
 * the tables passed in. The command exchanges its stored pair with the widget's through
 * IOrthoDirectionSelection. postOrthoSizeUpdate reads the pixel size from the settings store,
 * writes the pixel counts back and then announces the store's change.
 */
#include "applications/ui/panels/ortho_direction.h"

#include "applications/app/context/setting_announcement.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/ortho_view_frame.h"

#include <cmath>

namespace vm {

namespace {

constexpr float kDefaultPixelSize = 0.05f;
constexpr std::uint32_t kMaxPixelCount = 1000000;

// Invoke, Undo and Redo share one swap. With (5, 0) stored and (21, 1) in the widget, Invoke
// leaves (5, 0) in the widget and (21, 1) here; Undo swaps them back, and Redo swaps again.
class SetOrthoProjectionSelectionCommand final : public UndoableCommandObject<SetOrthoProjectionSelectionCommand> {
public:
    HRESULT init(IOrthoDirectionSelection* selection, std::uint32_t direction, std::uint32_t mode, IRenderer* renderer)
    {
        if (!selection)
            return E_INVALIDARG;
        selection_.retain(selection);
        renderer_.retain(renderer);
        direction_ = direction;
        mode_ = mode;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return swap(); }
    HRESULT Undo() override { return swap(); }
    HRESULT Redo() override { return swap(); }
    HRESULT GetName(IString** out) override { return createStaticString(out, kSetOrthoProjectionSelectionName); }

private:
    friend class ComObject<SetOrthoProjectionSelectionCommand, IUndoableCommand>;
    ~SetOrthoProjectionSelectionCommand() override = default;

    // Applies the stored pair and keeps the one it replaced.
    HRESULT swap()
    {
        if (renderer_)
            (void)renderer_->markChanged();
        // The widget's pair has to be read before setSelection overwrites it. The members change
        // only after that call succeeds, so a failed run keeps the pair it was meant to apply.
        const std::uint32_t direction = selection_->getSideCornerIndex();
        const std::uint32_t mode = selection_->getSelectionMode();
        VM_RETURN_IF_FAILED(selection_->setSelection(direction_, mode_));
        direction_ = direction;
        mode_ = mode;
        return S_OK;
    }

    Holder<IOrthoDirectionSelection> selection_;
    Holder<IRenderer> renderer_;
    std::uint32_t direction_ = kDefaultOrthoDirection;
    std::uint32_t mode_ = kOrthoTypeArbitrary;
};

std::uint32_t orientationCode(const BoxTables& tables, std::uint32_t direction, std::uint32_t which)
{
    // The direction wraps at 24, so 25 reads row 1. `which` is not checked and must be 0 or 1 for
    // the image axes or 2 for the looking code.
    return tables.orientations[direction % kOrthoDirectionCount][which];
}

} // namespace

std::uint32_t orthoHorizontalAxis(const BoxTables& tables, std::uint32_t direction)
{
    return tables.axisOfCode[orientationCode(tables, direction, 0) % 6];
}

std::uint32_t orthoVerticalAxis(const BoxTables& tables, std::uint32_t direction)
{
    return tables.axisOfCode[orientationCode(tables, direction, 1) % 6];
}

bool isVerticalOrthoDirection(const BoxTables& tables, std::uint32_t direction)
{
    const std::uint32_t looking = orientationCode(tables, direction, 2);
    return looking == 4 || looking == 5;
}

std::uint32_t orthoDirectionForType(const BoxTables& tables, std::uint32_t direction, std::uint32_t type)
{
    const bool vertical = isVerticalOrthoDirection(tables, direction);
    if (type == kOrthoTypeTop || type == kOrthoTypeMap)
        return vertical ? direction : kDefaultOrthoDirection;
    if (type == kOrthoTypeSide)
        return vertical ? kDefaultSideOrthoDirection : direction;
    // Arbitrary and unknown types both end here and keep the direction.
    return direction;
}

HRESULT createOrthoSelectionCommandFor(IUndoableCommand** out, IOrthoDirectionSelection* selection,
                                       std::uint32_t direction, std::uint32_t mode, IRenderer* renderer)
{
    return createObject<IUndoableCommand, SetOrthoProjectionSelectionCommand>(out, selection, direction, mode,
                                                                              renderer);
}

std::uint32_t orthoPixelCount(float extent, float pixelSize)
{
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // sizes.
    if (!(pixelSize > 0.0f) || !std::isfinite(pixelSize) || !std::isfinite(extent))
        return 0;
    const float count = std::trunc(extent / pixelSize);
    // An extent of 12.34 at 0.05 gives 246.8 and so 246 pixels; 0.02 gives 0.4, which truncates to
    // 0 and is raised to 1. Negative extents end up as 1 too.
    if (!(count >= 1.0f))
        return 1;
    // Clamped before the cast, because converting a float too large for the integer type is
    // undefined. This also catches a quotient that overflowed to infinity.
    if (count >= float(kMaxPixelCount))
        return kMaxPixelCount;
    return std::uint32_t(count);
}

HRESULT postOrthoSizeUpdate(const AppServices& services, IPropertySet* store, float extH, float extV)
{
    if (!store)
        return E_INVALIDARG;
    const float pixelSize = store->GetFloat(kOrthoPixelSizeKey, kDefaultPixelSize);
    const std::uint32_t width = orthoPixelCount(extH, pixelSize);
    const std::uint32_t height = orthoPixelCount(extV, pixelSize);
    // Both counts must be usable before either is written, so the store is not given a new width
    // beside an old height because of a bad extent. The change is posted even when nothing was
    // written.
    if (width != 0 && height != 0) {
        VM_RETURN_IF_FAILED(store->SetUInt32(kOrthoWidthKey, width));
        VM_RETURN_IF_FAILED(store->SetUInt32(kOrthoHeightKey, height));
    }
    return postSettingsStoreChanged(services, store);
}

} // namespace vm
