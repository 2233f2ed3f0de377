/*
 * Turns a box and one of 24 viewing directions into the frame an ortho projection is rendered in:
 * a centre, the axes u, v and w, the extents along them and a raster size. The frame comes from a
 * box matrix or from a region's own block, and gets its raster from a pixel size or from the
 * caller. It can then be carried into a coordinate system and turned into an `OrthoFrame`, which
 * the calculation input holds beside the similarities and the colouring mode. The raster has to be
 * set before that last step, because a frame with a zero width or height is refused there.
 * Functions that return an HRESULT fill a local and assign `out` at the end, so a failure leaves
 * the caller's value as it was.
 */
#include "applications/document/ortho/ortho_view_frame.h"

#include "applications/document/component/component.h"
#include "applications/document/model/model_document.h"
#include "applications/document/ortho/region_box.h"

#include <cmath>

namespace vm {

namespace {

// A zero vector stays zero; an infinite one turns into not-a-number.
void normaliseFloat(float v[3])
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0)
        return;
    for (int k = 0; k < 3; ++k)
        v[k] /= length;
}

// `out` must not be `a` or `b`: its first elements are written while the inputs are still being
// read.
void crossFloat(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

void normaliseDouble(double v[3])
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0)
        return;
    for (int k = 0; k < 3; ++k)
        v[k] /= length;
}

double lengthOf(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Whole pixels of side `pixel` that fit into `size`, rounded down: 10 / 0.3 gives 33. Returns 0
// for input that gives no usable count.
std::uint32_t rasterCount(double size, double pixel)
{
    // Written as a negation so that not-a-number is refused along with zero and negative sizes.
    if (!(pixel > 0) || !std::isfinite(pixel))
        return 0;
    const double q = size / pixel;
    // Converting a double outside the range of a 32-bit integer is undefined, so a negative,
    // not-a-number or too large quotient has to stop here.
    if (!(q >= 0) || q >= 4294967296.0)
        return 0;
    return static_cast<std::uint32_t>(q);
}

} // namespace

// Rows 0 to 2 of `box` are its half axes, direction and half length in one, and row 3 is its
// centre. The direction's three codes pick which row, with which sign, serves as u, v and w. Width
// and height stay 0 until a raster is set.
HRESULT orthoViewFrameFromBox(const BoxTables& tables, const Matrix4f& box, std::uint32_t direction,
                              OrthoViewFrame& out)
{
    if (direction >= 24)
        return E_INVALIDARG;
    OrthoViewFrame f{};
    const std::uint32_t* codes = tables.orientations[direction];
    float a[3][3];
    float s[3];
    for (int k = 0; k < 3; ++k) {
        const int axis = static_cast<int>(tables.axisOfCode[codes[k]]);
        s[k] = tables.signOfCode[codes[k]];
        for (int c = 0; c < 3; ++c)
            a[k][c] = box(axis, c);
    }
    for (int c = 0; c < 3; ++c) {
        f.centre[c] = box(3, c);
        f.u[c] = s[0] * a[0][c];
        // w runs against the signed third axis. With unit rows in their natural order and all
        // signs +1, u is (1,0,0), w is (0,0,-1) and their cross product v is (0,1,0).
        f.w[c] = -s[2] * a[2][c];
    }
    normaliseFloat(f.u);
    normaliseFloat(f.w);
    // v is derived from u and w, so the second code's sign has no part in it; its row still
    // supplies sizeV. v has unit length as long as the rows of the box are perpendicular, and is
    // zero if u or w is.
    crossFloat(f.u, f.w, f.v);
    double* sizes[3] = {&f.sizeU, &f.sizeV, &f.sizeW};
    // The rows hold half extents, hence the factor 2: a row of length 1.5 gives a size of 3.
    for (int k = 0; k < 3; ++k)
        *sizes[k] = 2.0 * static_cast<double>(std::sqrt(a[k][0] * a[k][0] + a[k][1] * a[k][1] + a[k][2] * a[k][2]));
    out = f;
    return S_OK;
}

