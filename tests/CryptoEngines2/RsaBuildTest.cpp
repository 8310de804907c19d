// RSA key records: argument checks, the byte layout of built records, reading
// numbers back, and the CRT build checked against the fixture key's numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "CE2_RSA_BUILD.h"
#include "CE2_RSA_SCHEMES.h"
#include "CryptoTestSupport.h"
#include "LLF_RSA_Common.h"

namespace {

using ce2_test::Bytes;
using ce2_test::FixtureKey;
using ce2_test::Hex;

// Narrows to the builders' 16-bit length type; every number used here is far below 65536 bytes.
DxUint16_t Size(const Bytes& b) { return static_cast<DxUint16_t>(b.size()); }

// memcpy reads a 32-bit word at any offset without an unaligned access, in the host's byte order.
uint32_t WordAt(const void* record, size_t offset) {
    uint32_t word;
    std::memcpy(&word, static_cast<const uint8_t*>(record) + offset, 4);
    return word;
}

// A modulus of `size` bytes beginning with `first`.
Bytes Modulus(size_t size, uint8_t first) {
    // Seed 11 fixes the other bytes. Only the first byte matters to the builders' checks: 0x80 and
    // 0xC1 pass and 0x7F is refused.
    Bytes n = ce2_test::Pattern(size, 11);
    if (!n.empty()) n[0] = first;
    return n;
}

const Bytes kE65537 = {0x01, 0x00, 0x01};

struct Case {
    const char* what;
    std::function<CE2Error_t()> call;
    CE2Error_t expected;
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
    }
}

TEST(Ce2RsaBuildArguments, BuildersCheckPointersThenModulus) {
    CE2_RSAUserPubKey_t pub;
    CE2_RSAUserPrivKey_t priv;
    const Bytes good = Modulus(256, 0xC1);
    const Bytes low = Modulus(256, 0x7F);
    const Bytes d = ce2_test::Pattern(256, 3);
    const uint8_t* e = kE65537.data();
    // An empty modulus still comes through a valid pointer.
    auto at = [](const Bytes& n) { return n.empty() ? kE65537.data() : n.data(); };
    auto buildPub = [&](const Bytes& n) { return CE2_RSA_Build_PubKey(&pub, e, 3, at(n), Size(n)); };
    auto buildPriv = [&](const Bytes& n) {
        return CE2_RSA_Build_PrivKey(&priv, d.data(), Size(d), e, 3, at(n), Size(n));
    };
    // Each builder checks its pointers in argument order, then the modulus's first byte, then its
    // size. The 254-byte modulus starting 0x7F shows that the byte check comes first.
    std::vector<Case> cases = {
        {"pub: null record", [&] { return CE2_RSA_Build_PubKey(nullptr, nullptr, 3, nullptr, 256); }, 0xF00401},
        {"pub: null exponent", [&] { return CE2_RSA_Build_PubKey(&pub, nullptr, 3, nullptr, 256); }, 0xF00402},
        {"pub: null modulus", [&] { return CE2_RSA_Build_PubKey(&pub, e, 3, nullptr, 256); }, 0xF00403},
        {"pub: first byte 0x7F", [&] { return buildPub(low); }, 0xF00404},
        {"pub: first byte 0x7F beats a bad size", [&] { return buildPub(Modulus(254, 0x7F)); }, 0xF00404},
        {"priv: null record", [&] { return CE2_RSA_Build_PrivKey(nullptr, nullptr, 1, nullptr, 3, nullptr, 256); }, 0xF00411},
        {"priv: null private exponent", [&] { return CE2_RSA_Build_PrivKey(&priv, nullptr, 1, nullptr, 3, nullptr, 256); }, 0xF00412},
        {"priv: null public exponent", [&] { return CE2_RSA_Build_PrivKey(&priv, d.data(), 1, nullptr, 3, nullptr, 256); }, 0xF00413},
        {"priv: null modulus", [&] { return CE2_RSA_Build_PrivKey(&priv, d.data(), 1, e, 3, nullptr, 256); }, 0xF00414},
        {"priv: first byte 0x7F", [&] { return buildPriv(low); }, 0xF00415},
        {"pub: good modulus", [&] { return buildPub(good); }, CE2_OK},
        {"priv: good modulus", [&] { return buildPriv(good); }, CE2_OK},
    };
    // Length rules: 64 to 264 bytes, a multiple of 4.
    const std::pair<size_t, bool> sizes[] = {{64, true}, {260, true}, {264, true}, {128, true}, {0, false},
                                             {60, false}, {62, false}, {254, false}, {258, false}, {268, false}};
    // Multiples of 4 from 64 to 264 pass, such as 128, 260 and 264. 254 and 258 fail as
    // non-multiples, 60 and 268 as out of range, and 0 as both.
    for (const auto& [size, ok] : sizes) {
        const Bytes n = Modulus(size, 0x80);
        // n is captured by value because it dies at the end of each iteration while RunCases calls
        // the cases later; buildPub and buildPriv live on and are captured by reference.
        cases.push_back({"pub: size", [&, n] { return buildPub(n); }, ok ? CE2_OK : 0xF00405});
        cases.push_back({"priv: size", [&, n] { return buildPriv(n); }, ok ? CE2_OK : 0xF00416});
    }
    RunCases(cases);
}

