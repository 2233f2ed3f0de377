// The scene layer's objects and their FBX 7.4 records.
#include "libraries/importexport/fbx/fbx_scene.h"

#include "libraries/importexport/fbx/fbx_records.h"
#include "libraries/importexport/files/output_file.h"

#include <ctime>
#include <unordered_map>
#include <unordered_set>

namespace vm::fbx {

// Building a polygon runs begin, add, end, with open_ marking whether one is in progress.
// Beginning while one is still open closes it first, so it gets the same length check as any
// other. The start recorded is the index in polygonVertices where this polygon's vertices will
// begin. No end is stored: a polygon runs up to the next start, or to the end of the array for the
// last one.
void Mesh::beginPolygon()
{
    if (open_)
        endPolygon();
    polygonStarts.push_back(static_cast<std::uint32_t>(polygonVertices.size()));
    open_ = true;
}

// Appends to the polygon in progress. Outside begin and end the vertex is ignored, because it
// would otherwise be counted into the previous polygon, whose end is implied by the array size.
// The index is not compared with the number of control points.
void Mesh::addPolygonVertex(std::int32_t controlPoint)
{
    if (open_)
        polygonVertices.push_back(controlPoint);
}

// Closes the polygon in progress, and does nothing when none is open, so a repeated call is
// harmless.
void Mesh::endPolygon()
{
    if (!open_)
        return;
    open_ = false;
    // A polygon needs three vertices; a shorter one is dropped.
    if (polygonVertices.size() - polygonStarts.back() < 3) {
        // Both arrays go back to their state before beginPolygon. With starts {0, 4} and 6
        // vertices, the second polygon has 6 - 4 = 2 vertices, so the vertices are cut back to 4
        // and the starts to {0}.
        polygonVertices.resize(polygonStarts.back());
        polygonStarts.pop_back();
    }
}

// The scene owns the node and the caller gets a plain pointer. Each node is a separate heap
// object, so the pointer stays valid when nodes_ grows. The new node hangs nowhere yet:
// buildRecords walks from the root, so a node is written once addChild has linked it into that
// tree.
Node* Scene::createNode(const std::string& nodeName)
{
    nodes_.push_back(std::make_unique<Node>());
    nodes_.back()->name = nodeName;
    return nodes_.back().get();
}

// Owned by the scene like a node, and written through a reachable node whose mesh pointer is set
// to it.
Mesh* Scene::createMesh(const std::string& meshName)
{
    meshes_.push_back(std::make_unique<Mesh>(meshName));
    return meshes_.back().get();
}

// A material reaches the file through the materials list of a reachable node, not through its
// presence in materials_.
SurfacePhong* Scene::createPhong(const std::string& materialName)
{
    materials_.push_back(std::make_unique<SurfacePhong>());
    materials_.back()->name = materialName;
    return materials_.back().get();
}

// A texture is written when a collected material names it as diffuseTexture, or a reachable node's
// camera as foregroundTexture.
FileTexture* Scene::createFileTexture(const std::string& textureName)
{
    textures_.push_back(std::make_unique<FileTexture>());
    textures_.back()->name = textureName;
    return textures_.back().get();
}

Camera* Scene::createCamera(const std::string& cameraName)
{
    cameras_.push_back(std::make_unique<Camera>());
    cameras_.back()->name = cameraName;
    return cameras_.back().get();
}

// A key that was never set gives the fallback, which keeps "not set" apart from "set to false".
// The lookup leaves the map unchanged.
bool IOSettings::getBool(const std::string& key, bool fallback) const
{
    const auto found = flags.find(key);
    return found == flags.end() ? fallback : found->second;
}

namespace {

// The names are the format's own spellings, "ByVertice" included, so they must not be tidied. A
// value outside the enumerators falls out of the switch and gives the same name as None.
const char* mappingName(Mapping mapping)
{
    switch (mapping) {
    case Mapping::ByControlPoint:
        return "ByVertice";
    case Mapping::ByPolygonVertex:
        return "ByPolygonVertex";
    case Mapping::ByPolygon:
        return "ByPolygon";
    case Mapping::AllSame:
        return "AllSame";
    case Mapping::None:
        break;
    }
    return "NoMappingInformation";
}

// Anything but Direct is named "IndexToDirect".
const char* referenceName(Reference reference) { return reference == Reference::Direct ? "Direct" : "IndexToDirect"; }

// Properties70 entries: P: name, type, label, flags, values...
class Properties {
public:
    // Adds the Properties70 record at once and keeps a reference to it inside the parent's
    // children. Write all properties before adding another child to the same parent: that vector
    // may reallocate, which would leave record_ dangling. The functions below keep to this order.
    explicit Properties(Record& parent) : record_(parent.add("Properties70")) {}

