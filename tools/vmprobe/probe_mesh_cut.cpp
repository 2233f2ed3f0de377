// mesh-cut and block-partition: the box crop and cut of a part mesh made
// from an OBJ file, and its kd block partition into sub-meshes. Both write
// their meshes as OBJ text with the groups, vertex records and triangle
// sources in comment lines.
#include "applications/core/geometry/box_split_tree.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/mesh/blocks/block_partition_iterator.h"
#include "applications/mesh/blocks/box_crop_cut.h"
#include "applications/mesh/blocks/part_mesh_arrays.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_mesh_stats.h"
#include "tools/vmprobe/probe_part_mesh_file.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// Accepts the text only if all of it is one finite number. from_chars does not take a leading '+',
// so that is stepped over first: "+1.5" gives 1.5, "1.5x" stops short of the end and fails, and
// "inf" parses but is refused as not finite. Empty text fails too.
bool parseFiniteFloat(const char* text, float* out)
{
    const char* end = text + std::strlen(text);
    if (text < end && *text == '+')
        ++text;
    const auto r = std::from_chars(text, end, *out);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(*out);
}

bool parseFiniteDouble(const char* text, double* out)
{
    const char* end = text + std::strlen(text);
    if (text < end && *text == '+')
        ++text;
    const auto r = std::from_chars(text, end, *out);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(*out);
}

// from_chars takes no sign for an unsigned type and reports overflow, so "-1", "+1" and
// "4294967296" all fail.
bool parseUnsigned(const char* text, std::uint32_t* out)
{
    const char* end = text + std::strlen(text);
    const auto r = std::from_chars(text, end, *out);
    return r.ec == std::errc() && r.ptr == end && text != end;
}

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format.
void appendLine(std::string& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendLine(std::string& s, const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full line would have had, so the append is clipped to the
    // 255 characters that are really in the buffer. A negative return appends nothing.
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n > 0)
        s.append(buffer, static_cast<std::size_t>(n < static_cast<int>(sizeof buffer) ? n : sizeof buffer - 1));
}

// The mesh as OBJ text: v, vt, f lines, then the groups, the vertex records
// and the triangle tags as comments.
bool writeMeshObj(const char* name, vm::ITaggedPartMesh* mesh, const vm::CutUvMap* uv)
{
    vm::MeshDescription d;
    HRESULT hr = vm::readPartMeshArrays(mesh, d);
    if (FAILED(hr)) {
        reportFailure("reading the mesh for", name, hr);
        return false;
    }
    // Texture coordinates are written only when the map has exactly one entry for each triangle of
    // this mesh. Otherwise the file gets plain faces and no vt lines.
    const bool withUv = uv && uv->triangles.size() == d.triangleTotal;
    std::string s;
    // Nine significant digits are enough to read a float back unchanged.
    for (std::uint32_t i = 0; i < d.vertexTotal; ++i)
        appendLine(s, "v %.9g %.9g %.9g\n", static_cast<double>(d.positions[i].x),
                   static_cast<double>(d.positions[i].y), static_cast<double>(d.positions[i].z));
    if (withUv)
        for (const vm::TextureUv& p : uv->uvs)
            appendLine(s, "vt %.9g %.9g\n", static_cast<double>(p.u), static_cast<double>(p.v));
    for (std::uint32_t t = 0; t < d.triangleTotal; ++t) {
        // Three consecutive indices make a triangle. OBJ counts from 1, so the corners 0, 1, 2 are
        // written as "f 1 2 3".
        const std::uint32_t* c = d.triangles + 3 * t;
        if (withUv) {
            const std::uint32_t* u = uv->triangles[t].uv;
            appendLine(s, "f %u/%u %u/%u %u/%u\n", c[0] + 1, u[0] + 1, c[1] + 1, u[1] + 1, c[2] + 1, u[2] + 1);
        } else {
            appendLine(s, "f %u %u %u\n", c[0] + 1, c[1] + 1, c[2] + 1);
        }
    }
    // The comment lines from here on keep counting from 0, unlike the faces: "# rec 0" belongs to
    // the vertex that the faces call 1.
    appendLine(s, "# groups %u %u %u %u %u\n", d.owned.count, d.shared.count, d.extra.count, d.ownTriangles.count,
               d.otherTriangles.count);
    for (std::uint32_t i = 0; i < d.vertexTotal; ++i)
        appendLine(s, "# rec %u %u %u %d\n", i, d.keys[i].space, d.keys[i].index, d.keys[i].value);
    // A mesh without tags prints -1 for each triangle. A tag with all bits set also prints as -1,
    // through the signed cast.
    for (std::uint32_t t = 0; t < d.triangleTotal; ++t)
        appendLine(s, "# src %u %d\n", t, d.triangleTags ? static_cast<std::int32_t>(d.triangleTags[t]) : -1);
    // The text is built completely in memory first, so a mesh that cannot be read leaves no
    // half-written file.
    hr = writeRawFile(name, s.data(), s.size());
    if (FAILED(hr)) {
        reportFailure("writing", name, hr);
        return false;
    }
    return true;
}

