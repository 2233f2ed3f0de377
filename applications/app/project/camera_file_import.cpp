/*
 * Turns a Bundler file or a measurement protocol into a component and puts it into the project's
 * list. Both tasks take the same path: parse the file, add its images to the alignment front end,
 * build the component, wrap it in an entry, queue the entry and wait for it, then mark the project
 * as modified. BundlerImport carries the state of one Bundler read, and its stages run in a fixed
 * order because the variant and camera count decide which images are looked for, and the images
 * are needed to read cameras and points. The protocol task adds control points last, once the
 * component is listed.
 */
#include "applications/app/project/camera_file_import.h"

#include "applications/app/context/context_posting.h"
#include "applications/app/context/shell_utilities.h"
#include "applications/app/context/ui_services.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/tasks/task_posting.h"
#include "applications/document/component/bundler_file.h"
#include "applications/document/component/measurement_protocol.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/imaging/import/missing_image_resolver.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/input/image_input.h"
#include "platform/file_system.h"
#include "platform/random_guid.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace vm {

namespace {

// The cast is needed because the literal lies above the range of a signed 32-bit integer while
// HRESULT is signed. It is the Windows result code for a file that was not found.
inline constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);
inline constexpr std::size_t kComponentNameLimit = 63;
inline constexpr char16_t kLaboratoryName[] = u"Laboratory (mm)";
// Protocol positions are copied into the control points without scaling, so the unit named in this
// definition has to stay the unit of the protocol's object points.
inline constexpr char16_t kLaboratoryDefinition[] = u"+proj=geocent +ellps=WGS84 +units=mm +no_defs";
inline constexpr std::uint32_t kAppEventControlPointsChanged = 0x5803;

// The whole file in memory.
HRESULT readWholeFile(const char16_t* path, std::vector<char>& out)
{
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(createFileStream(file.put(), path, 0));
    return answerOutOfMemory([&]() -> HRESULT {
        out.clear();
        char buffer[65536];
        // A short read marks the end of the file. A file of exactly 65536 bytes fills the buffer
        // once, so a second round is made; it reads 0 bytes, appends nothing and ends the loop.
        for (;;) {
            std::uint32_t read = 0;
            const HRESULT hr = file->Read(buffer, sizeof buffer, &read);
            if (FAILED(hr))
                return hr;
            out.insert(out.end(), buffer, buffer + read);
            if (read < sizeof buffer)
                return S_OK;
        }
    });
}

std::u16string folderOf(std::u16string_view path)
{
    // Either kind of slash separates folders and the last one counts: "scans/run1/bundle.out"
    // gives "scans/run1". A bare file name gives an empty folder, which joined() handles.
    const std::size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, slash));
}

// The image decoders' extensions without "*." (".jpg" and ".png" when the
// list cannot be had).
std::vector<std::u16string> imageExtensions()
{
    std::vector<std::u16string> out;
    std::u16string list;
    if (SUCCEEDED(listImageCodecExtensions(list))) {
        std::size_t start = 0;
        // Walks a list such as "*.jpg;*.png" of 11 characters: the first entry spans 0 to 5, the
        // second starts at 6 and ends at the list's end, and start becomes 12, which stops the
        // loop. With start equal to the size, substr still works and gives an empty entry.
        while (start <= list.size()) {
            std::size_t end = list.find(u';', start);
            if (end == std::u16string::npos)
                end = list.size();
            std::u16string entry = list.substr(start, end - start);
            // Empty entries, a bare "*." and patterns of another shape are dropped, so what
            // remains can be appended to an image name as it is.
            if (entry.size() > 2 && entry[0] == u'*' && entry[1] == u'.')
                out.push_back(entry.substr(2));
            start = end + 1;
        }
    }
    if (out.empty())
        out = {u"jpg", u"png"};
    return out;
}

std::u16string joined(const std::u16string& folder, const std::u16string& name)
{
    // An empty folder must not add the slash, or a name relative to the current folder would
    // become one relative to the root.
    return folder.empty() ? name : folder + u"/" + name;
}

