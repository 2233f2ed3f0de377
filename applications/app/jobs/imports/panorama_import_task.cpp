/*
 * Turns panoramas into six cube faces each, describes the faces as one shared camera rig and
 * queues them for adding to the project. The task parses its file list at creation; when invoked
 * it cuts the panoramas, writes the rig file and posts a sequence that writes sidecars and adds
 * images. Cutting overlaps with loading: while one panorama is cut, a second thread decodes the
 * next into the other of two slots. A failure while cutting deletes the faces of the whole run,
 * not just those of the panorama that failed.
 */
#include "applications/app/jobs/imports/panorama_import_task.h"

#include "applications/app/jobs/exports/xmp_export_tasks.h"
#include "applications/app/jobs/imports/add_images_task.h"
#include "applications/app/project/rig_setup_file.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/tasks/parallel.h"
#include "applications/core/templates/message_template.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/lens/camera_record.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/random_guid.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

using Orvanta::DevodEdozoVore::CreateImage360Cutter;

namespace vm {

namespace {

// The suffix becomes part of the face's file name and the rotation goes unchanged into the face's
// rig camera.
struct FaceTableRow {
    const char16_t* suffix;
    double rotation[9];
};

// The row index is the face index everywhere: in the file names, in the rig cameras and in the
// name array given to the cutter. Moving a row would pair a picture with another face's rotation.
// The matrices are pure quarter or half turns with determinant +1, so no face is mirrored.
const FaceTableRow kFaces[kPanoramaFaceCount] = {
    {u"_top", {1, 0, 0, 0, 1, 0, 0, 0, 1}},    {u"_bottom", {1, 0, 0, 0, -1, 0, 0, 0, -1}},
    {u"_front", {1, 0, 0, 0, 0, -1, 0, 1, 0}}, {u"_back", {-1, 0, 0, 0, 0, -1, 0, -1, 0}},
    {u"_left", {0, 1, 0, 0, 0, -1, -1, 0, 0}}, {u"_right", {0, -1, 0, 0, 0, -1, 1, 0, 0}},
};

// Highest number tried after a face name that is taken.
constexpr std::uint32_t kMaxFaceNumber = 99999;

// Anything at the path (a file or a folder) takes the name.
bool fileIsThere(const std::u16string& path) { return SUCCEEDED(fileExists(path.c_str())); }

// The pixels come from std::aligned_alloc, which has to be paired with std::free and not with
// delete.
struct FreeBytes {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

// One decoded panorama, centred on the cutter's canvas.
struct PanoramaSlot {
    // Layout of the pixels in the canvas, as the cutter is told; it can differ from `pixelType`.
    std::int32_t code = 0;
    // Type found for the source file before any widening to float; it picks the extension of the
    // faces.
    std::uint32_t pixelType = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::unique_ptr<std::uint8_t, FreeBytes> pixels;
    // Bytes allocated, which may exceed what the current panorama needs because the buffer is
    // reused.
    std::uint64_t capacity = 0;
};

// The cutter cuts the 8-bit codes 0, 1, 3 and the float codes 2 and 4;
// every other format reaches it as RGBA floats.
HRESULT openPanoramaPixels(ImagingHelper& helper, const std::u16string& path, Holder<IWICBitmapSource>& out,
                           std::uint32_t& pixelType, std::int32_t& code)
{
    Holder<IWICBitmapSource> frame;
    VM_RETURN_IF_FAILED(helper.openImageFrame(path.c_str(), frame.put()));
    GUID format{};
    VM_RETURN_IF_FAILED(frame->GetPixelFormat(&format));
    GUID target = format;
    std::uint32_t type = 0;
    if (format == GUID_WICPixelFormat32bppBGRA) {
        type = kPixelBgra8;
    } else if (SUCCEEDED(pixelTypeOfFormat(format, &type))) {
    } else if (format == GUID_WICPixelFormat24bppBGR) {
        // 24-bit BGR is expanded to four channels and from then on counts as 8-bit BGRA, so its
        // faces become PNG files.
        target = GUID_WICPixelFormat32bppBGRA;
        type = kPixelBgra8;
    } else {
        VM_RETURN_IF_FAILED(undistortionFormatForPixelFormat(format, &target, &type));
    }
    // Stored before the widening below, so the caller still learns the source's type when `code`
    // says RGBA float.
    pixelType = type;
    if (type > kPixelGrayFloat) {
        target = GUID_WICPixelFormat128bppRGBAFloat;
        code = static_cast<std::int32_t>(kPixelRgbaFloat);
    } else {
        code = static_cast<std::int32_t>(type);
    }
    // Without a change of format the frame is passed on as it is, which spares a converter.
    if (target == format) {
        out = frame;
        return S_OK;
    }
    return convertToPixelFormat(target, frame.get(), out.put());
}

// Decodes one file into a slot, centred on a canvas of the size the cutter asks for. It runs on
// the loader thread as well as on the cutting thread, so it keeps its own imaging helper and
// writes to no shared state but the slot it is given.
HRESULT loadPanorama(IImage360Cutter* cutter, const std::u16string& path, PanoramaSlot& slot)
{
    ImagingHelper helper;
    Holder<IWICBitmapSource> source;
    std::uint32_t pixelType = 0;
    std::int32_t code = 0;
    VM_RETURN_IF_FAILED(openPanoramaPixels(helper, path, source, pixelType, code));
    std::uint32_t width = 0, height = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&width, &height));
    std::uint32_t canvasWidth = 0, canvasHeight = 0;
    cutter->NormalizeSourceSize(width, height, &canvasWidth, &canvasHeight);
    // The canvas never shrinks the image; a smaller answer is refused.
    if (width == 0 || height == 0 || canvasWidth < width || canvasHeight < height)
        return E_UNEXPECTED;
    // Taken from `code`, not from `pixelType`: the canvas holds the converted pixels, which can be
    // wider than those of the file.
    const std::uint64_t pixelBytes = bytesPerPixelOfType(static_cast<std::uint32_t>(code));
    const std::uint64_t stride = pixelBytes * canvasWidth;
    const std::uint64_t bytes = stride * canvasHeight;
    // CopyPixels takes 32-bit sizes. At 16 bytes a pixel, 16384 x 8192 needs 2,147,483,648 bytes
    // and passes, while 32768 x 16384 needs 8,589,934,592 and is refused. Testing the stride as
    // well matters: once it fits 32 bits, its product with a 32-bit height cannot wrap in 64.
    if (stride > 0xFFFFFFFFull || bytes > 0xFFFFFFFFull)
        return E_OUTOFMEMORY;
    if (slot.capacity < bytes) {
        // The old buffer goes before the new one is requested, so the two never exist together.
        // Capacity drops to zero with it, which keeps the slot consistent if the allocation fails.
        slot.pixels.reset();
        slot.capacity = 0;
        // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded
        // up: 100 bytes become 112.
        auto* fresh = static_cast<std::uint8_t*>(std::aligned_alloc(16, (bytes + 15) & ~15ull));
        if (!fresh)
            return E_OUTOFMEMORY;
        slot.pixels.reset(fresh);
        slot.capacity = bytes;
    }
    std::uint8_t* canvas = slot.pixels.get();
    // An odd remainder goes to the bottom and right: 5 spare rows leave 2 above the image and 3
    // below.
    const std::uint64_t top = (canvasHeight - height) / 2;
    const std::uint64_t left = (canvasWidth - width) / 2;
    // A reused buffer still holds an earlier panorama, so the margins must be cleared. Side
    // margins touch each row and the whole canvas is wiped; with equal widths, clearing the bands
    // above and below is enough.
    if (canvasWidth != width) {
        std::memset(canvas, 0, bytes);
    } else if (canvasHeight != height) {
        std::memset(canvas, 0, top * stride);
        std::memset(canvas + (top + height) * stride, 0, (canvasHeight - top - height) * stride);
    }
    std::uint8_t* first = canvas + top * stride + left * pixelBytes;
    // Counts up to the last pixel of the last row, not to the end of its stride. With 4-byte
    // pixels, a 3000 x 2000 image on a 4000 x 2000 canvas starts at byte 2000 and spans
    // 31,996,000, ending within the 32,000,000 bytes; 2000 full strides from that start would run
    // past the end. The height is known to be non-zero here.
    const std::uint64_t span = (height - 1) * stride + pixelBytes * width;
    VM_RETURN_IF_FAILED(
        source->CopyPixels(nullptr, static_cast<std::uint32_t>(stride), static_cast<std::uint32_t>(span), first));
    slot.code = code;
    slot.pixelType = pixelType;
    // From here on the slot speaks of the canvas; the size of the image itself is not kept.
    slot.width = canvasWidth;
    slot.height = canvasHeight;
    return S_OK;
}

// Best effort: a face that cannot be deleted is logged if there is a progress callback, and the
// loop goes on. It returns nothing, so the caller keeps the error that led here.
void rollBack(const std::vector<PanoramaFaceNames>& written, IProgressReportCallback* progress)
{
    for (const PanoramaFaceNames& faces : written)
        for (const std::u16string& face : faces) {
            // Names are listed before their files are written, so a listed face may not exist.
            if (face.empty() || !fileIsThere(face))
                continue;
            if (SUCCEEDED(deleteFile(face.c_str())) || !progress)
                continue;
            const MessageArgument argument{"filename", static_cast<std::uint32_t>(TemplateValueType::WideText),
                                           face.c_str()};
            StringHolder text;
            if (const char16_t* line = formatMessageTemplate(kMessagePanoramaRollbackDelete, 1, &argument, text))
                (void)progress->Log(textArgument(line));
        }
}

// Runs its steps in order on the queue it is posted to; the first failure
// ends it.
class TaskSequence final : public ComObject<TaskSequence, ITask> {
public:
    HRESULT init(std::vector<Holder<ITask>> steps)
    {
        steps_ = std::move(steps);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t worker, IProgressReportCallback* progress) override
    {
        // A later step may rely on the files of an earlier one, because a failed step keeps the
        // rest from running.
        for (const Holder<ITask>& step : steps_)
            VM_RETURN_IF_FAILED(step->Invoke(worker, progress));
        return S_OK;
    }

private:
    std::vector<Holder<ITask>> steps_;
};

// Private id that this task class answers with itself, which lets panoramaImportResults() tell it
// from other tasks.
constexpr IID kPanoramaImportTaskId = makeGuid("5C3A4E21-6B0F-4D7E-9A18-2F64C1D0B7E3");

class PanoramaImportTask final : public ComObject<PanoramaImportTask, ITask> {
public:
    // Splits `files` at its NULs, stopping at an empty entry or at `length`: "a.jpg\0b.jpg\0\0"
    // gives two sources. The folder is put in front without a separator, so it has to bring its
    // own. Everything is copied, so the caller's buffers may go once this returns.
    HRESULT init(const AppServices& services, const char16_t* files, std::uint64_t length, const char16_t* folder,
                 std::uint32_t projection)
    {
        if (!files && length)
            return E_POINTER;
        services_ = services;
        projection_ = projection;
        return answerOutOfMemory([&] {
            folder_ = folder ? folder : u"";
            std::uint64_t at = 0;
            while (at < length && files[at]) {
                std::uint64_t end = at;
                while (end < length && files[end])
                    ++end;
                std::uint64_t begin = at;
                // Strips white space in front of a name only; spaces at its end stay part of the
                // name.
                while (begin < end && (files[begin] == u'\t' || files[begin] == u'\n' || files[begin] == u'\r' ||
                                       files[begin] == u' '))
                    ++begin;
                sources_.push_back(folder_ + std::u16string(files + begin, files + end));
                at = end + 1;
            }
            return S_OK;
        });
    }

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out && iid == kPanoramaImportTaskId) {
            AddRef();
            *out = this;
            return S_OK;
        }
        return ComObject::QueryInterface(iid, out);
    }

    // Cuts first and calls finish() only when that succeeded, so no rig file is written for a
    // failed cut. An empty list answers S_FALSE before a stage is opened. Later failures are
    // collected in `hr` instead of returned at once, so that EndStage matches BeginStage.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback* progress) override
    {
        if (sources_.empty())
            return S_FALSE;
        Holder<IProgressReportCallback> sink(progress);
        // Without a callback from the caller the queue's own sink is tried; failing that too, the
        // import runs without progress.
        if (!sink && services_.queues)
            (void)services_.queues->getProgressSink(sink.put());
        if (sink)
            sink->BeginStage(kPanoramaImportStage, 1.0f);
        Holder<IImage360Cutter> cutter;
        HRESULT hr = CreateImage360Cutter(projection_, panoramaInterpolationMode(projection_), cutter.put());
        if (SUCCEEDED(hr))
            hr = cutPanoramas(cutter.get(), sources_, sink.get(), faces_);
        if (SUCCEEDED(hr))
            hr = finish();
        if (sink)
            sink->EndStage(hr, nullptr);
        return hr;
    }

    // These results are filled by Invoke and are empty before it.
    const std::vector<PanoramaFaceNames>& faces() const { return faces_; }
    const std::u16string& rigFile() const { return rigFile_; }

