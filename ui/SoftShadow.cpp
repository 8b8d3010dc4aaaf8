/*
 * Builds a shadow texture from a picture and, separately, works out where the element showing it
 * goes. GenerateShadow sums weighted strengths into a float grid padded by the radius, divides by
 * Normaliser's value and converts to bytes. PlaceShadow uses only the source's layout and drawn
 * size, so the two can be called in either order.
 */
#include "ui/SoftShadow.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/Debug.h"

namespace Lumaro::UI {

namespace {

// A hyphen goes in before digits 8, 12, 16 and 20, counted from zero, which gives 36 characters
// grouped 8-4-4-4-12.
std::string NewGuid() {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
    std::uniform_int_distribution<int> hex(0, 15);
    std::string guid;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            guid += '-';
        guid += "0123456789abcdef"[hex(gen)];
    }
    return guid;
}

// Clamped first, so an out-of-range value cannot wrap in the cast; 0.5 gives 127.5, which rounds
// to 128.
uint8_t ToByte(float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

SoftShadow::SoftShadow() : mGuid(NewGuid()) {}

SoftShadow::~SoftShadow() {
    platform::Debug::Log("Shadow component removed with GUID: " + mGuid);
}

// For radius 4 the loop adds 3/4 and 8/9 to 1, about 2.64; a radius of 2 or less leaves 1, so the
// divisor is never zero.
float SoftShadow::Normaliser(int radius) {
    float n = 1;
    for (int i = 2; i <= radius - 1; ++i)
        n += static_cast<float>(i * i - 1) / static_cast<float>(i * i);
    return n;
}

ShadowTexture SoftShadow::GenerateShadow(const std::optional<SourcePicture>& source) const {
    const int r = std::max(0, mPixelCastRadius);
    const int w = source ? source->width : mNullSize;
    const int h = source ? source->height : mNullSize;
    ShadowTexture out;
    out.width = w + 2 * r;
    out.height = h + 2 * r;
    out.accumulation.assign(static_cast<size_t>(out.width) * out.height, 0.0f);
    out.normaliser = Normaliser(r);

    auto add = [&](int px, int py, int x, int y, float s) {
        const int dx = px - x, dy = py - y;
        // The floor of 1 avoids dividing by zero at the source pixel's own cell; a diagonal
        // neighbour, at squared distance 2, gets half as much.
        const float weight = mAlphaMultiplier * s / static_cast<float>(std::max(dx * dx + dy * dy, 1));
        out.accumulation[static_cast<size_t>(py + r) * out.width + (px + r)] += weight;
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float s = 0.5f;
            if (source)
                s = mUseAlpha ? source->rgba[(static_cast<size_t>(y) * w + x) * 4 + 3] / 255.0f
                              : mShadowColor.a;
            add(x, y, x, y, s);
            // Starting at 1 keeps the four mirrored writes on different cells; radius 4 makes 64
            // of them.
            for (int i = 1; i <= r; ++i) {
                for (int j = 1; j <= r; ++j) {
                    add(x + i, y + j, x, y, s);
                    add(x - i, y + j, x, y, s);
                    add(x + i, y - j, x, y, s);
                    add(x - i, y - j, x, y, s);
                }
            }
        }
    }

    out.rgba.resize(out.accumulation.size() * 4);
    const uint8_t cr = ToByte(mShadowColor.r), cg = ToByte(mShadowColor.g), cb = ToByte(mShadowColor.b);
    for (size_t i = 0; i < out.accumulation.size(); ++i) {
        const float t = std::clamp(out.accumulation[i] / out.normaliser, 0.0f, 1.0f);
        // Without mLerp the alpha follows a smoothstep curve: 0.25 becomes about 0.156, while 0.5
        // stays 0.5.
        const float alpha = mLerp ? t : t * t * (3 - 2 * t);
        out.rgba[i * 4 + 0] = cr;
        out.rgba[i * 4 + 1] = cg;
        out.rgba[i * 4 + 2] = cb;
        out.rgba[i * 4 + 3] = ToByte(alpha);
    }

    out.pixelsPerUnit = source ? source->pixelsPerUnit : mDefaultPPU;
    const float fr = static_cast<float>(r);
    if (!source) {
        const float b = fr + mBorderDefault;
        out.borders = {b, b, b, b};
    } else if (mUseBorders) {
        // Borders grow by the padding so that each cut still falls on the same source pixel.
        out.borders = {source->borders.left + fr, source->borders.bottom + fr, source->borders.right + fr,
                       source->borders.top + fr};
    }
    out.nineSliced = mUseBorders;
    return out;
}

RectLayout SoftShadow::PlaceShadow(const RectLayout& source, float sourceWidth, float sourceHeight) const {
    RectLayout s = source;
    // Growth per side: a width of 200 at size 1.1 gives 10.
    const float ew = sourceWidth * (mShadowSize - 1) / 2;
    const float eh = sourceHeight * (mShadowSize - 1) / 2;
    const bool stretchX = source.anchorMinX != source.anchorMaxX;
    const bool stretchY = source.anchorMinY != source.anchorMaxY;
    if (stretchX && stretchY) {
        s.offsetMinX -= ew;
        s.offsetMaxX += ew;
        s.offsetMinY -= eh;
        s.offsetMaxY += eh;
    } else if (stretchX) {
        s.offsetMinX -= ew;
        s.offsetMaxX += ew;
        s.height = sourceHeight * mShadowSize;
        // Anchored at 1 it moves up by eh, at 0 down by eh, at 0.5 not at all.
        s.posY += eh * (2 * source.anchorMinY - 1);
    } else if (stretchY) {
        s.offsetMinY -= eh;
        s.offsetMaxY += eh;
        s.width = source.width * mShadowSize;
        s.posX += ew * (2 * source.anchorMinX - 1);
    } else {
        s.width = sourceWidth * mShadowSize;
        s.height = sourceHeight * mShadowSize;
    }
    s.posX += mOffsetX;
    s.posY += mOffsetY;
    return s;
}

}  // namespace Lumaro::UI
