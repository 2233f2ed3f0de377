/*
 * Turns an image's metadata into a flat little-endian record for the cache and back. writeEntry
 * and readEntry walk the fields in the same fixed order, so a field added, dropped or moved in one
 * has to change in the other, together with kEntryVersion. Writing runs the same routine twice,
 * first to measure and then to fill a buffer of that size. Reading fills a scratch copy, which
 * replaces the caller's image once the whole entry has been accepted.
 */
#include "applications/imaging/input/image_entry.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/string_object.h"
#include "platform/little_endian.h"

#include <cstring>

namespace vm {
namespace {

constexpr std::uint8_t kEntryTag[4] = {'T', 'B', 'I', 'M'};
constexpr std::uint32_t kEntryVersion = 8;
// How the prior coordinate system is stored: a built-in one as a bare number, another one as a
// number followed by its name and definition. kNoSystem is written as 0xFFFFFFFF and comes back
// through a signed cast.
constexpr std::int32_t kNoSystem = -1;
constexpr std::int32_t kDescribedSystem = 0;
constexpr std::int32_t kFirstBuiltIn = 1;
constexpr std::int32_t kSecondBuiltIn = 2;

// Appends values, or with a null target just counts them. It has no bounds check, so the buffer
// must have the size a counting pass over the same data gave.
class Writer {
public:
    explicit Writer(std::uint8_t* out) : out_(out) {}
    void bytes(const void* data, std::size_t size)
    {
        if (out_)
            std::memcpy(out_ + used_, data, size);
        used_ += size;
    }
    void u32(std::uint32_t v)
    {
        std::uint8_t b[4];
        storeLe32(b, v);
        bytes(b, 4);
    }
    void u64(std::uint64_t v)
    {
        u32(std::uint32_t(v));
        u32(std::uint32_t(v >> 32));
    }
    void f64(double v)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        u64(bits);
    }
    // Length in UTF-16 units, then the units without a terminator: "abc" takes 4 + 6 = 10 bytes. A
    // null text is written with length 0, so it can't be told from an empty one afterwards.
    void text(const char16_t* t)
    {
        std::uint32_t length = 0;
        while (t && t[length])
            ++length;
        u32(length);
        for (std::uint32_t i = 0; i < length; ++i) {
            std::uint8_t b[2];
            storeLe16(b, t[i]);
            bytes(b, 2);
        }
    }
    std::size_t used() const { return used_; }

private:
    std::uint8_t* out_;
    std::size_t used_ = 0;
};

// Bounds-checked counterpart of Writer. at_ never passes size_, which keeps size_ - at_ from
// wrapping; any new read has to preserve that.
class Reader {
public:
    Reader(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}
    bool bytes(void* out, std::uint64_t count)
    {
        // Compares with what is left, as at_ + count could overflow. With 10 bytes in total and 8
        // consumed, a request for 4 fails and the position stays at 8.
        if (count > size_ - at_)
            return false;
        std::memcpy(out, data_ + at_, std::size_t(count));
        at_ += count;
        return true;
    }
    bool u32(std::uint32_t* v)
    {
        std::uint8_t b[4];
        if (!bytes(b, 4))
            return false;
        *v = loadLe32(b);
        return true;
    }
    bool u64(std::uint64_t* v)
    {
        std::uint32_t lo = 0, hi = 0;
        if (!u32(&lo) || !u32(&hi))
            return false;
        *v = std::uint64_t(hi) << 32 | lo;
        return true;
    }
    bool f64(double* v)
    {
        std::uint64_t bits = 0;
        if (!u64(&bits))
            return false;
        std::memcpy(v, &bits, 8);
        return true;
    }
    // S_OK, E_FAIL for a count beyond the data, E_OUTOFMEMORY.
    HRESULT text(StringHolder& out)
    {
        std::uint32_t length = 0;
        // Checked before allocating, so that a damaged length can't ask for gigabytes. With 6
        // bytes left, a length of 4 needs 8 and fails; the 64-bit product can't wrap.
        if (!u32(&length) || std::uint64_t(length) * 2 > size_ - at_)
            return E_FAIL;
        StringHolder result;
        if (length) {
            Holder<HeapString> s;
            // One unit more than stored, for the terminator that the record leaves out.
            VM_RETURN_IF_FAILED(allocHeapString(std::uint64_t(length) + 1, s.put()));
            char16_t* units = nullptr;
            std::uint64_t capacity = 0;
            VM_RETURN_IF_FAILED(s->GetWritableBuffer(&units, &capacity));
            for (std::uint32_t i = 0; i < length; ++i)
                units[i] = char16_t(loadLe16(data_ + at_ + 2 * i));
            units[length] = 0;
            result = StringHolder::adopt(s.detach());
        }
        at_ += std::uint64_t(length) * 2;
        out = result;
        return S_OK;
    }

private:
    const std::uint8_t* data_;
    std::uint64_t size_;
    std::uint64_t at_ = 0;
};

// Compares the prior system with the table's two built-in ones and asks for a description when
// neither matches. name and definition are filled for kDescribedSystem alone. If the description
// fails, both are reset so that no half-filled pair is stored.
std::int32_t systemState(const ImageMetadata& image, ICoordinateSystemTable* systems, StringHolder& name,
                         StringHolder& definition)
{
    if (!image.priorCoordinateSystem || !systems)
        return kNoSystem;
    Holder<ICoordinateSystem> first;
    Holder<ICoordinateSystem> second;
    if (SUCCEEDED(systems->getFirstBuiltInSystem(first.put())) && first == image.priorCoordinateSystem)
        return kFirstBuiltIn;
    if (SUCCEEDED(systems->getSecondBuiltInSystem(second.put())) && second == image.priorCoordinateSystem)
        return kSecondBuiltIn;
    if (FAILED(systems->describeSystem(image.priorCoordinateSystem.get(), name.put(), definition.put()))) {
        name.reset();
        definition.reset();
    }
    return kDescribedSystem;
}

// The fixed part after tag and version adds up to kImageEntryRecordBytes: 24 bytes through the
// first filler word, 88 of intrinsics, 16 of flags, 96 of pose, 24 through the capture time and 16
// of pixel format make 264. The texts and the system state follow.
void writeEntry(Writer& w, const ImageMetadata& image, std::uint32_t openFlags, std::uint64_t stamp,
                std::int32_t state, const StringHolder& name, const StringHolder& definition)
{
    w.bytes(kEntryTag, 4);
    w.u32(kEntryVersion);
    w.u64(stamp);
    w.u32(image.width);
    w.u32(image.height);
    w.u32(image.inputFlags);
    // Filler the reader skips. With it the doubles start at byte 32 of the entry, a multiple of 8.
    w.u32(0);
    const CameraIntrinsics& k = image.intrinsics;
    for (double v : {k.focal, k.cx, k.cy, k.aspect, k.skew, k.k1, k.k2, k.k3, k.k4, k.p1, k.p2})
        w.f64(v);
    w.u32(std::uint32_t(image.distortionModel));
    w.u32(image.calibrationFlags);
    w.u32(openFlags & kOpenXmpFirst);
    w.u32(0);
    for (double v : image.priorRotation)
        w.f64(v);
    for (double v : image.priorPosition)
        w.f64(v);
    w.u32(image.priorFlags);
    w.u32(std::uint32_t(image.orientation));
    std::uint32_t focalBits;
    std::memcpy(&focalBits, &image.focalMm, 4);
    w.u32(focalBits);
    const std::uint8_t capture[4] = {std::uint8_t(image.hasCaptureTime ? 1 : 0), 0, 0, 0};
    w.bytes(capture, 4);
    w.u32(image.captureTime.dwLowDateTime);
    w.u32(image.captureTime.dwHighDateTime);
    w.u32(image.pixelFormat.Data1);
    // The GUID is stored field by field, so the bytes don't depend on the machine's byte order.
    std::uint8_t middle[4];
    storeLe16(middle, image.pixelFormat.Data2);
    storeLe16(middle + 2, image.pixelFormat.Data3);
    w.bytes(middle, 4);
    w.bytes(image.pixelFormat.Data4, 8);
    w.text(stringText(image.cameraName));
    w.text(stringText(image.serialNumber));
    w.text(stringText(image.lensName));
    w.text(stringText(image.lensSerialNumber));
    w.u32(std::uint32_t(state));
    if (state == kDescribedSystem) {
        w.text(stringText(name));
        w.text(stringText(definition));
    }
}

// Reads the whole entry into `image` (a scratch copy of the caller's).
HRESULT readEntry(Reader& r, ImageMetadata& image, std::uint32_t openFlags, ICoordinateSystemTable* systems,
                  ISensorDatabase* sensors)
{
    std::uint8_t tag[4];
    std::uint32_t version = 0;
    if (!r.bytes(tag, 4) || std::memcmp(tag, kEntryTag, 4) != 0 || !r.u32(&version) || version != kEntryVersion)
        return E_FAIL;
    std::uint64_t stamp = 0;
    std::uint32_t reserved = 0;
    std::uint32_t model = 0;
    std::uint32_t xmpFirst = 0;
    if (!r.u64(&stamp) || !r.u32(&image.width) || !r.u32(&image.height) || !r.u32(&image.inputFlags) ||
        !r.u32(&reserved))
        return E_FAIL;
    CameraIntrinsics& k = image.intrinsics;
    for (double* v : {&k.focal, &k.cx, &k.cy, &k.aspect, &k.skew, &k.k1, &k.k2, &k.k3, &k.k4, &k.p1, &k.p2})
        if (!r.f64(v))
            return E_FAIL;
    if (!r.u32(&model) || !r.u32(&image.calibrationFlags) || !r.u32(&xmpFirst) || !r.u32(&reserved))
        return E_FAIL;
    // The stored values depend on both the XMP-first choice and the sensor database, so an entry
    // made under others counts as unusable. Without a database the stamp is 0 when writing and
    // when reading.
    if (xmpFirst != (openFlags & kOpenXmpFirst) || stamp != (sensors ? sensors->getStamp() : 0))
        return E_FAIL;
    image.distortionModel = std::int32_t(model);
    for (double& v : image.priorRotation)
        if (!r.f64(&v))
            return E_FAIL;
    for (double& v : image.priorPosition)
        if (!r.f64(&v))
            return E_FAIL;
    std::uint32_t orientation = 0;
    std::uint32_t focalBits = 0;
    std::uint8_t capture[4];
    std::uint8_t middle[4];
    if (!r.u32(&image.priorFlags) || !r.u32(&orientation) || !r.u32(&focalBits) || !r.bytes(capture, 4) ||
        !r.u32(&image.captureTime.dwLowDateTime) || !r.u32(&image.captureTime.dwHighDateTime) ||
        !r.u32(&image.pixelFormat.Data1) || !r.bytes(middle, 4) || !r.bytes(image.pixelFormat.Data4, 8))
        return E_FAIL;
    image.orientation = std::int32_t(orientation);
    std::memcpy(&image.focalMm, &focalBits, 4);
    image.hasCaptureTime = capture[0] != 0;
    image.pixelFormat.Data2 = loadLe16(middle);
    image.pixelFormat.Data3 = loadLe16(middle + 2);
    VM_RETURN_IF_FAILED(r.text(image.cameraName));
    VM_RETURN_IF_FAILED(r.text(image.serialNumber));
    VM_RETURN_IF_FAILED(r.text(image.lensName));
    VM_RETURN_IF_FAILED(r.text(image.lensSerialNumber));
    std::uint32_t state = 0;
    if (!r.u32(&state))
        return E_FAIL;
    // The scratch copy starts with the caller's system, which must not survive an entry that has
    // none. Without a table the state number is not interpreted, and the image is restored with no
    // system.
    image.priorCoordinateSystem.reset();
    if (!systems)
        return S_OK;
    switch (std::int32_t(state)) {
    case kNoSystem:
        return S_OK;
    case kDescribedSystem: {
        StringHolder name;
        StringHolder definition;
        VM_RETURN_IF_FAILED(r.text(name));
        VM_RETURN_IF_FAILED(r.text(definition));
        return systems->GetCoordinateSystem(stringText(name) ? stringText(name) : u"",
                                            stringText(definition) ? stringText(definition) : u"",
                                            image.priorCoordinateSystem.put());
    }
    case kFirstBuiltIn:
        return systems->getFirstBuiltInSystem(image.priorCoordinateSystem.put());
    case kSecondBuiltIn:
        return systems->getSecondBuiltInSystem(image.priorCoordinateSystem.put());
    default:
        return E_FAIL;
    }
}

} // namespace

