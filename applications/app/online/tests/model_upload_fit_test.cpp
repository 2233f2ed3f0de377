/*
 * Checks how a model's export size is estimated and how limits are applied to it, by making a
 * reduced or plain copy and then re-texturing that copy. A stub model supplies fixed counts for
 * the estimate and writes its simplify, duplicate, retexture and remove requests into a call log,
 * which the cases compare entry by entry. Copies carry the same log pointer as their source, so
 * requests to both models land in one list in the order they were made. The log is a local of the
 * test and has to outlive the models that write to it.
 */
#include "applications/app/online/model_upload_fit.h"
#include "applications/app/online/tests/upload_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

using namespace upload_testing;

// What the reduction asked of the models, in order.
struct Calls {
    // Entries of retexture and remove begin with the name of the model that was asked, which tells
    // a request to the copy from one to the source.
    std::vector<std::string> log;
    // Answer of each retexture call; a failure set here drives the path that deletes the new
    // model.
    HRESULT retextureResult = S_OK;
};

// A textured model of four 8192-texel textures whose copies and
// re-texturings are recorded.
struct TexturedStub : StubModel {
    // Has to be set before a reduction is requested, because the overrides below write through it
    // without a check.
    Calls* calls = nullptr;
    std::uint64_t texCoords = 0;
    ExportSizeEstimate exportEstimate() const override
    {
        // Vertices are half the triangles: the 800 triangles that stub() sets give 400, a count of
        // three digits.
        ExportSizeEstimate e;
        e.textured = textured;
        e.triangles = triangles;
        e.vertices = triangles / 2;
        e.texCoords = texCoords;
        e.textureCount = textured ? 4 : 0;
        e.textureSide = textured ? 8192 : 0;
        return e;
    }
    HRESULT simplify(std::uint64_t limit, const std::u16string& newName, IProgressReportCallback*,
                     std::shared_ptr<UploadModel>* out) override
    {
        // The limit is only recorded. The copy's triangle count is not set from it, so the tests
        // check the request and not a resulting count.
        calls->log.push_back("simplify " + std::to_string(limit) + " " + utf16ToUtf8(newName));
        *out = copy(newName);
        return S_OK;
    }
    HRESULT duplicate(const std::u16string& newName, IProgressReportCallback*,
                      std::shared_ptr<UploadModel>* out) override
    {
        calls->log.push_back("duplicate " + utf16ToUtf8(newName));
        *out = copy(newName);
        return S_OK;
    }
    HRESULT retexture(std::uint32_t count, std::uint32_t side, IProgressReportCallback*) override
    {
        calls->log.push_back(name + " retexture " + std::to_string(count) + " " + std::to_string(side));
        return calls->retextureResult;
    }
    void remove() override { calls->log.push_back(name + " removed"); }
    std::shared_ptr<UploadModel> copy(const std::u16string& newName)
    {
        auto made = std::make_shared<TexturedStub>();
        made->name = utf16ToUtf8(newName);
        made->modelId = modelId;
        // Gives the copy an identifier different from its source's; the case table below expects
        // isSameUploadModel to be false for such a pair.
        made->modelId.Data1 += 1;
        made->textured = textured;
        made->calls = calls;
        return made;
    }
};

std::shared_ptr<TexturedStub> stub(Calls& calls, bool textured)
{
    auto model = std::make_shared<TexturedStub>();
    model->name = "Source";
    model->triangles = 800;
    model->textured = textured;
    model->calls = &calls;
    return model;
}

TEST(ModelUploadFitTest, TheModelsEstimateCountsTextureCoordinatesOnlyWhenTextured)
{
    // 800 triangles, 400 vertices (3 digits), 1000 coordinates (4 digits),
    // four textures of 8192.
    struct Case {
        bool textured;
        std::uint64_t geometry, texture;
    };
    // With textures each corner costs 3 + 4 = 7 digits: 25 * 800 + 32,000 + 30,400 + 512 = 82,912
    // bytes, plus 805,306,368 for the textures. Without them it is 13 * 800 + 30,400 + 512 =
    // 41,312.
    const Case cases[] = {
        {true, (7 * 3 + 4) * 800 + 32 * 1000 + 76 * 400 + 512, 4ull * 8192 * 8192 * 3},
        {false, (3 * 3 + 4) * 800 + 76 * 400 + 512, 0},
    };
    for (const Case& c : cases) {
        Calls calls;
        auto model = stub(calls, c.textured);
        // Both cases get the coordinates, so the untextured result shows that they are ignored and
        // not merely absent.
        model->texCoords = 1000;
        std::uint64_t geometry = 0, texture = 0;
        // Factors of 1 leave the estimate unscaled, so it can be compared as exact integers.
        ASSERT_EQ(S_OK, estimateModelExportSize(*model, &geometry, &texture, 1.0f, 1.0f));
        EXPECT_EQ(c.geometry, geometry) << c.textured;
        EXPECT_EQ(c.texture, texture) << c.textured;
        EXPECT_EQ(E_POINTER, estimateModelExportSize(*model, nullptr, &texture, 1.0f, 1.0f));
    }
}

