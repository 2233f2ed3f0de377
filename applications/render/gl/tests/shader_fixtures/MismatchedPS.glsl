// Compiles as far as the parser goes but not for the type checker: a vec3
// cannot be written to a vec4 output.
layout(location = 0) out vec4 fragColor;

void main()
{
    fragColor = colorTint.rgb;
}