// Reports the message through the sink (if any) and answers `code`.
HRESULT reportFailure(IProgressReportCallback* progress, HRESULT code, std::uint32_t message)
{
    if (progress) {
        // Logged as well: a later, wider failure replaces the error report.
        (void)progress->Log(stringIdArgument(message));
        (void)progress->ReportError(code, stringIdArgument(message), nullptr);
    }
    // The code is handed back unchanged, which lets a caller report and return in one statement.
    return code;
}

// One read of a Bundler file, used for a single run() call: the fields start empty and the stages
// append to them. The stores and the progress sink are borrowed and have to outlive the object;
// the sink may be null.
class BundlerImport {
public:
    BundlerImport(IProjectStores* stores, const char16_t* path, IProgressReportCallback* progress)
        : stores_(stores), path_(path), progress_(progress)
    {
    }

    // The same text object passes through header, counts, cameras and points in the order they
    // stand in the file, so these calls can't be swapped. Matching the images comes in between
    // because it needs the variant and the camera count, and both later readers need its result.
    // The weights of the three stages, 0.2, 0.2 and 0.6, add up to 1.
    HRESULT run(IComponent** out)
    {
        std::vector<char> bytes;
        VM_RETURN_IF_FAILED(readWholeFile(path_.c_str(), bytes));
        BundlerText text(bytes.data(), bytes.size());
        VM_RETURN_IF_FAILED(text.readHeader(&variant_));
        VM_RETURN_IF_FAILED(readBundlerCounts(text, &cameraCount_, &pointCount_));
        ISfmPipeline* frontEnd = stores_->sfmPipeline();
        if (!frontEnd)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(matchImages(frontEnd));

        Holder<IInputRecordTable> table;
        VM_RETURN_IF_FAILED(createBundlerInputRecordTable(table.put()));
        BundlerCameras cameras;
        beginStage(kImportCamerasStage, 0.2f);
        HRESULT hr = readBundlerCameras(text, variant_, cameraCount_, images_, table.get(), cameras);
        // Among the codes of the camera reader E_FAIL alone gets its own message here; the others
        // are passed on as they are. The stage is ended before the return in both cases, so that
        // begin and end stay paired.
        if (hr == E_FAIL)
            hr = reportFailure(progress_, E_FAIL, kBundlerCameraCountMessage);
        endStage(hr);
        VM_RETURN_IF_FAILED(hr);

        ICameraModelProjector* projector = nullptr;
        VM_RETURN_IF_FAILED(sharedCameraModelObject(0, &projector));
        BundlerPoints points;
        beginStage(kImportPointsStage, 0.6f);
        hr = readBundlerPoints(text, variant_, pointCount_, images_, cameras, projector, points);
        endStage(hr);
        VM_RETURN_IF_FAILED(hr);

        std::vector<std::u16string> cameraPaths;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // The component's cameras need not be all cameras of the file, so the paths are
            // gathered again in the order of cameras.images, whose values are positions in paths_.
            for (std::uint32_t image : cameras.images)
                cameraPaths.push_back(paths_[image]);
            return S_OK;
        }));
        GUID runId{};
        VM_RETURN_IF_FAILED(createRandomGuid(&runId));
        return buildBundlerComponent(runId, cameras, points, cameraPaths, table.get(), out);
    }