private:
    // Writes one rig for the whole import, then builds two steps per panorama and posts them as a
    // single sequence. Success means that the sequence was posted, not that the images have been
    // added.
    HRESULT finish()
    {
        Holder<IRigDefinition> rig;
        VM_RETURN_IF_FAILED(createPanoramaRig(rig.put()));
        GUID rigId{};
        VM_RETURN_IF_FAILED(rig->getRigId(&rigId));
        VM_RETURN_IF_FAILED(writePanoramaRigFile(folder_, rig.get(), rigFile_));
        if (!services_.queues)
            return E_UNEXPECTED;
        // One set of cameras serves all panoramas, since their faces sit in the rig in the same
        // way.
        std::vector<CameraRecord> cameras(kPanoramaFaceCount, CameraRecord{});
        for (std::uint32_t i = 0; i < kPanoramaFaceCount; ++i) {
            RigCamera camera{};
            VM_RETURN_IF_FAILED(rig->getRigCamera(i, &camera));
            std::memcpy(&cameras[i].rotation, camera.rotation, sizeof camera.rotation);
            std::memcpy(&cameras[i].translation, camera.translation, sizeof camera.translation);
            std::memcpy(&cameras[i].intrinsics, camera.intrinsics, sizeof camera.intrinsics);
        }
        std::vector<Holder<ITask>> steps;
        for (const PanoramaFaceNames& faces : faces_) {
            // The rig id is shared, while a new instance id per panorama keeps its six faces
            // together and apart from those of the others.
            GUID instance{};
            VM_RETURN_IF_FAILED(createRandomGuid(&instance));
            const std::vector<std::u16string> paths(faces.begin(), faces.end());
            Holder<ITask> sidecars;
            VM_RETURN_IF_FAILED(
                createXmpViewSetTask(services_.queues.get(), rigId, instance, paths, &cameras, sidecars.put()));
            // The paths as a list in which each ends with NUL and one more NUL closes the list;
            // the size passed on includes these terminators.
            std::u16string list;
            for (const std::u16string& face : faces) {
                list += face;
                list.push_back(u'\0');
            }
            list.push_back(u'\0');
            Holder<ITask> add;
            VM_RETURN_IF_FAILED(createAddFilesTask(add.put(), services_, list.c_str(), list.size()));
            // The sidecars go first so that they are on disk by the time the faces are added.
            steps.push_back(sidecars);
            steps.push_back(add);
        }
        const HRESULT made = createObject<ITask, TaskSequence>(posted_.put(), std::move(steps));
        VM_RETURN_IF_FAILED(made);
        return services_.queues->postProcessingTask(posted_.get());
    }

    AppServices services_;
    std::uint32_t projection_ = 0;
    std::u16string folder_;
    std::vector<std::u16string> sources_;
    std::vector<PanoramaFaceNames> faces_;
    std::u16string rigFile_;
    Holder<ITask> posted_;
};

} // namespace

