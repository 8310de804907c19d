#include "Numbers32.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

// True when the number that strto* would read from `text` carries a minus
// sign (white space first, as the C library skips it).
bool HasMinusSign(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    return *text == '-';
}

}  // namespace

int32_t Strtol32(const char* text, char** end, int base) {
    const int savedErrno = errno;
    errno = 0;
    const long long value = std::strtoll(text, end, base);
    const bool overflow = errno == ERANGE;
    errno = savedErrno;
    if (overflow || value > INT32_MAX || value < INT32_MIN) {
        errno = ERANGE;
        return value < 0 ? INT32_MIN : INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

uint32_t Strtoul32(const char* text, char** end, int base) {
    const int savedErrno = errno;
    errno = 0;
    const unsigned long long value = std::strtoull(text, end, base);
    const bool overflow = errno == ERANGE;
    errno = savedErrno;
    // strtoull already negated a leading minus modulo 2^64; recover the
    // magnitude to see whether it fits 32 bits.
    const bool negative = HasMinusSign(text);
    const unsigned long long magnitude = negative ? 0ULL - value : value;
    if (overflow || magnitude > UINT32_MAX) {
        errno = ERANGE;
        return UINT32_MAX;
    }
    const uint32_t small = static_cast<uint32_t>(magnitude);
    return negative ? 0U - small : small;
}

int32_t Strtol32(const std::string& text, int base) {
    return Strtol32(text.c_str(), nullptr, base);
}

uint32_t Strtoul32(const std::string& text, int base) {
    return Strtoul32(text.c_str(), nullptr, base);
}
