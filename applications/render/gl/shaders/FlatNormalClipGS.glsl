// Each triangle again, its object positions replaced by its flat normal.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

in vec4 vObjectPosition[];
in vec4 vColor[];
in vec4 vClipBoxCoord[];

// A block on the way out, because a loose output may not share its
// name with the inputs it passes on.
out LitVaryings {
    vec4 vNormal;
    vec4 vColor;
    vec4 vClipBoxCoord;
    vec4 vWorldPosition;
} lit;

void main()
{
    // Front faces are clockwise, so this normal points out of them.
    vec3 p0 = vObjectPosition[0].xyz;
    vec3 p1 = vObjectPosition[1].xyz;
    vec3 p2 = vObjectPosition[2].xyz;
    vec4 flatNormal = vec4(normalize(cross(p2 - p0, p1 - p0)), 0.0);
    for (int i = 0; i < 3; ++i) {
        gl_Position = gl_in[i].gl_Position;
        lit.vNormal = flatNormal;
        lit.vColor = vColor[i];
        lit.vClipBoxCoord = vClipBoxCoord[i];
        lit.vWorldPosition = vec4(0.0);
        EmitVertex();
    }
    EndPrimitive();
}
