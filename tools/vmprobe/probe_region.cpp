// vmprobe region-file, ortho-frame and ortho-params: the reconstruction
// region's file, box and settings, the view frames of the 24 directions and
// the ortho parameters with their settings and parameter files.
#include "applications/core/geometry/box_tables.h"
#include "applications/core/streams/temporary_file_write.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/ortho_view_frame.h"
#include "applications/document/ortho/region_parameters.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_ortho.h"
#include "tools/vmprobe/probe_project_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// Puts the readable message on stderr and the bare code on stdout, so a script that reads stdout
// still finds a result line. It returns the exit code 1, which lets callers end with "return
// fail(...)".
int fail(const char* command, const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe %s: %s failed (0x%08X)\n", command, what, static_cast<unsigned>(hr));
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
}

// Reads the n numbers that follow the option at argv[i]. On success i is left on the last number,
// so the caller's ++i moves to the next option: with the option at 3 and n = 3 it reads argv[4] to
// argv[6] and leaves i at 6. On failure i is unchanged, but out may already be partly filled.
bool parseNumbers(int argc, char** argv, int& i, int n, double* out)
{
    // The last number sits at i + n, which must be below argc. With i = 3 and n = 3, argc has to
    // be at least 7.
    if (i + n >= argc)
        return false;
    for (int k = 0; k < n; ++k) {
        char* end = nullptr;
        out[k] = std::strtod(argv[i + 1 + k], &end);
        // The first test rejects text with no number at its start, the second rejects trailing
        // characters as in "1.5x".
        if (end == argv[i + 1 + k] || *end)
            return false;
    }
    i += n;
    return true;
}

std::u16string wide(const std::string& text) { return vm::utf8ToUtf16(text); }
// A null text becomes an empty one, so callers can pass stringText results on unchecked.
std::string narrow(const char16_t* text) { return text ? vm::utf16ToUtf8(text) : std::string(); }

// Takes the 13 numbers in the order printSimilarity writes them: nine of the rotation, three of
// the translation, then the scale. The numbers of a printed "similarity" line can therefore be
// given back as an option. The two functions have to change together.
vm::SimilarityTransform similarityOf(const double n[13])
{
    vm::SimilarityTransform s{};
    for (int k = 0; k < 9; ++k)
        s.rotation.m[k] = n[k];
    s.translation = {n[9], n[10], n[11]};
    s.scale = n[12];
    return s;
}

// Seventeen significant digits let a double be read back to exactly the same value, so outputs can
// be compared as text.
void printNumbers(const char* label, const double* values, int count)
{
    std::printf("%s", label);
    for (int k = 0; k < count; ++k)
        std::printf(" %.17g", values[k]);
    std::printf("\n");
}

// Packs the fields in the order similarityOf unpacks them.
void printSimilarity(const vm::SimilarityTransform& s)
{
    double n[13];
    for (int k = 0; k < 9; ++k)
        n[k] = s.rotation.m[k];
    n[9] = s.translation.x;
    n[10] = s.translation.y;
    n[11] = s.translation.z;
    n[12] = s.scale;
    printNumbers("similarity", n, 13);
}

// The keys as the settings writer writes them.
const char16_t* const kRegionKeysPlain[] = {vm::kRegionPosXKey, vm::kRegionPosYKey, vm::kRegionPosZKey,
                                            vm::kRegionCoordInputKey};
// Differs from the plain list only in the first two keys. printRegion picks one of the two lists
// by the isLatLon flag.
const char16_t* const kRegionKeysLatLon[] = {vm::kRegionPosLatKey, vm::kRegionPosLonKey, vm::kRegionPosZKey,
                                             vm::kRegionCoordInputKey};
// Printed after whichever position list was chosen, so these lines keep the same order in both
// cases.
const char16_t* const kRegionKeysRest[] = {vm::kRegionRotXKey,
                                           vm::kRegionRotYKey,
                                           vm::kRegionRotZKey,
                                           vm::kRegionScaleXKey,
                                           vm::kRegionScaleYKey,
                                           vm::kRegionScaleZKey,
                                           vm::kRegionDisplayCoordSystemKey,
                                           vm::kRegionCoordKey,
                                           vm::kRegionCoordTypeKey};

