#include "applications/app/context/image_view_registry.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/render/scene/view_input.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace vm {
namespace {

bool overlapsHorizontally(const ImageViewRect& a, const ImageViewRect& b)
{
    return b.left < a.right && a.left < b.right;
}
bool overlapsVertically(const ImageViewRect& a, const ImageViewRect& b) { return b.top < a.bottom && a.top < b.bottom; }
bool near(std::int32_t a, std::int32_t b) { return std::llabs(std::int64_t(a) - b) < kAdjacentViewGap; }

// The sides of `self` on which `other` touches it: bit n for side n.
unsigned touchingSides(const ImageViewRect& self, const ImageViewRect& other)
{
    unsigned sides = 0;
    if (overlapsHorizontally(self, other)) {
        if (near(self.top, other.bottom))
            sides |= 1u << ImageViewSide::Above;
        if (near(self.bottom, other.top))
            sides |= 1u << ImageViewSide::Below;
    } else if (overlapsVertically(self, other)) {
        if (near(self.left, other.right))
            sides |= 1u << ImageViewSide::Left;
        if (near(self.right, other.left))
            sides |= 1u << ImageViewSide::Right;
    }
    return sides;
}

void invalidateWindow(IUnknown* window)
{
    if (IViewWindow* view = borrowInterface<IViewWindow>(window))
        (void)view->invalidateView(false);
}

std::int32_t shifted(std::int32_t value, std::int32_t by)
{
    const std::int64_t sum = std::int64_t(value) + by;
    if (sum > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (sum < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(sum);
}

class ImageViewRegistry final : public ComObject<ImageViewRegistry, IImageViewRegistry> {
public:
    HRESULT init(ImageViewOverlayLists* lists)
    {
        lists_ = lists;
        return S_OK;
    }

    void invalidateImageViews() override
    {
        for (const ImageViewContext& entry : entries_)
            if (entry.provider)
                invalidateWindow(entry.window);
    }

    void refreshImageViews() override
    {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            refresh(static_cast<std::int32_t>(i));
    }

    void invalidateAdjacentViews(std::int32_t index) override
    {
        if (!isEntry(index))
            return;
        const ImageViewContext self = entries_[index];
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const ImageViewContext& other = entries_[i];
            if (std::int32_t(i) == index || !isNeighbourCandidate(self, other))
                continue;
            if (touchingSides(self.rect, other.rect) != 0)
                invalidateWindow(other.window);
        }
    }

    HRESULT registerImageView(std::int32_t* index, IUnknown* window, IImageViewStateProvider* provider,
                              std::int32_t registrationValue) override
    {
        if (!index)
            return E_POINTER;
        *index = -1;
        if (!window || !provider)
            return E_INVALIDARG;
        std::size_t slot = 0;
        while (slot < entries_.size() && entries_[slot].window)
            ++slot;
        const bool reused = slot < entries_.size();
        if (!reused) {
            if (entries_.size() >= std::size_t(std::numeric_limits<std::int32_t>::max()))
                return E_OUTOFMEMORY;
            VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                entries_.emplace_back();
                return S_OK;
            }));
        }
        ImageViewContext& entry = entries_[slot];
        entry = ImageViewContext{};
        entry.window = window;
        entry.provider = provider;
        entry.registrationValue = registrationValue;
        *index = static_cast<std::int32_t>(slot);
        refresh(*index);
        if (reused)
            tellListeners(kImageViewRegistered, index);
        return S_OK;
    }

    HRESULT unregisterImageView(std::int32_t index) override
    {
        if (!isEntry(index) || !entries_[index].window)
            return E_INVALIDARG;
        ImageViewContext& entry = entries_[index];
        entry.window = nullptr;
        entry.provider = nullptr;
        entry.viewKind = -1;
        entry.imageIndex = -1;
        tellListeners(kImageViewUnregistered, &index);
        return S_OK;
    }

    HRESULT addRegistryListener(IImageViewOverlayDrawer* listener) override
    {
        if (!listener)
            return E_INVALIDARG;
        return answerOutOfMemory([&] {
            listeners_.emplace_back(listener);
            return S_OK;
        });
    }

    bool removeRegistryListener(const IID& key) override
    {
        for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
            Holder<IUnknown> answer;
            if (SUCCEEDED((*it)->QueryInterface(key, reinterpret_cast<void**>(answer.put())))) {
                // Released after it left the array: its release may call back.
                Holder<IImageViewOverlayDrawer> removed = std::move(*it);
                listeners_.erase(it);
                return true;
            }
        }
        return false;
    }

    HRESULT updateImageView(std::int32_t index, const ImageViewContext& state) override;
    HRESULT paintViewOverlays(std::int32_t index, ImageDrawContext* paint) override;
    void onRegistryAppEvent(std::uint32_t code, void* data) override;

    std::uint32_t getViewDisplayFlags() override { return flags_; }
    void setViewDisplayFlags(std::uint32_t flags) override
    {
        if (flags == flags_)
            return;
        flags_ = flags;
        invalidateImageViews();
    }

    std::int32_t getImageViewCount() override { return static_cast<std::int32_t>(entries_.size()); }

    HRESULT getImageViewEntry(std::int32_t index, ImageViewContext* out) override
    {
        if (!out)
            return E_POINTER;
        if (!isEntry(index))
            return E_INVALIDARG;
        *out = entries_[index];
        return S_OK;
    }

