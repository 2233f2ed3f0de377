/*
 * Drives the ortho measure tool through a port of fakes and checks its ruler entries, dragging,
 * drawing, label texts and label layout. OrthoMeasureFixture hands the tool one shared view,
 * projection, sampler and depth source, which tests alter between calls. A ruler's length depends
 * on the depth at its ends, the sampler's pixel-to-world conversion and, for geographic systems, a
 * transform of the points. Input goes through getPriority, which hits and claims, then process,
 * which moves the claimed end. The plain tests at the start and end call the formatting, layout
 * and coordinate functions without a tool.
 */
#include "applications/ui/views2d/ortho_measure_tool.h"

#include "applications/core/base/string_object.h"
#include "applications/ui/views2d/tests/overlay_painter_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::OverlayRecorder;

// Coordinate system whose answers are set through its public fields. Its transform is a plain
// scaling, so a converted length is the original times scale, and the call count tells whether the
// tool converted at all.
class FakeSystem final : public ComObject<FakeSystem, ICoordinateSystem> {
public:
    HRESULT transformPoints(std::uint32_t count, double* points) override
    {
        ++conversions;
        // Points are packed as x, y, z triples and changed in place, so count = 1 scales three
        // doubles.
        for (std::uint32_t i = 0; i < 3 * count; ++i)
            points[i] *= scale;
        return S_OK;
    }
    HRESULT transformPointWithFrame(double*, double*) override { return E_NOTIMPL; }
    HRESULT isLocalSystem(bool* local) override
    {
        *local = false;
        return S_OK;
    }
    HRESULT getUnitsToMeter(double* factor) override
    {
        *factor = unitsToMetre;
        return S_OK;
    }
    HRESULT transformPointsFromCommon(std::uint32_t, double*) override { return E_NOTIMPL; }
    HRESULT isGeographic(bool* out) override
    {
        *out = geographic;
        return S_OK;
    }
    HRESULT getName(IString** out) override { return named(u"fake", out); }
    HRESULT getProjectionName(IString** out) override { return named(u"utm", out); }
    HRESULT getPrimeMeridianName(IString** out) override { return named(u"greenwich", out); }
    HRESULT getUnitsShortName(IString** out) override { return named(unit, out); }
    HRESULT getUnitsLongName(IString** out) override { return named(u"metre", out); }

    bool geographic = false;
    double scale = 1.0;
    double unitsToMetre = 1.0;
    const char16_t* unit = u"m";
    int conversions = 0;

private:
    static HRESULT named(const char16_t* text, IString** out) { return createObject<IString, StaticString>(out, text); }
};

// Projection whose id, size and coordinate system a test can swap while a tool is using it. The
// georeferenced flag follows from system, so setting that one field is enough to switch it.
class FakeProjection final : public ComObject<FakeProjection, IOrthoProjection> {
public:
    HRESULT GetId(GUID* out) override
    {
        *out = id;
        return S_OK;
    }
    HRESULT GetSourceModelId(GUID* out) override
    {
        *out = GUID_NULL;
        return S_OK;
    }
    HRESULT GetFrame(OrthoFrame*) override { return E_NOTIMPL; }
    HRESULT Save(IStream*) override { return E_NOTIMPL; }
    HRESULT GetSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = width;
        *h = height;
        return S_OK;
    }
    const char16_t* GetCoordinateSystemDefinition() override { return nullptr; }
    const char16_t* GetCoordinateSystemName() override { return nullptr; }
    std::uint32_t GetTrailingValue() override { return 0; }
    std::uint8_t IsGeoreferenced() override { return system ? 1 : 0; }
    // detach gives the pointer up without releasing it, so the reference passes to the caller.
    // Without a system the result is null together with S_OK.
    HRESULT GetCoordinateSystem(ICoordinateSystem** out) override
    {
        *out = Holder<ICoordinateSystem>(system.get()).detach();
        return S_OK;
    }
    HRESULT GetModelSimilarity(SimilarityTransform*) override { return E_NOTIMPL; }
    std::uint8_t HasColorLayer() override { return 1; }
    std::uint8_t HasDepthLayer() override { return 1; }

    GUID id = makeGuid("0B7E3F1C-2D45-4A6B-8C9D-0E1F2A3B4C5D");
    std::uint32_t width = 200;
    std::uint32_t height = 100;
    Holder<ICoordinateSystem> system;
};

