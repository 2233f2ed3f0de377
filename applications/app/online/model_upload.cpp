/*
 * Exports a model to a private temporary folder, packs it into a zip and posts that to the hosting
 * service. An upload settles the API token, reuses a package left by preparePackage or builds one,
 * sends it and cleans up. Building loops through export, zip and size check, and may simplify the
 * model between rounds. The steps share the paths in root_, modelFolder_ and packagePath_, and the
 * packed sizes in modelBytes_ and textureBytes_. A package carries a .tmp suffix until it is
 * complete; only then does it get its final name and become preparedPackage_.
 */
#include "applications/app/online/model_upload.h"

#include "applications/app/context/app_services.h"
#include "applications/core/files/folder_packer.h"
#include "applications/core/json/json_reader.h"
#include "applications/core/properties/template_value_type.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/templates/message_template.h"
#include "platform/desktop_open.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"

#include <cmath>
#include <cstdio>

namespace vm {

namespace {

constexpr char16_t kServiceName[] = u"Sketchfab";

void reportError(IProgressReportCallback* sink, HRESULT code, const char16_t* text)
{
    if (sink)
        (void)sink->ReportError(code, textArgument(text), nullptr);
}

// Looks the text up by id and uses the fallback when that fails or gives no text, so the sink is
// told of the error either way.
void reportMessage(IProgressReportCallback* sink, HRESULT code, std::uint32_t id, const char16_t* fallback)
{
    StringHolder text;
    if (SUCCEEDED(formatMessageById(text, id, 0)) && stringText(text))
        reportError(sink, code, stringText(text));
    else
        reportError(sink, code, fallback);
}

HRESULT streamSize(const std::u16string& path, std::uint64_t* size)
{
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createFileStream(stream.put(), path.c_str(), 0));
    STATSTG record{};
    // The flag 1 is STATFLAG_NONAME: Stat then allocates no name, and there is nothing to free
    // afterwards.
    VM_RETURN_IF_FAILED(stream->Stat(&record, 1));
    *size = record.cbSize;
    return S_OK;
}

// The plain value's text; null for other kinds and for non-text scalars
// (`isScalar` tells the two apart).
const char16_t* scalarTextOf(IJsonValue* value, bool* isScalar)
{
    *isScalar = false;
    if (!value || value->GetKind() != std::uint32_t(JsonKind::Scalar))
        return nullptr;
    Holder<IJsonScalar> scalar;
    if (FAILED(value->QueryInterface(IJsonScalar::IID_, reinterpret_cast<void**>(scalar.put()))))
        return nullptr;
    *isScalar = true;
    const PropertyValue* held = scalar->GetValue();
    if (!held || held->type != PropertyValueType::Text)
        return nullptr;
    const char16_t* text = stringText(held->text);
    return text ? text : u"";
}

// Appends nothing and fails when the value is not a text scalar; an empty text succeeds.
HRESULT appendScalarText(IJsonValue* value, std::u16string& out)
{
    bool isScalar = false;
    const char16_t* text = scalarTextOf(value, &isScalar);
    if (!text)
        return E_FAIL;
    out += text;
    return S_OK;
}

} // namespace

// The sizes are 250, 500 and 50 times 1048576 bytes. Type 0 and any unknown type get the smallest
// limits, so an account that could not be looked up is treated as a free one.
UploadLimits hostingAccountLimits(std::int32_t accountType)
{
    UploadLimits limits;
    switch (accountType) {
    case 1:
        limits.sizeLimit = 262144000;
        limits.triangleLimit = 10000000;
        break;
    case 2:
    case 3:
    case 4:
        limits.sizeLimit = 524288000;
        limits.triangleLimit = 15000000;
        break;
    default:
        limits.sizeLimit = 52428800;
        limits.triangleLimit = 1800000;
        break;
    }
    return limits;
}

// The limit counts UTF-16 units, so the UTF-8 result can be longer in bytes. With limit 48 and a
// surrogate pair at units 47 and 48, only the first 47 units are kept.
std::string toUtf8Field(std::u16string_view text, std::size_t limit)
{
    std::size_t n = text.size() < limit ? text.size() : limit;
    // A high surrogate as the last unit kept would split its pair.
    if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF && text[n] >= 0xDC00 &&
        text[n] <= 0xDFFF)
        --n;
    return utf16ToUtf8(text.substr(0, n));
}

