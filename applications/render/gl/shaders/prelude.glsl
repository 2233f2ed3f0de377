// Shared by every stage of every program: the four constant blocks and the
// sampler. The blocks are std140 so that their offsets are the ones the
// renderer writes; member names are identical in every stage, which is what
// lets one buffer per binding point serve the vertex, geometry and fragment
// stages alike. Matrices use GLSL's default column-major reading on
// purpose: the renderer stores the transposes of world x view-projection and
// of world, so `v * M` applies them as row vectors; the clip-box matrix is
// stored unchanged and applied as `clipBoxMatrix * v`. Projection and depth
// stay Direct3D's (depth 0..w): every vertex shader maps z to GL's -w..w
// last, and the projection is never flipped.

layout(std140) uniform Constants1 {
    float cameraScaleX;
    float cameraScaleY;
    float cameraScaleFactor;
};

layout(std140) uniform Constants2 {
    mat4 worldProjectionMatrix;
    mat4 worldMatrix;
    mat4 clipBoxMatrix;
    vec4 colorTint;
    vec4 colorBackface;
    float transparencyMultiplier;
    uint objectId;
    uint objectType;
};

struct DirLight {
    vec4 direction;
    vec4 colour;
};

layout(std140) uniform DirLightning {
    uint dirLightCount;
    DirLight dirLights[4];
};

layout(std140) uniform HighlightRegion {
    vec4 highlightColor;
    vec4 highlightCentrum;
    float highlightRadius;
    uint highlightFunction;
};

// Texture unit 0; set after linking (GLSL 3.30 has no binding qualifier).
uniform sampler2D textureSampler;

// The computations several shaders share, written once. None of them uses
// a stage's own built-in variables, so the prelude compiles in every stage.

// Vertex colour under the draw's tint: the tint's alpha scales the vertex
// colour, its colour is added, and the transparency scales the alpha.
vec4 tintedColour(vec4 vertexColour)
{
    return vec4(vertexColour.rgb * colorTint.a + colorTint.rgb, vertexColour.a * transparencyMultiplier);
}

// A point of the clip box lies within [-1, 1] in box coordinates; the small
// margin keeps the box's own faces visible.
bool outsideClipBox(vec4 boxCoord)
{
    vec3 a = abs(boxCoord.xyz);
    return a.x > 1.001 || a.y > 1.001 || a.z > 1.001;
}

// Directional lights over four channels, alpha included, then the clamp
// that keeps lit surfaces below white.
vec4 litColour(vec4 colour, vec4 normal)
{
    vec4 c = colour;
    for (uint i = 0u; i < dirLightCount && i < 4u; ++i) {
        float s = clamp(dot(dirLights[i].direction, normal), 0.0, 1.0);
        c += s * s * dirLights[i].colour;
    }
    return clamp(c, 0.0, 0.9);
}

// Back faces move toward the back-face colour by its alpha.
vec4 backfaceMixed(vec4 colour, bool frontFacing)
{
    if (frontFacing)
        return colour;
    return colour + (colorBackface - colour) * colorBackface.a;
}

// Front faces are pulled slightly nearer so that they win over coincident
// back faces and lines.
float biasedDepth(float depth, bool frontFacing)
{
    return frontFacing ? depth - 5.0e-7 : depth;
}

// The highlight region: a ring between 0.8 and 1.0 of the radius, or a
// falloff from the centre, moving the colour toward the highlight colour.
vec4 highlighted(vec4 colour, vec4 worldPosition)
{
    float d = distance(vec4(worldPosition.xyz, 1.0), vec4(highlightCentrum.xyz, 1.0));
    float falloff = (1.0 - min(sqrt(d / highlightRadius), 1.0)) * highlightColor.a;
    float ring = (0.8 * highlightRadius < d && d <= highlightRadius) ? highlightColor.a : 0.0;
    float amount = highlightFunction != 0u ? falloff : ring;
    return colour + (highlightColor - colour) * amount;
}
