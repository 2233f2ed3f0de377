// Textured model exports: the coordinates and pages of a stored model as
// the exporters read them, lists of textures joined into one, and a
// textured model written as OBJ with its MTL and one PNG per page.
#include "applications/app/exports/model/camera_atlas_textures.h"
#include "applications/app/exports/model/model_export_job.h"
#include "applications/app/exports/model/model_import.h"
#include "applications/app/exports/model/model_import_layout.h"
#include "applications/app/exports/model/model_texture_stream.h"
#include "applications/app/exports/model/stored_model_stream.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/document/modelstore/testing/stored_test_part.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vm {
namespace {

// Side of a stored page in texels. The camera tile test relies on 8, since two tiles of width 4
// fill one row.
constexpr std::uint32_t kSide = 8;

TEST(PartTexCoordsTest, TextureRangeSpansTheRecordsAndBadRecordsAreRefused)
{
    // Records come in fours: a texture, then three coordinate indices. Texture -1 means none, and
    // its corners go unchecked, so 9 passes although there are three coordinates. The range runs
    // from the lowest to the highest texture used: pages 3 and 1 give first 1 and count 3 - 1 + 1
    // = 3, with the unused page 2 included.
    struct Case {
        const char* name;
        std::vector<std::int32_t> records;
        HRESULT expected;
        std::uint32_t first, count;
    } cases[] = {
        {"none", {}, S_OK, 0, 0},
        {"untextured only", {-1, 0, 0, 0, -1, 9, 9, 9}, S_OK, 0, 0},
        {"pages 3 and 1", {3, 0, 1, 2, -1, 0, 0, 0, 1, 2, 1, 0}, S_OK, 1, 3},
        {"texture below -1", {-2, 0, 1, 2}, E_INVALIDARG, 0, 0},
        {"corner past the coordinates", {0, 0, 1, 3}, E_INVALIDARG, 0, 0},
        {"negative corner", {0, 0, -1, 2}, E_INVALIDARG, 0, 0},
        {"partial record", {0, 0, 1}, E_INVALIDARG, 0, 0},
    };
    for (const Case& c : cases) {
        Holder<ITexCoordSource> made;
        const std::vector<float> uv = {0, 0, 1, 0, 0, 1};
        EXPECT_EQ(c.expected, (createObject<ITexCoordSource, PartTexCoords>(made.put(), uv, c.records))) << c.name;
        // A refused record list leaves no object to question.
        if (FAILED(c.expected))
            continue;
        EXPECT_EQ(c.first, made->GetFirstTexture()) << c.name;
        EXPECT_EQ(c.count, made->GetTextureCount()) << c.name;
        std::uint32_t n = 0;
        const std::int32_t* records = nullptr;
        ASSERT_EQ(S_OK, made->GetTexCoordTriangles(&n, &records));
        // Untextured records are counted as well: the eight numbers of the second case are two
        // triangles.
        EXPECT_EQ(c.records.size() / 4, n) << c.name;
    }
}

// Sets just the first byte of pixel 0, the one firstBlue reads back, so each image in a list can
// be told from the others. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
Holder<IRasterImage> solid(std::uint8_t blue)
{
    Holder<IRasterImage> image;
    EXPECT_EQ(S_OK, makeRgba8Image(image.put(), 2, 2));
    if (image)
        static_cast<std::uint8_t*>(image->getPixels())[0] = blue;
    return image;
}

std::uint8_t firstBlue(ITextureSource* list, std::uint32_t index)
{
    Holder<IRasterImage> image;
    // Zero stands for a failed read; the expected values start at 10, so it cannot pass for one of
    // them.
    if (FAILED(list->GetTexture(0, index, image.put())) || !image)
        return 0;
    return static_cast<std::uint8_t*>(image->getPixels())[0];
}

TEST(CombinedTextureListTest, ListsFollowOneAnotherAcrossEmptyAndNullLists)
{
    Holder<ITextureSource> a, empty, b;
    ASSERT_EQ(S_OK, createImageTextureList({solid(10), solid(11)}, a.put()));
    ASSERT_EQ(S_OK, createImageTextureList({}, empty.put()));
    ASSERT_EQ(S_OK, createImageTextureList({solid(20), solid(21), solid(22)}, b.put()));
    Holder<CombinedTextureList> combined;
    // The list receives plain pointers, among them a null, while the holders above keep the
    // sources alive to the end of the test.
    ASSERT_EQ(S_OK, (createObject<CombinedTextureList, CombinedTextureList>(
                        combined.put(), std::vector<ITextureSource*>{a.get(), empty.get(), nullptr, b.get()})));
    ASSERT_EQ(5u, combined->GetTextureCount());
    const std::uint8_t expected[5] = {10, 11, 20, 21, 22};
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(expected[i], firstBlue(combined.get(), i)) << i;
    // List 3 starts at texture 2: list 0 holds two, and the empty and the null list add nothing
    // but still take up a position.
    EXPECT_EQ(2u, combined->firstOf(3));
    Holder<IRasterImage> none;
    EXPECT_EQ(E_INVALIDARG, combined->GetTexture(0, 5, none.put()));
    EXPECT_EQ(E_INVALIDARG, combined->GetTexture(1, 0, none.put())) << "only kind 0 exists";
    // An image list holding a null image is refused when made.
    Holder<ITextureSource> broken;
    EXPECT_EQ(E_INVALIDARG, createImageTextureList({solid(1), Holder<IRasterImage>()}, broken.put()));
}

// A textured model of two parts: part 0 two triangles, on page 0 and on
// page 1 (or `badPage` pages further); part 1 one triangle, on page 0 with
// `mapOnBoth`, else without a texture map.
class TexturedModelTest : public testing::ModelStoreTest {
protected:
    // Builds model_ in the cache: first the layer and its pages, then the parts, then the texture
    // maps on those parts. In an OBJ export part 0 becomes vertices 1 to 4 and part 1 vertices 5
    // to 7, numbers by which the tests recognise faces.
    void makeModel(bool mapOnBoth, std::uint32_t badPage = 0)
    {
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        IModelData* data = queryModelData(model_.get());
        Holder<ITexturePageTable> table;
        ASSERT_EQ(S_OK, model_->getTexturePageTable(table.put()));
        ITexturePageWriter* writer = borrowTexturePageWriter(table.get());
        ASSERT_NE(nullptr, writer);
        ASSERT_EQ(S_OK, writer->addLayer(0));
        for (std::uint32_t p = 0; p < 2; ++p) {
            // The originals stay in pages_ so that exported and imported images can be compared
            // with them. The pattern argument differs per page, 7 and 47.
            pages_.push_back(testing::patternImage(kSide, std::uint8_t(40 * p + 7)));
            ASSERT_EQ(S_OK, writer->storePage(0, p, pages_.back().get()));
        }
        const PartBox box0{{0, 0, 0, 0}, {1, 1, 1, 0}}, box1{{1, 0, 0, 0}, {2, 1, 1, 0}};
        ASSERT_EQ(S_OK, testing::addStoredTestPart(data, cache_.get(), 0,
                                                   {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}},
                                                   {0, 1, 2, 3}, 4, {0, 1, 2, 1, 3, 2}, nullptr, box0));
        ASSERT_EQ(S_OK, testing::addStoredTestPart(data, cache_.get(), 1, {{2, 0, 0, 1}, {3, 0, 0, 1}, {2, 1, 0, 1}},
                                                   {10, 11, 12}, 3, {0, 1, 2}, nullptr, box1));
        // Coordinates are multiples of 1/8, exact as float and in decimal text, so tests can
        // compare them for equality. The two triangles share coordinates 1 and 2 while lying on
        // different pages, which forces the export to write two versions of each.
        const std::vector<TextureUv> uv0 = {{0.125f, 0.25f}, {0.75f, 0.25f}, {0.125f, 0.875f}, {0.5f, 0.5f}};
        const std::vector<TextureTriangle> r0 = {{0, {0, 1, 2}}, {1 + badPage, {1, 3, 2}}};
        // The second record's page is 1 + badPage: 5 leads to page 6 of a table of two, and
        // kNoTexturePage - 1 leads to kNoTexturePage itself.
        storeMap(0, uv0, r0);
        if (mapOnBoth)
            storeMap(1, {{0.25f, 0.5f}, {0.5f, 0.5f}, {0.25f, 0.75f}}, {{0, {0, 1, 2}}});
        ASSERT_EQ(S_OK, data->recountModels());
    }
    void storeMap(std::uint32_t part, const std::vector<TextureUv>& uv, const std::vector<TextureTriangle>& records)
    {
        Holder<IModelObject> object;
        ASSERT_EQ(S_OK, model_->getModel(part, object.put()));
        Holder<IPartTextureMap> map;
        ASSERT_EQ(S_OK, createTextureMapFrom(map.put(), std::uint32_t(uv.size()), uv.data(),
                                             std::uint32_t(records.size()), records.data(), kSide, 0, 2));
        ASSERT_EQ(S_OK, queryModelPart(object.get())->storeTextureMap(map.get()));
    }
    // Exports whatever model_ holds at the time of the call. With unit scale and zero move the
    // frame leaves coordinates alone. Parameters passed in replace the local ones completely, so a
    // caller that wants no info file has to clear writeInfoFile itself.
    HRESULT exportTo(const std::string& name, XmlModelExportParams* changed = nullptr)
    {
        const double unit[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
        AffineModelExportFrame frame(unit, zero);
        XmlModelExportParams params{};
        EXPECT_EQ(S_OK, setDefaultModelExportParams(&params));
        params.writeInfoFile = 0;
        if (changed)
            params = *changed;
        return exportStoredModel(model_.get(), params, utf8ToUtf16((dir_ / name).string()).c_str(), frame, nullptr);
    }
    // Binary mode keeps carriage returns, which the MTL checks look for. A file that cannot be
    // opened gives an empty string, so the checks on its content fail.
    std::string text(const std::string& name)
    {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    Holder<IReconstruction> model_;
    std::vector<Holder<IRasterImage>> pages_;
};

struct ObjFile {
    std::vector<std::pair<double, double>> vt;
    // Per face: material, then vertex and coordinate index (1-based, 0 for none).
    std::vector<std::pair<std::string, std::vector<std::pair<int, int>>>> faces;
};

// Reads just vt, usemtl and f lines and skips the rest. Splitting on white space also drops the
// carriage return of a CRLF line.
ObjFile readObj(const std::string& text)
{
    ObjFile obj;
    std::istringstream in(text);
    // material lives outside the loop because a usemtl line holds for the faces after it, up to
    // the next one.
    std::string line, material;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string head;
        words >> head;
        if (head == "vt") {
            double u = 0, v = 0;
            words >> u >> v;
            obj.vt.emplace_back(u, v);
        } else if (head == "usemtl") {
            words >> material;
        } else if (head == "f") {
            std::vector<std::pair<int, int>> corners;
            std::string corner;
            while (words >> corner) {
                // "5/2" gives vertex 5 and coordinate 2, a plain "5" gives coordinate 0. With a
                // third field, as in "5/2/7", stoi stops at the second slash and still yields 2.
                const std::size_t slash = corner.find('/');
                corners.emplace_back(std::stoi(corner.substr(0, slash)),
                                     slash == std::string::npos ? 0 : std::stoi(corner.substr(slash + 1)));
            }
            obj.faces.emplace_back(material, corners);
        }
    }
    return obj;
}

// Decodes to 32-bit BGRA with rows of w * 4 bytes, so the result can be compared with the stored
// pages. A failure at any step gives a null holder.
Holder<IRasterImage> readPng(const std::filesystem::path& file)
{
    ImagingHelper helper;
    Holder<IWICBitmapSource> source;
    if (FAILED(
            helper.openImageConverted(utf8ToUtf16(file.string()).c_str(), GUID_WICPixelFormat32bppBGRA, source.put())))
        return {};
    std::uint32_t w = 0, h = 0;
    Holder<IRasterImage> image;
    if (FAILED(source->GetSize(&w, &h)) || FAILED(makeRgba8Image(image.put(), w, h)) ||
        FAILED(source->CopyPixels(nullptr, w * 4, w * h * 4, static_cast<std::uint8_t*>(image->getPixels()))))
        return {};
    return image;
}

TEST_F(TexturedModelTest, ExportWritesCoordinatesMaterialsAndOnePngPerPageWithTheDefaults)
{
    makeModel(true);
    ASSERT_EQ(S_OK, exportTo("m.obj"));
    const ObjFile obj = readObj(text("m.obj"));
    // Two pages sit in a grid of two columns: page 1's coordinates move one
    // tile to the right, also those of the corners that part 0's triangles
    // on both pages share.
    ASSERT_EQ(obj.faces.size(), 3u);
    // Keyed by vertex numbers, since the order of faces in the file is not what is tested. Looking
    // up a missing face inserts an empty entry, and its comparison fails without a crash.
    // References into a std::map survive such insertions.
    std::map<std::vector<int>, std::pair<std::string, std::vector<std::pair<double, double>>>> byFace;
    for (const auto& [material, corners] : obj.faces) {
        std::vector<int> vertices;
        std::vector<std::pair<double, double>> uv;
        for (const auto& [v, t] : corners) {
            vertices.push_back(v);
            // OBJ indices start at 1 and 0 means no coordinate here, hence the check before 1 is
            // subtracted.
            ASSERT_GT(t, 0);
            ASSERT_LE(std::size_t(t), obj.vt.size());
            uv.push_back(obj.vt[std::size_t(t) - 1]);
        }
        byFace[vertices] = {material, uv};
    }
    using UV = std::vector<std::pair<double, double>>;
    const auto& first = byFace[{1, 2, 3}];
    EXPECT_EQ("m_Material_u1_v1", first.first);
    EXPECT_EQ((UV{{0.125, 0.25}, {0.75, 0.25}, {0.125, 0.875}}), first.second);
    // Stored corners 1, 3, 2 are OBJ vertices 2, 4, 3. Page 1 adds 1 to u: 0.75 becomes 1.75, 0.5
    // becomes 1.5 and 0.125 becomes 1.125, while v stays.
    const auto& second = byFace[{2, 4, 3}];
    EXPECT_EQ("m_Material_u2_v1", second.first);
    EXPECT_EQ((UV{{1.75, 0.25}, {1.5, 0.5}, {1.125, 0.875}}), second.second);
    const auto& third = byFace[{5, 6, 7}];
    EXPECT_EQ("m_Material_u1_v1", third.first);
    EXPECT_EQ((UV{{0.25, 0.5}, {0.5, 0.5}, {0.25, 0.75}}), third.second);

    const std::string mtl = text("m.mtl");
    // Searching with the line end included makes sure that the name stops there, and that the MTL
    // uses CRLF.
    EXPECT_NE(std::string::npos, mtl.find("newmtl m_Material_u1_v1\r\n")) << mtl;
    EXPECT_NE(std::string::npos, mtl.find("map_Kd m_u1_v1.png\r\n")) << mtl;
    EXPECT_NE(std::string::npos, mtl.find("map_Kd m_u2_v1.png\r\n")) << mtl;
    for (std::uint32_t p = 0; p < 2; ++p) {
        // File names count columns from 1: page 0 is m_u1_v1.png, page 1 is m_u2_v1.png.
        const Holder<IRasterImage> written = readPng(dir_ / ("m_u" + std::to_string(p + 1) + "_v1.png"));
        EXPECT_TRUE(testing::samePixels(pages_[p].get(), written.get())) << "page " << p;
    }
    // Nothing of the export reaches the stored coordinates.
    Holder<IModelObject> part;
    ASSERT_EQ(S_OK, model_->getModel(0, part.put()));
    Holder<IPartTextureMap> map;
    ASSERT_EQ(S_OK, part->loadTextureMap(map.put()));
    std::uint32_t n = 0;
    TextureUv* uvs = nullptr;
    ASSERT_EQ(S_OK, map->getUvs(&n, &uvs));
    // Both triangles use this coordinate, and the file holds it as 0.75 and as 1.75. The stored
    // value has to stay 0.75.
    EXPECT_EQ(0.75f, uvs[1].u);
}

TEST_F(TexturedModelTest, ExportedTexturedModelImportsWithItsPagesAndCoordinates)
{
    makeModel(true);
    ASSERT_EQ(S_OK, exportTo("m.obj"));
    // An identity placement, and exportTo writes no info file by default, so vertices come back
    // with the coordinates in the file.
    const double identity[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    Holder<IReconstruction> back;
    ASSERT_EQ(S_OK, importModelFile(utf8ToUtf16((dir_ / "m.obj").string()).c_str(), cache_.get(), GUID{}, identity,
                                    back.put()));
    Holder<ITexturePageTable> table;
    ASSERT_EQ(S_OK, back->getTexturePageTable(table.put()));
    ASSERT_EQ(2u, table->getPageCount());
    EXPECT_EQ(kSide, table->getPageSize());
    for (std::uint32_t p = 0; p < 2; ++p) {
        Holder<IRasterImage> page;
        ASSERT_EQ(S_OK, table->loadPage(0, p, page.put()));
        EXPECT_TRUE(testing::samePixels(pages_[p].get(), page.get())) << "page " << p;
    }
    // Exported again, the file is the first export's: the same coordinates
    // on the same pages, the same images.
    model_ = back;
    // Works on the imported model, because exportTo takes its input from model_.
    ASSERT_EQ(S_OK, exportTo("again.obj"));
    // Faces by their vertices (the import keeps the vertex order, the
    // export groups a part's faces by page): material and coordinates.
    const auto faces = [&](const std::string& name, std::size_t prefix) {
        const ObjFile obj = readObj(text(name));
        std::map<std::vector<int>, std::pair<std::string, std::vector<std::pair<double, double>>>> out;
        for (const auto& [material, corners] : obj.faces) {
            std::vector<int> vertices;
            std::vector<std::pair<double, double>> uv;
            for (const auto& [v, t] : corners) {
                vertices.push_back(v);
                // The pair (-1, -1) marks a corner without a usable coordinate, so a bad index
                // shows as a difference instead of reading outside vt.
                uv.push_back(t > 0 && std::size_t(t) <= obj.vt.size() ? obj.vt[std::size_t(t) - 1]
                                                                      : std::make_pair(-1.0, -1.0));
            }
            out[vertices] = {material.substr(prefix), uv};
        }
        return out;
    };
    // Material names begin with the file's stem. Cutting 1 character for "m" and 5 for "again"
    // leaves _Material_u1_v1 on both sides.
    EXPECT_EQ(faces("m.obj", 1), faces("again.obj", 5));
    for (std::uint32_t p = 0; p < 2; ++p) {
        const Holder<IRasterImage> written = readPng(dir_ / ("again_u" + std::to_string(p + 1) + "_v1.png"));
        EXPECT_TRUE(testing::samePixels(pages_[p].get(), written.get())) << "page " << p;
    }
}

TEST_F(TexturedModelTest, ImportRefusesANonSquareFirstTextureAndLeavesMissingFilesBlank)
{
    const std::filesystem::path obj = dir_ / "q.obj";
    std::ofstream(dir_ / "q.mtl", std::ios::binary) << "newmtl a\nmap_Kd a.png\nnewmtl b\nmap_Kd b.png\n";
    std::ofstream(obj, std::ios::binary) << "mtllib q.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 0.5 0\nvt 0 0.5\n"
                                            "usemtl a\nf 1/1 2/2 3/3\nusemtl b\nf 1/1 3/3 2/2\n";
    const double identity[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    ImagingHelper helper;
    // 128 bytes, enough for both images written from it: 4 x 2 takes 32 bytes and 4 x 4 takes 64,
    // each in rows of 16.
    const std::vector<std::uint8_t> pixels(4 * 4 * 2 * 4, 77);
    // a.png 4 x 2: not square.
    ASSERT_EQ(S_OK, helper.writeImageFile(utf8ToUtf16((dir_ / "a.png").string()).c_str(), GUID_ContainerFormatPng,
                                          GUID_WICPixelFormat32bppBGRA, 4, 2, 16, pixels.data()));
    Holder<IReconstruction> model;
    EXPECT_EQ(kImportTextureNotSquare,
              importModelFile(utf8ToUtf16(obj.string()).c_str(), cache_.get(), GUID{}, identity, model.put()));
    EXPECT_FALSE(model);
    // a.png 4 x 4 and b.png missing: page 1 blank.
    ASSERT_EQ(S_OK, helper.writeImageFile(utf8ToUtf16((dir_ / "a.png").string()).c_str(), GUID_ContainerFormatPng,
                                          GUID_WICPixelFormat32bppBGRA, 4, 4, 16, pixels.data()));
    // The same OBJ is imported again; a.png has been overwritten by the square image, and b.png
    // was never written.
    ASSERT_EQ(S_OK, importModelFile(utf8ToUtf16(obj.string()).c_str(), cache_.get(), GUID{}, identity, model.put()));
    Holder<ITexturePageTable> table;
    ASSERT_EQ(S_OK, model->getTexturePageTable(table.put()));
    // The missing file still takes up a page, so the number of pages does not depend on which
    // images could be found.
    ASSERT_EQ(2u, table->getPageCount());
    Holder<IRasterImage> a, b;
    ASSERT_EQ(S_OK, table->loadPage(0, 0, a.put()));
    ASSERT_EQ(S_OK, table->loadPage(0, 1, b.put()));
    // Every byte of a.png is 77, so any offset would do here; the blank page reads 0 at the same
    // place.
    EXPECT_EQ(77, static_cast<std::uint8_t*>(a->getPixels())[5]);
    EXPECT_EQ(0, static_cast<std::uint8_t*>(b->getPixels())[5]);
    EXPECT_TRUE(storedModelHasTextures(model.get()));
}

TEST_F(TexturedModelTest, PartFilesNameTheTexturesThatPartZeroWrites)
{
    makeModel(true);
    XmlModelExportParams params{};
    ASSERT_EQ(S_OK, setDefaultModelExportParams(&params));
    params.writeInfoFile = 0;
    // Each part now gets an OBJ and an MTL with a seven-digit part number, while the images are
    // shared and carry none, as in p_u2_v1.png.
    params.exportByParts = 1;
    ASSERT_EQ(S_OK, exportTo("p.obj", &params));
    for (const char* mtl : {"p_0000000.mtl", "p_0000001.mtl"}) {
        std::istringstream lines(text(mtl));
        std::string line;
        int maps = 0;
        while (std::getline(lines, line)) {
            // rfind with position 0 can match only at the start of the line, so this passes over
            // lines that do not begin with "map_Kd ".
            if (line.rfind("map_Kd ", 0) != 0)
                continue;
            ++maps;
            // The prefix is 7 characters long, and getline leaves the carriage return in place, so
            // the name ends just before it.
            const std::string file = line.substr(7, line.find('\r') - 7);
            EXPECT_TRUE(std::filesystem::exists(dir_ / file)) << mtl << " names " << file;
        }
        // Part 1 uses page 0 alone, yet its MTL names both images.
        EXPECT_EQ(2, maps) << mtl;
    }
    EXPECT_TRUE(testing::samePixels(pages_[1].get(), readPng(dir_ / "p_u2_v1.png").get()));
}

TEST_F(TexturedModelTest, PartWithoutMapIsWrittenUntexturedAndTexturesOffWritesNone)
{
    makeModel(false);
    ASSERT_EQ(S_OK, exportTo("m.obj"));
    const ObjFile obj = readObj(text("m.obj"));
    ASSERT_EQ(obj.faces.size(), 3u);
    int untextured = 0;
    for (const auto& [material, corners] : obj.faces) {
        ASSERT_EQ(3u, corners.size());
        // Vertices from 5 on belong to part 1, the part without a texture map in this model.
        if (corners[0].first >= 5) {
            ++untextured;
            EXPECT_EQ(1, corners[0].second) << "a coordinate-less face points at the first coordinate";
        }
    }
    EXPECT_EQ(1, untextured);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "m_u2_v1.png"));

    XmlModelExportParams off{};
    ASSERT_EQ(S_OK, setDefaultModelExportParams(&off));
    off.writeInfoFile = 0;
    // With texturing off, the OBJ has no vt lines and no page image is written, although the model
    // has both.
    off.exportTexturing = 0;
    ASSERT_EQ(S_OK, exportTo("plain.obj", &off));
    const ObjFile plain = readObj(text("plain.obj"));
    EXPECT_TRUE(plain.vt.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "plain_u1_v1.png"));
}