TEST(ModelUploadFitTest, TheFlagsChooseSimplifyOrCopyThenRetextureWithinTheCopysLimits)
{
    // Limits of 2 textures of 3000 texels: the copy gets 2 of 2048.
    const ModelLimits limits{2, 3000, 500, 0};
    struct Case {
        bool textured;
        std::uint32_t flags;
        std::vector<std::string> log;
        std::vector<std::pair<std::uint32_t, float>> stages;
        bool itself;
    };
    // Either texture flag alone applies both texture limits, and so does a triangle reduction of a
    // textured model. The side 3000 becomes 2048, the largest power of two not above it. Two steps
    // share the progress at 0.5 each; a single step takes all of it.
    const Case cases[] = {
        {true, kFitReduceTriangles, {"simplify 500 R", "R retexture 2 2048"}, {{0x4999, 0.5f}, {0x4999, 0.5f}}, false},
        {false, kFitReduceTriangles, {"simplify 500 R"}, {{0x4999, 1.0f}}, false},
        {true, kFitReduceTextureCount, {"duplicate R", "R retexture 2 2048"}, {{0x4999, 0.5f}, {0x4999, 0.5f}}, false},
        {true, kFitReduceTextureSide, {"duplicate R", "R retexture 2 2048"}, {{0x4999, 0.5f}, {0x4999, 0.5f}}, false},
        // Texture flags mean nothing for an untextured model; no flag, nothing to do.
        {false, kFitReduceTextureCount | kFitReduceTextureSide, {}, {}, true},
        {true, kFitComputeLimits, {}, {}, true},
    };
    for (const Case& c : cases) {
        Calls calls;
        auto model = stub(calls, c.textured);
        RecordingSink sink;
        std::shared_ptr<UploadModel> out;
        ASSERT_EQ(S_OK, applyModelLimits(limits, c.flags, &sink, u"R", model, &out)) << c.flags;
        EXPECT_EQ(c.log, calls.log) << c.flags;
        EXPECT_EQ(c.stages, sink.stages) << c.flags;
        ASSERT_TRUE(out);
        // With nothing to do the caller gets the source itself back, not a copy of it.
        EXPECT_EQ(c.itself, out.get() == model.get()) << c.flags;
        EXPECT_EQ(c.itself, isSameUploadModel(*out, *model)) << c.flags;
    }
}

TEST(ModelUploadFitTest, AFailedRetexturingDeletesTheNewModelAndAnUncopyableModelFails)
{
    {
        Calls calls;
        // The copy already exists when this failure comes, so it has to be removed, the output
        // stays empty and the code is passed on unchanged.
        calls.retextureResult = E_ABORT;
        auto model = stub(calls, true);
        std::shared_ptr<UploadModel> out;
        EXPECT_EQ(E_ABORT,
                  applyModelLimits(ModelLimits{2, 3000, 500, 0}, kFitReduceTriangles, nullptr, u"R", model, &out));
        EXPECT_EQ((std::vector<std::string>{"simplify 500 R", "R retexture 2 2048", "R removed"}), calls.log);
        EXPECT_FALSE(out);
    }
    {
        // A model without a copy operation: the failure is the answer.
        StubModel plain;
        // Textured, so that the flag takes effect and a copy is really requested; for an
        // untextured model the source would simply come back.
        plain.textured = true;
        auto model = std::make_shared<StubModel>(plain);
        std::shared_ptr<UploadModel> out;
        EXPECT_EQ(E_NOTIMPL,
                  applyModelLimits(ModelLimits{2, 3000, 500, 0}, kFitReduceTextureCount, nullptr, u"R", model, &out));
        EXPECT_FALSE(out);
    }
    Calls calls;
    // A null output is refused even when no flag asks for work.
    EXPECT_EQ(E_POINTER, applyModelLimits(ModelLimits{}, 0, nullptr, u"R", stub(calls, true), nullptr));
}

} // namespace
} // namespace vm
