#include "applications/imaging/sensors/sensor_database.h"

#include "applications/core/base/string_object.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/xml/xml_tokenizer.h"
#include "applications/imaging/sensors/stream_checksum.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vm {
namespace {

constexpr std::uint32_t kHasWidth = 0x1;
constexpr std::uint32_t kHasGpsMode = 0x2;

// Key of the slot after the last entry of a lens.
constexpr float kEndMarkerKey = 1e10f;

// Buffers for names and values, one byte for the terminator: a longer name
// or value fails the load.
constexpr std::uint64_t kNameBuffer = 64;
constexpr std::uint64_t kOuterNameBuffer = 255; // "cameras" and its children
constexpr std::uint64_t kValueBuffer = 1024;

struct CameraSensor {
    std::uint32_t present;
    float sensorWidth;
    std::uint32_t gpsMode;
};

struct LensEntry {
    float key; // focal / 35; negative: valid for every focal length
    float c[5];
    std::uint8_t exact;
};

struct LensRecord {
    LensEntry slots[4];
    std::uint32_t distortionModel;
};

class SensorDatabase final : public ComObject<SensorDatabase, ISensorDatabase> {
public:
    HRESULT getSensorWidth(const char16_t* camera, float* width) override;
    HRESULT getGpsMode(const char16_t* camera, std::uint32_t* mode) override;
    HRESULT getLens(const char16_t* key, const double* focal, double* coefficients, std::uint32_t* distortionModel,
                    std::uint32_t* prior) override;
    std::uint64_t getStamp() override { return stamp_; }

    HRESULT load(IStream* stream);

private:
    HRESULT readCameras(XmlTokenizer& tokenizer);
    HRESULT readCamera(XmlTokenizer& tokenizer, bool hasAttributes, bool empty);
    HRESULT readLens(XmlTokenizer& tokenizer, const StringHolder& camera, bool hasAttributes, bool empty);
    HRESULT addLensEntry(const StringHolder& key, const LensEntry& entry, std::uint32_t model);

    std::uint64_t stamp_ = 0;
    NameMap<CameraSensor> cameras_;
    NameMap<LensRecord> lenses_;
};

// A real the way the C library reads one, without its locale: leading
// blanks, then the longest number; no number at all reads as 0. A number
// beyond the double range reads as NaN, which every range check refuses.
double parseReal(const char* text)
{
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')
        ++text;
    if (*text == '+')
        ++text;
    double value = 0.0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    if (result.ec == std::errc::result_out_of_range)
        return std::nan("");
    if (result.ec != std::errc())
        return 0.0;
    return value;
}

bool equalsNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? char(*a + 32) : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? char(*b + 32) : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

HRESULT parseGpsMode(const char* word, std::uint32_t* mode)
{
    static constexpr const char* kWords[] = {"none", "ignore", "draft", "exact"};
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (equalsNoCase(word, kWords[i])) {
            *mode = i;
            return S_OK;
        }
    }
    return E_UNEXPECTED;
}

HRESULT parseLensType(const char* word, std::uint32_t* model)
{
    if (std::strcmp(word, "division") == 0) {
        *model = 1;
        return S_OK;
    }
    static constexpr struct {
        const char* word;
        std::uint32_t model;
    } kTypes[] = {{"brownr3", 2}, {"brown", 2}, {"brownr4", 3}, {"brown4", 3}, {"brownr3t2", 4}, {"brownr4t2", 5}};
    for (const auto& t : kTypes) {
        if (equalsNoCase(word, t.word)) {
            *model = t.model;
            return S_OK;
        }
    }
    return E_UNEXPECTED;
}

// "c1" ... "c6": 0 to 5, else -1.
int coefficientIndex(const char* name)
{
    if (name[0] == 'c' && name[1] >= '1' && name[1] <= '6' && name[2] == 0)
        return name[1] - '1';
    return -1;
}

