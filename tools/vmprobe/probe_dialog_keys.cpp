// `vmprobe dsta-key` (the registry key of a "Don't show again" answer) and
// `vmprobe settings-store --set` (texts stored in the per-user settings).
#include "applications/app/context/message_boxes.h"
#include "applications/app/settings/settings_store.h"
#include "applications/core/properties/property_set.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace vmprobe {

int runDstaKey(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: vmprobe dsta-key TEXT CAPTION\n", stderr);
        return 2;
    }
    std::u16string key;
    // The converted texts are temporaries that live until the call has returned, which is long
    // enough for the pointers passed here.
    const HRESULT hr = vm::dontShowAgainKey(vm::utf8ToUtf16(argv[1]).c_str(), vm::utf8ToUtf16(argv[2]).c_str(), &key);
    if (FAILED(hr)) {
        std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("%s\n", vm::utf16ToUtf8(key).c_str());
    return 0;
}

int runSettingsStore(int argc, char** argv)
{
    if (argc < 3 || std::strcmp(argv[1], "--set") != 0) {
        std::fputs("usage: vmprobe settings-store --set KEY=VALUE...\n", stderr);
        return 2;
    }
    // Every argument is checked before the store is loaded, so one malformed pair leaves the
    // settings untouched. An empty key is refused, an empty value is accepted.
    for (int i = 2; i < argc; ++i)
        if (!std::strchr(argv[i], '=') || argv[i][0] == '=') {
            std::fputs("usage: vmprobe settings-store --set KEY=VALUE...\n", stderr);
            return 2;
        }
    using namespace vm;
    Holder<IPropertySet> store;
    HRESULT hr = loadUserSettingsStore(store.put());
    // If the stored settings cannot be loaded, the run goes on with a new, empty set.
    if (FAILED(hr))
        hr = createPropertySet(store.put());
    for (int i = 2; i < argc && SUCCEEDED(hr); ++i) {
        // The split is at the first '=', so "a=b=c" stores "b=c" under "a". The check above
        // guarantees that there is one.
        const char* eq = std::strchr(argv[i], '=');
        const std::u16string key = utf8ToUtf16(std::string(argv[i], static_cast<std::size_t>(eq - argv[i])));
        hr = setSettingsStoreText(store.get(), key.c_str(), utf8ToUtf16(eq + 1).c_str());
    }
    // Saving waits until all texts are set; a failure halfway writes nothing back.
    if (SUCCEEDED(hr))
        hr = saveUserSettingsStore(store.get());
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return FAILED(hr) ? 1 : 0;
}

} // namespace vmprobe