// World x = p·column, y = −p·row, z = 100 + depth.
class FakeSampler final : public ComObject<FakeSampler, IOrthoSampler> {
public:
    HRESULT GetExportMatrix(std::uint32_t, std::uint32_t, Matrix4*) override { return E_NOTIMPL; }
    HRESULT PixelToExport(std::uint32_t centre, std::uint32_t axes, const Vector3& in, Vector3* out) override
    {
        // Other centre or axes values fail instead of yielding plausible coordinates. With pixel =
        // 0.5 and depth 30, image pixel (130, 50) becomes (65, -25, 130).
        if (centre != 0 || axes != 0)
            return E_INVALIDARG;
        *out = {in.x * pixel, -in.y * pixel, 100.0 + in.z};
        return S_OK;
    }
    Vector3 WorldToPixel(const Vector3&) override { return {}; }
    Vector3 PixelToWorld(const Vector3&) override { return {}; }
    HRESULT GetPixelSize(double* x, double* y) override
    {
        *x = *y = pixel;
        return S_OK;
    }
    HRESULT LocalToSource(const Vector3&, Vector3*) override { return E_NOTIMPL; }
    HRESULT SourceToLocal(const Vector3&, Vector3*) override { return E_NOTIMPL; }
    Vector3 SourceToPixel(const Vector3&) override { return {}; }
    HRESULT GetCoordinateSystem(ICoordinateSystem** out) override
    {
        *out = Holder<ICoordinateSystem>(system.get()).detach();
        return S_OK;
    }

    double pixel = 0.5;
    Holder<ICoordinateSystem> system;
};

// Depth layer computed on demand by the depth function, which a test replaces to raise or blank
// single pixels.
class FakeDepth final : public ComObject<FakeDepth, IWICBitmapSource> {
public:
    HRESULT GetSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = width;
        *h = height;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID*) override { return E_NOTIMPL; }
    HRESULT GetResolution(double*, double*) override { return E_NOTIMPL; }
    HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT CopyPixels(const WICRect* rect, std::uint32_t, std::uint32_t size, std::uint8_t* buffer) override
    {
        // Depth has to be read one pixel at a time: a null or larger rectangle is refused, as is a
        // buffer without room for a float.
        if (!rect || rect->Width != 1 || rect->Height != 1 || size < sizeof(float))
            return E_INVALIDARG;
        // Pixels outside the image fail instead of reading as 0. A test that widens the projection
        // therefore has to widen this source too.
        if (rect->X < 0 || rect->Y < 0 || rect->X >= std::int32_t(width) || rect->Y >= std::int32_t(height))
            return E_INVALIDARG;
        const float value = depth(rect->X, rect->Y);
        // Copied bytewise because the byte buffer need not be aligned for a float.
        std::memcpy(buffer, &value, sizeof value);
        return S_OK;
    }

    std::uint32_t width = 200;
    std::uint32_t height = 100;
    std::function<float(int, int)> depth = [](int, int) { return 0.0f; };
};