    void integer(const char* name, std::int32_t value) { add(name, "int", "Integer", "").values.emplace_back(value); }
    void enumeration(const char* name, std::int32_t value) { add(name, "enum", "", "").values.emplace_back(value); }
    // The value is stored as an int32 of 1 or 0, not as the bool alternative of Value, which would
    // be written with another type code.
    void boolean(const char* name, bool value)
    {
        add(name, "bool", "", "").values.emplace_back(std::int32_t(value ? 1 : 0));
    }
    // The "A" flag marks a property that can be animated; by default the flags are empty.
    void number(const char* name, double value, bool animatable = false)
    {
        add(name, "double", "Number", animatable ? "A" : "").values.emplace_back(value);
    }
    void text(const char* name, const std::string& value) { add(name, "KString", "", "").values.emplace_back(value); }
    void url(const char* name, const std::string& value) { add(name, "KString", "Url", "").values.emplace_back(value); }
    void colour(const char* name, const Double3& value) { triple(add(name, "Color", "", "A"), value); }
    void vector(const char* name, const Double3& value) { triple(add(name, "Vector3D", "Vector", ""), value); }
    // The property's name doubles as its type, so "Lcl Rotation" appears twice at the head of its
    // entry.
    void local(const char* name, const Double3& value) { triple(add(name, name, "", "A"), value); }

private:
    // Writes the four leading strings and returns the new P record, to which the caller appends
    // the values. The reference holds until the next property is added. The explicit std::string
    // conversions keep the literals from being offered to the variant as bare pointers.
    Record& add(const char* name, const char* type, const char* label, const char* flags)
    {
        return record_.add("P", std::string(name), std::string(type), std::string(label), std::string(flags));
    }
    static void triple(Record& p, const Double3& value)
    {
        for (const double v : value)
            p.values.emplace_back(v);
    }

    Record& record_;
};

// The four children that open a layer element. The caller adds the data arrays after them, and the
// mapping and reference names written here tell a reader how to apply those arrays.
void layerHeader(Record& element, const std::string& name, Mapping mapping, Reference reference)
{
    element.add("Version", std::int32_t(101));
    element.add("Name", name);
    element.add("MappingInformationType", std::string(mappingName(mapping)));
    element.add("ReferenceInformationType", std::string(referenceName(reference)));
}

// Hands out the object ids of one file, keyed by address. The first request for an object assigns
// the next number and later ones return the same, so object records and connections agree without
// a separate numbering pass. Numbering starts above 0, the root's id, and 999999, the document's
// id.
struct Ids {
    std::int64_t next = 1000000;
    std::unordered_map<const void*, std::int64_t> of;

