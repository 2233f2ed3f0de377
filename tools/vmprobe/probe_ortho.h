// What the ortho probes share: a projection loaded from a fixture folder
// (projection.dat and its cache folder) or from an ortho document of a
// project file (the first, or the one named), kept alive with what it
// reads from.
#pragma once

#include "applications/document/ortho/ortho_projection.h"
#include "tools/vmprobe/probe_project_session.h"

#include <memory>
#include <string>

namespace vmprobe {

struct LoadedOrtho {
    vm::Holder<vm::IFileDiskCache> cache;
    std::unique_ptr<ProjectSession> session;
    vm::Holder<vm::IOrthoProjection> projection;
    // Set when the project has no ortho document of the name asked for.
    bool unknownDocument = false;
    ~LoadedOrtho();
};

// SOURCE is a folder written by `ortho-fixture` or a project file. With
// `documentName` (a project file only) the first ortho document of that
// name is read instead of the first one; none of that name: E_FAIL with
// `unknownDocument` set.
HRESULT loadOrthoSource(const std::string& source, LoadedOrtho& out, const std::string* documentName = nullptr);
// A fixture folder's projection read against `cache`.
HRESULT loadFixtureProjection(const std::string& folder, vm::IFileDiskCache* cache, vm::IOrthoProjection** out);
HRESULT openFixtureCache(const std::string& folder, vm::IFileDiskCache** out);

} // namespace vmprobe
