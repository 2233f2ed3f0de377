/*
 * Carries a view camera's pose and projection, together with a viewport size, to and from a small
 * JSON file. CameraFileContent stands between the two sides: it is filled from the camera, then
 * either overlaid by the parser and applied back, or turned into text. A read takes the camera's
 * present values first, so projection members the file leaves out keep them, and the camera is
 * touched only once the whole text has been accepted. A write formats the complete text before it
 * starts on the file, with enough digits for the parser to get the same floats back.
 */
#include "applications/render/scene/camera_file.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/json/json_reader.h"
#include "applications/core/streams/temporary_file_write.h"
#include "applications/render/scene/scene_node.h"
#include "platform/file_io.h"
#include "platform/wide_format.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace vm {

namespace {

// Rows whose dot products stray further than this from the identity's are
// not a rotation.
constexpr double kOrthonormalTolerance = 1e-4;

// A member name as the message shows it: printable ASCII, cut short.
std::string shownName(const char16_t* name)
{
    std::string shown;
    // Works on 16-bit units, so a character outside the basic plane shows as two question marks. A
    // null name shows as nothing.
    for (std::size_t i = 0; name && name[i] && i < 40; ++i)
        shown.push_back(name[i] >= 0x20 && name[i] < 0x7F ? char(name[i]) : '?');
    return shown;
}

// Checks and reads one file. Each helper stops at the first thing it refuses and passes the result
// up, so the message names one problem only. Failures that do not come from refuse, such as lack
// of memory, leave the message as it was.
class Parser {
public:
    explicit Parser(std::string* message) : message_(message) {}

    HRESULT refuse(const std::string& text)
    {
        // The text is optional, the result is not: kCameraFileRefused tells a file with bad
        // content from one that failed for another reason.
        if (message_)
            *message_ = "camera file: " + text;
        return kCameraFileRefused;
    }

    // Refuses members other than the known ones, and any name twice.
    HRESULT checkMembers(IJsonObject* object, std::initializer_list<const char16_t*> known, const char* where)
    {
        // Looks for unknown and repeated names only; that a member is missing is for the caller to
        // find. The prefix in `where` makes the message name the full path, so an unknown "zoom"
        // inside the projection is reported as projection.zoom.
        JsonMemberCursor cursor;
        VM_RETURN_IF_FAILED(object->First(&cursor));
        // One flag per known name, at the name's position in the list. An index that reaches the
        // list's size means that no name matched, which must be ruled out before the flag is read.
        std::vector<bool> seen(known.size(), false);
        for (; !(cursor == std::default_sentinel); ++cursor) {
            const char16_t* name = stringText(cursor->key);
            std::size_t index = 0;
            for (const char16_t* k : known) {
                if (name && std::u16string_view(name) == k)
                    break;
                ++index;
            }
            if (index == known.size())
                return refuse(std::string("unknown member ") + where + shownName(name));
            if (seen[index])
                return refuse(std::string("member ") + where + shownName(name) + " given twice");
            seen[index] = true;
        }
        return S_OK;
    }

    // A finite number that fits a float.
    HRESULT number(IJsonValue* value, const std::string& name, double* out)
    {
        // Anything not held as a Double is refused, not converted.
        IJsonScalar* scalar = borrowInterface<IJsonScalar>(value);
        const PropertyValue* held = scalar ? scalar->GetValue() : nullptr;
        if (!held || held->type != PropertyValueType::Double)
            return refuse(name + " is not a number");
        const double x = held->real();
        // The second test catches values that are finite only as a double: 1e39 would become
        // infinity in the float it ends up in.
        if (!std::isfinite(x) || !std::isfinite(static_cast<float>(x)))
            return refuse(name + " is not a finite number");
        *out = x;
        return S_OK;
    }

