/*
 * Turns the profile XML into a list of noise tables, and one chosen profile into a model that
 * rates single points. NoiseProfileReader pulls markup from its tokenizer, checks sizes and
 * counts, and adds a profile only once its required tables are complete; an error anywhere gives
 * up the whole list. createNoiseModel copies a profile's tables and has buildAxis resample both
 * axes into evenly spaced cells. NoiseModel::evaluate can then find its place on an axis by
 * scaling instead of searching, and interpolates between the four factors around it.
 */
#include "libraries/laserscan/noise_profiles.h"

#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/text/text_builder.h"
#include "applications/core/xml/xml_tokenizer.h"
#include "platform/file_system.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

namespace vm::laserscan {

namespace {

constexpr std::uint64_t kNameBuffer = 256;
constexpr std::uint64_t kValueBuffer = 1024; // 1023 characters and the terminator
constexpr std::uint64_t kMaxTableBytes = 65536;
// An axis of 8 values thus gets 256 cells and 257 table entries.
constexpr std::uint32_t kCellsPerValue = 32;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Exactly `count` numbers separated by white space, or E_FAIL.
HRESULT parseNumbers(const char* text, std::uint32_t count, std::vector<float>& out)
{
    out.clear();
    out.reserve(count);
    const char* p = text;
    const char* end = text + std::strlen(text);
    for (;;) {
        while (p < end && isBlank(*p))
            ++p;
        if (p == end)
            break;
        const char* start = p;
        while (p < end && !isBlank(*p))
            ++p;
        // Checked before the number is stored, so a list that is too long fails at its first
        // surplus number; one that is too short fails at the return.
        if (out.size() == count)
            return E_FAIL;
        float value = 0;
        // std::from_chars takes no leading plus sign, so it is stepped over here.
        if (*start == '+')
            ++start;
        const auto [stop, error] = std::from_chars(start, p, value);
        // The number must fill the whole word: "1.5," stops at the comma and fails. Infinity and
        // NaN, which from_chars does read, are refused here too.
        if (error != std::errc() || stop != p || !std::isfinite(value))
            return E_FAIL;
        out.push_back(value);
    }
    return out.size() == count ? S_OK : E_FAIL;
}

// Reads the integer at the start of an attribute value and ignores what follows the digits: "12
// px" gives 12.
bool parseInteger(const char* text, std::int64_t& value)
{
    while (isBlank(*text))
        ++text;
    if (*text == '+')
        ++text;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    return error == std::errc() && stop != text;
}

} // namespace

// Fills the list it was given, which has to outlive it. The tokenizer keeps the position in the
// stream, so read, readRoot and readProfile each carry on where the last one stopped.
class NoiseProfileReader {
public:
    explicit NoiseProfileReader(NoiseProfileList& list) : list_(list) {}

    // Looks for the root element on the top level and passes over whatever else stands there.
    // Nothing after the root's closing tag is read.
    HRESULT read(IStream* stream)
    {
        VM_RETURN_IF_FAILED(tokenizer_.attach(stream));
        char tag[kNameBuffer];
        for (;;) {
            bool empty = false;
            bool hasAttributes = false;
            const HRESULT hr = tokenizer_.readXmlMarkup(tag, sizeof tag, &empty, &hasAttributes);
            if (hr == S_FALSE)
                return S_OK; // no root element: an empty list
            if (FAILED(hr))
                return hr; // E_ABORT: text outside markup
            if (tag[0] == '/')
                continue;
            if (std::strcmp(tag, "NoiseProfiles") == 0) {
                if (hasAttributes)
                    VM_RETURN_IF_FAILED(tokenizer_.skipXmlStartTag(tag, true, &empty));
                return empty ? S_OK : readRoot();
            }
            VM_RETURN_IF_FAILED(skip(tag, hasAttributes, empty, 1));
        }
    }

private:
    // Passes over one piece of markup with its content. `depth` is the nesting level of the tag as
    // the callers count it: 1 beside the root, 2 inside it, 3 inside a profile.
    HRESULT skip(const char* tag, bool hasAttributes, bool empty, std::uint32_t depth)
    {
        if (hasAttributes)
            VM_RETURN_IF_FAILED(tokenizer_.skipXmlStartTag(tag, true, &empty));
        if (empty || tag[0] == '?' || tag[0] == '!')
            return S_OK;
        return tokenizer_.skipXmlElement(tag, depth);
    }

