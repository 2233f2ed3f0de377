// Upload of a model to the model-hosting service: the package (the model
// as OBJ files in a ZIP within the account's limits, simplified to fit
// when asked), the API-token check, the multipart form over the core HTTP
// client and the reading of the service's answer, and the opening of the
// new model's page through the desktop opener.
//
// Order of an upload: the account service's details (no request without a
// valid login), else the API token set with setApiToken; the token check
// in every case (32 ASCII letters and digits, else invalid without a
// request; GET "/v3/me?token=T" valid only for status 200 with a body that
// reads as a JSON object); the package (a package this uploader prepared
// and that fits is reused, else a fresh build); POST "/v2/models"; the
// reply. A failure after the build deletes the simplified model.
//
// Files: each uploader makes its own private folder (mode 0700) under the
// temporary folder on first use, with the model files in a sub-folder and
// the package "{GUID}.zip" beside it (written as ".zip.tmp" and moved over
// the final name). The model files are packed with packFolderToZip; when
// the package file cannot be made or packing fails, the ".zip.tmp" is
// deleted, message 7113 names it and that failure is the build's result.
// Clean-up deletes only the files this uploader wrote, and only when they
// are plain files (a link is never followed), then its own folders.
//
// Form fields, in order: "token", "modelFile" (file name "{GUID}.zip"),
// "name" (48 units), "description" (1024), "tags" (';' and ',' as blanks,
// " Veldmark" appended, then 1024 units), "isPublished", "private" and
// "password" (64 units) only when private, "source". Texts are cut before
// a surrogate pair that would be split and sent as UTF-8 (a lone
// surrogate becomes U+FFFD).
//
// The reply is read within kHostingTimeoutMs, at most kMaxUploadReplyBytes
// of it. A page opens only for a uid of 1 to 64 of [A-Za-z0-9_-];
// otherwise a warning is logged and the upload still succeeds.
//
// The OBJ files come from the model's own `writeObjFiles`: the project's
// models stream themselves into the exchange library's OBJ exporter there;
// tests hand in a stub writer.
#pragma once

#include "applications/app/jobs/model/model_fit.h"
#include "applications/app/online/hosting_account.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/progress_report.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct IProjectState;

inline constexpr std::size_t kMaxUploadReplyBytes = 8191;
inline constexpr std::uint32_t kUploadPackageStage = 0x6001;
inline constexpr std::uint32_t kUploadZipStage = 0x6002;
inline constexpr std::uint32_t kUploadSendStage = 0x6003;
inline constexpr std::uint32_t kUploadExportStage = 6;

// Message ids.
inline constexpr std::uint32_t kUploadAuthorizationFailedText = 7109;
inline constexpr std::uint32_t kUploadInvalidTokenText = 7110;
inline constexpr std::uint32_t kUploadCreateFileText = 7113;
inline constexpr std::uint32_t kUploadStatusText = 7114;
inline constexpr std::uint32_t kUploadConnectionText = 7115;
inline constexpr std::uint32_t kUploadNoResponseText = 7116;
inline constexpr std::uint32_t kUploadTooLargeText = 7117;
inline constexpr std::uint32_t kUploadTooLargeSplitText = 7118;
inline constexpr std::uint32_t kUploadFolderText = 7170;
inline constexpr std::uint32_t kDefaultModelTitleText = 8304;

struct UploadFieldLimits {
    std::uint32_t maxTitleLength = 48;
    std::uint32_t maxDescLength = 1024;
    std::uint32_t maxTagLength = 47;
    std::uint32_t maxPasswordLength = 64;
    std::uint32_t maxTagCount = 20;
};

struct UploadLimits {
    std::uint32_t textureCountLimit = 5;
    std::uint32_t textureExtentLimit = 8192;
    std::uint64_t triangleLimit = 0;
    std::uint64_t sizeLimit = 0;
};

// The limits of an account type (any unknown type counts as free).
UploadLimits hostingAccountLimits(std::int32_t accountType);

struct UploadInfo {
    std::u16string title;
    std::u16string description;
    std::u16string tags;
    std::u16string password;
    bool isPrivate = false;
    bool openAfterUpload = false;
    bool fitToLimits = false;
    bool publish = false;
};

