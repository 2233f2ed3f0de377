// A model export part by part: one file per part, and with random part
// colours one single colour per file.
#include "applications/app/exports/model/model_export_job.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/document/modelstore/testing/stored_test_part.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vm {
namespace {

// The formula behind the table is 255 - draw / 32767 * 127.5 per channel, with the fraction cut
// off: draw 0 gives 255, and draw 32767 gives 127.5, stored as 0x7F.
TEST(PartColourTest, ChannelsSpanHalfTheRangeAndTheFirstDrawIsTheLowestByte)
{
    struct Case {
        // Each draw lies in 0 to 32767. draws[0] ends up in the lowest byte, draws[2] in the
        // third, and the top byte is 0xFF whatever is drawn.
        std::uint32_t draws[3];
        std::uint32_t colour;
    } cases[] = {
        {{0, 0, 0}, 0xFFFFFFFFu},
        {{32767, 32767, 32767}, 0xFF7F7F7Fu},
        // 255 - 16383 / 32767 * 127.5 = 191.25 in the middle channel only.
        {{32767, 16383, 0}, 0xFFFFBF7Fu},
        {{0, 0, 32767}, 0xFF7FFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.colour, partColourFromDraws(c.draws)) << std::hex << c.colour;
    // Random draws have no fixed expected value, so only the bounds that hold for any draw are
    // checked here.
    for (int i = 0; i < 50; ++i) {
        const std::uint32_t colour = randomPartColour();
        EXPECT_EQ(0xFFu, colour >> 24);
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t channel = (colour >> (8 * k)) & 0xFF;
            EXPECT_GE(channel, 127u);
            EXPECT_LE(channel, 255u);
        }
    }
}

// Holds a small stored model and the export settings the test changes. The cache and the output
// folder are inherited, and every test gets a newly built model.
class PartExportTest : public testing::ModelStoreTest {
protected:
    // Three unit squares side by side, one part each, every vertex grey.
    void SetUp() override
    {
        // The inherited cache_ is used by the next statement, so the base set-up has to come
        // first.
        ModelStoreTest::SetUp();
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        IModelData* data = queryModelData(model_.get());
        ASSERT_TRUE(data);
        for (std::int32_t p = 0; p < 3; ++p) {
            const float x = float(p);
            // Neighbouring squares touch but share no vertices: part 0 ends at x = 1 and part 1
            // has its own two corners there. Each part therefore brings exactly four vertices.
            const std::vector<Float4> positions = {{x, 0, 0, 1}, {x + 1, 0, 0, 1}, {x + 1, 1, 0, 1}, {x, 1, 0, 1}};
            // 90 is 0x5A, which is why the whole-model export is expected to read back as
            // 0x5A5A5A. It also lies below 127, the lowest value a random channel can have.
            const std::vector<Float4> grey(4, Float4{90, 90, 90, 255});
            const PartBox region{{x, 0, -1, 0}, {x + 1, 1, 1, 0}};
            // The four numbers run on across the parts, so part 1 gets 4 to 7, while the triangle
            // indices 0 to 3 start again in each part.
            ASSERT_EQ(S_OK, testing::addStoredTestPart(data, cache_.get(), p, positions,
                                                       {std::uint32_t(4 * p), std::uint32_t(4 * p + 1),
                                                        std::uint32_t(4 * p + 2), std::uint32_t(4 * p + 3)},
                                                       4, {0, 1, 2, 0, 2, 3}, grey.data(), region));
        }
        ASSERT_EQ(S_OK, data->recountModels());
        ASSERT_EQ(S_OK, setDefaultModelExportParams(&params_));
        params_.writeInfoFile = 0;
    }

    // The vertex colours of an OBJ file, as bytes (red lowest).
    std::vector<std::uint32_t> colours(const std::filesystem::path& file)
    {
        std::ifstream in(file);
        std::string line;
        std::vector<std::uint32_t> out;
        while (std::getline(in, line)) {
            // The blank after the v matters: it keeps normals (vn) and texture coordinates (vt)
            // out of the result.
            if (line.rfind("v ", 0) != 0)
                continue;
            std::istringstream fields(line.substr(2));
            // A line with fewer than six numbers leaves the stream failed and is recorded as 0,
            // which neither the 127 bound nor the grey comparison accepts.
            double x, y, z, r = -1, g = -1, b = -1;
            fields >> x >> y >> z >> r >> g >> b;
            // Rounding is needed because the file holds decimal text: 90 / 255 written as 0.352941
            // comes back as 89.99996, which truncation would turn into 89.
            const auto byte = [](double c) { return std::uint32_t(std::lround(c * 255.0)); };
            out.push_back(fields ? byte(r) | byte(g) << 8 | byte(b) << 16 : 0u);
        }
        return out;
    }

    Holder<IReconstruction> model_;
    XmlModelExportParams params_{};
};

TEST_F(PartExportTest, RandomPartColoursGiveEachPartFileOneColourAndOnlyByParts)
{
    const double zero[3] = {0, 0, 0};
    const double unit[3] = {1, 1, 1};
    AffineModelExportFrame frame(unit, zero);
    params_.exportByParts = 1;
    params_.randomPartColor = 1;
    const std::filesystem::path file = dir_ / "m.obj";
    ASSERT_EQ(S_OK, exportStoredModel(model_.get(), params_, utf8ToUtf16(file.string()).c_str(), frame, nullptr));
    std::set<std::uint32_t> partColours;
    for (int p = 0; p < 3; ++p) {
        // The part number is padded to seven digits behind the stem, so m.obj becomes
        // m_0000000.obj to m_0000002.obj.
        const std::filesystem::path part = dir_ / ("m_000000" + std::to_string(p) + ".obj");
        const std::vector<std::uint32_t> read = colours(part);
        // A missing file yields an empty vector, so this has to stop the test before read[0] is
        // used.
        ASSERT_EQ(4u, read.size()) << part;
        for (std::uint32_t c : read) {
            EXPECT_EQ(read[0], c) << part;
            for (int k = 0; k < 3; ++k)
                EXPECT_GE((c >> (8 * k)) & 0xFF, 127u) << part;
        }
        partColours.insert(read[0]);
    }
    // Three draws of 15 bits each: equal colours would be a stuck generator.
    EXPECT_EQ(3u, partColours.size());

    // The whole model keeps its own vertex colours.
    params_.exportByParts = 0;
    // randomPartColor is still 1 here, so this export also shows that the flag has no effect
    // unless the model is exported by parts.
    const std::filesystem::path whole = dir_ / "whole.obj";
    ASSERT_EQ(S_OK, exportStoredModel(model_.get(), params_, utf8ToUtf16(whole.string()).c_str(), frame, nullptr));
    const std::vector<std::uint32_t> read = colours(whole);
    // Without this check an empty file would pass, since the loop below would have nothing to
    // compare.
    ASSERT_FALSE(read.empty());
    for (std::uint32_t c : read)
        EXPECT_EQ(0x5A5A5Au, c);
}

} // namespace
} // namespace vm
