// What the ortho probes share: a projection loaded from a fixture folder
// (projection.dat and its cache folder) or from the first ortho document of
// a project file, kept alive with what it reads from.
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
    ~LoadedOrtho();
};

// SOURCE is a folder written by `ortho-fixture` or a project file.
HRESULT loadOrthoSource(const std::string& source, LoadedOrtho& out);
// A fixture folder's projection read against `cache`.
HRESULT loadFixtureProjection(const std::string& folder, vm::IFileDiskCache* cache, vm::IOrthoProjection** out);
HRESULT openFixtureCache(const std::string& folder, vm::IFileDiskCache** out);

} // namespace vmprobe
