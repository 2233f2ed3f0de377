// The OBJ importer with its MTL reader over one byte-wise token reader.
//
// Every byte is one character; blank, tab, CR and LF are white space and
// "#" starts a comment to the end of the line. Numbers are read by a reader
// of their own (sign, digits, fraction, exponent), not through strtod, so
// that a value is the same on every platform. Names (MTL files, textures)
// are taken as UTF-8 when they are valid UTF-8, else byte by byte.
#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/file_stream.h"
#include "libraries/importexport/import_result.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vm::importexport {

namespace {

using Orvanta::ImportExport::kObjFaceMalformed;
using Orvanta::ImportExport::kObjFaceNormalOutOfRange;
using Orvanta::ImportExport::kObjFaceTexCoordOutOfRange;
using Orvanta::ImportExport::kObjFaceVertexOutOfRange;

// Each token reader holds one such block inside itself, and reading an MTL file puts a second
// reader on the stack while the OBJ reader is still in use.
constexpr std::size_t kBlockSize = 4096;
// Tokens and rests of lines reach this length only to be refused.
constexpr std::size_t kMaxText = 4095;
// Lies outside the 0..255 that next() returns for a byte. It also marks the push-back slot as
// empty, so it must never be a byte value.
constexpr int kEnd = -1;

// The line feed counts as blank, so tokens and numbers are looked for across line ends. kEnd is
// not blank, which stops the skipping loops at the end of the file.
bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Repeated squaring, one round per bit of n. For n = 5 (binary 101) the result takes 10, the base
// grows to 100 and then 10000, and the last bit gives 100000. n = 0 gives 1; above 308 the result
// is infinity.
double powerOfTen(std::uint64_t n)
{
    double result = 1.0;
    double base = 10.0;
    while (n) {
        if (n & 1)
            result *= base;
        base *= base;
        n >>= 1;
    }
    return result;
}

// All reading goes through next(), which refills the block and first hands back a pushed-back
// character. Calls can therefore be mixed freely, each continuing where the last one stopped.
// open() replaces only the stream and leaves position, end flag and status alone, so one object
// serves one file.
class ObjTokenReader {
public:
    HRESULT open(const char16_t* path)
    {
        stream_.reset();
        return createFileStream(stream_.put(), path, 0);
    }

    // True once the file is used up and nothing is pushed back.
    bool atEnd() const { return ended_ && pushed_ == kEnd; }
    // The first read failure of the file, else S_OK.
    HRESULT status() const { return status_; }

    // The next token, "" at the end of the file or where a comment starts.
    HRESULT token(std::string& out)
    {
        out.clear();
        int c = skipBlanks();
        while (c != kEnd && !isBlank(c)) {
            // A "#" inside a word ends it too: "abc#x" gives "abc" and the rest of the line is
            // dropped. For a comment line the token is empty although the file goes on, so callers
            // must test atEnd() as well before they stop.
            if (c == '#') {
                skipLine();
                return status_;
            }
            // Tested before the character is added: 4095 characters pass, the 4096th is refused.
            if (out.size() >= kMaxText)
                return E_INVALIDARG;
            out.push_back(static_cast<char>(c));
            c = next();
        }
        if (c != kEnd)
            pushBack(c);
        return status_;
    }

    // From the next non-blank character up to and including the line feed;
    // a comment ends it.
    HRESULT restOfLine(std::string& out)
    {
        out.clear();
        for (int c = skipBlanks(); c != kEnd; c = next()) {
            if (c == '#') {
                skipLine();
                break;
            }
            if (out.size() >= kMaxText)
                return E_INVALIDARG;
            out.push_back(static_cast<char>(c));
            // The line feed is already stored in the text and is consumed, so the next token
            // starts on the following line. face() skips it as a blank.
            if (c == '\n')
                break;
        }
        return status_;
    }