// Asks the store for the key's type and reads the value with the matching getter. A type of -1
// prints nothing, which leaves the line out. Types without a case of their own are read as
// doubles.
void printSetting(vm::IPropertySet* store, const char16_t* key)
{
    const std::string name = narrow(key);
    switch (store->GetType(key)) {
    case -1:
        return;
    case 1:
        std::printf("setting %s %d\n", name.c_str(), store->GetInt32(key, 0));
        return;
    case 5:
        std::printf("setting %s %s\n", name.c_str(), narrow(store->GetString(key, u"")).c_str());
        return;
    default:
        std::printf("setting %s %.17g\n", name.c_str(), store->GetDouble(key, 0));
    }
}

// A failure prints its code under the same label in place of the 16 numbers, and the caller
// carries on with its later lines.
void printBoxLine(const char* label, HRESULT hr, const vm::Matrix4& box)
{
    if (FAILED(hr))
        std::printf("%s result 0x%08X\n", label, static_cast<unsigned>(hr));
    else
        printNumbers(label, box.m, 16);
}

// The lines from "block" on.
int printRegion(vm::IReconstructionRegion* region, const vm::SimilarityTransform& componentSimilarity)
{
    // A reference into the region's own block, so it is valid only while the region is.
    const vm::RegionBlock& b = *region->getRegionBlock();
    std::printf("block %d %d %.17g %.17g %.17g %.17g %.17g %.17g\n", b.isGeoreferenced ? 1 : 0, b.isLatLon ? 1 : 0,
                b.yawPitchRoll[0], b.yawPitchRoll[1], b.yawPitchRoll[2], b.widthHeightDepth[0], b.widthHeightDepth[1],
                b.widthHeightDepth[2]);
    std::printf("definition %s\n", narrow(vm::stringText(b.globalCoordinateSystem)).c_str());
    std::printf("name %s\n", narrow(vm::stringText(b.globalCoordinateSystemName)).c_str());
    printNumbers("centre", region->getCentre(), 3);
    printSimilarity(*region->getSimilarity());
    // The same component frame serves the first box, the rebasing and the second box, so the "box"
    // and "rebased" lines can be compared.
    const vm::RegionComponentFrame component = vm::plainComponentFrame(componentSimilarity);
    vm::Matrix4 box{};
    // The box is passed by reference and read only inside printBoxLine, after computeRegionBox has
    // run. The order in which the arguments are evaluated therefore doesn't matter.
    printBoxLine("box", vm::computeRegionBox(region, component, box), box);

    // From here the region is converted to parameters and then written to an empty property set,
    // so the setting lines show what the settings writer makes of this region.
    vm::RegionParameters params{};
    HRESULT hr = vm::regionParametersFromRegion(params, region);
    if (FAILED(hr))
        return fail("region-file", "parameters", hr);
    Holder<vm::IPropertySet> store;
    // The || stops at the first failure, so nothing is written to a store that wasn't created, and
    // hr holds the code of the step that failed.
    if (FAILED(hr = vm::createObject<vm::IPropertySet, vm::PropertySet>(store.put())) ||
        FAILED(hr = vm::writeRegionParametersToSettings(params, store.get())))
        return fail("region-file", "settings", hr);
    // Chosen by the flag in the converted parameters, since those are what was written to the
    // store.
    for (const char16_t* key : params.block.isLatLon ? kRegionKeysLatLon : kRegionKeysPlain)
        printSetting(store.get(), key);
    for (const char16_t* key : kRegionKeysRest)
        printSetting(store.get(), key);

    // Rebases the region on the component and computes its box again. If the rebasing fails, the
    // box step is skipped and the "rebased" line shows the code, but the command still returns 0.
    Holder<vm::IReconstructionRegion> rebased;
    hr = vm::rebaseRegion(component, region, rebased.put());
    vm::Matrix4 rebasedBox{};
    if (SUCCEEDED(hr))
        hr = vm::computeRegionBox(rebased.get(), component, rebasedBox);
    printBoxLine("rebased", hr, rebasedBox);
    return 0;
}