// The same kind of frame taken from the region's own rotation, centre and sizes, without a
// component. `widthHeightDepth` holds full extents, so nothing is doubled, and v takes its sign
// from the table instead of a cross product.
HRESULT orthoViewFrameFromRegion(const BoxTables& tables, IReconstructionRegion* region, std::uint32_t direction,
                                 OrthoViewFrame& out)
{
    if (!region)
        return E_INVALIDARG;
    if (direction >= 24)
        return E_INVALIDARG;
    const RegionBlock& block = *region->getRegionBlock();
    Matrix3 r{};
    regionRotation(block, r);
    OrthoViewFrame f{};
    const std::uint32_t* codes = tables.orientations[direction];
    float* axes[3] = {f.u, f.v, f.w};
    double* sizes[3] = {&f.sizeU, &f.sizeV, &f.sizeW};
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t axis = tables.axisOfCode[codes[k]];
        // The third axis is reversed here too, so that w points the same way as in the frame built
        // from a box.
        const double sign = (k == 2 ? -1.0 : 1.0) * tables.signOfCode[codes[k]];
        for (int c = 0; c < 3; ++c)
            axes[k][c] = static_cast<float>(sign * r(static_cast<int>(axis), c));
        *sizes[k] = block.widthHeightDepth[axis];
    }
    for (int c = 0; c < 3; ++c)
        f.centre[c] = region->getCentre()[c];
    out = f;
    return S_OK;
}

// Needs the sizes to be filled in. An unusable pixel size gives a raster of 0 by 0, which is
// reported later, when the frame is converted.
void setViewFrameRaster(OrthoViewFrame& frame, double pixelSize)
{
    frame.width = rasterCount(frame.sizeU, pixelSize);
    frame.height = rasterCount(frame.sizeV, pixelSize);
}

HRESULT orthoViewFrameForDirection(const BoxTables& tables, IPropertySet* settings, const Matrix4f& box,
                                   std::uint32_t direction, OrthoViewFrame& out)
{
    const double pixel = settings ? settings->GetFloat(kOrthoPixelSizeKey, kDefaultOrthoPixelSize)
                                  : kDefaultOrthoPixelSize;
    OrthoViewFrame f{};
    VM_RETURN_IF_FAILED(orthoViewFrameFromBox(tables, box, direction, f));
    setViewFrameRaster(f, pixel);
    out = f;
    return S_OK;
}

