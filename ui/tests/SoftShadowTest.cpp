/*
 * Checks the shadow generator against numbers worked out by hand or by a slow reference, first for
 * the texture and then for the rectangle that places it. A texture made from a picture is wider
 * and higher than it by twice the cast radius, so a texture coordinate is the picture coordinate
 * plus the radius. The accumulated sums are divided by a normaliser, clamped and passed through a
 * smooth curve to become alpha.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ui/SoftShadow.h"

namespace Lumaro::UI {
namespace {

TEST(SoftShadow, WithoutPictureIsSeventyTwoSquareWithNinePixelBorders) {
    SoftShadow shadow;  // R = 4
    ShadowTexture t = shadow.GenerateShadow(std::nullopt);
    EXPECT_EQ(t.width, 72);
    EXPECT_EQ(t.height, 72);
    EXPECT_EQ(t.borders, (Borders{9, 9, 9, 9}));
    EXPECT_EQ(t.pixelsPerUnit, 100);
    // Radius 4 has the terms 3/4 and 8/9, about 2.639 in total; the reference for radius 3 below
    // stops after 3/4, at 1.75.
    EXPECT_NEAR(SoftShadow::Normaliser(4), 1 + 3.0 / 4 + 8.0 / 9, 1e-6);
}

TEST(SoftShadow, RadiusOneReachesThePixelAndItsFourDiagonals) {
    SoftShadow shadow;
    shadow.mPixelCastRadius = 1;
    SourcePicture one;
    one.width = one.height = 1;
    one.rgba = {0, 0, 0, 255};
    ShadowTexture t = shadow.GenerateShadow(one);
    EXPECT_EQ(t.normaliser, 1.0f);
    ASSERT_EQ(t.width, 3);
    const float s = shadow.mShadowColor.a * shadow.mAlphaMultiplier;
    // The diagonal neighbours are at squared distance 2, hence s / 2. The direct neighbours get
    // nothing, because an offset counts when both of its parts are non-zero or both are zero.
    const float expected[3][3] = {{s / 2, 0, s / 2}, {0, s, 0}, {s / 2, 0, s / 2}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_FLOAT_EQ(t.accumulation[y * 3 + x], expected[y][x]) << x << "," << y;
    EXPECT_TRUE(t.borders == Borders{});  // a picture without nine-slice borders keeps none
}

// The whole texture against a reference computed here the slow way, point by point: for every
// shadow pixel, the sum over the source pixels whose neighbourhood holds it.
TEST(SoftShadow, MatchesAnIndependentReference) {
    SoftShadow shadow;
    shadow.mPixelCastRadius = 3;
    shadow.mUseAlpha = true;
    shadow.mUseBorders = true;
    shadow.mShadowColor = {0.2f, 0.4f, 0.6f, 0.9f};
    SourcePicture pic;
    pic.width = 5;
    pic.height = 4;
    pic.borders = {1, 2, 1, 0};
    // Varies the alpha alone, wrapping at 256: pixel 5 gets 265 - 256 = 9. The constant 9 in the
    // colour channels must not show up in the result.
    for (int i = 0; i < pic.width * pic.height; ++i)
        pic.rgba.insert(pic.rgba.end(), {9, 9, 9, static_cast<uint8_t>((i * 53) % 256)});
    ShadowTexture t = shadow.GenerateShadow(pic);
    const int R = 3, W = 5 + 2 * R, H = 4 + 2 * R;
    ASSERT_EQ(t.width, W);
    ASSERT_EQ(t.height, H);
    const double N = 1 + (4 - 1) / 4.0;
    for (int gy = 0; gy < H; ++gy) {
        for (int gx = 0; gx < W; ++gx) {
            double sum = 0;
            // Back to picture coordinates: gx runs from 0 to 10, so px runs from -3 to 7 and
            // covers the margin on both sides.
            const int px = gx - R, py = gy - R;
            for (int y = 0; y < pic.height; ++y) {
                for (int x = 0; x < pic.width; ++x) {
                    const int dx = std::abs(px - x), dy = std::abs(py - y);
                    const bool inside = (dx == 0 && dy == 0) || (dx >= 1 && dx <= R && dy >= 1 && dy <= R);
                    if (!inside)
                        continue;
                    const double s = pic.rgba[(y * pic.width + x) * 4 + 3] / 255.0;
                    // The max makes the centre pixel divide by 1 instead of 0. The picture's alpha
                    // drives the sum here; the 0.9 of the shadow colour does not enter.
                    sum += 0.04 * s / std::max(dx * dx + dy * dy, 1);
                }
            }
            double a = std::clamp(sum / N, 0.0, 1.0);
            // Keeps 0, 0.5 and 1 where they are and lowers small values: 0.25 becomes 0.0625 * 2.5
            // = 0.156, or 40 of 255. The tolerance of 1 below allows for rounding.
            a = a * a * (3 - 2 * a);
            EXPECT_NEAR(t.AlphaAt(gx, gy), std::lround(a * 255), 1) << gx << "," << gy;
            const uint8_t* px4 = &t.rgba[(gy * W + gx) * 4];
            // The colour comes from mShadowColor in every pixel, also where alpha is 0: 0.2 * 255
            // = 51.
            EXPECT_EQ(px4[0], 51);
            EXPECT_EQ(px4[1], 102);
            EXPECT_EQ(px4[2], 153);
        }
    }
    // Each border grows by the radius of 3, the zero one included: 1, 2, 1, 0 become 4, 5, 4, 3.
    EXPECT_EQ(t.borders, (Borders{4, 5, 4, 3}));
    EXPECT_TRUE(t.nineSliced);
}

TEST(SoftShadow, PlacementGrowsByTheShadowSize) {
    SoftShadow shadow;
    shadow.mShadowSize = 1.2f;
    shadow.mOffsetX = 3;
    RectLayout fixed;  // neither axis stretches
    fixed.width = 100;
    fixed.height = 50;
    RectLayout p = shadow.PlaceShadow(fixed, 100, 50);
    EXPECT_FLOAT_EQ(p.width, 120);
    EXPECT_FLOAT_EQ(p.height, 60);
    EXPECT_FLOAT_EQ(p.posX, 3);

    RectLayout wide = fixed;  // stretches horizontally, anchored at the bottom
    wide.anchorMinX = 0;
    wide.anchorMaxX = 1;
    wide.anchorMinY = wide.anchorMaxY = 0;
    p = shadow.PlaceShadow(wide, 100, 50);
    // On a stretched axis the 20 gained in width is split over the two edges, and the mOffsetX of
    // 3 does not move them.
    EXPECT_FLOAT_EQ(p.offsetMinX, -10);
    EXPECT_FLOAT_EQ(p.offsetMaxX, 10);
    EXPECT_FLOAT_EQ(p.height, 60);
    // The height grows from 50 to 60, and the position moves down by half of that gain.
    EXPECT_FLOAT_EQ(p.posY, -5);
}

}  // namespace
}  // namespace Lumaro::UI
