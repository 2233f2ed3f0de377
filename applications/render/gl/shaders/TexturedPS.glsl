// The texture under the interpolated colour.
in vec2 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 fragColor;

void main()
{
    fragColor = backfaceMixed(texture(textureSampler, vTexCoord) * vColor, gl_FrontFacing);
    gl_FragDepth = biasedDepth(gl_FragCoord.z, gl_FrontFacing);
}