TEST(Ce2RsaBuildArguments, CrtBuilderAndGettersCheckEachPointer) {
    const FixtureKey key = ce2_test::Plain2048();
    // priv carries no CRT numbers and crt does; the getter cases below rely on that difference.
    CE2_RSAUserPrivKey_t priv = ce2_test::PrivRecord(key);
    CE2_RSAUserPrivKey_t crt = ce2_test::CrtRecord(key);
    CE2_RSAUserPubKey_t pub = ce2_test::PubRecord(key);
    const uint8_t* b = key.p.data();
    uint8_t out[8][300];
    DxUint16_t len[8];
    std::vector<Case> cases = {
        {"crt: null record", [&] { return CE2_RSA_Build_PrivKeyCRT(nullptr, b, 1, b, 1, b, 1, b, 1, b, 1); }, 0xF00421},
        {"crt: null P", [&] { return CE2_RSA_Build_PrivKeyCRT(&priv, nullptr, 1, b, 1, b, 1, b, 1, b, 1); }, 0xF00422},
        {"crt: null Q", [&] { return CE2_RSA_Build_PrivKeyCRT(&priv, b, 1, nullptr, 1, b, 1, b, 1, b, 1); }, 0xF00423},
        {"crt: null dP", [&] { return CE2_RSA_Build_PrivKeyCRT(&priv, b, 1, b, 1, nullptr, 1, b, 1, b, 1); }, 0xF00424},
        {"crt: null dQ", [&] { return CE2_RSA_Build_PrivKeyCRT(&priv, b, 1, b, 1, b, 1, nullptr, 1, b, 1); }, 0xF00425},
        {"crt: null qInv", [&] { return CE2_RSA_Build_PrivKeyCRT(&priv, b, 1, b, 1, b, 1, b, 1, nullptr, 1); }, 0xF00426},
        {"get pub: null record", [&] { return CE2_RSA_Get_PubKey(nullptr, out[0], &len[0], out[1], &len[1]); }, 0xF00441},
        {"get pub: null exponent", [&] { return CE2_RSA_Get_PubKey(&pub, nullptr, &len[0], out[1], &len[1]); }, 0xF00442},
        {"get pub: null modulus", [&] { return CE2_RSA_Get_PubKey(&pub, out[0], &len[0], nullptr, &len[1]); }, 0xF00443},
        {"mod size: null record", [&] { return CE2_RSA_Get_ModSizeFromPubKey(nullptr, &len[0]); }, 0xF00451},
        {"mod size: null output", [&] { return CE2_RSA_Get_ModSizeFromPubKey(&pub, nullptr); }, 0xF00451},
        {"get crt of a non-CRT record", [&] {
             // A record built from d, e and n has no CRT numbers to return. It is refused with
             // 0xF0047C, one above the last null-argument code of the CRT getter.
             return CE2_RSA_Get_PrivKeyCRT(&priv, out[0], &len[0], out[1], &len[1], out[2], &len[2], out[3],
                                           &len[3], out[4], &len[4]);
         }, 0xF0047C},
        {"get full of a non-CRT record", [&] {
             // Every length is set to the buffer size first, so only the missing CRT numbers can
             // cause the refusal.
             for (auto& l : len) l = 300;
             return CE2_RSA_Get_PrivKeyFull(&priv, out[0], &len[0], out[1], &len[1], out[2], &len[2], out[3],
                                            &len[3], out[4], &len[4], out[5], &len[5], out[6], &len[6], out[7],
                                            &len[7]);
         }, 0xF0047C},
    };
    // Get_PrivKey: record, then each output and its size in argument order.
    for (int missing = 0; missing < 7; ++missing) {
        cases.push_back({"get priv: null argument", [&, missing] {
                             const void* p[7];
                             // Index 0 is the CRT record, odd indices are output buffers and even
                             // indices their lengths. The missing index i gives code 0xF00461 + i,
                             // e.g. a null length at index 2 gives 0xF00463.
                             for (int i = 0; i < 7; ++i) p[i] = i == missing ? nullptr : (i == 0 ? (void*)&crt : i % 2 ? (void*)out[i] : (void*)&len[i]);
                             return CE2_RSA_Get_PrivKey(static_cast<const CE2_RSAUserPrivKey_t*>(p[0]),
                                                        (DxUint8_t*)p[1], (DxUint16_t*)p[2], (DxUint8_t*)p[3],
                                                        (DxUint16_t*)p[4], (DxUint8_t*)p[5], (DxUint16_t*)p[6]);
                         }, 0xF00461u + missing});
    }
    for (int missing = 0; missing < 11; ++missing) {
        cases.push_back({"get crt: null argument", [&, missing] {
                             void* p[11];
                             // i % 8 reuses out and len for the slots past 7, which is enough
                             // because only the null checks run. A null qInv length at index 10
                             // expects 0xF0047B.
                             for (int i = 0; i < 11; ++i) p[i] = i == missing ? nullptr : (i == 0 ? (void*)&crt : i % 2 ? (void*)out[i % 8] : (void*)&len[i % 8]);
                             return CE2_RSA_Get_PrivKeyCRT(static_cast<const CE2_RSAUserPrivKey_t*>(p[0]),
                                                           (DxUint8_t*)p[1], (DxUint16_t*)p[2], (DxUint8_t*)p[3],
                                                           (DxUint16_t*)p[4], (DxUint8_t*)p[5], (DxUint16_t*)p[6],
                                                           (DxUint8_t*)p[7], (DxUint16_t*)p[8], (DxUint8_t*)p[9],
                                                           (DxUint16_t*)p[10]);
                         }, 0xF00471u + missing});
    }
    RunCases(cases);
}

