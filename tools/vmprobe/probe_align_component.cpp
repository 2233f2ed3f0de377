// vmprobe align-component write, dump and resave, and feature-array read:
// alignment components with their run extension and feature data, and
// single feature-array blocks, through their files.
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/document/component/alignment_component.h"
#include "applications/imaging/input/feature_array.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_component_fill.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vmprobe {
namespace {

using namespace vm;

// Returns the exit code 1 so that a caller can report and leave in one statement.
int failed(const char* what, const char* file, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe: %s %s failed (0x%08" PRIX32 ")\n", what, file, static_cast<std::uint32_t>(hr));
    return 1;
}

// A run component (as align --out writes it) is a component stream without
// a run extension: a different format, which the alignment component reader
// refuses. Saying so spares the reader of the message a search.
int refused(const char* file, HRESULT hr)
{
    // The file is tried a second time as a plain component, and the hint is printed only if that
    // load succeeds. Either way the function ends by reporting hr, the error of the first attempt,
    // so the outcome of this trial does not hide it.
    const std::u16string path = utf8ToUtf16(file);
    Holder<IComponent> plain;
    Holder<IUpdatableDataFile> storage;
    Holder<IStream> stream;
    // The steps are joined with && because each uses what the one before produced; storage is a
    // second interface of the object in plain.
    if (SUCCEEDED(createEmptyComponent(plain.put())) &&
        SUCCEEDED(plain->QueryInterface(iidOf<IUpdatableDataFile>(), reinterpret_cast<void**>(storage.put()))) &&
        SUCCEEDED(createFileStream(stream.put(), path.c_str(), 0)) && SUCCEEDED(storage->Load(stream.get())))
        std::fprintf(stderr, "vmprobe: %s is a run component without a run extension (as align --out writes it), "
                             "not an alignment component file\n", file);
    return failed("loading", file, hr);
}

// The result code is dropped, so an interface the object lacks shows up only as an empty holder,
// which fillComponent tests for.
template <class I>
Holder<I> query(IUnknown* object)
{
    Holder<I> out;
    (void)object->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(out.put()));
    return out;
}

// Gives 0 to 11 lower-case letters, so the text can be empty. One draw sets the length and each
// letter takes one more.
std::u16string randomText(Lcg& random)
{
    std::u16string text;
    const std::uint32_t n = random.next() % 12;
    for (std::uint32_t i = 0; i < n; ++i)
        text += char16_t(u'a' + random.next() % 26);
    return text;
}

