// The interpolated colour, inside the clip box, under the highlight region.
in vec4 vColor;
in vec4 vClipBoxCoord;
in vec4 vWorldPosition;
layout(location = 0) out vec4 fragColor;

void main()
{
    if (outsideClipBox(vClipBoxCoord))
        discard;
    fragColor = backfaceMixed(vColor, gl_FrontFacing);
    gl_FragDepth = biasedDepth(gl_FragCoord.z, gl_FrontFacing);
    fragColor = highlighted(fragColor, vWorldPosition);
}
