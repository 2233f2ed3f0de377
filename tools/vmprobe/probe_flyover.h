// The fly-over path probe.
#pragma once

namespace vmprobe {

int runFlyover(int argc, char** argv);

} // namespace vmprobe
