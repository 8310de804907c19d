// Hashing of the vendor crypto layer against digests computed by Python's
// hashlib and published test vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "CE2_HASH.h"
#include "CryptoTestSupport.h"

namespace {

using ce2_test::Bytes;
using ce2_test::Hex;

// Indexed by mode value, so the order must follow CE2_HASH_OperationMode_t, with sha1 at 0 through
// md5 at 5. It also matches kHashlibName and the Python name list.
constexpr size_t kDigestSize[] = {20, 28, 32, 48, 64, 16};   // by CE2_HASH_OperationMode_t
const char* const kHashlibName[] = {"sha1", "sha224", "sha256", "sha384", "sha512", "md5"};

std::string ResultHex(const CE2_HASH_Result_t result, CE2_HASH_OperationMode_t mode) {
    // Prints only the mode's digest length of the result buffer, e.g. 16 bytes for MD5.
    return Hex(reinterpret_cast<const uint8_t*>(result), kDigestSize[mode]);
}

CE2_HASH_OperationMode_t Mode(int m) { return static_cast<CE2_HASH_OperationMode_t>(m); }

TEST(Ce2HashArguments, EachCheckGivesItsCodeInOrder) {
    CE2_HASHUserContext_t context{};
    ASSERT_EQ(CE2_HASH_Init(&context, CE2_HASH_SHA256_mode), CE2_OK);
    CE2_HASH_Result_t result;
    const uint8_t data[4] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        std::function<CE2Error_t()> call;
        CE2Error_t expected;
    };
    // Each case breaks several arguments at once, so the expected code shows which check runs
    // first. An invalid mode is reported even when data and result are null, and a null context is
    // reported before an invalid mode.
    const Case cases[] = {
        {"mode 6 before every other argument", [&] { return CE2_HASH(Mode(6), nullptr, 1, nullptr); }, 0xF00201},
        {"mode far out of range", [&] { return CE2_HASH(Mode(0xFFFF), data, 4, result); }, 0xF00201},
        {"null data with a length", [&] { return CE2_HASH(CE2_HASH_SHA256_mode, nullptr, 1, nullptr); }, 0xF00202},
        {"null result", [&] { return CE2_HASH(CE2_HASH_MD5_mode, data, 4, nullptr); }, 0xF00203},
        {"Init: null context first", [&] { return CE2_HASH_Init(nullptr, Mode(6)); }, 0xF00200},
        {"Init: mode 6", [&] { return CE2_HASH_Init(&context, Mode(6)); }, 0xF00201},
        {"Update: null context first", [&] { return CE2_HASH_Update(nullptr, nullptr, 1); }, 0xF00200},
        {"Update: null data with a length", [&] { return CE2_HASH_Update(&context, nullptr, 1); }, 0xF00202},
        {"Update: null data, length 0", [&] { return CE2_HASH_Update(&context, nullptr, 0); }, CE2_OK},
        {"Finish: null context first", [&] { return CE2_HASH_Finish(nullptr, nullptr); }, 0xF00200},
        {"Finish: null result", [&] { return CE2_HASH_Finish(&context, nullptr); }, 0xF00203},
        {"Free: null context", [&] { return CE2_HASH_Free(nullptr); }, 0xF00200},
    };
    // Cases run in order against the one context that Init set up for SHA-256 above; the length-0
    // Update case must still succeed on it.
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
    }
}