// Turns both separators into blanks, as in "rock;old,grey" to "rock old grey".
std::u16string normaliseTags(std::u16string_view tags)
{
    std::u16string out(tags);
    for (char16_t& c : out)
        if (c == u';' || c == u',')
            c = u' ';
    return out;
}

// Letters and digits only, which also lets verifyApiToken put the token into a request path
// without escaping.
bool isWellFormedApiToken(std::u16string_view token)
{
    if (token.size() != 32)
        return false;
    for (char16_t c : token)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    return true;
}

// Answers S_OK with the text, S_FALSE when the object has no "detail", and a failure for anything
// unreadable. The texts are joined without a separator: {"detail":{"name":["Too
// long."],"tags":["Bad."]}} gives "Too long.Bad.". After the initial clear, out is written only on
// success.
HRESULT parseErrorDetail(const char* body, std::size_t size, std::u16string& out)
{
    out.clear();
    std::size_t at = 0;
    // Skips blanks, commas and colons before the value, so a body made up only of these counts as
    // empty.
    while (at < size && (body[at] == ' ' || body[at] == '\t' || body[at] == '\n' || body[at] == '\r' ||
                         body[at] == ',' || body[at] == ':'))
        ++at;
    if (at >= size)
        return E_INVALIDARG;
    JsonMemoryReader reader;
    initJsonMemoryReader(reader, body + at, size - at);
    Holder<IJsonValue> root;
    if (FAILED(readJsonValue(reader, root.put())) || !root || root->GetKind() != std::uint32_t(JsonKind::Object))
        return E_FAIL;
    Holder<IJsonObject> object;
    VM_RETURN_IF_FAILED(root->QueryInterface(IJsonObject::IID_, reinterpret_cast<void**>(object.put())));
    IJsonValue* detail = object->Get(u"detail");
    if (!detail)
        return S_FALSE;
    std::u16string text;
    if (detail->GetKind() == std::uint32_t(JsonKind::Scalar)) {
        VM_RETURN_IF_FAILED(appendScalarText(detail, text));
    } else if (detail->GetKind() == std::uint32_t(JsonKind::Object)) {
        Holder<IJsonObject> members;
        VM_RETURN_IF_FAILED(detail->QueryInterface(IJsonObject::IID_, reinterpret_cast<void**>(members.put())));
        JsonMemberCursor cursor;
        VM_RETURN_IF_FAILED(members->First(&cursor));
        for (; cursor != std::default_sentinel; ++cursor) {
            IJsonValue* member = cursor->value.get();
            if (!member)
                return E_FAIL;
            // Object members are read one level deep: a text is taken directly and an array gives
            // its scalar items, while a nested object is passed over. A scalar that is not text
            // fails the whole detail.
            if (member->GetKind() == std::uint32_t(JsonKind::Scalar)) {
                VM_RETURN_IF_FAILED(appendScalarText(member, text));
            } else if (member->GetKind() == std::uint32_t(JsonKind::Array)) {
                Holder<IJsonArray> items;
                VM_RETURN_IF_FAILED(member->QueryInterface(IJsonArray::IID_, reinterpret_cast<void**>(items.put())));
                for (std::uint64_t i = 0; i < items->GetCount(); ++i) {
                    IJsonValue* item = items->GetItem(i);
                    if (item && item->GetKind() == std::uint32_t(JsonKind::Scalar))
                        VM_RETURN_IF_FAILED(appendScalarText(item, text));
                }
            }
        }
    } else {
        return E_FAIL;
    }
    out = std::move(text);
    return S_OK;
}