// Fills a component that setupAlignmentComponent has already sized; the counts passed here must be
// the ones given there, because the arrays are written in place through the pointers the component
// returns. The draws come from one generator in sequence, so adding, removing or moving one
// changes everything filled after it for the same seed. The first failing call ends the filling
// and its code is returned.
HRESULT fillComponent(IComponent* component, Lcg& random, std::uint32_t cameras, std::uint32_t points,
                      std::uint32_t observations, std::uint32_t controlPoints, std::uint32_t keypoints,
                      std::int32_t descriptorSize)
{
    for (std::uint32_t i = 0; i < cameras; ++i)
        VM_RETURN_IF_FAILED(component->setCamera(i, randomCamera(random, i, 0)));
    InputTag* tags = nullptr;
    TrackPoint* pts = nullptr;
    TrackPoint* refs = nullptr;
    PointObservation* obs = nullptr;
    std::int32_t n = 0;
    VM_RETURN_IF_FAILED(component->getInputTags(&tags, &n));
    // Every byte of a tag gets the low byte of its index: tag 1 is all 0x01, and tag 257 would be
    // the same again.
    for (std::int32_t i = 0; i < n; ++i)
        std::memset(&tags[i], i, sizeof(InputTag));
    VM_RETURN_IF_FAILED(component->getObservations(&obs, &n));
    // Runs before fillTrackPoints, which is given these observations. n holds the observation
    // count only until the next getter overwrites it.
    fillObservations(obs, n, cameras, random);
    VM_RETURN_IF_FAILED(component->getPoints(&pts, &n));
    VM_RETURN_IF_FAILED(component->getReferencePoints(&refs, &n));
    // One loop clears both arrays: with 100 points and 2 control points, i = 100 and 101 clear
    // refs[0] and refs[1]. The sum is taken in 64 bits so that it cannot wrap. Bytes that the
    // filling below does not write stay zero instead of holding leftovers.
    for (std::uint64_t i = 0; i < std::uint64_t(points) + controlPoints; ++i)
        std::memset(i < points ? &pts[i] : &refs[i - points], 0, sizeof(TrackPoint));
    fillTrackPoints(pts, points, refs, controlPoints, obs, observations, random);

    auto extension = query<IAlignmentComponent>(component);
    auto setup = query<IAlignmentComponentSetup>(component);
    if (!extension || !setup)
        return E_NOINTERFACE;
    std::uint8_t key[16];
    for (std::uint8_t& b : key)
        b = static_cast<std::uint8_t>(random.next());
    VM_RETURN_IF_FAILED(extension->setRunKey(key));
    // The bounds of this loop and the next are asked of the component, as the text and pair counts
    // are not passed to this function.
    for (std::uint32_t i = 0; i < setup->getRunTextCount(); ++i)
        VM_RETURN_IF_FAILED(setup->setRunText(i, randomText(random).c_str()));
    for (std::uint32_t i = 0; i < extension->getTextPairCount(); ++i)
        VM_RETURN_IF_FAILED(setup->setTextPair(i, randomText(random).c_str(), randomText(random).c_str()));
    for (std::uint32_t i = 0; i < controlPoints; ++i) {
        ControlPointRecord record;
        for (std::uint8_t& b : record.bytes)
            b = static_cast<std::uint8_t>(random.next());
        // The fixed prefix keeps the name from being empty when randomText returns no letters.
        const std::u16string name = u"gcp" + randomText(random);
        VM_RETURN_IF_FAILED(setup->setControlPointRecord(i, name.c_str(), record));
    }
    for (std::uint32_t i = 0; i < cameras; ++i) {
        GroupRecord* g = nullptr;
        VM_RETURN_IF_FAILED(extension->getGroupRecord(i, &g));
        // The record is changed in place through the pointer, so no call hands it back. There is
        // one record per camera, numbered like the camera; only first (0 to 3) and the focal
        // length vary between records.
        g->index = static_cast<std::int32_t>(i);
        g->linked = -1;
        g->first = static_cast<std::int32_t>(random.next() % 4);
        g->second = -1;
        g->intrinsics.focal = 1.0 + 0.1 * random.unit();
        g->intrinsics.aspect = 1.0;
        g->distortionModel = kUnsetDistortionModel;
    }
    Holder<IFeatureDataReader> reader;
    VM_RETURN_IF_FAILED(createFeatureDataReaderOfSize(reader.put(), keypoints, descriptorSize));
    FeatureKeypoint* k = nullptr;
    std::uint8_t* d = nullptr;
    std::uint64_t count = 0;
    std::int32_t size = 0;
    // The loops below use the count and size the reader reports, not the arguments, so they stay
    // within the arrays it gave out.
    VM_RETURN_IF_FAILED(reader->getFeatureData(&k, &d, &count, &size));
    for (std::uint64_t i = 0; i < count; ++i)
        for (std::uint8_t& b : k[i].bytes)
            b = static_cast<std::uint8_t>(random.next());
    // The descriptors lie in one run of count times size bytes, for example 50 * 48 = 2400; the
    // product is formed in 64 bits.
    for (std::uint64_t i = 0; i < count * std::uint64_t(size); ++i)
        d[i] = static_cast<std::uint8_t>(random.next());
    // Attached last, when its keypoints and descriptors are already filled.
    setup->setFeatureDataReader(reader.get());
    return S_OK;
}