// A 200 × 100 projection shown one view pixel per image pixel in a
// 200 × 100 view: image pixel (x, y) is window pixel (x, y). The middle
// ruler runs from (80, 50) to (120, 50).
struct OrthoMeasureFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<FakeProjection, FakeProjection>(projection.put())));
        ASSERT_EQ(S_OK, (createObject<FakeSampler, FakeSampler>(sampler.put())));
        ASSERT_EQ(S_OK, (createObject<FakeDepth, FakeDepth>(depth.put())));
        view.viewKind = kOrthoViewKind;
        // Image points are taken relative to the image centre and divided by the longer side, 200,
        // before this matrix applies. Pixel (80, 50) gives (-0.1, 0), and 200 · -0.1 + 100 = 80,
        // 200 · 0 + 50 = 50.
        const double side = 200.0;
        view.imageToView[0] = side;
        view.imageToView[2] = 100.0;
        view.imageToView[4] = side;
        view.imageToView[5] = 50.0;
        view.visible = {0, 0, 200, 100};
        makeTool();
    }
    // Replaces the tool by one without entries, so the next request measures the ruler anew with
    // the current fakes. The callbacks read the fixture's fields when they are called, so later
    // changes to view, contentFails or depth reach a tool that already exists.
    void makeTool()
    {
        OrthoMeasurePort port;
        port.viewOf = [this](IUnknown*, OrthoMeasureView* out) {
            *out = view;
            return viewFails ? E_FAIL : S_OK;
        };
        port.contentOf = [this](IUnknown* v, const OrthoMeasureView&, OrthoMeasureContent* out) {
            if (contentFails)
                return E_FAIL;
            const auto found = projectionOf.find(v);
            out->projection = found == projectionOf.end() ? Holder<IOrthoProjection>(projection.get())
                                                          : Holder<IOrthoProjection>(found->second);
            out->sampler = Holder<IOrthoSampler>(sampler.get());
            return S_OK;
        };
        port.depthSource = [this](IOrthoProjection*, IWICBitmapSource** out) {
            *out = Holder<IWICBitmapSource>(depth.get()).detach();
            return S_OK;
        };
        port.invalidate = [this](IUnknown*) { ++invalidations; };
        port.log = [this](std::uint32_t id) { logged.push_back(id); };
        port.toolId = kToolId;
        // Releasing the old tool first keeps it from living beside its successor, since live tools
        // are counted and drawn together.
        tool.reset();
        ASSERT_EQ(S_OK, createOrthoMeasureTool(port, tool.put()));
    }
    // Yields a distinct address to serve as a view's identity. It points at an int, not at an
    // object, so nothing may call a method through it.
    IUnknown* viewAt(int i) { return reinterpret_cast<IUnknown*>(&viewKeys[i]); }
    ViewInputEvent event(std::uint32_t kind, bool held, int x, int y, int viewIndex = 0)
    {
        ViewInputEvent e;
        e.host = viewAt(viewIndex);
        e.kind = kind;
        e.modifiers = held ? ViewInputModifier::LeftButton : 0;
        e.x = x;
        e.y = y;
        return e;
    }
    std::uint32_t claim(const ViewInputEvent& e)
    {
        // Starts at an odd value, so a getPriority that succeeds without writing its output does
        // not pass for a 0.
        std::uint32_t priority = 12345;
        EXPECT_EQ(S_OK, tool->getPriority(&e, &priority));
        return priority;
    }
    // Presses on (fromX, fromY), drags to (toX, toY) and releases there.
    void drag(int fromX, int fromY, int toX, int toY)
    {
        // The press must land within the hit radius of an end, or the tool claims nothing and no
        // drag starts.
        EXPECT_EQ(kOrthoMeasureDragPriority, claim(event(ViewInputKind::Press, true, fromX, fromY)));
        const ViewInputEvent move = event(ViewInputKind::Move, true, toX, toY);
        EXPECT_EQ(kOrthoMeasureDragPriority, claim(move));
        EXPECT_EQ(S_OK, tool->process(&move));
        // A move without the button ends the drag. The state goes to Idle, not to a hover state,
        // though the cursor is still on the end.
        EXPECT_EQ(0u, claim(event(ViewInputKind::Move, false, toX, toY)));
        EXPECT_EQ(OrthoMeasureState::Idle, tool->state());
    }
    // Draws the view and returns its labels once each, 2D before 3D. Drawing also sets up the
    // ruler of a view the tool has not met yet.
    std::vector<std::u16string> drawnTexts(int viewIndex = 0)
    {
        OverlayRecorder recorder;
        LinePainter lines;
        EXPECT_EQ(S_OK, tool->draw(viewAt(viewIndex), kOrthoMeasureDrawPhase, &lines, &recorder));
        std::vector<std::u16string> out;
        // Each label is recorded twice, as a shadow and in white; keeping the white ones drops the
        // copies.
        for (const auto& t : recorder.texts)
            if (t.colour == 0xFFFFFFu)
                out.push_back(t.text);
        return out;
    }

    // Records segments in drawing order, so a test can tell the shadow pass, which comes first,
    // from the white pass. Dotted lines are the ruler itself and two-point polylines its ticks;
    // polylines of another length are ignored.
    struct LinePainter final : OrthoMeasurePainter {
        void drawPolyline(const OverlayPoint* p, int count, std::uint32_t colour, int) override
        {
            if (count == 2)
                ticks.push_back({p[0], p[1], colour});
        }
        void drawDottedLine(OverlayPoint from, OverlayPoint to, std::uint32_t colour) override
        {
            lines.push_back({from, to, colour});
        }
        struct Segment {
            OverlayPoint from;
            OverlayPoint to;
            std::uint32_t colour;
        };
        std::vector<Segment> ticks;
        std::vector<Segment> lines;
    };

    static constexpr GUID kToolId = makeGuid("30577E4A-CC1D-4BA2-881B-1ABD6C1CC889");
    Holder<FakeProjection> projection;
    Holder<FakeSampler> sampler;
    Holder<FakeDepth> depth;
    Holder<OrthoMeasureTool> tool;
    OrthoMeasureView view;
    std::map<IUnknown*, IOrthoProjection*> projectionOf;
    bool viewFails = false;
    bool contentFails = false;
    int invalidations = 0;
    std::vector<std::uint32_t> logged;
    // Just the addresses matter. Twenty keys leave room for the seventeen views of the recycling
    // test.
    int viewKeys[20] = {};
};

// Decimals run up to the first significant digit, with at least one and at most twelve: 0.05 has
// that digit in the second place, 5e-7 in the seventh. The sign plays no part in the count.
TEST(OrthoLengthLabel, DecimalsFollowTheFirstSignificantDigit)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        std::u16string label;
    } cases[] = {
        {12.345, u"12.3 unit"},
        {0.5, u"0.5 unit"},
        {0.05, u"0.05 unit"},
        {0.004, u"0.004 unit"},
        {1.0, u"1.0 unit"},
        {-0.05, u"-0.05 unit"},
        {123456.78, u"123456.8 unit"},
        // Zero, a tiny value and the values without a logarithm.
        {0.0, u"0.0 unit"},
        {1e-300, u"0.000000000000 unit"},
        {5e-7, u"0.0000005 unit"},
        {std::nan(""), u"\u2014 unit"},
        {inf, u"\u2014 unit"},
        {-inf, u"\u2014 unit"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.label, formatLengthLabel(c.value, u"unit")) << c.value;
    EXPECT_EQ(u"2.5 m", formatLengthLabel(2.5, u"m"));
}