// Moves a frame from the component's coordinates through the common frame into `system`. Centre,
// axes and extents are replaced, while the raster size is kept, so the ground size of a pixel may
// change.
HRESULT georeferenceViewFrame(const double origin[3], const Matrix3& rotation, ICoordinateSystem* system,
                              const OrthoViewFrame& in, OrthoViewFrame& out)
{
    if (!origin || !system)
        return E_INVALIDARG;
    const double half[3] = {in.sizeU / 2, in.sizeV / 2, in.sizeW / 2};
    double axes[3][3];
    const float* source[3] = {in.u, in.v, in.w};
    for (int k = 0; k < 3; ++k) {
        double a[3] = {source[k][0], source[k][1], source[k][2]};
        normaliseDouble(a);
        // A row times the rotation: its direction in the common frame.
        for (int c = 0; c < 3; ++c)
            axes[k][c] = a[0] * rotation(0, c) + a[1] * rotation(1, c) + a[2] * rotation(2, c);
    }
    // The centre in the common frame. It is kept apart from `centre`, which is transformed in
    // place, because the face points and the scale below still start from it.
    double g[3];
    for (int c = 0; c < 3; ++c)
        g[c] = in.centre[0] * rotation(0, c) + in.centre[1] * rotation(1, c) + in.centre[2] * rotation(2, c) +
               origin[c];
    double centre[3] = {g[0], g[1], g[2]};
    VM_RETURN_IF_FAILED(system->transformPointsFromCommon(1, centre));
    double sizes[3];
    double newAxes[3][3];
    bool geographic = false;
    VM_RETURN_IF_FAILED(system->isGeographic(&geographic));
    // For a geographic system the centre of one face per axis is transformed, and its difference
    // from the transformed centre gives both the new axis and half the new size, in the system's
    // own units.
    if (geographic) {
        double faces[9];
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                faces[3 * k + c] = g[c] + axes[k][c] * half[k];
        VM_RETURN_IF_FAILED(system->transformPointsFromCommon(3, faces));
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 3; ++c)
                newAxes[k][c] = faces[3 * k + c] - centre[c];
            sizes[k] = 2 * lengthOf(newAxes[k]);
        }
    } else {
        // A copy goes into the call, so `centre` keeps the transformed position whatever is
        // written to the point.
        double point[3] = {centre[0], centre[1], centre[2]};
        Matrix3 local{};
        VM_RETURN_IF_FAILED(system->transformPointWithFrame(point, local.m));
        for (int k = 0; k < 3; ++k) {
            // The box's extent on the grid: a map projection's scale differs
            // from 1 away from its central line, so local metres are not
            // grid units.
            double scale = 1;
            VM_RETURN_IF_FAILED(systemUnitsPerMetre(system, g, axes[k], half[k], &scale));
            // With a half extent of 50 and a scale of 0.9996 the size becomes 99.96.
            sizes[k] = 2 * half[k] * scale;
            for (int c = 0; c < 3; ++c)
                newAxes[k][c] = axes[k][0] * local(c, 0) + axes[k][1] * local(c, 1) + axes[k][2] * local(c, 2);
        }
    }
    OrthoViewFrame f = in;
    float* target[3] = {f.u, f.v, f.w};
    for (int k = 0; k < 3; ++k) {
        // In the geographic case these vectors still carry their lengths, so the sizes have to be
        // taken before this.
        normaliseDouble(newAxes[k]);
        for (int c = 0; c < 3; ++c)
            target[k][c] = static_cast<float>(newAxes[k][c]);
    }
    for (int c = 0; c < 3; ++c)
        f.centre[c] = centre[c];
    f.sizeU = sizes[0];
    f.sizeV = sizes[1];
    f.sizeW = sizes[2];
    out = f;
    return S_OK;
}

// The pixel size is the extent divided by the count, so the raster spans the extent exactly
// although the count was rounded down: 10 over 33 pixels gives about 0.303 instead of 0.3. It may
// differ between the two directions.
HRESULT orthoFrameFromViewFrame(const OrthoViewFrame& frame, OrthoFrame& out)
{
    if (frame.width == 0 || frame.height == 0)
        return E_INVALIDARG;
    const Vector3 rows[3] = {{frame.u[0], frame.u[1], frame.u[2]},
                             {frame.v[0], frame.v[1], frame.v[2]},
                             {frame.w[0], frame.w[1], frame.w[2]}};
    OrthoFrame f{};
    buildOrthoFrame({frame.centre[0], frame.centre[1], frame.centre[2]}, rows, frame.width, frame.height,
                    frame.sizeU / frame.width, frame.sizeV / frame.height, f);
    f.width = frame.width;
    f.height = frame.height;
    f.depth = frame.sizeW;
    out = f;
    return S_OK;
}

