/*
 * Range-checks a key index before it is narrowed to 32 bits, so a negative or oversized value
 * stops the run instead of wrapping.
 */
#include "KeyIndex.h"

#include <cstdio>

#include "utils.h"

uint32_t RequireKeyIndex(int64_t index, const std::string& source) {
    if (index < 0 || index > kLargestKeyIndex) {
        // Printed as long long because int64_t need not match %lld.
        const long long shown = static_cast<long long>(index);
        std::fprintf(stderr, "Error: key index %lld from %s is outside 0 to %lld\n", shown, source.c_str(),
                     static_cast<long long>(kLargestKeyIndex));
        Utilities::abort("Key index %lld from %s is outside 0 to %lld: no key pair has it.", shown,
                         source.c_str(), static_cast<long long>(kLargestKeyIndex));
    }
    return static_cast<uint32_t>(index);
}