// `uv U V` lines, one per vertex.
bool readUvFile(const char* name, std::uint32_t expected, std::vector<vm::TextureUv>& uvs)
{
    std::string text;
    // At most 1 GiB (1 << 30 bytes) is accepted.
    if (!readBoundedText(name, text, std::uint64_t(1) << 30) || text.size() > (std::uint64_t(1) << 30)) {
        std::fprintf(stderr, "vmprobe: cannot read '%s'\n", name);
        return false;
    }
    std::size_t at = 0;
    while (at < text.size()) {
        // The last line may lack its newline; the end of the text then closes it, and at moves
        // past the end and stops the loop.
        std::size_t eol = text.find('\n', at);
        if (eol == std::string::npos)
            eol = text.size();
        const std::string line = text.substr(at, eol - at);
        at = eol + 1;
        char keyword[8] = {};
        float u = 0, v = 0;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        // %7s leaves room for the terminator in the 8 characters of keyword. The finite test is
        // needed because %f also reads nan and inf. Testing the count before the append refuses a
        // surplus line on the spot.
        if (std::sscanf(line.c_str(), "%7s %f %f", keyword, &u, &v) != 3 || std::strcmp(keyword, "uv") != 0 ||
            !std::isfinite(u) || !std::isfinite(v) || uvs.size() >= expected) {
            std::fprintf(stderr, "vmprobe: %s: malformed or extra uv line\n", name);
            return false;
        }
        uvs.push_back({u, v});
    }
    // Surplus lines were refused in the loop, so this catches a file with too few.
    if (uvs.size() != expected) {
        std::fprintf(stderr, "vmprobe: %s: %zu uv lines for %u vertices\n", name, uvs.size(), expected);
        return false;
    }
    return true;
}

} // namespace

