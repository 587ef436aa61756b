// Whether the tests are built with AddressSanitizer: UNDER_ADDRESS_SANITIZER is defined then.
// It reserves far more address space than a test's limit on it leaves.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#endif