// Searches the raw bytes instead of parsing, so only the exact spelling without blanks around the
// colon is found. If the closing quote is missing the rest of the reply is returned, which is why
// openModelPage checks the result before using it.
std::string findModelUid(std::string_view reply)
{
    constexpr std::string_view key = "\"uid\":\"";
    const std::size_t at = reply.find(key);
    if (at == std::string_view::npos)
        return {};
    const std::size_t from = at + key.size();
    const std::size_t end = reply.find('"', from);
    return std::string(reply.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
}

// The id becomes part of an address handed to the desktop, so slashes, dots, percent signs, blanks
// and quotes are all refused.
bool isSafeModelUid(std::string_view uid)
{
    if (uid.empty() || uid.size() > 64)
        return false;
    for (char c : uid)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-'))
            return false;
    return true;
}

std::u16string packageFileName(const GUID& id)
{
    char text[64];
    // The result takes 42 characters: 38 for the GUID in braces and 4 for ".zip". Equal ids always
    // give the same name, on which isPackageReusable relies.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}.zip", unsigned(id.Data1),
                  unsigned(id.Data2), unsigned(id.Data3), id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
                  id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return utf8ToUtf16(text);
}

HRESULT formatSizeMessage(std::uint64_t sizeLimit, std::uint64_t size, std::uint64_t modelBytes,
                          std::uint64_t textureBytes, StringHolder& out)
{
    const double limitMB = double(sizeLimit) / 1048576.0;
    const double fileSizeMB = double(size) / 1048576.0;
    constexpr auto kDouble = static_cast<std::uint32_t>(TemplateValueType::Double);
    // The split is shown only when both kinds were measured. The model share is whatever textures
    // do not take: 30 of 40 MB in textures gives 75 and 25 percent.
    if (modelBytes != 0 && textureBytes != 0) {
        const double texturePercent = size ? double(textureBytes) / double(size) * 100.0 : 0.0;
        const double modelPercent = 100.0 - texturePercent;
        return formatMessageById(out, kUploadTooLargeSplitText, 4, "limitMB", kDouble, &limitMB, "fileSizeMB", kDouble,
                                 &fileSizeMB, "texturePercent", kDouble, &texturePercent, "modelPercent", kDouble,
                                 &modelPercent);
    }
    return formatMessageById(out, kUploadTooLargeText, 2, "limitMB", kDouble, &limitMB, "fileSizeMB", kDouble,
                             &fileSizeMB);
}

std::u16string defaultModelTitle(const char16_t* projectName)
{
    std::u16string title;
    if (projectName && *projectName) {
        title = projectName;
    } else {
        char16_t buffer[1024];
        const char16_t* text = messageTextById(kDefaultModelTitleText, buffer);
        title = text ? text : u"Model";
    }
    // Only a first letter from a to z is raised, so "rock" becomes "Rock" and other scripts stay
    // unchanged.
    if (!title.empty() && title[0] >= u'a' && title[0] <= u'z')
        title[0] = char16_t(title[0] - 32);
    return title;
}

std::u16string defaultModelTitle(IProjectState* project)
{
    StringHolder name;
    if (project && SUCCEEDED(project->getProjectName(name.put())))
        return defaultModelTitle(stringText(name));
    // The cast picks the text overload; a bare nullptr would fit both overloads.
    return defaultModelTitle(static_cast<const char16_t*>(nullptr));
}

UploadSizeEstimate estimateModelUploadSize(std::uint64_t vertices, std::uint64_t triangles, std::uint64_t texturePixels)
{
    // Bytes of an OBJ vertex line with colour and of a face line, before
    // compression; a JPEG texture at about a byte per pixel.
    UploadSizeEstimate estimate;
    // For example, 1000 vertices and 2000 triangles give 96000 + 48000 = 144000 bytes.
    estimate.modelBytes = vertices * 96 + triangles * 24;
    estimate.textureBytes = texturePixels;
    return estimate;
}

// Scales the triangle count by the room left for the model. rm and rt are packed bytes per
// estimated byte, and 5 percent of the size limit is held back as a margin. With a limit of
// 52428800, 2000000 triangles, a packed model of 80000000 bytes and no textures, about 49807360
// bytes are allowed and the plan becomes about 1245184 triangles.
HRESULT planFitToLimits(UploadLimits& plan, float rm, float rt, const UploadSizeEstimate& estimate)
{
    const double em = double(rm) * double(estimate.modelBytes);
    // Written as a negated comparison so that NaN fails as well as zero.
    if (!(em > 0))
        return E_FAIL;
    const double allowed = 0.95 * double(plan.sizeLimit) - double(rt) * double(estimate.textureBytes);
    const double limit = std::trunc(double(plan.triangleLimit) * allowed / em);
    // Also catches a negative result, when the textures alone exceed the allowance, and NaN;
    // neither may reach the conversion to an unsigned integer.
    if (!(limit >= 4))
        return E_FAIL;
    plan.triangleLimit = std::uint64_t(limit);
    return S_OK;
}

ModelUploader::ModelUploader(HostingClients clients, std::string webAddress, HostingAccountService* account)
    : clients_(std::move(clients)), webAddress_(std::move(webAddress)), account_(account)
{
    opener_ = [](const char* address) { return openWithDesktop(DesktopVerb::Open, address, nullptr, nullptr); };
}

// Upload files do not outlive the uploader, even when preparePackage was never followed by an
// upload.
ModelUploader::~ModelUploader() { (void)cleanupUploadFiles(); }

const char16_t* ModelUploader::serviceName() { return kServiceName; }

std::uint64_t ModelUploader::sizeLimit() const
{
    // An override of 0 means none is set, and the account type then decides.
    return sizeLimitOverride_ ? sizeLimitOverride_ : hostingAccountLimits(accountType_).sizeLimit;
}

// Creates the private root and the model folder inside it once. Both members are set only after
// both folders exist, so a non-empty root_ means the pair is complete and later calls return at
// once.
HRESULT ModelUploader::ensureFolders(IProgressReportCallback* sink)
{
    if (!root_.empty())
        return S_OK;
    std::u16string parent = temporaryParent_;
    if (parent.empty())
        VM_RETURN_IF_FAILED(getTemporaryFolder(parent));
    std::u16string root;
    HRESULT hr = createPrivateFolder(parent.c_str(), u"Veldmark-upload-", root);
    std::u16string failed = parent;
    if (SUCCEEDED(hr)) {
        const std::u16string model = root + u"model/";
        hr = createFolders(model.c_str());
        if (SUCCEEDED(hr)) {
            root_ = root;
            modelFolder_ = model;
            return S_OK;
        }
        (void)removeEmptyFolder(root.c_str());
        // The message names the folder that could not be made: the parent when the private root
        // failed, the model folder when that did.
        failed = model;
    }
    StringHolder text;
    if (SUCCEEDED(formatMessageById(text, kUploadFolderText, 1, "dir",
                                    static_cast<std::uint32_t>(TemplateValueType::WideText), failed.c_str())))
        reportError(sink, hr, stringText(text));
    return hr;
}

// Tries every recorded file even after a failure, and a file already gone is no error. The list is
// emptied in any case, so a file that could not be deleted is not tried again from it.
HRESULT ModelUploader::clearModelFiles()
{
    HRESULT result = S_OK;
    for (const std::u16string& name : writtenFiles_) {
        const std::u16string path = modelFolder_ + name;
        const HRESULT hr = removeFileOrLink(path.c_str());
        if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) &&
            hr != HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
            result = E_FAIL;
    }
    writtenFiles_.clear();
    return result;
}