// A focal length or focus distance as a key: value / 35 within 0..10000.
HRESULT focalKey(const char* value, float* key)
{
    const double k = parseReal(value) / 35.0;
    if (!(k >= 0.0 && k <= 10000.0))
        return E_UNEXPECTED;
    *key = static_cast<float>(k);
    return S_OK;
}

// Reads the next attribute of a start tag; S_FALSE at its end, with the
// tag read through and `empty` telling whether it closed itself.
class AttributeCursor {
public:
    HRESULT next(XmlTokenizer& tokenizer, const char* tag, bool* empty)
    {
        const HRESULT hr = tokenizer.readXmlAttribute(name, sizeof name, value, sizeof value, nullptr);
        if (FAILED(hr))
            return hr;
        if (hr == S_FALSE) {
            VM_RETURN_IF_FAILED(tokenizer.skipXmlTagEnd(tag, empty));
            return S_FALSE;
        }
        return S_OK;
    }
    char name[kNameBuffer] = {};
    char value[kValueBuffer] = {};
};

// Reads the attributes of start tag `tag` through its end, handing each to
// `handle`; a failing handle ends the read with its failure.
template <class Handle>
HRESULT forEachAttribute(XmlTokenizer& tokenizer, const char* tag, bool* empty, Handle&& handle)
{
    AttributeCursor attribute;
    for (;;) {
        const HRESULT hr = attribute.next(tokenizer, tag, empty);
        if (FAILED(hr))
            return hr;
        if (hr == S_FALSE)
            return S_OK;
        VM_RETURN_IF_FAILED(handle(attribute));
    }
}

// Skips an element that is not read, with its content.
HRESULT skipElement(XmlTokenizer& tokenizer, const char* tag, bool hasAttributes, bool empty, std::uint32_t depth)
{
    if (hasAttributes)
        VM_RETURN_IF_FAILED(tokenizer.skipXmlStartTag(tag, true, &empty));
    if (empty || tag[0] == '?' || tag[0] == '!')
        return S_OK;
    return tokenizer.skipXmlElement(tag, depth);
}

// The next markup inside an element: S_OK with a tag, text skipped; the end
// of the data inside an element fails (the file was cut short).
HRESULT nextInnerMarkup(XmlTokenizer& tokenizer, char* tag, std::uint64_t size, bool* empty, bool* hasAttributes)
{
    for (;;) {
        HRESULT hr = tokenizer.readXmlMarkup(tag, size, empty, hasAttributes);
        if (hr == E_ABORT) {
            hr = tokenizer.skipXmlText();
            if (FAILED(hr))
                return hr;
            if (hr == S_FALSE)
                return E_FAIL;
            continue;
        }
        if (hr == S_FALSE)
            return E_FAIL;
        return hr;
    }
}

// Hands each child element of the current element to
// `child(tag, hasAttributes, empty)` until the end tag `endTag` of the
// element itself; stray end tags are passed over. `tag` is the caller's
// name buffer of `size` bytes.
template <class Child>
HRESULT forEachChildElement(XmlTokenizer& tokenizer, char* tag, std::uint64_t size, const char* endTag,
                            Child&& child)
{
    for (;;) {
        bool empty = false;
        bool hasAttributes = false;
        VM_RETURN_IF_FAILED(nextInnerMarkup(tokenizer, tag, size, &empty, &hasAttributes));
        if (tag[0] == '/') {
            if (std::strcmp(tag, endTag) == 0)
                return S_OK;
            continue;
        }
        VM_RETURN_IF_FAILED(child(tag, hasAttributes, empty));
    }
}