private:
    void beginStage(std::uint32_t code, float weight)
    {
        if (progress_)
            progress_->BeginStage(code, weight);
    }
    void endStage(HRESULT hr)
    {
        if (progress_)
            progress_->EndStage(hr, nullptr);
    }

    // The image file of camera i under the probed naming.
    std::u16string imagePath(std::uint32_t i) const
    {
        // This variant derives its image names from the path of the file itself, so scheme_ and
        // extension_ stay unset and no probing takes place for it.
        if (variant_ == BundlerVariant::Zerim)
            return joined(folder_, zerimImageName(path_, i));
        return joined(folder_, bundlerImageName(scheme_, i, extension_));
    }

    // Settles the naming from camera 0 alone: the first scheme and extension whose file exists is
    // then used for every camera. Schemes are the outer loop, so a lower scheme wins with any
    // extension before a higher one is tried.
    HRESULT probeScheme()
    {
        const std::vector<std::u16string> extensions = imageExtensions();
        for (std::uint32_t scheme = 0; scheme < kBundlerSchemeCount; ++scheme)
            for (const std::u16string& extension : extensions)
                if (fileExists(joined(folder_, bundlerImageName(scheme, 0, extension)).c_str()) == S_OK) {
                    scheme_ = scheme;
                    extension_ = extension;
                    return S_OK;
                }
        return kFileNotFound;
    }

    HRESULT matchImages(ISfmPipeline* frontEnd)
    {
        beginStage(kMatchImagesStage, 0.2f);
        // The work sits in a separate method so that its early returns still pass through
        // endStage, and so that growth of the strings and vectors is covered by one wrapper.
        const HRESULT hr = answerOutOfMemory([&] { return matchImagesIn(frontEnd); });
        endStage(hr);
        return hr;
    }

    HRESULT matchImagesIn(ISfmPipeline* frontEnd)
    {
        // The folder has to be known before probing, since both the probe and imagePath build
        // their names on it.
        folder_ = folderOf(path_);
        if (variant_ != BundlerVariant::Zerim)
            VM_RETURN_IF_FAILED(probeScheme());
        const auto count = static_cast<std::uint32_t>(cameraCount_);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::u16string image = imagePath(i);
            Holder<ISfmInput> input;
            const HRESULT added = frontEnd->addInput(image.c_str(), nullptr, 0, input.put());
            // The loop stops at the first image that can't be added instead of skipping it, which
            // keeps images_[i] the image of camera i. After camera 0 this is no error here: if
            // image 5 is missing, images 0 to 4 stay and the camera reader decides whether that is
            // enough.
            if (FAILED(added) || !input) {
                if (i > 0)
                    return S_OK;
                // Success without an input object counts as a failure too, and needs a failing
                // code of its own. The message about a missing image is reserved for a file that
                // really isn't there; a file that exists but can't be added returns its code
                // without that message.
                const HRESULT code = FAILED(added) ? added : E_FAIL;
                if (fileExists(image.c_str()) != S_OK)
                    return reportFailure(progress_, code, kBundlerImageNotFoundMessage);
                return code;
            }
            std::uint32_t width = 1;
            std::uint32_t height = 1;
            // An unreadable or zero size becomes 1 x 1, so the longer side handed on below is
            // never 0.
            if (FAILED(input->getSize(&width, &height)) || width == 0 || height == 0)
                width = height = 1;
            // The second value is the longer side in pixels: an image of 4000 x 3000 gives 4000.0.
            // images_ and paths_ grow together and must stay parallel, because run() looks up
            // paths by image position.
            images_.push_back(
                {static_cast<std::uint32_t>(input->getInputIndex()), static_cast<double>(std::max(width, height))});
            // The input's own path is preferred to the probed one, which serves when the input has
            // none.
            paths_.push_back(input->getPath() ? std::u16string(input->getPath()) : image);
            if (progress_) {
                ISfmInput* reported = input.get();
                (void)progress_->ReportIntermediateResult(kImportInputAdded, &reported);
                (void)progress_->ReportProgress(i, count);
            }
        }
        return S_OK;
    }

    IProjectStores* stores_;
    std::u16string path_;
    IProgressReportCallback* progress_;
    BundlerVariant variant_ = BundlerVariant::Bundle;
    std::int32_t cameraCount_ = 0;
    std::int32_t pointCount_ = 0;
    std::u16string folder_;
    std::uint32_t scheme_ = 0;
    std::u16string extension_;
    std::vector<BundlerImage> images_;
    std::vector<std::u16string> paths_;
};

