// The library's FBX scene layer: a manager with IO settings and its writer
// registry, scenes of nodes with mesh and camera attributes, Phong
// materials with file textures, global settings and document information,
// and the exporter that writes a scene as FBX 7.4, binary or text.
//
// A manager owns everything made through it: destroying it frees every
// scene, node, mesh, material, texture and camera it created, so callers
// hold plain pointers. Element mappings and references keep the numbers
// the model exporter and importer use (mapping 1 by control point, 2 by
// polygon vertex, 3 by polygon, 5 all same; reference 0 direct, 2 index
// to direct).
#pragma once

#include "applications/core/base/object_model.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vm::fbx {

struct Record;

enum class Mapping : std::int32_t { None = 0, ByControlPoint = 1, ByPolygonVertex = 2, ByPolygon = 3, AllSame = 5 };
enum class Reference : std::int32_t { Direct = 0, IndexToDirect = 2 };

using Vector4 = std::array<double, 4>;
using Vector2 = std::array<double, 2>;
using Colour = std::array<double, 4>;
using Double3 = std::array<double, 3>;

template <class T>
struct LayerElement {
    std::string name;
    Mapping mapping = Mapping::ByControlPoint;
    Reference reference = Reference::Direct;
    std::vector<T> direct;
    std::vector<std::int32_t> index;
};

// The material element has only the index array.
struct MaterialElement {
    Mapping mapping = Mapping::ByPolygon;
    Reference reference = Reference::IndexToDirect;
    std::vector<std::int32_t> index;
};

class Mesh {
public:
    explicit Mesh(std::string meshName) : name(std::move(meshName)) {}

    void initControlPoints(std::size_t count) { controlPoints.assign(count, Vector4{0, 0, 0, 1}); }
    // Polygons are built vertex by vertex, as the format stores them.
    void beginPolygon();
    void addPolygonVertex(std::int32_t controlPoint);
    void endPolygon();

    std::size_t polygonCount() const { return polygonStarts.size(); }

    std::string name;
    std::vector<Vector4> controlPoints;
    std::vector<std::int32_t> polygonVertices;
    std::vector<std::uint32_t> polygonStarts;

    std::unique_ptr<LayerElement<Vector2>> textureCoordinates;
    std::unique_ptr<MaterialElement> materials;
    std::unique_ptr<LayerElement<Colour>> colours;
    std::unique_ptr<LayerElement<Vector4>> normals;

private:
    bool open_ = false;
};

struct FileTexture {
    std::string name;
    std::string fileName;
    std::string relativeFileName;
    std::int32_t textureUse = 0; // standard
    std::int32_t mappingType = 6; // by texture coordinates
    std::int32_t materialUse = 0; // the model's material
    bool swapUV = false;
    Vector2 translation{0, 0};
    Vector2 scale{1, 1};
    Double3 rotation{0, 0, 0};
};

struct SurfacePhong {
    std::string name;
    Double3 emissive{0, 0, 0};
    Double3 ambient{0, 0, 0};
    Double3 diffuse{1, 1, 1};
    double transparencyFactor = 0.0;
    std::string shadingModel = "Phong";
    double shininess = 0.5;
    // Connected as the source of the diffuse colour, or null.
    FileTexture* diffuseTexture = nullptr;
};

struct Camera {
    std::string name;
    std::int32_t formatPreset = 0;
    std::int32_t aspectRatioMode = 2; // fixed resolution
    double aspectWidth = 0;
    double aspectHeight = 0;
    std::int32_t apertureFormat = 0;
    double filmAspectRatio = 1;
    double apertureHeight = 0; // inches
    double apertureWidth = 0;
    std::int32_t apertureMode = 3; // focal length
    double focalLength = 0;
    bool frontPlateFitImage = false;
    bool frontPlateKeepRatio = false;
    std::int32_t gateFit = 0;
    double frontPlaneOffsetX = 0;
    double frontPlaneOffsetY = 0;
    FileTexture* foregroundTexture = nullptr;
};

struct Node {
    std::string name;
    Double3 translation{0, 0, 0};
    Double3 rotation{0, 0, 0}; // degrees
    std::int32_t rotationOrder = 0;
    Mesh* mesh = nullptr;
    Camera* camera = nullptr;
    std::vector<Node*> children;
    std::vector<SurfacePhong*> materials;

    void addChild(Node* child) { children.push_back(child); }
};

struct GlobalSettings {
    // Z up, even front parity, right-handed.
    std::int32_t upAxis = 2;
    std::int32_t upAxisSign = 1;
    std::int32_t frontAxis = 0;
    std::int32_t frontAxisSign = 1;
    std::int32_t coordAxis = 1;
    std::int32_t coordAxisSign = 1;
    double unitScaleFactor = 100; // centimetres per unit: the metre
    double unitMultiplier = 1;
};

inline constexpr std::uint32_t kThumbnailSide = 64;
inline constexpr std::size_t kThumbnailBytes = kThumbnailSide * kThumbnailSide * 3;

