/*
 * Turns one solved camera into an XMP sidecar beside its image. writeXmpSidecar drives the work:
 * it loads or starts an XML document, moves the pose from the component's frame to the export
 * frame, has writeXmpCameraFields add the attributes the settings ask for, and hands the document
 * to replaceSidecarFile. The pose must be converted before the fields are written, because the
 * position and the geodetic fields both read the translation as the camera centre. The file swap
 * runs under a lock chosen by path, the only state shared between calls. applyXmpCameraMode stands
 * apart and only prepares the settings that the field writer reads later.
 */
#include "applications/app/jobs/exports/xmp_sidecar.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/ellipsoid.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/text/guid_text.h"
#include "applications/core/xml/keyed_block.h"
#include "platform/file_io.h"
#include "platform/file_system.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <vector>

namespace vm {

namespace {

// The value is pi/180, so dividing radians by it gives degrees.
constexpr double kDegreesPerRadian = 0.017453292519943295;

// Appends one attribute of ready text to the element at `path`.
HRESULT putText(XmlDocument& document, const char16_t* path, const char* name, const char* text,
                KeyedWriteMode mode = KeyedWriteMode::AddFields)
{
    // The field is a text pointer at offset 0, so the record handed over is the pointer variable
    // itself: the call below gets the address of `record`, not the text.
    const FieldDescriptor field{name, FieldNarrowTextPointer, 1, 0};
    const char* record = text;
    return setKeyedBlock(document, path, &record, &field, 1, mode);
}

HRESULT putDescription(XmlDocument& document, const char* name, const char* text)
{
    return putText(document, kXmpDescriptionPath, name, text);
}

// Joins the values with single spaces, without one at either end. Fifteen significant digits keep
// decimal input tidy (0.1 stays "0.1"), but do not reproduce every double bit for bit.
std::string numbers(const double* values, std::size_t count)
{
    std::string text;
    char number[40];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(number, sizeof number, "%.15g", values[i]);
        if (i)
            text += ' ';
        text += number;
    }
    return text;
}

HRESULT putNumbers(XmlDocument& document, const char* name, const double* values, std::size_t count)
{
    std::string text;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        text = numbers(values, count);
        return S_OK;
    }));
    return putDescription(document, name, text.c_str());
}

// Takes a long long so that signed 32-bit values and unsigned ones above the int32 range both
// print unchanged.
HRESULT putInteger(XmlDocument& document, const char* name, long long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld", value);
    return putDescription(document, name, text);
}

HRESULT putGuid(XmlDocument& document, const char* name, const GUID& id)
{
    char text[kGuidTextBytes];
    VM_RETURN_IF_FAILED(formatGuid(id, text, sizeof text));
    return putDescription(document, name, text);
}

// The word telling how firmly a value is held. Precision 1 gives "initial" and 2 "exact" for pose
// and calibration alike; any other value gives "locked" for a pose but "exact" for a calibration,
// which is thus never "locked".
const char* priorWord(std::int32_t precision, bool pose)
{
    if (precision == 1)
        return "initial";
    if (!pose || precision == 2)
        return "exact";
    return "locked";
}

// A mode outside 0 to 2 gives an empty word, never null, so the caller can write the result
// unchecked.
const char* coordinatesWord(std::int32_t mode)
{
    switch (mode) {
    case 0:
        return "absolute";
    case 1:
        return "relative";
    case 2:
        return "rigid";
    default:
        return "";
    }
}

