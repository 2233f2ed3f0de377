// The object and primitive under each pixel, for picking.
layout(location = 0) out uvec4 fragId;

void main()
{
    fragId = uvec4(objectId, uint(gl_PrimitiveID), 0xFFFFFFFFu, 0xFFFFFFFFu);
}