    std::int64_t operator()(const void* object)
    {
        const auto found = of.find(object);
        if (found != of.end())
            return found->second;
        const std::int64_t id = next++;
        of.emplace(object, id);
        return id;
    }
};

void textureRecord(Record& objects, std::int64_t id, const FileTexture& texture)
{
    Record& record = objects.add("Texture", id, ObjectName{texture.name, "Texture"}, std::string());
    record.add("Type", std::string("TextureVideoClip"));
    record.add("Version", std::int32_t(202));
    record.add("TextureName", ObjectName{texture.name, "Texture"});
    Properties p(record);
    p.enumeration("TextureTypeUse", texture.textureUse);
    p.enumeration("CurrentMappingType", texture.mappingType);
    // The flag is the inverse of the stored number: materialUse 0, the default, gives true.
    p.boolean("UseMaterial", texture.materialUse == 0);
    p.boolean("UVSwap", texture.swapUV);
    // The offset and scale have two components but the property takes three, so z is filled with 0
    // for the translation and 1 for the scaling, which leave it unchanged. The same pairs are
    // written again below as ModelUVTranslation and ModelUVScaling.
    p.vector("Translation", {texture.translation[0], texture.translation[1], 0});
    p.vector("Rotation", texture.rotation);
    p.vector("Scaling", {texture.scale[0], texture.scale[1], 1});
    p.text("UVSet", "default");
    record.add("Media", ObjectName{texture.name, "Video"});
    record.add("FileName", texture.fileName);
    // With no relative name set, the full file name stands in, so the record is not left empty.
    record.add("RelativeFilename", texture.relativeFileName.empty() ? texture.fileName : texture.relativeFileName);
    record.add("ModelUVTranslation", texture.translation[0], texture.translation[1]);
    record.add("ModelUVScaling", texture.scale[0], texture.scale[1]);
    record.add("Texture_Alpha_Source", std::string("None"));
    record.add("Cropping", std::int32_t(0), std::int32_t(0), std::int32_t(0), std::int32_t(0));
}

// Turns a mesh into one Geometry record: positions, polygon indices, then the optional layer
// elements and a Layer that lists those present. The double arrays are flattened, as the format
// has no array of vectors. Each element reference is used up before the next child is added to the
// record, since that may move it.
void geometryRecord(Record& objects, std::int64_t id, const Mesh& mesh)
{
    Record& record = objects.add("Geometry", id, ObjectName{mesh.name, "Geometry"}, std::string("Mesh"));
    std::vector<double> vertices;
    // Three numbers are written for each control point; the fourth component of Vector4 is
    // dropped.
    vertices.reserve(mesh.controlPoints.size() * 3);
    for (const Vector4& p : mesh.controlPoints)
        vertices.insert(vertices.end(), {p[0], p[1], p[2]});
    record.add("Vertices", std::move(vertices));
    // The last vertex of each polygon is stored as its one's complement.
    std::vector<std::int32_t> polygons(mesh.polygonVertices);
    // The negative value is what marks a polygon's end, as the starts themselves are not written.
    // For vertices {0, 1, 2, 3, 4, 5, 6} and starts {0, 4}, the ends are 4 and 7, so entry 3
    // becomes ~3 = -4 and entry 6 becomes ~6 = -7. The complement is used rather than a minus sign
    // because index 0 must also turn negative: ~0 is -1. The work is done on a copy, so the mesh
    // itself is unchanged.
    for (std::size_t k = 0; k < mesh.polygonStarts.size(); ++k) {
        const std::size_t end = k + 1 < mesh.polygonStarts.size() ? mesh.polygonStarts[k + 1]
                                                                  : mesh.polygonVertices.size();
        // Keeps end - 1 from wrapping round when an empty polygon stands at the very start.
        if (end > 0)
            polygons[end - 1] = ~polygons[end - 1];
    }
    record.add("PolygonVertexIndex", std::move(polygons));
    record.add("GeometryVersion", std::int32_t(124));

    // Collects the type names of the elements actually written, so that the Layer record below
    // refers to no absent one.
    std::vector<std::string> layers;
    if (mesh.normals) {
        Record& element = record.add("LayerElementNormal", std::int32_t(0));
        layerHeader(element, mesh.normals->name, mesh.normals->mapping, mesh.normals->reference);
        std::vector<double> normals;
        normals.reserve(mesh.normals->direct.size() * 3);
        for (const Vector4& n : mesh.normals->direct)
            normals.insert(normals.end(), {n[0], n[1], n[2]});
        element.add("Normals", std::move(normals));
        // The index array goes with IndexToDirect alone. With Direct the values are taken in
        // mapping order, and an index array held by the mesh is left out.
        if (mesh.normals->reference == Reference::IndexToDirect)
            element.add("NormalsIndex", mesh.normals->index);
        layers.push_back("LayerElementNormal");
    }
    if (mesh.colours) {
        Record& element = record.add("LayerElementColor", std::int32_t(0));
        layerHeader(element, mesh.colours->name, mesh.colours->mapping, mesh.colours->reference);
        std::vector<double> colours;
        // Colours keep all four components, unlike positions and normals.
        colours.reserve(mesh.colours->direct.size() * 4);
        for (const Colour& c : mesh.colours->direct)
            colours.insert(colours.end(), {c[0], c[1], c[2], c[3]});
        element.add("Colors", std::move(colours));
        if (mesh.colours->reference == Reference::IndexToDirect)
            element.add("ColorIndex", mesh.colours->index);
        layers.push_back("LayerElementColor");
    }
    if (mesh.textureCoordinates) {
        Record& element = record.add("LayerElementUV", std::int32_t(0));
        const auto& uv = *mesh.textureCoordinates;
        layerHeader(element, uv.name, uv.mapping, uv.reference);
        std::vector<double> coordinates;
        coordinates.reserve(uv.direct.size() * 2);
        for (const Vector2& c : uv.direct)
            coordinates.insert(coordinates.end(), {c[0], c[1]});
        element.add("UV", std::move(coordinates));
        if (uv.reference == Reference::IndexToDirect)
            element.add("UVIndex", uv.index);
        layers.push_back("LayerElementUV");
    }
    if (mesh.materials) {
        Record& element = record.add("LayerElementMaterial", std::int32_t(0));
        layerHeader(element, "", mesh.materials->mapping, mesh.materials->reference);
        // Written whatever the reference mode, because the index array is the element's sole data.
        // Its entries are positions in the list of materials connected to the node, which is why
        // buildRecords connects them in the node's own order.
        element.add("Materials", mesh.materials->index);
        layers.push_back("LayerElementMaterial");
    }
    if (!layers.empty()) {
        Record& layer = record.add("Layer", std::int32_t(0));
        layer.add("Version", std::int32_t(100));
        for (const std::string& type : layers) {
            Record& entry = layer.add("LayerElement");
            entry.add("Type", type);
            // The 0 matches the number given to each layer element above: there is one element of
            // a type, in one layer.
            entry.add("TypedIndex", std::int32_t(0));
        }
    }
}

// Writes the camera's lens and film settings as a NodeAttribute. The position, up and look-at
// values are constants; the camera's actual placement comes from the Model record it is connected
// to.
void cameraRecord(Record& objects, std::int64_t id, const Camera& camera)
{
    Record& record = objects.add("NodeAttribute", id, ObjectName{camera.name, "NodeAttribute"}, std::string("Camera"));
    Properties p(record);
    p.enumeration("CameraFormat", camera.formatPreset);
    p.enumeration("AspectRatioMode", camera.aspectRatioMode);
    p.number("AspectWidth", camera.aspectWidth);
    p.number("AspectHeight", camera.aspectHeight);
    p.enumeration("ApertureFormat", camera.apertureFormat);
    p.number("FilmAspectRatio", camera.filmAspectRatio);
    p.number("FilmHeight", camera.apertureHeight);
    p.number("FilmWidth", camera.apertureWidth);
    p.enumeration("ApertureMode", camera.apertureMode);
    p.number("FocalLength", camera.focalLength, true);
    p.boolean("FrontPlateFitImage", camera.frontPlateFitImage);
    p.boolean("FrontPlateKeepRatio", camera.frontPlateKeepRatio);
    p.enumeration("GateFit", camera.gateFit);
    p.number("FrontPlaneOffsetX", camera.frontPlaneOffsetX);
    p.number("FrontPlaneOffsetY", camera.frontPlaneOffsetY);
    record.add("TypeFlags", std::string("Camera"));
    record.add("GeometryVersion", std::int32_t(124));
    record.add("Position", 0.0, 0.0, 0.0);
    record.add("Up", 0.0, 1.0, 0.0);
    record.add("LookAt", 0.0, 0.0, -1.0);
    record.add("ShowInfoOnMoving", std::int32_t(1));
    record.add("ShowAudio", std::int32_t(0));
    record.add("AudioColor", 0.0, 1.0, 0.0);
    record.add("CameraOrthoZoom", 1.0);
}

void modelRecord(Record& objects, std::int64_t id, const Node& node)
{
    // A mesh takes precedence: a node with both a mesh and a camera is labelled "Mesh", though
    // both objects are still written and connected. A node with neither is a "Null", which serves
    // as a plain group.
    const char* kind = node.mesh ? "Mesh" : node.camera ? "Camera" : "Null";
    Record& record = objects.add("Model", id, ObjectName{node.name, "Model"}, std::string(kind));
    record.add("Version", std::int32_t(232));
    Properties p(record);
    p.enumeration("RotationOrder", node.rotationOrder);
    p.local("Lcl Translation", node.translation);
    p.local("Lcl Rotation", node.rotation);
    // Node has no scale, so the scaling is always 1.
    p.local("Lcl Scaling", {1, 1, 1});
    record.add("Shading", true);
    record.add("Culling", std::string("CullingOff"));
}

// The header extension: the creation time stamp and, when the scene has
// them, the document's title, authors and thumbnail.
void headerRecord(Record& file, const std::string& creationTime, const DocumentInfo* documentInfo)
{
    // These defaults stand for any field that sscanf does not reach, so an empty time gives 1
    // January 1970, midnight. The %d conversion reads decimal even with leading zeros: "2024-08-09
    // 07:05:03:000" gives month 8 and day 9.
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
    std::sscanf(creationTime.c_str(), "%d-%d-%d %d:%d:%d:%d", &year, &month, &day, &hour, &minute, &second,
                &millisecond);

    Record& header = file.add("FBXHeaderExtension");
    header.add("FBXHeaderVersion", std::int32_t(1003));
    header.add("FBXVersion", std::int32_t(kFbxVersion));
    // The stamp is filled completely before "Creator" is added to the header, as that addition may
    // move it.
    Record& stamp = header.add("CreationTimeStamp");
    stamp.add("Version", std::int32_t(1000));
    stamp.add("Year", std::int32_t(year));
    stamp.add("Month", std::int32_t(month));
    stamp.add("Day", std::int32_t(day));
    stamp.add("Hour", std::int32_t(hour));
    stamp.add("Minute", std::int32_t(minute));
    stamp.add("Second", std::int32_t(second));
    stamp.add("Millisecond", std::int32_t(millisecond));
    header.add("Creator", std::string("Veldmark FBX writer"));
    if (documentInfo) {
        const DocumentInfo& info = *documentInfo;
        Record& sceneInfo = header.add("SceneInfo", ObjectName{"GlobalInfo", "SceneInfo"}, std::string("UserData"));
        sceneInfo.add("Type", std::string("UserData"));
        sceneInfo.add("Version", std::int32_t(100));
        Record& meta = sceneInfo.add("MetaData");
        meta.add("Version", std::int32_t(100));
        meta.add("Title", info.title);
        meta.add("Subject", info.subject);
        meta.add("Author", info.author);
        meta.add("Keywords", info.keywords);
        meta.add("Revision", info.revision);
        meta.add("Comment", info.comment);
        if (!info.thumbnail.empty()) {
            Record& thumbnail = sceneInfo.add("Thumbnail");
            thumbnail.add("Version", std::int32_t(100));
            thumbnail.add("Format", std::int32_t(0));
            // The dimensions are constants, so the bytes must be a 64 by 64 image of 3 bytes a
            // pixel, 64 * 64 * 3 = 12288 (kThumbnailBytes). The length is not compared here.
            thumbnail.add("Size", std::int32_t(kThumbnailSide), std::int32_t(kThumbnailSide));
            thumbnail.add("ImageData", RawBytes{info.thumbnail});
        }
        Properties p(sceneInfo);
        p.url("DocumentUrl", "");
        p.text("Original|ApplicationName", "Veldmark");
        p.text("Original|DateTime_GMT", creationTime);
    }
}

void globalSettingsRecord(Record& file, const GlobalSettings& globalSettings)
{
    Record& global = file.add("GlobalSettings");
    global.add("Version", std::int32_t(1000));
    {
        Properties p(global);
        const GlobalSettings& g = globalSettings;
        p.integer("UpAxis", g.upAxis);
        p.integer("UpAxisSign", g.upAxisSign);
        p.integer("FrontAxis", g.frontAxis);
        p.integer("FrontAxisSign", g.frontAxisSign);
        p.integer("CoordAxis", g.coordAxis);
        p.integer("CoordAxisSign", g.coordAxisSign);
        // The "Original" axes repeat the current ones; the scene keeps no separate source axes.
        p.integer("OriginalUpAxis", g.upAxis);
        p.integer("OriginalUpAxisSign", g.upAxisSign);
        p.number("UnitScaleFactor", g.unitScaleFactor);
        // The multiplier affects this value alone. With a factor of 100 and a multiplier of 0.5,
        // UnitScaleFactor is 100 and the original factor is 50.
        p.number("OriginalUnitScaleFactor", g.unitScaleFactor * g.unitMultiplier);
    }
}

// Every node reachable from the root, depth first, in the order the nodes
// were added, and each node's (child, parent) link, the root's children
// with no parent.
void gatherNodes(const Node& root, std::vector<const Node*>& order,
                 std::vector<std::pair<const Node*, const Node*>>& parents)
{
    // An explicit stack replaces recursion, so a deep tree does not use up the call stack.
    // Children are pushed in reverse so that the first is popped first. If the root has A and B,
    // and A has C, the order is A, C, B and the links are (A, none), (B, none), (C, A).
    std::vector<const Node*> stack;
    for (auto it = root.children.rbegin(); it != root.children.rend(); ++it)
        stack.push_back(*it);
    for (const Node* child : root.children)
        parents.emplace_back(child, nullptr);
    std::unordered_set<const Node*> visited;
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        // A node reached twice (a cycle or a shared child) is written once.
        if (!visited.insert(node).second)
            continue;
        order.push_back(node);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back(*it);
        // Reached once per node, so its child links are recorded once. A child shared by two
        // parents still gets a link from each, though it appears once in the order.
        for (const Node* child : node->children)
            parents.emplace_back(child, node);
    }
}

// How many objects of each type the file holds.
void definitionsRecord(Record& file, std::size_t models, std::size_t meshCount, std::size_t cameraCount,
                       std::size_t materials, std::size_t textures)
{
    Record& definitions = file.add("Definitions");
    definitions.add("Version", std::int32_t(100));
    const std::pair<const char*, std::size_t> counts[] = {{"GlobalSettings", 1},   {"Model", models},
                                                          {"Geometry", meshCount}, {"NodeAttribute", cameraCount},
                                                          {"Material", materials}, {"Texture", textures}};
    std::size_t total = 0;
    // The total includes the one GlobalSettings entry. Two models, one mesh and one material give
    // 1 + 2 + 1 + 1 = 5; the zero counts for cameras and textures add nothing and get no entry
    // below.
    for (const auto& [type, count] : counts)
        total += count;
    definitions.add("Count", std::int32_t(total));
    for (const auto& [type, count] : counts) {
        if (count == 0)
            continue;
        Record& entry = definitions.add("ObjectType", std::string(type));
        entry.add("Count", std::int32_t(count));
    }
}

// The colours are written twice, first as the animatable colour properties and then as the plain
// vectors "Emissive", "Ambient" and "Diffuse". The record's ShadingModel is fixed, while the
// property of that name carries the material's own string.
void materialRecord(Record& objects, std::int64_t id, const SurfacePhong& m)
{
    Record& record = objects.add("Material", id, ObjectName{m.name, "Material"}, std::string());
    record.add("Version", std::int32_t(102));
    record.add("ShadingModel", std::string("phong"));
    record.add("MultiLayer", std::int32_t(0));
    Properties p(record);
    p.text("ShadingModel", m.shadingModel);
    p.colour("EmissiveColor", m.emissive);
    p.colour("AmbientColor", m.ambient);
    p.colour("DiffuseColor", m.diffuse);
    p.number("TransparencyFactor", m.transparencyFactor, true);
    p.number("Shininess", m.shininess, true);
    p.vector("Emissive", m.emissive);
    p.vector("Ambient", m.ambient);
    p.vector("Diffuse", m.diffuse);
}

} // namespace