struct DocumentInfo {
    std::string name;
    std::string title;
    std::string subject;
    std::string author;
    std::string keywords;
    std::string revision;
    std::string comment;
    // 24-bit RGB, rows from the top; empty for none.
    std::vector<std::uint8_t> thumbnail;
};

class Scene {
public:
    explicit Scene(std::string sceneName) : name(std::move(sceneName)) { root.name = "RootNode"; }

    Node* rootNode() { return &root; }
    Node* createNode(const std::string& nodeName);
    Mesh* createMesh(const std::string& meshName);
    SurfacePhong* createPhong(const std::string& materialName);
    FileTexture* createFileTexture(const std::string& textureName);
    Camera* createCamera(const std::string& cameraName);

    struct BuildOptions {
        bool binary = true; // adds the file id
        bool materials = true;
        bool textures = true;
    };
    // The node records of the file (header, settings, definitions, objects
    // and connections), in the order the format expects. `creationTime` is
    // "YYYY-MM-DD HH:MM:SS:mmm".
    void buildRecords(Record& root, const std::string& creationTime, const BuildOptions& options) const;

    std::string name;
    GlobalSettings globalSettings;
    std::unique_ptr<DocumentInfo> documentInfo;

private:
    Node root;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::vector<std::unique_ptr<Mesh>> meshes_;
    std::vector<std::unique_ptr<SurfacePhong>> materials_;
    std::vector<std::unique_ptr<FileTexture>> textures_;
    std::vector<std::unique_ptr<Camera>> cameras_;
};

// IO settings keys the exporter reads.
inline constexpr const char* kExportMaterials = "Export|AdvOptGrp|Fbx|Material";
inline constexpr const char* kExportTextures = "Export|AdvOptGrp|Fbx|Texture";
inline constexpr const char* kExportEmbedded = "Export|AdvOptGrp|Fbx|EMBEDDED";

struct IOSettings {
    std::string name;
    std::map<std::string, bool> flags;

    void setBool(const std::string& key, bool value) { flags[key] = value; }
    bool getBool(const std::string& key, bool fallback) const;
};

// One entry of the writer registry.
struct WriterInfo {
    std::string description;
    std::string extension;
    bool isFbx = false;
    bool binary = false;
    std::vector<std::string> versions;
};

class Manager {
public:
    Manager();
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    void setIOSettings(std::unique_ptr<IOSettings> settings) { io_ = std::move(settings); }
    IOSettings* ioSettings() const { return io_.get(); }

    Scene* createScene(const std::string& name);

    // The registered writers, in registry order: 0 binary FBX, 1 text FBX.
    const std::vector<WriterInfo>& writers() const { return writers_; }

private:
    std::unique_ptr<IOSettings> io_;
    std::vector<WriterInfo> writers_;
    std::vector<std::unique_ptr<Scene>> scenes_;
};

class Exporter {
public:
    explicit Exporter(const Manager& manager) : manager_(manager) {}

    // E_INVALIDARG for an unknown writer or an empty path.
    HRESULT initialize(const std::u16string& path, std::int32_t writerIndex, const IOSettings* settings);
    // A version name the writer does not offer: E_INVALIDARG.
    HRESULT setFileExportVersion(const std::string& versionName);
    // Writes the scene under a temporary name and moves it over the target;
    // the file system's failure code when that fails.
    HRESULT exportScene(const Scene& scene);

    // The bytes exportScene would write (for tests and the probe).
    HRESULT serialise(const Scene& scene, std::string& out) const;

private:
    const Manager& manager_;
    std::u16string path_;
    std::int32_t writer_ = -1;
    const IOSettings* settings_ = nullptr;
};

// What an import ended with; a password is never asked for (nothing the
// layer reads is encrypted), but the code is kept for callers to refuse.
enum class ImportStatus : std::int32_t { Success = 0, Failure = 1, PasswordNeeded = 5 };

// Reads a model file of any format assimp recognises into a scene of the
// layer: nodes in file order with their children in order; the meshes of
// one node become one layer mesh (control points their vertices in order,
// polygons their faces, coordinates and colours by control point, direct,
// a material element by polygon indexing the node's materials, which are
// the meshes' materials in order, each once). Materials keep their name
// and diffuse file texture.
class Importer {
public:
    explicit Importer(Manager& manager) : manager_(manager) {}

    // E_FAIL for an empty path or a file that cannot be opened; nothing is
    // read yet. `fileFormat` -1 detects the format.
    HRESULT initialize(const std::u16string& path, std::int32_t fileFormat, const IOSettings* settings);
    // True once initialised with a file that starts as an FBX file does.
    bool isFbx() const { return fbx_; }
    // Fills `scene` (whose root stays the file's root); false on failure,
    // with the reason in status().
    bool importScene(Scene& scene);
    ImportStatus status() const { return status_; }

private:
    bool readScene(Scene& scene);

    Manager& manager_;
    std::string path_;
    bool fbx_ = false;
    bool binary_ = false;
    ImportStatus status_ = ImportStatus::Failure;
};

} // namespace vm::fbx
