// The views of a RESULTS folder, as the depth-sample subcommands read them:
// every NAME.tbth in name order read as a depth result and held, with the
// raw pointers the sample objects take.
#pragma once

#include "applications/mvs/samples/depth_result.h"
#include "tools/vmprobe/probe_files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vmprobe {

struct DepthViews {
    std::vector<vm::Holder<vm::IDepthResult>> held;
    std::vector<vm::IDepthResult*> raw;
};

// Reads the views of `folder` into `views`; `attach(base, view)`, given the
// view's path without its extension, adds what goes with it and answers
// false (reported) to stop. False, reported under `command`, when the
// folder cannot be listed or a view cannot be read.
template <class Attach>
bool readDepthViews(const char* command, const char* folder, DepthViews& views, Attach&& attach)
{
    std::error_code error;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".tbth")
            names.push_back(entry.path().stem().string());
    }
    if (error) {
        std::fprintf(stderr, "vmprobe %s: cannot list '%s'\n", command, folder);
        return false;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string base = (std::filesystem::path(folder) / name).string();
        const std::string grid = base + ".tbth";
        vm::Holder<IStream> stream;
        if (!openForReading(grid.c_str(), stream))
            return false;
        vm::Holder<vm::IDepthResult> view;
        const HRESULT hr = vm::readDepthResult(view.put(), stream.get());
        if (FAILED(hr)) {
            reportFailure("reading", grid.c_str(), hr);
            return false;
        }
        if (!attach(base, view.get()))
            return false;
        views.raw.push_back(view.get());
        views.held.push_back(std::move(view));
    }
    return true;
}

} // namespace vmprobe