// Runs in two passes. The first walks the node tree and collects what is to be written; the second
// writes the counts, then the objects, then the links between them by id. The counts come before
// the objects in the file, so collecting has to be finished first. The scene is not changed.
void Scene::buildRecords(Record& file, const std::string& creationTime, const BuildOptions& options) const
{
    // Discards whatever the caller's record held, so one record can be used for several builds.
    file = Record();
    headerRecord(file, creationTime, documentInfo.get());
    if (options.binary) {
        // Any 16 bytes do; these are fixed so that equal scenes give equal
        // files apart from the time.
        std::vector<std::uint8_t> id = {0x28, 0xb3, 0x2a, 0xeb, 0xb6, 0x24, 0xcc, 0xc2,
                                        0xbf, 0xc8, 0xb0, 0x2a, 0xa9, 0x2b, 0xfc, 0xf1};
        file.add("FileId", RawBytes{std::move(id)});
    }
    file.add("CreationTime", creationTime);
    file.add("Creator", std::string("Veldmark FBX writer"));

    globalSettingsRecord(file, globalSettings);

    Ids ids;
    std::vector<const Node*> order;
    std::vector<std::pair<const Node*, const Node*>> parents;
    gatherNodes(root, order, parents);

    std::vector<const SurfacePhong*> materials;
    std::vector<const FileTexture*> textures;
    std::size_t meshCount = 0;
    std::size_t cameraCount = 0;
    for (const Node* node : order) {
        meshCount += node->mesh ? 1 : 0;
        cameraCount += node->camera ? 1 : 0;
        // With materials switched off the loop runs over an empty list, so diffuse textures drop
        // out too. A camera's foreground texture depends on the textures option alone.
        for (const SurfacePhong* m : options.materials ? node->materials : std::vector<SurfacePhong*>()) {
            // A material shared by several nodes is collected once, in order of first use. The
            // linear search costs time in proportion to the materials found so far.
            bool seen = false;
            for (const SurfacePhong* known : materials)
                seen = seen || known == m;
            if (!seen) {
                materials.push_back(m);
                if (m->diffuseTexture && options.textures)
                    textures.push_back(m->diffuseTexture);
            }
        }
        if (node->camera && node->camera->foregroundTexture && options.textures)
            textures.push_back(node->camera->foregroundTexture);
    }

    Record& documents = file.add("Documents");
    documents.add("Count", std::int32_t(1));
    Record& document = documents.add("Document", std::int64_t(999999), std::string("Scene"), std::string("Scene"));
    {
        Properties p(document);
        p.text("ActiveAnimStackName", "");
    }
    // Id 0 stands for the root, which gets no Model record of its own; connections to 0 attach the
    // top-level nodes.
    document.add("RootNode", std::int64_t(0));
    file.add("References");

    definitionsRecord(file, order.size(), meshCount, cameraCount, materials.size(), textures.size());

    Record& objects = file.add("Objects");
    // Ids are assigned here on first use. For a single node with a mesh, the mesh gets 1000000 and
    // the node 1000001.
    for (const Node* node : order) {
        if (node->mesh)
            geometryRecord(objects, ids(node->mesh), *node->mesh);
        if (node->camera)
            cameraRecord(objects, ids(node->camera), *node->camera);
    }
    for (const Node* node : order)
        modelRecord(objects, ids(node), *node);
    for (const SurfacePhong* m : materials)
        materialRecord(objects, ids(m), *m);
    for (const FileTexture* t : textures)
        textureRecord(objects, ids(t), *t);

    // Adding this record may move the earlier children of the file, so the objects reference must
    // not be used from here on. The objects named below already have their ids, so the order in
    // which a call's arguments are evaluated does not affect the numbering.
    Record& connections = file.add("Connections");
    // "OO" links a whole object to another, child first and parent second. The "OP" links further
    // down carry an extra string, the name of the target's property that the source feeds.
    const auto oo = [&](std::int64_t source, std::int64_t target) {
        connections.add("C", std::string("OO"), source, target);
    };
    // In the example of one node with a mesh, this loop gives (1000001, 0) and the next gives
    // (1000000, 1000001).
    for (const auto& [child, parent] : parents)
        oo(ids(child), parent ? ids(parent) : 0);
    for (const Node* node : order) {
        if (node->mesh)
            oo(ids(node->mesh), ids(node));
        if (node->camera)
            oo(ids(node->camera), ids(node));
        if (options.materials)
            for (const SurfacePhong* m : node->materials)
                oo(ids(m), ids(node));
    }
    for (const SurfacePhong* m : materials)
        if (m->diffuseTexture && options.textures)
            connections.add("C", std::string("OP"), ids(m->diffuseTexture), ids(m), std::string("DiffuseColor"));
    for (const Node* node : order)
        if (node->camera && node->camera->foregroundTexture && options.textures)
            connections.add("C", std::string("OP"), ids(node->camera->foregroundTexture), ids(node->camera),
                            std::string("Foreground Texture"));
}