HRESULT SensorDatabase::load(IStream* stream)
{
    VM_RETURN_IF_FAILED(streamChecksum(stream, &stamp_));
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    XmlTokenizer tokenizer;
    VM_RETURN_IF_FAILED(tokenizer.attach(stream));
    char tag[kOuterNameBuffer];
    for (;;) {
        bool empty = false;
        bool hasAttributes = false;
        const HRESULT hr = tokenizer.readXmlMarkup(tag, sizeof tag, &empty, &hasAttributes);
        if (hr == S_FALSE)
            return S_FALSE; // no "cameras": nothing to load
        // Text before "cameras" (E_ABORT) means this is not a database.
        if (FAILED(hr))
            return hr;
        if (tag[0] == '?' || tag[0] == '!' || tag[0] == '/') {
            if (tag[0] != '/' && hasAttributes)
                VM_RETURN_IF_FAILED(tokenizer.skipXmlStartTag(tag, true, &empty));
            continue;
        }
        if (hasAttributes)
            VM_RETURN_IF_FAILED(tokenizer.skipXmlStartTag(tag, true, &empty));
        if (empty || std::strcmp(tag, "cameras") != 0)
            continue;
        return readCameras(tokenizer);
    }
}

HRESULT SensorDatabase::readCameras(XmlTokenizer& tokenizer)
{
    // The rest of the file after "/cameras" is not read.
    char tag[kOuterNameBuffer];
    return forEachChildElement(tokenizer, tag, sizeof tag, "/cameras",
                               [&](const char* name, bool hasAttributes, bool empty) {
                                   if (std::strcmp(name, "camera") == 0)
                                       return readCamera(tokenizer, hasAttributes, empty);
                                   return skipElement(tokenizer, name, hasAttributes, empty, 2);
                               });
}

HRESULT SensorDatabase::readCamera(XmlTokenizer& tokenizer, bool hasAttributes, bool empty)
{
    StringHolder name;
    VM_RETURN_IF_FAILED(setString(name, u""));
    CameraSensor sensor{0, 0.0f, 0};
    if (hasAttributes) {
        VM_RETURN_IF_FAILED(forEachAttribute(tokenizer, "camera", &empty, [&](const AttributeCursor& attribute) {
            if (std::strcmp(attribute.name, "model") == 0) {
                VM_RETURN_IF_FAILED(setStringFromAnsi(name, attribute.value));
            } else if (std::strcmp(attribute.name, "ccdWidth") == 0) {
                const double width = parseReal(attribute.value);
                if (!(width >= 0.0 && width <= 1000.0))
                    return E_UNEXPECTED;
                sensor.sensorWidth = static_cast<float>(width);
                sensor.present |= kHasWidth;
            } else if (std::strcmp(attribute.name, "GPSMode") == 0) {
                VM_RETURN_IF_FAILED(parseGpsMode(attribute.value, &sensor.gpsMode));
                sensor.present |= kHasGpsMode;
            }
            return S_OK;
        }));
    }
    if (stringLength(name) > 0 && sensor.present != 0)
        VM_RETURN_IF_FAILED(cameras_.insert(name, sensor));
    if (empty)
        return S_OK;
    char tag[kNameBuffer];
    return forEachChildElement(tokenizer, tag, sizeof tag, "/camera",
                               [&](const char* child, bool childAttributes, bool childEmpty) {
                                   if (std::strcmp(child, "lens") == 0)
                                       return readLens(tokenizer, name, childAttributes, childEmpty);
                                   return skipElement(tokenizer, child, childAttributes, childEmpty, 3);
                               });
}

// Attributes shared by "lens" and "focus": quality and coefficients.
// S_FALSE when the attribute is none of them.
HRESULT readEntryAttribute(const AttributeCursor& attribute, LensEntry& entry, bool& anyCoefficient)
{
    if (std::strcmp(attribute.name, "quality") == 0) {
        entry.exact = std::strcmp(attribute.value, "exact") == 0 ? 1 : 0;
        return S_OK;
    }
    const int index = coefficientIndex(attribute.name);
    if (index < 0)
        return S_FALSE;
    // A coefficient that is no finite single-precision number would spoil
    // every calibration that takes it as a prior.
    const double value = parseReal(attribute.value);
    if (!(std::fabs(value) <= 3.4e38))
        return E_UNEXPECTED;
    // An entry holds five coefficients; a sixth is accepted and dropped.
    if (index < 5)
        entry.c[index] = static_cast<float>(value);
    anyCoefficient = true;
    return S_OK;
}