TEST_F(OrthoMeasureFixture, NewViewGetsTheMiddleRulerMeasured)
{
    depth->depth = [](int x, int) { return x == 130 ? 30.0f : 0.0f; };
    // The visible area starts at 10, which shifts the ruler to 90 and 130, so the raised depth
    // pixel at x = 130 lies under its end.
    view.visible = {10, 0, 210, 100};
    const OrthoMeasureEntry* entry = tool->getOrthoMeasureEntry(viewAt(0), view);
    ASSERT_NE(nullptr, entry);
    EXPECT_FLOAT_EQ(0.45f, entry->startU); // x = 10 + 80
    EXPECT_FLOAT_EQ(0.5f, entry->startV);
    EXPECT_FLOAT_EQ(0.65f, entry->endU); // x = 10 + 120
    ASSERT_TRUE(entry->measured);
    EXPECT_FLOAT_EQ(20.0f, entry->length2d); // 40 pixels of 0.5
    // The rise of 30 joins the 20 along the ground: √(400 + 900) is about 36.06.
    EXPECT_FLOAT_EQ(std::sqrt(20.0f * 20.0f + 30.0f * 30.0f), entry->length3d);
    EXPECT_FLOAT_EQ(100.0f, entry->startAltitude);
    EXPECT_FLOAT_EQ(130.0f, entry->endAltitude);
    // A projection without a coordinate system gets this fallback name.
    EXPECT_EQ(u"unit", entry->unitName);
}

TEST_F(OrthoMeasureFixture, LabelsOfAPlainProjection)
{
    const struct {
        double length;
        const char16_t* label2d;
    } cases[] = {{12.345, u"2D 12.3 unit"}, {0.5, u"2D 0.5 unit"}, {0.05, u"2D 0.05 unit"}};
    for (const auto& c : cases) {
        // The middle ruler spans 40 pixels, so this pixel size makes it measure exactly c.length.
        sampler->pixel = c.length / 40.0;
        makeTool();
        const std::vector<std::u16string> texts = drawnTexts();
        ASSERT_EQ(2u, texts.size());
        EXPECT_EQ(c.label2d, texts[0]);
        // Flat depth makes both lengths equal, so the 3D label is the 2D one with its
        // three-character prefix swapped.
        EXPECT_EQ(std::u16string(u"3D ") + (c.label2d + 3), texts[1]);
    }
}

TEST_F(OrthoMeasureFixture, GeoreferencedLengthsInTheSystemsUnits)
{
    Holder<FakeSystem> system;
    ASSERT_EQ(S_OK, (createObject<FakeSystem, FakeSystem>(system.put())));
    system->unit = u"ft";
    projection->system = Holder<ICoordinateSystem>(system.get());
    // The first request for a view creates and measures its entry, so the system has to be in
    // place before it. findEntry afterwards merely looks the entry up.
    EXPECT_EQ(u"20.0 ft", formatLengthLabel(tool->getOrthoMeasureEntry(viewAt(0), view)->length2d, u"ft"));
    EXPECT_EQ(u"ft", tool->findEntry(viewAt(0))->unitName);
    EXPECT_EQ(0, system->conversions); // a projected system is used as it is

    // A geographic system converts the four points and divides by its
    // unit's length.
    system->geographic = true;
    system->scale = 3.0;
    system->unitsToMetre = 2.0;
    sampler->system = Holder<ICoordinateSystem>(system.get());
    makeTool();
    const OrthoMeasureEntry* entry = tool->getOrthoMeasureEntry(viewAt(0), view);
    ASSERT_TRUE(entry && entry->measured);
    // Calls are counted, not points, so the four points are converted one at a time.
    EXPECT_EQ(4, system->conversions);
    // 40 pixels of 0.5 give 20, which is scaled by 3 to 60 and divided by the unit's 2 metres: 30.
    EXPECT_FLOAT_EQ(20.0f * 3.0f / 2.0f, entry->length2d);
}

TEST_F(OrthoMeasureFixture, EndsWithoutDepthDrawTheRulerWithoutLabels)
{
    const struct {
        const char* what;
        float depth;
    } cases[] = {{"no data", kOrthoNoDepth}, {"NaN", std::nanf("")}};
    for (const auto& c : cases) {
        const float value = c.depth;
        // Only the start, at x = 80, lacks a depth. One such end is enough to lose both the 2D and
        // the 3D label.
        depth->depth = [value](int x, int) { return x == 80 ? value : 1.0f; };
        makeTool();
        OverlayRecorder recorder;
        LinePainter lines;
        EXPECT_EQ(S_OK, tool->draw(viewAt(0), kOrthoMeasureDrawPhase, &lines, &recorder)) << c.what;
        EXPECT_FALSE(tool->findEntry(viewAt(0))->measured) << c.what;
        EXPECT_EQ(2u, lines.lines.size()) << c.what; // shadow and line
        EXPECT_EQ(4u, lines.ticks.size()) << c.what;
        EXPECT_TRUE(recorder.texts.empty()) << c.what;
    }
}

