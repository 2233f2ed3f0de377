// Glyph vertices moved by an offset of constant screen size.
layout(location = 0) in vec3 position;
layout(location = 4) in vec3 screenOffset;
layout(location = 2) in vec4 color;
out vec4 vColor;

void main()
{
    // Scaling the offset by the clip w keeps it one size on screen.
    float w = (vec4(position, 1.0) * worldProjectionMatrix).w;
    vec4 p = vec4(position + screenOffset * w * cameraScaleFactor, 1.0);
    gl_Position = p * worldProjectionMatrix;
    vColor = tintedColour(color);
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
}
