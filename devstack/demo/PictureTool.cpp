// Build tool: draws the demo show's pictures as PNG files from their text description.
//
//   lumaro_demo_pictures pictures.json OUTPUT_DIR
//
// Each picture is a vertical gradient with filled circles, rings and rectangles, and lines of
// text in a 5x7 pixel font scaled up. Output paths are relative to OUTPUT_DIR.
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Default channels are zero, so a fresh pixel is black. Keep the order r, g, b: ParseColor and
// Gradient fill this struct by position.
struct Color {
    uint8_t r = 0, g = 0, b = 0;
};

// Turns "#ff8000" into {255, 128, 0}. The exact length test comes first because the pairs are then
// cut at fixed positions 1, 3 and 5. A pair that does not begin as a number makes stoi throw,
// which main reports like any other error.
Color ParseColor(const std::string& text) {
    if (text.size() != 7 || text[0] != '#')
        throw std::runtime_error("colour must be #rrggbb: " + text);
    auto part = [&](size_t at) { return static_cast<uint8_t>(std::stoi(text.substr(at, 2), nullptr, 16)); };
    return {part(1), part(3), part(5)};
}

// 5x7 glyphs, one text row per pixel row.
const std::map<char, std::array<const char*, 7>>& Font() {
    // Built on the first call and shared afterwards. Text compares an iterator from one call with
    // end() from another, which is valid only because both calls return the same map. A new glyph
    // needs all seven rows with five characters in each, since Text indexes them unchecked;
    // letters are looked up by their capitals only.
    static const std::map<char, std::array<const char*, 7>> font = {
        {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
        {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
        {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
        {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
        {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
        {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
        {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
        {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
        {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
        {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
        {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
        {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
        {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
        {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
        {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
        {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
        {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
        {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
        {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
        {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
        {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
        {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
        {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
        {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
        {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
        {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
        {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
        {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
        {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
        {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
        {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
        {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
        {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
        {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
        {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
        {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
        {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
        {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
        {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
        {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
        {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
        {'\'', {"..#..", "..#..", ".#...", ".....", ".....", ".....", "....."}},
        {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    };
    return font;
}

// An RGB picture held row by row, with pixel (x, y) at y * width + x. Drawing calls overwrite what
// is already there, with no blending, so the order of calls decides what ends up on top. They all
// write through Set, which lets shapes hang over the edges.
class Canvas {
public:
    // Widening width before the multiplication keeps the pixel count from overflowing int on a
    // large picture.
    Canvas(int width, int height) : mWidth(width), mHeight(height), mPixels(size_t(width) * height) {}

    void Gradient(Color top, Color bottom) {
        for (int y = 0; y < mHeight; ++y) {
            // Dividing by height - 1 makes the last row exactly the bottom colour. With 5 rows,
            // row 2 gets t = 0.5. A picture of one row would divide by zero, so it takes the top
            // colour.
            const double t = mHeight > 1 ? double(y) / (mHeight - 1) : 0;
            // The subtraction is done in int, so a channel may fall as well as rise: from 200 to
            // 100 at t = 0.25 gives 175. Rounding rather than truncating keeps the steps even.
            auto mix = [t](uint8_t a, uint8_t b) {
                return static_cast<uint8_t>(std::lround(a + (b - a) * t));
            };
            const Color c{mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b)};
            for (int x = 0; x < mWidth; ++x)
                Set(x, y, c);
        }
    }

    // Covers x0 to x0 + w - 1 and y0 to y0 + h - 1, so a width or height of zero draws nothing.
    void Rect(int x0, int y0, int w, int h, Color c) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                Set(x, y, c);
    }

    // A disc when thickness is 0, else a ring of that thickness inside radius r.
    void Circle(int cx, int cy, int r, int thickness, Color c) {
        // An inner radius of -1 switches the hole off. A radius of 10 with thickness 3 gives 7, so
        // squared distances from 49 to 100 are painted. A thickness above the radius makes this
        // negative too and yields a full disc.
        const int inner = thickness > 0 ? r - thickness : -1;
        for (int y = cy - r; y <= cy + r; ++y) {
            for (int x = cx - r; x <= cx + r; ++x) {
                const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                // Comparing squares avoids a square root per pixel. The outer edge is included, so
                // a disc is 2r + 1 pixels wide through its centre.
                if (d2 <= r * r && (inner < 0 || d2 >= inner * inner))
                    Set(x, y, c);
            }
        }
    }

    // Text centred on (cx, cy); each font pixel becomes scale x scale pixels.
    void Text(const std::string& text, int cx, int cy, int scale, Color c) {
        // Five glyph columns and one blank column make a step of 6. The last blank is taken off
        // the width so that it doesn't pull the text off centre: 3 letters at scale 4 are 3 * 24 -
        // 4 = 68 wide and start at cx - 34, with the top at cy - 14.
        const int advance = 6 * scale;
        const int width = int(text.size()) * advance - scale;
        int left = cx - width / 2;
        const int top = cy - 7 * scale / 2;
        for (char ch : text) {
            // Lower-case text is drawn with the capitals. The cast to unsigned char is needed
            // because toupper is undefined for negative char values. Lookup goes byte by byte, so
            // a multi-byte UTF-8 character has no glyph and ends in the exception below.
            auto glyph = Font().find(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
            if (glyph == Font().end())
                throw std::runtime_error(std::string("no glyph for '") + ch + "'");
            // Only the '#' cells are painted, so whatever was drawn earlier shows through between
            // the strokes.
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (glyph->second[row][col] == '#')
                        Rect(left + col * scale, top + row * scale, scale, scale, c);
            left += advance;
        }
    }

    // Lays the pixels out as PNG scanlines, compresses them as a single zlib stream, then wraps
    // the result in the signature and three chunks. The canvas itself is not changed.
    std::vector<uint8_t> Png() const {
        std::vector<uint8_t> raw;
        // One filter byte plus three colour bytes per pixel in each row: a 4 x 2 picture takes 2 *
        // (1 + 12) = 26 bytes.
        raw.reserve(size_t(mHeight) * (1 + 3 * size_t(mWidth)));
        for (int y = 0; y < mHeight; ++y) {
            raw.push_back(0);  // filter: none
            for (int x = 0; x < mWidth; ++x) {
                const Color& p = mPixels[size_t(y) * mWidth + x];
                raw.insert(raw.end(), {p.r, p.g, p.b});
            }
        }
        // compressBound gives the worst-case size, so the output buffer is large enough even for
        // data that doesn't shrink. compress2 then replaces packedSize with the real length, which
        // is why the vector is cut down afterwards.
        uLongf packedSize = compressBound(raw.size());
        std::vector<uint8_t> packed(packedSize);
        if (compress2(packed.data(), &packedSize, raw.data(), raw.size(), Z_BEST_COMPRESSION) != Z_OK)
            throw std::runtime_error("compression failed");
        packed.resize(packedSize);

        std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        std::vector<uint8_t> header;
        // The header data must come to 13 bytes in this order: width, height, then the five
        // single-byte fields.
        Put32(header, uint32_t(mWidth));
        Put32(header, uint32_t(mHeight));
        header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
        // Chunk order matters to decoders: IHDR comes first and IEND, which carries no data,
        // closes the file.
        Chunk(png, "IHDR", header);
        Chunk(png, "IDAT", packed);
        Chunk(png, "IEND", {});
        return png;
    }

private:
    // The one place where coordinates are checked. Without the test a shape crossing the left edge
    // would paint the end of the row above, and one beyond the top or bottom would write outside
    // the buffer.
    void Set(int x, int y, Color c) {
        if (x >= 0 && y >= 0 && x < mWidth && y < mHeight)
            mPixels[size_t(y) * mWidth + x] = c;
    }
    // PNG integers are big-endian whatever the machine's order: 640 is written as 00 00 02 80.
    static void Put32(std::vector<uint8_t>& out, uint32_t v) {
        out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
    // Appends length, type, data and checksum. The length counts the data alone, while the
    // checksum covers type and data but not the length.
    static void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
        Put32(png, uint32_t(data.size()));
        // Kept as an index, not a pointer, because the inserts below may move the vector's
        // storage.
        const size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        const uLong crc = crc32(0L, png.data() + start, uInt(png.size() - start));
        Put32(png, uint32_t(crc));
    }

    int mWidth, mHeight;
    std::vector<Color> mPixels;
};

// Paints the gradient, then the shapes in their listed order, then the texts, so later entries
// cover earlier ones. Fields read with at() are required and throw when absent; those read with
// value() have defaults.
void Draw(const nlohmann::json& picture, const std::filesystem::path& outDir) {
    const int width = picture.at("width").get<int>();
    const int height = picture.at("height").get<int>();
    Canvas canvas(width, height);
    canvas.Gradient(ParseColor(picture.at("top").get<std::string>()),
                    ParseColor(picture.at("bottom").get<std::string>()));
    for (const auto& shape : picture.value("shapes", nlohmann::json::array())) {
        const Color c = ParseColor(shape.at("color").get<std::string>());
        // The first key found decides the shape, so an entry with both "circle" and "rect" is
        // drawn as a circle only.
        if (shape.contains("circle")) {
            const auto& v = shape.at("circle");
            // The array holds centre x, centre y and radius; a thickness of 0 asks Circle for a
            // filled disc. An array that is too short throws from at().
            canvas.Circle(v.at(0), v.at(1), v.at(2), 0, c);
        } else if (shape.contains("ring")) {
            const auto& v = shape.at("ring");
            canvas.Circle(v.at(0), v.at(1), v.at(2), v.at(3), c);
        } else if (shape.contains("rect")) {
            const auto& v = shape.at("rect");
            canvas.Rect(v.at(0), v.at(1), v.at(2), v.at(3), c);
        } else {
            throw std::runtime_error("unknown shape: " + shape.dump());
        }
    }
    for (const auto& text : picture.value("texts", nlohmann::json::array())) {
        // Without "x" the text is centred across the picture. "y" is required and names the middle
        // of the line, not its top.
        canvas.Text(text.at("text").get<std::string>(), text.value("x", width / 2), text.at("y").get<int>(),
                    text.value("scale", 4), ParseColor(text.at("color").get<std::string>()));
    }
    const std::filesystem::path out = outDir / picture.at("out").get<std::string>();
    std::filesystem::create_directories(out.parent_path());
    // Encoding before the file is opened means that a failed compression leaves an existing
    // picture untouched.
    const std::vector<uint8_t> png = canvas.Png();
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    // This also catches a file that could not be opened, since writing to such a stream sets its
    // failure state.
    if (!file)
        throw std::runtime_error("cannot write " + out.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " pictures.json OUTPUT_DIR\n";
        return 2;
    }
    // A description that cannot be opened is reported from here as well, because parsing the
    // unreadable stream throws. Pictures are written one by one, so those before a failing one
    // stay on disk.
    try {
        std::ifstream in(argv[1]);
        const nlohmann::json description = nlohmann::json::parse(in);
        for (const auto& picture : description.at("pictures"))
            Draw(picture, argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "lumaro_demo_pictures: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