    HRESULT integer(IJsonValue* value, const std::string& name, double* out)
    {
        // The result stays a double so that callers can check its range before casting; casting a
        // negative or too large double to an unsigned integer is undefined. 2.0 passes, 2.5 does
        // not.
        VM_RETURN_IF_FAILED(number(value, name, out));
        if (*out != std::floor(*out))
            return refuse(name + " is not a whole number");
        return S_OK;
    }

    // An array of exactly `count` numbers.
    HRESULT numbers(IJsonValue* value, const std::string& name, std::size_t count, double* out)
    {
        IJsonArray* array = borrowInterface<IJsonArray>(value);
        if (!array || array->GetCount() != count)
            return refuse(name + " is not an array of " + std::to_string(count) + " numbers");
        // The `out` array needs room for `count` values. Entries before a refused one have been
        // written already, so callers use it only after success.
        for (std::size_t i = 0; i < count; ++i)
            VM_RETURN_IF_FAILED(number(array->GetItem(i), name, out + i));
        return S_OK;
    }

    HRESULT parse(const void* data, std::size_t size, CameraFileContent& content)
    {
        if (size > kCameraFileMaxBytes)
            return refuse("larger than 64 KiB");
        if (size == 0)
            return refuse("empty");
        JsonMemoryReader reader;
        initJsonMemoryReader(reader, data, size);
        Holder<IJsonValue> root;
        const HRESULT read = readJsonValue(reader, root.put());
        // Lack of memory says nothing about the file, so it is passed on as it is and not reported
        // as bad JSON.
        if (read == E_OUTOFMEMORY)
            return read;
        if (FAILED(read))
            return refuse("not JSON (cut short or malformed)");
        IJsonObject* object = borrowInterface<IJsonObject>(root.get());
        if (!object)
            return refuse("not a JSON object");
        // Nothing but blanks may follow the object.
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // A byte the reader has taken and pushed back is counted in its position, so the scan
        // steps back by one to see it. strchr also finds the zero that ends its own string, so a
        // zero byte would pass for a blank without the second test.
        for (std::uint64_t i = reader.position - (reader.pushback ? 1 : 0); i < size; ++i)
            if (!std::strchr(" \t\r\n", bytes[i]) || bytes[i] == 0)
                return refuse("text after the object");
        // Projection is the one member that may be left out, and the loop after this check asks
        // for the other three.
        VM_RETURN_IF_FAILED(checkMembers(object, {u"position", u"rotation", u"projection", u"viewport"}, ""));
        for (const char* name : {"position", "rotation", "viewport"}) {
            // Widening byte by byte is enough because the names are plain ASCII.
            const std::u16string wide(name, name + std::strlen(name));
            if (!object->Get(wide.c_str()))
                return refuse(std::string("missing member ") + name);
        }
        // Read into a copy: a refused file leaves the content as it was.
        CameraFileContent next = content;
        VM_RETURN_IF_FAILED(pose(object->Get(u"position"), object->Get(u"rotation"), next));
        if (IJsonValue* projection = object->Get(u"projection"))
            VM_RETURN_IF_FAILED(projectionMembers(projection, next));
        VM_RETURN_IF_FAILED(viewportSize(object->Get(u"viewport"), next));
        // The only write to the caller's content, reached when every member has passed.
        content = next;
        return S_OK;
    }

private:
    HRESULT pose(IJsonValue* position, IJsonValue* rotation, CameraFileContent& next)
    {
        // Position and rotation go through local arrays, and `next` is written only after the
        // orthonormal test.
        double p[3];
        VM_RETURN_IF_FAILED(numbers(position, "position", 3, p));
        IJsonArray* rows = borrowInterface<IJsonArray>(rotation);
        if (!rows || rows->GetCount() != 3)
            return refuse("rotation is not an array of 3 rows");
        double r[3][3];
        for (std::size_t i = 0; i < 3; ++i)
            VM_RETURN_IF_FAILED(numbers(rows->GetItem(i), "rotation", 3, r[i]));
        // Checked as the floats the camera keeps, so that a file written
        // from what was read is accepted again.
        for (auto& row : r)
            for (double& x : row)
                x = static_cast<float>(x);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Row i times row j must give 1 for the same row and 0 for different ones. A first
                // row of (1.00004, 0, 0) gives 1.00008 and passes; (1.0001, 0, 0) gives about
                // 1.0002, twice the tolerance, and is refused.
                const double dot = r[i][0] * r[j][0] + r[i][1] * r[j][1] + r[i][2] * r[j][2];
                if (std::fabs(dot - (i == j ? 1.0 : 0.0)) > kOrthonormalTolerance)
                    return refuse("rotation rows are not orthonormal");
            }
        for (int i = 0; i < 3; ++i) {
            next.position[i] = static_cast<float>(p[i]);
            for (int j = 0; j < 3; ++j)
                next.rotation[i][j] = static_cast<float>(r[i][j]);
        }
        return S_OK;
    }

