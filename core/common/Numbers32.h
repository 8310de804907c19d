// Number parsing with the results of a 32-bit (ILP32) C library.
//
// The image layouts and configuration rules were defined where `long` is 32
// bits wide; on LP64 the plain strtol/strtoul would accept and return values
// that the layouts cannot hold. These helpers parse like strtol/strtoul but
// return exactly what the 32-bit functions return:
//   Strtol32  saturates at 0x7FFFFFFF / -0x80000000 (errno = ERANGE),
//   Strtoul32 saturates at 0xFFFFFFFF (errno = ERANGE) when the magnitude does
//             not fit 32 bits, and negates modulo 2^32 otherwise ("-1" gives
//             0xFFFFFFFF).
// Leading white space, an optional sign and the base prefixes of `base` 0 or
// 16 behave as in the C library; `end` (may be null) receives the first
// character not used. errno is left alone when nothing overflows.
#pragma once

#include <cstdint>
#include <string>

int32_t Strtol32(const char* text, char** end, int base);
uint32_t Strtoul32(const char* text, char** end, int base);

// Conveniences for the common "whole string, end unused" call.
int32_t Strtol32(const std::string& text, int base);
uint32_t Strtoul32(const std::string& text, int base);
