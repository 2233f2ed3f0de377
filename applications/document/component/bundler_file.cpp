/*
 * Reads the text of a Bundler-style reconstruction in one of three variants and builds an
 * alignment component from it. BundlerText is a forward-only cursor over the bytes, so header,
 * counts, cameras and points have to be read in file order. readBundlerCameras drops unregistered
 * cameras and records in `map` where the others went; readBundlerPoints needs that map to renumber
 * its observations. buildBundlerComponent then copies both results into a new component and turns
 * observation indices into pointers. Failures come back as HRESULTs, and output structures may be
 * left partly filled by a failed read.
 */
#include "applications/document/component/bundler_file.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/document/component/alignment_component.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

namespace vm {

namespace {

// The carriage return counts as a separator, so files with CRLF line ends give the same tokens as
// files with LF.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The token as a C string in a buffer of its own (tokens are short).
struct TokenText {
    char text[kBundlerMaxTokenBytes + 1];
    // Makes no length check: it relies on `next` never giving more than kBundlerMaxTokenBytes. The
    // copy is needed because a token is a view into the file's data with no terminating zero,
    // which strtoll and strtod require.
    explicit TokenText(std::string_view token)
    {
        std::memcpy(text, token.data(), token.size());
        text[token.size()] = 0;
    }
};

} // namespace

// Chooses the variant by the prefix of the first line, so a trailing carriage return or further
// text on that line does no harm. An unknown header gives E_NOTIMPL with the cursor already past
// the line; an overlong one gives E_UNEXPECTED with the cursor unmoved.
HRESULT BundlerText::readHeader(BundlerVariant* variant)
{
    if (!variant)
        return E_POINTER;
    std::size_t end = pos_;
    while (end < size_ && data_[end] != '\n') {
        if (end - pos_ >= kBundlerMaxHeaderBytes)
            return E_UNEXPECTED;
        ++end;
    }
    const std::string_view line(data_ + pos_, end - pos_);
    // Steps over the newline, or stops at the end of the data when the line has none.
    pos_ = end < size_ ? end + 1 : end;
    if (startsWith(line, "# Bundle file v0.3"))
        *variant = BundlerVariant::Bundle;
    else if (startsWith(line, "# Veldmark Bundle v0.3"))
        *variant = BundlerVariant::Veldmark;
    else if (startsWith(line, "zerim 1.0"))
        *variant = BundlerVariant::Zerim;
    else
        return E_NOTIMPL;
    return S_OK;
}

// Gives the next run of non-separator bytes as a view into the data, crossing line ends freely.
// E_UNEXPECTED means either that no token is left or that the token exceeds the limit; `token` is
// set only on success.
HRESULT BundlerText::next(std::string_view& token)
{
    while (pos_ < size_ && isSeparator(data_[pos_]))
        ++pos_;
    const std::size_t start = pos_;
    while (pos_ < size_ && !isSeparator(data_[pos_])) {
        if (pos_ - start >= kBundlerMaxTokenBytes)
            return E_UNEXPECTED;
        ++pos_;
    }
    if (pos_ == start)
        return E_UNEXPECTED;
    token = std::string_view(data_ + start, pos_ - start);
    return S_OK;
}

HRESULT BundlerText::readInt(std::int32_t* out)
{
    std::string_view token;
    VM_RETURN_IF_FAILED(next(token));
    const TokenText text(token);
    // Text that does not start with a number gives 0, and reading stops at the first character
    // that does not fit: "12.7" gives 12. Values beyond 32 bits are clamped, so "3000000000"
    // becomes 2147483647.
    const long long value = std::strtoll(text.text, nullptr, 10);
    *out = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(value);
    return S_OK;
}

HRESULT BundlerText::readDouble(double* out)
{
    std::string_view token;
    VM_RETURN_IF_FAILED(next(token));
    const TokenText text(token);
    *out = std::strtod(text.text, nullptr);
    return S_OK;
}

void BundlerText::skipLine()
{
    while (pos_ < size_ && data_[pos_] != '\n')
        ++pos_;
    if (pos_ < size_)
        ++pos_;
}

// Reads both counts and refuses those that the remaining bytes cannot hold, before later code
// reserves memory by them.
HRESULT readBundlerCounts(BundlerText& text, std::int32_t* cameras, std::int32_t* points)
{
    if (!cameras || !points)
        return E_POINTER;
    VM_RETURN_IF_FAILED(text.readInt(cameras));
    VM_RETURN_IF_FAILED(text.readInt(points));
    if (*cameras < 0 || *points < 0)
        return E_UNEXPECTED;
    // The last token needs no separator after it.
    const std::uint64_t least = kBundlerCameraLeastBytes * static_cast<std::uint64_t>(*cameras) +
                                kBundlerPointLeastBytes * static_cast<std::uint64_t>(*points);
    // The least sizes count a separator after each token, hence the one byte of grace for a file
    // that ends right after its last token.
    if (least > static_cast<std::uint64_t>(text.bytesLeft()) + 1)
        return E_UNEXPECTED;
    return S_OK;
}

// Even schemes pad to five digits, and schemes from 2 up count from 1. For index 0, schemes 0 to 3
// give "00000.", "0.", "00001." and "1."; the dot is already there, so `extension` comes without
// one.
std::u16string bundlerImageName(std::uint32_t scheme, std::uint32_t index, std::u16string_view extension)
{
    const std::uint32_t number = scheme >= 2 ? index + 1 : index;
    char digits[16];
    std::snprintf(digits, sizeof digits, scheme % 2 == 0 ? "%05u." : "%u.", number);
    std::u16string name;
    for (const char* c = digits; *c; ++c)
        name.push_back(static_cast<char16_t>(*c));
    name.append(extension);
    return name;
}

// Takes a number from between the last underscore and the last dot of the path: "scene_12.out"
// with index 3 gives "undistorted_0012_0003.jpg". Without digits right after the underscore the
// number is 0.
std::u16string zerimImageName(std::u16string_view bundlerPath, std::uint32_t index)
{
    std::uint32_t k = 0;
    const std::size_t underscore = bundlerPath.rfind(u'_');
    if (underscore != std::u16string_view::npos) {
        const std::size_t dot = bundlerPath.rfind(u'.');
        if (dot != std::u16string_view::npos && dot > underscore + 1 && dot - underscore - 1 <= 63) {
            // Leading digits as a decimal conversion reads them.
            for (std::size_t i = underscore + 1; i < dot && bundlerPath[i] >= u'0' && bundlerPath[i] <= u'9'; ++i) {
                k = k * 10 + static_cast<std::uint32_t>(bundlerPath[i] - u'0');
                // Stopping here keeps `k` to nine digits, so the multiplication by ten cannot
                // overflow 32 bits.
                if (k > 99999999u)
                    break;
            }
        }
    }
    char name[64];
    std::snprintf(name, sizeof name, "undistorted_%04u_%04u.jpg", k, index);
    std::u16string out;
    for (const char* c = name; *c; ++c)
        out.push_back(static_cast<char16_t>(*c));
    return out;
}

// Fills three linked lists: `records` holds registered cameras only, `map` leads from a camera's
// number in the file to its record or -1, and `images` leads from a record to its entry in the
// image list.
HRESULT readBundlerCameras(BundlerText& text, BundlerVariant variant, std::int32_t count,
                           const std::vector<BundlerImage>& images, IInputRecordTable* table, BundlerCameras& out)
{
    if (count < 0 || !table)
        return E_INVALIDARG;
    const bool flip = variant != BundlerVariant::Zerim;
    const std::size_t m = images.size();
    // The image list covers either every camera or only the registered ones. With three cameras of
    // which the middle one is unregistered, `map` is {0, -1, 1} both times, but `images` is {0, 2}
    // for a list of three and {0, 1} for a list of two.
    const bool everyCameraHasImage = m == static_cast<std::size_t>(count);
    return answerOutOfMemory([&] {
        out.records.clear();
        out.images.clear();
        out.map.assign(static_cast<std::size_t>(count), -1);
        out.records.reserve(m);
        out.images.reserve(m);
        std::size_t j = 0;
        for (std::int32_t c = 0; c < count; ++c) {
            CameraRecord record;
            std::memset(&record, 0, sizeof record);
            double focal = 0;
            VM_RETURN_IF_FAILED(text.readDouble(&focal));
            // Only the focal length is used from this line; whatever follows it is dropped, and
            // the rotation starts on the next line.
            text.skipLine();
            for (double& v : record.rotation.m)
                VM_RETURN_IF_FAILED(text.readDouble(&v));
            for (double* v : {&record.translation.x, &record.translation.y, &record.translation.z})
                VM_RETURN_IF_FAILED(text.readDouble(v));
            if (focal == 0) {
                // Not registered: its image, when it has one, stays an
                // input without a camera.
                if (everyCameraHasImage)
                    ++j;
                continue;
            }
            // More registered cameras than images: there is no input to tie this one to.
            if (j >= m)
                return E_FAIL;
            record.intrinsics.aspect = 1.0;
            record.intrinsics.focal = focal;
            record.inputIndex = images[j].inputIndex;
            // Bundler cameras look along negative z with y up. Negating the second and third rows
            // of the rotation together with y and z of the translation turns the camera's axes to
            // y down and z forward without moving the camera. The focal length goes from pixels to
            // a fraction of the image side: 3200 at side 4000 gives 0.8. Zerim values are taken as
            // they are.
            if (flip) {
                record.intrinsics.focal = focal / images[j].side;
                for (int i = 3; i < 9; ++i)
                    record.rotation.m[i] = -record.rotation.m[i];
                record.translation.y = -record.translation.y;
                record.translation.z = -record.translation.z;
            }
            const std::int32_t r = static_cast<std::int32_t>(out.records.size());
            const std::int32_t zeros[kInputRecordValueCount] = {};
            // Table entries are numbered by record, not by the camera's number in the file.
            VM_RETURN_IF_FAILED(table->setEntry(static_cast<std::uint32_t>(r), zeros));
            out.map[static_cast<std::size_t>(c)] = r;
            out.records.push_back(record);
            out.images.push_back(static_cast<std::uint32_t>(j));
            ++j;
        }
        return S_OK;
    });
}

// Expects `cameras` as readBundlerCameras filled it from the same text. `projector` is needed for
// Zerim only, and `images` is used for the other variants only.
HRESULT readBundlerPoints(BundlerText& text, BundlerVariant variant, std::int32_t count,
                          const std::vector<BundlerImage>& images, const BundlerCameras& cameras,
                          ICameraModelProjector* projector, BundlerPoints& out)
{
    if (count < 0 || (variant == BundlerVariant::Zerim && !projector))
        return E_INVALIDARG;
    const std::size_t cameraCount = cameras.map.size();
    return answerOutOfMemory([&] {
        out.points.clear();
        out.first.clear();
        out.observations.clear();
        // The counts were checked against the bytes of the file.
        out.points.reserve(static_cast<std::size_t>(count));
        out.first.reserve(static_cast<std::size_t>(count));
        for (std::int32_t p = 0; p < count; ++p) {
            TrackPoint point{};
            for (int i = 0; i < 3; ++i)
                VM_RETURN_IF_FAILED(text.readDouble(&point.position[i]));
            point.position[3] = 1.0;
            std::int32_t rgb[3] = {};
            for (std::int32_t& c : rgb)
                VM_RETURN_IF_FAILED(text.readInt(&c));
            // The first component lands in the lowest byte: 255, 128, 0 gives 0x000080FF. Masking
            // keeps an out-of-range value from spilling into its neighbours.
            point.colour = (static_cast<std::uint32_t>(rgb[0]) & 0xFF) |
                           (static_cast<std::uint32_t>(rgb[1]) & 0xFF) << 8 |
                           (static_cast<std::uint32_t>(rgb[2]) & 0xFF) << 16;
            point.pointFlags = 1;
            point.referenceIndex = -1;
            std::int32_t views = 0;
            VM_RETURN_IF_FAILED(text.readInt(&views));
            if (views < 0 || views > kBundlerMaxViews)
                return E_UNEXPECTED;
            // An index rather than a pointer, because the vector may move its elements while it
            // grows.
            const std::uint64_t first = out.observations.size();
            for (std::int32_t v = 0; v < views; ++v) {
                std::int32_t camera = 0;
                std::int32_t key = 0;
                VM_RETURN_IF_FAILED(text.readInt(&camera));
                VM_RETURN_IF_FAILED(text.readInt(&key));
                double x = 0;
                double y = 0;
                if (variant == BundlerVariant::Zerim) {
                    // Zerim has one number per view here. It is read only to move the cursor on;
                    // the image position comes from projecting the point below.
                    VM_RETURN_IF_FAILED(text.readDouble(&x));
                } else {
                    VM_RETURN_IF_FAILED(text.readDouble(&x));
                    VM_RETURN_IF_FAILED(text.readDouble(&y));
                }
                if (camera < 0 || static_cast<std::size_t>(camera) >= cameraCount)
                    return E_UNEXPECTED;
                const std::int32_t r = cameras.map[static_cast<std::size_t>(camera)];
                // The skip comes after all of the view's tokens are read, otherwise the next view
                // would start in the middle of this one.
                if (r < 0)
                    continue; // seen by a camera that was not registered
                PointObservation observation{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(key), 0, 0};
                if (variant == BundlerVariant::Zerim) {
                    double projected[3] = {};
                    projector->ProjectWorldPoint(cameras.records[static_cast<std::size_t>(r)], point.position,
                                                 projected);
                    observation.x = static_cast<float>(projected[0]);
                    observation.y = static_cast<float>(projected[1]);
                } else {
                    const double side = images[cameras.images[static_cast<std::size_t>(r)]].side;
                    observation.x = static_cast<float>(x / side);
                    // Scaled by the image side like the focal length, with y negated to match the
                    // flipped cameras: (800, -600) at side 4000 becomes (0.2, 0.15).
                    observation.y = static_cast<float>(-y / side);
                }
                out.observations.push_back(observation);
            }
            // Counts what was kept, which may be less than `views` and even 0; such a point is
            // still stored.
            point.observationCount = static_cast<std::uint32_t>(out.observations.size() - first);
            out.points.push_back(point);
            out.first.push_back(first);
        }
        return S_OK;
    });
}

HRESULT createBundlerInputRecordTable(IInputRecordTable** out)
{
    std::uint8_t record[kInputRecordSize] = {};
    const std::int32_t one = 1;
    // The record starts with a 32-bit 1 and is zero elsewhere. The copy avoids writing an integer
    // through a byte array that may not be aligned for it.
    std::memcpy(record, &one, sizeof one);
    return createInputRecordTableWith(out, record);
}

// Hands out the component only when every step has succeeded; until then `*out` is null and the
// holder releases the unfinished component. `table` should be the one readBundlerCameras wrote its
// entries to, as records and entries share their numbering.
HRESULT buildBundlerComponent(const GUID& runId, BundlerCameras& cameras, BundlerPoints& points,
                              const std::vector<std::u16string>& cameraPaths, IInputRecordTable* table,
                              IComponent** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!table || cameraPaths.size() != cameras.records.size())
        return E_INVALIDARG;
    // Checked before the casts below, which narrow the sizes to 32 bits.
    if (cameras.records.size() > kMaxComponentCount || points.points.size() > kMaxComponentCount ||
        points.observations.size() > kMaxComponentCount)
        return E_INVALIDARG;
    const auto cameraCount = static_cast<std::uint32_t>(cameras.records.size());
    const auto pointCount = static_cast<std::uint32_t>(points.points.size());
    const auto observationCount = static_cast<std::uint32_t>(points.observations.size());

    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(createAlignmentComponent(component.put()));
    Holder<IAlignmentComponentSetup> setup;
    VM_RETURN_IF_FAILED(component.queryTo(setup));
    // Has to come before any setter, since it sizes the lists they write into and makes the
    // component's lock. There is one run text per camera, holding its image path, and no reference
    // points or text pairs.
    VM_RETURN_IF_FAILED(
        setup->setupAlignmentComponent(0, cameraCount, pointCount, 0, observationCount, 0, cameraCount, table));
    Holder<IFeatureDataReader> features;
    VM_RETURN_IF_FAILED(createEmptyFeatureDataReader(features.put(), 0));
    // With an empty reader kept, a request for feature data is answered from it rather than from a
    // feature-data source, which this component does not have.
    setup->setFeatureDataReader(features.get());
    for (std::uint32_t i = 0; i < cameraCount; ++i) {
        VM_RETURN_IF_FAILED(setup->setRunText(i, cameraPaths[i].c_str()));
        VM_RETURN_IF_FAILED(component->setCamera(i, cameras.records[i]));
    }
    InputTag* tags = nullptr;
    std::int32_t tagCount = 0;
    VM_RETURN_IF_FAILED(component->getInputTags(&tags, &tagCount));
    if (tags && tagCount > 0)
        std::memset(tags, 0, sizeof(InputTag) * static_cast<std::size_t>(tagCount));

