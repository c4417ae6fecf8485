#version 430 core
// A spectrum line coloured by level: positions arrive in data units
// (frequency or its log10, amplitude) and go through the engine's transform;
// the amplitude becomes the place on the colour ramp between MinY and MaxY.
in vec2 VertexPosition;
in vec4 VertexColor;

uniform mat4 Transform;
uniform float MinY;
uniform float MaxY;

out float level;
out float alpha;

void main()
{
    float span = MaxY - MinY;
    level = span > 0.0 ? clamp((VertexPosition.y - MinY) / span, 0.0, 1.0) : 0.0;
    alpha = VertexColor.a;
    gl_Position = Transform * vec4(VertexPosition, 0.0, 1.0);
}
