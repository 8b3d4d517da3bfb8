#include "tests/support/png_decode.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace testing_support {

bool HavePython() {
    return std::system("python3 -c 'import zlib, struct' >/dev/null 2>&1") == 0;
}

bool DecodePng(const std::string& file, std::string* output) {
    std::string command =
        "python3 '" KESTRAND_SOURCE_DIR "/platform/tests/png_check.py' '" + file + "' 2>&1";
    output->clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output->append(buffer, n);
    return pclose(pipe) == 0;
}

unsigned DecodedPixel(const std::string& output, int x, int y) {
    std::istringstream in(output);
    int width = 0, height = 0;
    in >> width >> height;
    if (x < 0 || y < 0 || x >= width || y >= height)
        return ~0u;
    std::string row;
    for (int i = 0; i <= y; ++i)
        in >> row;
    if (row.size() != static_cast<size_t>(width) * 6)
        return ~0u;
    unsigned rgb =
        static_cast<unsigned>(std::stoul(row.substr(static_cast<size_t>(x) * 6, 6), nullptr, 16));
    return ((rgb >> 16) & 0xff) | (rgb & 0xff00) | ((rgb & 0xff) << 16);
}

}  // namespace testing_support