// Projections 0 to 6 give mode 0, and 7 upwards give mode 1.
std::uint32_t panoramaInterpolationMode(std::uint32_t projection) { return projection > 6 ? 1u : 0u; }

// The 8-bit types fit PNG; the rest, float pixels among them, go to TIFF, which can hold them.
const char16_t* panoramaFaceExtension(std::uint32_t pixelType)
{
    switch (pixelType) {
    case kPixelBgra8:
    case kPixelRgba8:
    case kPixelGray8:
        return u".png";
    default:
        return u".tiff";
    }
}

// The translation keeps its default for each index, so the six cameras share one centre and differ
// in rotation only.
HRESULT panoramaFaceCamera(std::uint32_t index, RigCamera* out)
{
    if (!out)
        return E_POINTER;
    if (index >= kPanoramaFaceCount)
        return E_INVALIDARG;
    *out = RigCamera{};
    std::memcpy(out->rotation, kFaces[index].rotation, sizeof out->rotation);
    out->intrinsics[0] = 0.5;
    out->intrinsics[3] = 1.0;
    out->priorFlags = kPanoramaFacePoseFlags;
    return S_OK;
}

// Each call makes a rig with a new random id. The caller receives it, and owns the reference, only
// after all the cameras are set; on failure `*out` stays null.
HRESULT createPanoramaRig(IRigDefinition** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    GUID id{};
    VM_RETURN_IF_FAILED(createRandomGuid(&id));
    Holder<IRigDefinition> rig;
    VM_RETURN_IF_FAILED(createRigDefinition(rig.put(), id, kPanoramaFaceCount));
    for (std::uint32_t i = 0; i < kPanoramaFaceCount; ++i) {
        RigCamera camera{};
        VM_RETURN_IF_FAILED(panoramaFaceCamera(i, &camera));
        VM_RETURN_IF_FAILED(rig->setRigCamera(i, &camera));
    }
    *out = rig.detach();
    return S_OK;
}

