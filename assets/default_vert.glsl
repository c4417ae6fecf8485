#version 430 core
// The engine's default vertex stage: positions through the projection and
// transform stack, colour and texture coordinates passed on.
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