private:
    bool isEntry(std::int32_t index) const { return index >= 0 && std::size_t(index) < entries_.size(); }

    // A view that may be drawn between or repainted as a neighbour of
    // `self`: another open window that shows an image.
    static bool isNeighbourCandidate(const ImageViewContext& self, const ImageViewContext& other)
    {
        return other.window && other.window != self.window && other.imageIndex >= 0;
    }

    void refresh(std::int32_t index)
    {
        IImageViewStateProvider* provider = entries_[index].provider;
        if (!provider)
            return;
        ImageViewContext state;
        if (FAILED(provider->getImageViewState(&state)))
            return;
        if (state.subKind == kDashboardViewSubKind)
            (void)provider->selectDashboardItem(entries_[index].registrationValue);
        (void)updateImageView(index, state);
    }

    // Listeners may change the registry while they are told: the call goes
    // to those held when it began.
    void tellListeners(std::uint32_t code, std::int32_t* index)
    {
        const std::vector<Holder<IImageViewOverlayDrawer>> listeners = listeners_;
        bool repaint = false;
        for (const auto& listener : listeners) {
            bool wants = false;
            (void)listener->onEvent(code, index, &wants);
            repaint = repaint || wants;
        }
        if (repaint)
            invalidateImageViews();
    }

    HRESULT overlays(int list, std::vector<Holder<IImageViewOverlayDrawer>>* out)
    {
        out->clear();
        return lists_ ? lists_->getOverlays(list, out) : S_OK;
    }

    void drawBetween(const ImageViewContext& self, const ImageViewContext& other, std::int32_t side,
                     ImageDrawContext* paint, const std::vector<Holder<IImageViewOverlayDrawer>>& listOverlays)
    {
        for (const auto& listener : listeners_)
            (void)listener->drawPairOverlay(self, other, side, paint);
        for (const auto& overlay : listOverlays)
            (void)overlay->drawPairOverlay(self, other, side, paint);
    }

    std::uint32_t flags_ = 0;
    std::vector<ImageViewContext> entries_;
    std::vector<Holder<IImageViewOverlayDrawer>> listeners_;
    ImageViewOverlayLists* lists_ = nullptr;
};

