#version 430 core
// The engine's default fragment stage: the texture sample tinted by the
// vertex colour and the draw call's colour.
in vec4 vertexColor;
in vec2 texCoords;

uniform sampler2D MainImage;
uniform vec4 MulColor;

out vec4 fragColor;

void main()
{
    fragColor = texture(MainImage, texCoords) * vertexColor * MulColor;
}
