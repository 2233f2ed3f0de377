/*
 * Turns a run's settings and cameras into a text key, reads and writes depth grids in the disk
 * cache under that key, and lets several threads share one loaded grid. The key digests its inputs
 * once at creation and afterwards only hands out its text. A store view pairs that key with a
 * cache and addresses each grid by view number. A pending slot pulls a grid through the source
 * interface, which the store view also implements, and publishes it to waiting readers. A slot's
 * `get` blocks until some `load` has ended, so a load has to be started by someone.
 */
#include "applications/mvs/depthmaps/depth_result_store.h"

#include "applications/core/base/string_object.h"
#include "platform/threading.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace vm {

namespace {

constexpr std::uint32_t kDigestMultipliers[4] = {12963745u, 7655u, 123235u, 111927641u};
// The store view's entries carry no kind of their own: the key tells them apart.
constexpr std::uint32_t kStoreViewKind = 0;

// The text is the GUID and identity, then 32 digits for the settings and 32 for the cameras, with
// no separator between the two digests. With identity 7 the head has 38 characters, so the whole
// text has 102 plus the terminator.
class DepthResultKey final : public ComObject<DepthResultKey, IGuidValue> {
public:
    HRESULT init(const GUID& guid, std::int32_t identity, std::int32_t quality, std::int32_t levelFactor,
                 ICameraImageSource* images)
    {
        if (!images)
            return E_INVALIDARG;
        StringHolder head;
        VM_RETURN_IF_FAILED(formatString(
            head, u"%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX-%i",
            static_cast<unsigned long>(guid.Data1), static_cast<unsigned short>(guid.Data2),
            static_cast<unsigned short>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
            guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7], identity));
        const std::uint64_t headLength = stringLength(head);
        // 64 digits and the terminator must still fit behind the head, because the digest writers
        // below do no bounds check of their own.
        if (headLength + 64 + 1 > kDepthResultKeyChars)
            return E_UNEXPECTED;
        std::memcpy(text_, stringText(head), headLength * sizeof(char16_t));

        DepthKeyDigest settings;
        settings.feed(&quality, 4);
        settings.feed(&levelFactor, 4);
        // Writes 33 characters. Its terminator lands at headLength + 32, where the camera digest
        // starts and overwrites it, so this call has to come before the camera one or the text
        // would end after the settings digits.
        settings.text(text_ + headLength);

        DepthKeyDigest cameras;
        const std::uint32_t count = images->GetCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            CameraDescription camera{};
            CameraUsage usage{};
            const auto index = static_cast<std::int32_t>(i);
            VM_RETURN_IF_FAILED(images->GetCameraDescription(index, nullptr, 1, &camera));
            VM_RETURN_IF_FAILED(images->GetCameraUsage(index, &usage));
            // Images that take no part add nothing to the digest, so changing their cameras leaves
            // the key and its stored results valid.
            if (usage.imageMeshing != 1 || usage.scanMeshing != 0)
                continue;
            // The index keeps apart sets with equal cameras at different places. Each image taking
            // part feeds 4 + 264 + 4 = 272 bytes, so the second one starts at digest position 272.
            cameras.feed(&i, 4);
            cameras.feed(&camera, sizeof camera);
            cameras.feed(&usage.depthMapDownscale, 4);
        }
        cameras.text(text_ + headLength + 32);
        return S_OK;
    }

    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override
    {
        std::uint64_t length = 0;
        while (text_[length] != 0)
            ++length;
        // `length` leaves out the terminator, hence the + 1; a buffer of exactly length + 1
        // characters is enough.
        if (!buffer || size < length + 1)
            return E_FAIL;
        std::memcpy(buffer, text_, (length + 1) * sizeof(char16_t));
        return S_OK;
    }

private:
    char16_t text_[kDepthResultKeyChars] = {};
};

