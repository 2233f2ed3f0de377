// The upload dialog's pages and their buttons: the values each page is
// made from, the upload form and the API-token page read back, the
// account's limits with the size estimate, and the start of the upload.
//
// Page values by page (texts plain, lines split by '\n'):
// - 390, the upload form: modelTitle, description, tags, userName,
//   avatarURL (https only, else empty), warning (only when the estimate is
//   over the limit); maxTitleLength, maxDescLength, maxTagLength,
//   maxTagCount, width; showUserInfo, isProAccount, openInBrowser,
//   simplifyChecked, publishedChecked.
// - 393, the API token: token, maxTokenLength, buttonText; the flag
//   rememberAvailable (false: "idRemember" unticked and disabled).
// - 391, NotAllowed: title, text, timeToRedirect, width.
// - 338, SizeWarning and Error: title, text, btn1, btn2 (only when set);
//   check1State, backColor, leftBtnColor, width, maxHeight,
//   autoSizeHeight.
#include "applications/ui/panels/model_upload_dialog.h"

#include "applications/app/online/model_upload_fit.h"
#include "applications/app/online/model_upload_job.h"
#include "applications/app/online/upload_token_store.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/templates/message_template.h"
#include "platform/wide_text.h"

namespace vm {

namespace {

constexpr std::uint32_t kUploadModelTitle = 8200;
constexpr std::uint32_t kUploadErrorTitle = 8201;
constexpr std::uint32_t kUploadWarningTitle = 8202;
constexpr std::uint32_t kReduceLeadText = 8220;
constexpr std::uint32_t kTooLargeText = 8221;
constexpr std::uint32_t kPackageTooLargeText = 8222;
constexpr std::uint32_t kEstimateTooLargeText = 8223;
constexpr std::uint32_t kAccountLimitText = 8224;
constexpr std::uint32_t kRecommendedText = 8225;
constexpr std::uint32_t kNotAllowedText = 8226;
constexpr std::uint32_t kOkText = 6024;
constexpr std::uint32_t kCancelText = 6037;
constexpr std::uint32_t kContinueText = 6039;
constexpr std::uint32_t kNextText = 6042;
constexpr std::uint32_t kPageWidth = 600;
constexpr std::uint32_t kTokenLength = 32;
constexpr std::uint32_t kRedirectSeconds = 3;
constexpr std::uint32_t kBackColor = 0xFFFFFF;
constexpr std::uint32_t kLeftButtonColor = 0x008286;
constexpr double kBytesPerMB = 1048576.0;

std::u16string messageText(std::uint32_t id, const char16_t* fallback)
{
    char16_t buffer[1024];
    const char16_t* text = messageTextById(id, buffer);
    return text ? text : fallback;
}

UploadPageValue textValue(std::u16string text)
{
    UploadPageValue v;
    v.kind = UploadPageValue::Kind::Text;
    v.text = std::move(text);
    return v;
}

UploadPageValue numberValue(std::uint32_t number)
{
    UploadPageValue v;
    v.kind = UploadPageValue::Kind::Number;
    v.number = number;
    return v;
}

UploadPageValue flagValue(bool flag)
{
    UploadPageValue v;
    v.kind = UploadPageValue::Kind::Flag;
    v.flag = flag;
    return v;
}

bool isHttpsAddress(std::u16string_view address)
{
    constexpr std::u16string_view scheme = u"https://";
    if (address.size() <= scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char16_t c = address[i];
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != scheme[i])
            return false;
    }
    return true;
}

bool isTagSeparator(char16_t c) { return c == u' ' || c == u',' || c == u';'; }

HRESULT formatSize(std::uint32_t id, const char* name, double megabytes, std::u16string* out)
{
    constexpr auto kDouble = static_cast<std::uint32_t>(TemplateValueType::Double);
    StringHolder text;
    VM_RETURN_IF_FAILED(formatMessageById(text, id, 1, name, kDouble, &megabytes));
    *out = stringText(text) ? stringText(text) : u"";
    return S_OK;
}

} // namespace