TEST_F(OrthoMeasureFixture, DrawsTheShadowThenTheLineWithTicksAcross)
{
    OverlayRecorder recorder;
    LinePainter lines;
    ASSERT_EQ(S_OK, tool->draw(viewAt(0), kOrthoMeasureDrawPhase, &lines, &recorder));
    ASSERT_EQ(2u, lines.lines.size());
    // The shadow is the same ruler moved one pixel right and down, in black.
    EXPECT_EQ((OverlayPoint{81, 51}), lines.lines[0].from);
    EXPECT_EQ(0u, lines.lines[0].colour);
    EXPECT_EQ((OverlayPoint{80, 50}), lines.lines[1].from);
    EXPECT_EQ((OverlayPoint{120, 50}), lines.lines[1].to);
    EXPECT_EQ(0xFFFFFFu, lines.lines[1].colour);
    // Normal (0, −1): from P + 5 down to P − 6 up, plus a half pixel.
    ASSERT_EQ(4u, lines.ticks.size());
    // Ticks 0 and 1 belong to the shadow, 2 and 3 to the start and end of the white line.
    EXPECT_EQ((OverlayPoint{80, 55}), lines.ticks[2].from);
    EXPECT_EQ((OverlayPoint{80, 44}), lines.ticks[2].to);
    // Every label is shadowed one pixel right and down.
    ASSERT_EQ(4u, recorder.texts.size());
    // Texts come in pairs with the shadow first, so 0 and 1 are the same label.
    EXPECT_EQ(recorder.texts[1].rect.left + 1, recorder.texts[0].rect.left);
    EXPECT_EQ(recorder.texts[1].rect.top + 1, recorder.texts[0].rect.top);
    EXPECT_EQ(recorder.texts[0].text, recorder.texts[1].text);

    // Hovering the end lengthens its tick to 8.
    EXPECT_EQ(0u, claim(event(ViewInputKind::Move, false, 121, 51)));
    // (121, 51) is off the end by 1 each way, a squared distance of 2. The hover is kept as tool
    // state, which the next draw picks up.
    EXPECT_EQ(OrthoMeasureState::OverEnd, tool->state());
    LinePainter hovered;
    // A null text painter is allowed: the lines are still drawn.
    ASSERT_EQ(S_OK, tool->draw(viewAt(0), kOrthoMeasureDrawPhase, &hovered, nullptr));
    // The longer tick follows the same rule as the short one: from 50 + 8 down to 50 − 9 up.
    EXPECT_EQ((OverlayPoint{120, 58}), hovered.ticks[3].from);
    EXPECT_EQ((OverlayPoint{120, 41}), hovered.ticks[3].to);
    EXPECT_EQ((OverlayPoint{80, 55}), hovered.ticks[2].from);
}

TEST_F(OrthoMeasureFixture, DrawRefusesOtherPhasesKindsAndLostProjections)
{
    // S_FALSE sets a foreign phase apart from the E_FAIL given for a view the tool cannot draw in.
    EXPECT_EQ(S_FALSE, tool->draw(viewAt(0), 0, nullptr, nullptr));
    view.viewKind = 0;
    EXPECT_EQ(E_FAIL, tool->draw(viewAt(0), kOrthoMeasureDrawPhase, nullptr, nullptr));
    view.viewKind = kOrthoIndexedViewKind;
    EXPECT_EQ(S_OK, tool->draw(viewAt(0), kOrthoMeasureDrawPhase, nullptr, nullptr));
    contentFails = true;
    // View 1 is new to the tool, which therefore needs its projection and meets the failure.
    EXPECT_EQ(E_FAIL, tool->draw(viewAt(1), kOrthoMeasureDrawPhase, nullptr, nullptr));
    // Exactly one message is expected: the refusals above, for the phase and for the view kind,
    // log nothing.
    EXPECT_EQ(std::vector<std::uint32_t>{kInvalidOrthoProjectionMessage}, logged);
    // Without an entry nothing is hit either.
    EXPECT_EQ(0u, claim(event(ViewInputKind::Press, true, 80, 50, 1)));
    EXPECT_EQ(OrthoMeasureState::Idle, tool->state());
}

