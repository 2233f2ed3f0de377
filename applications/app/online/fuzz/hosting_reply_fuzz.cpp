// Reads arbitrary bytes as the hosting service's answers: the account
// reply, an upload's error detail and the model id of a success.
#include "applications/app/online/hosting_account.h"
#include "applications/app/online/model_upload.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > vm::kMaxAccountReplyBytes)
        return 0;
    vm::HostingAccountInfo info;
    (void)vm::parseAccountReply(data, size, info);
    std::u16string detail;
    const std::size_t replySize = size < vm::kMaxUploadReplyBytes ? size : vm::kMaxUploadReplyBytes;
    (void)vm::parseErrorDetail(reinterpret_cast<const char*>(data), replySize, detail);
    const std::string uid = vm::findModelUid(std::string_view(reinterpret_cast<const char*>(data), replySize));
    (void)vm::isSafeModelUid(uid);
    return 0;
}
