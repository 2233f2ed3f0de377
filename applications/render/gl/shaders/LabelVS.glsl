// Label quads: an anchor point moved by a pixel offset.
layout(location = 0) in vec3 position;
layout(location = 4) in vec2 pixelOffset;
layout(location = 5) in vec2 texCoord;
layout(location = 2) in vec4 color;
out vec2 vTexCoord;
out vec4 vColor;

void main()
{
    vec4 clip = vec4(position, 1.0) * worldProjectionMatrix;
    // The offset is in pixels of the target.
    clip.x += pixelOffset.x * cameraScaleX * clip.w;
    clip.y += pixelOffset.y * cameraScaleY * clip.w;
    gl_Position = clip;
    vTexCoord = texCoord;
    vColor = tintedColour(color);
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
}
