// The part list: the lines of the listed parts byte for byte, the list of
// a stored model, and a file that cannot be written reported with its
// message.
#include "applications/app/exports/model/model_import.h"
#include "applications/app/exports/model/part_list_export.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vm {
namespace {

// Keeps the errors with their message ids.
class ErrorSink final : public ComObject<ErrorSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    // Each report appends to all three vectors, so the same index in codes, messages and details
    // belongs to one error. A null detail is kept as an empty text, because a std::u16string
    // cannot be built from a null pointer.
    HRESULT ReportError(HRESULT code, TextOrStringId message, const char16_t* detail) override
    {
        codes.push_back(code);
        messages.push_back(message);
        details.push_back(detail ? detail : u"");
        return S_OK;
    }
    // No child sinks: the out pointer is cleared before the refusal, so a caller does not go on
    // with a stale pointer.
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
    }
    std::vector<HRESULT> codes;
    std::vector<TextOrStringId> messages;
    std::vector<std::u16string> details;
};

TEST(PartListTest, ListsTheKeptPartsAscendingWithCarriageReturnAndLineFeed)
{
    struct Case {
        std::uint32_t count;
        // An empty function means no filter: with count 3 it lists all three parts.
        std::function<bool(std::uint32_t)> listed;
        // The index is padded to seven digits and may grow past them: 12 gives Part_0000012. while
        // 10000000 gives Part_10000000. with eight. The last line ends in CR LF too.
        std::string expected;
    } cases[] = {
        {0, nullptr, ""},
        {3, nullptr, "Part_0000000.\r\nPart_0000001.\r\nPart_0000002.\r\n"},
        {13, [](std::uint32_t i) { return i == 12 || i == 3; }, "Part_0000003.\r\nPart_0000012.\r\n"},
        {4, [](std::uint32_t) { return false; }, ""},
        {10000001, [](std::uint32_t i) { return i == 10000000; }, "Part_10000000.\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, encodePartList(c.count, c.listed)) << c.count;
}

class PartListFileTest : public testing::ModelStoreTest {
protected:
    // Imports a single triangle as the model. A fatal ASSERT needs a void function, so a failed
    // import is only noted here and callers check the holder.
    Holder<IReconstruction> model()
    {
        const std::filesystem::path file = dir_ / "t.obj";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the import opens it.
        std::ofstream(file, std::ios::binary) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
        const double identity[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        Holder<IReconstruction> out;
        EXPECT_EQ(S_OK, importModelFile(utf8ToUtf16(file.string()).c_str(), cache_.get(), GUID{}, identity, out.put()));
        return out;
    }
    std::string read(const std::filesystem::path& file)
    {
        // Binary mode, so that no line-end conversion can hide a missing carriage return.
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(PartListFileTest, TaskWritesTheStoredPartsAndReplacesAnOldList)
{
    Holder<IReconstruction> m = model();
    ASSERT_TRUE(m);
    const std::filesystem::path file = dir_ / "parts.txt";
    // 41 bytes against the new list's 15: writing over the old file without shortening it would
    // leave a tail that the comparison below catches.
    std::ofstream(file, std::ios::binary) << "old content that is longer than the list\n";
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createPartListTask(utf8ToUtf16(file.string()).c_str(), m.get(), task.put()));
    ErrorSink sink;
    ASSERT_EQ(S_OK, task->Invoke(0, &sink));
    EXPECT_EQ("Part_0000000.\r\n", read(file));
    EXPECT_TRUE(sink.codes.empty());
    // The file written beside the target must be gone once the list is in place.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "parts.txt.new"));
    EXPECT_FALSE(partIsListed(m.get(), 1)); // past the parts
}

TEST_F(PartListFileTest, UnwritableFileIsReportedWithItsMessageAndAFailure)
{
    Holder<IReconstruction> m = model();
    ASSERT_TRUE(m);
    // The folder "missing" is not created, so the list cannot be written there.
    const std::u16string path = utf8ToUtf16((dir_ / "missing" / "parts.txt").string());
    ErrorSink sink;
    const HRESULT hr = writeModelPartList(path.c_str(), m.get(), &sink);
    EXPECT_TRUE(FAILED(hr));
    ASSERT_EQ(1u, sink.codes.size());
    // The sink gets the same code that the caller gets.
    EXPECT_EQ(hr, sink.codes[0]);
    EXPECT_EQ(stringIdArgument(kMessagePartListNotCreated), sink.messages[0]);
    EXPECT_EQ(path, sink.details[0]);
    Holder<ITask> task;
    // An empty path and a null model are refused when the task is created, before any Invoke.
    EXPECT_EQ(E_INVALIDARG, createPartListTask(u"", m.get(), task.put()));
    EXPECT_EQ(E_INVALIDARG, createPartListTask(path.c_str(), nullptr, task.put()));
}

} // namespace
} // namespace vm