// Field layout: valid_tag, then per number 272 bytes and a 32-bit bit size.
TEST(Ce2RsaBuild, PublicRecordLayoutAndNormalisedExponent) {
    // A 256-byte modulus starting 0xC1 has 256 × 8 = 2048 bits. The exponent is given with a
    // leading zero byte to show that the builder strips it.
    const Bytes n = Modulus(256, 0xC1);
    const Bytes paddedE = {0x00, 0x01, 0x00, 0x01};
    CE2_RSAUserPubKey_t pub;
    // The 0xEE fill shows that the builder clears each field past its number instead of only
    // writing over it.
    std::memset(&pub, 0xEE, sizeof(pub));
    ASSERT_EQ(CE2_RSA_Build_PubKey(&pub, paddedE.data(), 4, n.data(), 256), CE2_OK);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&pub);
    // 556 = 4 tag bytes + 2 × (272 + 4). The modulus field sits at 4 with its bit size at 276, and
    // the exponent field at 280 with its bit size at 552.
    EXPECT_EQ(WordAt(raw, 0), 556u);
    EXPECT_EQ(Hex(raw + 4, 256), Hex(n));
    EXPECT_EQ(Hex(raw + 4 + 256, 16), std::string(32, '0'));   // rest of the field cleared
    EXPECT_EQ(WordAt(raw, 4 + 272), 2048u);
    EXPECT_EQ(Hex(raw + 280, 4), "01000100");                  // leading zero dropped
    // 0x10001 has its top bit at position 16, so its bit size is 17.
    EXPECT_EQ(WordAt(raw, 280 + 272), 17u);

    uint8_t e[8], modulus[300];
    DxUint16_t eLen = sizeof(e), nLen = sizeof(modulus);
    ASSERT_EQ(CE2_RSA_Get_PubKey(&pub, e, &eLen, modulus, &nLen), CE2_OK);
    // The getter writes minimal numbers and sets each length to the bytes written: 3 for the
    // exponent, 256 for the modulus.
    EXPECT_EQ(Hex(e, eLen), "010001");
    EXPECT_EQ(Hex(modulus, nLen), Hex(n));
    DxUint16_t modSize = 0;
    ASSERT_EQ(CE2_RSA_Get_ModSizeFromPubKey(&pub, &modSize), CE2_OK);
    EXPECT_EQ(modSize, 256);

    // Too small an output changes nothing.
    eLen = 2;
    nLen = 256;
    // A 2-byte exponent buffer cannot hold 3 bytes, so the call fails and both lengths keep their
    // input values.
    EXPECT_EQ(CE2_RSA_Get_PubKey(&pub, e, &eLen, modulus, &nLen), 0xF10400u);
    EXPECT_EQ(eLen, 2);
    EXPECT_EQ(nLen, 256);
}