// The attributes of "lens" or "focus": the shared ones into `entry`, the
// others to `other`.
template <class Other>
HRESULT readEntryAttributes(XmlTokenizer& tokenizer, const char* tag, bool* empty, LensEntry& entry,
                            bool& anyCoefficient, Other&& other)
{
    return forEachAttribute(tokenizer, tag, empty, [&](const AttributeCursor& attribute) {
        const HRESULT shared = readEntryAttribute(attribute, entry, anyCoefficient);
        if (shared != S_FALSE)
            return shared;
        return other(attribute);
    });
}

HRESULT SensorDatabase::readLens(XmlTokenizer& tokenizer, const StringHolder& camera, bool hasAttributes,
                                 bool empty)
{
    LensEntry entry{};
    entry.key = -1.0f;
    std::uint32_t model = 1;
    bool anyCoefficient = false;
    StringHolder key;
    VM_RETURN_IF_FAILED(setString(key, stringText(camera)));
    if (hasAttributes) {
        VM_RETURN_IF_FAILED(readEntryAttributes(
            tokenizer, "lens", &empty, entry, anyCoefficient, [&](const AttributeCursor& attribute) {
                if (std::strcmp(attribute.name, "model") == 0) {
                    StringHolder lens;
                    VM_RETURN_IF_FAILED(setStringFromAnsi(lens, attribute.value));
                    VM_RETURN_IF_FAILED(setString(key, stringText(camera)));
                    VM_RETURN_IF_FAILED(appendString(key, stringText(lens)));
                } else if (std::strcmp(attribute.name, "type") == 0) {
                    VM_RETURN_IF_FAILED(parseLensType(attribute.value, &model));
                } else if (std::strcmp(attribute.name, "focal") == 0) {
                    VM_RETURN_IF_FAILED(focalKey(attribute.value, &entry.key));
                }
                return S_OK;
            }));
    }
    if (anyCoefficient)
        VM_RETURN_IF_FAILED(addLensEntry(key, entry, model));
    if (empty)
        return S_OK;
    auto readChild = [&](const char* child, bool childAttributes, bool childEmpty) {
        if (std::strcmp(child, "focus") != 0)
            return skipElement(tokenizer, child, childAttributes, childEmpty, 4);
        LensEntry focus{};
        focus.key = -2.0f;
        bool focusCoefficient = false;
        if (childAttributes) {
            VM_RETURN_IF_FAILED(readEntryAttributes(
                tokenizer, "focus", &childEmpty, focus, focusCoefficient, [&](const AttributeCursor& attribute) {
                    if (std::strcmp(attribute.name, "distance") == 0)
                        return focalKey(attribute.value, &focus.key);
                    return S_OK;
                }));
        }
        if (!focusCoefficient)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(addLensEntry(key, focus, model));
        if (!childEmpty)
            return tokenizer.skipXmlElement("focus", 4);
        return S_OK;
    };
    char tag[kNameBuffer];
    return forEachChildElement(tokenizer, tag, sizeof tag, "/lens", readChild);
}

HRESULT SensorDatabase::addLensEntry(const StringHolder& key, const LensEntry& entry, std::uint32_t model)
{
    auto* node = lenses_.find(stringText(key));
    if (!node) {
        LensRecord record{};
        record.slots[0] = entry;
        record.slots[1].key = kEndMarkerKey;
        record.distortionModel = model;
        return lenses_.insert(key, record);
    }
    LensRecord& record = node->value;
    if (record.distortionModel != model)
        return E_UNEXPECTED;
    std::uint32_t j = 0;
    while (j < 4 && record.slots[j].key < entry.key)
        ++j;
    if (j == 4)
        return S_OK; // beyond four entries per lens: dropped
    for (std::uint32_t i = 3; i > j; --i)
        record.slots[i] = record.slots[i - 1];
    record.slots[j] = entry;
    return S_OK;
}

HRESULT SensorDatabase::getSensorWidth(const char16_t* camera, float* width)
{
    if (!width)
        return E_INVALIDARG;
    const auto* node = cameras_.find(camera ? camera : u"");
    if (!node || !(node->value.present & kHasWidth))
        return E_FAIL;
    *width = node->value.sensorWidth;
    return S_OK;
}

