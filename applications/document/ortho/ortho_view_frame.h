// The view frame of an orthographic projection: where it looks at the
// reconstruction box from one of the 24 box orientations (the box tables'
// side codes), with the box extents along its image and depth axes, the
// same frame re-expressed in a coordinate system, and the projection frame
// made from it.
#pragma once

#include "applications/core/geometry/box_tables.h"
#include "applications/core/properties/property_set.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/document/ortho/ortho_frame.h"
#include "applications/document/ortho/reconstruction_region.h"

#include <cstdint>

namespace vm {

struct IComponent;

struct OrthoViewFrame {
    double centre[3];
    float u[3]; // image columns
    float v[3]; // image rows
    float w[3]; // towards the viewer: the highest surface along w is kept
    double sizeU, sizeV, sizeW; // full extents of the box along u, v, w
    std::uint32_t width, height; // raster size, where a pixel size is known
};

inline constexpr char16_t kOrthoPixelSizeKey[] = u"MvsExportOrtoPhotoPixelSize";
inline constexpr float kDefaultOrthoPixelSize = 0.05f;

// Box rows 0 to 2 the half-axes, row 3 the centre. With side codes (i0, i1,
// i2) of the direction, A_k the box row of code i_k's axis and s_k its
// sign: u = |s0 A0|, w = |-s2 A2|, v = u x w, sizes twice the lengths.
// Width and height 0. E_INVALIDARG for a direction beyond 23.
HRESULT orthoViewFrameFromBox(const BoxTables& tables, const Matrix4f& box, std::uint32_t direction,
                              OrthoViewFrame& out);
// The rows of the region's rotation taken as the box axes, the sizes from
// its extents, its centre as stored.
HRESULT orthoViewFrameFromRegion(const BoxTables& tables, IReconstructionRegion* region, std::uint32_t direction,
                                 OrthoViewFrame& out);
// The raster size of the frame for a pixel size: truncated size / pixel, or
// 0 where the pixel size is not a positive finite number or the quotient
// does not fit 32 bits.
void setViewFrameRaster(OrthoViewFrame& frame, double pixelSize);
// The frame of the box with the raster of the settings' pixel size
// (`kOrthoPixelSizeKey`, default 0.05).
HRESULT orthoViewFrameForDirection(const BoxTables& tables, IPropertySet* settings, const Matrix4f& box,
                                   std::uint32_t direction, OrthoViewFrame& out);
// The frame in the coordinate system: the component's work origin and
// rotation (local = rotation (g - origin)) take it into the common frame,
// the system's transforms into its coordinates. The axes follow the
// system's local axes at the centre; the sizes are the box's extents in the
// system: through the face centres in a geographic system, otherwise each
// local extent times the system's units per metre along it at the centre
// (a map projection's grid scale), so the frame covers the box on the grid
// and its geotransform matches the system's own coordinates of the box.
// Raster size kept.
HRESULT georeferenceViewFrame(const double origin[3], const Matrix3& rotation, ICoordinateSystem* system,
                              const OrthoViewFrame& in, OrthoViewFrame& out);
// The projection frame: centre, rows u, v, w, the raster and pixel sizes
// size / raster, depth size w. E_INVALIDARG for a raster width or height of
// 0 (whose pixels would be infinite).
HRESULT orthoFrameFromViewFrame(const OrthoViewFrame& frame, OrthoFrame& out);

// What an ortho projection is calculated from.
struct OrthoCalculationInput {
    OrthoFrame frame;
    GUID sourceModelId; // the component's identifier
    StringHolder definition;
    StringHolder name;
    std::uint32_t trailing;
    std::uint8_t georeferenced;
    double origin[3]; // the component's work frame
    Matrix3 rotation;
    SimilarityTransform modelSimilarity; // the component's current one
    SimilarityTransform partSimilarity; // applied to part vertices
    std::uint32_t colouringMode; // 0 texturing, 1 vertex colours
    std::uint8_t colourAndDepth;
    std::uint8_t altitude;
    std::uint32_t backFaceColorType;
    std::uint32_t backFaceColor;
};

// The input of the frame's projection from the reconstruction of the
// component: its identifier and work frame, the model similarity and the
// part similarity (the component's after the inverse of the
// reconstruction's), texturing only when every part is textured and no
// colouring was asked for. Georeferenced, the frame is re-expressed in the
// system of the definition (E_FAIL on a component that is not
// georeferenced); otherwise the local texts. The frame's raster size and
// depth (size w) are kept. E_INVALIDARG for a raster width or height of 0.
// The output is written only on success; the colour-and-depth, altitude
// and back-face fields are left 0.
HRESULT buildOrthoCalculationInput(const OrthoViewFrame& frame, bool georeferenced, const char16_t* definition,
                                   const char16_t* name, IReconstruction* reconstruction, IComponent* component,
                                   bool colouringRequested, OrthoCalculationInput& out);

// The input of a region's projection from one of the 24 directions with a
// raster of width x height: the frame of the region's box on the component,
// placed in the region's system when the region is georeferenced.
// E_INVALIDARG for a null region; the box's failure.
HRESULT buildOrthoCalculationInputFromRegion(const BoxTables& tables, IReconstructionRegion* region,
                                             std::uint32_t direction, std::uint32_t width, std::uint32_t height,
                                             IReconstruction* reconstruction, IComponent* component,
                                             bool colouringRequested, OrthoCalculationInput& out);

} // namespace vm