std::u16string limitUploadTags(std::u16string_view tags, std::uint32_t maxLength, std::uint32_t maxCount)
{
    std::vector<std::u16string_view> kept;
    bool cut = false;
    std::size_t at = 0;
    while (at < tags.size()) {
        while (at < tags.size() && isTagSeparator(tags[at]))
            ++at;
        const std::size_t start = at;
        while (at < tags.size() && !isTagSeparator(tags[at]))
            ++at;
        if (at == start)
            break;
        std::u16string_view tag = tags.substr(start, at - start);
        if (tag.size() > maxLength) {
            tag = tag.substr(0, maxLength);
            cut = true;
        }
        if (kept.size() >= maxCount) {
            cut = true;
            break;
        }
        kept.push_back(tag);
    }
    if (!cut)
        return std::u16string(tags);
    std::u16string out;
    for (const std::u16string_view tag : kept) {
        if (!out.empty())
            out += u' ';
        out += tag;
    }
    return out;
}

HRESULT ModelUploadDialog::uploadFormValues(UploadPageValues* out)
{
    const UploadFieldLimits fields;
    const std::u16string title = !info.title.empty() ? info.title
                                                     : (services_.defaultTitle
                                                            ? services_.defaultTitle()
                                                            : defaultModelTitle(static_cast<const char16_t*>(nullptr)));
    if (info.description.empty() && services_.defaultDescription)
        info.description = services_.defaultDescription();
    UploadPageValues& v = *out;
    v[u"modelTitle"] = textValue(title);
    v[u"description"] = textValue(info.description);
    v[u"tags"] = textValue(info.tags);
    v[u"userName"] = textValue(account.displayName);
    v[u"avatarURL"] = textValue(isHttpsAddress(account.avatarUrl) ? account.avatarUrl : std::u16string());
    v[u"maxTitleLength"] = numberValue(fields.maxTitleLength);
    v[u"maxDescLength"] = numberValue(fields.maxDescLength);
    v[u"maxTagLength"] = numberValue(fields.maxTagLength);
    v[u"maxTagCount"] = numberValue(fields.maxTagCount);
    v[u"width"] = numberValue(kPageWidth);
    v[u"showUserInfo"] = flagValue(!oldBrowser_);
    v[u"isProAccount"] = flagValue(account.accountType != 0);
    v[u"openInBrowser"] = flagValue(readSetting(kUploadOpenInBrowserSetting, 1) == 1);
    v[u"simplifyChecked"] = flagValue(readSetting(kUploadFitToLimitsSetting, 1) == 1);
    v[u"publishedChecked"] = flagValue(readSetting(kUploadPublishSetting, 0) == 1);
    if (fitFlags & kUploadFitEstimateTooLarge)
        v[u"warning"] = textValue(
            messageText(kRecommendedText, u"Recommended, the estimated size exceeds the account limits"));
    return S_OK;
}

UploadPageValues ModelUploadDialog::apiTokenValues() const
{
    std::u16string token;
    if (secrets_)
        (void)readRememberedUploadToken(secrets_.get(), &token);
    UploadPageValues v;
    v[u"token"] = textValue(std::move(token));
    v[u"maxTokenLength"] = numberValue(kTokenLength);
    v[u"buttonText"] = textValue(messageText(kNextText, u"&Next"));
    v[u"rememberAvailable"] = flagValue(canRememberToken());
    return v;
}

UploadPageValues ModelUploadDialog::notAllowedValues() const
{
    UploadPageValues v;
    v[u"title"] = textValue(messageText(kUploadModelTitle, u"Upload Model"));
    v[u"text"] = textValue(messageText(kNotAllowedText, u"You are not allowed to access this page."));
    v[u"timeToRedirect"] = numberValue(kRedirectSeconds);
    v[u"width"] = numberValue(kPageWidth);
    return v;
}

UploadPageValues ModelUploadDialog::messageValues(std::int32_t state) const
{
    UploadPageValues v;
    if (state == kUploadPageSizeWarning) {
        std::u16string text;
        (void)formatSizeWarning(&text);
        v[u"title"] = textValue(messageText(kUploadWarningTitle, u"Upload Model Warning"));
        v[u"text"] = textValue(std::move(text));
        v[u"btn1"] = textValue(messageText(kContinueText, u"Co&ntinue"));
        v[u"btn2"] = textValue(messageText(kCancelText, u"&Cancel"));
    } else {
        const std::uint32_t id = errorMessageId_ ? errorMessageId_ : kUploadUnexpectedErrorText;
        std::u16string text = messageText(id, u"Unexpected Error");
        if (!errorDetail_.empty())
            text += u"\n\n" + errorDetail_;
        v[u"title"] = textValue(messageText(kUploadErrorTitle, u"Upload Model Error"));
        v[u"text"] = textValue(std::move(text));
        v[u"btn1"] = textValue(messageText(kOkText, u"&Ok"));
    }
    v[u"check1State"] = flagValue(false);
    v[u"backColor"] = numberValue(kBackColor);
    v[u"leftBtnColor"] = numberValue(kLeftButtonColor);
    v[u"width"] = numberValue(kPageWidth);
    v[u"maxHeight"] = messageMaxHeight(window_ ? window_->mainClientHeight() : 0);
    v[u"autoSizeHeight"] = flagValue(false);
    return v;
}

