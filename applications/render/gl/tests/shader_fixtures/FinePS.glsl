// Valid, so that the refusal names only the broken shader.
layout(location = 0) out vec4 fragColor;

void main()
{
    fragColor = colorTint;
}