// Derives six unused names beside the source. From "/a/pano.jpg" with 8-bit pixels the front face
// is "/a/pano_front.png"; if that is taken, "/a/pano_front0.png" is tried, then
// "/a/pano_front1.png". Faces are numbered independently, so the numbers within one set can
// differ. Nothing is reserved: the names are free only at the time of the check.
HRESULT makePanoramaFaceNames(const std::u16string& source, std::uint32_t pixelType, PanoramaFaceNames& out)
{
    return answerOutOfMemory([&]() -> HRESULT {
        // A dot before the last slash belongs to a folder, so "/a.b/pano" keeps its full path as
        // the base.
        const std::size_t slash = source.find_last_of(u"/\\");
        const std::size_t dot = source.find_last_of(u'.');
        const std::u16string base = dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)
                                        ? source
                                        : source.substr(0, dot);
        const std::u16string extension = panoramaFaceExtension(pixelType);
        for (std::uint32_t i = 0; i < kPanoramaFaceCount; ++i) {
            const std::u16string stem = base + kFaces[i].suffix;
            std::u16string name = stem + extension;
            for (std::uint32_t number = 0; fileIsThere(name); ++number) {
                if (number > kMaxFaceNumber)
                    return E_FAIL;
                std::u16string digits;
                // Builds the decimal digits from the right: 120 grows as "0", "20", "120". The
                // digit is written before the end test, so 0 yields "0" and not an empty string.
                for (std::uint32_t n = number;; n /= 10) {
                    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + n % 10));
                    if (n < 10)
                        break;
                }
                name = stem + digits + extension;
            }
            out[i] = name;
        }
        return S_OK;
    });
}

