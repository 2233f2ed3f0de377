// uv-map: the UV map object of a UV file written as its stream block.
#include "applications/texturing/texels/uv_map.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

constexpr std::uint64_t kMaxProbeUvPoints = 1u << 26;

// `uv U V` lines, then `tri A B C` lines; every index below the point count.
bool readUvFile(const char* path, std::vector<vm::UvPoint>& points, std::vector<vm::UvTriangle>& triangles)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind) || kind[0] == '#')
            continue;
        std::string a, b, c, extra;
        if (kind == "uv" && !triangles.empty()) {
            std::fprintf(stderr, "%s:%zu: uv after tri\n", path, number);
            return false;
        }
        if (kind == "uv") {
            double u = 0;
            double v = 0;
            if (!(words >> a >> b) || (words >> extra) || !parseFiniteNumber(a.c_str(), u) ||
                !parseFiniteNumber(b.c_str(), v) || points.size() >= kMaxProbeUvPoints) {
                std::fprintf(stderr, "%s:%zu: bad uv line\n", path, number);
                return false;
            }
            points.push_back({static_cast<float>(u), static_cast<float>(v)});
        } else if (kind == "tri") {
            std::uint64_t i[3] = {};
            if (!(words >> a >> b >> c) || (words >> extra) || !parseDecimalCount(a.c_str(), UINT32_MAX, &i[0]) ||
                !parseDecimalCount(b.c_str(), UINT32_MAX, &i[1]) || !parseDecimalCount(c.c_str(), UINT32_MAX, &i[2]) ||
                triangles.size() >= kMaxProbeUvPoints) {
                std::fprintf(stderr, "%s:%zu: bad tri line\n", path, number);
                return false;
            }
            for (const std::uint64_t index : i) {
                if (index >= points.size()) {
                    std::fprintf(stderr, "%s:%zu: uv index %llu out of range\n", path, number,
                                 static_cast<unsigned long long>(index));
                    return false;
                }
            }
            triangles.push_back({{static_cast<std::uint32_t>(i[0]), static_cast<std::uint32_t>(i[1]),
                                  static_cast<std::uint32_t>(i[2])}});
        } else {
            std::fprintf(stderr, "%s:%zu: unknown line\n", path, number);
            return false;
        }
    }
    return true;
}

HRESULT makeUvMap(const std::vector<vm::UvPoint>& points, const std::vector<vm::UvTriangle>& triangles,
                  vm::IUvMap** out)
{
    vm::Holder<vm::IUvMap> map;
    VM_RETURN_IF_FAILED(vm::createUvMap(map.put(), points.size(), triangles.size()));
    vm::UvPoint* p = nullptr;
    vm::UvTriangle* t = nullptr;
    map->GetUvPoints(nullptr, &p);
    map->GetUvTriangles(nullptr, &t);
    if (!points.empty())
        std::copy(points.begin(), points.end(), p);
    if (!triangles.empty())
        std::copy(triangles.begin(), triangles.end(), t);
    *out = map.detach();
    return S_OK;
}

} // namespace

int runUvMap(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vmprobe uv-map UV.txt OUT\n");
        return 2;
    }
    std::vector<vm::UvPoint> points;
    std::vector<vm::UvTriangle> triangles;
    if (!readUvFile(argv[1], points, triangles))
        return 1;
    vm::Holder<vm::IUvMap> map;
    HRESULT hr = makeUvMap(points, triangles, map.put());
    if (SUCCEEDED(hr))
        hr = writeFileSafely(argv[2], [&](IStream* stream) { return map->WriteUvMap(stream); });
    std::printf("uv-map points %zu triangles %zu bytes %llu r=0x%08X\n", points.size(), triangles.size(),
                static_cast<unsigned long long>(map ? map->GetByteSize() : 0), static_cast<std::uint32_t>(hr));
    return FAILED(hr) ? 1 : 0;
}

} // namespace vmprobe
