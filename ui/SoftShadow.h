#pragma once
// A generated soft drop shadow behind an image: each source pixel spreads its strength over a
// neighbourhood of radius R, weighted by the inverse squared distance, into a texture R pixels
// larger on every side; the shadow element sits just behind the source and is a little larger.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Lumaro::UI {

struct ShadowColor {
    float r = 0.5f, g = 0.5f, b = 0.5f, a = 0.5f;
};

// Nine-slice borders in pixels.
struct Borders {
    float left = 0, bottom = 0, right = 0, top = 0;
    bool operator==(const Borders&) const = default;
};

// The source element's picture: RGBA, 8 bits each, rows from the bottom.
struct SourcePicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    Borders borders;
    float pixelsPerUnit = 100;
};

struct ShadowTexture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;        // rows from the bottom, as the source
    std::vector<float> accumulation;  // the grid G, width x height
    float normaliser = 1;             // N
    Borders borders;
    float pixelsPerUnit = 100;
    float pivotX = 0.5f, pivotY = 0.5f;
    bool nineSliced = false;
    uint8_t AlphaAt(int x, int y) const { return rgba[(static_cast<size_t>(y) * width + x) * 4 + 3]; }
};

// An element's placement within its parent: anchors and pivot as fractions, the rest in layout
// units. Offsets are used on stretching axes, width/height and the position on the others.
struct RectLayout {
    float anchorMinX = 0.5f, anchorMinY = 0.5f, anchorMaxX = 0.5f, anchorMaxY = 0.5f;
    float pivotX = 0.5f, pivotY = 0.5f;
    float posX = 0, posY = 0;
    float width = 100, height = 100;
    float offsetMinX = 0, offsetMinY = 0, offsetMaxX = 0, offsetMaxY = 0;
    float scale = 1, rotation = 0;
};

class SoftShadow {
public:
    SoftShadow();
    ~SoftShadow();

    int mPixelCastRadius = 4;
    ShadowColor mShadowColor;
    float mAlphaMultiplier = 0.04f;
    float mShadowSize = 1.1f;
    float mOffsetX = 0, mOffsetY = 0;
    bool mGenerateOnStart = false;
    bool mUseAlpha = false;
    bool mUseBorders = false;
    bool mLerp = false;
    float mDefaultPPU = 100;
    int mNullSize = 64;
    float mBorderDefault = 5.0f;

    static float Normaliser(int radius);
    // The shadow texture of `source` (none: a blank square of mNullSize).
    ShadowTexture GenerateShadow(const std::optional<SourcePicture>& source) const;
    // Where the shadow element goes, given the source's placement and its drawn size.
    RectLayout PlaceShadow(const RectLayout& source, float sourceWidth, float sourceHeight) const;

    // The shadow element's lifetime (created once, named "Shadow").
    void SetShadowExists(bool exists) { mShadowExists = exists; }
    bool ShadowExists() const { return mShadowExists; }
    void RemoveShadow() { mShadowExists = false; }
    const std::string& Guid() const { return mGuid; }

private:
    std::string mGuid;
    bool mShadowExists = false;
};

}  // namespace Lumaro::UI
