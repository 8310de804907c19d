// 32-bit strtol/strtoul results on a 64-bit build.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "Numbers32.h"

namespace {

// The expected outcome of one parse: the 32-bit value, whether ERANGE is set, and how many
// characters were consumed.
struct NumberCase {
    const char* text;
    int base;
    uint32_t value;    // the 32-bit result (Strtol32's as its two's complement)
    bool overflow;     // errno == ERANGE
    size_t used;       // characters consumed
};

// end - c.text counts the consumed characters, so a parse that consumes nothing must leave end at
// the start of the text.
void Check(const NumberCase& c, uint32_t value, const char* end, int error, const char* fn) {
    EXPECT_EQ(value, c.value) << fn << "(\"" << c.text << "\", " << c.base << ")";
    EXPECT_EQ(error == ERANGE, c.overflow) << fn << "(\"" << c.text << "\")";
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << fn << "(\"" << c.text << "\")";
}

// Out-of-range magnitudes clamp to 0x7FFFFFFF or 0x80000000 and set ERANGE. Base 0 accepts 0x and
// octal prefixes, and "0xFFFFFFFF" overflows because it exceeds 0x7FFFFFFF.
TEST(Numbers32, StrtolSaturatesAtThirtyTwoBits) {
    const NumberCase cases[] = {
        {"2147483647", 10, 0x7FFFFFFF, false, 10},
        {"2147483648", 10, 0x7FFFFFFF, true, 10},
        {"99999999999999999999999", 10, 0x7FFFFFFF, true, 23},
        {"-2147483648", 10, 0x80000000, false, 11},
        {"-2147483649", 10, 0x80000000, true, 11},
        {"-99999999999999999999999", 10, 0x80000000, true, 24},
        {"0xFFFFFFFF", 0, 0x7FFFFFFF, true, 10},
        {"-1", 10, 0xFFFFFFFF, false, 2},
        {" \t+42abc", 10, 42, false, 5},
        {"010", 0, 8, false, 3},
        {"abc", 10, 0, false, 0},
        {"", 0, 0, false, 0},
    };
    for (const NumberCase& c : cases) {
        char* end = nullptr;
        // errno is cleared first, because the functions set it only on overflow.
        errno = 0;
        const int32_t v = Strtol32(c.text, &end, c.base);
        Check(c, static_cast<uint32_t>(v), end, errno, "Strtol32");
    }
}

// Negative texts wrap modulo 2^32, so "-4294967295" gives 1. A magnitude above 32 bits saturates
// at 0xFFFFFFFF with ERANGE even when negative, and a lone "-" consumes nothing.
TEST(Numbers32, StrtoulSaturatesOrWrapsNegativesModuloTwoToThe32) {
    const NumberCase cases[] = {
        {"4294967295", 10, 0xFFFFFFFF, false, 10},
        {"4294967296", 10, 0xFFFFFFFF, true, 10},
        {"0x100000000", 0, 0xFFFFFFFF, true, 11},
        {"99999999999999999999999", 10, 0xFFFFFFFF, true, 23},
        {"-1", 10, 0xFFFFFFFF, false, 2},
        {"-4294967295", 10, 1, false, 11},
        {"-4294967296", 10, 0xFFFFFFFF, true, 11},
        {"0x10", 0, 16, false, 4},
        {"0X1f", 16, 31, false, 4},
        {"010", 0, 8, false, 3},
        {"  77z", 10, 77, false, 4},
        {"-", 10, 0, false, 0},
        {"", 0, 0, false, 0},
    };
    for (const NumberCase& c : cases) {
        char* end = nullptr;
        errno = 0;
        const uint32_t v = Strtoul32(c.text, &end, c.base);
        Check(c, v, end, errno, "Strtoul32");
    }
}

TEST(Numbers32, LeavesErrnoAloneWithoutOverflow) {
    // EINVAL is preset so the test can show that successful string-overload calls do not touch
    // errno.
    errno = EINVAL;
    EXPECT_EQ(Strtoul32(std::string("12"), 10), 12U);
    EXPECT_EQ(Strtol32(std::string("-12"), 10), -12);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
