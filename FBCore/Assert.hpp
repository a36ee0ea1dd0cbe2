#pragma once
// FB_ASSERT(condition): a check of what the code relies on, made where FB_ASSERTIONS is defined (every build
// but Release and MinSizeRel, so every build the tests run in). A failed check prints its place and its
// condition and aborts. Where the checks are off, the condition is compiled but never evaluated.

namespace fb {

[[noreturn]] void assertionFailed(const char* condition, const char* file, int line) noexcept;

} // namespace fb

#ifdef FB_ASSERTIONS
#define FB_ASSERT(condition)                                                                                 \
    (static_cast<bool>(condition) ? static_cast<void>(0)                                                     \
                                  : ::fb::assertionFailed(#condition, __FILE__, __LINE__))
#else
#define FB_ASSERT(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif
