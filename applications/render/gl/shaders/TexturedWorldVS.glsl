// Textured geometry, with the world position for the highlight region.
layout(location = 0) in vec3 position;
layout(location = 4) in vec2 texCoord;
out vec2 vTexCoord;
out vec4 vColor;
out vec4 vWorldPosition;

void main()
{
    vec4 p = vec4(position, 1.0);
    gl_Position = p * worldProjectionMatrix;
    vTexCoord = texCoord;
    // The texture is scaled by the tint's alpha.
    vColor = vec4(colorTint.aaa, transparencyMultiplier);
    vWorldPosition = p * worldMatrix;
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
}
