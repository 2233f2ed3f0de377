// Tinted vertex colours.
layout(location = 0) in vec3 position;
layout(location = 2) in vec4 color;
out vec4 vColor;

void main()
{
    vec4 p = vec4(position, 1.0);
    gl_Position = p * worldProjectionMatrix;
    vColor = tintedColour(color);
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
}