HRESULT SensorDatabase::getGpsMode(const char16_t* camera, std::uint32_t* mode)
{
    if (!mode)
        return E_INVALIDARG;
    const auto* node = cameras_.find(camera ? camera : u"");
    if (!node || !(node->value.present & kHasGpsMode))
        return E_FAIL;
    *mode = node->value.gpsMode;
    return S_OK;
}

void copyCoefficients(const float* c, double* out)
{
    // k1, k2, k3, k4, p1, p2 from c1, c2, c3, -, c4, c5.
    out[0] = c[0];
    out[1] = c[1];
    out[2] = c[2];
    out[3] = 0.0;
    out[4] = c[3];
    out[5] = c[4];
}

HRESULT SensorDatabase::getLens(const char16_t* key, const double* focal, double* coefficients,
                                std::uint32_t* distortionModel, std::uint32_t* prior)
{
    if (!focal || !coefficients || !distortionModel || !prior)
        return E_INVALIDARG;
    const auto* node = lenses_.find(key ? key : u"");
    if (!node)
        return E_FAIL;
    const LensRecord& record = node->value;
    const LensEntry* slots = record.slots;
    *distortionModel = record.distortionModel;
    for (int i = 0; i < 6; ++i)
        coefficients[i] = 0.0;
    const double f = *focal;

    if (slots[0].key < 0.0f) {
        copyCoefficients(slots[0].c, coefficients);
        *prior = slots[0].exact ? kLensPriorExact : kLensPriorInitial;
        return S_OK;
    }
    // The real entries end at the end marker (four when it was pushed out).
    std::uint32_t real = 0;
    while (real < 4 && slots[real].key != kEndMarkerKey)
        ++real;
    std::uint32_t j = 0;
    while (j < 4 && double(slots[j].key) < f)
        ++j;

    if (j == 0 || j >= 3) {
        // Above the last entry the lens keeps its last coefficients rather
        // than the end marker's zeros.
        std::uint32_t i = j < 3 ? j : 3;
        if (i >= real && real > 0)
            i = real - 1;
        copyCoefficients(slots[i].c, coefficients);
        *prior = slots[i].exact && std::fabs(f - double(slots[i].key)) < 1e-5 ? kLensPriorExact : kLensPriorInitial;
        return S_OK;
    }

    const LensEntry& upper = slots[j];
    const LensEntry& lower = slots[j - 1];
    float d = upper.key - lower.key;
    if (d == 0.0f)
        d = 1.0f;
    const float t = static_cast<float>((double(upper.key) - f) / double(d));
    float c[5];
    for (int k = 0; k < 5; ++k)
        c[k] = (1.0f - t) * upper.c[k] + t * lower.c[k];
    copyCoefficients(c, coefficients);
    // Exact only where the result is one entry's own set: the upper entry
    // at t = 0, the lower one at t = 1. Towards the end marker the set is
    // extrapolated and never exact.
    *prior = kLensPriorInitial;
    const bool upperIsReal = j < real;
    if (upperIsReal && t < 1e-5f && upper.exact)
        *prior = kLensPriorExact;
    if (upperIsReal && t > 0.99999f && lower.exact)
        *prior = kLensPriorExact;
    return S_OK;
}

} // namespace

HRESULT loadSensorDatabaseFromStream(IStream* stream, ISensorDatabase** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    Holder<SensorDatabase> database;
    VM_RETURN_IF_FAILED((createObject<SensorDatabase, SensorDatabase>(database.put())));
    const HRESULT hr = database->load(stream);
    if (FAILED(hr))
        return hr;
    *out = database.detach();
    return hr;
}

HRESULT loadSensorDatabase(const char16_t* path, ISensorDatabase** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!path)
        return E_INVALIDARG;
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createFileStream(stream.put(), path, 0));
    return loadSensorDatabaseFromStream(stream.get(), out);
}

} // namespace vm
