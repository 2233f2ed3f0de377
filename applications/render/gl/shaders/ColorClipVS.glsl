// Tinted vertex colours, with the clip-box coordinate.
layout(location = 0) in vec3 position;
layout(location = 2) in vec4 color;
out vec4 vColor;
out vec4 vClipBoxCoord;

void main()
{
    vec4 p = vec4(position, 1.0);
    gl_Position = p * worldProjectionMatrix;
    vColor = tintedColour(color);
    vClipBoxCoord = clipBoxMatrix * p;
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
}
