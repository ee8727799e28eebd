/*
 * Paints a synthetic head-and-shoulders portrait from ellipses and simple bands, with a mask
 * marking every painted pixel as the person, and encodes it into a full-size record. Each pixel is
 * tested at its centre, and the branches are checked in a fixed order, so the torso covers neck,
 * hair and head, and the neck covers hair.
 */
#include "portrait.h"

#include <algorithm>
#include <cmath>

#include "photoencoder.h"

namespace photo {

namespace {

struct Ellipse {
    double cx, cy, rx, ry;
    // Squared normalised distance from the centre: below 1 inside.
    double at(double x, double y) const {
        const double dx = (x - cx) / rx;
        const double dy = (y - cy) / ry;
        return dx * dx + dy * dy;
    }
    bool contains(double x, double y) const { return at(x, y) < 1.0; }
};

struct Colour {
    double r, g, b;
};

Colour shade(Colour c, double f) {
    return {c.r * f, c.g * f, c.b * f};
}
Colour mix(Colour a, Colour b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

uint8_t toByte(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

Portrait syntheticPortrait() {
    const Rgb background{232, 236, 240};
    const Colour skin{226, 184, 152};
    const Colour hairColour{52, 36, 28};
    const Colour cloth{44, 58, 92};
    const Colour shirt{242, 242, 236};

    const Ellipse head{51, 53, 20.5, 26};
    const Ellipse hair{51, 47, 23, 25};
    const Ellipse leftEar{30.5, 56, 4, 7};
    const Ellipse rightEar{71.5, 56, 4, 7};
    const Ellipse torso{51, 134, 52, 40};
    const Ellipse leftEye{43, 53, 3.6, 2.0};
    const Ellipse rightEye{59, 53, 3.6, 2.0};
    const Ellipse mouth{51, 69, 6.5, 1.8};

    Portrait p;
    p.background = background;
    p.rgb.assign(kWidth * kHeight * 3, 0);
    p.mask.assign(kWidth * kHeight, 0);
    for (int row = 0; row < kHeight; ++row) {
        for (int col = 0; col < kWidth; ++col) {
            // Sampling at the pixel centre keeps the shapes symmetric about x = 51.
            const double x = col + 0.5;
            const double y = row + 0.5;
            Colour c{double(background.r), double(background.g), double(background.b)};
            bool person = true;

            const bool inHead = head.contains(x, y);
            // Hair shows only above y 62. Inside the head it is limited to above a hairline
            // parabola peaking at y 40 at x 51; at x 61 the line is at 40 - 0.02 * 100 = 38.
            const bool inHair = hair.contains(x, y) && y < 62 &&
                                (!inHead || y < 36 - 0.02 * (x - 51) * (x - 51) + 4);
            const bool inNeck = x > 42 && x < 60 && y > 70 && y < 102;
            if (torso.contains(x, y)) {
                // Jacket with a light shirt collar in a V under the chin.
                const double v = std::abs(x - 51);
                // The V widens downwards. At y 100 the collar spans 2.2 < |x - 51| < 6.6, and the
                // skin opening lies inside 2.2.
                const bool collar = y < 112 && v < (112 - y) * 0.55 && v > (104 - y) * 0.55;
                const bool opening = y < 112 && v <= (104 - y) * 0.55;
                c = collar    ? shirt
                    : opening ? shade(skin, 0.85)
                              : shade(cloth, 1.0 - 0.3 * torso.at(x, y));
            } else if (inNeck && !inHead) {
                c = shade(skin, 0.82 - 0.1 * std::abs(x - 51) / 9);
            } else if (inHair) {
                c = shade(hairColour, 0.8 + 0.4 * (1 - hair.at(x, y)));
            } else if (inHead || leftEar.contains(x, y) || rightEar.contains(x, y)) {
                c = shade(skin, 1.02 - 0.22 * std::min(1.0, head.at(x, y)));
                if (leftEye.contains(x, y) || rightEye.contains(x, y)) {
                    // The eye's centre is picked by the side of x 51. Within 1.7 of it the pixel
                    // is pupil, otherwise eye white.
                    const double ex = x < 51 ? leftEye.cx : rightEye.cx;
                    const double d = std::hypot(x - ex, y - 53);
                    c = d < 1.7 ? Colour{40, 30, 26} : Colour{245, 245, 240};
                } else if (y > 47 && y < 49 && std::abs(std::abs(x - 51) - 8) < 4.5) {
                    c = hairColour; // eyebrows
                } else if (mouth.contains(x, y)) {
                    c = mix(Colour{176, 84, 84}, skin, mouth.at(x, y) * 0.5);
                } else if (std::abs(x - 51) < 1.5 && y > 55 && y < 64) {
                    c = shade(c, 0.92); // nose ridge
                }
            } else {
                person = false;
            }
            uint8_t *px = &p.rgb[3 * (row * kWidth + col)];
            px[0] = toByte(c.r);
            px[1] = toByte(c.g);
            px[2] = toByte(c.b);
            p.mask[row * kWidth + col] = person ? 1 : 0;
        }
    }
    return p;
}

std::vector<uint8_t> syntheticPortraitRecord() {
    const Portrait p = syntheticPortrait();
    std::vector<uint8_t> record;
    // The result is ignored. encodePhoto assigns record only on success, so a failure returns an
    // empty vector.
    encodePhoto(p.rgb.data(), p.mask.data(), p.background, kRecordSize, &record);
    return record;
}

} // namespace photo
