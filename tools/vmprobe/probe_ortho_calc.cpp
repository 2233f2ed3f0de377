// vmprobe ortho-calc: an orthographic projection calculated from a mesh
// file made into a one-part stored model, saved as `ortho-fixture` saves
// its projections.
#include "applications/core/geometry/box_tables.h"
#include "applications/core/streams/temporary_file_write.h"
#include "applications/document/component/component.h"
#include "applications/document/model/model_document.h"
#include "applications/ortho/ortho_calculation.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_ortho.h"
#include "tools/vmprobe/probe_ortho_mesh.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// Each failing step returns this value directly. The step's name goes to stderr and the result
// line to stdout, so a reader of stdout still finds a code.
int fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe ortho-calc: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
}

// Reads the n arguments after argv[i] and moves i to the last of them, so the option loop's own
// ++i lands on the next option. On failure i stays put, but out may already hold the first
// numbers.
bool numbersAfter(int argc, char** argv, int& i, int n, double* out)
{
    // i + n is the index of the last number wanted. With argc 10 and i 8, one number (index 9)
    // fits and two are refused.
    if (i + n >= argc)
        return false;
    for (int k = 0; k < n; ++k) {
        char* end = nullptr;
        out[k] = std::strtod(argv[i + 1 + k], &end);
        // The first test catches text without a number, the second a number with something behind
        // it, such as "1.5x".
        if (end == argv[i + 1 + k] || *end)
            return false;
    }
    i += n;
    return true;
}

// Records the stage codes; from the n-th progress report on it answers
// cancelled.
class ProbeSink final : public vm::ComObject<ProbeSink, vm::IProgressReportCallback> {
public:
    // One lock covers stages, reports_ and cancelled_, so these callbacks may arrive from
    // different threads.
    void BeginStage(std::uint32_t code, float) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        stages.push_back(code);
    }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        // With cancelAfter 0 the && stops early and nothing is counted. With 3, the first two
        // reports return S_OK and the third returns E_ABORT. cancelled_ is not set back, so every
        // later report is answered with E_ABORT too.
        if (cancelAfter && ++reports_ >= cancelAfter)
            cancelled_ = true;
        return cancelled_ ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(vm::TextOrStringId, ...) override { return S_OK; }
    // Gives the same answer as ReportProgress, but asking does not count as a report.
    bool IsCancelled() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        return cancelled_;
    }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, vm::TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(vm::IProgressReportCallback** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }

    // Read by runOrthoCalc without the lock, which is why it does so only after the calculation
    // has returned.
    std::vector<std::uint32_t> stages;
    std::uint64_t cancelAfter = 0;

private:
    std::mutex lock_;
    std::uint64_t reports_ = 0;
    bool cancelled_ = false;
};

} // namespace

