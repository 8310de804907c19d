/*
 * Packs 32-bit words into little-endian bytes, resets the options store before each test,
 * registers scratch inputs in that store's file table, and captures what a writer puts into the
 * output file.
 */
#include "FirstFamiliesTestSupport.h"

namespace first_families_test {

Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes bytes;
    for (const uint32_t word : words) {
        // Shifts of 0, 8, 16 and 24 emit the low byte first, so 0x11223344 becomes 44 33 22 11.
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    return bytes;
}

void FirstFamiliesEngineTest::SetUp() {
    // Forked children keep this test's scratch paths, which the messages name.
    GTEST_FLAG_SET(death_test_style, "fast");
    StitchOptions::ResetForTesting();
}

std::string FirstFamiliesEngineTest::Configure(const std::string& key, const Bytes& content) {
    const std::string path = dir.write(key + ".bin", content);
    Options().fileTable[key] = path;
    return path;
}

Bytes FirstFamiliesEngineTest::RunWriter(const std::function<void(FILE*)>& writer) {
    FILE* file = std::fopen(OutputPath().c_str(), "wb");
    EXPECT_NE(file, nullptr);
    writer(file);
    std::fclose(file);
    return kavru_test::ReadBytes(OutputPath());
}

}  // namespace first_families_test
