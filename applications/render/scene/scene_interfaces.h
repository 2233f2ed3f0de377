// The render scene's interfaces: the scene, its nodes and groups, the change
// bits a node collects between two deliveries, the listeners of nodes and
// scene, and the record a hit test carries down the tree.
//
// Matrices are 16 row-major floats used with row vectors (p' = p x M); the
// translation is row 3 and a node's world transform is its local transform
// times its parent's world transform.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

struct IRenderScene;
struct ISceneNode;
struct ISceneGroup;

// Change bits: bits 0 to 23 are pending (collected between two deliveries,
// cleared by acknowledgeChanges), bits 24 to 31 are state bits that outlive
// a delivery.
namespace NodeChangeFlags {
inline constexpr std::uint32_t ChangeTransform = 0x1;
inline constexpr std::uint32_t ChangeGeometry = 0x2;
inline constexpr std::uint32_t ChangeImage = 0x8;
inline constexpr std::uint32_t ChangeLight = 0x10;
inline constexpr std::uint32_t ChangeCamera = 0x20;
inline constexpr std::uint32_t ChangeDisplayFlags = 0x40;
inline constexpr std::uint32_t ChangeAdded = 0x10000;
inline constexpr std::uint32_t ChangeRemoved = 0x20000;
inline constexpr std::uint32_t WorldTransformDirty = 0x1000000;
inline constexpr std::uint32_t PendingMask = 0xFFFFFF;
} // namespace NodeChangeFlags

// Display flags of a node.
namespace NodeDisplayFlags {
inline constexpr std::uint32_t Hidden = 0x2;
// The node lies under the pointer (set by the 3-D views' pick handler).
inline constexpr std::uint32_t Hovered = 0x4;
inline constexpr std::uint32_t RendererRead = 0x8;
inline constexpr std::uint32_t NotPickable = 0x10;
} // namespace NodeDisplayFlags

// Pick categories a node's pick mask shares with a record.
namespace PickCategories {
inline constexpr std::uint32_t Lines = 0x2;
inline constexpr std::uint32_t PickPoints = 0x100;
inline constexpr std::uint32_t All = 0xFFFFFFFF;
} // namespace PickCategories

// Decides which children a hit test (or a drawing pass) visits.
struct INodeFilter : IUnknown {
    static constexpr IID IID_ = makeGuid("C8A6968B-40B6-4C0D-94CB-75B98CA80221");
    virtual bool accept(ISceneNode* node) = 0;
};

// What a view that picks offers the nodes: the renderer's parameters
// (parameter 0 is the camera scale the camera cloud draws its frusta with).
struct IPickViewParameters : IUnknown {
    static constexpr IID IID_ = makeGuid("3B0B5E0C-6E1D-4C35-9A5E-2F8C0D7A41E6");
    virtual HRESULT getRendererParameter(std::uint32_t index, float* out) = 0;
};

// The record a hit test carries down the tree. The picking code fills the
// ray and the matrix; the nodes keep the best hit in it.
struct alignas(16) PickRecord {
    // Maps a world point to pick space: after division by w, x and y are
    // pixel offsets from the picked pixel (x right, y up); z is the view
    // depth and w the depth along the view direction.
    float pickMatrix[16];
    float hitPoint[4];
    // Not normalised: its component along the view axis is 1.
    float rayDirection[4];
    float rayOrigin[4];
    // The view that picks (no reference); nodes owned by a view answer only
    // its picks.
    IUnknown* view = nullptr;
    // World size of one pixel at view depth 1; scales the depth penalty of
    // line hits.
    float depthPenalty = 0.0f;
    float maxDistanceSquared = 0.0f;
    ISceneNode* hitNode = nullptr; // no reference
    std::int32_t hitItem = 0;
    // 0 for lines, cameras and point-set points, 1 for pick points.
    std::int32_t hitItemKind = 0;
    std::uint32_t elementIndex = 0;
    float bestDepth = 0.0f;
    float bestDistanceSquared = 0.0f;
    std::uint32_t pickCategories = PickCategories::All;
    INodeFilter* nodeFilter = nullptr; // no reference
    std::uint32_t hitFlags = 0;
};

