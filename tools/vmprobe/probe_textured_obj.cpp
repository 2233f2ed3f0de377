/*
 * Turns the text of an OBJ mesh into positions, texture coordinates and triangles in one pass over
 * its lines. Each line is cut into words and handled by its first word; a face can name only
 * elements already read, so the order of the lines matters. Two flags kept over the whole text
 * record whether corners with and without a texture index were seen: both together are an error,
 * and at the end they decide whether texture data is kept.
 */
#include "tools/vmprobe/probe_textured_obj.h"

#include "tools/vmprobe/probe_numbers.h"

#include <cctype>
#include <cmath>

namespace vmprobe {

namespace {

// The word is read as a double so that fractions and out-of-range values are refused before the
// conversion to an integer. With count 8, "8" gives 7, while "0", "9" and "2.5" fail; with count 0
// every word fails.
bool parseIndex(const std::string& word, std::size_t count, std::uint32_t& out)
{
    double value = 0;
    if (word.empty() || !parseFiniteNumber(word.c_str(), value) || value != std::floor(value) || value < 1 ||
        value > double(count))
        return false;
    out = static_cast<std::uint32_t>(value) - 1;
    return true;
}

void splitWords(const std::string& line, std::vector<std::string>& words)
{
    words.clear();
    std::size_t p = 0;
    while (p < line.size()) {
        while (p < line.size() && std::isspace(static_cast<unsigned char>(line[p])))
            ++p;
        const std::size_t q = p;
        while (p < line.size() && !std::isspace(static_cast<unsigned char>(line[p])))
            ++p;
        if (p > q)
            words.push_back(line.substr(q, p - q));
    }
}

} // namespace

HRESULT parseTexturedObj(const std::string& text, TexturedObj& obj, std::size_t* badLine)
{
    obj = TexturedObj{};
    std::size_t at = 0, lineNumber = 0;
    bool faceUvs = false, plainFaces = false;
    std::vector<std::string> words;
    std::vector<std::uint32_t> v, t;
    while (at < text.size()) {
        const std::size_t newline = text.find('\n', at);
        const std::size_t end = newline == std::string::npos ? text.size() : newline;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        splitWords(line, words);
        if (words.empty() || words[0][0] == '#')
            continue;
        bool ok = true;
        if (words[0] == "v") {
            double c[3];
            ok = words.size() >= 4 && obj.positions.size() < kMaxTexturedObjElements;
            for (int k = 0; ok && k < 3; ++k)
                ok = parseFiniteNumber(words[1 + k].c_str(), c[k]) && std::fabs(c[k]) < 1e7;
            if (ok)
                obj.positions.push_back({float(c[0]), float(c[1]), float(c[2]), 1.0f});
        } else if (words[0] == "vt") {
            double c[2];
            ok = words.size() >= 3 && obj.uvs.size() < kMaxTexturedObjElements;
            for (int k = 0; ok && k < 2; ++k)
                ok = parseFiniteNumber(words[1 + k].c_str(), c[k]) && c[k] >= 0 && c[k] <= 1;
            if (ok)
                obj.uvs.push_back({float(c[0]), float(c[1])});
        } else if (words[0] == "f") {
            v.clear();
            t.clear();
            // A face of n corners has n + 1 words and yields n - 2 triangles, so adding the word
            // count bounds the new total from above: a quad counts 5 for its 2 triangles.
            ok = words.size() >= 4 && obj.triangles.size() + words.size() < kMaxTexturedObjElements;
            for (std::size_t k = 1; ok && k < words.size(); ++k) {
                const std::string& w = words[k];
                const std::size_t slash = w.find('/');
                std::uint32_t vi = 0, ti = 0;
                ok = parseIndex(w.substr(0, slash), obj.positions.size(), vi);
                if (ok && slash != std::string::npos) {
                    const std::size_t second = w.find('/', slash + 1);
                    // For "7/3/9" the length is 1 and the word is "3"; for "7/3" it runs to the
                    // end of the word; "7//9" gives an empty word, which parseIndex refuses.
                    const std::size_t length = second == std::string::npos ? std::string::npos : second - slash - 1;
                    ok = parseIndex(w.substr(slash + 1, length), obj.uvs.size(), ti);
                    faceUvs = true;
                } else {
                    plainFaces = true;
                }
                v.push_back(vi);
                t.push_back(ti);
            }
            // Corners 0 1 2 3 become 0 1 2 and 0 2 3. Both lists grow together, so uvTriangles
            // matches triangles one to one.
            for (std::size_t k = 2; ok && k < v.size(); ++k) {
                obj.triangles.push_back({{v[0], v[k - 1], v[k]}});
                obj.uvTriangles.push_back({{t[0], t[k - 1], t[k]}});
            }
        }
        if (!ok || (faceUvs && plainFaces)) {
            if (badLine)
                *badLine = lineNumber;
            return E_INVALIDARG;
        }
    }
    if (obj.triangles.empty()) {
        if (badLine)
            *badLine = lineNumber;
        return E_INVALIDARG;
    }
    // Here the uv triangles hold only zeros and any vt lines went unused, so both lists are
    // dropped. Callers tell an untextured mesh by its empty uvs.
    if (!faceUvs) {
        obj.uvs.clear();
        obj.uvTriangles.clear();
    }
    return S_OK;
}

} // namespace vmprobe
