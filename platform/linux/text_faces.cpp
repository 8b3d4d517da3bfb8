// Implements text_faces.h.
#include "platform/linux/text_faces.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/base/lasting.h"

namespace layer {
namespace {

bool IsCjkLanguage(uint16_t langId) {
    switch (langId & 0x3FF) {
        case 0x04:  // Chinese, every region
        case 0x11:  // Japanese
        case 0x12:  // Korean
            return true;
        default:
            return false;
    }
}

// The language tag fontconfig weighs faces by: Han characters look different
// in Traditional and Simplified Chinese and in Japanese.
const char* LanguageTag(uint16_t langId) {
    switch (langId) {
        case 0x0404:
            return "zh-tw";
        case 0x0c04:
            return "zh-hk";
        case 0x0804:
            return "zh-cn";
        case 0x0411:
            return "ja";
        case 0x0412:
            return "ko";
        case 0x0407:
            return "de";
        default:
            return "en";
    }
}

// What makes two fonts draw alike: the family list the face maps to, the
// size, the weight and the language.
using FontKey = std::tuple<std::string, int, bool, uint16_t>;

FontKey KeyOf(const Font& font) {
    return {TextFaces::FamilyFor(font.face, font.langId), std::max(font.emPixels, 1), font.bold,
            font.langId};
}

// One font map and context for the process, and what each font needs made
// once: its description, its language attribute, its metrics. Pango's objects
// are not shared between threads, so every use holds the lock.
struct Engine {
    std::mutex lock;
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    bool usable = false;
    std::map<FontKey, PangoFontDescription*> descriptions;
    std::map<uint16_t, PangoAttrList*> languages;
    std::map<FontKey, TextMetrics> metrics;
    // Set as the process exits: no text is laid out or drawn after it.
    bool stopped = false;

    Engine() {
        // No face at all (an empty fontconfig): the caller falls back.
        FcPattern* pattern = FcPatternCreate();
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
        FcFontSet* set = FcFontList(nullptr, pattern, objects);
        usable = set && set->nfont > 0;
        if (set)
            FcFontSetDestroy(set);
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
        if (!usable)
            return;
        map = pango_cairo_font_map_new();
        context = pango_font_map_create_context(map);
        // Screen text as a person sees it at small sizes: grey smoothing,
        // outlines hinted onto whole pixels, metrics rounded.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        pango_cairo_context_set_resolution(context, 96.0);
    }
};

Engine& TheEngine() {
    static layer::Lasting<Engine> engine;
    return *engine;
}

// The shaping library frees the tables it makes at the first shaping in an
// exit handler of its own; a thread still drawing text as the process exits
// would read them freed. This handler, registered after that first shaping,
// runs before it: it waits for any text in progress and stops the rest.
void StopTextAtExit() {
    Engine& e = TheEngine();
    std::lock_guard<std::mutex> guard(e.lock);
    e.stopped = true;
}

// The description of `font`, made at its first use. The caller holds the lock.
const PangoFontDescription* DescriptionOf(Engine& e, const Font& font) {
    FontKey key = KeyOf(font);
    auto found = e.descriptions.find(key);
    if (found != e.descriptions.end())
        return found->second;
    const std::string& family = std::get<0>(key);
    PangoFontDescription* desc = pango_font_description_from_string(family.c_str());
    pango_font_description_set_family(desc, family.c_str());
    pango_font_description_set_absolute_size(desc, std::get<1>(key) * PANGO_SCALE);
    pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    e.descriptions.emplace(std::move(key), desc);
    return desc;
}

// The attribute that tells Pango the machine's language, made once per
// language. The caller holds the lock.
PangoAttrList* LanguageOf(Engine& e, uint16_t langId) {
    PangoAttrList*& attrs = e.languages[langId];
    if (!attrs) {
        attrs = pango_attr_list_new();
        pango_attr_list_insert(
            attrs, pango_attr_language_new(pango_language_from_string(LanguageTag(langId))));
    }
    return attrs;
}

// A layout of `utf8` in `font`, wrapped to `wrapWidth` pixels when positive.
// The caller holds the lock.
PangoLayout* MakeLayout(Engine& e, const Font& font, std::string_view utf8, int wrapWidth,
                        int align) {
    PangoLayout* layout = pango_layout_new(e.context);
    pango_layout_set_font_description(layout, DescriptionOf(e, font));
    pango_layout_set_attributes(layout, LanguageOf(e, font.langId));

    // Invalid UTF-8 would make Pango refuse the whole text; callers convert
    // from code pages, so it is rare, but a '?' each is the honest answer.
    std::string text(utf8);
    const char* end = nullptr;
    while (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end))
        text[static_cast<size_t>(end - text.data())] = '?';
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    if (wrapWidth > 0) {
        pango_layout_set_width(layout, wrapWidth * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout, align == 1   ? PANGO_ALIGN_CENTER
                                           : align == 2 ? PANGO_ALIGN_RIGHT
                                                        : PANGO_ALIGN_LEFT);
    }
    return layout;
}

TextSize SizeOf(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    TextSize size;
    size.width = logical.width;
    size.height = logical.height;
    size.ascent = pango_layout_get_baseline(layout) / PANGO_SCALE;
    size.lines = pango_layout_get_line_count(layout);
    return size;
}

uint32_t Blend(uint32_t under, uint32_t over, unsigned alpha) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        unsigned a = (under >> shift) & 0xFF, b = (over >> shift) & 0xFF;
        out |= ((a * (255 - alpha) + b * alpha + 127) / 255) << shift;
    }
    return out;
}

}  // namespace