// Builds a region from the options and writes it to the file named by argv[2]. Everything not
// given keeps its default: zero centre, sizes and angles, the identity similarity, "NONE" for both
// texts, and both flags off.
int regionExport(int argc, char** argv)
{
    const char* command = "region-file";
    if (argc < 3)
        return fail(command, "arguments", E_INVALIDARG);
    double centre[3] = {0, 0, 0}, sizes[3] = {0, 0, 0}, angles[3] = {0, 0, 0}, similarity[13] = {};
    // Starts as the identity rather than from the zeroed array above, which would mean a scale of
    // 0 when --similarity is left out.
    vm::SimilarityTransform s = vm::SimilarityTransform::identity();
    std::string definition = "NONE", name = "NONE";
    bool georef = false, latlon = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        bool ok = true;
        if (option == "--centre")
            ok = parseNumbers(argc, argv, i, 3, centre);
        else if (option == "--size")
            ok = parseNumbers(argc, argv, i, 3, sizes);
        else if (option == "--angles")
            ok = parseNumbers(argc, argv, i, 3, angles);
        else if (option == "--similarity") {
            ok = parseNumbers(argc, argv, i, 13, similarity);
            // Runs even if the parse failed, but then the check of ok below returns before s is
            // used.
            s = similarityOf(similarity);
        } else if (option == "--georef" && i + 2 < argc) {
            // Takes two arguments, the definition and then the name. If fewer than two follow, the
            // condition on i fails and the option ends in the last branch as an error.
            georef = true;
            definition = argv[++i];
            name = argv[++i];
        } else if (option == "--latlon")
            latlon = true;
        else
            ok = false;
        if (!ok)
            return fail(command, "option", E_INVALIDARG);
    }
    vm::RegionBlock block{};
    HRESULT hr = S_OK;
    // The two texts are the only fields of the block whose setting can fail, so they come before
    // the plain copies.
    if (FAILED(hr = vm::setString(block.globalCoordinateSystem, wide(definition).c_str())) ||
        FAILED(hr = vm::setString(block.globalCoordinateSystemName, wide(name).c_str())))
        return fail(command, "texts", hr);
    block.isGeoreferenced = georef;
    block.isLatLon = latlon;
    for (int k = 0; k < 3; ++k) {
        block.yawPitchRoll[k] = angles[k];
        block.widthHeightDepth[k] = sizes[k];
    }
    Holder<vm::IReconstructionRegion> region;
    if (FAILED(hr = vm::createRegionRecord(region.put(), block, centre, s)))
        return fail(command, "region", hr);
    if (FAILED(hr = vm::exportReconstructionRegion(wide(argv[2]).c_str(), region.get())))
        return fail(command, "export", hr);
    std::printf("exported %s\n", argv[2]);
    return 0;
}

// Reads the region file argv[2] and prints it. The optional component similarity doesn't alter the
// file or the imported region. It only sets the frame in which printRegion computes the boxes.
int regionImport(int argc, char** argv)
{
    const char* command = "region-file";
    if (argc < 3)
        return fail(command, "arguments", E_INVALIDARG);
    vm::SimilarityTransform s = vm::SimilarityTransform::identity();
    for (int i = 3; i < argc; ++i) {
        double n[13];
        // n is read only after parseNumbers has filled all 13 values. A failed parse and an
        // unknown option end in the same error.
        if (std::string(argv[i]) == "--component-similarity" && parseNumbers(argc, argv, i, 13, n))
            s = similarityOf(n);
        else
            return fail(command, "option", E_INVALIDARG);
    }
    Holder<vm::IReconstructionRegion> region;
    const HRESULT hr = vm::importReconstructionRegion(wide(argv[2]).c_str(), region.put());
    if (FAILED(hr))
        return fail(command, "import", hr);
    // The header is printed here because printRegion, which regions without a file also go
    // through, starts at the block line.
    std::printf("header %u %u\n", region->getHeader()->magic, region->getHeader()->version);
    return printRegion(region.get(), s);
}

// KEY=VALUE pairs: the mvsRR texts as texts, the two integer keys as
// 32-bit integers, the rest as doubles.
HRESULT fillRegionStore(int argc, char** argv, int from, vm::IPropertySet* store)
{
    // Latitude and longitude are in this list, so they are stored as text, while the plain X and Y
    // positions fall through to the double branch.
    const char16_t* const texts[] = {vm::kRegionPosLatKey, vm::kRegionPosLonKey, vm::kRegionCoordKey,
                                     vm::kRegionCoordTypeKey};
    for (int i = from; i < argc; ++i) {
        const std::string pair = argv[i];
        // Splits at the first "=" only, so the value may contain more of them: "k=a=b" gives the
        // key "k" and the value "a=b".
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos)
            return E_INVALIDARG;
        const std::u16string key = wide(pair.substr(0, eq));
        const std::string value = pair.substr(eq + 1);
        bool text = false;
        for (const char16_t* t : texts)
            text = text || key == t;
        HRESULT hr = S_OK;
        // The key alone decides the type. Numbers are read up to the first character that doesn't
        // fit, so "12x" is stored as 12 and a value without digits as 0.
        if (text)
            hr = store->SetString(key.c_str(), wide(value).c_str());
        else if (key == vm::kRegionCoordInputKey || key == vm::kRegionDisplayCoordSystemKey)
            hr = store->SetInt32(key.c_str(), static_cast<std::int32_t>(std::strtol(value.c_str(), nullptr, 10)));
        else
            hr = store->SetDouble(key.c_str(), std::strtod(value.c_str(), nullptr));
        // Ends at the first pair that can't be stored. Pairs before it stay in the store.
        VM_RETURN_IF_FAILED(hr);
    }
    return S_OK;
}