// Runs a Bundler import as a queued task. The services are checked when the task is created, the
// path when it is invoked.
class BundlerOpenTask final : public ComObject<BundlerOpenTask, ITask> {
public:
    HRESULT init(const AppServices& services, const char16_t* path)
    {
        if (!services.queues || !services.stores || !services.components || !services.project)
            return E_INVALIDARG;
        services_ = services;
        return answerOutOfMemory([&] {
            // A null path is stored as an empty one, so creating the task succeeds and Invoke
            // answers E_INVALIDARG.
            path_ = path ? path : u"";
            return S_OK;
        });
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (path_.empty())
            return E_INVALIDARG;
        // A missing sink is no obstacle: the result is ignored and the import works with a null
        // progress pointer.
        Holder<IProgressReportCallback> progress;
        (void)services_.queues->getProgressSink(progress.put());
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(importBundlerFile(services_.stores.get(), path_.c_str(), progress.get(), component.put()));
        Holder<IComponentEntry> entry;
        // No name is passed, so the entry keeps its numbered default name; the protocol task
        // passes its path and is named after the file.
        VM_RETURN_IF_FAILED(makeComponentEntry(services_.components.get(), component.get(), nullptr, entry.put()));
        VM_RETURN_IF_FAILED(addComponentAndWait(services_, entry.get()));
        (void)services_.project->markProjectModified(true);
        return S_OK;
    }

private:
    AppServices services_;
    std::u16string path_;
};

// The control points of a protocol: every object point with an id below
// 1000, in millimetres of the laboratory system, with its measurements.
HRESULT addProtocolControlPoints(const AppServices& services, const MeasurementProtocol& protocol,
                                 const std::vector<ProtocolInput>& inputs)
{
    IControlPointStore* store = services.stores->controlPointStore();
    ICoordinateSystemTable* systems = services.stores->coordinateSystemTable();
    if (!store || !systems)
        return E_UNEXPECTED;
    // The system is fetched before the store is locked, so that this early return can't leave the
    // lock held.
    Holder<ICoordinateSystem> laboratory;
    VM_RETURN_IF_FAILED(systems->GetCoordinateSystem(kLaboratoryName, kLaboratoryDefinition, laboratory.put()));
    HRESULT hr = S_OK;
    bool added = false;
    // From here to unlock() the code leaves the loops with break and not with return, because the
    // lock is released by hand. Points added before a failure stay in the store.
    store->lock();
    for (const ProtocolPoint& point : protocol.points) {
        if (point.id >= kProtocolControlPointIdLimit)
            continue;
        ControlPoint record{};
        hr = initControlPointRecord(record);
        if (FAILED(hr))
            break;
        StringHolder name;
        hr = formatString(name, u"%d", static_cast<int>(point.id));
        if (FAILED(hr))
            break;
        record.type = kControlPointGround;
        std::memcpy(record.position, point.position, sizeof record.position);
        record.coordinateSystem = laboratory.get();
        record.name = name.get();
        std::uint32_t index = 0;
        ControlPoint* inserted = nullptr;
        // The current count as position appends the point. The lock covers the count, the
        // insertion and the measurements, so the index handed out still belongs to this point when
        // the measurements refer to it.
        hr = store->insertControlPoint(&record, store->getControlPointCount(), &index, &inserted);
        if (FAILED(hr))
            break;
        added = true;
        for (const ProtocolObservation& o : point.observations) {
            float xy[2];
            // o.image is a position in the protocol's image list, and `inputs` is parallel to that
            // list. The store, in contrast, is addressed by the front end's input index, which can
            // differ: the first protocol image may be input 12 if the project already held twelve.
            normaliseProtocolObservation(o, inputs[o.image], xy);
            ImageMeasurement m{};
            m.x = xy[0];
            m.y = xy[1];
            m.extra[0] = m.extra[1] = 2.0f;
            m.controlPoint = static_cast<std::int32_t>(index);
            ImageMeasurement* made = nullptr;
            hr = store->addMeasurement(inputs[o.image].inputIndex, &m, &made, false, -1);
            if (FAILED(hr))
                break;
            // Any success code of the store is reduced to S_OK, so that it does not become the
            // result of the whole function.
            hr = S_OK;
        }
        if (FAILED(hr))
            break;
    }
    // The store is marked while still locked, and also after a failure if at least one point went
    // in.
    if (added)
        (void)store->setModified(true);
    store->unlock();
    // Sent after the lock is released, so a listener that locks the store while handling the event
    // doesn't meet a lock still held here. It goes out on failure as well, since some points may
    // have been added.
    services.events->broadcastAppEvent(kAppEventControlPointsChanged, nullptr);
    return hr;
}