// The position in this list is the writerIndex that Exporter::initialize takes, so the order must
// be kept. The binary flag is what later selects writeBinary or writeText.
Manager::Manager()
{
    writers_.push_back(WriterInfo{"FBX binary (*.fbx)", "fbx", true, true, {"FBX201400"}});
    writers_.push_back(WriterInfo{"FBX ascii (*.fbx)", "fbx", true, false, {"FBX201400"}});
}

Manager::~Manager() = default;

// The manager owns the scene. Scenes are separate heap objects, so earlier pointers survive the
// creation of further scenes.
Scene* Manager::createScene(const std::string& name)
{
    scenes_.push_back(std::make_unique<Scene>(name));
    return scenes_.back().get();
}

// Checks the arguments before storing any, so a refused call leaves the earlier target in place.
// The range check is what allows the later functions to index writers() with writer_. The settings
// are kept as a pointer and read during serialise, so they must live until then; null is allowed.
// No file is opened here.
HRESULT Exporter::initialize(const std::u16string& path, std::int32_t writerIndex, const IOSettings* settings)
{
    if (path.empty() || writerIndex < 0 || std::size_t(writerIndex) >= manager_.writers().size())
        return E_INVALIDARG;
    path_ = path;
    writer_ = writerIndex;
    settings_ = settings;
    return S_OK;
}