// Writes the geodetic position of `centre`, given as earth-centred metres. A height that does not
// fit counts as success: the other fields of the sidecar are still written.
HRESULT putGeodetic(XmlDocument& document, const Vector3& centre, const XmpWarningSink& warn)
{
    double latitude = 0;
    double longitude = 0;
    double height = 0;
    Ellipsoid().ecefToGeodetic(centre, latitude, longitude, height);
    std::string altitude;
    // The altitude is formatted before the first write, so that a height that does not fit leaves
    // no latitude or longitude behind without it.
    if (!formatXmpAltitude(height, altitude)) {
        if (warn)
            warn(u"XMP export: the camera height does not fit the altitude field; no geodetic position written.");
        return S_OK;
    }
    latitude /= kDegreesPerRadian;
    longitude /= kDegreesPerRadian;
    char text[64];
    // The sign moves into the letter: -33.5 degrees becomes "33.500000000000000S". Zero counts as
    // north, and as east for the longitude.
    std::snprintf(text, sizeof text, "%.15f%c", std::fabs(latitude), latitude >= 0 ? 'N' : 'S');
    VM_RETURN_IF_FAILED(putDescription(document, "xov:latitude", text));
    std::snprintf(text, sizeof text, "%.15f%c", std::fabs(longitude), longitude >= 0 ? 'E' : 'W');
    VM_RETURN_IF_FAILED(putDescription(document, "xov:longitude", text));
    VM_RETURN_IF_FAILED(putDescription(document, "xov:version", "2.2.0.0"));
    return putDescription(document, "xov:altitude", altitude.c_str());
}

// Serialises one path's writes; paths that share a stripe wait for each
// other, which is harmless.
std::mutex& sidecarLock(const std::u16string& path)
{
    // A fixed set of 64 locks needs no table that grows with the paths. The hash is taken of the
    // path's text, so only the same spelling is sure to get the same lock.
    static std::array<std::mutex, 64> locks;
    return locks[std::hash<std::u16string>{}(path) % locks.size()];
}

// Serialises the whole document into memory first, so that a failure here happens before any file
// is touched.
HRESULT documentBytes(const XmlDocument& document, std::vector<std::uint8_t>& out)
{
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createPagedMemoryStream(stream.put()));
    VM_RETURN_IF_FAILED(document.writeXmlDocument(stream.get()));
    std::uint64_t size = 0;
    VM_RETURN_IF_FAILED(IStream_Size(stream.get(), &size));
    // Writing left the stream position at the end; without the seek the loop below would read
    // nothing.
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        out.assign(static_cast<std::size_t>(size), 0);
        return S_OK;
    }));
    std::uint64_t done = 0;
    while (done < size) {
        std::uint32_t read = 0;
        // Read takes a 32-bit count, so larger documents are fetched in pieces of at most
        // 0x10000000 bytes. A short read is fine, as the loop goes on from `done`.
        const std::uint64_t piece = size - done < 0x10000000u ? size - done : 0x10000000u;
        VM_RETURN_IF_FAILED(stream->Read(out.data() + done, static_cast<std::uint32_t>(piece), &read));
        // A stream that ends before its stated size would otherwise keep the loop running forever.
        if (read == 0)
            return E_UNEXPECTED;
        done += read;
    }
    return S_OK;
}

// Only S_OK counts as present; any other answer, even another success code, counts as absent.
bool exists(const std::u16string& path) { return fileExists(path.c_str()) == S_OK; }

} // namespace

// Leaves `out` unchanged when it returns false, which includes NaN and infinities.
bool formatXmpAltitude(double metres, std::string& out)
{
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    constexpr double kMin = static_cast<double>(std::numeric_limits<std::int32_t>::min());
    if (!std::isfinite(metres))
        return false;
    // Example: 123.45678 m scales to 1234567.8 and is cut to "1234567/10000"; -12.5 m gives
    // "-125000/10000".
    const double scaled = std::trunc(metres * 10000.0);
    char text[40];
    if (scaled <= kMax && scaled >= kMin) {
        std::snprintf(text, sizeof text, "%d/10000", static_cast<std::int32_t>(scaled));
    } else {
        // Reached above about 214748 m, where the ten-thousandths pass the int32 range: 300000.7 m
        // becomes "300000/1".
        const double whole = std::trunc(metres);
        if (whole > kMax || whole < kMin)
            return false;
        std::snprintf(text, sizeof text, "%d/1", static_cast<std::int32_t>(whole));
    }
    out = text;
    return true;
}

