// Printed pages read back: a PDF page rendered by poppler's pdftoppm into grey pixels, and
// the box that the dark pixels on it cover.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pdfpage {

struct GreyPage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels; // one byte a pixel, rows top to bottom
    unsigned char At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline std::string Quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The output of a shell command, empty when it fails.
inline std::string CommandOutput(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    return pclose(pipe) == 0 ? out : std::string();
}

// The number of pages pdfinfo finds, 0 when the file is not a whole PDF.
inline int PageCount(const std::string& pdf)
{
    std::istringstream info(CommandOutput("pdfinfo " + Quoted(pdf) + " 2>/dev/null"));
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("Pages:", 0) == 0)
            return std::atoi(line.c_str() + 6);
    return 0;
}

// The first page at dpi pixels per inch, in grey; empty when it cannot be rendered. The
// picture goes through workDir.
inline GreyPage Render(const std::string& pdf, int dpi, const std::string& workDir)
{
    const std::string base = workDir + "/page";
    const std::string command = "pdftoppm -r " + std::to_string(dpi) + " -gray -singlefile -f 1 -l 1 " +
                                Quoted(pdf) + " " + Quoted(base) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(base + ".pgm", std::ios::binary);
    std::string magic;
    int maxValue = 0;
    GreyPage page;
    in >> magic >> page.width >> page.height >> maxValue;
    in.get();
    if (magic != "P5" || maxValue != 255 || page.width <= 0 || page.height <= 0)
        return {};
    page.pixels.resize(static_cast<size_t>(page.width) * page.height);
    in.read(reinterpret_cast<char*>(page.pixels.data()), static_cast<std::streamsize>(page.pixels.size()));
    std::remove((base + ".pgm").c_str());
    return in ? page : GreyPage{};
}

// The smallest box holding every pixel darker than the threshold; right and bottom are
// inclusive. empty when there is none.
struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;
    bool empty = true;
};

inline Box DarkBox(const GreyPage& page, int threshold = 128)
{
    Box b;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            if (page.At(x, y) >= threshold)
                continue;
            if (b.empty) {
                b = Box{x, y, x, y, false};
                continue;
            }
            b.left = std::min(b.left, x);
            b.right = std::max(b.right, x);
            b.top = std::min(b.top, y);
            b.bottom = std::max(b.bottom, y);
        }
    return b;
}

} // namespace pdfpage
