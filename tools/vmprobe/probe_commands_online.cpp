// The online checks: the HTTP and TLS client, the sensor query, the
// crash-report upload, the keys of remembered message-box answers and the
// stored settings they read.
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
    {"crash-upload",
     "usage: vmprobe crash-upload DUMP --note TEXT --answer yes|no [--set KEY=VALUE]...\n"
     "Runs the crash-report upload task for DUMP with TEXT (UTF-8, cut to 799 bytes at a whole\n"
     "character) as the crash-description dialog's note, on the processing queue of a context\n"
     "without a window, after storing each setting (the service in appCrashReportUrl, its Host line\n"
     "in appCrashReportHostLine, extra trusted certificates in appNetworkCaFile). Its questions are\n"
     "answered Yes or No, its save dialog cancels. Prints `message TITLE | TEXT` per question and\n"
     "last `result 0x...` (the upload's result). Exits 0 when the task ran, 1 when it could not be\n"
     "started, 2 on bad usage.\n",
     runCrashUpload},
    {"dsta-key",
     "usage: vmprobe dsta-key TEXT CAPTION\n"
     "Prints the registry key under which the \"Don't show again\" answer of the message box\n"
     "with TEXT and CAPTION (UTF-8) is stored: \"DSTA-\", 32 hexadecimal digits, \"-\" and the\n"
     "caption.\n",
     runDstaKey},
    {"settings-store",
     "usage: vmprobe settings-store --set KEY=VALUE...\n"
     "Loads the per-user settings store (an empty one when there is none), sets each KEY to\n"
     "the text VALUE, saves the store and prints `result 0x...`.\n",
     runSettingsStore},
    {"update-check",
     "usage: vmprobe update-check --answer update|no|close [--command] [--set KEY=VALUE]...\n"
     "Runs one update check (automatic, or as the check-for-updates command starts it) through\n"
     "its states on a headless context with the settings texts set, its boxes answered with the\n"
     "first button, the second or closed. Prints `state 0 result 0x... kind K installer NAME`,\n"
     "`message TITLE | TEXT` per box, `state 2 download 0x... verify 0x...`, `pending-installer\n"
     "PATH` (not opened), `quit-request MODE` per quit asked for (not carried out),\n"
     "`filteringButtonState V` and `result 0x...`. Exits 0 when the check ended without failure.\n",
     runUpdateCheck},
};
const std::size_t kOnlineCommandsCount = sizeof kOnlineCommands / sizeof kOnlineCommands[0];

} // namespace vmprobe
