// The online checks: the HTTP and TLS client.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

const ProbeCommand kOnlineCommands[] = {
    {"http",
     "usage: vmprobe http post|get URL [--host-line HOST] [--field NAME=VALUE]... [--wide-field NAME=VALUE]...\n"
     "       [--file NAME=FILENAME=PATH]... [--ca PEM] [--timeout MS] [--checked] [--out FILE]\n"
     "Makes the HTTP client of the URL's scheme (http: plain, https: TLS trusting the system's\n"
     "certificates and those of PEM) for its host and port, connects within MS (default 10000)\n"
     "and prints `connect 0x...`. post adds the parts in the order given (text fields, UTF-16\n"
     "fields sent as UTF-8, files read from PATH) and posts them to the URL's path with HOST\n"
     "(default: the URL's host[:port]) on the Host line, then reads the reply into 16 MiB\n"
     "(readReplyChecked with --checked); get sends a GET and reads the reply's body to its end.\n"
     "Prints `status N`, `content-length N` (length framing), `body HEX` (or writes FILE) and\n"
     "last `result 0x...`; the first failure ends the run. Exits 0 on success, 1 on a failure,\n"
     "2 on bad usage.\n",
     runHttp},
    {"sensor-query",
     "usage: vmprobe sensor-query [--set KEY=VALUE]... MODEL...\n"
     "Runs the sensor-database query for the models on the background queue of a context without a\n"
     "window, after storing each setting (true/false and 32-bit numbers typed, else text; the service\n"
     "in appSensorServiceUrl, extra trusted certificates in appNetworkCaFile). The apply task prints\n"
     "`apply result R validInputs V format F message M version X` and succeeds; then each\n"
     "notification as `notification kind=K title=\"...\" text=\"...\" button=\"...\"` and last\n"
     "`result 0x...`. Exits 0 when the query ran, 1 when it could not be made, 2 on bad usage.\n",
     runSensorQuery},
};
const std::size_t kOnlineCommandsCount = sizeof kOnlineCommands / sizeof kOnlineCommands[0];

} // namespace vmprobe