TEST(Ce2Hash, PublishedVectors) {
    CE2_HASH_Result_t result;
    const uint8_t abc[] = {'a', 'b', 'c'};
    ASSERT_EQ(CE2_HASH(CE2_HASH_SHA256_mode, abc, 3, result), CE2_OK);
    EXPECT_EQ(ResultHex(result, CE2_HASH_SHA256_mode),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_EQ(CE2_HASH(CE2_HASH_SHA1_mode, abc, 3, result), CE2_OK);
    EXPECT_EQ(ResultHex(result, CE2_HASH_SHA1_mode), "a9993e364706816aba3e25717850c26c9cd0d89d");
    ASSERT_EQ(CE2_HASH(CE2_HASH_MD5_mode, abc, 3, result), CE2_OK);
    EXPECT_EQ(ResultHex(result, CE2_HASH_MD5_mode), "900150983cd24fb0d6963f7d28e17f72");
    // A null pointer with length 0 is the empty message.
    ASSERT_EQ(CE2_HASH(CE2_HASH_SHA256_mode, nullptr, 0, result), CE2_OK);
    EXPECT_EQ(ResultHex(result, CE2_HASH_SHA256_mode),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Every mode, one-shot and fed in pieces that cross the block boundaries of
// both block sizes (64 and 128 bytes), against hashlib.
TEST(Ce2Hash, OneShotAndIncrementalMatchHashlib) {
    // The empty message, "abc" and 1000 pattern bytes. The empty one reaches Finish on the
    // incremental path with no Update call at all.
    const std::vector<Bytes> messages = {Bytes{}, Bytes{'a', 'b', 'c'}, ce2_test::Pattern(1000, 7)};
    kavru_test::TempDir dir;
    for (size_t i = 0; i < messages.size(); ++i) {
        dir.write("m" + std::to_string(i), messages[i]);
    }
    // The script prints one digest per line, mode in the outer loop and message in the inner, in
    // the same order as the loops below, so each getline yields the matching expectation.
    const kavru_test::RunResult py = kavru_test::RunPython(R"PY(
import sys, hashlib
for name in ['sha1', 'sha224', 'sha256', 'sha384', 'sha512', 'md5']:
    for path in sys.argv[1:]:
        print(hashlib.new(name, open(path, 'rb').read()).hexdigest())
)PY", {dir.file("m0"), dir.file("m1"), dir.file("m2")});
    ASSERT_EQ(py.status, 0) << py.err;
    std::istringstream expected(py.out);

    // A 55-byte piece is the longest message that fits one 64-byte block with its padding, and 56
    // is the shortest that does not. 63 to 65 and 127 to 129 straddle the 64- and 128-byte block
    // sizes. A 300-byte piece splits 1000 bytes into 300, 300, 300 and 100.
    const size_t pieces[] = {1, 55, 56, 63, 64, 65, 127, 128, 129, 300};
    for (int m = 0; m < CE2_HASH_NumOfModes; ++m) {
        for (const Bytes& message : messages) {
            std::string want;
            std::getline(expected, want);
            const std::string what = std::string(kHashlibName[m]) + " of " + std::to_string(message.size());
            CE2_HASH_Result_t result;
            ASSERT_EQ(CE2_HASH(Mode(m), message.data(), static_cast<DxUint32_t>(message.size()), result), CE2_OK);
            EXPECT_EQ(ResultHex(result, Mode(m)), want) << what;
            for (size_t piece : pieces) {
                CE2_HASHUserContext_t context;
                ASSERT_EQ(CE2_HASH_Init(&context, Mode(m)), CE2_OK);
                for (size_t at = 0; at < message.size(); at += piece) {
                    // The last piece is cut to whatever is left of the message.
                    const size_t n = std::min(piece, message.size() - at);
                    ASSERT_EQ(CE2_HASH_Update(&context, message.data() + at, static_cast<DxUint32_t>(n)), CE2_OK);
                }
                CE2_HASH_Result_t incremental;
                ASSERT_EQ(CE2_HASH_Finish(&context, incremental), CE2_OK);
                EXPECT_EQ(ResultHex(incremental, Mode(m)), want) << what << " in pieces of " << piece;
            }
        }
    }
}

// The context carries the whole running state: a copy taken half-way goes on
// on its own, and both copies finish with the digests of their messages.
TEST(Ce2Hash, ContextCopyCarriesTheState) {
    const Bytes head = ce2_test::Pattern(150, 1);
    const Bytes tailA = ce2_test::Pattern(70, 2);
    const Bytes tailB = ce2_test::Pattern(9, 3);
    for (int m : {CE2_HASH_SHA256_mode, CE2_HASH_SHA512_mode}) {
        CE2_HASHUserContext_t a;
        ASSERT_EQ(CE2_HASH_Init(&a, Mode(m)), CE2_OK);
        ASSERT_EQ(CE2_HASH_Update(&a, head.data(), static_cast<DxUint32_t>(head.size())), CE2_OK);
        CE2_HASHUserContext_t b;
        // The test relies on a plain byte copy being enough to fork the computation, which holds
        // only if the context keeps no pointer into itself.
        std::memcpy(&b, &a, sizeof(a));
        ASSERT_EQ(CE2_HASH_Update(&a, tailA.data(), static_cast<DxUint32_t>(tailA.size())), CE2_OK);
        ASSERT_EQ(CE2_HASH_Update(&b, tailB.data(), static_cast<DxUint32_t>(tailB.size())), CE2_OK);
        // Each context is checked against a one-shot hash of the head plus its own tail: 220 bytes
        // for a, 159 for b.
        for (const auto& [context, tail] : {std::pair{&a, tailA}, std::pair{&b, tailB}}) {
            const Bytes whole = ce2_test::Concat(head, tail);
            CE2_HASH_Result_t oneShot, incremental;
            ASSERT_EQ(CE2_HASH(Mode(m), whole.data(), static_cast<DxUint32_t>(whole.size()), oneShot), CE2_OK);
            ASSERT_EQ(CE2_HASH_Finish(context, incremental), CE2_OK);
            EXPECT_EQ(ResultHex(incremental, Mode(m)), ResultHex(oneShot, Mode(m))) << kHashlibName[m];
        }
    }
}

// valid_tag is the record's size after Init and 0 after Free; the mode sits
// after the 64-byte result at the start of the context buffer.
TEST(Ce2Hash, ContextTagAndModeAcrossInitAndFree) {
    CE2_HASHUserContext_t context;
    // The 0xA5 fill makes any field that Init leaves unset visible, and gives a tag other than 212
    // before Init.
    std::memset(&context, 0xA5, sizeof(context));
    ASSERT_EQ(CE2_HASH_Init(&context, CE2_HASH_SHA384_mode), CE2_OK);
    uint32_t word;
    // 212 is the 4-byte tag plus a 208-byte context buffer. That buffer's last word, at offset 4 +
    // 204, is the count of waiting bytes that the damaged-context test overwrites.
    std::memcpy(&word, &context, 4);
    EXPECT_EQ(word, 212u);
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(&context) + 4 + 64, 4);
    EXPECT_EQ(word, static_cast<uint32_t>(CE2_HASH_SHA384_mode));

    ASSERT_EQ(CE2_HASH_Free(&context), CE2_OK);
    std::memcpy(&word, &context, 4);
    EXPECT_EQ(word, 0u);
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(&context) + 4 + 64, 4);
    // Free leaves the mode at 0xFFFF, outside every valid mode, so later calls on this context
    // find no mode to hash with.
    EXPECT_EQ(word, 0xFFFFu);
    // A freed context has no mode left to hash with.
    const uint8_t byte = 1;
    CE2_HASH_Result_t result;
    // The code is 0xF10200 rather than the 0xF00200 that a null context gives: the pointer is
    // valid, but its contents are refused.
    EXPECT_EQ(CE2_HASH_Update(&context, &byte, 1), 0xF10200u);
    EXPECT_EQ(CE2_HASH_Finish(&context, result), 0xF10200u);
}

// Update and Finish trust the context's mode; a context that never saw Init,
// or whose count of waiting bytes is damaged, is refused, not read past.
TEST(Ce2Hash, DamagedContextIsRefused) {
    const uint8_t byte = 1;
    CE2_HASH_Result_t result;
    CE2_HASHUserContext_t garbage;
    // Never initialised, so neither the tag nor the mode holds a value that Init would write.
    std::memset(&garbage, 0xA5, sizeof(garbage));
    EXPECT_EQ(CE2_HASH_Update(&garbage, &byte, 1), 0xF10200u);
    EXPECT_EQ(CE2_HASH_Finish(&garbage, result), 0xF10200u);

    CE2_HASHUserContext_t context;
    ASSERT_EQ(CE2_HASH_Init(&context, CE2_HASH_SHA256_mode), CE2_OK);
    // 65 waiting bytes is more than one 64-byte SHA-256 block, so the count is refused rather than
    // used as an offset into the waiting buffer.
    const uint32_t waiting = 65;   // CurLength, the context's last word
    std::memcpy(reinterpret_cast<uint8_t*>(&context) + 4 + 204, &waiting, 4);
    EXPECT_EQ(CE2_HASH_Update(&context, &byte, 1), 0xF10200u);
    EXPECT_EQ(CE2_HASH_Finish(&context, result), 0xF10200u);
}

}  // namespace
