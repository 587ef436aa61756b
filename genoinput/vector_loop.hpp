// VECTOR_LOOP(clauses): `#pragma omp simd clauses` before a loop written for the vectoriser.
//
// Clang cannot vectorise a loop that carries the checks of UndefinedBehaviorSanitizer
// (each check may leave the loop) and warns about every such pragma it cannot honour.  In
// that build the pragma is left out: the loop runs unvectorised either way, in the same
// order, so nothing but the warning changes.
#pragma once

#if defined(__has_feature)
#if __has_feature(undefined_behavior_sanitizer)
#define VECTOR_LOOP_UNDER_UBSAN 1
#endif
#endif

#ifdef VECTOR_LOOP_UNDER_UBSAN
#define VECTOR_LOOP(...)
#else
#define VECTOR_LOOP_PRAGMA(...) _Pragma(#__VA_ARGS__)
#define VECTOR_LOOP(...) VECTOR_LOOP_PRAGMA(omp simd __VA_ARGS__)
#endif