// Returns 2 for wrong command words and 1 when a file or the mesh operation fails.
int runMeshCut(int argc, char** argv)
{
    if (argc < 4 || (std::strcmp(argv[1], "crop") != 0 && std::strcmp(argv[1], "cut") != 0)) {
        std::fputs("usage: vmprobe mesh-cut crop|cut MESH.obj OUT.obj --box X0 Y0 Z0 X1 Y1 Z1 [--rotation R00 .. R22]"
                   " [--label L] [--shared-from K] [--uv UV.txt]\n",
                   stderr);
        return 2;
    }
    const bool cut = std::strcmp(argv[1], "cut") == 0;
    const char* meshName = argv[2];
    const char* outName = argv[3];
    float box[6] = {};
    bool haveBox = false, haveRotation = false;
    vm::Matrix3 rotation{};
    // The identity, used by cut when no --rotation is given.
    rotation(0, 0) = rotation(1, 1) = rotation(2, 2) = 1.0;
    std::uint32_t label = 0, sharedFrom = 0xFFFFFFFFu;
    const char* uvName = nullptr;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        // Tests that six more words follow. If they do not, the option falls through to the last
        // branch and is reported as incomplete. With i = 4, argc must be at least 11.
        if (option == "--box" && i + 6 < argc) {
            for (int k = 0; k < 6; ++k)
                if (!parseFiniteFloat(argv[++i], &box[k])) {
                    std::fprintf(stderr, "vmprobe mesh-cut: bad --box value '%s'\n", argv[i]);
                    return 2;
                }
            haveBox = true;
        } else if (option == "--rotation" && i + 9 < argc) {
            // The nine values fill the matrix storage in the order they are given.
            for (int k = 0; k < 9; ++k)
                if (!parseFiniteDouble(argv[++i], &rotation.m[k])) {
                    std::fprintf(stderr, "vmprobe mesh-cut: bad --rotation value '%s'\n", argv[i]);
                    return 2;
                }
            haveRotation = true;
        } else if (option == "--label" && i + 1 < argc) {
            if (!parseUnsigned(argv[++i], &label)) {
                std::fprintf(stderr, "vmprobe mesh-cut: bad --label\n");
                return 2;
            }
        } else if (option == "--shared-from" && i + 1 < argc) {
            if (!parseUnsigned(argv[++i], &sharedFrom)) {
                std::fprintf(stderr, "vmprobe mesh-cut: bad --shared-from\n");
                return 2;
            }
        } else if (option == "--uv" && i + 1 < argc) {
            uvName = argv[++i];
        } else {
            std::fprintf(stderr, "vmprobe mesh-cut: unknown or incomplete option '%s'\n", argv[i]);
            return 2;
        }
    }
    // There is no default region, and an all-zero box must not be cut by accident.
    if (!haveBox) {
        std::fputs("vmprobe mesh-cut: --box is required\n", stderr);
        return 2;
    }
    ObjMesh obj;
    vm::Holder<vm::ITaggedPartMesh> source;
    if (!loadObjPartMesh("mesh-cut", meshName, sharedFrom, obj, source))
        return 1;
    const vm::Box region{{box[0], box[1], box[2], 1.0f}, {box[3], box[4], box[5], 1.0f}};

    std::vector<vm::TextureUv> uvs;
    // Borrows from uvs and obj, so both have to stay alive and unchanged until the crop has run.
    vm::CutUvInput uvInput;
    // Texture coordinates belong to crop only. With cut the file is not even opened and the output
    // has no vt lines.
    if (uvName && !cut) {
        // One coordinate is needed for each OBJ vertex, because the mesh's own triangles are used
        // below as the texture faces too.
        if (!readUvFile(uvName, static_cast<std::uint32_t>(obj.positions.size()), uvs))
            return 1;
        uvInput.uvCount = static_cast<std::uint32_t>(uvs.size());
        uvInput.uvs = uvs.data();
        // Hands the triangles over as a flat run of indices, three for each face.
        uvInput.faces = reinterpret_cast<const std::uint32_t*>(obj.triangles.data());
    }
    vm::Holder<vm::ITaggedPartMesh> result;
    vm::CutUvMap outUv;
    HRESULT hr;
    if (cut)
        // The cut always turns its frame; without --rotation the identity.
        hr = vm::cutPartMeshAlongBox(&rotation, region, source.get(), label, result.put(), nullptr);
    else
        hr = vm::cropPartMeshToBox(haveRotation ? &rotation : nullptr, region, source.get(),
                                   uvName ? &uvInput : nullptr, result.put(), uvName ? &outUv : nullptr);
    // Printed before the test, so a failed operation also leaves its code on the standard output.
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    if (FAILED(hr))
        return 1;
    vm::MeshDescription d;
    if (FAILED(vm::readPartMeshArrays(result.get(), d)))
        return 1;
    std::printf("mesh vertices %u triangles %u\n", d.vertexTotal, d.triangleTotal);
    return writeMeshObj(outName, result.get(), uvName && !cut ? &outUv : nullptr) ? 0 : 1;
}