// An end is hit while the squared distance stays below 25, so (84, 52) with 20 hits and (85, 50)
// with 25 misses. Hovering changes the state but still reports priority 0.
TEST_F(OrthoMeasureFixture, HitRadiusAndClaims)
{
    const struct {
        int x, y;
        std::uint32_t state;
    } hovers[] = {
        {80, 50, OrthoMeasureState::OverStart}, {84, 52, OrthoMeasureState::OverStart}, // 16 + 4
        {85, 50, OrthoMeasureState::Idle}, // 25
        {120, 46, OrthoMeasureState::OverEnd}, // 16
        {100, 50, OrthoMeasureState::Idle},
    };
    for (const auto& h : hovers) {
        EXPECT_EQ(0u, claim(event(ViewInputKind::Move, false, h.x, h.y))) << h.x << "," << h.y;
        EXPECT_EQ(h.state, tool->state()) << h.x << "," << h.y;
    }
    // A press on the start takes the drag until the button is released.
    EXPECT_EQ(kOrthoMeasureDragPriority, claim(event(ViewInputKind::Press, true, 81, 50)));
    EXPECT_EQ(OrthoMeasureState::DraggingStart, tool->state());
    const ViewInputEvent move = event(ViewInputKind::Move, true, 40, 30);
    EXPECT_EQ(kOrthoMeasureDragPriority, claim(move));
    // Taken after the claim, so the increase has to come from process.
    const int before = invalidations;
    EXPECT_EQ(S_OK, tool->process(&move));
    EXPECT_GT(invalidations, before);
    // The end jumps to the cursor itself: 40 / 200 = 0.2. Keeping the one-pixel offset of the
    // press at (81, 50) would give 39 / 200.
    EXPECT_FLOAT_EQ(0.2f, tool->findEntry(viewAt(0))->startU);
    EXPECT_FLOAT_EQ(0.3f, tool->findEntry(viewAt(0))->startV);
    EXPECT_EQ(0u, claim(event(ViewInputKind::Move, false, 40, 30)));
    EXPECT_EQ(OrthoMeasureState::Idle, tool->state());
    // The ruler now runs from (40, 30) to (120, 50), 80 by 20 pixels, which is about 41.2 at 0.5
    // each.
    EXPECT_FLOAT_EQ(std::hypot(80.0f, 20.0f) * 0.5f, tool->findEntry(viewAt(0))->length2d);
}

TEST_F(OrthoMeasureFixture, RulerDraggedOutsideLosesItsLabelsUntilBroughtBack)
{
    // (2000, 2000) lies outside the 200 × 100 image, where there is no depth to read. The end
    // still follows the cursor and can be picked up there again.
    drag(120, 50, 2000, 2000);
    EXPECT_FALSE(tool->findEntry(viewAt(0))->measured);
    EXPECT_TRUE(drawnTexts().empty());
    drag(2000, 2000, 150, 60);
    EXPECT_TRUE(tool->findEntry(viewAt(0))->measured);
    EXPECT_EQ(2u, drawnTexts().size());
    // One coordinate outside is enough: y = 60 is on the image, x = -30 is not.
    drag(150, 60, -30, 60);
    EXPECT_FALSE(tool->findEntry(viewAt(0))->measured);
}

TEST_F(OrthoMeasureFixture, SeventeenthViewRecyclesTheLeastUsedEntry)
{
    // View 5 is used once, all others twice; its ruler was moved.
    OrthoMeasureEntry* five = nullptr;
    for (int i = 0; i < OrthoMeasureTool::kEntryCount; ++i) {
        // The bound 0 runs the loop once and the bound 1 twice, which leaves view 5 with the
        // lowest use count.
        for (int use = 0; use <= (i == 5 ? 0 : 1); ++use) {
            OrthoMeasureEntry* entry = tool->getOrthoMeasureEntry(viewAt(i), view);
            ASSERT_NE(nullptr, entry);
            if (i == 5)
                five = entry;
        }
    }
    // Moves the ruler by hand, so that a leftover position would show up in the recycled entry.
    five->startU = 0.1f;
    const OrthoMeasureEntry* taken = tool->getOrthoMeasureEntry(viewAt(16), view);
    // Entries are reused in place: the pointer obtained for view 5 now describes view 16. Code
    // that keeps such a pointer across requests for other views may end up with a different view's
    // ruler.
    EXPECT_EQ(five, taken);
    // findEntry does not create entries, so null proves that view 5 has lost its own.
    EXPECT_EQ(nullptr, tool->findEntry(viewAt(5)));
    EXPECT_FLOAT_EQ(0.4f, taken->startU);
    EXPECT_TRUE(taken->measured);
}

TEST_F(OrthoMeasureFixture, ChangedProjectionResetsTheRuler)
{
    drag(80, 50, 10, 10);
    EXPECT_FLOAT_EQ(0.05f, tool->findEntry(viewAt(0))->startU);
    // The same projection leaves the moved ruler alone.
    tool->getOrthoMeasureEntry(viewAt(0), view);
    EXPECT_FLOAT_EQ(0.05f, tool->findEntry(viewAt(0))->startU);
    projection->id = makeGuid("9E8D7C6B-5A49-4837-A625-1F0E9D8C7B6A");
    projection->width = 400;
    // The matrix still maps the longer side to 200 view pixels, so the ruler's end at view x 120
    // is now image pixel 240, beyond the old depth width of 200.
    depth->width = 400;
    const OrthoMeasureEntry* entry = tool->getOrthoMeasureEntry(viewAt(0), view);
    EXPECT_EQ(400u, entry->width);
    // View x 80 is now image pixel 160, and 160 / 400 is 0.4 again.
    EXPECT_FLOAT_EQ(0.4f, entry->startU);
    EXPECT_TRUE(entry->measured);
}