HRESULT ModelUploader::zipModelFolder(IProgressReportCallback* sink)
{
    modelBytes_ = 0;
    textureBytes_ = 0;
    std::vector<FolderEntry> entries;
    // Names are recorded before packing starts, so that clearModelFiles can still delete the files
    // when the packer fails.
    VM_RETURN_IF_FAILED(listFolder(modelFolder_.c_str(), entries));
    // The folder is this uploader's own: every entry in it came from the
    // export that just ran and is deleted with the rest; the packer takes
    // only its plain files and never reads a link.
    for (const FolderEntry& entry : entries) {
        if (!entry.isFolder)
            writtenFiles_.push_back(entry.name);
    }

    Holder<IStream> output;
    VM_RETURN_IF_FAILED(createFileStream(output.put(), packagePath_.c_str(), kFileStreamWrite | kFileStreamCreate));
    PackedSizeMap sizes;
    const HRESULT hr = packFolderToZip(modelFolder_.c_str(), output.get(), sink, &sizes);
    // "model" is tested first, so a name holding both words counts as model data. Files matching
    // neither are in the package but in neither sum.
    for (const auto& [name, bytes] : sizes) {
        if (name.find(u"model") != std::u16string::npos)
            modelBytes_ += bytes;
        else if (name.find(u"tex") != std::u16string::npos)
            textureBytes_ += bytes;
    }
    // The package file closes with its last reference.
    return hr;
}

void ModelUploader::reportPackageFailure(HRESULT code, IProgressReportCallback* sink)
{
    StringHolder text;
    if (SUCCEEDED(formatMessageById(text, kUploadCreateFileText, 1, "filename",
                                    static_cast<std::uint32_t>(TemplateValueType::WideText), packagePath_.c_str())))
        reportError(sink, code, stringText(text));
    else
        reportError(sink, code, u"Failed to create the file.");
}

