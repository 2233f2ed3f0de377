// The label's texture under its colour; labels keep their depth.
in vec2 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 fragColor;

void main()
{
    fragColor = texture(textureSampler, vTexCoord) * vColor;
}