TEST_F(TexturedModelTest, CameraFrustaBesideATexturedModelAreWrittenUntextured)
{
    makeModel(true);
    FrustumCamera camera{};
    const double K[9] = {500, 0, 200, 0, 500, 150, 0, 0, 1};
    // Flips y and z, so the camera's z axis points along -z of the model and a camera at z = 10
    // faces down towards it. The matrix equals its own transpose, so it reads the same in either
    // direction.
    const double R[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    std::copy(K, K + 9, camera.K);
    std::copy(R, R + 9, camera.R);
    camera.centre[2] = 10;
    const std::vector<FrustumCamera> cameras = {camera};
    XmlModelExportParams params{};
    ASSERT_EQ(S_OK, setDefaultModelExportParams(&params));
    params.writeInfoFile = 0;
    params.camerasAsModelPart = 1;
    const double unit[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
    AffineModelExportFrame frame(unit, zero);
    ASSERT_EQ(S_OK, exportStoredModel(model_.get(), params, utf8ToUtf16((dir_ / "c.obj").string()).c_str(), frame,
                                      nullptr, &cameras));
    const ObjFile obj = readObj(text("c.obj"));
    ASSERT_EQ(3u + kFrustumTriangleCount, obj.faces.size());
    // The model's faces keep their three coordinates; a frustum face points
    // every corner at the first coordinate.
    int textured = 0, frusta = 0;
    for (const auto& [material, corners] : obj.faces) {
        // A face counts as textured when neighbouring corners name different coordinates. Vertex
        // numbers separate the two kinds: 1 to 7 are the model's, higher ones belong to frusta.
        const bool own = corners[0].second != corners[1].second && corners[1].second != corners[2].second;
        textured += own && corners[0].first <= 7;
        frusta += !own && corners[0].first > 7 && corners[0].second == 1;
    }
    EXPECT_EQ(3, textured);
    EXPECT_EQ(int(kFrustumTriangleCount), frusta);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "c_u2_v1.png"));
}

TEST_F(TexturedModelTest, CameraTilesFollowTheModelsPagesOnTheirFrusta)
{
    makeModel(true);
    std::vector<FrustumCamera> cameras(2);
    const double K[9] = {500, 0, 200, 0, 500, 150, 0, 0, 1};
    const double R[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    for (std::size_t c = 0; c < 2; ++c) {
        std::copy(K, K + 9, cameras[c].K);
        std::copy(R, R + 9, cameras[c].R);
        cameras[c].centre[0] = double(c);
        cameras[c].centre[2] = 10;
    }
    // Tiles of 4 x 2 on the 8 x 8 pages: camera 0 at (0, 0), camera 1 at
    // (4, 0) of one atlas page, the model's two pages before it.
    CameraAtlasTiles tiles;
    tiles.tileWidth = 4;
    tiles.tileHeight = 2;
    // 4 x 2 pixels of 4 bytes make 32 bytes per tile. The values 100 and 200 tell the cameras
    // apart on the atlas page.
    tiles.tiles = {std::vector<std::uint8_t>(32, 100), std::vector<std::uint8_t>(32, 200)};
    XmlModelExportParams params{};
    ASSERT_EQ(S_OK, setDefaultModelExportParams(&params));
    params.writeInfoFile = 0;
    params.camerasAsModelPart = 1;
    const double unit[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
    AffineModelExportFrame frame(unit, zero);
    ASSERT_EQ(S_OK, exportStoredModel(model_.get(), params, utf8ToUtf16((dir_ / "a.obj").string()).c_str(), frame,
                                      nullptr, &cameras, &tiles));
    const ObjFile obj = readObj(text("a.obj"));
    ASSERT_EQ(3u + 2 * kFrustumTriangleCount, obj.faces.size());
    // Three pages in two columns: the atlas is the first of the second row,
    // its coordinates one tile up.
    std::size_t onAtlas = 0;
    for (const auto& [material, corners] : obj.faces) {
        if (corners[0].first <= 7)
            continue;
        EXPECT_EQ("a_Material_u1_v2", material);
        onAtlas += material == "a_Material_u1_v2";
        // Each camera has eight vertices following the model's seven: 8 to 15 give camera 0, 16 to
        // 23 give camera 1.
        const int camera = (corners[0].first - 8) / 8;
        for (const auto& [v, t] : corners) {
            ASSERT_GT(t, 0);
            // In the second row the coordinate runs from 1 to 2, and it grows upwards while image
            // rows run downwards. So (2 - w) * 8 is the distance from the page's top: 2 gives row
            // 0, 1.75 gives 2, the lower edge of a tile.
            const auto [u, w] = obj.vt[std::size_t(t) - 1];
            // Within the camera's tile: x in [4c, 4c + 4), y in [0, 2) pixels.
            EXPECT_GE(u * 8, 4.0 * camera);
            EXPECT_LE(u * 8, 4.0 * camera + 4);
            EXPECT_GE((2.0 - w) * 8, 0.0);
            EXPECT_LE((2.0 - w) * 8, 2.0);
        }
    }
    EXPECT_EQ(2 * kFrustumTriangleCount, onAtlas);
    const Holder<IRasterImage> atlas = readPng(dir_ / "a_u1_v2.png");
    ASSERT_TRUE(atlas);
    const auto* p = static_cast<const std::uint8_t*>(atlas->getPixels());
    EXPECT_EQ(100, p[0]);
    // Pixel (5, 0) and, next, pixel (7, 1) lie in camera 1's tile, which covers columns 4 to 7 of
    // the first two rows.
    EXPECT_EQ(200, p[4 * 5]);
    EXPECT_EQ(200, p[4 * (8 + 7)]);
    EXPECT_EQ(0, p[4 * (2 * 8)]) << "below the tiles the page is blank";
    // The atlas comes after the model's pages, so page 1 keeps its place in the grid and its
    // content.
    EXPECT_TRUE(testing::samePixels(pages_[1].get(), readPng(dir_ / "a_u2_v1.png").get()));

    // A tile wider than the page is refused.
    tiles.tileWidth = 9;
    EXPECT_EQ(E_INVALIDARG, exportStoredModel(model_.get(), params, utf8ToUtf16((dir_ / "w.obj").string()).c_str(),
                                              frame, nullptr, &cameras, &tiles));
}

TEST(CameraAtlasTest, EveryPageIsItsOwnAndTheCombinedListMapsCamerasAfterTheModelsTextures)
{
    // 3 x 3 tiles on 6 x 6 pages: four per page, five cameras on two pages.
    CameraAtlasTiles tiles;
    tiles.tileWidth = 3;
    tiles.tileHeight = 3;
    // Tiles of 3 * 3 * 4 = 36 bytes, filled with 10, 20, 30, 40 and 50 for cameras 0 to 4.
    for (std::uint8_t j = 0; j < 5; ++j)
        tiles.tiles.emplace_back(36, std::uint8_t(10 * (j + 1)));
    CameraAtlas atlas;
    // The pages are 6 texels wide, and 7 is the texture number that the first atlas page gets, as
    // if seven textures came before it.
    ASSERT_EQ(S_OK, buildCameraAtlas(6, 7, 5, tiles, atlas));
    ASSERT_EQ(2u, atlas.pages.size());
    const auto at = [&](std::size_t page, std::uint32_t x, std::uint32_t y) {
        return static_cast<const std::uint8_t*>(atlas.pages[page]->getPixels())[4 * (y * 6 + x)];
    };
    EXPECT_EQ(10, at(0, 1, 1));
    // Pixel (4, 4) lies in column 1, row 1 of the tile grid, the fourth place, so it shows camera
    // 3.
    EXPECT_EQ(40, at(0, 4, 4));
    EXPECT_EQ(50, at(1, 1, 1)) << "camera 4 starts page 2";
    EXPECT_EQ(0, at(1, 4, 1)) << "a later page does not keep the tiles of the page before";
    // 16 coordinates of two numbers per camera, 160 in all. Records again take four numbers per
    // triangle: texture, then three corners.
    ASSERT_EQ(5u * 16 * 2, atlas.coordinates.size());
    ASSERT_EQ(5u * kFrustumTriangleCount * 4, atlas.records.size());
    EXPECT_EQ(7, atlas.records[0]);
    // Skips the records of four cameras, each kFrustumTriangleCount triangles of four numbers, to
    // reach the first one of camera 4.
    EXPECT_EQ(8, atlas.records[4 * kFrustumTriangleCount * 4]) << "texture 7 + 4 / 4";
    // Corners index the coordinates of all cameras in one list: 4 * 16 = 64.
    EXPECT_EQ(64, atlas.records[4 * kFrustumTriangleCount * 4 + 1]) << "camera 4's first coordinate";
    // A tile 7 wide does not fit a page 6 wide.
    EXPECT_EQ(E_INVALIDARG, buildCameraAtlas(6, 0, 5, CameraAtlasTiles{7, 3, {}}, atlas));
}

TEST_F(TexturedModelTest, CameraImagesBecomeTilesOfTheMeanAspectAndMissingImagesStayBlank)
{
    // A 40 x 20 image and a camera without an image (1 x 1): mean aspect 1.5;
    // on 64-texel pages the tile height is trunc(sqrt(63^2 / 2 / 1.5)) = 36.
    const std::filesystem::path file = dir_ / "camera.png";
    const std::vector<std::uint8_t> pixels(40 * 20 * 4, 90);
    ImagingHelper helper;
    ASSERT_EQ(S_OK, helper.writeImageFile(utf8ToUtf16(file.string()).c_str(), GUID_ContainerFormatPng,
                                          GUID_WICPixelFormat32bppBGRA, 40, 20, 160, pixels.data()));
    const std::vector<FrustumCameraImage> images = {{utf8ToUtf16(file.string()), 40, 20}, {}};
    CameraAtlasTiles tiles;
    ASSERT_EQ(S_OK, loadFrustumCameraTiles(images, 64, tiles));
    EXPECT_EQ(36u, tiles.tileHeight);
    // The width follows from the truncated height: 36 * 1.5 = 54.
    EXPECT_EQ(54u, tiles.tileWidth);
    ASSERT_EQ(2u, tiles.tiles.size());
    ASSERT_EQ(std::size_t(36) * 54 * 4, tiles.tiles[0].size());
    // Row 18, column 27 is the middle of the tile. The image is 90 throughout, so scaling it down
    // leaves that value.
    EXPECT_EQ(90, tiles.tiles[0][4 * (18 * 54 + 27)]);
    // A camera without an image keeps its place in the list with an empty tile, so tile numbers
    // still match camera numbers.
    EXPECT_TRUE(tiles.tiles[1].empty());
    // No cameras: no mean aspect to take.
    EXPECT_EQ(E_INVALIDARG, loadFrustumCameraTiles({}, 64, tiles));
}

TEST_F(TexturedModelTest, RecordOnAPagePastTheTableIsRefusedAndNoFileIsLeft)
{
    // Part 0's second triangle now names page 6, while the table holds two pages.
    makeModel(true, 5);
    StoredModelStreamSource source(model_.get());
    ModelStreamPart part;
    // Reading the part already reports the bad page. The export then fails as a whole, and no OBJ
    // remains under the target name.
    EXPECT_EQ(E_UNEXPECTED, source.part(0, &part));
    EXPECT_TRUE(FAILED(exportTo("bad.obj")));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "bad.obj"));
}

