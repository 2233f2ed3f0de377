// Lit geometry without normals.
layout(location = 0) in vec3 position;
out vec4 vObjectPosition;
out vec4 vColor;

void main()
{
    vec4 p = vec4(position, 1.0);
    gl_Position = p * worldProjectionMatrix;
    // The geometry shader makes the flat normal from the object positions.
    vObjectPosition = p;
    vColor = vec4(colorTint.rgb, transparencyMultiplier);
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
}
