#version 430 core
// The heat map's flat vertex stage: the engine's standard layout, positions
// through the projection and transform stack; the texture coordinates point
// into the value texture (one float per data cell).
in vec3 VertexPosition;
in vec4 VertexColor;
in vec2 VertexTexCoords;

uniform mat4 Transform;

out vec4 vertexColor;
out vec2 texCoords;

void main()
{
    vertexColor = VertexColor;
    texCoords = VertexTexCoords;
    gl_Position = Transform * vec4(VertexPosition, 1.0);
}