// Goes the opposite way to the settings part of printRegion: the pairs fill a store, the store is
// read into parameters, and these build the region. printRegion then writes the settings again, so
// the given values can be compared with the ones that come out.
int regionSettings(int argc, char** argv)
{
    const char* command = "region-file";
    Holder<vm::IPropertySet> store;
    HRESULT hr = vm::createObject<vm::IPropertySet, vm::PropertySet>(store.put());
    // fillRegionStore runs only if the store was created, and hr then takes its result. Index 2 is
    // the first argument after the mode.
    if (FAILED(hr) || FAILED(hr = fillRegionStore(argc, argv, 2, store.get())))
        return fail(command, "settings", hr);
    vm::RegionParameters params{};
    if (FAILED(hr = vm::readRegionParametersFromSettings(params, vm::SimilarityTransform::identity(), store.get())))
        return fail(command, "read", hr);
    Holder<vm::IReconstructionRegion> region;
    if (FAILED(hr = vm::buildRegion(params, region.put())))
        return fail(command, "build", hr);
    return printRegion(region.get(), vm::SimilarityTransform::identity());
}

// Builds the region from the projection of a loaded ortho source instead of a region file. There
// is no component here, so the boxes use the identity similarity.
int regionFromOrtho(int argc, char** argv)
{
    const char* command = "region-file";
    if (argc < 3)
        return fail(command, "arguments", E_INVALIDARG);
    LoadedOrtho loaded;
    HRESULT hr = loadOrthoSource(argv[2], loaded);
    if (FAILED(hr))
        return fail(command, "load", hr);
    Holder<vm::IReconstructionRegion> region;
    if (FAILED(hr = vm::createRegionFromProjection(loaded.projection.get(), region.put())))
        return fail(command, "region", hr);
    return printRegion(region.get(), vm::SimilarityTransform::identity());
}

// --- ortho-params ---

void printOrthoParameters(const vm::OrthoParametersRecord& r)
{
    std::printf("width %.17g\nheight %.17g\n", r.width, r.height);
    std::printf("name %s\nmodelName %s\n", narrow(vm::stringText(r.name)).c_str(),
                narrow(vm::stringText(r.modelName)).c_str());
    std::printf("modelGuid %s\n", guidText(r.modelGuid).c_str());
    std::printf("colorType %s\n", narrow(vm::stringText(r.colorType)).c_str());
    std::printf("boxSideConerIndex %u\nbEmpty %d\n", r.boxSideConerIndex, r.bEmpty ? 1 : 0);
    std::printf("backFaceColorType %u\nbackFaceColor 0x%08X\n", r.backFaceColorType, r.backFaceColor);
    std::printf("projectionType %u\nbShowOrthoProjection %d\n", r.projectionType, r.bShowOrthoProjection ? 1 : 0);
}

// The region from reset parameters, used by paramsSettings when an output file is asked for
// without --region. On success the caller owns the reference in out.
HRESULT defaultRegion(vm::IReconstructionRegion** out)
{
    vm::RegionParameters params{};
    VM_RETURN_IF_FAILED(vm::resetRegionParameters(params));
    return vm::buildRegion(params, out);
}

