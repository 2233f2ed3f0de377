// The probes of camera imports and their neighbours: a project's
// components, cameras, points and control points after the program's open
// dispatch and component imports, the classification of dropped files and
// the image list export.
#pragma once

#include "tools/vmprobe/probe_context_run.h"

#include <functional>

namespace vmprobe {

// A windowless context with a new project, shut down with the session;
// the probes that open a project share it.
struct ProbeSession : HeadlessContext {
    bool begin(const char* probe)
    {
        if (!start(probe))
            return false;
        return SUCCEEDED(context->startNewProject());
    }
    ~ProbeSession()
    {
        if (context)
            (void)context->shutdownApplicationContext();
    }
    // Runs `body` on the processing thread with the other queues pumped.
    HRESULT onProcessing(std::function<HRESULT()> body);
};

// Opens FILE through the open dispatch; prints "open failed 0x..." on
// failure.
bool openThroughDispatch(ProbeSession& session, const char* file);

int runProjectCameras(int argc, char** argv);
int runDropClassify(int argc, char** argv);
int runImageListExport(int argc, char** argv);

} // namespace vmprobe
