// Lit geometry without normals, with the clip-box coordinate, with the world position for the highlight region.
layout(location = 0) in vec3 position;
out vec4 vObjectPosition;
out vec4 vColor;
out vec4 vClipBoxCoord;
out vec4 vWorldPosition;

void main()
{
    vec4 p = vec4(position, 1.0);
    gl_Position = p * worldProjectionMatrix;
    // The geometry shader makes the flat normal from the object positions.
    vObjectPosition = p;
    vColor = vec4(colorTint.rgb, transparencyMultiplier);
    vClipBoxCoord = clipBoxMatrix * p;
    vWorldPosition = p * worldMatrix;
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
}