HRESULT ModelUploader::exportAndZip(UploadModel& model, IProgressReportCallback* sink, float weight)
{
    VM_RETURN_IF_FAILED(ensureFolders(sink));
    // The previous round's files must go first, or they would be packed together with the new
    // export.
    VM_RETURN_IF_FAILED(clearModelFiles());
    if (sink)
        sink->BeginStage(kUploadExportStage, weight);
    HRESULT hr = model.writeObjFiles(modelFolder_, sink);
    if (sink)
        sink->EndStage(hr, nullptr);
    // The stage is ended with its result before returning, so each BeginStage has its EndStage on
    // failure too.
    VM_RETURN_IF_FAILED(hr);
    if (sink)
        sink->BeginStage(kUploadZipStage, weight);
    hr = zipModelFolder(sink);
    if (sink)
        sink->EndStage(hr, nullptr);
    if (FAILED(hr)) {
        // A half-written package is never left to be taken for a whole one.
        (void)removeFileOrLink(packagePath_.c_str());
        reportPackageFailure(hr, sink);
    }
    return hr;
}

// Derives the packing ratios from the last package, asks planFitToLimits for a triangle count and
// has the model simplified to it.
HRESULT ModelUploader::simplifyToFit(UploadModel& model, const std::u16string& title, IProgressReportCallback* sink,
                                     std::shared_ptr<UploadModel>* out)
{
    const UploadSizeEstimate estimate = estimateModelUploadSize(model.vertexCount(), model.triangleCount(),
                                                                model.texturePixels());
    // Multiplied by the estimate again in planFitToLimits, this gives back the measured size apart
    // from rounding, so the estimate's own error largely cancels. A zero estimate gives ratio 0
    // and avoids the division.
    const float rm = estimate.modelBytes ? float(double(modelBytes_) / double(estimate.modelBytes)) : 0.0f;
    const float rt = estimate.textureBytes ? float(double(textureBytes_) / double(estimate.textureBytes)) : 0.0f;
    UploadLimits plan;
    plan.triangleLimit = model.triangleCount();
    plan.sizeLimit = sizeLimit();
    VM_RETURN_IF_FAILED(planFitToLimits(plan, rm, rt, estimate));
    StringHolder name;
    // attempts_ is already raised by the caller, so the first simplified "Rock" is named "Rock
    // (Sketchfab) 2".
    VM_RETURN_IF_FAILED(formatString(name, u"%s (%s) %d", title.c_str(), kServiceName, attempts_ + 1));
    (void)model.simplify(plan.triangleLimit, stringText(name), sink, out);
    return S_OK;
}

// Repeats export and zip until the package is below the limit. With fitting there are at most two
// simplifications, hence three packages; without it, the first package that is too large ends the
// build.
HRESULT ModelUploader::buildPackage(UploadModel& model, bool fit, const std::u16string& title,
                                    IProgressReportCallback* sink)
{
    attempts_ = 0;
    // A single pass spends half its progress on the export and half on the zip; with fitting, each
    // stage gets a smaller share because more rounds may follow.
    const float weight = fit ? 1.0f / 6.0f : 0.5f;
    UploadModel* current = &model;
    for (;;) {
        VM_RETURN_IF_FAILED(exportAndZip(*current, sink, weight));
        std::uint64_t size = 0;
        if (FAILED(streamSize(packagePath_, &size)))
            return E_FAIL;
        if (size < sizeLimit())
            return S_OK;
        if (fit && attempts_ < 2) {
            ++attempts_;
            if (sink)
                sink->BeginStage(kUploadPackageStage, weight);
            std::shared_ptr<UploadModel> made;
            HRESULT hr = simplifyToFit(*current, title, sink, &made);
            if (SUCCEEDED(hr) && !made)
                hr = E_FAIL;
            if (FAILED(hr)) {
                if (sink)
                    sink->EndStage(hr, nullptr);
                return hr;
            }
            // Removed only now because the model just replaced was the source of the new one.
            // simplified_ also owns what current points to, so it must be kept while the loop
            // runs.
            if (simplified_)
                simplified_->remove();
            simplified_ = made;
            current = simplified_.get();
            if (sink)
                sink->EndStage(S_OK, nullptr);
            continue;
        }
        StringHolder text;
        if (SUCCEEDED(formatSizeMessage(sizeLimit(), size, modelBytes_, textureBytes_, text)))
            reportError(sink, E_FAIL, stringText(text));
        else
            reportError(sink, E_FAIL, u"The file is too large.");
        return E_FAIL;
    }
}