// Adds the attributes group by group, each group behind its own setting. Without a settings store
// the fallbacks apply: full pose in absolute coordinates, calibration, groups, rig, flags and
// geodetic position, with the prior "initial". A failing write returns at once and leaves the
// earlier attributes in `document`, so the caller must not save it then.
HRESULT writeXmpCameraFields(const CameraRecord& camera, const GUID& componentId, CameraModelCode modelCode,
                             std::uint32_t frameFlags, IImageInput* input, XmlDocument& document,
                             IPropertySet* settings, const XmpWarningSink& warn)
{
    auto integer = [settings](const char16_t* key, std::int32_t fallback) {
        return settings ? settings->GetInt32(key, fallback) : fallback;
    };
    auto flag = [settings](const char16_t* key, bool fallback) {
        return settings ? settings->GetBool(key, fallback) : fallback;
    };
    // Looked up ahead of the first write, even when the calibration is switched off, so an unknown
    // model leaves the document untouched.
    const char* model = distortionModelName(modelCode);
    if (!model)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(putInteger(document, "xov:Version", 2));

    const std::int32_t precision = integer(u"xmpPrecision", 1);
    const std::int32_t pose = integer(u"xmpPose", 2);
    // Pose 1 writes the position alone, 2 the rotation as well. A larger value writes neither, but
    // still the prior and the coordinates word.
    if (pose >= 1) {
        VM_RETURN_IF_FAILED(putDescription(document, "xov:PosePrior", priorWord(precision, true)));
        // The nine values are read in one run from the first element, row by row; the position
        // below likewise relies on x, y and z lying next to each other in Vector3.
        if (pose == 2)
            VM_RETURN_IF_FAILED(putNumbers(document, "xov:Rotation", &camera.rotation.m[0], 9));
        if (pose == 1 || pose == 2)
            VM_RETURN_IF_FAILED(putNumbers(document, "xov:Position", &camera.translation.x, 3));
        const std::int32_t mode = integer(u"xmpComponentMode", 0);
        VM_RETURN_IF_FAILED(putDescription(document, "xov:Coordinates", coordinatesWord(mode)));
        // Relative and rigid coordinates mean something only within one component, so its id goes
        // with them; absolute ones need none.
        if (mode >= 1)
            VM_RETURN_IF_FAILED(putGuid(document, "xov:ComponentId", componentId));
    }
    if (flag(u"xmpCalib", true)) {
        const CameraIntrinsics& k = camera.intrinsics;
        const double coefficients[6] = {k.k1, k.k2, k.k3, k.k4, k.p1, k.p2};
        // The focal length is held as a fraction of 35 mm: 0.8 is written as 28.
        const double focal35 = k.focal * 35.0;
        VM_RETURN_IF_FAILED(putDescription(document, "xov:DistortionModel", model));
        VM_RETURN_IF_FAILED(putNumbers(document, "xov:DistortionCoeficients", coefficients, 6));
        VM_RETURN_IF_FAILED(putNumbers(document, "xov:FocalLength35mm", &focal35, 1));
        VM_RETURN_IF_FAILED(putNumbers(document, "xov:Skew", &k.skew, 1));
        VM_RETURN_IF_FAILED(putNumbers(document, "xov:AspectRatio", &k.aspect, 1));
        VM_RETURN_IF_FAILED(putNumbers(document, "xov:PrincipalPointU", &k.cx, 1));
        VM_RETURN_IF_FAILED(putNumbers(document, "xov:PrincipalPointV", &k.cy, 1));
        VM_RETURN_IF_FAILED(putDescription(document, "xov:CalibrationPrior", priorWord(precision, false)));
    }
    if (flag(u"xmpCalibGroups", true)) {
        VM_RETURN_IF_FAILED(putInteger(document, "xov:CalibrationGroup", camera.calibrationGroup[0]));
        VM_RETURN_IF_FAILED(putInteger(document, "xov:DistortionGroup", camera.distortionGroup));
    }
    if (input && flag(u"xmpRig", true)) {
        GUID rig{};
        GUID instance{};
        std::int32_t index = 0;
        // An input whose rig look-up fails simply gets no rig attributes; that is no error.
        if (SUCCEEDED(input->getRig(&rig, &instance, &index))) {
            VM_RETURN_IF_FAILED(putGuid(document, "xov:Rig", rig));
            VM_RETURN_IF_FAILED(putGuid(document, "xov:RigInstance", instance));
            // The index is printed as unsigned: -1 would appear as 4294967295.
            VM_RETURN_IF_FAILED(putInteger(document, "xov:RigPoseIndex", static_cast<std::uint32_t>(index)));
        }
    }
    if (input && flag(u"xmpFlags", true)) {
        const std::uint32_t flags = input->getInputFlags();
        // The input flags exclude while the attributes include, hence the swap: flags 0x200 give
        // InTexturing "0" and InMeshing "1".
        VM_RETURN_IF_FAILED(putDescription(document, "xov:InTexturing", (flags & kInputNoTexturing) ? "0" : "1"));
        VM_RETURN_IF_FAILED(putDescription(document, "xov:InMeshing", (flags & kInputNoMeshing) ? "0" : "1"));
    }
    if ((frameFlags & kComponentGeoreferenced) && flag(u"xmpExGps", true))
        VM_RETURN_IF_FAILED(putGeodetic(document, camera.translation, warn));

    VM_RETURN_IF_FAILED(
        putText(document, u"x:xmpmeta", "xmlns:x", kXmpMetaNamespace, KeyedWriteMode::SetMissingFields));
    VM_RETURN_IF_FAILED(
        putText(document, u"x:xmpmeta\\rdf:RDF", "xmlns:rdf", kRdfNamespace, KeyedWriteMode::SetMissingFields));
    return putText(document, kXmpDescriptionPath, "xmlns:xov", kXovNamespace, KeyedWriteMode::SetFields);
}

