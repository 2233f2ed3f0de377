// vmprobe sfm-extent, cp-triangulate and standalone: the services that work
// on an aligned component file over the photographs of a folder.
#include "applications/alignment/controlpoints/control_point_triangulator.h"
#include "applications/alignment/extent/sparse_point_extent.h"
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/alignment/standalone/standalone_extraction.h"
#include "applications/core/properties/property_set.h"
#include "applications/document/component/alignment_component.h"
#include "applications/document/component/component.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_cp_marks.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_photo_folder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace vmprobe {
namespace {

using vm::Holder;

// 16 MiB, that is 16,777,216 bytes.
constexpr std::uintmax_t kMaxMarkFileBytes = 16u << 20;

// A component file as the align run saves it (a plain component) or as
// the standalone extraction does (an alignment component).
HRESULT loadAnyComponentFile(const char* name, Holder<vm::IComponent>& out)
{
    const std::u16string path = widePath(name);
    // Any failure of the plain load, a missing file included, leads to the second attempt, so the
    // code that the caller reports comes from the second one.
    if (SUCCEEDED(vm::loadComponentFile(path.c_str(), out.put())))
        return S_OK;
    Holder<vm::IComponent> component;
    VM_RETURN_IF_FAILED(vm::createEmptyComponent(component.put()));
    Holder<vm::IUpdatableDataFile> storage;
    // `storage` is another interface of the same component, so loading through it fills
    // `component`.
    VM_RETURN_IF_FAILED(component.queryTo(storage));
    VM_RETURN_IF_FAILED(storage->SetFileName(path.c_str()));
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(vm::createFileStream(file.put(), path.c_str(), 0));
    VM_RETURN_IF_FAILED(storage->Load(file.get()));
    out = component;
    return S_OK;
}

// The front end over a folder's images (sorted by name) and the component
// file loaded over it.
struct Scene {
    std::filesystem::path cacheFolder;
    // The holders are declared in the order they are filled. Members are destroyed from the last
    // to the first, so the component and the front end are let go before the cache and the
    // settings they were made with.
    Holder<vm::IPropertySet> settings;
    Holder<vm::IFileDiskCache> cache;
    Holder<vm::ISfmPipeline> frontEnd;
    std::vector<std::string> names; // file name of each input
    Holder<vm::IComponent> component;

    ~Scene()
    {
        // The error_code form keeps a failed removal from throwing out of the destructor. The
        // commands keep the Scene on their stack, so the folder is also removed on their early
        // returns.
        std::error_code ec;
        if (!cacheFolder.empty())
            std::filesystem::remove_all(cacheFolder, ec);
    }

    // Returns 0 or the exit code for the command to return as it is, having printed its own
    // message for the steps it checks itself.
    int open(const char* command, const char* file, const char* folder)
    {
        std::error_code ec;
        // The process id in the name keeps probes that run at the same time out of each other's
        // cache.
        cacheFolder = std::filesystem::temp_directory_path(ec) /
                      ("vmprobe-sfm-component-" + std::to_string(static_cast<unsigned long>(::getpid())));
        std::filesystem::create_directories(cacheFolder, ec);
        HRESULT hr = vm::createPropertySet(settings.put());
        // Each step runs only if the one before succeeded, so `hr` keeps the first failure and one
        // message serves all three.
        if (SUCCEEDED(hr))
            hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, widePath(cacheFolder.string()).c_str(), cache.put());
        if (SUCCEEDED(hr))
            hr = vm::createSfmPipeline(frontEnd.put(), settings.get(), nullptr, nullptr, cache.get(), nullptr,
                                       nullptr);
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe %s: cannot make the front end: 0x%08X\n", command, unsigned(hr));
            return 1;
        }
        // This fills `names` as well as the front end; inputOf later turns a name into an input
        // index through that list.
        if (const int rc = addFolderInputs(command, frontEnd.get(), folder, names))
            return rc;
        hr = loadAnyComponentFile(file, component);
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe %s: cannot load %s: 0x%08X\n", command, file, unsigned(hr));
            return 1;
        }
        return 0;
    }

    // The position in `names` is taken as the front end's input index, so the list must not be
    // sorted or filtered after it is filled. The first match wins, and -1 means that there is
    // none.
    std::int64_t inputOf(const std::string& name) const
    {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return static_cast<std::int64_t>(i);
        return -1;
    }
};

void printValues(const char* label, const double* values, int count)
{
    std::printf("%s", label);
    // With 17 significant digits a double reads back to exactly the same value.
    for (int i = 0; i < count; ++i)
        std::printf(" %.17g", values[i]);
    std::printf("\n");
}

} // namespace