// Hit flags.
namespace PickHitFlags {
inline constexpr std::uint32_t PointValid = 0x01;
inline constexpr std::uint32_t IdsValid = 0x06;
inline constexpr std::uint32_t DistanceValid = 0x10;
inline constexpr std::uint32_t ObjectHit = 0x40;
inline constexpr std::uint32_t LineOrPointHit = 0x7d;
inline constexpr std::uint32_t MeshHit = 0x7c;
inline constexpr std::uint32_t PointSetHit = 0x5c;
} // namespace PickHitFlags

// The best-hit values a caller starts a pick with.
inline constexpr float kPickStartDepth = 1.0e10f;
inline constexpr float kPickMaxDistanceSquared = 36.0f;

// Told by the scene about a changed node at a delivery, with the union of
// the bits the node collected since the previous one.
struct IChangeListener : IUnknown {
    static constexpr IID IID_ = makeGuid("983369BB-65E3-44C9-A6F7-D1086F90C00E");
    virtual HRESULT onChange(ISceneNode* source, std::uint32_t flags) = 0;
};

// Told by a node about its own changes and events, as they happen.
struct ISceneNodeListener : IUnknown {
    static constexpr IID IID_ = makeGuid("21461F1C-E921-46F0-BCE1-D7A4070DA3B9");
    virtual HRESULT onNodeChanged(ISceneNode* node, std::int32_t cookie, std::uint32_t bits) = 0;
    virtual HRESULT onNodeEvent(ISceneNode* node, std::uint32_t a, std::uintptr_t b) = 0;
};

// The drawable view of a node: its kind and the views that show it.
struct IRenderable : IUnknown {
    static constexpr IID IID_ = makeGuid("7E810C4C-AE76-4C03-87FD-6934DA7CD40B");
    virtual GUID* getKind(GUID* out) = 0;
    virtual std::uint32_t getViewMask() = 0;
    virtual void setViewMask(std::uint32_t mask) = 0;
};

struct ISceneNode : IUnknown {
    static constexpr IID IID_ = makeGuid("A286958A-AFD6-483B-8DAF-B9A58071B3E5");
    virtual GUID* getKind(GUID* out) = 0;
    virtual std::uint32_t getViewMask() = 0;
    // No notification.
    virtual void setViewMask(std::uint32_t mask) = 0;
    // A node without parent takes the matrix as its world transform at
    // once; then notifies transform and world-dirty.
    virtual HRESULT setLocalTransform(const float matrix[16]) = 0;
    virtual const float* getLocalTransform() = 0;
    // Call updateWorldTransform first when exactness matters.
    virtual const float* getWorldTransform() = 0;
    virtual std::uint32_t getFlags() = 0;
    virtual HRESULT notifyChange(std::uint32_t bits) = 0;
    // Every listener's onNodeEvent, last registered first; the first
    // failure stops and is returned.
    virtual HRESULT broadcastEvent(std::uint32_t a, std::uintptr_t b) = 0;
    virtual HRESULT acknowledgeChanges() = 0;
    virtual HRESULT updateWorldTransform() = 0;
    virtual bool isAttached() = 0;
    // The box of the node's content transformed by `matrix`; false when the
    // node has no extent (then both corners are its transformed
    // translation).
    virtual bool getBounds(const float matrix[16], float min[4], float max[4]) = 0;
    // 32 writable bytes naming the data the node was built from.
    virtual std::uint8_t* getContentKey() = 0;
    virtual HRESULT attach(IRenderScene* scene) = 0;
    virtual HRESULT detach() = 0;
    virtual HRESULT setName(const char16_t* name) = 0;
    // Null when the node has no name.
    virtual const char16_t* getName() = 0;
    virtual std::uint32_t getDisplayFlags() = 0;
    virtual HRESULT setDisplayFlags(std::uint32_t flags) = 0;
    // The group holding the node, with a reference (the node itself holds
    // no reference on it).
    virtual HRESULT getParent(ISceneNode** out) = 0;
    virtual HRESULT setParent(ISceneNode* parent) = 0;
    virtual HRESULT hitTest(PickRecord* record) = 0;
    // Drops the scene reference, the parent link and the listeners
    // (groups reset their children first); the attached byte stays.
    virtual HRESULT reset() = 0;
    // Kept for a later kind; every node answers E_NOINTERFACE.
    virtual HRESULT queryReserved(const IID& iid, void** out) = 0;
    virtual HRESULT addListener(ISceneNodeListener* listener, std::int32_t cookie, std::uint32_t mask) = 0;
    virtual HRESULT removeListener(ISceneNodeListener* listener) = 0;
};