TEST_F(OrthoMeasureFixture, AViewThatGoesAwayGivesUpItsRuler)
{
    drag(80, 50, 10, 10);
    ASSERT_FLOAT_EQ(0.05f, tool->findEntry(viewAt(0))->startU);
    // A new view at the same address and with the same projection must not
    // take over the moved ruler.
    resetOrthoMeasureEntry(viewAt(0));
    // The reset is a free function given just the view; it finds the entry inside the live tool by
    // itself.
    EXPECT_EQ(nullptr, tool->findEntry(viewAt(0)));
    EXPECT_FLOAT_EQ(0.4f, tool->getOrthoMeasureEntry(viewAt(0), view)->startU);
}

// When a view names a key, its entry is stored under that key and not under the pointer passed in.
// Views 1 and 2 both report the key of view 7, so neither gets an entry of its own.
TEST_F(OrthoMeasureFixture, AViewReachedThroughItsHostAndItsWindowKeepsOneRuler)
{
    // Events come through view 1 (the input host), draws through view 2
    // (the window); both name the window's key.
    view.key = viewAt(7);
    EXPECT_EQ(kOrthoMeasureDragPriority, claim(event(ViewInputKind::Press, true, 80, 50, 1)));
    const ViewInputEvent move = event(ViewInputKind::Move, true, 10, 10, 1);
    EXPECT_EQ(kOrthoMeasureDragPriority, claim(move));
    EXPECT_EQ(S_OK, tool->process(&move));
    EXPECT_EQ(0u, claim(event(ViewInputKind::Move, false, 10, 10, 1)));
    ASSERT_NE(nullptr, tool->findEntry(viewAt(7)));
    EXPECT_FLOAT_EQ(0.05f, tool->findEntry(viewAt(7))->startU);
    EXPECT_EQ(nullptr, tool->findEntry(viewAt(1)));
    // Every live ruler draws over the window: the moved one, from (10, 10).
    LinePainter lines;
    drawOrthoMeasureTools(viewAt(2), &lines, nullptr);
    ASSERT_FALSE(lines.lines.empty());
    // The last dotted line is the white one; the shadow before it would start at (11, 11).
    EXPECT_EQ(10, lines.lines.back().from.x);
    EXPECT_EQ(10, lines.lines.back().from.y);
    EXPECT_EQ(nullptr, tool->findEntry(viewAt(2)));
    // The window's view goes: its one ruler goes with it.
    resetOrthoMeasureEntry(viewAt(7));
    EXPECT_EQ(nullptr, tool->findEntry(viewAt(7)));
}

TEST_F(OrthoMeasureFixture, LiveToolsAreCountedAndReportTheirIdentifier)
{
    // The fixture's own tool is already live, so counts are compared with this value and not with
    // 0.
    const std::uint32_t count = orthoMeasureToolCount();
    // Declared outside the block because the callback writes to it again when the tool is
    // destroyed.
    bool active = false;
    {
        OrthoMeasurePort port;
        // With just setActive supplied, creating and destroying a tool must not depend on the
        // other callbacks.
        port.setActive = [&active](bool on) { active = on; };
        Holder<OrthoMeasureTool> second;
        ASSERT_EQ(S_OK, createOrthoMeasureTool(port, second.put()));
        EXPECT_EQ(count + 1, orthoMeasureToolCount());
        EXPECT_TRUE(active);
    }
    EXPECT_EQ(count, orthoMeasureToolCount());
    EXPECT_FALSE(active);
    GUID id = GUID_NULL;
    ASSERT_EQ(S_OK, tool->getToolIdentifier(&id));
    EXPECT_EQ(kToolId, id);
    // All three identifiers lead to the same handler pointer. Each success hands over a reference,
    // which the Holder releases.
    for (const GUID& iid : {kToolId, kOrthoMeasureToolObjectId, IViewInputHandler::IID_}) {
        Holder<IViewInputHandler> handler;
        EXPECT_EQ(S_OK, tool->QueryInterface(iid, reinterpret_cast<void**>(handler.put())));
        EXPECT_EQ(static_cast<IViewInputHandler*>(tool.get()), handler.get());
    }
}

