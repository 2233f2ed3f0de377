// The probes of camera imports and their neighbours: a project's
// components, cameras, points and control points after the program's open
// dispatch and component imports, the classification of dropped files and
// the image list export.
#pragma once

namespace vmprobe {

int runProjectCameras(int argc, char** argv);
int runDropClassify(int argc, char** argv);
int runImageListExport(int argc, char** argv);

} // namespace vmprobe
