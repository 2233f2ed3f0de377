#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/mesh/clean/clean_model.h"
#include "applications/mesh/groups/tests/grid_parts_model.h"
#include "applications/mesh/recut/recut_model.h"
#include "applications/mesh/simplify/simplify_groups.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vm {
namespace {

// Records every stage opened, as "depth:code".
class StageRecorder final : public ComObject<StageRecorder, IProgressReportCallback> {
public:
    std::vector<std::string> stages;
    int depth = 0;
    void BeginStage(std::uint32_t code, float) override
    {
        char text[32];
        std::snprintf(text, sizeof text, "%d:%X", depth, code);
        stages.push_back(text);
        ++depth;
    }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override { --depth; }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
};

class OperationStagesTest : public testing::ModelStoreTest {};

// The outer stages of each operation, in order (inner ones left out).
std::vector<std::string> outer(const std::vector<std::string>& stages, int depth)
{
    std::vector<std::string> out;
    for (const std::string& s : stages)
        if (std::stoi(s.substr(0, s.find(':'))) <= depth)
            out.push_back(s);
    return out;
}

TEST_F(OperationStagesTest, EachOperationReportsUnderItsOwnStageCodes)
{
    // Two opposite triangles gone around a cut vertex, so that the clean has
    // a seam group to run.
    using testing_groups::gridTriangle;
    const Holder<IReconstruction> model = testing_groups::makeGridPartsModel(
        cache_.get(), {gridTriangle(3, 6, 0), gridTriangle(2, 5, 1)}, false);
    struct Case {
        const char* name;
        std::function<HRESULT(IProgressReportCallback*, IReconstruction**)> run;
        int depth;
        std::vector<std::string> stages;
    };
    const Case cases[] = {
        {"clean",
         [&](IProgressReportCallback* p, IReconstruction** out) {
             return cleanModelToNew(model.get(), p, out, nullptr);
         },
         1,
         {"0:2045", "1:2050", "1:2051", "1:2052", "0:2046"}},
        {"clean passes",
         [&](IProgressReportCallback* p, IReconstruction** out) {
             return cleanModelToNew(model.get(), p, out, nullptr);
         },
         2,
         {"0:2045", "1:2050", "2:2047", "2:2048", "1:2051", "2:2047", "2:2048", "2:2050", "1:2052", "2:2047", "2:2050",
          "0:2046"}},
        {"re-cut",
         [&](IProgressReportCallback* p, IReconstruction** out) { return recutModel(model.get(), p, out, nullptr); },
         1,
         {"0:2047", "0:2050", "1:2044", "1:2045", "0:2046"}},
        {"simplification",
         [&](IProgressReportCallback* p, IReconstruction** out) {
             return simplifyModelInParts(model.get(), {0.5, 0, 0.0, 1}, false, p, out, nullptr);
         },
         0,
         {"0:2037", "0:2038", "0:2039", "0:2046"}},
        {"one-mesh simplification",
         [&](IProgressReportCallback* p, IReconstruction** out) {
             return simplifyModelInParts(model.get(), {0.5, 0, 0.0, 0}, true, p, out, nullptr);
         },
         0,
         {"0:2037", "0:2039"}},
    };
    for (const Case& c : cases) {
        StageRecorder* raw = nullptr;
        ASSERT_EQ(S_OK, (createObject<StageRecorder, StageRecorder>(&raw)));
        Holder<StageRecorder> sink;
        sink.attach(raw);
        Holder<IReconstruction> out;
        ASSERT_EQ(S_OK, c.run(sink.get(), out.put())) << c.name;
        EXPECT_EQ(0, sink->depth) << c.name;
        EXPECT_EQ(outer(sink->stages, c.depth), c.stages) << c.name;
    }
}

} // namespace
} // namespace vm
