/*
 * Turns the text of a measurement protocol into a MeasurementProtocol, and that into an aligned
 * component. The text is held whole in ProtocolLines, and the read functions share its one forward
 * position, so they have to run in the order of the file: camera list, object points, camera
 * blocks, image blocks. A map from point id to index, filled with the object points, lets the
 * image blocks attach their rows to those points. Building is a separate second step, because it
 * also needs the size and input index of each image; it converts millimetres to metres and pixels
 * to fractions of the larger image side.
 */
#include "applications/document/component/measurement_protocol.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/file_stream.h"
#include "applications/document/component/alignment_component.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vm {

namespace {

constexpr double kDegrees = 0.017453292519943295;
constexpr std::size_t kMaxProtocolLine = 1023;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmedFront(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

// The next blank-separated token of `s` (taken from it).
std::string_view takeToken(std::string_view& s)
{
    s = trimmedFront(s);
    std::size_t n = 0;
    while (n < s.size() && !isBlank(s[n]))
        ++n;
    const std::string_view token = s.substr(0, n);
    s.remove_prefix(n);
    return token;
}

// Takes one token and reads a number from its beginning; text after the number in the same token
// is ignored, so "1.5mm" gives 1.5. The token is copied because strtod needs a terminating zero,
// which a view into the text does not have. An empty token leaves `out` untouched.
HRESULT takeDouble(std::string_view& s, double* out)
{
    const std::string_view token = takeToken(s);
    if (token.empty() || token.size() > 1023)
        return E_INVALIDARG;
    char text[1024];
    std::memcpy(text, token.data(), token.size());
    text[token.size()] = 0;
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end == text ? E_INVALIDARG : S_OK;
}

// Works like takeDouble, in base 10, so "12.7" gives 12. A value too large for 64 bits comes back
// as the largest or smallest long long, which the 32-bit range checks of the callers then catch.
HRESULT takeInteger(std::string_view& s, long long* out)
{
    const std::string_view token = takeToken(s);
    if (token.empty() || token.size() > 1023)
        return E_INVALIDARG;
    char text[1024];
    std::memcpy(text, token.data(), token.size());
    text[token.size()] = 0;
    char* end = nullptr;
    *out = std::strtoll(text, &end, 10);
    return end == text ? E_INVALIDARG : S_OK;
}

// Lines of the protocol, read whole into memory; one line can be put back.
class ProtocolLines {
public:
    HRESULT open(const char16_t* path)
    {
        Holder<IStream> file;
        VM_RETURN_IF_FAILED(createFileStream(file.put(), path, 0));
        char buffer[65536];
        for (;;) {
            std::uint32_t read = 0;
            VM_RETURN_IF_FAILED(file->Read(buffer, sizeof buffer, &read));
            data_.append(buffer, read);
            // A read that fills less than the buffer marks the end. A file of exactly 65536 bytes
            // takes a second read, which delivers nothing and ends the loop.
            if (read < sizeof buffer)
                return S_OK;
        }
    }

    void setText(std::string_view text) { data_.assign(text.data(), text.size()); }

    // The next line without its line feed and a carriage return before it.
    // A line of more than 1023 characters is E_INVALIDARG.
    HRESULT next(std::string_view& out)
    {
        // A line put back is answered from `line_` without moving the position, so only the latest
        // line can be returned, and only once.
        if (pending_) {
            pending_ = false;
            out = line_;
            return S_OK;
        }
        if (position_ >= data_.size())
            return STRSAFE_E_END_OF_FILE;
        std::size_t end = data_.find('\n', position_);
        if (end == std::string::npos)
            end = data_.size();
        line_ = std::string_view(data_).substr(position_, end - position_);
        // Steps over the line feed. For "a\nb" the position goes 0, 2, 4; 4 is past the size of 3,
        // which the test above takes as the end. Text that ends in a line feed gives no extra
        // empty line.
        position_ = end + 1;
        if (!line_.empty() && line_.back() == '\r')
            line_.remove_suffix(1);
        // Measured after the line feed and carriage return are gone. The limit also guarantees
        // that a token of any accepted line fits the 1024-byte buffers of the number readers.
        if (line_.size() > kMaxProtocolLine)
            return E_INVALIDARG;
        out = line_;
        return S_OK;
    }
    void putBack() { pending_ = true; }

    // Skips lines until one begins with `label`; `rest` is the text after it.
    HRESULT seek(std::string_view label, std::string_view& rest)
    {
        for (;;) {
            std::string_view line;
            VM_RETURN_IF_FAILED(next(line));
            if (line.substr(0, label.size()) == label) {
                rest = line.substr(label.size());
                return S_OK;
            }
        }
    }
    HRESULT seekNumber(std::string_view label, double* out)
    {
        std::string_view rest;
        VM_RETURN_IF_FAILED(seek(label, rest));
        return takeDouble(rest, out);
    }
    // Accepts 0 to 4294967295; a negative or larger count is E_INVALIDARG.
    HRESULT seekCount(std::string_view label, std::uint64_t* out)
    {
        std::string_view rest;
        VM_RETURN_IF_FAILED(seek(label, rest));
        long long value = 0;
        VM_RETURN_IF_FAILED(takeInteger(rest, &value));
        if (value < 0 || value > 0xFFFFFFFFll)
            return E_INVALIDARG;
        *out = static_cast<std::uint64_t>(value);
        return S_OK;
    }
    // After blank lines, a line that is exactly `header` (leading blanks
    // aside).
    HRESULT expectHeader(std::string_view header)
    {
        for (;;) {
            std::string_view line;
            VM_RETURN_IF_FAILED(next(line));
            line = trimmedFront(line);
            if (line.empty())
                continue;
            return line == header ? S_OK : E_INVALIDARG;
        }
    }
    // The next line that is not blank.
    HRESULT nextRow(std::string_view& out)
    {
        for (;;) {
            VM_RETURN_IF_FAILED(next(out));
            if (!trimmedFront(out).empty())
                return S_OK;
        }
    }

private:
    std::string data_;
    std::size_t position_ = 0;
    std::string_view line_;
    bool pending_ = false;
};

// Builds M = Ry(phi) Rx(omega) Rz(kappa) from angles in degrees, then transposes it and negates
// the second and third rows, which turns the camera's y and z axes round. With all angles zero, M
// is the identity and R is diag(1, -1, -1): a camera at height 1000 gets the translation z = 1000,
// so the world origin lies at depth +1000 in front of it.
void rotationFromAngles(double omega, double phi, double kappa, Matrix3& r)
{
    const double co = std::cos(omega * kDegrees), so = std::sin(omega * kDegrees);
    const double cp = std::cos(phi * kDegrees), sp = std::sin(phi * kDegrees);
    const double ck = std::cos(kappa * kDegrees), sk = std::sin(kappa * kDegrees);
    const double rx[9] = {1, 0, 0, 0, co, -so, 0, so, co};
    const double ry[9] = {cp, 0, sp, 0, 1, 0, -sp, 0, cp};
    const double rz[9] = {ck, -sk, 0, sk, ck, 0, 0, 0, 1};
    double yx[9] = {};
    double m[9] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                yx[3 * i + j] += ry[3 * i + k] * rx[3 * k + j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[3 * i + j] += yx[3 * i + k] * rz[3 * k + j];
    // R = diag(1, -1, -1) M^T.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[3 * i + j] = (i == 0 ? 1.0 : -1.0) * m[3 * j + i];
}

HRESULT readCameraList(ProtocolLines& lines, const std::u16string& folder, MeasurementProtocol& out)
{
    std::string_view rest;
    VM_RETURN_IF_FAILED(lines.seek("camera", rest));
    // The seek above has already consumed the first "camera" line, so its camera is added here;
    // later ones are added in the loop.
    out.cameras.emplace_back();
    for (;;) {
        std::string_view line;
        VM_RETURN_IF_FAILED(lines.next(line));
        std::string_view tokens = line;
        const std::string_view first = takeToken(tokens);
        if (first.empty())
            continue;
        if (first == "camera") {
            out.cameras.emplace_back();
            continue;
        }
        // The list has no end mark: the first line that is neither blank, "camera" nor "image"
        // closes it. That line is put back because it may be the one with the point count, which
        // the next step looks for.
        if (first != "image") {
            lines.putBack();
            return S_OK;
        }
        const std::string_view name = takeToken(tokens);
        const std::string_view state = takeToken(tokens);
        if (name.empty())
            return E_INVALIDARG;
        ProtocolImage image;
        // The index is 0-based while the folder number below is 1-based. An image "a.jpg" under
        // the second camera, with the protocol in "C:/job", gets camera 1 and the path
        // "C:/job/images_2/a.jpg".
        image.camera = static_cast<std::uint32_t>(out.cameras.size() - 1);
        // The state has to match exactly; a missing or different state leaves the image unblocked.
        image.blocked = state == "(Blocked)";
        std::u16string number;
        for (const char c : std::to_string(out.cameras.size()))
            number.push_back(static_cast<char16_t>(c));
        image.path = folder + u"/images_" + number + u"/" + utf8ToUtf16(name);
        out.images.push_back(std::move(image));
    }
}

HRESULT readObjectPoints(ProtocolLines& lines, MeasurementProtocol& out,
                         std::unordered_map<std::uint32_t, std::size_t>& byId)
{
    std::uint64_t count = 0;
    VM_RETURN_IF_FAILED(lines.seekCount("number of object points:", &count));
    VM_RETURN_IF_FAILED(lines.expectHeader(kProtocolPointHeader));
    // The count only bounds the loop and reserves no memory, so a count larger than the rows
    // present ends in a failure at the end of the text, not in a huge allocation.
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string_view row;
        VM_RETURN_IF_FAILED(lines.nextRow(row));
        long long id = 0;
        VM_RETURN_IF_FAILED(takeInteger(row, &id));
        if (id < 0 || id > 0xFFFFFFFFll)
            return E_INVALIDARG;
        ProtocolPoint point;
        point.id = static_cast<std::uint32_t>(id);
        for (double& v : point.position)
            VM_RETURN_IF_FAILED(takeDouble(row, &v));
        // The id maps to the index of the point, not to its address, since the vector may move its
        // elements as it grows. If an id occurs twice, both points are kept and the later one
        // receives the observations.
        byId[point.id] = out.points.size();
        out.points.push_back(std::move(point));
    }
    return S_OK;
}

HRESULT readCameraBlock(ProtocolLines& lines, ProtocolCamera& camera)
{
    std::string_view rest;
    VM_RETURN_IF_FAILED(lines.seek("camera", rest));
    // The entries stand in the order of the lines in the file and have to stay so, because each
    // search continues after the line the previous one matched. The blanks inside the labels are
    // part of the match.
    const struct {
        const char* label;
        double* value;
    } labels[] = {
        {"lense:", &camera.lens},
        {"pixel size:", &camera.pixelSize},
        {"principle point: x =", &camera.principalX},
        {"                 y =", &camera.principalY},
        {"radial symetric : A1 =", &camera.a1},
        {"                : A2 =", &camera.a2},
        {"                : A3 =", &camera.a3},
        {"radial asymetric: B1 =", &camera.b1},
        {"                : B2 =", &camera.b2},
        {"electric        : E1 =", &camera.e1},
        {"                : E2 =", &camera.e2},
    };
    for (const auto& label : labels)
        VM_RETURN_IF_FAILED(lines.seekNumber(label.label, label.value));
    return S_OK;
}

// Reads one image's block: the pose first, then its image points. `byId` has to be complete by
// now, since observations are stored with the object points and not with the image.
HRESULT readImageBlock(ProtocolLines& lines, std::uint32_t index, MeasurementProtocol& out,
                       const std::unordered_map<std::uint32_t, std::size_t>& byId)
{
    std::string_view rest;
    VM_RETURN_IF_FAILED(lines.seek("image", rest));
    double c[3] = {};
    double angles[3] = {};
    VM_RETURN_IF_FAILED(lines.seekNumber("projection center: x =", &c[0]));
    VM_RETURN_IF_FAILED(lines.seekNumber("                   y =", &c[1]));
    VM_RETURN_IF_FAILED(lines.seekNumber("                   Z =", &c[2]));
    VM_RETURN_IF_FAILED(lines.seekNumber("       angels: omega =", &angles[0]));
    VM_RETURN_IF_FAILED(lines.seekNumber("                 phi =", &angles[1]));
    VM_RETURN_IF_FAILED(lines.seekNumber("               kappa =", &angles[2]));
    std::uint64_t count = 0;
    VM_RETURN_IF_FAILED(lines.seekCount("number of image points:", &count));
    VM_RETURN_IF_FAILED(lines.expectHeader(kProtocolImagePointHeader));
    ProtocolImage& image = out.images[index];
    rotationFromAngles(angles[0], angles[1], angles[2], image.rotation);
    const Matrix3& r = image.rotation;
    // The translation is -R C, so that R X + t is zero at the projection centre C. It stays in
    // millimetres here, like C.
    image.translation = {-(r.m[0] * c[0] + r.m[1] * c[1] + r.m[2] * c[2]),
                         -(r.m[3] * c[0] + r.m[4] * c[1] + r.m[5] * c[2]),
                         -(r.m[6] * c[0] + r.m[7] * c[1] + r.m[8] * c[2])};
    for (std::uint64_t row = 0; row < count; ++row) {
        std::string_view text;
        VM_RETURN_IF_FAILED(lines.nextRow(text));
        long long id = 0;
        double x = 0;
        double y = 0;
        VM_RETURN_IF_FAILED(takeInteger(text, &id));
        VM_RETURN_IF_FAILED(takeDouble(text, &x));
        VM_RETURN_IF_FAILED(takeDouble(text, &y));
        // Rows whose id is out of range or names no object point are skipped, whereas a row whose
        // numbers cannot be read fails the whole protocol.
        if (id < 0 || id > 0xFFFFFFFFll)
            continue;
        const auto found = byId.find(static_cast<std::uint32_t>(id));
        if (found == byId.end())
            continue;
        // `row` is the row's place in the block, with skipped rows counted: if the second of three
        // rows has an unknown id, the stored rows are 0 and 2.
        out.points[found->second].observations.push_back(
            {index, static_cast<std::uint32_t>(row), static_cast<float>(x), static_cast<float>(y)});
    }
    return S_OK;
}

} // namespace

namespace {

HRESULT readProtocolLines(ProtocolLines& lines, const std::u16string& folder, MeasurementProtocol& out)
{
    // Everything is gathered in a local protocol and moved to `out` at the end, so a failure
    // halfway leaves the caller's data as it was.
    MeasurementProtocol protocol;
    std::string_view rest;
    VM_RETURN_IF_FAILED(lines.seek(kProtocolTitle, rest));
    // The value is not kept, but the line has to be present and hold a number.
    double outlier = 0;
    VM_RETURN_IF_FAILED(lines.seekNumber("outlier factor:", &outlier));
    VM_RETURN_IF_FAILED(readCameraList(lines, folder, protocol));
    std::unordered_map<std::uint32_t, std::size_t> byId;
    VM_RETURN_IF_FAILED(readObjectPoints(lines, protocol, byId));
    // Blocks are matched to the camera list by position, not by name: the first block belongs to
    // the first camera listed. The same goes for the image blocks below.
    for (ProtocolCamera& camera : protocol.cameras)
        VM_RETURN_IF_FAILED(readCameraBlock(lines, camera));
    for (std::uint32_t i = 0; i < protocol.images.size(); ++i)
        VM_RETURN_IF_FAILED(readImageBlock(lines, i, protocol, byId));
    out = std::move(protocol);
    return S_OK;
}

} // namespace

HRESULT readMeasurementProtocol(const char16_t* path, MeasurementProtocol& out)
{
    if (!path)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        std::u16string_view text(path);
        const std::size_t slash = text.find_last_of(u"/\\");
        const std::u16string folder(slash == std::u16string_view::npos ? std::u16string_view() : text.substr(0, slash));
        ProtocolLines lines;
        VM_RETURN_IF_FAILED(lines.open(path));
        return readProtocolLines(lines, folder, out);
    });
}