// Sorts its arguments into settings and options, reads the record from the settings, lays the
// --field values over it and prints it. With --out it then writes the record and a region to one
// file, which paramsRead can read back.
int paramsSettings(int argc, char** argv)
{
    const char* command = "ortho-params";
    Holder<vm::IPropertySet> store;
    HRESULT hr = vm::createObject<vm::IPropertySet, vm::PropertySet>(store.put());
    if (FAILED(hr))
        return fail(command, "store", hr);
    // Kept until the whole command line is parsed, because they change the record, which is read
    // from the settings only after that.
    std::vector<std::string> fields;
    std::string regionFile, outFile;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--field" || arg == "--region" || arg == "--out") {
            // The value is assigned to the string the conditional selects. Each --field adds an
            // entry, while a repeated --region or --out replaces the earlier one.
            if (i + 1 >= argc)
                return fail(command, "option", E_INVALIDARG);
            (arg == "--field" ? fields.emplace_back() : arg == "--region" ? regionFile : outFile) = argv[++i];
            continue;
        }
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos)
            return fail(command, "option", E_INVALIDARG);
        const std::u16string key = wide(arg.substr(0, eq));
        const std::string value = arg.substr(eq + 1);
        // The show key is stored as a bool, every other key as an unsigned integer. Base 0 accepts
        // prefixes, so "0x10" is 16 and "010" is 8.
        if (key == vm::kOrthoShowKey)
            hr = store->SetBool(key.c_str(), std::strtoul(value.c_str(), nullptr, 0) != 0);
        else
            hr = store->SetUInt32(key.c_str(), static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0)));
        if (FAILED(hr))
            return fail(command, "store", hr);
    }
    vm::OrthoParametersRecord record{};
    // Kept apart from hr, which the field loop uses again. The record is printed even when the
    // read failed, and this code is reported after it.
    const HRESULT result = vm::readOrthoParametersFromSettings(record, store.get());
    for (const std::string& field : fields) {
        const std::size_t eq = field.find('=');
        // Without an "=" the whole text is the key and the value is empty, so "--field name"
        // clears the name and "--field bEmpty" sets false.
        const std::string key = field.substr(0, eq == std::string::npos ? field.size() : eq);
        const std::string value = eq == std::string::npos ? std::string() : field.substr(eq + 1);
        if (key == "name")
            hr = vm::setString(record.name, wide(value).c_str());
        else if (key == "modelName")
            hr = vm::setString(record.modelName, wide(value).c_str());
        else if (key == "boxSideConerIndex")
            record.boxSideConerIndex = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
        else if (key == "bEmpty")
            record.bEmpty = std::strtoul(value.c_str(), nullptr, 0) != 0;
        else
            hr = E_INVALIDARG;
        // The two branches that assign numbers leave hr alone. It still holds a success there,
        // since an earlier failure would have returned.
        if (FAILED(hr))
            return fail(command, "field", hr);
    }
    printOrthoParameters(record);
    std::printf("result 0x%08X\n", static_cast<unsigned>(result));
    // A failed read ends here, before an output file is written.
    if (FAILED(result))
        return 1;
    if (outFile.empty())
        return 0;
    Holder<vm::IReconstructionRegion> region;
    hr = regionFile.empty() ? defaultRegion(region.put())
                            : vm::importReconstructionRegion(wide(regionFile).c_str(), region.put());
    if (FAILED(hr))
        return fail(command, "region", hr);
    const std::u16string target = wide(outFile);
    // Both parts go into one stream, the parameters first and then the region. If the parameters
    // can't be written, the lambda returns before the region is saved.
    hr = vm::writeFileThroughTemporary(target.c_str(), [&](IStream* stream) {
        VM_RETURN_IF_FAILED(vm::writeOrthoParametersXml(record, stream));
        return region->save(stream);
    });
    if (FAILED(hr))
        return fail(command, "write", hr);
    return 0;
}

// Reads one file twice, once for the parameters and once for the region, as paramsSettings stores
// both in it. The region isn't printed, but the command fails if it can't be imported.
int paramsRead(int argc, char** argv)
{
    const char* command = "ortho-params";
    if (argc < 3)
        return fail(command, "arguments", E_INVALIDARG);
    const std::u16string path = wide(argv[2]);
    Holder<vm::IOrthoParameters> params;
    HRESULT hr = vm::readOrthoParametersFile(path.c_str(), params.put());
    if (FAILED(hr))
        return fail(command, "parameters", hr);
    Holder<vm::IReconstructionRegion> region;
    if (FAILED(hr = vm::importReconstructionRegion(path.c_str(), region.put())))
        return fail(command, "region", hr);
    printOrthoParameters(*params->getRecord());
    // Reached only on success. It repeats the last line of the settings mode, so the two outputs
    // can be compared directly.
    std::printf("result 0x%08X\n", static_cast<unsigned>(S_OK));
    return 0;
}

} // namespace