HRESULT writeImageEntry(const ImageMetadata& image, std::uint32_t openFlags, ICoordinateSystemTable* systems,
                        ISensorDatabase* sensors, IMetadataBlob** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    StringHolder name;
    StringHolder definition;
    // State, texts and stamp are fetched once for both passes. Fetched anew, they could make the
    // second pass longer than the buffer measured by the first.
    const std::int32_t state = systemState(image, systems, name, definition);
    const std::uint64_t stamp = sensors ? sensors->getStamp() : 0;
    Writer measure(nullptr);
    writeEntry(measure, image, openFlags, stamp, state, name, definition);
    auto* bytes = static_cast<std::uint8_t*>(allocateBlock(measure.used()));
    if (!bytes)
        return E_OUTOFMEMORY;
    Writer writer(bytes);
    writeEntry(writer, image, openFlags, stamp, state, name, definition);
    const HRESULT hr = createBlobFromBytes(out, bytes, writer.used());
    freeBlock(bytes);
    return hr;
}

HRESULT storeImageEntry(const ImageMetadata& image, const char16_t* path, IMetadataCache* cache,
                        std::uint32_t openFlags, ICoordinateSystemTable* systems, ISensorDatabase* sensors)
{
    if (!path || !cache)
        return E_INVALIDARG;
    Holder<IMetadataBlob> blob;
    VM_RETURN_IF_FAILED(writeImageEntry(image, openFlags, systems, sensors, blob.put()));
    return cache->storeEntry(path, blob.get());
}

HRESULT restoreImageEntry(ImageMetadata& image, const std::uint8_t* data, std::uint64_t size,
                          std::uint32_t openFlags, ICoordinateSystemTable* systems, ISensorDatabase* sensors)
{
    // Null data with size 0 is let through and then fails on reading the tag.
    if (!data && size)
        return E_INVALIDARG;
    // A damaged entry must not leave half its values behind: the file is
    // read again in that case.
    ImageMetadata scratch = image;
    Reader reader(data, size);
    const HRESULT hr = readEntry(reader, scratch, openFlags, systems, sensors);
    // Out of memory keeps its code; other errors, such as a system the table can't give, become
    // E_FAIL, which ImageInput::open takes as a cue to read the file.
    if (FAILED(hr))
        return hr == E_OUTOFMEMORY ? hr : E_FAIL;
    image = scratch;
    return S_OK;
}

} // namespace vm