    // The members given; the others keep their values.
    HRESULT projectionMembers(IJsonValue* projection, CameraFileContent& next)
    {
        IJsonObject* members = borrowInterface<IJsonObject>(projection);
        if (!members)
            return refuse("projection is not an object");
        VM_RETURN_IF_FAILED(
            checkMembers(members, {u"type", u"focal", u"orthoFactor", u"frameAspect", u"fitMode"}, "projection."));
        double x = 0;
        if (IJsonValue* type = members->Get(u"type")) {
            VM_RETURN_IF_FAILED(integer(type, "projection.type", &x));
            // Checked while still a double, so the cast below only meets values that fit.
            if (!(x == 1 || x == 2 || (x >= 4097 && x <= 4102)))
                return refuse("projection.type is not 1, 2 or 4097 to 4102");
            next.projectionType = static_cast<std::uint32_t>(x);
        }
        // Each entry pairs the name used for the lookup with its form in messages and the field it
        // fills. The fields point into `next`, so a refusal halfway through the table does not
        // reach the caller.
        const struct {
            const char16_t* name;
            const char* shown;
            float* field;
        } positives[] = {{u"focal", "projection.focal", &next.focal},
                         {u"orthoFactor", "projection.orthoFactor", &next.orthoFactor},
                         {u"frameAspect", "projection.frameAspect", &next.frameAspect}};
        for (const auto& entry : positives) {
            IJsonValue* value = members->Get(entry.name);
            if (!value)
                continue;
            VM_RETURN_IF_FAILED(number(value, entry.shown, &x));
            // Tested as a float because a tiny positive double can round to zero: 1e-50 is above 0
            // as read but would be stored as 0.
            if (!(static_cast<float>(x) > 0.0f))
                return refuse(std::string(entry.shown) + " is not positive");
            *entry.field = static_cast<float>(x);
        }
        if (IJsonValue* fit = members->Get(u"fitMode")) {
            VM_RETURN_IF_FAILED(integer(fit, "projection.fitMode", &x));
            if (x < 0 || x > 2)
                return refuse("projection.fitMode is not 0, 1 or 2");
            next.fitMode = static_cast<std::uint32_t>(x);
        }
        return S_OK;
    }

    HRESULT viewportSize(IJsonValue* viewport, CameraFileContent& next)
    {
        IJsonArray* size = borrowInterface<IJsonArray>(viewport);
        if (!size || size->GetCount() != 2)
            return refuse("viewport is not an array of 2 numbers");
        // Both extents are checked before either is stored.
        std::uint32_t extent[2];
        for (std::uint64_t i = 0; i < 2; ++i) {
            double x = 0;
            VM_RETURN_IF_FAILED(integer(size->GetItem(i), "viewport", &x));
            // Comes before the cast for the same reason as in the projection: by then the value is
            // whole and at least 1.
            if (x < 1 || x > kCameraFileMaxViewport)
                return refuse("viewport is not within 1 to 8192 pixels");
            extent[i] = static_cast<std::uint32_t>(x);
        }
        next.width = extent[0];
        next.height = extent[1];
        return S_OK;
    }

