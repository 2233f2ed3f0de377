// vmprobe sfm-settings: the alignment settings record an engine reads from
// a given store. A store the engine refuses (a value outside its range) is
// named on stderr; the record is then the one the reader forms from it, so
// the reader's fallbacks and caps stay visible.
#include "tools/vmprobe/probe_sfm_settings.h"
#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vmprobe {
namespace {

// Both bounds are inclusive. errno is cleared first because strtoll sets it on overflow but does
// not reset it on success, and *end refuses trailing text such as the x in 12x.
bool parseWholeInteger(const char* text, long long min, long long max, long long* out)
{
    if (!*text)
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno || *end || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// Takes whatever strtod reads to the end of the text, including inf, nan and exponents. Unlike the
// integer parser it applies no range.
bool parseReal(const char* text, double* out)
{
    if (!*text)
        return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (*end)
        return false;
    *out = v;
    return true;
}

} // namespace

// KEY=TYPE:VALUE into the store; false with a message for a bad argument.
bool storeSfmSettingArgument(vm::IPropertySet* store, const char* argument)
{
    // The key ends at the first equals sign and the type at the first colon after it, so a key may
    // contain a colon and a value may contain either sign. An empty key is refused here, an empty
    // value by the parsers below.
    const char* equals = std::strchr(argument, '=');
    const char* colon = equals ? std::strchr(equals, ':') : nullptr;
    if (!equals || !colon || equals == argument) {
        std::fprintf(stderr, "sfm-settings: expected KEY=TYPE:VALUE, got %s\n", argument);
        return false;
    }
    const std::string keyText(argument, equals);
    const std::string type(equals + 1, colon);
    const char* value = colon + 1;
    // Each byte becomes one UTF-16 unit. Going through unsigned char stops sign extension, so byte
    // 0xE9 becomes 0x00E9 and not 0xFFE9 where char is signed.
    std::u16string key;
    for (char c : keyText)
        key.push_back(static_cast<unsigned char>(c));
    long long integer = 0;
    double real = 0;
    // This code survives when no branch below runs, so an unknown type and an unparsable value
    // such as bool:2 end in the same message as a refusal by the store.
    HRESULT hr = E_INVALIDARG;
    if (type == "int" && parseWholeInteger(value, INT32_MIN, INT32_MAX, &integer))
        hr = store->SetInt32(key.c_str(), static_cast<std::int32_t>(integer));
    else if (type == "uint" && parseWholeInteger(value, 0, UINT32_MAX, &integer))
        hr = store->SetUInt32(key.c_str(), static_cast<std::uint32_t>(integer));
    else if (type == "bool" && parseWholeInteger(value, 0, 1, &integer))
        hr = store->SetBool(key.c_str(), static_cast<std::uint8_t>(integer));
    else if (type == "float" && parseReal(value, &real))
        hr = store->SetFloat(key.c_str(), static_cast<float>(real));
    else if (type == "double" && parseReal(value, &real))
        hr = store->SetDouble(key.c_str(), real);
    if (FAILED(hr)) {
        std::fprintf(stderr, "sfm-settings: cannot store %s\n", argument);
        return false;
    }
    return true;
}

namespace {

// Nine significant digits are enough to read the same 32-bit float back from the text.
void printFloat(const char* name, float v) { std::printf("%s %.9g\n", name, static_cast<double>(v)); }
void printSigned(const char* name, std::int32_t v) { std::printf("%s %" PRId32 "\n", name, v); }
void printUnsigned(const char* name, std::uint64_t v) { std::printf("%s %" PRIu64 "\n", name, v); }

} // namespace

// Arguments are stored in order, and the first bad one ends the probe with exit code 2. Exit code
// 1 means that an object or the record could not be made. A store the engine refuses still gives a
// printed record and exit code 0.
int runSfmSettings(int argc, char** argv)
{
    using namespace vm;
    Holder<IPropertySet> store;
    if (FAILED(createPropertySet(store.put())))
        return 1;
    for (int i = 1; i < argc; ++i) {
        if (!storeSfmSettingArgument(store.get(), argv[i]))
            return 2;
    }
    std::string refusal;
    // Both holders start on the same object. Only a refusal points this one at a new store, and
    // the pointer comparison further down relies on that to tell the two cases apart.
    Holder<IPropertySet> engineStore = store;
    if (FAILED(checkAlignmentSettings(store.get(), &refusal))) {
        std::fprintf(stderr, "sfm-settings: the engine refuses this store: %s\n", refusal.c_str());
        // The engine is then created from an empty store, since the refused one would not get it
        // through creation.
        if (FAILED(createPropertySet(engineStore.put())))
            return 1;
    }
    Holder<ISfmPipeline> frontEnd;
    Holder<ISfmEngine> engine;
    HRESULT hr = createNullSfmPipeline(frontEnd.put());
    if (SUCCEEDED(hr))
        hr = createSfmEngine(engine.put(), 0, frontEnd.get(), engineStore.get(), nullptr);
    if (FAILED(hr)) {
        std::fprintf(stderr, "sfm-settings: engine creation failed 0x%08x\n", static_cast<unsigned>(hr));
        return 1;
    }
    // The cast relies on createSfmEngine making an SfmEngine behind the interface. The two records
    // are copied because the reader may have to overwrite them.
    const SfmEngine& e = *static_cast<SfmEngine*>(engine.get());
    AlignmentSettings record = e.settings;
    DetectorSettings detector = e.detector;
    // After a refusal the engine's own records describe the empty store, so the copies are filled
    // again from the store built from the arguments.
    if (engineStore.get() != store.get() && FAILED(readAlignmentSettings(store.get(), nullptr, &record, &detector)))
        return 1;
    const AlignmentSettings& s = record;
    printSigned("ratioFactor", s.ratioFactor);
    printUnsigned("mainLimit", s.mainLimit);
    printUnsigned("matcherLimit", s.matcherLimit);
    printUnsigned("guidedLimit", s.guidedLimit);
    printUnsigned("projectionLimit", s.projectionLimit);
    printSigned("leafBudget", s.leafBudget);
    printSigned("cellSize", s.cellSize);
    printUnsigned("startMinScore", s.startMinScore);
    printUnsigned("startGrowthFloor", s.startGrowthFloor);
    printUnsigned("queryBatch", s.queryBatch);
    printUnsigned("secondBatch", s.secondBatch);
    printUnsigned("cameraBatch", s.cameraBatch);
    printSigned("requiredInliers", s.requiredInliers);
    printSigned("requiredInliersScan", s.requiredInliersScan);
    printFloat("squaredError", s.squaredError);
    printFloat("squaredDoubleError", s.squaredDoubleError);
    printFloat("maxError", s.maxError);
    printFloat("doubleError", s.doubleError);
    printFloat("controlLoss", s.controlLoss);
    printFloat("tieLoss", s.tieLoss);
    printFloat("octupleError", s.octupleError);
    printFloat("downscale", s.downscale);
    printUnsigned("finalOptimisation", s.finalOptimisation);
    printSigned("cameraPrior", s.cameraPrior);
    std::printf("distortionModel 0x%03x\n", static_cast<unsigned>(s.distortionModel));
    printSigned("f001", detector.maxFeaturesPerMegapixel);
    printSigned("f002", detector.maxFeaturesPerImage);
    printSigned("f003", detector.downscale);
    printFloat("f004", detector.sensitivity);
    // These two values come from the live engine and not from the copied records, so after a
    // refusal they belong to the engine made with the empty store.
    printUnsigned("cameraCapacity", e.inputs.cameraCapacity);
    printUnsigned("inputMapBuckets", e.inputs.inputIdMap.bucketCount());
    return 0;
}

} // namespace vmprobe
