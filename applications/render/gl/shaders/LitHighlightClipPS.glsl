// Directional lighting, inside the clip box, under the highlight region.
in LitVaryings {
    vec4 vNormal;
    vec4 vColor;
    vec4 vClipBoxCoord;
    vec4 vWorldPosition;
} lit;
layout(location = 0) out vec4 fragColor;

void main()
{
    if (outsideClipBox(lit.vClipBoxCoord))
        discard;
    fragColor = backfaceMixed(litColour(lit.vColor, lit.vNormal), gl_FrontFacing);
    gl_FragDepth = biasedDepth(gl_FragCoord.z, gl_FrontFacing);
    fragColor = highlighted(fragColor, lit.vWorldPosition);
}