    // Borrowed from the caller and may be null.
    std::string* message_;
};

HRESULT appendNumber(std::string& text, double value)
{
    char16_t buffer[64];
    // Nine significant digits are enough to bring any finite float back exactly; 0.1 as a float is
    // written 0.100000001. The longest such text, like -1.17549435e-38, is far below 64
    // characters, and its characters are ASCII, so the narrowing below loses nothing.
    VM_RETURN_IF_FAILED(formatTextChecked(buffer, 64, u"%.9g", value));
    for (const char16_t* c = buffer; *c; ++c)
        text.push_back(static_cast<char>(*c));
    return S_OK;
}

} // namespace

HRESULT cameraFileContentOf(IViewCamera* camera, CameraFileContent* content)
{
    if (!camera || !content)
        return E_POINTER;
    Holder<ISceneNode> node = queryNode<ISceneNode>(camera);
    if (!node)
        return E_NOINTERFACE;
    // Row-major with row vectors: the axes are the first three floats of rows 0 to 2 and the
    // position is row 3, floats 12 to 14. Width and height are not the camera's, so they are left
    // for the caller to fill.
    const float* local = node->getLocalTransform();
    for (int i = 0; i < 3; ++i) {
        content->position[i] = local[12 + i];
        for (int j = 0; j < 3; ++j)
            content->rotation[i][j] = local[i * 4 + j];
    }
    content->projectionType = camera->getProjectionType();
    content->focal = camera->getFocal();
    content->orthoFactor = camera->getOrthoFactor();
    content->frameAspect = camera->getFrameAspect();
    content->fitMode = camera->getFitMode();
    return S_OK;
}

HRESULT applyCameraFileContent(IViewCamera* camera, const CameraFileContent& content)
{
    if (!camera)
        return E_POINTER;
    Holder<ISceneNode> node = queryNode<ISceneNode>(camera);
    if (!node)
        return E_NOINTERFACE;
    // The reverse of cameraFileContentOf. The fourth column has to be 0, 0, 0, 1 for a plain
    // rotation and translation; the zero start gives the first three and the line after the loop
    // the last.
    float pose[16] = {};
    for (int i = 0; i < 3; ++i) {
        pose[12 + i] = content.position[i];
        for (int j = 0; j < 3; ++j)
            pose[i * 4 + j] = content.rotation[i][j];
    }
    pose[15] = 1.0f;
    // The first setter that fails ends the sequence, and what the earlier ones set stays set.
    VM_RETURN_IF_FAILED(node->setLocalTransform(pose));
    VM_RETURN_IF_FAILED(camera->setProjectionType(content.projectionType));
    VM_RETURN_IF_FAILED(camera->setFocal(content.focal));
    VM_RETURN_IF_FAILED(camera->setOrthoFactor(content.orthoFactor));
    VM_RETURN_IF_FAILED(camera->setFrameAspect(content.frameAspect));
    return camera->setFitMode(content.fitMode);
}

HRESULT parseCameraFile(const void* data, std::size_t size, CameraFileContent* content, std::string* message)
{
    // Null data with size 0 is let through and ends as a refused, empty file.
    if (!content || (!data && size))
        return E_POINTER;
    // The parser's strings and vectors can throw when memory runs out; the wrapper turns that into
    // a result, so no exception leaves this function.
    return answerOutOfMemory([&]() -> HRESULT { return Parser(message).parse(data, size, *content); });
}