    // The next markup inside an element; S_FALSE at the end of the data,
    // E_ABORT for text.
    HRESULT nextMarkup(char* tag, std::uint64_t size, bool* empty, bool* hasAttributes)
    {
        return tokenizer_.readXmlMarkup(tag, size, empty, hasAttributes);
    }

    // Reads the root's children up to its closing tag. Data that ends before that tag still
    // succeeds with the profiles read so far, whereas a failing profile ends the whole read.
    HRESULT readRoot()
    {
        char tag[kNameBuffer];
        for (;;) {
            bool empty = false;
            bool hasAttributes = false;
            const HRESULT hr = nextMarkup(tag, sizeof tag, &empty, &hasAttributes);
            if (hr == S_FALSE)
                return S_OK;
            if (FAILED(hr))
                return hr;
            if (std::strcmp(tag, "/NoiseProfiles") == 0)
                return S_OK;
            if (tag[0] == '/')
                continue;
            if (std::strcmp(tag, "profile") == 0)
                VM_RETURN_IF_FAILED(readProfile(hasAttributes, empty));
            else
                VM_RETURN_IF_FAILED(skip(tag, hasAttributes, empty, 2));
        }
    }

    // The profile tag's attributes, up to the end of the tag; a number that
    // does not parse reads as 0, which the caller refuses.
    HRESULT readProfileAttributes(NoiseProfileList::Stored& profile, bool& hasDesc, std::int64_t& width,
                                  std::int64_t& height, double& quality, bool& empty)
    {
        char name[kNameBuffer];
        char value[kValueBuffer];
        // Attributes may come in any order; a missing one leaves the caller's default in place.
        for (;;) {
            const HRESULT hr = tokenizer_.readXmlAttribute(name, sizeof name, value, sizeof value, nullptr);
            if (FAILED(hr))
                return hr; // a value too long is E_UNEXPECTED
            if (hr == S_FALSE) {
                VM_RETURN_IF_FAILED(tokenizer_.skipXmlTagEnd("profile", &empty));
                break;
            }
            if (std::strcmp(name, "desc") == 0) {
                profile.desc = value;
                hasDesc = true;
            } else if (std::strcmp(name, "width") == 0) {
                if (!parseInteger(value, width))
                    width = 0;
            } else if (std::strcmp(name, "height") == 0) {
                if (!parseInteger(value, height))
                    height = 0;
            } else if (std::strcmp(name, "quality") == 0) {
                char* stop = nullptr;
                quality = std::strtod(value, &stop);
                if (stop == value)
                    quality = 0;
            }
        }
        return S_OK;
    }