    // [+-]digits[.digits][(e|E)[+-]digits]; a field without digits is 0.
    HRESULT number(double* out)
    {
        int c = skipBlanks();
        bool negative = false;
        if (c == '+' || c == '-') {
            negative = c == '-';
            c = next();
        }
        // Digits are gathered in a double, so a long run of them loses precision rather than
        // overflowing an integer.
        double whole = 0.0;
        while (c >= '0' && c <= '9') {
            whole = whole * 10.0 + (c - '0');
            c = next();
        }
        double fraction = 0.0;
        std::uint64_t fractionDigits = 0;
        if (c == '.') {
            c = next();
            while (c >= '0' && c <= '9') {
                fraction = fraction * 10.0 + (c - '0');
                ++fractionDigits;
                c = next();
            }
        }
        // For "-12.5e2" the whole part is 12 and the fraction 5 with one digit, giving 12 + 5/10 =
        // 12.5; the exponent makes it 1250 and the sign is applied last.
        double value = whole;
        if (fractionDigits)
            value += fraction / powerOfTen(fractionDigits);
        if (c == 'e' || c == 'E') {
            c = next();
            bool negativeExponent = false;
            if (c == '+' || c == '-') {
                negativeExponent = c == '-';
                c = next();
            }
            std::uint64_t exponent = 0;
            while (c >= '0' && c <= '9') {
                exponent = exponent * 10 + static_cast<std::uint64_t>(c - '0');
                // Checked after every digit, which keeps the exponent below 2^31 so that the next
                // multiplication by ten cannot wrap. On this path the output is left unwritten.
                if (exponent > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                    return E_INVALIDARG;
                c = next();
            }
            if (exponent)
                value = negativeExponent ? value / powerOfTen(exponent) : value * powerOfTen(exponent);
        }
        // The character that ended the number belongs to the next read. If "vt 0.5" is followed by
        // a line "v 1 2 3", the second coordinate finds "v", becomes 0, and the "v" is still there
        // as the next keyword.
        if (c != kEnd)
            pushBack(c);
        *out = negative ? -value : value;
        return status_;
    }

private:
    int next()
    {
        if (pushed_ != kEnd) {
            const int c = pushed_;
            pushed_ = kEnd;
            return c;
        }
        // Both start at 0, so the first call reads the first block.
        if (position_ == filled_) {
            if (ended_)
                return kEnd;
            std::uint32_t read = 0;
            const HRESULT hr = stream_->Read(block_, kBlockSize, &read);
            if (FAILED(hr))
                status_ = hr;
            // A failed read looks like the end of the file to the loops above; they learn of it
            // from status_, which they return. Once ended_ is set the stream is not read again.
            if (FAILED(hr) || read == 0) {
                ended_ = true;
                return kEnd;
            }
            position_ = 0;
            filled_ = read;
        }
        // Without the cast a byte 0xFF could become -1 where char is signed, and would be taken
        // for kEnd.
        return static_cast<unsigned char>(block_[position_++]);
    }
    // One slot is enough: a method pushes back at most one character, as its last step, and the
    // next one takes it before reading on.
    void pushBack(int c) { pushed_ = c; }
    int skipBlanks()
    {
        int c = next();
        while (isBlank(c))
            c = next();
        return c;
    }
    void skipLine()
    {
        int c = next();
        while (c != kEnd && c != '\n')
            c = next();
    }

    Holder<IStream> stream_;
    char block_[kBlockSize];
    std::uint32_t position_ = 0;
    std::uint32_t filled_ = 0;
    bool ended_ = false;
    int pushed_ = kEnd;
    HRESULT status_ = S_OK;
};

std::u16string nameText(const std::string& bytes)
{
    bool ascii = true;
    for (const char c : bytes)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) {
        // Converting there and back shows whether the bytes were valid UTF-8. The bytes C3 A9
        // survive and give U+00E9; a lone E9 does not and falls to the loop below, which also
        // gives U+00E9.
        std::u16string decoded = utf8ToUtf16(bytes);
        if (utf16ToUtf8(decoded) == bytes)
            return decoded;
    }
    std::u16string out;
    out.reserve(bytes.size());
    for (const char c : bytes)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

// One face corner index: an optionally signed decimal number filling the
// whole field; larger magnitudes are held at a bound far beyond 32 bits.
bool parseIndex(std::string_view field, std::int64_t* out)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        negative = field[i++] == '-';
    if (i == field.size())
        return false;
    std::int64_t value = 0;
    for (; i < field.size(); ++i) {
        if (field[i] < '0' || field[i] > '9')
            return false;
        // Further digits are still checked but no longer added, so the value stays far below the
        // 64-bit limit and parseCorner refuses it as out of range.
        if (value < (std::int64_t(1) << 40))
            value = value * 10 + (field[i] - '0');
    }
    *out = negative ? -value : value;
    return true;
}

// Indices count from 0 here. -2 means the field was not given; being below the -1 that the maxima
// in ObjReader start from, it never raises them.
struct Corner {
    std::int32_t vertex = -2;
    std::int32_t texCoord = -2;
    std::int32_t normal = -2;
    bool hasTexCoord() const { return texCoord != -2; }
    bool hasNormal() const { return normal != -2; }
};

// The forms "a/b/c", "a//c", "a/b" and "a", each filling the whole word;
// E_FAIL for none, the index kind's code for an index below 1 or beyond
// 32 bits.
HRESULT parseCorner(std::string_view word, Corner& corner)
{
    std::string_view fields[3];
    std::size_t count = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= word.size(); ++i) {
        // The loop runs one step past the last character so that the final field is closed without
        // a slash: "4/7" gives "4" at the slash and "7" at the end.
        if (i == word.size() || word[i] == '/') {
            if (count == 3)
                return E_FAIL;
            fields[count++] = word.substr(start, i - start);
            start = i + 1;
        }
    }
    std::int64_t values[3] = {0, 0, 0};
    bool given[3] = {false, false, false};
    for (std::size_t k = 0; k < count; ++k) {
        // Only the middle one of three fields may be empty. "4/" and "4//" reach parseIndex with
        // an empty field and fail.
        if (k == 1 && count == 3 && fields[1].empty())
            continue; // "a//c"
        if (!parseIndex(fields[k], &values[k]))
            return E_FAIL;
        given[k] = true;
    }
    const HRESULT codes[3] = {kObjFaceVertexOutOfRange, kObjFaceTexCoordOutOfRange, kObjFaceNormalOutOfRange};
    std::int32_t* slots[3] = {&corner.vertex, &corner.texCoord, &corner.normal};
    corner = Corner{};
    for (std::size_t k = 0; k < 3; ++k) {
        if (!given[k])
            continue;
        // Zero and negative indices are refused here; whether the element exists is only known at
        // the end of read(). "3//7" gives vertex 2, no coordinate and normal 6.
        if (values[k] < 1 || values[k] > std::numeric_limits<std::int32_t>::max())
            return codes[k];
        *slots[k] = static_cast<std::int32_t>(values[k] - 1);
    }
    return S_OK;
}