// Picks the handler by the mode in argv[1]. The full argument array is passed on, so the handlers
// find their first own argument at index 2.
int runRegionFile(int argc, char** argv)
{
    // A missing mode becomes an empty text, matches nothing and ends in the error below.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "export")
        return regionExport(argc, argv);
    if (mode == "import")
        return regionImport(argc, argv);
    if (mode == "settings")
        return regionSettings(argc, argv);
    if (mode == "from-ortho")
        return regionFromOrtho(argc, argv);
    return fail("region-file", "arguments", E_INVALIDARG);
}

// Computes the view frame of one direction from either a box or a region file and prints its axes
// and sizes. With --pixel it also prints the raster and the ortho frame derived from it.
int runOrthoFrame(int argc, char** argv)
{
    const char* command = "ortho-frame";
    double numbers[16] = {};
    // The direction starts below the valid range, so leaving out --direction fails the range check
    // without a flag of its own.
    double direction = -1, pixel = 0;
    bool haveBox = false, havePixel = false;
    std::string regionFile;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        bool ok = true;
        // Sets both flags from the parse, so haveBox is true only when all 16 numbers were read.
        if (option == "--box")
            ok = haveBox = parseNumbers(argc, argv, i, 16, numbers);
        else if (option == "--region" && i + 1 < argc)
            regionFile = argv[++i];
        else if (option == "--direction")
            ok = parseNumbers(argc, argv, i, 1, &direction);
        else if (option == "--pixel")
            ok = havePixel = parseNumbers(argc, argv, i, 1, &pixel);
        else
            ok = false;
        if (!ok)
            return fail(command, "option", E_INVALIDARG);
    }
    // Exactly one source must be given: with both, the comparison is true == true, with neither it
    // is false == false, and each is an error. The range test is negated as a whole so that "nan",
    // which strtod accepts, is rejected too.
    if (haveBox == !regionFile.empty() || !(direction >= 0 && direction < 24))
        return fail(command, "arguments", E_INVALIDARG);
    // The tables are filled first because both ways of computing the frame read them.
    vm::BoxTables tables{};
    vm::initBoxTables(tables);
    vm::OrthoViewFrame frame{};
    HRESULT hr = S_OK;
    // Drops a fraction, so 23.9 passes the range check and becomes direction 23.
    const auto d = static_cast<std::uint32_t>(direction);
    if (haveBox) {
        vm::Matrix4f box{};
        for (int k = 0; k < 16; ++k)
            box.m[k] = static_cast<float>(numbers[k]);
        hr = vm::orthoViewFrameFromBox(tables, box, d, frame);
    } else {
        Holder<vm::IReconstructionRegion> region;
        hr = vm::importReconstructionRegion(wide(regionFile).c_str(), region.put());
        if (SUCCEEDED(hr))
            hr = vm::orthoViewFrameFromRegion(tables, region.get(), d, frame);
    }
    if (FAILED(hr))
        return fail(command, "frame", hr);
    const float* axes[3] = {frame.u, frame.v, frame.w};
    const char* labels[3] = {"u", "v", "w"};
    for (int k = 0; k < 3; ++k)
        std::printf("%s %.17g %.17g %.17g\n", labels[k], double(axes[k][0]), double(axes[k][1]), double(axes[k][2]));
    std::printf("sizes %.17g %.17g %.17g\n", frame.sizeU, frame.sizeV, frame.sizeW);
    if (havePixel) {
        // The raster is stored in the frame itself, so this comes before its width and height are
        // printed and before the ortho frame is computed from it.
        vm::setViewFrameRaster(frame, pixel);
        std::printf("raster %u %u\n", frame.width, frame.height);
        vm::OrthoFrame ortho{};
        hr = vm::orthoFrameFromViewFrame(frame, ortho);
        // A failure here is only printed. The view frame above was valid, so the exit code stays
        // 0.
        if (FAILED(hr))
            std::printf("frame result 0x%08X\n", static_cast<unsigned>(hr));
        else
            printNumbers("frame", ortho.matrix.m, 16);
    }
    return 0;
}

// Picks the handler by argv[1]. As in runRegionFile, a missing or unknown mode fails with
// E_INVALIDARG.
int runOrthoParams(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "settings")
        return paramsSettings(argc, argv);
    if (mode == "read")
        return paramsRead(argc, argv);
    return fail("ortho-params", "arguments", E_INVALIDARG);
}

} // namespace vmprobe
