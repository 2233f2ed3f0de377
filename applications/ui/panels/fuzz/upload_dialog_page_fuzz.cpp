// Reads arbitrary bytes as what the upload dialog takes from its pages:
// the five fields of the relay's OAuth reply (split at zero bytes) and the
// tags typed into the upload form.
#include "applications/ui/panels/model_upload_dialog.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 65536)
        return 0;
    std::vector<std::u16string> fields(1);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0)
            fields.emplace_back();
        else
            fields.back().push_back(unit);
    }
    std::size_t next = 0;
    vm::HostingLogin login;
    (void)vm::parseOAuthReply(
        [&](const char16_t*, std::u16string* out) -> HRESULT {
            if (next >= fields.size())
                return E_FAIL;
            *out = fields[next++];
            return S_OK;
        },
        login);
    for (const std::u16string& field : fields) {
        const std::u16string tags = vm::limitUploadTags(field, 47, 20);
        if (tags.size() > field.size())
            __builtin_trap();
    }
    return 0;
}