    TrackPoint* stored = nullptr;
    std::int32_t storedCount = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&stored, &storedCount));
    PointObservation* storedObservations = nullptr;
    std::int32_t storedObservationCount = 0;
    VM_RETURN_IF_FAILED(component->getObservations(&storedObservations, &storedObservationCount));
    // The copies below write straight into the component's own arrays, so their sizes must match
    // exactly.
    if (static_cast<std::uint32_t>(storedCount) != pointCount ||
        static_cast<std::uint32_t>(storedObservationCount) != observationCount)
        return E_UNEXPECTED;
    if (observationCount)
        std::memcpy(storedObservations, points.observations.data(), sizeof(PointObservation) * observationCount);
    for (std::uint32_t p = 0; p < pointCount; ++p) {
        stored[p] = points.points[p];
        // Points the copy at the component's observations, not at the caller's vector. Points with
        // 2, 0 and 3 observations have `first` 0, 2 and 2; the middle one gets null instead of the
        // address of its neighbour's data.
        stored[p].observations = stored[p].observationCount ? storedObservations + points.first[p] : nullptr;
    }
    SimilarityTransform similarity = kIdentitySimilarity;
    // Read by rows, this is a quarter turn about x that takes (x, y, z) to (x, z, -y). The other
    // parts of the similarity stay those of the identity.
    const double upright[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
    std::memcpy(similarity.rotation.m, upright, sizeof upright);
    component->setSimilarity(similarity);
    *out = component.detach();
    return S_OK;
}

} // namespace vm