// Dispatches on the first word of each statement and appends to the result. The current material,
// the material names and the highest indices seen carry over from line to line and are not reset
// by read(), so an object reads one file.
class ObjReader {
public:
    explicit ObjReader(ImportResult& result) : result_(result) {}

    HRESULT read(const char16_t* path)
    {
        std::u16string pathText(path);
        const std::size_t slash = pathText.find_last_of(u"\\/");
        // The trailing separator is kept so that mtllib can append a name directly. A path without
        // one gives an empty folder.
        folder_ = slash == std::u16string::npos ? std::u16string() : pathText.substr(0, slash + 1);
        result_.clear();
        HRESULT hr = reader_.open(path);
        if (FAILED(hr))
            return hr;
        std::string token;
        hr = reader_.token(token);
        while (SUCCEEDED(hr) && !(token.empty() && reader_.atEnd())) {
            // Cleared by vertex() when the token it read ahead is already the next keyword;
            // reading another would lose that statement.
            bool readNext = true;
            if (token == "mtllib")
                hr = mtllib();
            else if (token == "usemtl")
                hr = usemtl();
            else if (token == "v")
                hr = vertex(token, readNext);
            else if (token == "vt")
                hr = texCoord();
            else if (token == "vn")
                hr = normal();
            else if (token == "f")
                hr = face();
            if (SUCCEEDED(hr) && readNext)
                hr = reader_.token(token);
        }
        if (FAILED(hr))
            return hr;
        // Faces may come before the vertices they use, so the counts are compared only now. The
        // maxima count from 0: a highest "8" in the file is held as 7 and needs 8 elements, while
        // -1 (none used) needs none.
        if (maxVertex_ + 1 > static_cast<std::int64_t>(result_.vertices.size()))
            return kObjFaceVertexOutOfRange;
        if (maxTexCoord_ + 1 > static_cast<std::int64_t>(result_.texCoords.size()))
            return kObjFaceTexCoordOutOfRange;
        if (maxNormal_ + 1 > static_cast<std::int64_t>(result_.normals.size()))
            return kObjFaceNormalOutOfRange;
        return S_OK;
    }

private:
    HRESULT mtllib()
    {
        std::string name;
        HRESULT hr = reader_.token(name);
        if (FAILED(hr))
            return hr;
        const std::u16string path = folder_ + nameText(name);
        // A missing material file is not an error; the model is read without its textures.
        if (fileExists(path.c_str()) != S_OK)
            return S_OK;
        return readMtl(path.c_str());
    }