// Drops the suffix from a finished package, as in "{...}.zip.tmp" to "{...}.zip". A path without
// the suffix is left alone, and the length is tested first so that the subtraction cannot wrap.
HRESULT ModelUploader::finalizePackageName()
{
    constexpr std::u16string_view suffix = u".tmp";
    if (packagePath_.size() < suffix.size() ||
        std::u16string_view(packagePath_).substr(packagePath_.size() - suffix.size()) != suffix)
        return S_OK;
    const std::u16string final = packagePath_.substr(0, packagePath_.size() - suffix.size());
    // A fresh build always becomes the package, over any older file.
    VM_RETURN_IF_FAILED(moveFileWriteThrough(packagePath_.c_str(), final.c_str()));
    // The members change only after the move has succeeded; until then they still name the file
    // that exists.
    packagePath_ = final;
    preparedPackage_ = final;
    return S_OK;
}

// The file name is made from the model id, so a package prepared for another model does not match.
// The file is looked at again because it may have vanished, and because the limit may have changed
// with the account type.
bool ModelUploader::isPackageReusable(const GUID& id) const
{
    if (preparedPackage_.empty() || preparedPackage_ != root_ + packageFileName(id))
        return false;
    if (!isPlainFile(preparedPackage_.c_str()))
        return false;
    std::uint64_t size = 0;
    if (FAILED(streamSize(preparedPackage_, &size)))
        return false;
    return size <= sizeLimit();
}

// Builds the package ahead of an upload and answers its size. It neither simplifies nor compares
// with the limit; isPackageReusable does that comparison when the upload starts.
HRESULT ModelUploader::preparePackage(UploadModel& model, std::uint64_t* size, IProgressReportCallback* sink)
{
    if (!size)
        return E_POINTER;
    *size = 0;
    VM_RETURN_IF_FAILED(ensureFolders(sink));
    packageName_ = packageFileName(model.id());
    packagePath_ = root_ + packageName_ + u".tmp";
    // Forgotten before the build, so a failure cannot leave an older package marked as prepared.
    preparedPackage_.clear();
    VM_RETURN_IF_FAILED(exportAndZip(model, sink, 1.0f));
    VM_RETURN_IF_FAILED(finalizePackageName());
    (void)clearModelFiles();
    return streamSize(packagePath_, size);
}

// Any failure along the way counts as an invalid token. A malformed token is refused without a
// request; otherwise the service must answer 200 with a JSON object.
bool ModelUploader::verifyApiToken()
{
    if (!isWellFormedApiToken(apiToken_))
        return false;
    Holder<IHttpClient> client;
    if (FAILED(clients_.make(client.put(), nullptr)))
        return false;
    bool valid = false;
    if (SUCCEEDED(client->connect(kHostingTimeoutMs))) {
        const std::string path = "/v3/me?token=" + utf16ToUtf8(apiToken_);
        Holder<IHttpReplyReader> reply;
        if (SUCCEEDED(client->openGetReply(kHostingTimeoutMs, clients_.hostLine.c_str(), path.c_str(), reply.put())) &&
            reply->statusCode() == 200) {
            std::vector<char> body(kMaxUploadReplyBytes);
            std::size_t have = 0;
            HRESULT hr = S_OK;
            // Reads until the end of the reply or until the buffer is full; anything beyond that
            // is not read, and the JSON check sees only what fitted.
            while (have < body.size()) {
                std::uint32_t got = 0;
                hr = reply->Read(body.data() + have, std::uint32_t(body.size() - have), &got);
                if (FAILED(hr))
                    break;
                have += got;
                if (got == 0 || hr == S_FALSE)
                    break;
            }
            if (SUCCEEDED(hr)) {
                JsonMemoryReader reader;
                initJsonMemoryReader(reader, body.data(), have);
                Holder<IJsonValue> root;
                valid = SUCCEEDED(readJsonValue(reader, root.put())) && root &&
                        root->GetKind() == std::uint32_t(JsonKind::Object);
            }
        }
    }
    (void)client->disconnect();
    return valid;
}

