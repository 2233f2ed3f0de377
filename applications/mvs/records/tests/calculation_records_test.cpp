/*
 * Pins the byte layout of the parameter record, the digits of the key hash and the way keys are
 * put together from it. The key tests work out the expected text on their own, hashing hand-built
 * byte sequences with hashKeyBytes and comparing the joined digits with what createCacheKey
 * answers. The later tests go one level up, to the reconstruction header and to the calculation
 * context, whose depth, region and grid keys are compared piece by piece. The fixtures use fixed
 * values, so a changed digit points to a changed layout, hash or order of appends.
 */
#include "applications/mvs/records/calculation_context.h"
#include "applications/mvs/records/calculation_records.h"

#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mvs/records/testing/model_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

using testing::FakeCameraTable;
using testing::keyText;
using testing::textKey;

// Reads a field by its literal byte offset instead of its name, so a field that moves shows up as
// a wrong value. The copy avoids reading through a pointer of another type or alignment.
template <class T>
T at(const MvsParameters& p, std::size_t offset)
{
    T value;
    std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&p) + offset, sizeof value);
    return value;
}

TEST(MvsParametersTest, DefaultsSitAtTheirOffsetsWithZeroGaps)
{
    const MvsParameters p = defaultMvsParameters();
    EXPECT_EQ(1, at<std::int32_t>(p, 0));
    EXPECT_EQ(2, at<std::int32_t>(p, 4));
    EXPECT_FLOAT_EQ(0.45f, at<float>(p, 8));
    EXPECT_FLOAT_EQ(1.99f, at<float>(p, 36));
    EXPECT_FLOAT_EQ(1.0f, at<float>(p, 64));      // decimation
    EXPECT_EQ(5000000u, at<std::uint32_t>(p, 72));
    EXPECT_EQ(100, at<std::int32_t>(p, 84));
    // The eight reserved words at 88 to 116. They enter the parameter hash, so a stray value here
    // would give a different key for equal settings.
    for (std::size_t o = 88; o < 120; o += 4)
        EXPECT_EQ(0u, at<std::uint32_t>(p, o)) << o;
    EXPECT_FLOAT_EQ(2.0f, at<float>(p, 120));
    EXPECT_EQ(0u, at<std::uint32_t>(p, 124));
    // Nine rotation values, three of translation and the scale; the last double starts at 128 + 8
    // * 12 = 224 and ends where the region flag begins, at 232.
    const double transform[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(transform[i], at<double>(p, 128 + 8 * i)) << i;
    // The flag is byte 232, the gap 233 to 239 and the three centre doubles 240 to 263. Comparing
    // bytes also rules out a negative zero, which equals 0.0 as a number but would hash
    // differently.
    for (std::size_t o = 232; o < 264; ++o) // flag, gap, centre
        EXPECT_EQ(0, at<std::uint8_t>(p, o)) << o;
    const float axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(axes[i], at<float>(p, 264 + 4 * i)) << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(1.0f, at<float>(p, 300 + 4 * i));
    EXPECT_EQ(0xFFFFFFFFu, at<std::uint32_t>(p, 312));
    EXPECT_EQ(0u, at<std::uint32_t>(p, 316));
}

// Fixed digits guard the hash itself: another result for the same bytes would change the keys, and
// data stored under the earlier ones would no longer be found.
TEST(CacheKeyTest, HashSumsEveryByteWithItsPosition)
{
    char16_t text[33];
    const std::uint8_t one[1] = {1};
    hashKeyBytes(one, 1, text);
    EXPECT_EQ(std::u16string(u"a0cfc500e61d000062e1010058e1ab06"), text);
    const std::uint8_t three[3] = {0x10, 0x20, 0xFF};
    hashKeyBytes(three, 3, text);
    EXPECT_EQ(std::u16string(u"c0f05ae9fc4623002ce23702e0d5c3de"), text);

    // Over a record of mixed bytes: every change of one byte to any other
    // value, and every swap of two different bytes, changes the sum.
    std::uint8_t record[40];
    // Spreads varied values over the record, for example 11 at index 0 and 48 ^ 8 = 56 at index 1,
    // so that most pairs of positions hold different bytes and can take part in the swap check.
    for (std::size_t i = 0; i < sizeof record; ++i)
        record[i] = static_cast<std::uint8_t>((i * 37 + 11) ^ (i << 3));
    record[5] = record[30]; // equal bytes: swapping them changes nothing
    char16_t base[33];
    hashKeyBytes(record, sizeof record, base);
    const std::u16string baseText(base);
    int unchangedByEdits = 0;
    for (std::size_t i = 0; i < sizeof record; ++i) {
        const std::uint8_t kept = record[i];
        for (int value = 0; value < 256; ++value) {
            // Writing the kept value back would rightly leave the hash as it is, so it is left
            // out; 255 edits remain for each of the 40 positions.
            if (value == kept)
                continue;
            record[i] = static_cast<std::uint8_t>(value);
            hashKeyBytes(record, sizeof record, text);
            unchangedByEdits += baseText == text ? 1 : 0;
        }
        // Restored before the next position, so that each hash differs from the base by a single
        // byte.
        record[i] = kept;
    }
    EXPECT_EQ(0, unchangedByEdits);
    int unchangedBySwaps = 0;
    int swaps = 0;
    for (std::size_t i = 0; i < sizeof record; ++i)
        for (std::size_t j = i + 1; j < sizeof record; ++j) {
            // Swapping equal bytes gives the same record and must not count as a missed change.
            if (record[i] == record[j])
                continue;
            std::swap(record[i], record[j]);
            hashKeyBytes(record, sizeof record, text);
            unchangedBySwaps += baseText == text ? 1 : 0;
            ++swaps;
            std::swap(record[i], record[j]);
        }
    EXPECT_EQ(0, unchangedBySwaps);
    // 40 positions make 780 pairs. The bound shows that the check above really ran on nearly all
    // of them and did not pass by skipping.
    EXPECT_GT(swaps, 700);
    // The record is back in its first state, so the base digits must return; this also shows that
    // no edit or swap was left behind.
    hashKeyBytes(record, sizeof record, text);
    EXPECT_EQ(baseText, text);
    std::swap(record[5], record[30]);
    hashKeyBytes(record, sizeof record, text);
    EXPECT_EQ(baseText, text);
}

CameraDescription description(double tx)
{
    CameraDescription d;
    // The record is hashed and compared as raw bytes, so fields not set below and any padding need
    // a fixed value. Without the clearing, two equal cameras could give different keys.
    std::memset(&d, 0, sizeof d);
    d.undistortedMatrix = {{100, 0, 48, 0, 100, 36, 0, 0, 1}};
    d.rotation = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    d.translation = {tx, 0.5, 2.0};
    d.intrinsics.focal = 100;
    d.width = 96;
    d.height = 72;
    return d;
}

// Camera 0 a photo, camera 1 a laser scan, camera 2 taking no part.
Holder<FakeCameraTable> threeCameras()
{
    Holder<FakeCameraTable> table(new FakeCameraTable);
    table->cameras = {description(0.0), description(1.0), description(2.0)};
    // Camera 2 differs from camera 0 in the first value only, and that alone keeps it out of the
    // key.
    table->usages = {CameraUsage{1, 1, 0, 1, 1, 1}, CameraUsage{0, 0, 1, 1, 1, 1}, CameraUsage{0, 1, 0, 1, 1, 1}};
    return table;
}

std::u16string hashText(const void* bytes, std::size_t count)
{
    char16_t text[33];
    hashKeyBytes(bytes, count, text);
    return text;
}

// Builds the expected key by hand from its parts and compares the whole text, so a wrong order of
// the hashes fails as well as a wrong digit.
TEST(CacheKeyTest, TextIsBaseThenParameterBoxAndCameraHashes)
{
    const Holder<FakeCameraTable> table = threeCameras();
    const Holder<IGuidValue> base = textKey(u"BASE-1");
    MvsParameters p = defaultMvsParameters();
    p.hasRegionBox = 1;
    // Moves the box away from its defaults, so that its hash is that of a box set by the caller.
    p.regionBox.centre[0] = 3.5;

    std::vector<std::uint8_t> cameraBytes;
    // The stream the camera hash must cover: index, then record, for cameras 0 and 1 in ascending
    // order. With 4 + 264 bytes each it is 536 bytes long. Camera 2 is left out entirely.
    for (std::uint32_t j : {0u, 1u}) {
        const CameraDescription d = description(j);
        cameraBytes.insert(cameraBytes.end(), reinterpret_cast<const std::uint8_t*>(&j),
                           reinterpret_cast<const std::uint8_t*>(&j) + 4);
        cameraBytes.insert(cameraBytes.end(), reinterpret_cast<const std::uint8_t*>(&d),
                           reinterpret_cast<const std::uint8_t*>(&d) + sizeof d);
    }
    // The hash covers the whole record, the box inside it included. Passing a null box to
    // createCacheKey therefore drops only the separate box hash, and the parameter digits are the
    // same in both keys.
    const std::u16string params = hashText(&p, sizeof p);
    const std::u16string box = hashText(&p.regionBox, sizeof p.regionBox);
    const std::u16string cameras = hashText(cameraBytes.data(), cameraBytes.size());

    Holder<IGuidValue> withBox, withoutBox;
    ASSERT_EQ(S_OK, createCacheKey(withBox.put(), base.get(), &p, &p.regionBox, table.get()));
    ASSERT_EQ(S_OK, createCacheKey(withoutBox.put(), base.get(), &p, nullptr, table.get()));
    EXPECT_EQ(u"BASE-1" + params + box + cameras, keyText(withBox.get()));
    EXPECT_EQ(u"BASE-1" + params + cameras, keyText(withoutBox.get()));

    CameraDescription record;
    EXPECT_EQ(S_OK, cacheKeyCameraRecord(table.get(), 1, &record));
    EXPECT_EQ(0, std::memcmp(&record, &table->cameras[1], sizeof record));
    // S_FALSE is a success code, so a caller has to compare with S_OK to learn whether a record
    // was written.
    EXPECT_EQ(S_FALSE, cacheKeyCameraRecord(table.get(), 2, &record));
}

// A moved laser scan changes the key; so does a moved photo and a change of
// the record's other fields; a camera without meshing changes nothing.
TEST(CacheKeyTest, EveryMeshingCameraPoseEntersTheKey)
{
    const Holder<IGuidValue> base = textKey(u"K");
    const MvsParameters p = defaultMvsParameters();
    // Gives the key text for a table with the base key and the parameters held fixed, so a
    // difference between two results comes from the cameras alone.
    auto keyOf = [&](FakeCameraTable* table) {
        Holder<IGuidValue> key;
        EXPECT_EQ(S_OK, createCacheKey(key.put(), base.get(), &p, nullptr, table));
        return keyText(key.get());
    };
    // The temporary holder lives until the end of the full expression, so the table is still there
    // while the key is made.
    const std::u16string original = keyOf(threeCameras().get());
    struct Case {
        const char* what;
        std::size_t camera;
        // The changes are lambdas without captures, which convert to plain function pointers.
        void (*change)(CameraDescription&);
        bool changesKey;
    };
    const Case cases[] = {
        {"scan moved", 1, [](CameraDescription& d) { d.translation.x += 0.25; }, true},
        {"scan turned", 1, [](CameraDescription& d) { d.rotation.m[1] = 0.01; }, true},
        {"photo moved", 0, [](CameraDescription& d) { d.translation.z += 1e-3; }, true},
        {"photo focal", 0, [](CameraDescription& d) { d.intrinsics.focal = 101; }, true},
        {"unused camera moved", 2, [](CameraDescription& d) { d.translation.x += 5; }, false},
    };
    for (const Case& c : cases) {
        // A fresh table for each case keeps the changes from adding up.
        Holder<FakeCameraTable> table = threeCameras();
        c.change(table->cameras[c.camera]);
        EXPECT_EQ(c.changesKey, keyOf(table.get()) != original) << c.what;
    }
}

TEST(CacheKeyTest, ParametersChangeTheKeyAndLongTextsAreRefused)
{
    const Holder<FakeCameraTable> table = threeCameras();
    MvsParameters p = defaultMvsParameters();
    Holder<IGuidValue> a, b;
    ASSERT_EQ(S_OK, createCacheKey(a.put(), textKey(u"K").get(), &p, nullptr, table.get()));
    // One field of the geometry block is enough, since the record is hashed as a whole.
    p.geometry.decimationFactor = 2.0f;
    ASSERT_EQ(S_OK, createCacheKey(b.put(), textKey(u"K").get(), &p, nullptr, table.get()));
    EXPECT_NE(keyText(a.get()), keyText(b.get()));

    // 260 characters with the terminator: three appends need the base to
    // leave 34 free characters before the last one.
    Holder<IGuidValue> key;
    // 162 characters and two hashes make 226, which leaves exactly the 34 free characters the
    // third append needs. With 163 only 33 are left and the key is refused.
    EXPECT_EQ(S_OK, createCacheKey(key.put(), textKey(std::u16string(162, u'x')).get(), &p, &p.regionBox,
                                   table.get()));
    EXPECT_EQ(E_INVALIDARG, createCacheKey(key.put(), textKey(std::u16string(163, u'x')).get(), &p,
                                           &p.regionBox, table.get()));
    // The first call had filled this holder; after the refused one it must be empty, not still
    // hold the earlier key.
    EXPECT_EQ(nullptr, key.get());
    EXPECT_EQ(E_INVALIDARG, createCacheKey(key.put(), nullptr, &p, nullptr, table.get()));

    char16_t small[40];
    EXPECT_EQ(E_FAIL, a->FormatText(small, 40));
    // The text is 1 + 32 + 32 = 65 characters long, so a size of 65 has no room for the terminator
    // and 66 would be the smallest to succeed.
    EXPECT_EQ(E_FAIL, a->FormatText(small, 1 + 32 * 2));
}

TEST(CalculationRecordsTest, ReconstructionTakesSettingsRegionAndTransform)
{
    // Declared before the cache so that it is destroyed after it: the cache is released first,
    // then its folder is deleted.
    testing::TemporaryFolder folder;
    Holder<IFileDiskCache> cache;
    ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, folder.wide().c_str(), cache.put()));
    const GUID id = makeGuid("01234567-89AB-CDEF-0123-456789ABCDEF");
    const DepthMapSettings settings = defaultDepthMapSettings(id);
    MvsParameters p = defaultMvsParameters();
    // Index 9 is the first translation value, after the nine of the rotation.
    p.transform[9] = 7.0;
    p.regionBox.centre[2] = -4.0;
    // The other inputs stay null; making the model needs only the cache, the settings and the
    // parameters.
    ModelCalculationInputs inputs{};
    inputs.cache = cache.get();
    inputs.depthMapSettings = &settings;
    inputs.parameters = &p;

    for (std::uint8_t region : {0, 1}) {
        p.hasRegionBox = region;
        Holder<IReconstruction> model;
        ASSERT_EQ(S_OK, createReconstructionForCalculation(1, inputs, model.put()));
        const ReconstructionHeader& h = *model->getHeader();
        EXPECT_EQ(0, std::memcmp(&h.componentId, &id, 16));
        EXPECT_EQ(1u, h.qualityLevel);
        EXPECT_EQ(2u, h.depthMapQuality);
        EXPECT_EQ(2u, h.downscaleFactor);
        EXPECT_EQ(1, h.normalDetail);
        EXPECT_EQ(region, h.hasRegion);
        // The record holds -4 in both rounds. Without the flag the box must not reach the header,
        // whose centre then stays 0.
        EXPECT_EQ(region ? -4.0 : 0.0, h.region.centre[2]);
        EXPECT_EQ(7.0, h.transform[9]);
        EXPECT_EQ(0u, h.modelCount);
    }
    inputs.parameters = nullptr;
    Holder<IReconstruction> none;
    EXPECT_EQ(E_INVALIDARG, createReconstructionForCalculation(1, inputs, none.put()));
}