TEST(Ce2RsaBuild, PrivateRecordRoundTripsFixtureNumbers) {
    const FixtureKey key = ce2_test::Plain2048();
    const CE2_RSAUserPrivKey_t priv = ce2_test::PrivRecord(key);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&priv);
    // 2216 is the record size the tag holds. Fields start at 4 and lie 276 bytes apart, and the
    // mode sits at 4 + 8 × 276 = 2212.
    EXPECT_EQ(WordAt(raw, 0), 2216u);
    // e, d, n in this order, then five empty CRT fields and the mode.
    EXPECT_EQ(Hex(raw + 4, 3), Hex(key.e));
    // d is compared over its own minimal length, which may be shorter than the 256-byte modulus.
    EXPECT_EQ(Hex(raw + 4 + 276, key.d.size()), Hex(key.d));
    EXPECT_EQ(Hex(raw + 4 + 2 * 276, 256), Hex(key.n));
    // The third field's bit size is its last word, at 4 + 3 × 276 − 4 = 828.
    EXPECT_EQ(WordAt(raw, 4 + 3 * 276 - 4), 2048u);
    for (int field = 3; field < 8; ++field) {
        // The five fields after e, d and n hold the CRT numbers; a zero bit size marks each as
        // empty.
        EXPECT_EQ(WordAt(raw, 4 + field * 276 + 272), 0u) << field;
    }
    uint16_t mode;
    std::memcpy(&mode, raw + 4 + 8 * 276, 2);
    // Mode 0 marks a record built without CRT numbers; the CRT record's mode is checked as 1 later
    // on.
    EXPECT_EQ(mode, 0);

    uint8_t d[300], e[8], n[300];
    DxUint16_t dLen = sizeof(d), eLen = sizeof(e), nLen = sizeof(n);
    ASSERT_EQ(CE2_RSA_Get_PrivKey(&priv, d, &dLen, e, &eLen, n, &nLen), CE2_OK);
    EXPECT_EQ(Hex(d, dLen), Hex(key.d));
    EXPECT_EQ(Hex(e, eLen), Hex(key.e));
    EXPECT_EQ(Hex(n, nLen), Hex(key.n));
}

