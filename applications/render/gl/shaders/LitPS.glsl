// Directional lighting.
in LitVaryings {
    vec4 vNormal;
    vec4 vColor;
    vec4 vClipBoxCoord;
    vec4 vWorldPosition;
} lit;
layout(location = 0) out vec4 fragColor;

void main()
{
    fragColor = backfaceMixed(litColour(lit.vColor, lit.vNormal), gl_FrontFacing);
    gl_FragDepth = biasedDepth(gl_FragCoord.z, gl_FrontFacing);
}