HRESULT applyXmpCameraMode(IPropertySet* store, const char16_t* key, const std::function<void(const char16_t*)>& notify)
{
    // The derived keys announced below differ from "xmpCamera", so a `notify` that leads back here
    // with one of them ends at this test instead of recursing.
    if (!store || !key || std::u16string_view(key) != u"xmpCamera")
        return S_FALSE;
    auto announce = [&notify](const char16_t* name) {
        if (notify)
            notify(name);
    };
    const std::int32_t mode = store->GetInt32(u"xmpCamera", 1);
    if (mode == 0) {
        VM_RETURN_IF_FAILED(store->SetInt32(u"xmpPose", 0));
        announce(u"xmpPose");
        VM_RETURN_IF_FAILED(store->SetBool(u"xmpCalib", 0));
    } else if (mode >= 1 && mode <= 3) {
        VM_RETURN_IF_FAILED(store->SetInt32(u"xmpPose", 2));
        VM_RETURN_IF_FAILED(store->SetInt32(u"xmpPrecision", mode));
        VM_RETURN_IF_FAILED(store->SetInt32(u"xmpComponentMode", mode == 2 ? 1 : 0));
        VM_RETURN_IF_FAILED(store->SetBool(u"xmpCalib", 1));
    } else {
        return S_FALSE;
    }
    // Runs after the last store write, so a listener that reads the settings now sees the complete
    // set. A failed write returns earlier and skips this round, with the values already set kept.
    for (const char16_t* name : {u"xmpPose", u"xmpCalib", u"xmpPrecision", u"xmpComponentMode"})
        announce(name);
    return S_OK;
}

std::u16string xmpSidecarPath(const std::u16string& image)
{
    const std::size_t slash = image.find_last_of(u"\\/");
    const std::size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
    // The dot counts only within the file name: "shots.v2/IMG_1" keeps its folder and becomes
    // "shots.v2/IMG_1.xmp". Images that differ only in extension share one sidecar.
    const std::size_t dot = image.find_last_of(u'.');
    std::u16string path = (dot != std::u16string::npos && dot >= nameStart) ? image.substr(0, dot) : image;
    path += u".xmp";
    return path;
}

HRESULT loadSidecarForMerge(XmlDocument& document, const char16_t* path)
{
    Holder<IStream> stream;
    // Any failure to open, not just an absent file, is treated as nothing to merge.
    if (FAILED(openFileStream(path, 0, stream.put())) || !stream)
        return S_FALSE;
    VM_RETURN_IF_FAILED(document.setXmlElementFilter(nullptr, false));
    const HRESULT parsed = document.parseXmlStream(stream.get());
    if (FAILED(parsed))
        return parsed;
    if (!document.root())
        VM_RETURN_IF_FAILED(document.resetXmlDocumentRoot());
    // The field writer appends its attributes, so the old ones must go first or they would stand
    // beside the new.
    return document.removeCameraPriorNodes();
}