int runSfmExtent(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: vmprobe sfm-extent FILE DIR\n", stderr);
        return 2;
    }
    Scene scene;
    if (const int rc = scene.open("sfm-extent", argv[1], argv[2]))
        return rc;
    Holder<vm::IPointExtent> extent;
    HRESULT hr = vm::createSparsePointExtent(extent.put(), scene.frontEnd.get(), scene.component.get());
    // `up` goes in as the z axis; the other arrays start at zero and are printed only after the
    // estimate succeeds.
    double up[3] = {0.0, 0.0, 1.0}, axisX[3] = {}, axisY[3] = {}, minimum[3] = {}, maximum[3] = {};
    if (SUCCEEDED(hr))
        hr = extent->estimateExtent(up, axisX, axisY, false, minimum, maximum);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe sfm-extent: the extent failed: 0x%08X\n", unsigned(hr));
        return 1;
    }
    // Three numbers each for X, Y and up, with `up` as it stands after the call.
    const double axes[9] = {axisX[0], axisX[1], axisX[2], axisY[0], axisY[1], axisY[2], up[0], up[1], up[2]};
    printValues("axes", axes, 9);
    const double box[6] = {minimum[0], minimum[1], minimum[2], maximum[0], maximum[1], maximum[2]};
    printValues("extent", box, 6);
    return 0;
}

// Groups the marks of the file by point, places each point from its marks, and prints the position
// followed by one residual per mark. Points placed before a failure have already been printed when
// the command exits with 1.
int runCpTriangulate(int argc, char** argv)
{
    if (argc != 5 || std::strcmp(argv[3], "--gcp") != 0) {
        std::fputs("usage: vmprobe cp-triangulate FILE DIR --gcp GCP\n", stderr);
        return 2;
    }
    Scene scene;
    if (const int rc = scene.open("cp-triangulate", argv[1], argv[2]))
        return rc;
    std::string text;
    // The length is tested apart from the read's own answer, so a text over the limit is refused
    // even when the read reports success.
    if (!readBoundedText(argv[4], text, kMaxMarkFileBytes) || text.size() > kMaxMarkFileBytes) {
        std::fprintf(stderr, "vmprobe cp-triangulate: cannot read %s\n", argv[4]);
        return 1;
    }
    // A mark in the form the triangulator is given: the input index and the position relative to
    // the image centre, in units of the longer side. The name is kept for the residual lines.
    struct Mark {
        std::string name;
        std::uint32_t input;
        float x, y;
    };
    std::vector<ControlMark> read;
    std::string error;
    if (!parseControlMarks(text.data(), text.size(), read, error)) {
        std::fprintf(stderr, "vmprobe cp-triangulate: %s\n", error.c_str());
        return 1;
    }
    // The map puts the points in ascending order of their number, whatever the order in the file;
    // within a point the marks keep their file order.
    std::map<long, std::vector<Mark>> points;
    for (const ControlMark& mark : read) {
        const std::int64_t input = scene.inputOf(mark.image);
        if (input < 0) {
            std::fprintf(stderr, "vmprobe cp-triangulate: line %zu names an unknown image\n", mark.line);
            return 1;
        }
        Holder<vm::ISfmInput> image;
        std::uint32_t w = 0, h = 0;
        // A zero width or height is refused here, before the size is used as a divisor.
        if (FAILED(scene.frontEnd->getInput(static_cast<std::uint32_t>(input), image.put())) || !image ||
            FAILED(image->getSize(&w, &h)) || w == 0 || h == 0) {
            std::fprintf(stderr, "vmprobe cp-triangulate: no size for %s\n", mark.image.c_str());
            return 1;
        }
        // Dividing both coordinates by the longer side keeps the aspect ratio. In a 4000 x 3000
        // image the mark (3000, 750) becomes ((3000 - 2000) / 4000, (750 - 1500) / 4000) = (0.25,
        // -0.1875).
        const double side = std::max(w, h);
        points[mark.point].push_back({mark.image, static_cast<std::uint32_t>(input),
                                      static_cast<float>((mark.x - 0.5 * w) / side),
                                      static_cast<float>((mark.y - 0.5 * h) / side)});
    }
    Holder<vm::IControlPointTriangulator> triangulator;
    HRESULT hr = vm::createControlPointTriangulator(triangulator.put(), scene.component.get(), scene.frontEnd.get());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe cp-triangulate: no triangulator: 0x%08X\n", unsigned(hr));
        return 1;
    }
    for (const auto& [k, marks] : points) {
        // One block holds the list header and an entry per mark. The header is built in place and
        // the vector frees the bytes, so the list must not be deleted. The record below points
        // into this block, which therefore has to live until the point is placed.
        std::vector<std::uint8_t> storage(sizeof(vm::PointMeasurementList) +
                                          marks.size() * sizeof(vm::PointMeasurementEntry));
        auto* list = new (storage.data()) vm::PointMeasurementList{};
        list->count = static_cast<std::uint32_t>(marks.size());
        for (std::size_t m = 0; m < marks.size(); ++m)
            list->entries()[m] = {marks[m].input, 0, marks[m].x, marks[m].y};
        vm::ControlPoint record{};
        record.measurements = list;
        record.type = vm::kControlPointTie;
        double position[4] = {}, estimate[4] = {};
        float error = 0.0f;
        hr = triangulator->placeControlPoint(&record, nullptr, position, estimate, &error);
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe cp-triangulate: point %ld failed: 0x%08X\n", k, unsigned(hr));
            return 1;
        }
        // S_FALSE is a success code that FAILED lets through, so it needs its own test. Such a
        // point prints "none" and the loop goes on, while a real failure ends the command.
        if (hr == S_FALSE) {
            std::printf("point %ld none\n", k);
            continue;
        }
        std::printf("point %ld %.17g %.17g %.17g %.17g error %.9g\n", k, position[0], position[1], position[2],
                    position[3], static_cast<double>(error));
        // The residuals are taken at the position just found, with the same scaled coordinates
        // that went into the placement, not with pixels.
        for (const Mark& mark : marks)
            std::printf("residual %ld %s %.9g\n", k, mark.name.c_str(),
                        static_cast<double>(triangulator->measurementError(position, mark.x, mark.y, mark.input)));
    }
    return 0;
}