UploadPageValue messageMaxHeight(std::int32_t clientHeight)
{
    return numberValue(clientHeight >= 140 ? static_cast<std::uint32_t>(clientHeight - 100) : 40u);
}

HRESULT ModelUploadDialog::formatSizeWarning(std::u16string* out) const
{
    if (!out)
        return E_POINTER;
    return answerOutOfMemory([&]() -> HRESULT {
        std::u16string size;
        if (packageSize_ != 0)
            VM_RETURN_IF_FAILED(
                formatSize(kPackageTooLargeText, "filesize", double(packageSize_) / kBytesPerMB, &size));
        else if (estimatedSize_ != 0)
            VM_RETURN_IF_FAILED(
                formatSize(kEstimateTooLargeText, "filesize", double(estimatedSize_) / kBytesPerMB, &size));
        else
            size = messageText(kTooLargeText, u"The file size is too large.");
        const std::u16string lead = messageText(kReduceLeadText,
                                                u"We need to reduce your model quality to proceed to upload.");
        std::u16string limit;
        if (SUCCEEDED(formatSize(kAccountLimitText, "limit", double(limits.sizeLimit) / kBytesPerMB, &limit)))
            *out = size + limit + u"\n" + lead;
        else
            *out = size + u"\n" + lead;
        return S_OK;
    });
}

HRESULT ModelUploadDialog::readFormCheckBox(const char16_t* id, const char16_t* setting, bool& flag)
{
    flag = false;
    std::u16string checked;
    if (!window_ || FAILED(window_->readPageElement(id, u"checked", &checked)))
        return S_FALSE; // a missing box leaves its setting alone
    flag = checked == u"1";
    if (services_.writeSetting)
        services_.writeSetting(setting, flag ? 1 : 0);
    return S_OK;
}

HRESULT ModelUploadDialog::readUploadForm()
{
    if (!window_)
        return E_UNEXPECTED;
    return answerOutOfMemory([&]() -> HRESULT {
        const UploadFieldLimits fields;
        std::u16string title, tags, description;
        VM_RETURN_IF_FAILED(window_->readPageElement(u"idTitle", u"value", &title));
        VM_RETURN_IF_FAILED(window_->readPageElement(u"idTags", u"value", &tags));
        VM_RETURN_IF_FAILED(window_->readPageElement(u"idDescription", u"innerText", &description));
        info.title = std::move(title);
        info.tags = limitUploadTags(tags, fields.maxTagLength, fields.maxTagCount);
        info.description = std::move(description);
        info.isPrivate = false;
        info.password.clear();
        std::u16string isPrivate, password;
        if (SUCCEEDED(window_->readPageElement(u"idPrivate", u"checked", &isPrivate)) && isPrivate == u"1") {
            info.isPrivate = true;
            (void)window_->readPageElement(u"idPassword", u"value", &info.password);
        } else if (account.accountType != 0 &&
                   SUCCEEDED(window_->readPageElement(u"idPassword", u"value", &password)) && !password.empty()) {
            // Without a private box, a password makes the model private.
            info.isPrivate = true;
            info.password = std::move(password);
        }
        (void)readFormCheckBox(u"idOpenAfterUpload", kUploadOpenInBrowserSetting, info.openAfterUpload);
        (void)readFormCheckBox(u"idSimplify", kUploadFitToLimitsSetting, info.fitToLimits);
        (void)readFormCheckBox(u"idPublish", kUploadPublishSetting, info.publish);
        return S_OK;
    });
}

