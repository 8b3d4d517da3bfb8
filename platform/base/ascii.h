// ASCII case folding, the one the layer uses wherever the platform compares
// names without regard to case (registry names, window classes, settings,
// file names): only A-Z and a-z fold; every other byte stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace layer {

constexpr char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `text` with each byte folded by `fold`.
template <char (*fold)(char)>
std::string FoldedAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = fold(c);
    return out;
}

inline std::string LowerAscii(std::string_view text) {
    return FoldedAscii<LowerAscii>(text);
}
inline std::string UpperAscii(std::string_view text) {
    return FoldedAscii<UpperAscii>(text);
}

constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

}  // namespace layer