class DepthResultStoreView final
    : public ComObject<DepthResultStoreView, IDepthResultStoreView, IDepthResultStoreAccess, IDepthResultSource> {
public:
    HRESULT init(IFileDiskCache* store, IGuidValue* key)
    {
        if (!store || !key)
            return E_INVALIDARG;
        store_ = Holder<IFileDiskCache>(store);
        key_ = Holder<IGuidValue>(key);
        return S_OK;
    }

    HRESULT getResult(std::uint32_t view, IRasterGrid** out) override
    {
        // The read sits in its own function so that its stream is released before the entry is
        // removed. The caller gets the read's error; the outcome of the removal is ignored.
        const HRESULT hr = readResult(view, out);
        if (FAILED(hr))
            removeResult(view);
        return hr;
    }

    HRESULT removeResult(std::uint32_t view) override
    {
        return store_->removeEntry(kStoreViewKind, key_.get(), view);
    }

    HRESULT saveResult(std::uint32_t view, IRasterGrid* result) override
    {
        if (!result)
            return E_POINTER;
        Holder<IStream> writer;
        VM_RETURN_IF_FAILED(store_->createEntryStream(kStoreViewKind, key_.get(), view, writer.put()));
        const HRESULT hr = result->writeRasterGrid(writer.get());
        if (FAILED(hr)) {
            // A half-written entry would be read again as a damaged result.
            writer = nullptr;
            store_->removeEntry(kStoreViewKind, key_.get(), view);
        }
        return hr;
    }

    HRESULT copyResultFrom(std::uint32_t view, IUnknown* other, std::uint32_t value) override
    {
        if (!other)
            return E_POINTER;
        Holder<IDepthResultStoreAccess> access;
        // The other object is asked for two interfaces: this one gives the store to compare, the
        // next one the key its entry is filed under.
        VM_RETURN_IF_FAILED(other->QueryInterface(iidOf<IDepthResultStoreAccess>(), reinterpret_cast<void**>(access.put())));
        Holder<IDepthResultStoreView> otherView;
        VM_RETURN_IF_FAILED(other->QueryInterface(iidOf<IDepthResultStoreView>(), reinterpret_cast<void**>(otherView.put())));
        Holder<IFileDiskCache> otherStore;
        VM_RETURN_IF_FAILED(access->getStore(otherStore.put()));
        // Both views must hold the same cache object, since the rename below runs inside one store
        // and could not reach an entry of another.
        if (otherStore.get() != store_.get())
            return E_INVALIDARG;
        return store_->renameEntry(kStoreViewKind, otherView->key(), view, kStoreViewKind, key_.get(), value, true);
    }

    bool hasResult(std::uint32_t view) override
    {
        // Only S_OK counts as present; another success code such as S_FALSE reads as absent.
        return store_->exists(kStoreViewKind, key_.get(), view) == S_OK;
    }

    IGuidValue* key() override { return key_.get(); }

    HRESULT getStore(IFileDiskCache** out) override { return getHeldInterface(store_.slot(), out); }

private:
    HRESULT readResult(std::uint32_t view, IRasterGrid** out)
    {
        Holder<IStream> stream;
        // Every failure to open becomes E_INVALIDARG, and this is tested before `out`, so a
        // missing entry is reported as such even without an output.
        if (FAILED(store_->openEntryStream(kStoreViewKind, key_.get(), view, stream.put())) || !stream)
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Holder<IRasterGrid> grid;
        VM_RETURN_IF_FAILED(readRasterGrid(grid.put(), stream.get()));
        if (!grid)
            return E_FAIL;
        *out = grid.detach();
        return S_OK;
    }

    Holder<IFileDiskCache> store_;
    Holder<IGuidValue> key_;
};

// `loaded_` guards `result_`: the grid is stored first and the flag set with release order, so a
// thread that sees the flag through the acquire load may use the grid without the lock.
class PendingResultSlot final : public ComObject<PendingResultSlot, IPendingResultSlot> {
public:
    ~PendingResultSlot() override { releaseInterface(result_); }

    bool isLoaded() override { return loaded_.load(std::memory_order_acquire); }