HRESULT ImageViewRegistry::updateImageView(std::int32_t index, const ImageViewContext& state)
{
    if (!isEntry(index) || !entries_[index].provider)
        return E_INVALIDARG;
    ImageViewContext& entry = entries_[index];
    const CursorPosition offset = entry.provider->clientToScreen({state.rect.left, state.rect.top});
    entry.subKind = state.subKind;
    entry.imageIndex = state.imageIndex;
    entry.imageKey = state.imageKey;
    entry.imageValueA = state.imageValueA;
    entry.imageValueB = state.imageValueB;
    entry.viewKind = state.viewKind;
    entry.rect = {shifted(state.rect.left, offset.x), shifted(state.rect.top, offset.y),
                  shifted(state.rect.right, offset.x), shifted(state.rect.bottom, offset.y)};
    entry.viewValue = state.viewValue;
    for (int i = 0; i < 6; ++i)
        entry.affine[i] = state.affine[i];
    entry.scale = state.scale;
    entry.translateX = state.translateX + offset.x;
    entry.translateY = state.translateY + offset.y;
    composeSimilarity2D(entry.affine, entry.scale, entry.translateX, entry.translateY, entry.matrix);
    (void)invertAffine2D(entry.matrix, entry.inverse);
    return S_OK;
}

HRESULT ImageViewRegistry::paintViewOverlays(std::int32_t index, ImageDrawContext* paint)
{
    if (!isEntry(index))
        return E_INVALIDARG;
    std::vector<Holder<IImageViewOverlayDrawer>> listOverlays;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] { return overlays(0, &listOverlays); }));
    // Copies: a drawer may register or unregister a view meanwhile.
    const ImageViewContext self = entries_[index];
    const std::vector<ImageViewContext> entries = entries_;
    for (const ImageViewContext& other : entries) {
        if (!isNeighbourCandidate(self, other))
            continue;
        const unsigned sides = touchingSides(self.rect, other.rect);
        for (std::int32_t side :
             {ImageViewSide::Above, ImageViewSide::Below, ImageViewSide::Left, ImageViewSide::Right})
            if (sides & (1u << side))
                drawBetween(self, other, side, paint, listOverlays);
    }
    for (const auto& overlay : listOverlays)
        (void)overlay->drawImageOverlay(self, paint);
    for (const auto& listener : listeners_)
        (void)listener->drawImageOverlay(self, paint);
    return S_OK;
}

void ImageViewRegistry::onRegistryAppEvent(std::uint32_t code, void* data)
{
    std::vector<Holder<IImageViewOverlayDrawer>> first;
    std::vector<Holder<IImageViewOverlayDrawer>> second;
    if (FAILED(answerOutOfMemory([&] { return overlays(0, &first); })))
        first.clear();
    if (FAILED(answerOutOfMemory([&] { return overlays(1, &second); })))
        second.clear();
    const std::vector<Holder<IImageViewOverlayDrawer>> listeners = listeners_;
    bool repaint = false;
    auto ask = [&](IImageViewOverlayDrawer* overlay) {
        bool wants = false;
        (void)overlay->onEvent(code, data, &wants);
        repaint = repaint || wants;
    };
    for (const auto& listener : listeners)
        ask(listener.get());
    for (auto it = first.rbegin(); it != first.rend(); ++it)
        ask(it->get());
    for (const auto& overlay : second)
        ask(overlay.get());
    if (repaint)
        invalidateImageViews();
}

} // namespace

void composeSimilarity2D(const double affine[6], double scale, double tx, double ty, double out[6])
{
    for (int i = 0; i < 6; ++i)
        out[i] = scale * affine[i];
    out[4] += tx;
    out[5] += ty;
}

bool invertAffine2D(const double m[6], double out[6])
{
    // Row vectors: (x, y) -> (a x + c y + tx, b x + d y + ty).
    const double det = m[0] * m[3] - m[1] * m[2];
    if (det == 0.0 || !std::isfinite(det)) {
        const double identity[6] = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
        for (int i = 0; i < 6; ++i)
            out[i] = identity[i];
        return false;
    }
    out[0] = m[3] / det;
    out[1] = -m[1] / det;
    out[2] = -m[2] / det;
    out[3] = m[0] / det;
    out[4] = -(m[4] * out[0] + m[5] * out[2]);
    out[5] = -(m[4] * out[1] + m[5] * out[3]);
    return true;
}

HRESULT createImageViewRegistry(IImageViewRegistry** out, ImageViewOverlayLists* lists)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IImageViewRegistry, ImageViewRegistry>(out, lists);
}

} // namespace vm