HRESULT formatCameraFile(const CameraFileContent& content, std::string* text)
{
    if (!text)
        return E_POINTER;
    // Built in a local string, so a failure leaves the caller's text alone. It writes the member
    // names checkMembers knows and no others; value ranges are checked on reading only.
    return answerOutOfMemory([&]() -> HRESULT {
        std::string out = "{\"position\": [";
        for (int i = 0; i < 3; ++i) {
            if (i)
                out += ", ";
            VM_RETURN_IF_FAILED(appendNumber(out, content.position[i]));
        }
        out += "],\n \"rotation\": [";
        for (int i = 0; i < 3; ++i) {
            out += i ? ", [" : "[";
            for (int j = 0; j < 3; ++j) {
                if (j)
                    out += ", ";
                VM_RETURN_IF_FAILED(appendNumber(out, content.rotation[i][j]));
            }
            out += "]";
        }
        // Whole numbers go through to_string, which gives the integer form that the parser asks of
        // type, fitMode and viewport.
        out += "],\n \"projection\": {\"type\": " + std::to_string(content.projectionType) + ", \"focal\": ";
        VM_RETURN_IF_FAILED(appendNumber(out, content.focal));
        out += ", \"orthoFactor\": ";
        VM_RETURN_IF_FAILED(appendNumber(out, content.orthoFactor));
        out += ", \"frameAspect\": ";
        VM_RETURN_IF_FAILED(appendNumber(out, content.frameAspect));
        out += ", \"fitMode\": " + std::to_string(content.fitMode) + "},\n \"viewport\": [" +
               std::to_string(content.width) + ", " + std::to_string(content.height) + "]}\n";
        *text = std::move(out);
        return S_OK;
    });
}

HRESULT readCameraFile(const char16_t* path, IViewCamera* camera, std::uint32_t* width, std::uint32_t* height,
                       std::string* message)
{
    if (!path || !camera || !width || !height)
        return E_POINTER;
    FileHandle file = kInvalidFileHandle;
    HRESULT hr = openFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, &file);
    if (FAILED(hr)) {
        if (message)
            *message = "camera file: cannot be opened";
        return hr;
    }
    // One byte more than the limit tells a file that is too large.
    std::vector<std::uint8_t> bytes;
    // The file is open at this point, so an exception from the resize must not escape: it becomes
    // a result and closeFile below still runs.
    hr = answerOutOfMemory([&]() -> HRESULT {
        bytes.resize(kCameraFileMaxBytes + 1);
        return S_OK;
    });
    std::uint32_t got = 0;
    // Skipped when the buffer could not be made; that case also ends in the "cannot be read"
    // message.
    if (SUCCEEDED(hr))
        hr = readFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &got);
    closeFile(file);
    if (FAILED(hr)) {
        if (message)
            *message = "camera file: cannot be read";
        return hr;
    }
    CameraFileContent content;
    // Has to come before the parse, which overlays the file's members on these values. With a file
    // that gives only projection.focal, the type, fit mode and other factors stay the camera's
    // own.
    VM_RETURN_IF_FAILED(cameraFileContentOf(camera, &content));
    VM_RETURN_IF_FAILED(parseCameraFile(bytes.data(), got, &content, message));
    // The width and height pointers are written only after this succeeds, so on failure the
    // caller's values stay as they were.
    VM_RETURN_IF_FAILED(applyCameraFileContent(camera, content));
    *width = content.width;
    *height = content.height;
    return S_OK;
}

HRESULT writeCameraFile(const char16_t* path, IViewCamera* camera, std::uint32_t width, std::uint32_t height)
{
    if (!path || !camera)
        return E_POINTER;
    CameraFileContent content;
    VM_RETURN_IF_FAILED(cameraFileContentOf(camera, &content));
    // cameraFileContentOf does not set the size, and the file needs it because viewport is a
    // required member.
    content.width = width;
    content.height = height;
    std::string text;
    VM_RETURN_IF_FAILED(formatCameraFile(content, &text));
    return writeFileThroughTemporary(path, [&](IStream* stream) -> HRESULT {
        std::uint32_t written = 0;
        VM_RETURN_IF_FAILED(stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written));
        // A short write that reports success is turned into a failure, so a cut-off text does not
        // count as written.
        return written == text.size() ? S_OK : E_FAIL;
    });
}

} // namespace vm
