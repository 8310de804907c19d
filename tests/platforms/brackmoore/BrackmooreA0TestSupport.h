// Helpers shared by the Brackmoore stitcher tests: the hexadecimal key
// fixtures and their bytes as a key file holds them.
#pragma once

#include <cstdint>
#include <string>

#include "TestSupport.h"

namespace brackmoore_test {

// tests/fixtures/hexkeys/<name>, e.g. "a-modulus.key".
inline std::string HexKey(const std::string& name) {
    return kavru_test::Fixture("hexkeys/" + name);
}

// The bytes of a key file's "\xNN" groups, in file order (most significant
// first).
inline kavru_test::Bytes KeyFileBytes(const std::string& path) {
    const std::string text = kavru_test::ReadText(path);
    kavru_test::Bytes bytes;
    for (size_t at = text.find("\\x"); at != std::string::npos; at = text.find("\\x", at + 4)) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(at + 2, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace brackmoore_test