// Needs a successful initialize first, since the offered names belong to the chosen writer. The
// name is checked and not stored: serialise passes kFbxVersion in either case.
HRESULT Exporter::setFileExportVersion(const std::string& versionName)
{
    if (writer_ < 0)
        return E_UNEXPECTED;
    for (const std::string& offered : manager_.writers()[writer_].versions)
        if (offered == versionName)
            return S_OK;
    return E_INVALIDARG;
}

// Builds the record tree and encodes it in memory, without touching the target path. The current
// time goes into the output, so calls made in different seconds give different bytes for the same
// scene.
HRESULT Exporter::serialise(const Scene& scene, std::string& out) const
{
    if (writer_ < 0)
        return E_UNEXPECTED;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[64];
    // This layout is the one headerRecord parses back. tm_year counts from 1900 and tm_mon from 0,
    // so 124 and 0 print as "2024-01". The time is UTC in whole seconds, with the milliseconds
    // fixed at 000.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d:000", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    Scene::BuildOptions options;
    options.binary = manager_.writers()[writer_].binary;
    // Without settings, or with a key not set, both options stay true.
    if (settings_) {
        options.materials = settings_->getBool(kExportMaterials, true);
        options.textures = settings_->getBool(kExportTextures, true);
    }
    Record file;
    scene.buildRecords(file, stamp, options);
    return options.binary ? writeBinary(file, kFbxVersion, out) : writeText(file, kFbxVersion, out);
}

HRESULT Exporter::exportScene(const Scene& scene)
{
    std::string bytes;
    // Encoding comes before the file is opened, so a scene that cannot be encoded fails without
    // any file work.
    VM_RETURN_IF_FAILED(serialise(scene, bytes));
    importexport::OutputFile file;
    VM_RETURN_IF_FAILED(file.open(path_));
    const HRESULT written = file.write(bytes.data(), bytes.size());
    if (FAILED(written)) {
        // A failed write is abandoned rather than committed, so incomplete bytes do not replace
        // the target, and the caller gets the write's own code. When the write succeeds, commit
        // can still fail, so its result is the one returned.
        file.abandon();
        return written;
    }
    return file.commit();
}

} // namespace vm::fbx