// The labels keep clear of the ends, the middle and each other, for long
// and short rulers in any direction; ends on one pixel only must not hang.
TEST(OrthoMeasureLayout, LabelsCoverNeitherEndsNorMiddleNorEachOther)
{
    using namespace ortho_measure;
    const struct {
        OverlayPoint s, e;
    } rulers[] = {{{80, 50}, {120, 50}},  {{100, 100}, {100, 300}}, {{0, 0}, {30, 20}},
                  {{300, 10}, {10, 300}}, {{-20, 5}, {-5, -30}},    {{50, 50}, {51, 50}}};
    const LabelSize sizes[4] = {{60, 14}, {40, 14}, {70, 14}, {70, 14}};
    for (const auto& r : rulers) {
        ViewRect rects[4];
        layoutMeasureLabels(r.s, r.e, sizes, rects);
        const OverlayPoint mid{(r.s.x + r.e.x) / 2, (r.s.y + r.e.y) / 2};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(sizes[i].width, rects[i].right - rects[i].left);
            EXPECT_EQ(sizes[i].height, rects[i].bottom - rects[i].top);
            // A point is tested as a rectangle without extent. The middle uses integer division,
            // so the ruler from 50 to 51 has its middle at 50, on its own start.
            for (const OverlayPoint p : {r.s, r.e, mid})
                EXPECT_FALSE(rectanglesOverlap(rects[i], {p.x, p.y, p.x, p.y}))
                    << "label " << i << " over " << p.x << "," << p.y << " of ruler at " << r.s.x << "," << r.s.y;
            for (int k = 0; k < i; ++k)
                EXPECT_FALSE(rectanglesOverlap(rects[i], rects[k])) << i << "/" << k << " at " << r.s.x;
        }
    }
    ViewRect rects[4];
    // Start and end coincide, so the ruler has no direction, yet the call must return. The 70 wide
    // label is centred on x = 50, which puts its left edge at 15.
    layoutMeasureLabels({50, 50}, {50, 50}, sizes, rects);
    EXPECT_EQ(50 - 35, rects[2].left);
}

TEST(OrthoMeasureLayout, ShortRulersKeepOnlyTheMiddleBox)
{
    using namespace ortho_measure;
    const LabelSize sizes[4] = {{4, 4}, {4, 4}, {4, 4}, {4, 4}};
    // The "2D" label moves down from the middle in steps of 2: clear of
    // the middle box (bottom 56) at 5 steps; the boxes 20 pixels aside,
    // kept for long rulers only, do not reach its path.
    for (const int half : {15, 30}) {
        ViewRect rects[4];
        // The 4 high label starts at 48 to 52. After four steps it spans 56 to 60 and still
        // touches the box's bottom at 56; the fifth step puts it at 58 to 62.
        layoutMeasureLabels({100 - half, 50}, {100 + half, 50}, sizes, rects);
        EXPECT_EQ((ViewRect{98, 58, 102, 62}), rects[2]) << half;
    }
    // A label's steps stop at 1000 even when nothing is ever clear.
    const LabelSize none[4] = {{4, 0}, {4, 0}, {4, 0}, {4, 0}};
    ViewRect rects[4];
    layoutMeasureLabels({90, 50}, {110, 50}, none, rects);
    // The steps change y alone, so the 4 wide label stays centred on x = 100.
    EXPECT_EQ(98, rects[2].left);
}

TEST(OrthoMeasureCoordinates, EndsRoundTripThroughTheView)
{
    using namespace ortho_measure;
    OrthoMeasureView view;
    // A zoom of 3 pixels per image pixel on a 300 × 600 image, turned by
    // 90° and shifted; the window origin 7, −4.
    const double s = 3.0 * 600.0;
    // The zero diagonal with −s and s swaps the axes, which makes the quarter turn. s contains 600
    // because image points are divided by the longer side first.
    const double m[6] = {0.0, -s, 500.0, s, 0.0, 200.0};
    std::copy(m, m + 6, view.imageToView);
    view.originX = 7;
    view.originY = -4;
    // Worked through, x = −1800 · 0.25 + 500 − 7 = 43 and y = 1800 · −0.125 + 200 + 4 = −21.
    const OverlayPoint p = endToWindow(view, 300, 600, 0.25f, 0.75f);
    // n = ((75 − 150)/600, (450 − 300)/600) = (−0.125, 0.25).
    EXPECT_EQ((OverlayPoint{500 - 450 - 7, 200 - 225 + 4}), p);
    float u = 0.0f;
    float v = 0.0f;
    ASSERT_TRUE(windowToEnd(view, 300, 600, p.x, p.y, &u, &v));
    // The forward result falls on whole pixels, so rounding loses nothing and the tolerance covers
    // float error alone.
    EXPECT_NEAR(0.25f, u, 1e-6f);
    EXPECT_NEAR(0.75f, v, 1e-6f);
    // The determinant is 1 · 4 − 2 · 2 = 0, so the matrix has no inverse and the function must
    // report failure.
    const double singular[6] = {1.0, 2.0, 0.0, 2.0, 4.0, 0.0};
    std::copy(singular, singular + 6, view.imageToView);
    EXPECT_FALSE(windowToEnd(view, 300, 600, 1, 1, &u, &v));
}

} // namespace
} // namespace vm