class ProtocolOpenTask final : public ComObject<ProtocolOpenTask, ITask> {
public:
    HRESULT init(const AppServices& services, const char16_t* path)
    {
        if (!services.queues || !services.stores || !services.components || !services.project || !services.events ||
            !services.shell)
            return E_INVALIDARG;
        services_ = services;
        return answerOutOfMemory([&] {
            path_ = path ? path : u"";
            return S_OK;
        });
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (path_.empty())
            return E_INVALIDARG;
        Holder<IProgressReportCallback> progress;
        (void)services_.queues->getProgressSink(progress.put());
        if (progress)
            progress->BeginStage(kImportingStage, 1.0f);
        // run() has many early returns; keeping them inside this one call ensures that EndStage
        // follows with the final code.
        const HRESULT hr = answerOutOfMemory([&] { return run(progress.get()); });
        if (progress)
            progress->EndStage(hr, nullptr);
        return hr;
    }

private:
    HRESULT run(IProgressReportCallback* progress)
    {
        MeasurementProtocol protocol;
        VM_RETURN_IF_FAILED(readMeasurementProtocol(path_.c_str(), protocol));
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        if (!frontEnd)
            return E_UNEXPECTED;
        // Inputs are added only once the whole file was read.
        MissingImageResolver resolver(services_.shell->uiServices(), progress);
        // Parallel to protocol.images. An image that can't be resolved or added ends the import
        // instead of being skipped, since a gap would shift the inputs behind it and observations
        // would refer to the wrong image.
        std::vector<ProtocolInput> inputs;
        for (const ProtocolImage& image : protocol.images) {
            StringHolder path;
            VM_RETURN_IF_FAILED(setString(path, image.path.c_str()));
            // The resolver works on `path` itself, and the input is added from whatever path it
            // leaves there.
            HRESULT hr = resolver.resolveMissingImage(path);
            if (FAILED(hr))
                return hr;
            Holder<ISfmInput> input;
            hr = frontEnd->addInput(stringText(path), nullptr, 0, input.put());
            if (FAILED(hr) || !input)
                return FAILED(hr) ? hr : E_FAIL;
            Holder<IImageInputEdit> edit;
            if (SUCCEEDED(input->QueryInterface(iidOf<IImageInputEdit>(), reinterpret_cast<void**>(edit.put())))) {
                // Puts the camera number into both 32-bit halves: camera 3 gives
                // 0x0000000300000003. Images of the same protocol camera thus share both values.
                // The widening has to come before the shift, as shifting a 32-bit value by 32 is
                // undefined.
                const std::uint64_t groups = static_cast<std::uint64_t>(image.camera) |
                                             static_cast<std::uint64_t>(image.camera) << 32;
                VM_RETURN_IF_FAILED(edit->setCalibrationGroups(&groups));
            }
            std::uint32_t width = 1;
            std::uint32_t height = 1;
            if (FAILED(input->getSize(&width, &height)) || width == 0 || height == 0)
                width = height = 1;
            inputs.push_back({static_cast<std::uint32_t>(input->getInputIndex()), width, height});
            if (progress) {
                ISfmInput* reported = input.get();
                (void)progress->ReportIntermediateResult(kImportInputAdded, &reported);
            }
        }
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(buildProtocolComponent(protocol, inputs, component.put()));
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(
            makeComponentEntry(services_.components.get(), component.get(), path_.c_str(), entry.put()));
        VM_RETURN_IF_FAILED(addComponentAndWait(services_, entry.get()));
        // Control points come after the component is in the list, and their failure doesn't take
        // it out again. That is why the project is marked as modified before the result is looked
        // at, and why that result is what the task answers.
        const HRESULT points = addProtocolControlPoints(services_, protocol, inputs);
        (void)services_.project->markProjectModified(true);
        return points;
    }