int runOrthoCalc(int argc, char** argv)
{
    if (argc < 3)
        return fail("arguments", E_INVALIDARG);
    const std::string meshPath = argv[1], out = argv[2];
    // direction -1 and pixel 0 both fail the range checks after the loop, so leaving out either
    // option ends in the same error as a bad value.
    double box[16] = {}, direction = -1, pixel = 0, cancelAfter = 0, work[12] = {};
    bool haveBox = false, havePixel = false, georef = false, haveWork = false, colouring = false;
    std::string texture, definition, name;
    std::uint32_t backFaceType = 0, backFaceColour = 0;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        bool ok = true;
        // The chained assignment sets both flags: ok decides whether parsing goes on, haveBox
        // records that the option was given. An option that lacks its value falls through to the
        // last else and is refused.
        if (option == "--box")
            ok = haveBox = numbersAfter(argc, argv, i, 16, box);
        else if (option == "--direction")
            ok = numbersAfter(argc, argv, i, 1, &direction);
        else if (option == "--pixel")
            ok = havePixel = numbersAfter(argc, argv, i, 1, &pixel);
        else if (option == "--colour" && i + 1 < argc) {
            const std::string mode = argv[++i];
            ok = mode == "texturing" || mode == "coloring";
            colouring = mode == "coloring";
        } else if (option == "--texture" && i + 1 < argc)
            texture = argv[++i];
        else if (option == "--back-face" && i + 1 < argc) {
            const std::string kind = argv[++i];
            // "fixed" with no colour behind it also reaches the else branch, where it is refused
            // because it is not "none".
            if (kind == "fixed" && i + 1 < argc) {
                char* end = nullptr;
                const unsigned long value = std::strtoul(argv[++i], &end, 16);
                // The upper bound matters where unsigned long is wider than 32 bits; it keeps the
                // cast below from dropping digits.
                ok = *end == 0 && value <= 0xFFFFFFFFul;
                backFaceType = 1;
                backFaceColour = static_cast<std::uint32_t>(value);
            } else {
                ok = kind == "none";
            }
        } else if (option == "--georef" && i + 2 < argc) {
            definition = argv[++i];
            name = argv[++i];
            georef = true;
        } else if (option == "--work-frame")
            ok = haveWork = numbersAfter(argc, argv, i, 12, work);
        else if (option == "--cancel-after")
            ok = numbersAfter(argc, argv, i, 1, &cancelAfter) && cancelAfter >= 0 && cancelAfter < 1e12;
        else
            ok = false;
        if (!ok)
            return fail("option", E_INVALIDARG);
    }
    // The ranges are written as negated conditions so that NaN is refused too. --georef and
    // --work-frame must come together or not at all. A fractional direction passes and is
    // truncated later, 23.5 to 23.
    if (!haveBox || !havePixel || !(direction >= 0 && direction < 24) || georef != haveWork || !(pixel > 0))
        return fail("arguments", E_INVALIDARG);

    OrthoMeshFile mesh;
    HRESULT hr = readOrthoMeshFile(meshPath, mesh);
    if (FAILED(hr))
        return fail("mesh", hr);
    // The error_code overload reports a file system error through ec instead of throwing, and a
    // folder that already exists is not an error.
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    Holder<vm::IFileDiskCache> cache;
    if (FAILED(hr = openFixtureCache(out, cache.put())))
        return fail("cache", hr);

    Holder<vm::IComponent> component;
    if (FAILED(hr = vm::createEmptyComponent(component.put())))
        return fail("component", hr);
    component->setSimilarity(vm::SimilarityTransform::identity());
    // The twelve work-frame numbers are split here: the first three are the origin, the nine from
    // work + 3 the rotation. The flag is ORed in to keep the component's other flags.
    if (georef) {
        component->setOrigin(work);
        component->setGeoRotation(work + 3);
        component->setFlags(component->getFlags() | vm::kComponentGeoreferenced);
    }
    GUID componentId{};
    (void)component->getId(&componentId);
    const double identity[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    Holder<vm::IReconstruction> model;
    if (FAILED(hr = buildOrthoMeshModel(mesh, texture, cache.get(), componentId, identity, model.put())))
        return fail("model", hr);

    vm::BoxTables tables{};
    vm::initBoxTables(tables);
    vm::Matrix4f matrix{};
    for (int k = 0; k < 16; ++k)
        matrix.m[k] = static_cast<float>(box[k]);
    vm::OrthoViewFrame frame{};
    if (FAILED(hr = vm::orthoViewFrameFromBox(tables, matrix, static_cast<std::uint32_t>(direction), frame)))
        return fail("frame", hr);
    // The frame is built in two steps, first from the box and direction, then with the pixel size.
    // Both must be done before the calculation input is built from it.
    vm::setViewFrameRaster(frame, pixel);
    // Kept in named variables so that the c_str() pointers passed below stay valid until the
    // function returns.
    const std::u16string wideDefinition = vm::utf8ToUtf16(definition), wideName = vm::utf8ToUtf16(name);
    vm::OrthoCalculationInput input{};
    if (FAILED(hr = vm::buildOrthoCalculationInput(frame, georef, wideDefinition.c_str(), wideName.c_str(), model.get(),
                                                   component.get(), colouring, input)))
        return fail("input", hr);
    // These fields are set after the build call because that call fills in the input and could
    // overwrite them.
    input.colourAndDepth = 1;
    input.backFaceColorType = backFaceType;
    input.backFaceColor = backFaceColour;

    Holder<ProbeSink> sink;
    // The extra parentheses are needed: FAILED is a macro, and the comma between the template
    // arguments would otherwise split its argument in two.
    if (FAILED(hr = (vm::createObject<ProbeSink, ProbeSink>(sink.put()))))
        return fail("sink", hr);
    sink->cancelAfter = static_cast<std::uint64_t>(cancelAfter);
    Holder<vm::IOrthoProjection> projection;
    hr = vm::calculateOrthoProjection(input, model.get(), cache.get(), sink.get(), projection.put());
    // Stages and result are printed before the failure check, so a cancelled run also shows how
    // far it got.
    std::printf("stages");
    for (std::uint32_t code : sink->stages)
        std::printf(" 0x%04X", code);
    std::printf("\nresult 0x%08X\n", static_cast<unsigned>(hr));
    // Returns 1 directly because fail() would print the result line a second time.
    if (FAILED(hr)) {
        model.reset();
        (void)cache->close();
        return 1;
    }
    const std::u16string target = vm::utf8ToUtf16(out + "/projection.dat");
    // A failure from here on prints another result line after the successful one, so the last such
    // line is the one that counts.
    hr = vm::writeFileThroughTemporary(target.c_str(), [&](IStream* stream) { return projection->Save(stream); });
    if (FAILED(hr))
        return fail("save", hr);
    Holder<vm::IOrthoTileGrid> grid;
    if (FAILED(hr = projection.queryTo(grid)))
        return fail("grid", hr);
    std::printf("tiles %u %u tile %u %u\n", grid->GetTilesAcross(), grid->GetTilesDown(), grid->GetTileWidth(),
                grid->GetTileHeight());
    // The references to objects made with the cache are dropped before it is closed. The result of
    // close() is checked, so a failing close fails the run even though the projection was saved.
    grid.reset();
    projection.reset();
    model.reset();
    if (FAILED(hr = cache->close()))
        return fail("cache close", hr);
    return 0;
}

} // namespace vmprobe