HRESULT ModelUploadDialog::readApiTokenPage()
{
    if (!window_)
        return E_UNEXPECTED;
    return answerOutOfMemory([&]() -> HRESULT {
        std::u16string token;
        VM_RETURN_IF_FAILED(window_->readPageElement(u"idToken", u"value", &token));
        account.apiToken = std::move(token);
        std::u16string remember;
        if (!account.apiToken.empty() && canRememberToken() &&
            SUCCEEDED(window_->readPageElement(u"idRemember", u"checked", &remember)) && remember == u"1")
            (void)rememberUploadToken(secrets_.get(), account.apiToken);
        return S_OK;
    });
}

HRESULT ModelUploadDialog::loadUploadLimits()
{
    if (!model_)
        return E_UNEXPECTED;
    UploadLimits loaded = hostingAccountLimits(account.accountType);
    if (uploader_ && uploader_->sizeLimitOverride() != 0)
        loaded.sizeLimit = uploader_->sizeLimitOverride();
    const std::uint64_t tenth = model_->triangleCount() * 10 / 100;
    if (tenth < loaded.triangleLimit)
        loaded.triangleLimit = tenth;
    limits = loaded;
    fitFlags = computeFitFlags();
    return S_OK;
}

std::uint32_t ModelUploadDialog::computeFitFlags()
{
    std::uint32_t flags = 0;
    if (!model_)
        return flags;
    if (model_->triangleCount() > limits.triangleLimit)
        flags |= kUploadFitTooManyTriangles;
    if (model_->hasTexture()) {
        const ExportSizeEstimate estimate = model_->exportEstimate();
        if (estimate.textureCount > limits.textureCountLimit)
            flags |= kUploadFitTooManyTextures;
        if (std::uint64_t(estimate.textureCount) * estimate.textureSide > limits.textureExtentLimit)
            flags |= kUploadFitTexturesTooLarge;
    }
    estimatedSize_ = 0;
    std::uint64_t geometry = 0, texture = 0;
    if (SUCCEEDED(
            estimateModelExportSize(*model_, &geometry, &texture, kEstimateModelFactor, kEstimateTextureFactor))) {
        estimatedSize_ = geometry + texture;
        if (estimatedSize_ > limits.sizeLimit)
            flags |= kUploadFitEstimateTooLarge;
    }
    return flags;
}

HRESULT ModelUploadDialog::onApiTokenCommand(std::int64_t command)
{
    if (command == kUploadButtonReserved) {
        if (services_.webAddress.empty() || !services_.openInBrowser)
            return S_FALSE;
        const std::string address = utf16ToUtf8((services_.webAddress + u"/settings/password").c_str());
        return services_.openInBrowser(address.c_str());
    }
    if (command != 6)
        return E_NOTIMPL;
    // A token that cannot be one never leaves the page: nothing is kept
    // and nothing asked of the service.
    std::u16string typed;
    if (!window_ || FAILED(window_->readPageElement(u"idToken", u"value", &typed)) || !isWellFormedApiToken(typed)) {
        errorMessageId_ = kUploadApiTokenFailedText;
        return E_INVALIDARG;
    }
    account.accountType = 0;
    HRESULT hr = readApiTokenPage();
    if (SUCCEEDED(hr) && uploader_)
        uploader_->setApiToken(account.apiToken);
    if (SUCCEEDED(hr))
        hr = loadUploadLimits();
    if (SUCCEEDED(hr))
        hr = switchDialogState(kUploadPageForm);
    if (FAILED(hr))
        errorMessageId_ = kUploadApiTokenFailedText;
    return hr;
}

HRESULT ModelUploadDialog::onUploadFormCommand(std::int64_t command)
{
    if (command == kUploadButtonReserved)
        return startLogout();
    if (command != 6)
        return E_NOTIMPL;
    VM_RETURN_IF_FAILED(readUploadForm());
    if (info.fitToLimits) {
        (void)switchDialogState(kUploadPageClosed);
        return postModelJob((fitFlags & kUploadFitEstimateTooLarge) ? kUploadJobModeReduce : 0);
    }
    if (limits.sizeLimit * 2 >= estimatedSize_) {
        (void)switchDialogState(kUploadPageClosed);
        return postUploadTask();
    }
    return switchDialogState(kUploadPageSizeWarning);
}

HRESULT ModelUploadDialog::onSizeWarningCommand(std::int64_t command)
{
    (void)switchDialogState(kUploadPageClosed);
    if (command != 6)
        return S_OK;
    info.fitToLimits = true;
    return postModelJob(kUploadJobModeReduce);
}

} // namespace vm
