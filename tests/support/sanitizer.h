#pragma once
// Whether the test runs under ThreadSanitizer, which cannot follow a program's start from a
// process with threads (QProcess): tests that run other programs skip those parts then.

namespace testsupport {

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LECTERN_TEST_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(LECTERN_TEST_UNDER_TSAN)
inline constexpr bool underThreadSanitizer = true;
#else
inline constexpr bool underThreadSanitizer = false;
#endif

}  // namespace testsupport
