// The ortho report provider over a project's ortho documents, expanded
// through the template language: the walk, identifiers, volumes, the
// point mapping of "Project", layer images and the projection's export
// variables.
#include "applications/app/jobs/ortho/ortho_report_provider.h"

#include "applications/app/context/application_context.h"
#include "applications/app/exports/template_exporter.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/text/guid_text.h"
#include "applications/document/component/component.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vm {
namespace {

// Checks the ortho report provider by expanding small templates and comparing the text, result
// code and files that come out. addOrtho builds flat, predictable projections and inserts them in
// the project; provider() wraps those added so far, and expand() registers its functions in a
// fresh template context, runs the template and returns the bytes. Projections therefore have to
// be added before expand() is called. The expected numbers follow from the pixel size of 1, the
// zero depths and the depth range of 2 set in addOrtho.
class OrthoReportProviderTest : public testing::TempFolderTest {
protected:
    OrthoReportProviderTest() : TempFolderTest("vm-ortho-report") {}

    void SetUp() override
    {
        // The base class goes first because the cache folder below is placed under its dir_.
        TempFolderTest::SetUp();
        ApplicationContext::Options options;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        Holder<IComponent> component;
        ASSERT_EQ(S_OK, createEmptyComponent(component.put()));
        // Kept because addOrtho uses it as the source model id and the export test expects it as
        // the component's GUID.
        ASSERT_EQ(S_OK, component->getId(&componentId_));
        ASSERT_EQ(S_OK, createComponentEntry(entry_.put()));
        ASSERT_EQ(S_OK, entry_->initComponentEntry(component.get(), 0, {}));
        ASSERT_EQ(S_OK, context_->addComponent(entry_.get(), -1));
        ASSERT_EQ(S_OK,
                  createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / "cache").string()).c_str(), cache_.put()));
    }
    void TearDown() override
    {
        orthos_.clear();
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
        // The cache lives inside the test folder, so it is closed before the base class's TearDown
        // runs.
        if (cache_)
            cache_->close();
        TempFolderTest::TearDown();
    }

    // A flat projection of width x height pixels of size 1 at depth 0,
    // depth range 2, centred on the origin.
    IOrthoDocument* addOrtho(std::uint32_t width, std::uint32_t height, const char16_t* name)
    {
        OrthoProjectionRecord record;
        OrthoProjectionHeader& h = record.header;
        // The tile is as large as the raster, so the projection consists of a single tile.
        h.tileWidth = width;
        h.tileHeight = height;
        // The number of documents added so far makes the projection ids distinct within a test:
        // 0xA000, then 0xA001.
        h.projectionId.Data1 = 0xA000u + std::uint32_t(orthos_.size());
        h.sourceModelId = componentId_;
        h.rotation = Matrix3::identity();
        h.similarity = SimilarityTransform::identity();
        // The second row is negated, so image rows run down while the source's y axis runs up.
        const Vector3 rows[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
        buildOrthoFrame({0, 0, 0}, rows, width, height, 1, 1, h.frame);
        h.frame.width = width;
        h.frame.height = height;
        h.frame.depth = 2;
        h.colourLayer = h.depthLayer = 1;
        EXPECT_EQ(S_OK, setString(record.definition, u"+proj=geocent +ellps=WGS84 +no_defs"));
        // The export test expects this text back from $(orthoCoordType).
        EXPECT_EQ(S_OK, setString(record.name, u"local:1 - Euclidean"));
        Holder<IOrthoProjection> projection;
        EXPECT_EQ(S_OK, buildOrthoProjectionFromBlocks(
                            record, width, height,
                            [&](std::uint32_t kind, std::uint32_t, std::uint32_t, std::uint32_t w, std::uint32_t hh,
                                void* pixels) -> HRESULT {
                                auto* words = static_cast<std::uint32_t*>(pixels);
                                // Rows are laid out by the full raster width, which equals w here
                                // because one tile covers the raster. The depth layer is filled
                                // with zeros, a flat surface; other kinds get one constant colour.
                                for (std::uint32_t j = 0; j < hh; ++j)
                                    for (std::uint32_t i = 0; i < w; ++i)
                                        words[i + j * width] = kind == kOrthoLayerDepth ? 0u : 0xFF336699u;
                                return S_OK;
                            },
                            cache_.get(), projection.put()));
        Holder<IOrthoParameters> settings;
        EXPECT_EQ(S_OK, createDefaultOrthoParameters(settings.put()));
        Holder<IOrthoDocument> ortho;
        EXPECT_EQ(S_OK, createOrthoDocument(context_->orthoDocumentHost(), ortho.put(), settings.get(), nullptr,
                                            projection.get()));
        EXPECT_EQ(S_OK, ortho->setName(name));
        EXPECT_EQ(S_OK, entry_->insertOrtho(ortho.get(), -1));
        orthos_.push_back(ortho);
        // The pointer is borrowed from orthos_ and stays valid until TearDown clears it. Adding
        // more projections may move the holders but not the documents.
        return ortho.get();
    }

    // Passes the documents in the order they were added, which is the order the walk reports. With
    // none added the count is 0, a case the first test uses.
    Holder<ITemplateDataProvider> provider()
    {
        std::vector<IOrthoDocument*> docs;
        for (auto& d : orthos_)
            docs.push_back(d.get());
        Holder<ITemplateDataProvider> p;
        EXPECT_EQ(S_OK, createOrthoReportDataObject(p.put(), context_, docs.data(), std::uint32_t(docs.size())));
        return p;
    }

    // Expands `text` with the provider's functions as the exporter does: the
    // template's bytes (UTF-8 here) widened one by one. The report's output
    // folder is the test folder.
    std::string expand(const std::string& text, HRESULT* result, bool* scopesRestored = nullptr)
    {
        Holder<ITemplateDataProvider> p = provider();
        Holder<ITemplateContext> host;
        EXPECT_EQ(S_OK, createTemplateContext(host.put()));
        TemplateContext* c = nullptr;
        EXPECT_EQ(S_OK, host->GetTemplate(&c));
        EXPECT_EQ(S_OK, pushTemplateScope(c));
        TemplateJob job;
        // The path ends in a slash, so it names a folder with no file name, and relative image
        // names resolve against it.
        job.filePath = utf8ToUtf16(dir_.string() + "/");
        EXPECT_EQ(S_OK, p->Prepare(job));
        EXPECT_EQ(S_OK, p->RegisterFunctions(host.get()));
        // Taken after the functions are registered, so the later comparison sees only scopes that
        // the expansion itself pushed and did not pop.
        TemplateScope* before = c->scopes;
        std::u16string source;
        // The cast to unsigned char prevents sign extension: byte 0xC3 must become 0x00C3, whereas
        // a signed char would turn it into 0xFFC3.
        for (char ch : text)
            source.push_back(char16_t(static_cast<unsigned char>(ch)));
        setTemplateSource(c, source.c_str(), source.size());
        *result = expandTemplateToBytes(c);
        if (scopesRestored)
            *scopesRestored = c->scopes == before;
        std::string out;
        // The bytes are copied out before the context that owns them is freed.
        for (std::uint64_t k = 0; k < c->output8.size(); ++k)
            out.push_back(*c->output8.at(k));
        freeTemplateContext(c);
        return out;
    }

    static std::string idText(IOrthoDocument* d)
    {
        GUID id{};
        d->getId(&id);
        char text[kGuidTextBytes];
        formatGuid(id, text, sizeof text);
        return text;
    }

    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ComponentEntry> entry_;
    GUID componentId_{};
    Holder<IFileDiskCache> cache_;
    std::vector<Holder<IOrthoDocument>> orthos_;
};

TEST_F(OrthoReportProviderTest, WalksTheProjectionsWithBracedIds)
{
    HRESULT hr = E_FAIL;
    // With no projections the body is not expanded even once, so only the surrounding brackets
    // remain, and that counts as success.
    EXPECT_EQ("[]", expand("[$IterateOrthoProjections(x)]", &hr));
    EXPECT_EQ(S_OK, hr);
    Holder<ITemplateDataProvider> empty = provider();
    // The weights start at 1, so a zero afterwards proves that the provider wrote it.
    float weights[3] = {1, 1, 1};
    ASSERT_EQ(S_OK, empty->GetWeights(&weights[0], &weights[1], &weights[2]));
    EXPECT_EQ(0.0f, weights[1]);

    IOrthoDocument* a = addOrtho(40, 10, u"first");
    IOrthoDocument* b = addOrtho(10, 10, u"zweite \u00E4");
    const std::string out = expand("$IterateOrthoProjections($(orthoIndex) $(orthoGuid) $(orthoName);)", &hr);
    EXPECT_EQ(S_OK, hr);
    // Indexes start at 0 and follow the order of adding. The name's U+00E4 comes out as the two
    // UTF-8 bytes C3 A4.
    EXPECT_EQ("0 " + idText(a) + " first;1 " + idText(b) + " zweite \xC3\xA4;", out);
    Holder<ITemplateDataProvider> two = provider();
    ASSERT_EQ(S_OK, two->GetWeights(&weights[0], &weights[1], &weights[2]));
    // The weight grows with the pixel count: 40 x 10 plus 10 x 10 is 500 pixels, and 500 times
    // 2e-7 is 0.0001.
    EXPECT_FLOAT_EQ(float((400 + 100) * 2e-7), weights[1]);
    EXPECT_EQ(0.0f, weights[0]);
    EXPECT_EQ(kOrthoReportProviderFlags, two->GetFlags());
}

TEST_F(OrthoReportProviderTest, IdentifiersAndVolumes)
{
    IOrthoDocument* flat = addOrtho(10, 10, u"flat");
    // The braced form has 38 characters; taking 36 from index 1 drops both braces.
    const std::string braced = idText(flat), bare = braced.substr(1, 36);
    struct Case {
        std::string id;
        HRESULT expected;
    };
    // An id without braces is read from its first 36 characters, so trailing text is accepted but
    // 35 characters are too few. An opening brace demands a closing one directly after the 36
    // characters, so a "]" there or a shorter id fails.
    const Case cases[] = {
        {braced, S_OK},
        {bare, S_OK},
        {bare + "trailing", S_OK},
        {bare.substr(0, 35), E_FAIL},
        {"{" + bare + "]", E_FAIL},
        {"{" + bare.substr(0, 35) + "}", E_FAIL},
    };
    for (const Case& c : cases) {
        HRESULT hr = S_OK;
        bool restored = false;
        const std::string out = expand("$OrthoProjectionVolume(\"" + c.id +
                                           "\", $(orthoCutVolume) $(orthoFillVolume) $(orthoArea2d) "
                                           "$(orthoArea3d))",
                                       &hr, &restored);
        EXPECT_EQ(c.expected, hr) << c.id;
        // The scope has to be popped on failure as well, or variables of a failed call would stay
        // visible to the rest of the template.
        EXPECT_TRUE(restored) << c.id;
        if (c.expected == S_OK) {
            // Ten pixels a side leave nine unit steps between their centres, hence the areas of 9
            // x 9 = 81. Both areas agree because the surface is flat.
            EXPECT_EQ(" 100 100 81 81", out) << c.id; // the body begins after the separator
        }
    }
    // The variables live only inside the body.
    HRESULT hr = S_OK;
    // The first call succeeds and its body is plain text, so the failure comes from using the
    // variable after the closing parenthesis.
    expand("$OrthoProjectionVolume(\"" + braced + "\", x)$(orthoCutVolume)", &hr);
    EXPECT_TRUE(FAILED(hr));
    // An id that no projection has.
    expand("$OrthoProjectionVolume(\"{00000000-0000-0000-0000-000000000001}\", x)", &hr);
    EXPECT_EQ(E_FAIL, hr);
}

TEST_F(OrthoReportProviderTest, ProjectScalesIntoTheBoxOnlyInsideItsBody)
{
    IOrthoDocument* wide = addOrtho(40, 10, u"wide");
    HRESULT hr = E_FAIL;
    bool restored = false;
    // Source (0, 0, 0) is the frame centre, pixel (20, 5); box 10 x 5 on
    // 40 x 10 scales by min(0.5, 0.25).
    const std::string out = expand(
        "$BeginOrthoProjections(\"" + idText(wide) + "\", 10, 5, $Project(0, 0, 0, $(oxpx) $(oypx)))", &hr, &restored);
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(restored);
    // The smaller factor, 0.25, applies to both axes and keeps the proportions: 20 x 0.25 = 5 and
    // 5 x 0.25 = 1.25. The two leading spaces are those after the last separator of each of the
    // two nested calls.
    EXPECT_EQ("  5 1.25", out);
    // Quoted numbers count as their leading number, whatever follows it.
    const std::string quoted = expand("$BeginOrthoProjections(\"" + idText(wide) +
                                          "\", \"10\", \"5 px\", $Project(\"0\", 0, \"0.0 m\", $(oxpx) $(oypx)))",
                                      &hr, &restored);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("  5 1.25", quoted);
    // The same id and box are valid here, so the error comes from $Project standing outside the
    // body, where no projection is active.
    expand("$BeginOrthoProjections(\"" + idText(wide) + "\", 10, 5, x)$Project(0, 0, 0, y)", &hr, &restored);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_TRUE(restored);
}

TEST_F(OrthoReportProviderTest, SaveOrthoNamesAndLayers)
{
    IOrthoDocument* wide = addOrtho(40, 10, u"wide");
    const std::string id = idText(wide);
    HRESULT hr = E_FAIL;
    // A relative UTF-8 name lands in the report's output folder, decoded.
    expand("$SaveOrtho(\"" + id + "\", \"color\", \"bild \xC3\xA4.png\", 20, 20)", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "bild \xC3\xA4.png"));
    // An absolute path is used as given and is not joined to the report's output folder.
    const std::string absolute = (dir_ / "depth.png").string();
    expand("$SaveOrtho(\"" + id + "\", \"depth\", \"" + absolute + "\", 20, 20)", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(std::filesystem::exists(absolute));
    bool restored = false;
    // Layer names are matched exactly: "color" worked above, while "Color" and the spelling
    // "colour" are refused.
    for (const char* layer : {"Color", "colour", ""}) {
        expand("$SaveOrtho(\"" + id + "\", \"" + layer + "\", \"x.png\", 20, 20)", &hr, &restored);
        EXPECT_EQ(E_INVALIDARG, hr) << layer;
        EXPECT_TRUE(restored);
    }
    // The comma after the id is left out, so a malformed argument list is refused with the same
    // code as an unknown layer.
    expand("$SaveOrtho(\"" + id + "\" \"color\", \"x.png\", 20, 20)", &hr);
    EXPECT_EQ(E_INVALIDARG, hr);
}

TEST_F(OrthoReportProviderTest, ExportVariables)
{
    IOrthoDocument* wide = addOrtho(40, 10, u"wide");
    GUID projectionId{};
    Holder<IOrthoProjection> projection;
    ASSERT_EQ(S_OK, wide->getOrthoProjection(projection.put()));
    // $(orthoGUID) is the id of the projection data, while the id that selects the projection in
    // the template is the document's. The two must not be mixed up.
    ASSERT_EQ(S_OK, projection->GetId(&projectionId));
    char guid[kGuidTextBytes];
    formatGuid(projectionId, guid, sizeof guid);
    HRESULT hr = E_FAIL;
    const std::string out = expand(
        "$ExportOrthoProjection(\"" + idText(wide) +
            "\", $(orthoName) $(orthoWidth)x$(orthoHeight) $(orthoUppx) $(orthoUppy) $(orthoCoordType) "
            "$(orthoGUID) $(componentGUID))",
        &hr);
    EXPECT_EQ(S_OK, hr);
    char component[kGuidTextBytes];
    formatGuid(componentId_, component, sizeof component);
    // The width is 40, the height 10 and both pixel sizes print as a plain 1. The leading space
    // again belongs to the body, which begins right after the separator.
    EXPECT_EQ(std::string(" wide 40x10 1 1 local:1 - Euclidean ") + guid + " " + component, out);
}

} // namespace
} // namespace vm