    HRESULT readMtl(const char16_t* path)
    {
        ObjTokenReader mtl;
        HRESULT hr = mtl.open(path);
        if (FAILED(hr))
            return hr;
        std::string token;
        hr = mtl.token(token);
        while (SUCCEEDED(hr) && !(token.empty() && mtl.atEnd())) {
            // When the search below stops at another "newmtl", the token still holds that word and
            // this loop starts the next material without reading again.
            while (SUCCEEDED(hr) && token == "newmtl") {
                std::string name;
                hr = mtl.token(name);
                token.clear();
                while (SUCCEEDED(hr)) {
                    hr = mtl.token(token);
                    if (FAILED(hr) || (token.empty() && mtl.atEnd()) || token == "newmtl")
                        break;
                    if (token == "map_Kd") {
                        std::string texture;
                        hr = mtl.token(texture);
                        // The name and its texture are appended as a pair, so an index into
                        // materialNames_ is also the index into the result's texture names.
                        // Materials without map_Kd get no entry: if A has none and B has one, B is
                        // index 0.
                        if (SUCCEEDED(hr))
                            hr = materialNames_.append(name);
                        if (SUCCEEDED(hr))
                            hr = result_.textureNames.append(nameText(texture));
                        token.clear();
                        break;
                    }
                    if (token == "v" || token == "vn" || token == "vt" || token == "f" || token == "usemtl" ||
                        token == "g") {
                        token.clear();
                        break;
                    }
                }
            }
            if (SUCCEEDED(hr) && !(token.empty() && mtl.atEnd()))
                hr = mtl.token(token);
        }
        if (SUCCEEDED(hr))
            hr = mtl.status();
        return hr;
    }

    HRESULT usemtl()
    {
        std::string name;
        const HRESULT hr = reader_.token(name);
        // Searched from the back so that the latest of several materials with one name wins. An
        // unknown name leaves the current material in force.
        for (std::size_t i = materialNames_.size(); i-- > 0;) {
            if (materialNames_[i] == name) {
                material_ = static_cast<std::int32_t>(i);
                break;
            }
        }
        return hr;
    }

    // Once one vertex has a colour every vertex has one: those without get
    // opaque white, so that the colours run parallel to the vertices.
    HRESULT vertex(std::string& token, bool& readNext)
    {
        ImportVertex v{};
        HRESULT hr = S_OK;
        for (double& c : v)
            if (SUCCEEDED(hr))
                hr = reader_.number(&c);
        if (SUCCEEDED(hr))
            hr = result_.vertices.append(v);
        // Colours are optional, so the word after z must be read to tell a red value from the next
        // keyword.
        if (SUCCEEDED(hr))
            hr = reader_.token(token);
        if (FAILED(hr))
            return hr;
        float red = 0.0f;
        if (std::sscanf(token.c_str(), "%f", &red) != 1) {
            readNext = false;
            return result_.colours.empty() ? S_OK : result_.colours.append(kWhite);
        }
        double green = 0.0;
        double blue = 0.0;
        hr = reader_.number(&green);
        if (SUCCEEDED(hr))
            hr = reader_.number(&blue);
        // The new vertex is already appended, hence the minus one: if the third vertex is the
        // first with a colour, two whites go in before it.
        if (SUCCEEDED(hr) && result_.colours.empty())
            hr = result_.colours.appendRepeated(result_.vertices.size() - 1, kWhite);
        // File values of 0..1 are scaled to 0..255 and stored blue first: "1 0.5 0" becomes 0,
        // 127.5, 255, 255.
        if (SUCCEEDED(hr))
            hr = result_.colours.append({static_cast<float>(blue * 255.0), static_cast<float>(green * 255.0),
                                         static_cast<float>(static_cast<double>(red) * 255.0), 255.0f});
        return hr;
    }