int runWrite(int argc, char** argv)
{
    const char* file = nullptr;
    // The defaults give a small but complete component, so FILE alone is enough on the command
    // line.
    std::uint32_t cameras = 3, points = 100, observations = 300, texts = 2, pairs = 1, controlPoints = 2,
                  keypoints = 50, descriptorSize = 48, seed = 1;
    if (!readCountOptions(argc, argv, 2, "align-component write",
                          {{"--cameras", &cameras},
                           {"--points", &points},
                           {"--observations", &observations},
                           {"--texts", &texts},
                           {"--pairs", &pairs},
                           {"--control-points", &controlPoints},
                           {"--keypoints", &keypoints},
                           {"--descriptor-size", &descriptorSize},
                           {"--seed", &seed}},
                          0x1000000, file))
        return 2;
    // An observation needs a camera and a point to refer to. Control points count as points here,
    // so --points 0 with --control-points 2 is accepted, and with --observations 0 both cameras
    // and points may be zero.
    if (!file || (observations > 0 && (cameras == 0 || points + controlPoints == 0))) {
        std::fprintf(stderr, "vmprobe align-component write: FILE missing, or observations without cameras and points\n");
        return 2;
    }
    // The factor is 64 bits wide, so the product is too. The added 7 keeps the starting state from
    // being zero for seed 0.
    Lcg random{seed * 0x9E3779B97F4A7C15ull + 7};
    Holder<IInputRecordTable> table;
    // Only the first byte is 3; the initialiser sets the other 71 to zero.
    const std::uint8_t record[72] = {3};
    HRESULT hr = createInputRecordTableWith(table.put(), record);
    const std::int32_t values[9] = {42, 7, 1, 0, 0, 0, 0, 0, 0};
    // Every camera gets an entry with the same nine values. The table is filled before the setup
    // call below receives it, and the loop stops at the first failure with hr kept.
    for (std::uint32_t i = 0; SUCCEEDED(hr) && i < cameras; ++i)
        hr = table->setEntry(i, values);
    Holder<IComponent> component;
    if (SUCCEEDED(hr))
        hr = createAlignmentComponent(component.put());
    if (SUCCEEDED(hr))
        hr = query<IAlignmentComponentSetup>(component.get())
                 ->setupAlignmentComponent(0x101, cameras, points, controlPoints, observations, pairs, texts,
                                           table.get());
    if (SUCCEEDED(hr))
        hr = fillComponent(component.get(), random, cameras, points, observations, controlPoints, keypoints,
                           static_cast<std::int32_t>(descriptorSize));
    if (FAILED(hr))
        return failed("building a component for", file, hr);
    hr = saveComponentFile(component.get(), utf8ToUtf16(file).c_str());
    return FAILED(hr) ? failed("writing", file, hr) : 0;
}