// From P, Q, dP, dQ and qInv the record derives N = PQ, e = 65537 and
// d = e^-1 mod (P-1)(Q-1), which Python computes independently.
TEST(Ce2RsaBuild, CrtRecordDerivesModulusAndExponents) {
    const FixtureKey key = ce2_test::Plain2048();
    const CE2_RSAUserPrivKey_t crt = ce2_test::CrtRecord(key);
    // pow with exponent −1 and a modulus returns the modular inverse, here of 65537 modulo
    // (P−1)(Q−1).
    const kavru_test::RunResult py = kavru_test::RunPython(
        "import sys\np, q = int(sys.argv[1], 16), int(sys.argv[2], 16)\n"
        "print('%x' % pow(65537, -1, (p - 1) * (q - 1)))\n",
        {Hex(key.p), Hex(key.q)});
    ASSERT_EQ(py.status, 0) << py.err;
    std::string wantD = py.out.substr(0, py.out.find('\n'));
    // %x drops leading zeros, so an odd digit count gets one zero in front to match Hex's two
    // digits per byte.
    if (wantD.size() % 2) wantD = "0" + wantD;

    uint8_t out[8][300];
    DxUint16_t len[8];
    // Each length starts at the 300-byte buffer size, enough for any number of a 2048-bit key.
    for (auto& l : len) l = 300;
    ASSERT_EQ(CE2_RSA_Get_PrivKeyFull(&crt, out[0], &len[0], out[1], &len[1], out[2], &len[2], out[3], &len[3],
                                      out[4], &len[4], out[5], &len[5], out[6], &len[6], out[7], &len[7]),
              CE2_OK);
    // Outputs come back as d, e and n, then P, Q, dP, dQ and qInv, the last five exactly as given
    // to the builder.
    EXPECT_EQ(Hex(out[0], len[0]), wantD);
    EXPECT_EQ(Hex(out[1], len[1]), "010001");
    EXPECT_EQ(Hex(out[2], len[2]), Hex(key.n));
    const Bytes* crtParts[] = {&key.p, &key.q, &key.dP, &key.dQ, &key.qInv};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Hex(out[3 + i], len[3 + i]), Hex(*crtParts[i])) << i;
    }
    uint16_t mode;
    std::memcpy(&mode, reinterpret_cast<const uint8_t*>(&crt) + 4 + 8 * 276, 2);
    EXPECT_EQ(mode, 1);
}

