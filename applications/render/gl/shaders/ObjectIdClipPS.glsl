// The object and primitive under each pixel inside the clip box, for picking.
in vec4 vClipBoxCoord;
layout(location = 0) out uvec4 fragId;

void main()
{
    if (outsideClipBox(vClipBoxCoord))
        discard;
    fragId = uvec4(objectId, uint(gl_PrimitiveID), 0xFFFFFFFFu, 0xFFFFFFFFu);
}