inline constexpr std::size_t kContentKeyBytes = 32;

struct ISceneGroup : IUnknown {
    static constexpr IID IID_ = makeGuid("378DF73B-5A01-4F36-A4C3-8866CED20BEE");
    virtual std::uint32_t getChildCount() = 0;
    virtual HRESULT getChild(std::uint32_t index, ISceneNode** out) = 0;
    virtual HRESULT addChild(ISceneNode* node) = 0;
    // The match nearest the end goes; S_FALSE when none.
    virtual HRESULT removeChildByName(const char16_t* name) = 0;
    virtual HRESULT removeChild(ISceneNode* node) = 0;
    virtual HRESULT removeAllChildren() = 0;
    // Names split by single backslashes from this group's children down;
    // the first match in index order.
    virtual HRESULT findByPath(const char16_t* path, ISceneNode** out) = 0;
};

struct IRenderScene : IUnknown {
    static constexpr IID IID_ = makeGuid("0E38F64D-0198-4BE4-8DC6-D0F363303083");
    virtual HRESULT getRoot(ISceneGroup** out) = 0;
    // Null: the root. A node that is not a group: E_NOINTERFACE.
    virtual HRESULT getNodeByPath(const char16_t* path, ISceneGroup** out) = 0;
    virtual HRESULT findNodeByPath(const char16_t* path, ISceneNode** out) = 0;
    virtual HRESULT postNodeChange(ISceneNode* node) = 0;
    // Mask bit 0x10000 also tells the observer, at the next delivery, about
    // every node already in the tree.
    virtual HRESULT addObserver(IChangeListener* observer, std::uint32_t mask) = 0;
    // S_FALSE when the observer was not registered.
    virtual HRESULT removeObserver(IChangeListener* observer) = 0;
    virtual HRESULT hitTest(PickRecord* record) = 0;
    // Delivers the changes collected since the last delivery (the pump
    // calls it once per round).
    virtual HRESULT dispatchSceneChanges() = 0;
    virtual HRESULT shutdown() = 0;
    // Deliveries so far; read without the lock.
    virtual std::uint32_t getChangeCounter() = 0;
};

HRESULT createRenderScene(IRenderScene** out);

// Kinds of node (each also names the kind's own interface).
inline constexpr GUID kGroupNodeKind = ISceneGroup::IID_;
inline constexpr GUID kGeometryBatchKind = makeGuid("C11633E7-F7E0-4EE0-A41D-8EC93EDD1ACC");
inline constexpr GUID kGridNodeKind = makeGuid("125BA72C-1D1D-4D02-9864-497D30AA17DE");
inline constexpr GUID kDirectionalLightKind = makeGuid("298B7F84-BDCD-4D47-BDFD-D03FFD880425");
inline constexpr GUID kCameraHighlightListKind = makeGuid("DBD663FA-BF41-47F2-B121-A93BEA0B6120");
inline constexpr GUID kHighlightRegionKind = makeGuid("6781F985-AE10-4BE1-AC98-83AC3A70A8F0");
inline constexpr GUID kPointSetKind = makeGuid("A2338C65-0933-45C6-A64B-4DD1D5F16B62");
inline constexpr GUID kMeshPartKind = makeGuid("3F13FE23-6651-494B-9A8A-FDE3310B9D5E");
inline constexpr GUID kCameraCloudKind = makeGuid("DC56464B-A256-4B57-9F57-56BCF3B27192");
inline constexpr GUID kTextureResourceKind = makeGuid("93872CC3-D4C8-4377-805C-98C753D9A342");
inline constexpr GUID kViewCameraKind = makeGuid("1EB684E2-81AD-43A2-A8FB-CE0B5B045268");
inline constexpr GUID kPivotNodeKind = makeGuid("E0C0C437-781F-40BE-8884-C45408527753");

// The short name of a node's kind ("group", "batch", "points", "pivot",
// "grid", "light", "mesh", "cameras", "camera", "texture", "region",
// "highlight"), "node" for any other kind, as the diagnostics print it.
const char* sceneNodeKindName(ISceneNode* node);

} // namespace vm