// Two lower-case digits per byte, with leading zeros: the bytes 0x0a and 0xff give "0aff". The
// buffer has a third place for the terminator.
std::string hex(const std::uint8_t* bytes, std::size_t n)
{
    std::string out;
    char pair[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

// Combines three sources in one JSON line: the run data held by the loaded component, the feature
// data from its reader, and a version word read straight from the file. Any failure on the way
// prints no JSON and gives exit code 1.
int runDump(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vmprobe align-component dump FILE\n");
        return 2;
    }
    const char* file = argv[2];
    const std::u16string path = utf8ToUtf16(file);
    Holder<IComponent> component;
    HRESULT hr = loadComponentFile(path.c_str(), component.put());
    if (FAILED(hr))
        return refused(file, hr);
    auto extension = query<IAlignmentComponent>(component.get());
    auto setup = query<IAlignmentComponentSetup>(component.get());
    std::uint8_t key[16] = {};
    char16_t keyText[kRunKeyTextCapacity] = {};
    hr = setup->getRunKey(key);
    if (SUCCEEDED(hr))
        hr = setup->getRunKeyText(keyText, kRunKeyTextCapacity);
    Holder<IFeatureDataReader> reader;
    if (SUCCEEDED(hr))
        hr = extension->getFeatureDataReader(reader.put());
    FeatureKeypoint* k = nullptr;
    std::uint8_t* d = nullptr;
    std::uint64_t count = 0;
    std::int32_t descriptorSize = 0;
    if (SUCCEEDED(hr))
        hr = reader->getFeatureData(&k, &d, &count, &descriptorSize);
    // The tail's own version, as the file stores it.
    std::uint32_t tail[2] = {};
    // The file is opened again by its path because the loaded component gives the offset of the
    // feature data but not the words stored there. Both words are read and the second, tail[1], is
    // the version printed below.
    if (SUCCEEDED(hr)) {
        Holder<IStream> stream;
        hr = createFileStream(stream.put(), path.c_str(), 0);
        if (SUCCEEDED(hr))
            hr = stream->Seek(static_cast<std::int64_t>(setup->getFeatureDataOffset()), STREAM_SEEK_SET, nullptr);
        if (SUCCEEDED(hr))
            hr = readExactly(stream.get(), tail, sizeof(tail));
    }
    if (FAILED(hr))
        return failed("reading the run data of", file, hr);
    // A plain byte sum over keypoints and descriptors, for comparing the contents of two files. It
    // does not depend on order: the bytes 1, 2, 3 and 3, 2, 1 both add 6.
    std::uint64_t sum = 0;
    const auto* kb = reinterpret_cast<const std::uint8_t*>(k);
    for (std::uint64_t i = 0; i < count * sizeof(FeatureKeypoint); ++i)
        sum += kb[i];
    for (std::uint64_t i = 0; i < count * std::uint64_t(descriptorSize); ++i)
        sum += d[i];
    // The strings made by hex and utf16ToUtf8 are temporaries that live until the end of this
    // statement, so their c_str pointers hold for the whole printf but could not be kept beyond
    // it.
    std::printf("{\"tbre\": {\"version\": %" PRIu32 ", \"runKey\": \"%s\", \"runKeyText\": \"%s\", \"texts\": %" PRIu32
                ", \"pairs\": %" PRIu32 ", \"controlPoints\": %" PRIu32 ", \"groupRecords\": %" PRIu32
                ", \"tailPosition\": %" PRIu64 "}, \"tbrd\": {\"version\": %" PRIu32 ", \"descriptorSize\": %" PRId32
                ", \"keypoints\": %" PRIu64 ", \"sum\": %" PRIu64 "}}\n",
                setup->getExtensionVersion(), hex(key, 16).c_str(), utf16ToUtf8(keyText).c_str(),
                setup->getRunTextCount(), extension->getTextPairCount(), setup->getControlPointCount(),
                setup->getGroupRecordCount(), setup->getFeatureDataOffset(), tail[1], descriptorSize, count, sum);
    return 0;
}

// Loads the file and saves it under the same path, so the input is replaced. A file that cannot be
// loaded is reported before anything is written.
int runResave(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vmprobe align-component resave FILE\n");
        return 2;
    }
    const std::u16string path = utf8ToUtf16(argv[2]);
    Holder<IComponent> component;
    HRESULT hr = loadComponentFile(path.c_str(), component.put());
    if (FAILED(hr))
        return refused(argv[2], hr);
    hr = saveComponentFile(component.get(), path.c_str());
    return FAILED(hr) ? failed("saving", argv[2], hr) : 0;
}

} // namespace

int runAlignComponent(int argc, char** argv)
{
    // The whole argv is passed on, so the subcommands count from the command name: an argc of 3
    // there means name, subcommand and FILE.
    if (argc >= 2 && !std::strcmp(argv[1], "write"))
        return runWrite(argc, argv);
    if (argc >= 2 && !std::strcmp(argv[1], "dump"))
        return runDump(argc, argv);
    if (argc >= 2 && !std::strcmp(argv[1], "resave"))
        return runResave(argc, argv);
    std::fprintf(stderr, "usage: vmprobe align-component write|dump|resave FILE ...\n");
    return 2;
}

int runFeatureArray(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "read")) {
        std::fprintf(stderr, "usage: vmprobe feature-array read FILE\n");
        return 2;
    }
    Holder<IStream> stream;
    HRESULT hr = createFileStream(stream.put(), utf8ToUtf16(argv[2]).c_str(), 0);
    Holder<IFeatureArray> array;
    // Skipped when the file could not be opened, so the one check below reports the error of
    // whichever step failed.
    if (SUCCEEDED(hr))
        hr = loadFeatureArray(array.put(), stream.get());
    if (FAILED(hr))
        return failed("reading a feature array from", argv[2], hr);
    const auto* bytes = static_cast<const std::uint8_t*>(array->getData());
    std::uint64_t sum = 0;
    // The count is widened before the multiplication: 100,000,000 elements of 64 bytes make
    // 6,400,000,000, which does not fit in 32 bits.
    for (std::uint64_t i = 0; i < std::uint64_t(array->getCount()) * array->getElementSize(); ++i)
        sum += bytes[i];
    std::printf("{\"kind\": %" PRIu32 ", \"count\": %" PRIu32 ", \"elementSize\": %" PRIu32 ", \"sum\": %" PRIu64 "}\n",
                array->getKind(), array->getCount(), array->getElementSize(), sum);
    return 0;
}

} // namespace vmprobe