    HRESULT texCoord()
    {
        ImportTexCoord t{};
        HRESULT hr = reader_.number(&t[0]);
        if (SUCCEEDED(hr))
            hr = reader_.number(&t[1]);
        return SUCCEEDED(hr) ? result_.texCoords.append(t) : hr;
    }

    HRESULT normal()
    {
        double xyz[3] = {0.0, 0.0, 0.0};
        HRESULT hr = S_OK;
        for (double& c : xyz)
            if (SUCCEEDED(hr))
                hr = reader_.number(&c);
        if (FAILED(hr))
            return hr;
        return result_.normals.append(
            {static_cast<float>(xyz[0]), static_cast<float>(xyz[1]), static_cast<float>(xyz[2]), 1.0f});
    }

    HRESULT face()
    {
        std::string line;
        HRESULT hr = reader_.restOfLine(line);
        if (FAILED(hr))
            return hr;
        corners_.clear();
        std::size_t i = 0;
        while (true) {
            while (i < line.size() && isBlank(static_cast<unsigned char>(line[i])))
                ++i;
            if (i == line.size())
                break;
            const std::size_t start = i;
            while (i < line.size() && !isBlank(static_cast<unsigned char>(line[i])))
                ++i;
            Corner corner;
            hr = parseCorner(std::string_view(line).substr(start, i - start), corner);
            if (FAILED(hr))
                return hr;
            // Taken before any triangle is dropped, so an index out of range fails the import even
            // when its triangle is skipped below.
            maxVertex_ = std::max<std::int64_t>(maxVertex_, corner.vertex);
            maxTexCoord_ = std::max<std::int64_t>(maxTexCoord_, corner.texCoord);
            maxNormal_ = std::max<std::int64_t>(maxNormal_, corner.normal);
            VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                corners_.push_back(corner);
                return S_OK;
            }));
        }
        if (corners_.size() < 3)
            return kObjFaceMalformed;
        const Corner& a = corners_[0];
        // Splits the polygon into a fan around its first corner: corners 0 1 2 3 give the
        // triangles 0 1 2 and 0 2 3.
        for (std::size_t k = 2; k < corners_.size(); ++k) {
            const Corner& b = corners_[k - 1];
            const Corner& c = corners_[k];
            // Triangles with a repeated vertex or coordinate are left out before anything is
            // appended, so no list receives a part of them.
            if (a.vertex == b.vertex || a.vertex == c.vertex || b.vertex == c.vertex)
                continue;
            if (c.hasTexCoord() && (a.texCoord == b.texCoord || a.texCoord == c.texCoord || b.texCoord == c.texCoord))
                continue;
            // A corner with a coordinate or normal in a triangle whose other
            // corners lack one would hand out the missing index.
            if (c.hasTexCoord() && (!a.hasTexCoord() || !b.hasTexCoord()))
                return kObjFaceTexCoordOutOfRange;
            if (c.hasNormal() && (!a.hasNormal() || !b.hasNormal()))
                return kObjFaceNormalOutOfRange;
            hr = result_.triangles.append({a.vertex, b.vertex, c.vertex});
            // Coordinates and normals are added only where the face has them, so these lists match
            // the triangles one to one only if every face does.
            if (SUCCEEDED(hr) && c.hasTexCoord())
                hr = result_.texTriangles.append({material_, a.texCoord, b.texCoord, c.texCoord});
            if (SUCCEEDED(hr) && c.hasNormal())
                hr = result_.normalTriangles.append({a.normal, b.normal, c.normal});
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }

    static constexpr ImportColour kWhite = {255.0f, 255.0f, 255.0f, 255.0f};

    ImportResult& result_;
    ObjTokenReader reader_;
    std::u16string folder_;
    ImportArray<std::string> materialNames_;
    std::vector<Corner> corners_;
    // Faces before the first matching usemtl carry index 0, even if no texture was recorded.
    std::int32_t material_ = 0;
    std::int64_t maxVertex_ = -1;
    std::int64_t maxTexCoord_ = -1;
    std::int64_t maxNormal_ = -1;
};

} // namespace

// The result is emptied before the file is opened; after a later failure it may hold what was read
// so far, so it counts only on success.
HRESULT readObjFile(const char16_t* path, ImportResult& result)
{
    ObjReader reader(result);
    return reader.read(path);
}

} // namespace vm::importexport
