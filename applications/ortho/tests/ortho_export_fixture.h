// A fixture for the ortho export tests: a small projection of its own size
// and tile grid in a fresh folder, north up, its colour and depth layers
// painted by functions of the pixel, optionally georeferenced in UTM zone
// 33 around (500000, 5070000).
#pragma once

#include "applications/document/ortho/ortho_projection.h"
#include "applications/document/ortho/ortho_raster_source.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <cstring>
#include <functional>
#include <string>

namespace vm::testing {

inline constexpr char16_t kUtm33Definition[] = u"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs";

// With the defaults one tile holds the whole raster: 8 x 6 pixels of 0.5 cover 4 x 3 units inside
// an 8 x 8 tile. A width above tileWidth or a height above tileHeight needs several tiles.
struct OrthoFixtureShape {
    std::uint32_t width = 8;
    std::uint32_t height = 6;
    std::uint32_t tileWidth = 8;
    std::uint32_t tileHeight = 8;
    double pixelSize = 0.5;
    double depth = 10.0;
    bool georeferenced = false;
    // Read only when georeferenced or centred is set; otherwise the frame lies on the origin.
    double centre[3] = {500000.0, 5070000.0, 200.0};
    // The frame on `centre` though not georeferenced.
    bool centred = false;
    // The system of a georeferenced projection.
    const char16_t* definition = kUtm33Definition;
    // Projections sharing a cache need ids of their own.
    GUID id{};
};

class OrthoExportTest : public TempFolderTest {
protected:
    OrthoExportTest() : TempFolderTest("vm-ortho-export") {}

    // A cache that can't be made ends the test here: GoogleTest skips the body after a fatal
    // failure in SetUp, so build() can count on cache_.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ASSERT_EQ(S_OK,
                  createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / "cache").string()).c_str(), cache_.put()));
    }

    // Gives each pixel its own opaque colour while x and y stay below 256: (3, 2) becomes
    // 0xFF000203. A test may replace this or depthAt, but must do so before build(), which reads
    // both.
    std::function<std::uint32_t(std::uint32_t, std::uint32_t)> colour = [](std::uint32_t x, std::uint32_t y) {
        return 0xFF000000u | (y << 8) | x;
    };
    // Steps of a quarter and a half are exact in a float. Over the default 8 x 6 raster the values
    // run from -2.5 at (0, 5) to 1.75 at (7, 0), within half the default depth of 10 either way.
    std::function<float(std::uint32_t, std::uint32_t)> depthAt = [](std::uint32_t x, std::uint32_t y) {
        return float(x) * 0.25f - float(y) * 0.5f;
    };

    // Failures are recorded with EXPECT because GoogleTest's ASSERT macros need a function
    // returning void. The code runs on after one, so callers check the holder before using it.
    Holder<IOrthoProjection> build(const OrthoFixtureShape& shape)
    {
        OrthoProjectionRecord record;
        OrthoProjectionHeader& h = record.header;
        h.tileWidth = shape.tileWidth;
        h.tileHeight = shape.tileHeight;
        h.projectionId = shape.id;
        h.rotation = Matrix3::identity();
        h.similarity = SimilarityTransform::identity();
        const Vector3 rows[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
        const Vector3 centre = shape.georeferenced || shape.centred
                                   ? Vector3{shape.centre[0], shape.centre[1], shape.centre[2]}
                                   : Vector3{0, 0, 0};
        buildOrthoFrame(centre, rows, shape.width, shape.height, shape.pixelSize, shape.pixelSize, h.frame);
        h.frame.width = shape.width;
        h.frame.height = shape.height;
        h.frame.depth = shape.depth;
        h.colourLayer = 1;
        h.depthLayer = 1;
        if (shape.georeferenced) {
            h.georeferenced = 1;
            EXPECT_EQ(S_OK, setString(record.definition, shape.definition));
            EXPECT_EQ(S_OK, setString(record.name, u"WGS 84 / UTM zone 33N"));
        }
        Holder<IOrthoProjection> projection;
        EXPECT_EQ(S_OK, buildOrthoProjectionFromBlocks(
                            record, shape.tileWidth, shape.tileHeight,
                            [&](std::uint32_t kind, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t hh,
                                void* pixels) -> HRESULT {
                                auto* words = static_cast<std::uint32_t*>(pixels);
                                for (std::uint32_t j = 0; j < hh; ++j)
                                    for (std::uint32_t i = 0; i < w; ++i) {
                                        std::uint32_t word = colour(x + i, y + j);
                                        if (kind == kOrthoLayerDepth) {
                                            const float d = depthAt(x + i, y + j);
                                            // Both layers are filled as 32-bit words. Copying the
                                            // bits keeps the float intact, where an assignment
                                            // would convert its value to an integer.
                                            std::memcpy(&word, &d, 4);
                                        }
                                        // Rows lie a full tile width apart even when the block is
                                        // narrower: with tiles 8 wide, pixel (2, 1) of a block
                                        // goes to word 10.
                                        words[i + j * shape.tileWidth] = word;
                                    }
                                return S_OK;
                            },
                            cache_.get(), projection.put()));
        return projection;
    }

    std::u16string path(const std::string& name) const { return utf8ToUtf16((dir_ / name).string()); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

    Holder<IFileDiskCache> cache_;
};

} // namespace vm::testing
