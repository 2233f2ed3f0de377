// vmprobe component-write, component-dump and component-copy: reconstruction
// components through their files, from outside.
#include "applications/core/streams/file_stream.h"
#include "applications/document/component/component.h"
#include "platform/file_io.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_component_fill.h"
#include "tools/vmprobe/probe_files.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace vmprobe {

namespace {

using namespace vm;

// Creates, summarises and copies reconstruction component files for three commands. Writing builds
// a component in memory, fills its cameras and arrays, and saves it through writeFileSafely. Dump
// and copy share one loader: dump prints counts and a checksum carried through the loaded arrays,
// while copy saves the loaded component under a second name. The random contents come from one
// generator in a fixed order, so the same seed and counts give the same values. Bad arguments
// return 2, a failed operation returns 1.
std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t size)
{
    const auto* b = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        h ^= b[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// The lambda borrows the component pointer without taking a reference, so the caller must keep the
// component alive until this returns.
HRESULT writeComponentFileAtomically(IComponent* component, const char* name)
{
    return writeFileSafely(name, [component](IStream* stream) { return component->saveToStream(stream); });
}

// Opens FILE as a project would and loads everything.
HRESULT loadComponentFile(const char* name, Holder<IComponent>& out, std::uint32_t* version)
{
    const std::u16string path = utf8ToUtf16(name);
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(createEmptyComponent(component.put()));
    Holder<IUpdatableDataFile> storage;
    VM_RETURN_IF_FAILED(component->QueryInterface(iidOf<IUpdatableDataFile>(), reinterpret_cast<void**>(storage.put())));
    VM_RETURN_IF_FAILED(storage->SetFileName(path.c_str()));
    {
        // Peeks at the first two 32-bit words to get the version from the second, then rewinds, so
        // that Load gets the stream from its first byte. A file shorter than 8 bytes fails here,
        // before Load is tried.
        Holder<IStream> file;
        VM_RETURN_IF_FAILED(createFileStream(file.put(), path.c_str(), 0));
        std::uint32_t head[2] = {};
        std::uint32_t got = 0;
        VM_RETURN_IF_FAILED(file->Read(head, 8, &got));
        if (got != 8)
            return E_FAIL;
        *version = head[1];
        VM_RETURN_IF_FAILED(file->Seek(0, STREAM_SEEK_SET, nullptr));
        VM_RETURN_IF_FAILED(storage->Load(file.get()));
    }
    // The table itself is dropped at return; the call is here so that a component whose input
    // records cannot be had counts as a failed load. `out` is set only after this, so a failure
    // leaves the caller's holder as it was.
    Holder<IInputRecordTable> table;
    VM_RETURN_IF_FAILED(component->getInputRecordTable(table.put()));
    out = component;
    return S_OK;
}

int fail(const char* what, const char* name, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe: %s %s failed (0x%08" PRIX32 ")\n", what, name, static_cast<std::uint32_t>(hr));
    return 1;
}

} // namespace

int runComponentWrite(int argc, char** argv)
{
    const char* file = nullptr;
    std::uint32_t cameras = 5, points = 1000, observations = 3000, seed = 1, references = 0;
    if (!readCountOptions(argc, argv, 1, "component-write",
                          {{"--cameras", &cameras},
                           {"--points", &points},
                           {"--observations", &observations},
                           {"--references", &references},
                           {"--seed", &seed}},
                          0x7FFFFFFF, file))
        return 2;
    if (!file) {
        std::fprintf(stderr, "vmprobe component-write: FILE missing\n");
        return 2;
    }
    // Each count is at most 0x7FFFFFFF, so points + references is at most 0xFFFFFFFE and cannot
    // wrap to 0. Ruling out observations without cameras also protects the modulo by the camera
    // count in fillObservations.
    if ((observations > 0 && cameras == 0) || (observations > 0 && points + references == 0)) {
        std::fprintf(stderr, "vmprobe component-write: observations need cameras and points\n");
        return 2;
    }

    // The product is taken in 64 bits and may wrap, which is harmless for a starting state. Seed 0
    // gives state 1.
    Lcg random{seed * 0x9E3779B97F4A7C15ull + 1};
    Holder<IInputRecordTable> table;
    std::uint8_t record[72] = {3};
    HRESULT hr = createInputRecordTableWith(table.put(), record);
    const std::int32_t values[9] = {42, 7, 1, 0, 0, 0, 0, 0, 0};
    for (std::uint32_t i = 0; SUCCEEDED(hr) && i < cameras; ++i)
        hr = table->setEntry(cameras + i, values);
    Holder<IComponent> component;
    if (SUCCEEDED(hr))
        hr = createComponent(GUID{seed, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 0x101, cameras, points, references,
                             observations, table.get(), component.put());
    if (FAILED(hr))
        return fail("creating a component for", file, hr);

    // Calibration groups alternate 0, 1, 0, 1 over the cameras. These draws come before those for
    // observations and points; changing the order would change what a given seed produces.
    for (std::uint32_t i = 0; i < cameras; ++i)
        component->setCamera(i, randomCamera(random, i, static_cast<std::int32_t>(i % 2)));
    InputTag* tags = nullptr;
    TrackPoint* pts = nullptr;
    TrackPoint* refs = nullptr;
    PointObservation* obs = nullptr;
    std::int32_t n = 0;
    component->getInputTags(&tags, &n);
    // Clears each whole tag, then numbers it in its first byte. Only the low 8 bits are kept, so
    // tag 256 gets 0 again.
    for (std::int32_t i = 0; i < n; ++i) {
        std::memset(&tags[i], 0, sizeof(InputTag));
        tags[i].bytes[0] = static_cast<std::uint8_t>(i);
    }
    component->getObservations(&obs, &n);
    fillObservations(obs, n, cameras, random);
    component->getPoints(&pts, &n);
    component->getReferencePoints(&refs, &n);
    // Each point gets a consecutive run of `obs`, and the last point takes what is left. With the
    // defaults, 3000 observations over 1000 points make 3 each; 7 over 3 points would make 2, 2
    // and 3.
    fillTrackPoints(pts, points, refs, references, obs, observations, random);
    // Sets the flags separately because fillTrackPoints does not write them. The index runs
    // through both arrays: with 1000 points, i = 1000 is refs[0].
    for (std::uint64_t i = 0; i < std::uint64_t(points) + references; ++i)
        (i < points ? pts[i] : refs[i - points]).pointFlags = 1;
    hr = writeComponentFileAtomically(component.get(), file);
    if (FAILED(hr))
        return fail("writing", file, hr);
    return 0;
}

int runComponentDump(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "vmprobe component-dump: FILE missing\n");
        return 2;
    }
    Holder<IComponent> component;
    std::uint32_t version = 0;
    HRESULT hr = loadComponentFile(argv[1], component, &version);
    CameraRecord* cameras = nullptr;
    TrackPoint* points = nullptr;
    TrackPoint* refs = nullptr;
    PointObservation* obs = nullptr;
    std::int32_t nc = 0, np = 0, nr = 0, no = 0;
    // Each step runs only if the one before succeeded, so `hr` keeps the first failure and the
    // arrays are not touched after one.
    if (SUCCEEDED(hr))
        hr = component->getCameras(&cameras, &nc);
    if (SUCCEEDED(hr))
        hr = component->getPoints(&points, &np);
    if (SUCCEEDED(hr))
        hr = component->getReferencePoints(&refs, &nr);
    if (SUCCEEDED(hr))
        hr = component->getObservations(&obs, &no);
    if (FAILED(hr))
        return fail("reading", argv[1], hr);
    // The 64-bit FNV-1a starting value. Each record's hash feeds the next, so the checksum depends
    // on record order as well as contents.
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::int32_t i = 0; i < nc; ++i)
        h = fnv(h, &cameras[i], sizeof(CameraRecord));
    // The length hashed is that of PackedTrackPoint, not of TrackPoint, which also holds the
    // observations pointer. An address in the hash would make the checksum differ between runs on
    // the same file.
    for (std::int32_t i = 0; i < np + nr; ++i)
        h = fnv(h, i < np ? &points[i] : &refs[i - np], sizeof(PackedTrackPoint));
    for (std::int32_t i = 0; i < no; ++i)
        h = fnv(h, &obs[i], sizeof(PointObservation));
    std::printf("version %" PRIu32 " cameras %d points %d observations %d references %d\n", version, nc, np, no, nr);
    std::printf("checksum %016" PRIx64 "\n", h);
    return 0;
}

// Goes through a full load and save, not a byte copy, so OUT holds what saveToStream writes for
// the component. IN is loaded completely before OUT is written, and a failed load leaves OUT
// alone.
int runComponentCopy(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "vmprobe component-copy: IN and OUT needed\n");
        return 2;
    }
    Holder<IComponent> component;
    std::uint32_t version = 0;
    HRESULT hr = loadComponentFile(argv[1], component, &version);
    if (FAILED(hr))
        return fail("reading", argv[1], hr);
    hr = writeComponentFileAtomically(component.get(), argv[2]);
    if (FAILED(hr))
        return fail("writing", argv[2], hr);
    return 0;
}

} // namespace vmprobe