// The first `limit` UTF-16 units as UTF-8, cut before a surrogate pair the
// limit would split (SIZE_MAX: no limit).
std::string toUtf8Field(std::u16string_view text, std::size_t limit);
// Every ';' and ',' becomes a blank.
std::u16string normaliseTags(std::u16string_view tags);
// 32 ASCII letters and digits.
bool isWellFormedApiToken(std::u16string_view token);
// The text of an error answer's "detail": a text, or an object's texts
// (members' texts and their arrays' texts) joined in member-iteration
// order. E_INVALIDARG for a body of blanks only, E_FAIL for anything not
// read as such a detail, S_FALSE without "detail".
HRESULT parseErrorDetail(const char* body, std::size_t size, std::u16string& out);
// The text after the first `"uid":"` up to the next '"', or empty.
std::string findModelUid(std::string_view reply);
// 1 to 64 of [A-Za-z0-9_-].
bool isSafeModelUid(std::string_view uid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.zip", upper-case hexadecimal.
std::u16string packageFileName(const GUID& id);
// The text of a package over the limit (7118 when both byte counts are
// non-zero, else 7117).
HRESULT formatSizeMessage(std::uint64_t sizeLimit, std::uint64_t size, std::uint64_t modelBytes,
                          std::uint64_t textureBytes, StringHolder& out);

// The title of an upload the user left empty: the project name (null or
// empty: the localised "Model"), its first character raised when it is one
// of a to z.
std::u16string defaultModelTitle(const char16_t* projectName);
std::u16string defaultModelTitle(IProjectState* project);

// Estimated package bytes of a model, proportional to its counts.
struct UploadSizeEstimate {
    std::uint64_t modelBytes = 0;
    std::uint64_t textureBytes = 0;
};
UploadSizeEstimate estimateModelUploadSize(std::uint64_t vertices, std::uint64_t triangles,
                                           std::uint64_t texturePixels);
// Sets plan.triangleLimit to trunc(T * (0.95 * sizeLimit - rt * Et) / (rm * Em))
// for T = plan.triangleLimit on entry; E_FAIL when it comes out below 4 (or
// cannot be computed), the plan then unchanged.
HRESULT planFitToLimits(UploadLimits& plan, float rm, float rt, const UploadSizeEstimate& estimate);

// A model as the uploader sees it.
class UploadModel {
public:
    virtual ~UploadModel() = default;
    virtual GUID id() const = 0;
    // The model's name in its project (may be empty).
    virtual std::u16string displayName() const = 0;
    virtual std::uint64_t vertexCount() const = 0;
    virtual std::uint64_t triangleCount() const = 0;
    virtual bool hasTexture() const = 0;
    virtual std::uint64_t texturePixels() const = 0;
    // Writes the model's OBJ files into `folder` (ends in '/'): geometry and
    // material named "model.*", textures "tex*.jpg" (one texture of at most
    // 8192 pixels a side when textured, else vertex colours), turned a
    // quarter turn about X into the service's up axis.
    virtual HRESULT writeObjFiles(const std::u16string& folder, IProgressReportCallback* sink) = 0;
    // A new model of the same component, simplified to at most
    // `triangleLimit` triangles, named `name`.
    virtual HRESULT simplify(std::uint64_t triangleLimit, const std::u16string& name, IProgressReportCallback* sink,
                             std::shared_ptr<UploadModel>* out) = 0;
    // Deletes a model that `simplify` made from its project.
    virtual void remove() = 0;
    // The counts the size fit reads. By default those above: no texture
    // coordinates, and when textured one square texture of the texture's
    // pixels.
    virtual ExportSizeEstimate exportEstimate() const;
    // A new model of the same component copying this one (its selected
    // triangles when some are selected), named `name`. E_NOTIMPL when the
    // model cannot be copied.
    virtual HRESULT duplicate(const std::u16string& name, IProgressReportCallback* sink,
                              std::shared_ptr<UploadModel>* out);
    // Textures this model anew with at most `count` textures of at most
    // `side` texels a side. E_NOTIMPL when the model cannot be re-textured.
    virtual HRESULT retexture(std::uint32_t count, std::uint32_t side, IProgressReportCallback* sink);
};

// Opens an address with the desktop; the default is openWithDesktop.
using PageOpener = std::function<HRESULT(const char* address)>;

class ModelUploader {
public:
    // `account` (may be null) outlives the uploader; `webAddress` is the base
    // of the model pages before "/models/".
    ModelUploader(HostingClients clients, std::string webAddress, HostingAccountService* account);
    ~ModelUploader();
    ModelUploader(const ModelUploader&) = delete;
    ModelUploader& operator=(const ModelUploader&) = delete;

    void setApiToken(std::u16string token) { apiToken_ = std::move(token); }
    void setPageOpener(PageOpener opener) { opener_ = std::move(opener); }
    // The folder the private folder is made in (default: the temporary folder).
    void setTemporaryParent(std::u16string folder) { temporaryParent_ = std::move(folder); }
    // Replaces the account's size limit (0: the account's own).
    void setSizeLimitOverride(std::uint64_t bytes) { sizeLimitOverride_ = bytes; }
    std::uint64_t sizeLimitOverride() const { return sizeLimitOverride_; }

    // The service's name as the names of reduced models carry it.
    static const char16_t* serviceName();
    // Builds the package to learn its size (no simplification).
    HRESULT preparePackage(UploadModel& model, std::uint64_t* size, IProgressReportCallback* sink);
    HRESULT upload(UploadModel& model, const UploadInfo& info, IProgressReportCallback* sink);

    // Answers whether the held API token is valid at the service.
    bool verifyApiToken();
    // Deletes the files this uploader wrote and its folders.
    HRESULT cleanupUploadFiles();

    std::int32_t accountType() const { return accountType_; }
    std::uint32_t httpStatus() const { return httpStatus_; }
    std::uint64_t modelBytes() const { return modelBytes_; }
    std::uint64_t textureBytes() const { return textureBytes_; }
    const std::u16string& privateFolder() const { return root_; }
    // The model the last upload's fit loop made, if any (kept after success).
    std::shared_ptr<UploadModel> simplifiedModel() const { return simplified_; }

private:
    std::uint64_t sizeLimit() const;
    HRESULT ensureFolders(IProgressReportCallback* sink);
    HRESULT clearModelFiles();
    HRESULT exportAndZip(UploadModel& model, IProgressReportCallback* sink, float weight);
    HRESULT zipModelFolder(IProgressReportCallback* sink);
    // Message 7113 with the package path.
    void reportPackageFailure(HRESULT code, IProgressReportCallback* sink);
    HRESULT buildPackage(UploadModel& model, bool fit, const std::u16string& title, IProgressReportCallback* sink);
    HRESULT simplifyToFit(UploadModel& model, const std::u16string& title, IProgressReportCallback* sink,
                          std::shared_ptr<UploadModel>* out);
    HRESULT finalizePackageName();
    bool isPackageReusable(const GUID& id) const;
    HRESULT postModel(const UploadInfo& info, IProgressReportCallback* sink);
    HRESULT readUploadReply(IHttpClient* client, IProgressReportCallback* sink);
    HRESULT openModelPage(IProgressReportCallback* sink);

    HostingClients clients_;
    std::string webAddress_;
    HostingAccountService* account_;
    PageOpener opener_;
    std::u16string temporaryParent_;
    std::uint64_t sizeLimitOverride_ = 0;

    std::u16string root_;
    std::u16string modelFolder_;
    std::u16string packagePath_; // ends in ".tmp" until finalised
    std::u16string packageName_;
    std::u16string preparedPackage_; // final path of a package this uploader built
    std::vector<std::u16string> writtenFiles_; // names in the model folder
    std::vector<char> reply_;
    std::uint32_t httpStatus_ = 0;
    std::u16string apiToken_;
    std::int32_t accountType_ = 0;
    std::uint64_t modelBytes_ = 0;
    std::uint64_t textureBytes_ = 0;
    int attempts_ = 0;
    std::shared_ptr<UploadModel> simplified_;
};

} // namespace vm