const TextFaces* TextFaces::Get() {
    static Lasting<TextFaces> faces;
    return TheEngine().usable ? faces.get() : nullptr;
}

std::string TextFaces::FamilyFor(std::string_view face, uint16_t langId) {
    // Faces named by the programs are the platform's; none is installed here.
    // What matters is the script: the first family holds the language's
    // characters, the rest is fontconfig's choice for what it lacks.
    (void)face;
    if (IsCjkLanguage(langId))
        return "WenQuanYi Micro Hei,Noto Sans CJK SC,Droid Sans Fallback,sans-serif";
    return "DejaVu Sans,Liberation Sans,sans-serif";
}

TextLayout::TextLayout(PangoLayout* layout, int wrapWidth)
    : layout_(layout), wrapWidth_(wrapWidth), size_(layout ? SizeOf(layout) : TextSize{}) {}

TextLayout::TextLayout(TextLayout&& other) noexcept
    : layout_(other.layout_), wrapWidth_(other.wrapWidth_), size_(other.size_) {
    other.layout_ = nullptr;
}

TextLayout::~TextLayout() {
    if (!layout_)
        return;
    Engine& e = TheEngine();
    std::lock_guard<std::mutex> guard(e.lock);
    if (!e.stopped)
        g_object_unref(layout_);
}

TextLayout TextFaces::Lay(const Font& font, std::string_view utf8, int wrapWidth, int align) const {
    Engine& e = TheEngine();
    std::lock_guard<std::mutex> guard(e.lock);
    if (e.stopped)
        return TextLayout(nullptr, wrapWidth);
    TextLayout layout(MakeLayout(e, font, utf8, wrapWidth, align), wrapWidth);
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(StopTextAtExit); });
    return layout;
}

TextMetrics TextFaces::Metrics(const Font& font) const {
    Engine& e = TheEngine();
    std::lock_guard<std::mutex> guard(e.lock);
    if (e.stopped)
        return TextMetrics{};
    FontKey key = KeyOf(font);
    auto known = e.metrics.find(key);
    if (known != e.metrics.end())
        return known->second;
    PangoFontMetrics* metrics = pango_context_get_metrics(
        e.context, DescriptionOf(e, font), pango_language_from_string(LanguageTag(font.langId)));
    TextMetrics m;
    m.ascent = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(metrics));
    m.descent = PANGO_PIXELS_CEIL(pango_font_metrics_get_descent(metrics));
    m.height = m.ascent + m.descent;
    m.averageWidth = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(metrics));
    m.maxWidth = std::max(
        m.averageWidth, PANGO_PIXELS(pango_font_metrics_get_approximate_digit_width(metrics)) * 2);
    pango_font_metrics_unref(metrics);
    e.metrics.emplace(std::move(key), m);
    return m;
}

