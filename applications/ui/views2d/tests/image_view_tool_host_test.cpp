/*
 * Drives a real tool host with small stub tools that share one log string, so the order and number
 * of calls can be read back as text. Tools enter either through the host or through the stack
 * object it hands out, and both routes feed the same list that drawing, events and stopping work
 * on. The second test needs no host: it passes a view record through the conversion that gives
 * tools their draw state and compares the fields.
 */
#include "applications/ui/views2d/image_view_tool_host.h"

#include "applications/render/scene/view_input.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

constexpr GUID kFirstId = makeGuid("0B7E3A51-5C0D-4D8E-9A61-1F2E3D4C5B6A");
constexpr GUID kSecondId = makeGuid("6A5B4C3D-2E1F-4A9B-8C7D-6E5F4A3B2C1D");

// Writes its letter into the log when it draws; a failing tool still lets
// the others draw.
class LetterTool final : public ComObject<LetterTool, IImageViewTool, IToolIdentity> {
public:
    HRESULT init(char letter, GUID id, std::string* log, HRESULT answer = S_OK)
    {
        letter_ = letter;
        id_ = id;
        // The log is borrowed, not owned. The test's string must outlive the tools, which holds
        // because it is declared before the host and the tools.
        log_ = log;
        answer_ = answer;
        return S_OK;
    }
    HRESULT draw(const ImageViewDrawState& state, const ImageOverlayDrawing&) override
    {
        *log_ += letter_;
        lastKey = state.inputKey;
        return answer_;
    }
    HRESULT onAppEvent(std::uint32_t code) override
    {
        *log_ += std::to_string(code);
        return S_OK;
    }
    HRESULT getToolIdentifier(GUID* out) override
    {
        if (!out)
            return E_POINTER;
        *out = id_;
        return S_OK;
    }
    std::uint32_t lastKey = 0;

private:
    char letter_ = '?';
    GUID id_{};
    std::string* log_ = nullptr;
    HRESULT answer_ = S_OK;
};

Holder<IImageViewTool> tool(char letter, GUID id, std::string* log, HRESULT answer = S_OK)
{
    Holder<IImageViewTool> out;
    EXPECT_EQ(S_OK, (createObject<IImageViewTool, LetterTool>(out.put(), letter, id, log, answer)));
    return out;
}

TEST(ImageViewToolHost, ToolsDrawInPushOrderAndStopByTheirIdentifier)
{
    std::string log;
    ImageViewToolHost host;
    // Tools a and c share an identifier while b stands between them, so stopping by kFirstId must
    // take out two tools that are not neighbours in the list.
    Holder<IImageViewTool> a = tool('a', kFirstId, &log, E_FAIL);
    Holder<IImageViewTool> b = tool('b', kSecondId, &log);
    Holder<IImageViewTool> c = tool('c', kFirstId, &log);
    EXPECT_EQ(host.push(nullptr), E_INVALIDARG);
    ImageViewToolStack stack = host.toolStack();
    ASSERT_EQ(stack.push(a.get()), S_OK);
    ASSERT_EQ(host.push(b.get()), S_OK);
    ASSERT_EQ(host.push(c.get()), S_OK);
    const ImageOverlayDrawing drawing;
    host.drawTools(ImageViewDrawState{}, drawing);
    EXPECT_EQ(log, "abc") << "a failing tool does not stop the others";
    // The failing tool is told as well: each of the three appends "7", which turns "abc" into
    // "abc777".
    host.onAppEvent(7);
    EXPECT_EQ(log, "abc777");

    log.clear();
    EXPECT_EQ(stack.stop(kFirstId), S_OK) << "both tools of the identifier go";
    EXPECT_EQ(host.toolCount(), 1u);
    host.drawTools(ImageViewDrawState{}, drawing);
    EXPECT_EQ(log, "b");
    // Nothing with this identifier is left, which is reported as S_FALSE and not as a failure.
    EXPECT_EQ(host.stop(kFirstId), S_FALSE);

    // Without a registry the host keeps the flag word itself.
    EXPECT_EQ(host.flags(), 0u);
    host.setFlags(ImageViewDisplay::Pivot);
    EXPECT_EQ(host.flags(), ImageViewDisplay::Pivot);
}

TEST(ImageViewToolHost, TheDrawStateIsTheViewsRecordWithTheShownInput)
{
    ItemViewState record;
    record.identity = 0;
    record.client = {0, 0, 400, 300};
    record.matrix = {2.0, 0.5, -0.5, 2.0, 10.0, 20.0};
    record.state = {150.0, 200.0, 120.0};
    const ImageViewDrawState state = toolDrawStateOf(record, 6, 3072, 2048);
    EXPECT_EQ(state.itemKind, kInputImageItemKind);
    EXPECT_EQ(state.inputKey, 6u);
    EXPECT_EQ(state.viewMode, kInputImageViewMode);
    EXPECT_EQ((std::vector<double>{state.a, state.b, state.c, state.d, state.tx, state.ty}),
              (std::vector<double>{2.0, 0.5, -0.5, 2.0, 10.0, 20.0}));
    EXPECT_EQ((std::vector<double>{state.zoom, state.panX, state.panY}), (std::vector<double>{150.0, 200.0, 120.0}));
    EXPECT_EQ(state.imageWidth, 3072);
    EXPECT_EQ(state.client.right, 400);
    EXPECT_EQ(state.client.bottom, 300);
    // No input shown: the tools that draw over photographs pass it over.
    EXPECT_NE(toolDrawStateOf(record, -1, 3072, 2048).itemKind, kInputImageItemKind);
    // A width beyond the signed 32-bit range is held at its maximum; a plain conversion of
    // 0xFFFFFFFF would give -1.
    EXPECT_EQ(toolDrawStateOf(record, 1, 0xFFFFFFFFu, 1).imageWidth, 0x7FFFFFFF);
}

} // namespace
} // namespace vm
