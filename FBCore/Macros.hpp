#pragma once
// Preprocessor iteration over a list of names (up to 256), used by the field and enum lists.

#define FB_PARENS ()
#define FB_EXPAND(...) FB_EXPAND4(FB_EXPAND4(FB_EXPAND4(FB_EXPAND4(__VA_ARGS__))))
#define FB_EXPAND4(...) FB_EXPAND3(FB_EXPAND3(FB_EXPAND3(FB_EXPAND3(__VA_ARGS__))))
#define FB_EXPAND3(...) FB_EXPAND2(FB_EXPAND2(FB_EXPAND2(FB_EXPAND2(__VA_ARGS__))))
#define FB_EXPAND2(...) FB_EXPAND1(FB_EXPAND1(FB_EXPAND1(FB_EXPAND1(__VA_ARGS__))))
#define FB_EXPAND1(...) __VA_ARGS__

// FB_FOR_EACH(m, ctx, a, b, c) expands to m(ctx, a), m(ctx, b), m(ctx, c)
#define FB_FOR_EACH(macro, ctx, ...) __VA_OPT__(FB_EXPAND(FB_FOR_EACH_HELPER(macro, ctx, __VA_ARGS__)))
#define FB_FOR_EACH_HELPER(macro, ctx, a1, ...)                                                              \
    macro(ctx, a1) __VA_OPT__(, FB_FOR_EACH_AGAIN FB_PARENS(macro, ctx, __VA_ARGS__))
#define FB_FOR_EACH_AGAIN() FB_FOR_EACH_HELPER
