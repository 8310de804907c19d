// The Grendavale verification record: layout, signature and refusals, checked
// against Python's own parse and RSA verification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SecureBootVrl.h"
#include "SigningTestUtil.h"
#include "TestSupport.h"

namespace {

using kavru_test::Bytes;
using kavru_test::Le32;
using kavru_test::TempDir;
using namespace signing_test;

// Packs the four characters little-endian with the first character in the lowest byte, so "MIPN"
// comes back out as the bytes 'M','I','P','N' at record offset 128.
uint32_t Magic(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

// Fill byte for every output buffer, so bytes the utility wrote can be told apart from bytes it
// left alone.
constexpr uint8_t kUntouched = 0xAB;

// Signs one in-memory component as the image writers do and returns the
// buffer, sized `bufferSize` and filled with kUntouched beforehand.
struct Signed {
    // The byte count CreateVRLUtility returns: the record length on success, and 0 in every
    // refusal these tests provoke.
    uint32_t result = 0;
    Bytes out;
};

// Takes the load address before the storage address, while SBU_COMPONENT_INFO stores storage
// before load. `component` is taken by reference because an AES key makes the utility rewrite it
// in place.
Signed SignInMemory(Bytes& component, uint32_t loadAddress, uint32_t storageAddress, int keyIndex,
                    const char (&magic)[5], size_t bufferSize = 1024,
                    const SBU_SW_VERSION_INFO* versions = nullptr, const char* templatePath = nullptr,
                    const SBU_COMPONENT_INFO* secondary = nullptr, const uint8_t* aesKey = nullptr) {
    // Both versions are 10001, which is 0x2711, so each appears as 11 27 00 00 at offsets 416 to
    // 424.
    static const SBU_SW_VERSION_INFO kDefaultVersions{10001, 10001};
    SBU_COMPONENT_INFO info{nullptr, component.data(), static_cast<uint32_t>(component.size()),
                            storageAddress, loadAddress};
    Signed s;
    s.out.assign(bufferSize, kUntouched);
    sbu_init();
    // Passing null for the versions, template, secondary or AES key selects the variants tested in
    // SecureBootVrlVariants. Only the versions get a default here.
    s.result = CreateVRLUtility(s.out.data(), static_cast<uint32_t>(s.out.size()), &info, 1,
                                Magic(magic), templatePath, versions ? versions : &kDefaultVersions,
                                KeyPath(keyIndex).c_str(), KeyPass(keyIndex).c_str(), secondary,
                                aesKey);
    return s;
}

TEST(SecureBootVrl, OneComponentInMemoryHasTheDocumentedBytesAndVerifies) {
    TempDir dir;
    const Bytes original = Pattern(4096, 1);
    Bytes component = original;
    const Signed s = SignInMemory(component, 0x100, 0x2000, 0, "MIPN");
    // 728 bytes for one component with versions and no AES key. The other tests get 756 for two
    // components, 720 without versions and 736 with a nonce.
    ASSERT_EQ(s.result, 728u);

    EXPECT_EQ(Slice(s.out, 128, 132), (Bytes{'M', 'I', 'P', 'N'}));
    // Read as little-endian words these are 0x00010053 and 0x00010202. The high half of the first
    // word follows the component count: the two-component test expects 0x20058.
    EXPECT_EQ(Slice(s.out, 132, 140), (Bytes{0x53, 0x00, 0x01, 0x00, 0x02, 0x02, 0x01, 0x00}));
    EXPECT_EQ(Slice(s.out, 416, 424), (Bytes{0x11, 0x27, 0, 0, 0x11, 0x27, 0, 0}));
    // Load address 0x100 as a little-endian word, right after the component hash.
    EXPECT_EQ(Slice(s.out, 456, 460), (Bytes{0x00, 0x01, 0x00, 0x00}));
    // The trailer holds a zero word, the storage address 0x2000, and then 0x400, which is the
    // component's 4096 bytes counted in four-byte words.
    EXPECT_EQ(Slice(s.out, 716, 728), (Bytes{0, 0, 0, 0, 0x00, 0x20, 0, 0, 0x00, 0x04, 0, 0}));
    EXPECT_EQ(s.out[728], kUntouched) << "nothing past the record is written";
    EXPECT_EQ(component, original) << "without an AES key the component stays as it is";

    const std::string record = dir.write("record.bin", Slice(s.out, 0, 728));
    const std::string data = dir.write("component.bin", original);
    // The checker's component tuple lists the load address before the storage address, the reverse
    // of SBU_COMPONENT_INFO. Its last field is filled only in the AES test, where it names the
    // encrypted bytes.
    EXPECT_EQ(CheckRecord({record, KeyPath(0), KeyPass(0), "MIPN", {"versions=10001,10001"},
                           {{data, 0x100, 0x2000, ""}}}),
              "OK");
}

TEST(SecureBootVrl, AnyChangedByteOfRecordOrComponentFailsVerification) {
    TempDir dir;
    const Bytes original = Pattern(3000, 2);
    Bytes component = original;
    const Signed s = SignInMemory(component, 0x4000, 0x8000, 3, "SCuC");
    ASSERT_EQ(s.result, 728u);
    const std::string data = dir.write("component.bin", original);
    const Bytes record = Slice(s.out, 0, 728);

    struct Flip {
        const char* field;
        size_t offset;
        const char* failure;  // expected in the checker's verdict
    };
    // The offsets fall in each region of the record: prefix 0 to 128, magic at 128, word counts at
    // 132, modulus and Np 140 to 416, versions at 416, then the hashes, the load address at 456,
    // the signature, and the size entry at 724. Every flip except the size entry must break the
    // signature.
    const Flip flips[] = {
        {"prefix", 5, "signature"},           {"magic", 129, "signature"},
        {"word count", 133, "signature"},     {"modulus", 300, "signature"},
        {"Np", 415, "signature"},             {"versions", 420, "signature"},
        {"secondary key hash", 430, "signature"}, {"component hash", 447, "signature"},
        {"load address", 457, "signature"},   {"signature", 600, "signature"},
        {"size entry", 724, "size 0"},
    };
    for (const Flip& flip : flips) {
        Bytes changed = record;
        changed[flip.offset] ^= 0x01;
        const std::string path = dir.write("flipped.bin", changed);
        const std::string verdict = CheckRecord(
            {path, KeyPath(3), KeyPass(3), "SCuC", {"versions=10001,10001"}, {{data, 0x4000, 0x8000, ""}}});
        // The expected failure is matched as a substring, so a verdict that names several failures
        // still passes as long as it includes the expected one.
        EXPECT_NE(verdict.find(flip.failure), std::string::npos) << flip.field << ": " << verdict;
    }

    Bytes changedComponent = original;
    // A single-bit change in the component leaves the record's signature valid, but the hash
    // stored for component 0 no longer matches.
    changedComponent[1234] ^= 0x80;
    const std::string recordPath = dir.write("record.bin", record);
    const std::string changedPath = dir.write("changed-component.bin", changedComponent);
    EXPECT_EQ(CheckRecord({recordPath, KeyPath(3), KeyPass(3), "SCuC", {"versions=10001,10001"},
                           {{changedPath, 0x4000, 0x8000, ""}}}),
              "FAIL hash 0");
}

TEST(SecureBootVrl, TwoComponentFilesAreHashedWholeIntoA756ByteRecord) {
    TempDir dir;
    const std::string resident = dir.write("resident.bin", Pattern(1001, 3));
    Bytes icache = Pattern(3000, 4);
    const Bytes trailer = kavru_test::ArbTrailer(1, 2, 3);
    icache.insert(icache.end(), trailer.begin(), trailer.end());
    const std::string icachePath = dir.write("icache.bin", icache);

    // Both components come from files. A null data pointer and a size of 0 make the utility read
    // each path and write the file size back into `size`.
    SBU_COMPONENT_INFO infos[2] = {{resident.c_str(), nullptr, 0, 0x11000, 0x22000},
                                   {icachePath.c_str(), nullptr, 0, 0x33000, 0x44000}};
    const SBU_SW_VERSION_INFO versions{1, 1};
    Bytes out(756, kUntouched);
    sbu_init();
    ASSERT_EQ(CreateVRLUtility(out.data(), 756, infos, 2, Magic("OM01"), nullptr, &versions,
                               KeyPath(1).c_str(), KeyPass(1).c_str(), nullptr, nullptr),
              756u);

    EXPECT_EQ(infos[0].size, 1001u);
    // 3000 pattern bytes plus the 64-byte "$ARB" trailer give 3064, and all of them are hashed.
    EXPECT_EQ(infos[1].size, 3064u) << "the \"$ARB\" trailer is part of the hashed file";
    EXPECT_EQ(Le32(out, 132), 0x20058u);
    // The record is 28 bytes longer than with one component. The trailer's leading zero word moves
    // from 716 to 736, and each component adds a storage and size pair after it.
    EXPECT_EQ(Le32(out, 736), 0u);
    // Each component has its storage address, then its word count: 1001 bytes give 250 (rounded
    // down) and 3064 bytes give 766 (0x2FE).
    EXPECT_EQ(Slice(out, 740, 756), (Bytes{0x00, 0x10, 0x01, 0x00, 250, 0, 0, 0,
                                           0x00, 0x30, 0x03, 0x00, 0xFE, 0x02, 0, 0}));

    const std::string record = dir.write("record.bin", out);
    EXPECT_EQ(CheckRecord({record, KeyPath(1), KeyPass(1), "OM01", {"versions=1,1"},
                           {{resident, 0x22000, 0x11000, ""}, {icachePath, 0x44000, 0x33000, ""}}}),
              "OK");
}

TEST(SecureBootVrl, EveryKeyFormSignsVerifiableRecords) {
    TempDir dir;
    const Bytes original = Pattern(512, 5);
    const std::string data = dir.write("component.bin", original);
    for (int key = 0; key < 8; ++key) {
        Bytes component = original;
        // The addresses scale with the key index, so key 0 also covers zero load and storage
        // addresses.
        const Signed s = SignInMemory(component, 0x10 * key, 0x20 * key, key, "SPCT");
        ASSERT_EQ(s.result, 728u) << "key " << key;
        const std::string record = dir.write("record.bin", Slice(s.out, 0, 728));
        EXPECT_EQ(CheckRecord({record, KeyPath(key), KeyPass(key), "SPCT", {"versions=10001,10001"},
                               {{data, 0x10u * key, 0x20u * key, ""}}}),
                  "OK")
            << "key " << key;
    }
}

TEST(SecureBootVrl, SigningIsDeterministic) {
    Bytes first = Pattern(100, 6);
    Bytes second = first;
    const Signed a = SignInMemory(first, 1, 2, 6, "QVFW");
    const Signed b = SignInMemory(second, 1, 2, 6, "QVFW");
    ASSERT_EQ(a.result, 728u);
    EXPECT_EQ(a.out, b.out);
}

TEST(SecureBootVrl, TooSmallBufferGetsNothing) {
    struct Case {
        uint32_t count;
        uint32_t outLength;
    };
    // Each capacity is one byte short of the record it would need (728 for one component, 756 for
    // two). The last case is a capacity of zero.
    const Case cases[] = {{1, 727}, {2, 755}, {1, 0}};
    for (const Case& c : cases) {
        Bytes a = Pattern(64, 7), b = Pattern(80, 8);
        SBU_COMPONENT_INFO infos[2] = {{nullptr, a.data(), 64, 1, 2}, {nullptr, b.data(), 80, 3, 4}};
        const SBU_SW_VERSION_INFO versions{10001, 10001};
        Bytes out(800, kUntouched);
        sbu_init();
        EXPECT_EQ(CreateVRLUtility(out.data(), c.outLength, infos, c.count, Magic("SPAT"), nullptr,
                                   &versions, KeyPath(7).c_str(), KeyPass(7).c_str(), nullptr, nullptr),
                  0u)
            << c.count << " components into " << c.outLength << " bytes";
        // The whole 800-byte buffer is compared, not just outLength bytes, so a refusal may not
        // write anything at all.
        EXPECT_EQ(out, Bytes(800, kUntouched)) << "a partial record must never reach the caller";
    }
}

TEST(SecureBootVrl, UnreadableComponentFileIsReported) {
    TempDir dir;
    const std::string empty = dir.write("empty.bin", Bytes{});
    const std::string missing = dir.file("missing.bin");
    struct Case {
        std::string path;
        std::string output;
    };
    // Stdout is compared exactly. An empty file prints one message, and a missing file prints two,
    // framed differently.
    const Case cases[] = {
        {empty, "\n Error in openning file - " + empty + "\n"},
        {missing, "Error in openning file - " + missing + "\n\n Error in openning file - " + missing + "\n"},
    };
    for (const Case& c : cases) {
        SBU_COMPONENT_INFO info{c.path.c_str(), nullptr, 0, 0, 0};
        const SBU_SW_VERSION_INFO versions{10001, 10001};
        Bytes out(728, kUntouched);
        sbu_init();
        testing::internal::CaptureStdout();
        const uint32_t result = CreateVRLUtility(out.data(), 728, &info, 1, Magic("$OMT"), nullptr,
                                                 &versions, KeyPath(2).c_str(), KeyPass(2).c_str(),
                                                 nullptr, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(out, Bytes(728, kUntouched));
    }
}

TEST(SecureBootVrl, WrongPassPhraseReturnsNothingQuietly) {
    Bytes component = Pattern(64, 9);
    SBU_COMPONENT_INFO info{nullptr, component.data(), 64, 0, 0};
    const SBU_SW_VERSION_INFO versions{10001, 10001};
    Bytes out(728, kUntouched);
    sbu_init();
    testing::internal::CaptureStdout();
    // KeyPath(4) is paired with a literal pass phrase instead of KeyPass(4). The call must return
    // 0, print nothing and leave the buffer untouched.
    const uint32_t result = CreateVRLUtility(out.data(), 728, &info, 1, Magic("MIPD"), nullptr,
                                             &versions, KeyPath(4).c_str(), "test-pass-5", nullptr,
                                             nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(out, Bytes(728, kUntouched));
}

// ---- Variants no image uses, kept so that the format stays complete ----

TEST(SecureBootVrlVariants, TemplateFileFillsThePrefix) {
    TempDir dir;
    const std::string longTemplate = dir.write("long.bin", Pattern(200, 10));
    const std::string shortTemplate = dir.write("short.bin", Pattern(50, 11));
    const std::string missingTemplate = dir.file("none.bin");
    const Bytes original = Pattern(256, 12);
    const std::string data = dir.write("component.bin", original);
    // The 200-byte template is longer than the 128-byte prefix, the 50-byte one is shorter, and
    // the third path does not exist. All three must still sign.
    for (const std::string& templatePath : {longTemplate, shortTemplate, missingTemplate}) {
        Bytes component = original;
        const Signed s = SignInMemory(component, 5, 6, 0, "DORM", 1024, nullptr, templatePath.c_str());
        ASSERT_EQ(s.result, 728u) << templatePath;
        const std::string record = dir.write("record.bin", Slice(s.out, 0, 728));
        std::vector<std::string> options{"versions=10001,10001"};
        // With no prefix option, the checker uses its own default prefix for the missing template.
        if (templatePath != missingTemplate) {
            options.push_back("prefix=" + templatePath);  // zeros after a short file
        }
        EXPECT_EQ(CheckRecord({record, KeyPath(0), KeyPass(0), "DORM", options, {{data, 5, 6, ""}}}), "OK")
            << templatePath;
    }
}

TEST(SecureBootVrlVariants, WithoutVersionRecordTheVersionBytesAreLeftOut) {
    TempDir dir;
    const Bytes original = Pattern(128, 13);
    Bytes component = original;
    SBU_COMPONENT_INFO info{nullptr, component.data(), 128, 7, 8};
    Bytes out(728, kUntouched);
    sbu_init();
    ASSERT_EQ(CreateVRLUtility(out.data(), 728, &info, 1, Magic("RPCH"), nullptr, nullptr,
                               KeyPath(2).c_str(), KeyPass(2).c_str(), nullptr, nullptr),
              720u);
    EXPECT_EQ(Le32(out, 132), 0x10053u) << "the word count is not reduced";
    const std::string record = dir.write("record.bin", Slice(out, 0, 720));
    const std::string data = dir.write("component.bin", original);
    // The empty option list tells the checker to expect no version words. Load 8 and storage 7 are
    // passed in the checker's load-first order.
    EXPECT_EQ(CheckRecord({record, KeyPath(2), KeyPass(2), "RPCH", {}, {{data, 8, 7, ""}}}), "OK");
}

TEST(SecureBootVrlVariants, SecondaryComponentCarriesTheOtherSignersKeyHash) {
    TempDir dir;
    Bytes secondaryPayload = Pattern(300, 14);
    const Signed secondaryRecord = SignInMemory(secondaryPayload, 0, 0, 6, "OM02");
    ASSERT_EQ(secondaryRecord.result, 728u);
    Bytes secondaryBytes = Slice(secondaryRecord.out, 0, 728);
    const std::string secondaryPath = dir.write("secondary.bin", secondaryBytes);
    // The expected secondary key hash is the first 16 bytes of SHA-256 over bytes 140 to 416 of
    // the secondary record, the region that holds its modulus and Np.
    const std::string expectedHash = Python(
        "import sys, hashlib\n"
        "print(hashlib.sha256(open(sys.argv[1], 'rb').read()[140:416]).digest()[:16].hex())\n",
        {secondaryPath});

    const Bytes original = Pattern(400, 15);
    const std::string data = dir.write("component.bin", original);
    Bytes component = original;
    // The secondary component is the whole 728-byte record signed with another key. Its storage
    // address is 0x5000, which the checker option writes as 20480.
    SBU_COMPONENT_INFO secondary{nullptr, secondaryBytes.data(), 728, 0x5000, 0};
    const Signed s = SignInMemory(component, 9, 10, 5, "OM03", 1024, nullptr, nullptr, &secondary);
    ASSERT_EQ(s.result, 728u);
    const std::string record = dir.write("record.bin", Slice(s.out, 0, 728));
    EXPECT_EQ(CheckRecord({record, KeyPath(5), KeyPass(5), "OM03",
                           {"versions=10001,10001", "secondary=" + expectedHash + ",20480"},
                           {{data, 9, 10, ""}}}),
              "OK");

    // 415 bytes end one byte short of offset 416, so the 140 to 416 range is not all present, and
    // signing returns 0.
    SBU_COMPONENT_INFO tooShort{nullptr, secondaryBytes.data(), 415, 0x5000, 0};
    Bytes again = original;
    EXPECT_EQ(SignInMemory(again, 9, 10, 5, "OM03", 1024, nullptr, nullptr, &tooShort).result, 0u);
}

TEST(SecureBootVrlVariants, AesKeyEncryptsTheComponentInPlaceBeforeHashing) {
    TempDir dir;
    const Bytes plain = Pattern(1000, 16);  // not a whole number of AES blocks
    const std::string plainPath = dir.write("plain.bin", plain);
    const Bytes aesKey = Pattern(16, 17);
    Bytes component = plain;
    // The plain bytes were written to disk before this call because the call rewrites `component`.
    const Signed s = SignInMemory(component, 0x12345678, 0x9000, 7, "$VEC", 1024, nullptr, nullptr,
                                  nullptr, aesKey.data());
    ASSERT_EQ(s.result, 736u) << "an 8-byte nonce follows the versions";
    EXPECT_NE(component, plain);
    const std::string after = dir.write("after.bin", component);
    const std::string record = dir.write("record.bin", Slice(s.out, 0, 736));
    // The checker receives the AES key, the plain file, and the bytes the utility left in
    // `component` after signing.
    EXPECT_EQ(CheckRecord({record, KeyPath(7), KeyPass(7), "$VEC",
                           {"versions=10001,10001", "aes=" + Hex(aesKey)},
                           {{plainPath, 0x12345678, 0x9000, after}}}),
              "OK");
}

}  // namespace
