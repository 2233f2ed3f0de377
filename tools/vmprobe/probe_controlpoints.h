// The control-point probes: `template-export`.
#pragma once

namespace vmprobe {

int runTemplateExport(int argc, char** argv);

} // namespace vmprobe