    // Reads one profile up to its closing tag. Bad sizes or number lists are errors; an empty or
    // incomplete profile gives S_OK with nothing added to the list.
    HRESULT readProfile(bool hasAttributes, bool empty)
    {
        auto profile = std::make_unique<NoiseProfileList::Stored>();
        bool hasDesc = false;
        std::int64_t width = 8;
        std::int64_t height = 8;
        double quality = 3.0;
        if (hasAttributes)
            VM_RETURN_IF_FAILED(readProfileAttributes(*profile, hasDesc, width, height, quality, empty));
        if (width <= 0)
            return E_INVALIDARG;
        if (height < 1 || height > 64)
            return E_INVALIDARG;
        // The negated test refuses NaN as well, which strtod reads from "nan".
        if (!(quality > 0) || !std::isfinite(quality))
            return E_INVALIDARG;
        const auto w = static_cast<std::uint64_t>(width);
        const auto h = static_cast<std::uint64_t>(height);
        if (w * 4 > kMaxTableBytes || h * 4 > kMaxTableBytes || w * h * 4 > kMaxTableBytes)
            return E_UNEXPECTED;
        profile->width = static_cast<std::uint32_t>(w);
        profile->height = static_cast<std::uint32_t>(h);
        profile->quality = static_cast<float>(quality);
        // The attributes have been checked by now, so even an empty profile fails the list if its
        // height is 65.
        if (empty)
            return S_OK; // an empty profile is dropped
        bool hasDistances = false;
        bool hasIntensities = false;
        bool hasNoise = false;
        bool hasQuality = false;
        char tag[kNameBuffer];
        TextBuilder text;
        for (;;) {
            bool childEmpty = false;
            bool childAttributes = false;
            const HRESULT hr = nextMarkup(tag, sizeof tag, &childEmpty, &childAttributes);
            // Data that ends inside the profile counts as its end; the tables seen so far decide
            // whether it is kept.
            if (hr == S_FALSE)
                break;
            if (FAILED(hr))
                return hr;
            if (std::strcmp(tag, "/profile") == 0)
                break;
            // The closing tags of the tables, such as /distances, arrive here, since only the text
            // before them is read below.
            if (tag[0] == '/')
                continue;
            // Picks the vector, the expected length and the flag for this table. With width 4 and
            // height 2, distances needs 4 numbers, intensities 2 and each factor table 8.
            std::vector<float>* target = nullptr;
            std::uint32_t count = 0;
            bool* seen = nullptr;
            if (std::strcmp(tag, "distances") == 0) {
                target = &profile->distances;
                count = profile->width;
                seen = &hasDistances;
            } else if (std::strcmp(tag, "intensities") == 0) {
                target = &profile->intensities;
                count = profile->height;
                seen = &hasIntensities;
            } else if (std::strcmp(tag, "noiseFactors") == 0) {
                target = &profile->noiseFactors;
                count = profile->width * profile->height;
                seen = &hasNoise;
            } else if (std::strcmp(tag, "qualityFactors") == 0) {
                target = &profile->qualityFactors;
                count = profile->width * profile->height;
                seen = &hasQuality;
            }
            if (!target) {
                VM_RETURN_IF_FAILED(skip(tag, childAttributes, childEmpty, 3));
                continue;
            }
            if (childAttributes)
                VM_RETURN_IF_FAILED(tokenizer_.skipXmlStartTag(tag, true, &childEmpty));
            if (childEmpty) {
                // The builder may still hold the numbers of the previous table, so it is reduced
                // to an empty string, which parseNumbers refuses for any count above 0.
                text.clear();
                VM_RETURN_IF_FAILED(text.putByte(0));
            } else {
                VM_RETURN_IF_FAILED(tokenizer_.readXmlRawTextUntil('<', '<', text));
            }
            // The vector is cleared first, so a table given twice keeps the later numbers. Its
            // flag is set only once the count has been met.
            VM_RETURN_IF_FAILED(parseNumbers(text.text(), count, *target));
            *seen = true;
        }
        // A profile without a description or one of the three required tables is left out without
        // an error, and reading goes on with the next.
        if (!hasDesc || !hasDistances || !hasIntensities || !hasNoise)
            return S_OK;
        // Quality factors are optional: without them each cell weighs 1, so an 8 by 8 profile gets
        // 64 ones.
        if (!hasQuality)
            profile->qualityFactors.assign(std::size_t{profile->width} * profile->height, 1.0f);
        list_.profiles_.push_back(std::move(profile));
        return S_OK;
    }