    // The lock is held during the whole read, so concurrent callers queue up behind the first.
    // Once it succeeds they return S_OK without looking at their own `index` or `source`.
    HRESULT load(std::uint32_t index, IDepthResultSource* source) override
    {
        if (isLoaded())
            return S_OK;
        std::lock_guard<CriticalSection> guard(lock_);
        // Checked again because another thread may have finished loading while this one waited for
        // the lock.
        if (isLoaded())
            return S_OK;
        // A null source takes the common path instead of returning early, so it too counts as an
        // ended attempt and wakes the waiters.
        HRESULT hr = source ? S_OK : E_POINTER;
        IRasterGrid* grid = nullptr;
        if (SUCCEEDED(hr))
            hr = source->getResult(index, &grid);
        if (SUCCEEDED(hr) && !grid)
            hr = E_FAIL;
        if (SUCCEEDED(hr))
            hr = grid->loadAllTiles();
        if (SUCCEEDED(hr)) {
            assignInterface(result_, grid);
            loaded_.store(true, std::memory_order_release);
        } else {
            // A failed attempt leaves nothing behind, so `get` never hands
            // out a grid whose samples were not brought in.
            releaseInterface(result_);
        }
        // Drops the local reference on both paths; after a success the slot keeps the grid alive
        // through `result_`.
        releaseInterface(grid);
        // Signalled after failures as well, otherwise readers would wait forever. It follows the
        // store to `loaded_`, so a reader woken by a successful load finds the flag set.
        done_.set();
        return hr;
    }

    HRESULT get(IRasterGrid** out) override
    {
        if (!isLoaded())
            done_.wait(kInfiniteWait);
        if (!out)
            return E_POINTER;
        // The wait only tells that an attempt ended, not how, so the flag is read again.
        if (!isLoaded())
            return E_FAIL;
        // Loaded is final: the result is never replaced afterwards.
        return getHeldInterface(result_, out);
    }

private:
    CriticalSection lock_{4000};
    Event done_{true};
    std::atomic<bool> loaded_{false};
    IRasterGrid* result_ = nullptr;
};

} // namespace

void DepthKeyDigest::feed(const void* bytes, std::size_t count)
{
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    // `position_` runs on across calls, so splitting the same bytes over several feeds gives the
    // same sums, while moving a byte changes its x. Quality 2 fed first has byte 2 at position 0:
    // x = 2, and sum 1 grows by 2 XOR 15310 = 15308. The zero byte after it has x = 1 and adds 1
    // XOR 7655 = 7654.
    for (std::size_t n = 0; n < count; ++n, ++position_) {
        const std::uint32_t x = data[n] ^ position_;
        for (int i = 0; i < 4; ++i)
            sums_[i] += x ^ (x * kDigestMultipliers[i]);
    }
}

void DepthKeyDigest::text(char16_t out[33]) const
{
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) {
            // Lowest byte first: a sum of 0x12345678 is written as 78563412.
            const std::uint32_t byte = (sums_[i] >> (8 * b)) & 0xFFu;
            out[i * 8 + b * 2] = kDigits[byte >> 4];
            out[i * 8 + b * 2 + 1] = kDigits[byte & 15];
        }
    out[32] = 0;
}

std::uint32_t DepthKeyDigest::folded() const { return sums_[0] ^ sums_[1] ^ sums_[2] ^ sums_[3]; }

HRESULT createDepthResultKey(IGuidValue** out, const GUID& guid, std::int32_t identity, std::int32_t quality,
                             std::int32_t imageLevelFactor, ICameraImageSource* images)
{
    return createObject<IGuidValue, DepthResultKey>(out, guid, identity, quality, imageLevelFactor, images);
}

HRESULT createDepthResultStoreView(IDepthResultStoreView** out, IFileDiskCache* store, IGuidValue* key)
{
    return createObject<IDepthResultStoreView, DepthResultStoreView>(out, store, key);
}

HRESULT createPendingResultSlot(IPendingResultSlot** out)
{
    return createObject<IPendingResultSlot, PendingResultSlot>(out);
}

} // namespace vm
