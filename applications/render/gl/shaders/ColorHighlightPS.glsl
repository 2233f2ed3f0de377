// The interpolated colour, under the highlight region.
in vec4 vColor;
in vec4 vWorldPosition;
layout(location = 0) out vec4 fragColor;

void main()
{
    fragColor = backfaceMixed(vColor, gl_FrontFacing);
    gl_FragDepth = biasedDepth(gl_FragCoord.z, gl_FrontFacing);
    fragColor = highlighted(fragColor, vWorldPosition);
}