// Runs the whole upload and leaves no package behind, whatever the result. Since cleanup forgets
// the prepared package, only one made by preparePackage since the last upload can be reused.
HRESULT ModelUploader::upload(UploadModel& model, const UploadInfo& info, IProgressReportCallback* sink)
{
    accountType_ = 0;
    HRESULT result = S_OK;
    HostingAccountInfo account;
    const HRESULT lookup = account_ ? account_->getAccountInfo(&account) : E_FAIL;
    if (SUCCEEDED(lookup)) {
        accountType_ = account.accountType;
        apiToken_ = account.apiToken;
    } else if (apiToken_.empty()) {
        reportMessage(sink, lookup, kUploadAuthorizationFailedText,
                      u"Authorization failed while obtaining the user data. Try to authorize again.");
        result = lookup;
    }
    if (!verifyApiToken()) {
        reportMessage(sink, E_FAIL, kUploadInvalidTokenText, u"Invalid Sketchfab API Token.");
        result = E_FAIL;
    }
    if (SUCCEEDED(result)) {
        const GUID id = model.id();
        float sendWeight = 1.0f;
        result = ensureFolders(sink);
        if (SUCCEEDED(result) && isPackageReusable(id)) {
            // packageName_ still holds the matching name from preparePackage, and postModel sends
            // it as the file name.
            packagePath_ = preparedPackage_;
        } else if (SUCCEEDED(result)) {
            packageName_ = packageFileName(id);
            packagePath_ = root_ + packageName_ + u".tmp";
            preparedPackage_.clear();
            if (sink)
                sink->BeginStage(kUploadPackageStage, 0.5f);
            result = buildPackage(model, info.fitToLimits, info.title, sink);
            if (sink)
                sink->EndStage(result, nullptr);
            // The build took the other half of the progress; a reused package leaves all of it to
            // sending.
            sendWeight = 0.5f;
            if (SUCCEEDED(result))
                result = finalizePackageName();
        }
        if (SUCCEEDED(result)) {
            if (sink)
                sink->BeginStage(kUploadSendStage, sendWeight);
            result = postModel(info, sink);
            if (sink)
                sink->EndStage(result, nullptr);
        }
    }
    // After a failure the simplified model is taken away again; after a success it stays.
    if (FAILED(result) && simplified_) {
        simplified_->remove();
        simplified_.reset();
    }
    (void)cleanupUploadFiles();
    return result;
}

// Adds the form fields, posts them and reads the answer. After the first failure the remaining
// steps are skipped, but the client is still disconnected.
HRESULT ModelUploader::postModel(const UploadInfo& info, IProgressReportCallback* sink)
{
    // Declared before the client so that the stream outlives the client it is handed to.
    Holder<IStream> package;
    VM_RETURN_IF_FAILED(createFileStream(package.put(), packagePath_.c_str(), 0));
    Holder<IHttpClient> client;
    VM_RETURN_IF_FAILED(clients_.make(client.put(), nullptr));
    HRESULT hr = client->connect(kHostingTimeoutMs);
    const std::string fileName = utf16ToUtf8(packageName_);
    const std::u16string tags = normaliseTags(info.tags) + u" Veldmark";
    if (SUCCEEDED(hr))
        hr = client->addTextField("token", utf16ToUtf8(apiToken_).c_str());
    if (SUCCEEDED(hr))
        hr = client->addFilePart("modelFile", fileName.c_str(), package.get());
    if (SUCCEEDED(hr))
        hr = client->addTextField("name", toUtf8Field(info.title, 48).c_str());
    if (SUCCEEDED(hr))
        hr = client->addTextField("description", toUtf8Field(info.description, 1024).c_str());
    if (SUCCEEDED(hr))
        hr = client->addTextField("tags", toUtf8Field(tags, 1024).c_str());
    if (SUCCEEDED(hr))
        hr = client->addTextField("isPublished", info.publish ? "true" : "false");
    // The password is sent only for a private model.
    if (SUCCEEDED(hr) && info.isPrivate) {
        hr = client->addTextField("private", "true");
        if (SUCCEEDED(hr))
            hr = client->addTextField("password", toUtf8Field(info.password, 64).c_str());
    }
    if (SUCCEEDED(hr))
        hr = client->addTextField("source", "veld-mark");
    if (SUCCEEDED(hr)) {
        hr = client->post(clients_.hostLine.c_str(), "/v2/models", sink);
        if (FAILED(hr))
            reportMessage(sink, hr, kUploadConnectionText,
                          u"Error uploading model, please check your Internet connection.");
        else
            hr = readUploadReply(client.get(), sink);
    }
    const HRESULT closed = client->disconnect();
    // An earlier error wins over one from closing, and any success code is reduced to S_OK.
    if (SUCCEEDED(hr))
        hr = FAILED(closed) ? closed : S_OK;
    if (SUCCEEDED(hr) && httpStatus_ >= 200 && httpStatus_ <= 299 && info.openAfterUpload)
        hr = openModelPage(sink);
    return hr;
}