TEST_F(TexturedModelTest, TriangleOnNoPageIsWrittenUntextured)
{
    // makeModel adds 1 to this, so the second triangle's page is exactly kNoTexturePage. Unlike a
    // page past the table, that is a valid record.
    makeModel(true, kNoTexturePage - 1);
    ASSERT_EQ(S_OK, exportTo("n.obj"));
    const ObjFile obj = readObj(text("n.obj"));
    ASSERT_EQ(3u, obj.faces.size());
    int untextured = 0;
    // Only the face 2, 4, 3 begins with vertices 2 and 4. Its three corners all point at the first
    // coordinate, as for a part without a map.
    for (const auto& [material, corners] : obj.faces)
        if (corners[0].first == 2 && corners[1].first == 4) {
            ++untextured;
            for (const auto& corner : corners)
                EXPECT_EQ(1, corner.second);
        }
    EXPECT_EQ(1, untextured);
}

TEST_F(TexturedModelTest, UntexturedModelHasNoTextureSource)
{
    // Built by hand because makeModel always stores pages and gives part 0 a texture map.
    ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
    const PartBox box{{0, 0, 0, 0}, {1, 1, 1, 0}};
    ASSERT_EQ(S_OK, testing::addStoredTestPart(queryModelData(model_.get()), cache_.get(), 0,
                                               {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}}, {0, 1, 2}, 3, {0, 1, 2},
                                               nullptr, box));
    EXPECT_FALSE(storedModelHasTextures(model_.get()));
    StoredModelStreamSource source(model_.get());
    EXPECT_EQ(nullptr, source.textures());
    ModelStreamPart part;
    // Having no textures is not an error: the part still reads with S_OK and just reports that it
    // has no coordinates.
    ASSERT_EQ(S_OK, source.part(0, &part));
    EXPECT_FALSE(part.hasTexCoords);
}

} // namespace
} // namespace vm
