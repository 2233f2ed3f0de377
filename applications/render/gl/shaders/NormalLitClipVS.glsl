// Lit geometry with vertex normals, with the clip-box coordinate.
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
// What the lit fragment shaders read, the same block the flat-normal
// geometry shaders emit.
out LitVaryings {
    vec4 vNormal;
    vec4 vColor;
    vec4 vClipBoxCoord;
    vec4 vWorldPosition;
} lit;
out vec4 vClipBoxCoord;

void main()
{
    vec4 p = vec4(position, 1.0);
    gl_Position = p * worldProjectionMatrix;
    lit.vNormal = vec4(normal, 1.0);
    lit.vColor = vec4(colorTint.rgb, transparencyMultiplier);
    vClipBoxCoord = clipBoxMatrix * p;
    // The object-id fragment shader reads the loose coordinate.
    lit.vClipBoxCoord = vClipBoxCoord;
    lit.vWorldPosition = vec4(0.0);
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
}