HRESULT readMeasurementProtocolText(std::string_view text, const char16_t* folder, MeasurementProtocol& out)
{
    return answerOutOfMemory([&] {
        ProtocolLines lines;
        lines.setText(text);
        return readProtocolLines(lines, folder ? folder : u"", out);
    });
}

// Moves the origin to the image centre and divides both axes by the larger side, which keeps the
// aspect ratio. In an image of 4000 x 3000, the pixel (3000, 500) becomes (0.25, -0.25).
void normaliseProtocolObservation(const ProtocolObservation& observation, const ProtocolInput& input, float out[2])
{
    const double s = std::max(input.width, input.height);
    out[0] = static_cast<float>((observation.x - 0.5 * input.width) / s);
    out[1] = static_cast<float>((observation.y - 0.5 * input.height) / s);
}

HRESULT buildProtocolComponent(const MeasurementProtocol& protocol, const std::vector<ProtocolInput>& inputs,
                               IComponent** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The two lists run in parallel: inputs[i] describes images[i].
    if (inputs.size() != protocol.images.size())
        return E_INVALIDARG;
    // Summed in 64 bits and checked against the limit before it is narrowed for the setup call.
    std::uint64_t observationCount = 0;
    for (const ProtocolPoint& p : protocol.points)
        observationCount += p.observations.size();
    if (protocol.images.size() > kMaxComponentCount || protocol.points.size() > kMaxComponentCount ||
        observationCount > kMaxComponentCount)
        return E_INVALIDARG;
    const auto cameraCount = static_cast<std::uint32_t>(protocol.images.size());
    const auto pointCount = static_cast<std::uint32_t>(protocol.points.size());

    Holder<IInputRecordTable> table;
    VM_RETURN_IF_FAILED(createInputRecordTable(table.put()));
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(createAlignmentComponent(component.put()));
    Holder<IAlignmentComponentSetup> setup;
    VM_RETURN_IF_FAILED(component.queryTo(setup));
    VM_RETURN_IF_FAILED(setup->setupAlignmentComponent(kProtocolCameraModel, cameraCount, pointCount, 0,
                                                       static_cast<std::uint32_t>(observationCount), 0, cameraCount,
                                                       table.get()));
    Holder<IFeatureDataReader> features;
    VM_RETURN_IF_FAILED(createEmptyFeatureDataReader(features.put(), 0));
    setup->setFeatureDataReader(features.get());
    component->setSceneScale(10.0f);
    component->setFlags(0x80000);

    for (std::uint32_t i = 0; i < cameraCount; ++i) {
        const ProtocolImage& image = protocol.images[i];
        if (image.camera >= protocol.cameras.size())
            return E_UNEXPECTED;
        const ProtocolCamera& lens = protocol.cameras[image.camera];
        // At least 1, so an input without a size does not make the divisor zero through `s`.
        const double s = std::max(std::max(inputs[i].width, inputs[i].height), 1u);
        CameraRecord record;
        std::memset(&record, 0, sizeof record);
        record.rotation = image.rotation;
        record.translation = {image.translation.x * 0.001, image.translation.y * 0.001, image.translation.z * 0.001};
        CameraIntrinsics& n = record.intrinsics;
        // The pixel size is in micrometres, so the factor 0.001 makes the divisor the length of
        // the larger side in millimetres. A 24 mm lens with 5 micrometre pixels and 4000 pixels
        // gives 24 / 20 = 1.2.
        n.focal = lens.lens / (s * lens.pixelSize * 0.001);
        n.cx = lens.principalX / s;
        n.cy = lens.principalY / s;
        n.aspect = 1.0;
        n.k1 = lens.a1;
        n.k2 = lens.a2;
        n.k3 = lens.a3;
        n.k4 = 0;
        n.p1 = lens.b1;
        n.p2 = lens.b2;
        record.inputIndex = inputs[i].inputIndex;
        record.cameraFlags = image.blocked ? kCameraFlagBlocked : 0;
        // Images taken with the same protocol camera share both groups.
        setCalibrationGroup(record, static_cast<std::int32_t>(image.camera));
        record.distortionGroup = static_cast<std::int32_t>(image.camera);
        VM_RETURN_IF_FAILED(component->setCamera(i, record));
        VM_RETURN_IF_FAILED(setup->setRunText(i, image.path.c_str()));
    }
    InputTag* tags = nullptr;
    std::int32_t tagCount = 0;
    VM_RETURN_IF_FAILED(component->getInputTags(&tags, &tagCount));
    if (tags && tagCount > 0)
        std::memset(tags, 0, sizeof(InputTag) * static_cast<std::size_t>(tagCount));

    TrackPoint* points = nullptr;
    std::int32_t storedPoints = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&points, &storedPoints));
    PointObservation* observations = nullptr;
    std::int32_t storedObservations = 0;
    VM_RETURN_IF_FAILED(component->getObservations(&observations, &storedObservations));
    // The loop below writes straight into the component's own arrays, so their sizes have to agree
    // with the counts given at setup.
    if (static_cast<std::uint32_t>(storedPoints) != pointCount ||
        static_cast<std::uint64_t>(storedObservations) != observationCount)
        return E_UNEXPECTED;
    std::uint64_t next = 0;
    for (std::uint32_t p = 0; p < pointCount; ++p) {
        const ProtocolPoint& source = protocol.points[p];
        TrackPoint& point = points[p];
        for (int k = 0; k < 3; ++k)
            point.position[k] = source.position[k] / 1000.0;
        point.position[3] = 1.0;
        point.colour = 0xFFFFFFFFu;
        point.pointFlags = 1;
        point.referenceIndex = -1;
        point.observationCount = static_cast<std::uint32_t>(source.observations.size());
        // The observations of all points lie one after another in a single array, and each point
        // refers to its own stretch. With 3 and 2 observations, the second point starts at index
        // 3; a point without any gets null.
        point.observations = point.observationCount ? observations + next : nullptr;
        for (const ProtocolObservation& o : source.observations) {
            float xy[2];
            normaliseProtocolObservation(o, inputs[o.image], xy);
            observations[next++] = {o.image, o.row, xy[0], xy[1]};
        }
    }
    *out = component.detach();
    return S_OK;
}

} // namespace vm