// Reads all its inputs before the partition starts. Returns 2 for wrong command words, a count
// list of the wrong length among them, and 1 when a file or a later step fails.
int runBlockPartition(int argc, char** argv)
{
    if (argc < 5) {
        std::fputs("usage: vmprobe block-partition MESH.obj BOXES SRC PREFIX [--counts C0,C1,...]\n", stderr);
        return 2;
    }
    std::vector<std::uint32_t> counts;
    for (int i = 5; i < argc; ++i) {
        if (std::strcmp(argv[i], "--counts") == 0 && i + 1 < argc) {
            std::string list = argv[++i];
            std::size_t at = 0;
            // The test is <= so that an empty piece after a trailing comma is still looked at:
            // "1,2," yields "1", "2" and "", and the last is refused. For "4,5" the position ends
            // at 4, past the length 3, and the loop stops.
            while (at <= list.size()) {
                std::size_t comma = list.find(',', at);
                if (comma == std::string::npos)
                    comma = list.size();
                std::uint32_t value = 0;
                if (!parseUnsigned(list.substr(at, comma - at).c_str(), &value) || counts.size() > 1000000) {
                    std::fputs("vmprobe block-partition: bad --counts\n", stderr);
                    return 2;
                }
                counts.push_back(value);
                at = comma + 1;
            }
        } else {
            std::fprintf(stderr, "vmprobe block-partition: unknown option '%s'\n", argv[i]);
            return 2;
        }
    }
    ObjMesh obj;
    vm::Holder<vm::ITaggedPartMesh> source;
    if (!loadObjPartMesh("block-partition", argv[1], 0xFFFFFFFFu, obj, source))
        return 1;

    // Boxes: six finite numbers a line.
    std::string text;
    // At most 64 MiB (1 << 26 bytes) of box text.
    if (!readBoundedText(argv[2], text, std::uint64_t(1) << 26) || text.size() > (std::uint64_t(1) << 26)) {
        std::fprintf(stderr, "vmprobe block-partition: cannot read '%s'\n", argv[2]);
        return 1;
    }
    std::vector<vm::SplitBox> boxes;
    {
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t eol = text.find('\n', at);
            if (eol == std::string::npos)
                eol = text.size();
            std::string line = text.substr(at, eol - at);
            at = eol + 1;
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            // The line is a copy with its own terminator, so strtof, which skips newlines as
            // blanks, cannot run on into the next line and borrow its numbers.
            char* p = line.data();
            vm::SplitBox b{};
            float* slots[6] = {&b.min[0], &b.min[1], &b.min[2], &b.max[0], &b.max[1], &b.max[2]};
            bool ok = true;
            for (float* slot : slots) {
                char* end = nullptr;
                *slot = std::strtof(p, &end);
                // end == p means no number was found. ok stays false from then on, while the
                // remaining slots are still tried.
                ok = ok && end != p && std::isfinite(*slot);
                p = end;
            }
            // Only blanks may follow the sixth number, so a seventh makes the line malformed.
            while (ok && *p)
                ok = std::strchr(" \t\r", *p++) != nullptr;
            // Each side must have a positive extent: "0 0 0 1 1 0" is refused because 0 < 0 fails
            // on the third axis.
            if (!ok || !(b.min[0] < b.max[0] && b.min[1] < b.max[1] && b.min[2] < b.max[2])) {
                std::fprintf(stderr, "vmprobe block-partition: %s: malformed box line\n", argv[2]);
                return 1;
            }
            b.min[3] = b.max[3] = 1.0f;
            boxes.push_back(b);
        }
    }
    if (boxes.empty() || boxes.size() > 65536) {
        std::fprintf(stderr, "vmprobe block-partition: %s: no boxes or too many\n", argv[2]);
        return 1;
    }
    if (!counts.empty() && counts.size() != boxes.size()) {
        std::fputs("vmprobe block-partition: one count per box\n", stderr);
        return 2;
    }
    // Without --counts each box gets the count 0. The iterator takes one entry for each box either
    // way.
    counts.resize(boxes.size(), 0);

    // Sources: one integer a face.
    text.clear();
    if (!readBoundedText(argv[3], text, std::uint64_t(1) << 30) || text.size() > (std::uint64_t(1) << 30)) {
        std::fprintf(stderr, "vmprobe block-partition: cannot read '%s'\n", argv[3]);
        return 1;
    }
    vm::MeshDescription d;
    if (FAILED(vm::readPartMeshArrays(source.get(), d)))
        return 1;
    // The description points into the mesh, so writing through it changes the tags of source
    // itself, which the iterator gets further down.
    std::uint32_t* tags = const_cast<std::uint32_t*>(d.triangleTags);
    {
        const char* p = text.c_str();
        std::uint64_t n = 0;
        // Numbers may be separated by any blanks; the line structure is not checked.
        for (;;) {
            while (*p && std::strchr(" \t\r\n", *p))
                ++p;
            if (!*p)
                break;
            char* end = nullptr;
            const long long value = std::strtoll(p, &end, 10);
            // "3.5" is refused because the parse stops at the point, and a number too large for
            // long long is clamped by strtoll and fails the range. The test against triangleTotal
            // comes before the write, so a surplus number cannot run past the tags.
            if (end == p || (*end && !std::strchr(" \t\r\n", *end)) || value < -1 || value > 0xFFFFFFFEll ||
                n >= d.triangleTotal) {
                std::fprintf(stderr, "vmprobe block-partition: %s: bad or extra source index\n", argv[3]);
                return 1;
            }
            // -1 in the file marks a face without a source.
            tags[n++] = value < 0 ? vm::kNoTag : static_cast<std::uint32_t>(value);
            p = end;
        }
        if (n != d.triangleTotal) {
            std::fprintf(stderr, "vmprobe block-partition: %s: %" PRIu64 " sources for %u faces\n", argv[3], n,
                         d.triangleTotal);
            return 1;
        }
    }

    vm::BoxSplitTree tree;
    tree.boxCount = static_cast<std::uint32_t>(boxes.size());
    // The tree works on the boxes in place, so the vector must not change from here on.
    tree.boxes = boxes.data();
    std::vector<vm::KdNode> nodes;
    vm::Box rootCell{};
    std::int32_t root = ~0;
    // A single box needs no splitting: the node list stays empty, root keeps its initial ~0 and
    // the box itself is the root cell.
    if (boxes.size() == 1) {
        rootCell = {{boxes[0].min[0], boxes[0].min[1], boxes[0].min[2], 1.0f},
                    {boxes[0].max[0], boxes[0].max[1], boxes[0].max[2], 1.0f}};
    } else {
        const HRESULT hr = vm::buildBoxSplitTree(tree);
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe block-partition: the box tree failed (0x%08X)\n", static_cast<unsigned>(hr));
            return 1;
        }
        // Copied in the same order, so root and the below and above links keep their meaning in
        // the new array.
        for (const vm::BoxSplitNode& n : tree.nodes)
            nodes.push_back({n.axis, n.split, n.below, n.above});
        root = tree.root;
        rootCell = {{tree.boundsMin[0], tree.boundsMin[1], tree.boundsMin[2], 1.0f},
                    {tree.boundsMax[0], tree.boundsMax[1], tree.boundsMax[2], 1.0f}};
    }

    vm::Holder<vm::IBlockIterator> blocks;
    HRESULT hr = vm::createBlockPartitionIterator(blocks.put(), static_cast<std::uint32_t>(boxes.size()), counts.data(),
                                                  static_cast<std::uint32_t>(nodes.size()), nodes.data(), root,
                                                  &rootCell, source.get());
    if (FAILED(hr)) {
        std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    for (;;) {
        std::uint32_t index = 0, recordCount = 0;
        vm::Box cell{}, cellB{};
        const vm::ImageWindowRecord* records = nullptr;
        vm::Holder<vm::ITaggedPartMesh> sub;
        hr = blocks->Next(&index, &cell, &cellB, sub.put(), &recordCount, &records);
        // S_FALSE ends the blocks. It is a success code, so the FAILED test below would not catch
        // it and the loop would carry on without a mesh.
        if (hr == S_FALSE)
            break;
        if (FAILED(hr)) {
            std::printf("block %u result 0x%08X\n", index, static_cast<unsigned>(hr));
            return 1;
        }
        vm::MeshDescription s;
        if (FAILED(vm::readPartMeshArrays(sub.get(), s)))
            return 1;
        std::printf("block %u cell %.9g %.9g %.9g %.9g %.9g %.9g faces %u groups %u %u %u\n", index,
                    static_cast<double>(cell.min.x), static_cast<double>(cell.min.y), static_cast<double>(cell.min.z),
                    static_cast<double>(cell.max.x), static_cast<double>(cell.max.y), static_cast<double>(cell.max.z),
                    s.triangleTotal, s.owned.count, s.shared.count, s.extra.count);
        // The number is the index the iterator reports: prefix "out" and block 3 give out_3.obj.
        const std::string name = std::string(argv[4]) + "_" + std::to_string(index) + ".obj";
        if (!writeMeshObj(name.c_str(), sub.get(), nullptr))
            return 1;
    }
    // Printed only after the last block was written, so a reader of the output can tell a complete
    // run from one that stopped midway.
    std::printf("end\n");
    return 0;
}

} // namespace vmprobe