    NoiseProfileList& list_;
    XmlTokenizer tokenizer_;
};

HRESULT NoiseProfileList::getProfile(std::uint32_t index, NoiseProfile* out) const
{
    if (!out)
        return E_POINTER;
    if (index >= profiles_.size())
        return E_INVALIDARG;
    // The record sits behind a unique_ptr, so a growing list moves only the pointer to it and the
    // addresses handed out below stay good.
    const Stored& stored = *profiles_[index];
    out->desc = stored.desc.c_str();
    out->width = stored.width;
    out->height = stored.height;
    out->quality = stored.quality;
    out->distances = stored.distances.data();
    out->intensities = stored.intensities.data();
    out->noiseFactors = stored.noiseFactors.data();
    out->qualityFactors = stored.qualityFactors.data();
    return S_OK;
}

HRESULT createNoiseProfileList(IStream* stream, std::unique_ptr<NoiseProfileList>* out)
{
    if (!stream)
        return E_INVALIDARG;
    if (!out)
        return E_POINTER;
    // Cleared first, so that a later failure leaves the caller with null and not with an older
    // list.
    out->reset();
    return answerOutOfMemory([&] {
        auto list = std::make_unique<NoiseProfileList>();
        NoiseProfileReader reader(*list);
        VM_RETURN_IF_FAILED(reader.read(stream));
        *out = std::move(list);
        return S_OK;
    });
}

HRESULT loadInstalledNoiseProfiles(std::unique_ptr<NoiseProfileList>* out)
{
    if (!out)
        return E_POINTER;
    std::u16string path;
    VM_RETURN_IF_FAILED(getProgramFolder(path));
    // Nothing is put between folder and name, so the folder has to end in a separator.
    path += u"noiseprofiles.xml";
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(openFileStream(path.c_str(), 0, stream.put()));
    return createNoiseProfileList(stream.get(), out);
}

// The arrays are static, so the pointers in the returned copy stay valid after the call. A model
// built from it has no axis tables and gives every point noise 65 (0.004 × 16384 = 65.536, cut)
// and quality 255.
NoiseProfile builtInNoiseProfile()
{
    static const float kZero[1] = {0.0f};
    static const float kNoise[1] = {0.004f};
    static const float kQuality[1] = {1.0f};
    NoiseProfile profile;
    profile.desc = "Default";
    profile.width = 1;
    profile.height = 1;
    profile.quality = 3.0f;
    profile.distances = kZero;
    profile.intensities = kZero;
    profile.noiseFactors = kNoise;
    profile.qualityFactors = kQuality;
    return profile;
}

namespace {

// Resamples unevenly spaced axis values into equal cells, each holding the fractional index of its
// start. The axis 0, 10, 30 gets 96 cells, about 3.2 per unit; cell 64 starts at about 20, halfway
// between 10 and 30, and holds about 1.5.
HRESULT buildAxis(const float* values, std::uint32_t n, NoiseAxisLookup& axis)
{
    axis.first = values[0];
    axis.last = values[n - 1];
    axis.table.clear();
    if (n < 2)
        return S_OK;
    for (std::uint32_t i = 1; i < n; ++i) {
        // The negated test refuses NaN too, and the forward-only walk below relies on the rising
        // order.
        if (!(values[i] > values[i - 1]))
            return E_FAIL;
    }
    const std::uint32_t cells = kCellsPerValue * n;
    // The 0.0001 keeps the last axis value just inside the last cell: with 96 cells it maps to
    // 95.9999 and not to 96.
    axis.scale = (static_cast<float>(cells) - 0.0001f) / (axis.last - axis.first);
    axis.table.resize(std::size_t{cells} + 1);
    std::uint32_t segment = 1;
    for (std::uint32_t k = 0; k < cells; ++k) {
        const float value = std::min(axis.first + static_cast<float>(k) / axis.scale, axis.last);
        // Cell values never fall, so the segment never steps back and one pass over the axis is
        // enough.
        while (segment + 1 < n && value > values[segment])
            ++segment;
        const float low = values[segment - 1];
        const float high = values[segment];
        float index = static_cast<float>(segment - 1) + (value - low) / (high - low);
        axis.table[k] = std::clamp(index, 0.0f, static_cast<float>(n - 1));
    }
    // One entry more than there are cells, so that fractionalIndex can read k + 1 in the last
    // cell.
    axis.table[cells] = axis.table[cells - 1];
    return S_OK;
}

} // namespace

float NoiseAxisLookup::fractionalIndex(float value) const
{
    if (table.empty())
        return 0.0f;
    // The value is limited to the axis before it becomes an unsigned cell number, a conversion
    // that is undefined for negative results.
    if (!(value >= first))
        value = first; // NaN too
    if (value > last)
        value = last;
    const float c = (value - first) * scale;
    const auto cells = static_cast<std::uint32_t>(table.size() - 1);
    std::uint32_t k = static_cast<std::uint32_t>(std::floor(c));
    // On long axes the 0.0001 in the scale can vanish in float rounding, and c may then reach the
    // cell count itself.
    if (k > cells - 1)
        k = cells - 1;
    const float t = c - static_cast<float>(k);
    return table[k] * (1.0f - t) + table[k + 1] * t;
}

NoiseEvaluation NoiseModel::evaluate(float distance, float intensity) const
{
    float noiseFactor = noiseFactors_[0];
    float qualityFactor = qualityFactors_[0];
    // An axis of one distance has no table; the first factors then answer for every point.
    if (!distance_.table.empty()) {
        const float di = distance_.fractionalIndex(distance);
        const float ii = intensity_.fractionalIndex(intensity);
        auto i = static_cast<std::uint32_t>(std::floor(di));
        auto j = static_cast<std::uint32_t>(std::floor(ii));
        i = std::min(i, width_ - 1);
        j = std::min(j, height_ - 1);
        // With di = 1.25 and ii = 0.5 the cell is column 1, row 0, with fx = 0.25 and fy = 0.5:
        // column 1 weighs 0.75, column 2 weighs 0.25, and the two rows weigh half each.
        float fx = di - static_cast<float>(i);
        float fy = ii - static_cast<float>(j);
        std::uint32_t i1 = i + 1;
        std::uint32_t j1 = j + 1;
        // At the far edge there is no next column or row. The neighbour falls back to the edge
        // itself with weight 0, which also covers an intensity axis of one value.
        if (i1 >= width_) {
            i1 = width_ - 1;
            fx = 0.0f;
        }
        if (j1 >= height_) {
            j1 = height_ - 1;
            fy = 0.0f;
        }
        const auto at = [&](const std::vector<float>& f, std::uint32_t col, std::uint32_t row) {
            return f[std::size_t{row} * width_ + col];
        };
        const auto bilinear = [&](const std::vector<float>& f) {
            return (at(f, i, j1) * fy + at(f, i, j) * (1.0f - fy)) * (1.0f - fx) +
                   (at(f, i1, j1) * fy + at(f, i1, j) * (1.0f - fy)) * fx;
        };
        noiseFactor = bilinear(noiseFactors_);
        qualityFactor = bilinear(qualityFactors_);
    }
    NoiseEvaluation result;
    // Noise is stored in steps of 1/16384, so factors of 4 and above end at 65535. Quality is
    // spread over 0 to 255, so 0.5 gives 127.
    const float noise = noiseFactor * 16384.0f;
    const float quality = qualityFactor * 255.0f;
    // NaN is replaced first because clamp lets it through and converting it to an integer is
    // undefined.
    result.noise = static_cast<std::uint16_t>(std::floor(std::clamp(std::isnan(noise) ? 0.0f : noise, 0.0f, 65535.0f)));
    result.quality = static_cast<std::uint8_t>(
        std::floor(std::clamp(std::isnan(quality) ? 0.0f : quality, 0.0f, 255.0f)));
    return result;
}

// Copies the tables, so the model does not depend on the list the profile came from. The arrays
// must hold as many values as width and height promise; only null pointers and zero sizes can be
// detected here.
HRESULT createNoiseModel(const NoiseProfile& profile, std::unique_ptr<NoiseModel>* out)
{
    if (!out)
        return E_POINTER;
    out->reset();
    if (profile.width == 0 || profile.height == 0 || !profile.distances || !profile.intensities ||
        !profile.noiseFactors || !profile.qualityFactors)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        auto model = std::make_unique<NoiseModel>();
        model->width_ = profile.width;
        model->height_ = profile.height;
        model->quality_ = profile.quality;
        VM_RETURN_IF_FAILED(buildAxis(profile.distances, profile.width, model->distance_));
        VM_RETURN_IF_FAILED(buildAxis(profile.intensities, profile.height, model->intensity_));
        const std::size_t cells = std::size_t{profile.width} * profile.height;
        model->noiseFactors_.assign(profile.noiseFactors, profile.noiseFactors + cells);
        model->qualityFactors_.assign(profile.qualityFactors, profile.qualityFactors + cells);
        *out = std::move(model);
        return S_OK;
    });
}

} // namespace vm::laserscan
