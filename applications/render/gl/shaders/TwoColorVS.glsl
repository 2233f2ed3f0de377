// Two vertex colours mixed by the draw's blend.
layout(location = 0) in vec3 position;
layout(location = 2) in vec4 color0;
layout(location = 3) in vec4 color1;
out vec4 vColor;

void main()
{
    gl_Position = vec4(position, 1.0) * worldProjectionMatrix;
    // The tint carries the blend between the two colours, per channel.
    vColor = color0 + colorTint * (color1 - color0);
    vColor.a *= transparencyMultiplier;
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
}
