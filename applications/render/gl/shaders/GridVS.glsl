// Grid lines in their own colours.
layout(location = 0) in vec3 position;
layout(location = 2) in vec4 color;
out vec4 vColor;

void main()
{
    gl_Position = vec4(position, 1.0) * worldProjectionMatrix;
    // Slightly farther, so that geometry lying on the grid plane wins.
    gl_Position.z *= 1.00001;
    vColor = color;
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
}
