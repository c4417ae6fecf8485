#version 430 core
// Paints a Gerber layer into its overlay picture, one run of a polarity per
// draw. The draw colour's red channel carries the run's polarity: 1.0 where
// the layer is dark (copper), 0.0 where a clear shape erases it back to the
// background of the canvas.
in vec4 vertexColor;
in vec2 texCoords;

uniform sampler2D MainImage;
uniform vec4 MulColor;

out vec4 fragColor;

const vec3 kDark = vec3(0.95, 0.75, 0.25);
const vec3 kClear = vec3(0.0, 0.0, 0.5);

void main()
{
    float dark = step(0.5, MulColor.r);
    // Opaque either way, so that a clear shape replaces what lies below it.
    fragColor = vec4(mix(kClear, kDark, dark), 1.0) * texture(MainImage, texCoords);
}