    AppServices services_;
    std::u16string path_;
};

} // namespace

std::u16string componentNameOfFile(const char16_t* path)
{
    std::u16string_view text = path ? path : u"";
    const std::size_t slash = text.find_last_of(u"/\\");
    if (slash != std::u16string_view::npos)
        text.remove_prefix(slash + 1);
    // Only the last extension goes: "scan.v2.out" becomes "scan.v2". The folder was removed first,
    // so a dot in a folder name can't cut the text.
    const std::size_t dot = text.rfind(u'.');
    if (dot != std::u16string_view::npos)
        text = text.substr(0, dot);
    // The limit counts UTF-16 units. If unit 63 is the first half of a surrogate pair, the cut
    // moves to 62 and the whole character is dropped.
    if (text.size() > kComponentNameLimit) {
        std::size_t cut = kComponentNameLimit;
        // Never split a surrogate pair.
        if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF)
            --cut;
        text = text.substr(0, cut);
    }
    return std::u16string(text);
}

HRESULT makeComponentEntry(IComponentStore* components, IComponent* component, const char16_t* name,
                           IComponentEntry** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!components || !component)
        return E_INVALIDARG;
    Holder<ComponentEntry> entry;
    VM_RETURN_IF_FAILED(createComponentEntry(entry.put()));
    const UniqueNameMaker unique = [components](const char16_t* text, IString** made) {
        return components->makeUniqueComponentName(text, made);
    };
    // The number in the default name is the count before the entry is added, so the first one gets
    // 0. A negative count is taken as 0, because the cast would turn -1 into 4294967295.
    const auto index = static_cast<std::uint32_t>(std::max(components->getComponentCount(), 0));
    VM_RETURN_IF_FAILED(entry->initComponentEntry(component, index, unique));
    // The name is treated as a path, so folder and extension are removed from it as well. It
    // replaces the default name set just before and goes through the same uniqueness check.
    if (name && *name) {
        std::u16string cut;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            cut = componentNameOfFile(name);
            return S_OK;
        }));
        VM_RETURN_IF_FAILED(entry->setName(cut.c_str(), unique));
    }
    *out = entry.detach();
    return S_OK;
}

HRESULT addComponentAndWait(const AppServices& services, IComponentEntry* entry)
{
    if (!services.queues || !services.components || !entry)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(postAddComponent(services, entry));
    return waitForMainQueue();
}

HRESULT importBundlerFile(IProjectStores* stores, const char16_t* path, IProgressReportCallback* progress,
                          IComponent** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stores || !path || !*path)
        return E_INVALIDARG;
    if (progress)
        progress->BeginStage(kImportingStage, 1.0f);
    HRESULT hr = S_OK;
    // The importer is built inside the wrapper because its constructor already copies the path and
    // may run out of memory. Whatever the outcome, control returns here and the stage below is
    // ended.
    hr = answerOutOfMemory([&] {
        BundlerImport import(stores, path, progress);
        hr = import.run(out);
        return hr;
    });
    if (progress)
        progress->EndStage(hr, nullptr);
    return hr;
}

HRESULT createProtocolOpenTask(const AppServices& services, const char16_t* path, ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, ProtocolOpenTask>(out, services, path);
}

HRESULT createBundlerOpenTask(const AppServices& services, const char16_t* path, ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, BundlerOpenTask>(out, services, path);
}

} // namespace vm