// `frame` is in the component's coordinates. `system` stays null for a local projection, and the
// frame is then used as it is.
HRESULT buildOrthoCalculationInput(const OrthoViewFrame& frame, bool georeferenced, const char16_t* definition,
                                   const char16_t* name, IReconstruction* reconstruction, IComponent* component,
                                   bool colouringRequested, OrthoCalculationInput& out)
{
    if (!reconstruction || !component)
        return E_INVALIDARG;
    if (frame.width == 0 || frame.height == 0)
        return E_INVALIDARG;
    OrthoCalculationInput input{};
    VM_RETURN_IF_FAILED(component->getId(&input.sourceModelId));
    input.trailing = 0xFFFFFFFFu;
    Holder<ICoordinateSystem> system;
    if (georeferenced) {
        // Without this flag the component cannot be placed in a coordinate system, so the request
        // fails before one is created.
        if (!(component->getFlags() & kComponentGeoreferenced))
            return E_FAIL;
        VM_RETURN_IF_FAILED(setString(input.definition, definition ? definition : u""));
        VM_RETURN_IF_FAILED(setString(input.name, name ? name : u""));
        input.georeferenced = 1;
        VM_RETURN_IF_FAILED(CreateCoordinateSystem(stringText(input.definition), system.put()));
        // A null system means a local projection further down, so going on here would leave the
        // frame unplaced while the input says it is georeferenced.
        if (!system)
            return E_UNEXPECTED;
    } else {
        VM_RETURN_IF_FAILED(setString(input.definition, coordsys::kLocalSystemDefinition));
        VM_RETURN_IF_FAILED(setString(input.name, coordsys::kLocalSystemName));
    }
    const double* origin = component->getOrigin();
    const double* rotation = component->getGeoRotation();
    for (int k = 0; k < 3; ++k)
        input.origin[k] = origin[k];
    for (int k = 0; k < 9; ++k)
        input.rotation.m[k] = rotation[k];

    input.modelSimilarity = *component->getSimilarity();
    // Nine rotation values, then three of translation, then the scale.
    double stored[13];
    reconstruction->getSimilarityTransform(stored);
    SimilarityTransform reconstructionSimilarity{};
    for (int k = 0; k < 9; ++k)
        reconstructionSimilarity.rotation.m[k] = stored[k];
    reconstructionSimilarity.translation = {stored[9], stored[10], stored[11]};
    reconstructionSimilarity.scale = stored[12];
    SimilarityTransform inverse{};
    invertSimilarity(reconstructionSimilarity, inverse);
    composeSimilarity(input.partSimilarity, input.modelSimilarity, inverse);

    // Mode 0 needs at least one model, all of them textured, and no request for colouring;
    // anything else gives 1. The count is tested first, so a reconstruction without models gets 1
    // whatever the texture test would say.
    input.colouringMode = reconstruction->getModelCount() > 0 && reconstruction->allModelsTextured() &&
                                  !colouringRequested
                              ? 0
                              : 1;

    OrthoViewFrame placed = frame;
    if (system)
        VM_RETURN_IF_FAILED(georeferenceViewFrame(input.origin, input.rotation, system.get(), frame, placed));
    VM_RETURN_IF_FAILED(orthoFrameFromViewFrame(placed, input.frame));
    input.frame.width = frame.width;
    input.frame.height = frame.height;
    // The conversion took the depth from the placed frame; this puts back the extent along w as it
    // was passed in, before any change of units.
    input.frame.depth = frame.sizeW;
    out = input;
    return S_OK;
}

// The raster size comes from the caller here instead of a pixel size, and the region's block
// decides whether the projection is georeferenced and in which system.
HRESULT buildOrthoCalculationInputFromRegion(const BoxTables& tables, IReconstructionRegion* region,
                                             std::uint32_t direction, std::uint32_t width, std::uint32_t height,
                                             IReconstruction* reconstruction, IComponent* component,
                                             bool colouringRequested, OrthoCalculationInput& out)
{
    if (!region)
        return E_INVALIDARG;
    // The frame of the region's box in the component's frame, which the
    // calculation input then places in the region's system.
    Matrix4f box{};
    VM_RETURN_IF_FAILED(getRegionMatrix(region, component, box));
    OrthoViewFrame frame{};
    VM_RETURN_IF_FAILED(orthoViewFrameFromBox(tables, box, direction, frame));
    frame.width = width;
    frame.height = height;
    const RegionBlock& block = *region->getRegionBlock();
    return buildOrthoCalculationInput(frame, block.isGeoreferenced, stringText(block.globalCoordinateSystem),
                                      stringText(block.globalCoordinateSystemName), reconstruction, component,
                                      colouringRequested, out);
}

} // namespace vm
