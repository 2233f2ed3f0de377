// The texture under the interpolated colour, inside the clip box.
in vec2 vTexCoord;
in vec4 vColor;
in vec4 vClipBoxCoord;
layout(location = 0) out vec4 fragColor;

void main()
{
    if (outsideClipBox(vClipBoxCoord))
        discard;
    fragColor = backfaceMixed(texture(textureSampler, vTexCoord) * vColor, gl_FrontFacing);
    gl_FragDepth = biasedDepth(gl_FragCoord.z, gl_FrontFacing);
}