TextSize TextFaces::Measure(const Font& font, std::string_view utf8) const {
    return Lay(font, utf8).Size();
}

TextSize TextFaces::MeasureWrapped(const Font& font, std::string_view utf8, int wrapWidth) const {
    return Lay(font, utf8, wrapWidth).Size();
}

void TextFaces::Draw(const TextTarget& target, const Font& font, std::string_view utf8, int x,
                     int y, const TextInk& ink, int wrapWidth, int align) const {
    if (!target.pixels || target.width <= 0 || target.height <= 0)
        return;
    Lay(font, utf8, wrapWidth, align).Draw(target, x, y, ink);
}

std::vector<char32_t> TextFaces::Missing(const Font& font, std::string_view utf8) const {
    return Lay(font, utf8).Missing();
}

void TextLayout::Draw(const TextTarget& target, int x, int y, const TextInk& ink) const {
    if (!layout_ || !target.pixels || target.width <= 0 || target.height <= 0)
        return;
    int boxWidth = wrapWidth_ > 0 ? std::max(wrapWidth_, size_.width) : size_.width;
    int left = std::max({x, target.clipLeft, 0});
    int top = std::max({y, target.clipTop, 0});
    int right = std::min({x + boxWidth, target.clipRight, target.width});
    int bottom = std::min({y + size_.height, target.clipBottom, target.height});
    if (left >= right || top >= bottom)
        return;
    if (ink.background) {
        for (int py = top; py < bottom; ++py)
            std::fill(target.pixels + py * target.width + left,
                      target.pixels + py * target.width + right, *ink.background);
    }
    // The glyphs' coverage as alpha, then the text colour blended through it.
    int w = right - left, h = bottom - top;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* cr = cairo_create(mask);
    cairo_translate(cr, x - left, y - top);
    {
        Engine& e = TheEngine();
        std::lock_guard<std::mutex> guard(e.lock);
        if (!e.stopped) {
            pango_cairo_update_layout(cr, layout_);
            pango_cairo_show_layout(cr, layout_);
        }
    }
    cairo_destroy(cr);
    cairo_surface_flush(mask);
    const unsigned char* data = cairo_image_surface_get_data(mask);
    int stride = cairo_image_surface_get_stride(mask);
    for (int py = 0; py < h; ++py) {
        for (int px = 0; px < w; ++px) {
            unsigned alpha = data[py * stride + px];
            if (!alpha)
                continue;
            uint32_t& pixel = target.pixels[(top + py) * target.width + left + px];
            pixel = Blend(pixel, ink.color & 0x00FFFFFF, alpha);
        }
    }
    cairo_surface_destroy(mask);
}

std::vector<char32_t> TextLayout::Missing() const {
    std::vector<char32_t> missing;
    if (!layout_)
        return missing;
    Engine& e = TheEngine();
    std::lock_guard<std::mutex> guard(e.lock);
    if (e.stopped || pango_layout_get_unknown_glyphs_count(layout_) == 0)
        return missing;
    PangoLayoutIter* it = pango_layout_get_iter(layout_);
    do {
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
        if (!run)
            continue;
        for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
            PangoGlyph glyph = run->glyphs->glyphs[i].glyph;
            if (!(glyph & PANGO_GLYPH_UNKNOWN_FLAG))
                continue;
            char32_t c = glyph & ~PANGO_GLYPH_UNKNOWN_FLAG;
            // Line ends and other controls have no glyph on purpose.
            if (c < 0x20 || (c >= 0x7F && c < 0xA0))
                continue;
            if (std::find(missing.begin(), missing.end(), c) == missing.end())
                missing.push_back(c);
        }
    } while (pango_layout_iter_next_run(it));
    pango_layout_iter_free(it);
    return missing;
}

}  // namespace layer