// The slots swap roles on each turn. With three sources, slot 0 is cut while source 1 loads into
// slot 1, then slot 1 is cut while source 2 loads into slot 0. On success `written` holds one set
// of names per source in source order; on failure it is empty.
HRESULT cutPanoramas(IImage360Cutter* cutter, const std::vector<std::u16string>& sources,
                     IProgressReportCallback* progress, std::vector<PanoramaFaceNames>& written)
{
    written.clear();
    if (!cutter)
        return E_INVALIDARG;
    const std::size_t count = sources.size();
    PanoramaSlot slots[2];
    HRESULT hr = count ? loadPanorama(cutter, sources[0], slots[0]) : S_OK;
    for (std::size_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
        if (progress) {
            // A failed report ends the run before the stage is opened, so there is no EndStage to
            // match, and the rollback still follows.
            hr = progress->ReportProgress(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(count));
            if (FAILED(hr))
                break;
            progress->BeginStage(kPanoramaCutStage, 1.0f / static_cast<float>(count));
        }
        // The first failure of the load beside the cut and of the cut.
        FirstFailure shared;
        PanoramaSlot& current = slots[i % 2];
        PanoramaSlot& next = slots[(i + 1) % 2];
        std::thread loader;
        if (i + 1 < count) {
            try {
                // The lambda refers to locals of this turn, which is sound only because the thread
                // is joined before the turn ends. It skips the load if the cut has already failed.
                loader = std::thread([&, i] {
                    if (shared.failed())
                        return;
                    shared.record(loadPanorama(cutter, sources[i + 1], next));
                });
            } catch (...) {
                // If no thread can be started, the failure is recorded, the cut is skipped and the
                // run ends after this turn.
                shared.record(E_OUTOFMEMORY);
            }
        }
        if (!shared.failed()) {
            PanoramaFaceNames faces;
            HRESULT cut = makePanoramaFaceNames(sources[i], current.pixelType, faces);
            if (SUCCEEDED(cut)) {
                // The names go to the rollback list before any face exists.
                cut = answerOutOfMemory([&] {
                    // A cut that stops after some faces can then still be cleaned up.
                    written.push_back(faces);
                    return S_OK;
                });
            }
            if (SUCCEEDED(cut)) {
                const char16_t* names[kPanoramaFaceCount];
                for (std::uint32_t f = 0; f < kPanoramaFaceCount; ++f)
                    names[f] = faces[f].c_str();
                cut = cutter->CutToFiles(current.pixels.get(), current.width, current.height, current.code, names,
                                         progress);
            }
            shared.record(cut);
        }
        // The join has to precede the reading of the result, which the loader may still change,
        // and the next turn, which cuts the slot being filled. Destroying a joinable std::thread
        // would also end the process.
        if (loader.joinable())
            loader.join();
        hr = shared.result();
        if (progress)
            progress->EndStage(hr, nullptr);
    }
    if (FAILED(hr)) {
        // Covers the panoramas finished in earlier turns too, so a failed run leaves no partial
        // set unless a deletion fails.
        rollBack(written, progress);
        written.clear();
        return hr;
    }
    return S_OK;
}