// A number that does not fit its 272-byte field is refused instead of
// overrunning the record (leading zero bytes do not count), and a record
// whose size field claims more is not read beyond it.
TEST(Ce2RsaBuild, NumbersLongerThanTheFieldAreRefused) {
    const Bytes n = Modulus(256, 0xC1);
    // A 300-byte number starting 0x01 has 299 × 8 + 1 = 2393 bits, more than the 272-byte field
    // holds.
    Bytes longE(300, 0x00);
    longE[0] = 0x01;
    CE2_RSAUserPubKey_t pub;
    EXPECT_EQ(CE2_RSA_Build_PubKey(&pub, longE.data(), Size(longE), n.data(), 256), 0xF10400u);
    // A refused build leaves the tag 0 rather than a record size.
    EXPECT_EQ(pub.valid_tag, 0u);
    CE2_RSAUserPrivKey_t priv;
    // Here the long number is passed as the private exponent d.
    EXPECT_EQ(CE2_RSA_Build_PrivKey(&priv, longE.data(), Size(longE), kE65537.data(), 3, n.data(), 256), 0xF10400u);
    EXPECT_EQ(priv.valid_tag, 0u);

    Bytes paddedE(300, 0x00);
    // 297 zero bytes then 01 00 01. Leading zeros do not count, so the number is 3 bytes and 17
    // bits and fits.
    std::copy(kE65537.begin(), kE65537.end(), paddedE.end() - 3);
    ASSERT_EQ(CE2_RSA_Build_PubKey(&pub, paddedE.data(), Size(paddedE), n.data(), 256), CE2_OK);
    EXPECT_EQ(WordAt(&pub, 280 + 272), 17u);

    // A bit size beyond its field is not read past the field.
    const uint32_t tooManyBits = 273 * 8;
    // 273 × 8 = 2184 bits is one byte more than the field, written over the exponent's bit size at
    // 280 + 272. The getter and Verify both refuse the record instead of reading past the field.
    std::memcpy(reinterpret_cast<uint8_t*>(&pub) + 280 + 272, &tooManyBits, 4);
    uint8_t e[300], modulus[300];
    DxUint16_t eLen = sizeof(e), nLen = sizeof(modulus);
    EXPECT_EQ(CE2_RSA_Get_PubKey(&pub, e, &eLen, modulus, &nLen), 0xF10400u);
    // The digest's content does not matter, since the record is refused before any verification.
    const uint8_t digest[32] = {0};
    EXPECT_EQ(CE2_DX_RSA_Verify(&pub, CE2_RSA_After_SHA256_mode, CE2_PKCS1_NO_MGF, 0, digest, 32, modulus,
                                CE2_PKCS1_VER15),
              0xF10400u);
}

// Conversions to LibTomCrypt's key and back, which no signing path reverses.
TEST(Ce2RsaBuild, LibTomCryptKeyConversionsRoundTrip) {
    const FixtureKey key = ce2_test::Plain2048();
    const CE2_RSAUserPubKey_t pub = ce2_test::PubRecord(key);
    const CE2_RSAUserPrivKey_t crt = ce2_test::CrtRecord(key);
    const CE2_RSAUserPrivKey_t priv = ce2_test::PrivRecord(key);
    // LibTomCrypt reaches its big-number routines through a math descriptor, so one is installed
    // before any conversion.
    LLF_RSA_InstallMath();

    rsa_key ltc{};
    ASSERT_EQ(LLF_RSA_UserPubKey_TO_rsakey(&pub, &ltc), CE2_OK);
    EXPECT_EQ(ltc.type, PK_PUBLIC);
    CE2_RSAUserPubKey_t pubBack{};
    ASSERT_EQ(LLF_RSA_rsakey_TO_UserPubKey(&ltc, &pubBack), CE2_OK);
    // memcmp covers the whole struct, so the conversion back must clear unused field bytes just as
    // the builder does.
    EXPECT_EQ(std::memcmp(&pubBack, &pub, sizeof(pub)), 0);

    // The type tells whether CRT numbers are present.
    ASSERT_EQ(LLF_RSA_UserPrivKey_TO_rsakey(&priv, &ltc), CE2_OK);
    // The non-CRT record becomes PK_PUBLIC and the CRT record PK_PRIVATE, so the type alone shows
    // whether CRT numbers were carried over.
    EXPECT_EQ(ltc.type, PK_PUBLIC);
    ASSERT_EQ(LLF_RSA_UserPrivKey_TO_rsakey(&crt, &ltc), CE2_OK);
    EXPECT_EQ(ltc.type, PK_PRIVATE);
    CE2_RSAUserPrivKey_t crtBack{};
    ASSERT_EQ(LLF_RSA_rsakey_TO_UserPrivKey(&ltc, &crtBack, 1), CE2_OK);
    // The conversion back reproduces the CRT record byte for byte, including its derived d, e and
    // n and its mode.
    EXPECT_EQ(std::memcmp(&crtBack, &crt, sizeof(crt)), 0);
    // Frees the numbers that the last conversion placed in ltc.
    LLF_RSA_ReleaseKey(&ltc);
}

}  // namespace