HRESULT replaceSidecarFile(const char16_t* path, const XmlDocument& document, HRESULT* moveFailure)
{
    if (!path || !*path)
        return E_INVALIDARG;
    std::vector<std::uint8_t> bytes;
    VM_RETURN_IF_FAILED(documentBytes(document, bytes));
    std::u16string target;
    std::u16string temporary;
    std::u16string backup;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        target = path;
        temporary = target + u".new";
        backup = target + u".bak";
        return S_OK;
    }));
    // Held until the function returns: the ".new" and ".bak" names derive from the target, so two
    // writers of one path would overwrite each other's temporary files.
    std::lock_guard<std::mutex> lock(sidecarLock(target));
    VM_RETURN_IF_FAILED(writeWholeFile(temporary.c_str(), bytes.data(), bytes.size()));
    const bool hadOld = exists(target);
    if (hadOld) {
        const HRESULT moved = moveFileReplacing(target.c_str(), backup.c_str());
        if (FAILED(moved)) {
            (void)deleteFile(temporary.c_str());
            // Only this step fills `moveFailure`, so a caller that clears it beforehand can tell a
            // sidecar that would not move from other failures.
            if (moveFailure)
                *moveFailure = moved;
            return E_FAIL;
        }
    }
    const HRESULT placed = moveFileReplacing(temporary.c_str(), target.c_str());
    if (FAILED(placed)) {
        (void)deleteFile(temporary.c_str());
        if (hadOld)
            (void)moveFileReplacing(backup.c_str(), target.c_str());
        return placed;
    }
    // The new sidecar is in place by now, so a backup that cannot be deleted does not turn the
    // result into a failure.
    if (hadOld)
        (void)deleteFile(backup.c_str());
    return S_OK;
}

// `camera` is taken by value because its pose is overwritten here; the caller's record keeps the
// component's frame.
HRESULT writeXmpSidecar(CameraRecord camera, IImageInput* input, bool merge, bool enabledOnly,
                        const XmpComponentFrame& frame, IPropertySet* settings, std::u16string* imagePath,
                        const XmpWarningSink& warn, HRESULT* moveFailure)
{
    if (!input)
        return E_INVALIDARG;
    if (enabledOnly && (camera.cameraFlags & kCameraFlagExcluded))
        return S_FALSE;
    std::u16string image;
    std::u16string sidecar;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        image = input->getPath() ? input->getPath() : u"";
        sidecar = xmpSidecarPath(image);
        // Set before anything is written, so the caller has the image's path even when a later
        // step fails.
        if (imagePath)
            *imagePath = image;
        return S_OK;
    }));
    // An empty path would make the sidecar a bare ".xmp" in the current folder.
    if (image.empty())
        return E_FAIL;

    XmlDocument document;
    HRESULT loaded = S_FALSE;
    if (merge)
        loaded = loadSidecarForMerge(document, sidecar.c_str());
    if (FAILED(loaded))
        return loaded;
    // S_FALSE covers both cases without old content: merging not asked for, and no file that could
    // be opened.
    if (loaded == S_FALSE)
        VM_RETURN_IF_FAILED(document.resetXmlDocumentRoot());

    // R' = R M; C = s - R'^T t with the old t.
    double r[9];
    // The product goes into `r` first, since every row of R is read three times and must not
    // change in between.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += camera.rotation.m[i * 3 + k] * frame.rotation[k * 3 + j];
            r[i * 3 + j] = sum;
        }
    const double t[3] = {camera.translation.x, camera.translation.y, camera.translation.z};
    double c[3];
    // Multiplies by the transpose, hence column k of R'. Example with origin 0, M the identity, R
    // the rows (0,-1,0), (1,0,0), (0,0,1) and t = (1,2,3): C = (-2,1,-3).
    for (int k = 0; k < 3; ++k)
        c[k] = frame.origin[k] - (r[k] * t[0] + r[3 + k] * t[1] + r[6 + k] * t[2]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            camera.rotation.m[i * 3 + j] = r[i * 3 + j];
    camera.translation = Vector3{c[0], c[1], c[2]};

    VM_RETURN_IF_FAILED(writeXmpCameraFields(camera, frame.componentId, frame.lensModelCode, frame.flags, input,
                                             document, settings, warn));
    return replaceSidecarFile(sidecar.c_str(), document, moveFailure);
}

} // namespace vm