// The file is named after the rig's id and the folder is joined without a separator. `path` is set
// before the file is created, so on failure it may name a file that does not exist.
HRESULT writePanoramaRigFile(const std::u16string& folder, IRigDefinition* rig, std::u16string& path)
{
    if (!rig)
        return E_INVALIDARG;
    GUID id{};
    VM_RETURN_IF_FAILED(rig->getRigId(&id));
    std::u16string name;
    VM_RETURN_IF_FAILED(rigFileName(id, name));
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        path = folder + name;
        return S_OK;
    }));
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createFileStream(stream.put(), path.c_str(), kFileStreamCreate | kFileStreamWrite));
    return writeRigSetupFile(stream.get(), rig);
}

HRESULT createPanoramaImportTask(const AppServices& services, const char16_t* files, std::uint64_t length,
                                 const char16_t* folder, std::uint32_t projection, ITask** out)
{
    return createObject<ITask, PanoramaImportTask>(out, services, files, length, folder, projection);
}

HRESULT submitPanoramaImport(const AppServices& services, const char16_t* files, std::uint64_t length,
                             const char16_t* folder, std::uint32_t projection)
{
    // Checked up front because the task needs the queues again in finish(), after the long cutting
    // work.
    if (!services.queues)
        return E_INVALIDARG;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createPanoramaImportTask(services, files, length, folder, projection, task.put()));
    return services.queues->postProcessingTask(task.get());
}

// A task of another class does not know the private id and gives E_INVALIDARG. The results are
// copied without a lock, so call this once the task has ended, not while it runs.
HRESULT panoramaImportResults(ITask* task, std::vector<PanoramaFaceNames>& faces, std::u16string& rigFile)
{
    if (!task)
        return E_INVALIDARG;
    Holder<IUnknown> self;
    if (FAILED(task->QueryInterface(kPanoramaImportTaskId, reinterpret_cast<void**>(self.put()))))
        return E_INVALIDARG;
    // QueryInterface stored the object's own address, so this way back relies on the ITask base
    // lying at the start of the object.
    auto* import = static_cast<PanoramaImportTask*>(static_cast<ITask*>(self.get()));
    return answerOutOfMemory([&] {
        faces = import->faces();
        rigFile = import->rigFile();
        return S_OK;
    });
}

} // namespace vm