// The region key follows the box; the grid key is the region key while the
// visibility range is above 0, else it leaves the box out.
TEST(CalculationContextTest, RegionAndGridKeysFollowTheRange)
{
    testing::TemporaryFolder folder;
    Holder<IFileDiskCache> cache;
    ASSERT_EQ(S_OK, createDiskCache(kDiskCacheGivenFolder, folder.wide().c_str(), cache.put()));
    const Holder<FakeCameraTable> table = threeCameras();
    Holder<ICameraImageProvider> images(new testing::NoImages);
    Holder<IPointCameraLists> points;
    ASSERT_EQ(S_OK, createTiePointSource(points.put(), TiePointArrays{}));
    const DepthMapSettings settings = defaultDepthMapSettings(GUID{});
    MvsParameters p = defaultMvsParameters();
    p.hasRegionBox = 1;
    // The progress sink, the colouring settings and the clean-up, which is left out of the list,
    // are null; the context can be set up without them.
    ModelCalculationInputs inputs{images.get(), table.get(), points.get(), cache.get(), nullptr, &settings, &p,
                                  nullptr};
    struct Keys {
        std::u16string depth, region, grid;
        bool shared;
    };
    auto keys = [&]() {
        // The texts are copied while the context still holds its keys, because
        // destroyCalculationContext releases what it holds.
        CalculationContext context;
        EXPECT_EQ(S_OK, initCalculationContext(context, inputs));
        // Compares the objects and not their texts: with a range above 0 the region key itself
        // serves as the grid key.
        Keys k{keyText(context.depthMapKey.get()), keyText(context.regionKey.get()),
               keyText(context.gridKey.get()), context.regionKey.get() == context.gridKey.get()};
        EXPECT_NE(nullptr, context.depthMaps.get());
        destroyCalculationContext(context);
        EXPECT_EQ(nullptr, context.cache.get());
        return k;
    };
    // The default range of 2 is still in force here, which is the case of the shared key.
    const Keys ranged = keys();
    EXPECT_TRUE(ranged.shared);
    EXPECT_EQ(ranged.depth, ranged.region.substr(0, ranged.depth.size()));
    // Three hashes of 32 digits follow the depth-map key: parameters, box and cameras.
    EXPECT_EQ(ranged.depth.size() + 96, ranged.region.size());

    p.visibilityRegionRange = 0.0f;
    const Keys flat = keys();
    EXPECT_FALSE(flat.shared);
    EXPECT_EQ(flat.depth.size() + 64, flat.grid.size());
    // The grid key is the region key without the box's hash.
    const std::size_t d = flat.depth.size();
    // With d as the length of the depth-map key, the box's digits stand at d + 32 to d + 63. The
    // first piece takes all before them, the second the camera digits after them.
    EXPECT_EQ(flat.region.substr(0, d + 32) + flat.region.substr(d + 64), flat.grid);
    // Moving the box must leave the depth-map key alone, so depth maps made earlier stay usable
    // for another region.
    p.regionBox.centre[0] += 1.0;
    const Keys moved = keys();
    EXPECT_EQ(flat.depth, moved.depth);
    EXPECT_NE(flat.region, moved.region);

    inputs.tiePoints = nullptr;
    CalculationContext context;
    EXPECT_EQ(E_INVALIDARG, initCalculationContext(context, inputs));
}

} // namespace
} // namespace vm