int runStandalone(int argc, char** argv)
{
    const char* images = nullptr;
    const char* out = nullptr;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        // Options and file names may be mixed in any order, and a repeated option takes its last
        // value. An option left without a value at the end counts as a file name, so "FILE DIR
        // --out" gives three files and ends in the usage text.
        if (std::strcmp(argv[i], "--images") == 0 && i + 1 < argc)
            images = argv[++i];
        else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else
            files.push_back(argv[i]);
    }
    if (files.size() != 2 || !images || !out) {
        std::fputs("usage: vmprobe standalone FILE DIR --images NAME,NAME... --out OUT\n", stderr);
        return 2;
    }
    Scene scene;
    if (const int rc = scene.open("standalone", files[0], files[1]))
        return rc;
    vm::CameraRecord* cameras = nullptr;
    std::int32_t cameraCount = 0;
    if (FAILED(scene.component->getCameras(&cameras, &cameraCount)) || cameraCount < 0) {
        std::fputs("vmprobe standalone: the component has no cameras\n", stderr);
        return 1;
    }
    std::vector<std::uint32_t> chosen;
    std::istringstream list(images);
    std::string name;
    // A comma at the very end adds no name, but "a.jpg,,b.jpg" holds an empty one, which matches
    // no image and ends the command.
    while (std::getline(list, name, ',')) {
        const std::int64_t input = scene.inputOf(name);
        bool found = false;
        // The test for a negative input stands in the loop condition because the cast below would
        // turn -1 into a huge index. There is no break, so each camera that uses the image is
        // chosen.
        for (std::int32_t c = 0; input >= 0 && c < cameraCount; ++c)
            if (cameras[c].inputIndex == static_cast<std::uint32_t>(input)) {
                // The extraction is given positions in the camera array, not input indices: if
                // camera 3 was taken from input 7, it is 3 that goes in.
                chosen.push_back(static_cast<std::uint32_t>(c));
                found = true;
            }
        if (!found) {
            std::fprintf(stderr, "vmprobe standalone: %s is not a camera of the component\n", name.c_str());
            return 1;
        }
    }
    Holder<MessagePrintingSink> sink;
    HRESULT hr = vm::createObject<MessagePrintingSink, MessagePrintingSink>(sink.put());
    vm::StandaloneContext context;
    // The context is given plain pointers to what `scene` holds, so the scene has to outlive the
    // extraction.
    context.frontEnd = scene.frontEnd.get();
    context.cache = scene.cache.get();
    Holder<vm::IComponent> made;
    vm::StandaloneSummary summary;
    if (SUCCEEDED(hr))
        hr = vm::extractStandaloneComponent(context, scene.component.get(), 0, nullptr,
                                            static_cast<std::uint32_t>(chosen.size()), chosen.data(), sink.get(),
                                            made.put(), &summary);
    // Nothing is saved after a failed extraction, and the summary is printed only once the save
    // has succeeded too.
    if (SUCCEEDED(hr))
        hr = vm::saveComponentFile(made.get(), widePath(out).c_str());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe standalone: failed: 0x%08X\n", unsigned(hr));
        return 1;
    }
    std::printf("standalone cameras %u points %u observations %llu filled %llu\n", summary.cameras, summary.points,
                static_cast<unsigned long long>(summary.observations),
                static_cast<unsigned long long>(summary.filled));
    return 0;
}

} // namespace vmprobe