// Stores the answer in reply_ and its status in httpStatus_, which postModel and openModelPage use
// afterwards. A status outside 200 to 299 is reported here and becomes E_FAIL.
HRESULT ModelUploader::readUploadReply(IHttpClient* client, IProgressReportCallback* sink)
{
    reply_.assign(kMaxUploadReplyBytes + 1, 0);
    std::uint32_t length = 0;
    std::uint32_t status = 0;
    httpStatus_ = 0;
    const HRESULT hr = client->readReply(kHostingTimeoutMs, std::uint32_t(kMaxUploadReplyBytes), reply_.data(), &length,
                                         &status);
    if (FAILED(hr)) {
        reportMessage(sink, hr, kUploadNoResponseText, u"Failed to get a response from Sketchfab server.");
        return hr;
    }
    // Keeps the resize within the capacity that was offered, whatever length was reported.
    if (length > kMaxUploadReplyBytes)
        length = std::uint32_t(kMaxUploadReplyBytes);
    reply_.resize(length);
    httpStatus_ = status;
    if (status >= 200 && status <= 299)
        return S_OK;
    std::u16string detail;
    HRESULT detailResult = E_FAIL;
    if (status >= 400 && status <= 499)
        detailResult = parseErrorDetail(reply_.data(), reply_.size(), detail);
    // Compared with S_OK and not tested with SUCCEEDED, because S_FALSE means there was no detail
    // to show; the status message is used then.
    if (detailResult == S_OK) {
        reportError(sink, E_FAIL, detail.c_str());
        return E_FAIL;
    }
    StringHolder text;
    if (SUCCEEDED(formatMessageById(text, kUploadStatusText, 1, "status",
                                    static_cast<std::uint32_t>(TemplateValueType::UInt32), &status)))
        reportError(sink, E_FAIL, stringText(text));
    else
        reportMessage(sink, E_FAIL, kUploadConnectionText,
                      u"Error uploading model, please check your Internet connection.");
    return E_FAIL;
}

// The model is already uploaded at this point, so a missing or unusable id only means that no page
// is opened, not that the upload failed.
HRESULT ModelUploader::openModelPage(IProgressReportCallback* sink)
{
    const std::string uid = findModelUid(std::string_view(reply_.data(), reply_.size()));
    if (uid.empty())
        return S_OK;
    if (!isSafeModelUid(uid)) {
        if (sink)
            (void)sink->Log(textArgument(u"The service answered a model id that is no page address; no page opened."));
        return S_OK;
    }
    const std::string address = webAddress_ + "/models/" + uid;
    return opener_ ? opener_(address.c_str()) : S_OK;
}

// Deletes the files first and then the folders, which are removed only when empty. It can be
// called repeatedly, as upload and the destructor both do.
HRESULT ModelUploader::cleanupUploadFiles()
{
    HRESULT result = S_OK;
    if (!modelFolder_.empty()) {
        result = clearModelFiles();
        (void)removeEmptyFolder(modelFolder_.c_str());
    }
    // The final name too: a rebuild after preparePackage forgets the
    // prepared package before its own build fails.
    const std::u16string finalPath = packageName_.empty() ? std::u16string() : root_ + packageName_;
    // The three paths may be equal or already gone, so each is checked again before deletion. Only
    // paths beginning with root_ are touched, which keeps the deletion inside the private folder.
    for (const std::u16string& path : {packagePath_, preparedPackage_, finalPath}) {
        if (path.empty() || root_.empty() || path.compare(0, root_.size(), root_) != 0)
            continue;
        if (isPlainFile(path.c_str()) && FAILED(removeFile(path.c_str())) && SUCCEEDED(result))
            result = E_FAIL;
    }
    if (!packagePath_.empty()) {
        const std::u16string tmp = packagePath_ + u".tmp";
        if (isPlainFile(tmp.c_str()))
            (void)removeFile(tmp.c_str());
    }
    preparedPackage_.clear();
    if (!root_.empty()) {
        (void)removeEmptyFolder(root_.c_str());
        // The paths are forgotten only once the folder is really gone. If it remains, a later
        // cleanup can try again and ensureFolders goes on using it.
        if (!folderExists(root_.c_str())) {
            root_.clear();
            modelFolder_.clear();
        }
    }
    return result;
}

} // namespace vm
