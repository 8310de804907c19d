/*
 * Turns the fixture PEM keys into the byte strings the vendor builders take, and drives the
 * openssl command line as the independent side of each check. LoadKey has openssl print a key's
 * numbers, gathers their hex digits by name and strips leading zero bytes. PubRecord, PrivRecord
 * and CrtRecord then pass those bytes to the builders. Pkeyutl and Digest move data through
 * scratch files in the caller's TempDir. Every openssl call goes through Openssl, which fails the
 * calling test on a non-zero exit unless the caller asks for the status.
 */
#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>

namespace ce2_test {

Bytes FromHex(const std::string& hex) {
    Bytes out;
    // Reads two digits at a time, so an odd final digit is dropped; std::stoul throws on a pair
    // that starts with no hex digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string Hex(const uint8_t* bytes, size_t count) {
    std::string out;
    char digits[3];
    for (size_t i = 0; i < count; ++i) {
        // Three bytes hold two lowercase digits and the terminator, so 0x0A becomes "0a".
        std::snprintf(digits, sizeof(digits), "%02x", bytes[i]);
        out += digits;
    }
    return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

kavru_test::RunResult Openssl(const std::vector<std::string>& args, int* status) {
    std::vector<std::string> argv{"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    kavru_test::RunResult result = kavru_test::RunProgram(argv);
    // With a status pointer the caller judges the exit code itself, as tests that expect openssl
    // to refuse need; otherwise any failure is reported here with openssl's standard error.
    if (status != nullptr) {
        *status = result.status;
    } else {
        EXPECT_EQ(result.status, 0) << result.err;
    }
    return result;
}

std::vector<std::string> PrivateKeyArgs(const FixtureKey& key) {
    std::vector<std::string> args{"-inkey", key.path};
    if (!key.pass.empty()) {
        args.push_back("-passin");
        args.push_back("pass:" + key.pass);
    }
    return args;
}

// `openssl rsa -text` prints each number as a name line followed by indented
// colon-separated hex lines; the public exponent stands on its name line.
FixtureKey LoadKey(const std::string& fileName, const std::string& pass) {
    FixtureKey key;
    key.path = kavru_test::Fixture("keys/" + fileName);
    key.pass = pass;
    std::vector<std::string> args{"rsa", "-in", key.path, "-text", "-noout"};
    if (!pass.empty()) {
        args.push_back("-passin");
        args.push_back("pass:" + pass);
    }
    std::istringstream text(Openssl(args).out);
    std::map<std::string, std::string> hex;
    std::string line, current;
    while (std::getline(text, line)) {
        // For a line such as "publicExponent: 65537 (0x10001)" this takes "10001" and pads it to
        // "010001", so FromHex reads whole bytes.
        if (line.rfind("publicExponent:", 0) == 0) {
            const size_t open = line.find("(0x");
            std::string value = line.substr(open + 3, line.find(')') - open - 3);
            hex["publicExponent"] = (value.size() % 2 ? "0" : "") + value;
        } else if (!line.empty() && line[0] != ' ' && line.back() == ':') {
            current = line.substr(0, line.size() - 1);
        } else if (!line.empty() && line[0] == ' ') {
            for (char c : line) {
                if (std::isxdigit(static_cast<unsigned char>(c))) hex[current] += c;
            }
        }
    }
    auto number = [&](const char* name) {
        Bytes b = FromHex(hex[name]);
        while (!b.empty() && b.front() == 0) b.erase(b.begin());
        EXPECT_FALSE(b.empty()) << name << " missing for " << fileName;
        return b;
    };
    key.n = number("modulus");
    key.e = number("publicExponent");
    key.d = number("privateExponent");
    key.p = number("prime1");
    key.q = number("prime2");
    key.dP = number("exponent1");
    key.dQ = number("exponent2");
    key.qInv = number("coefficient");
    return key;
}

CE2_RSAUserPubKey_t PubRecord(const FixtureKey& key) {
    CE2_RSAUserPubKey_t record{};
    EXPECT_EQ(CE2_RSA_Build_PubKey(&record, key.e.data(), static_cast<DxUint16_t>(key.e.size()),
                                   key.n.data(), static_cast<DxUint16_t>(key.n.size())),
              CE2_OK);
    return record;
}

CE2_RSAUserPrivKey_t PrivRecord(const FixtureKey& key) {
    CE2_RSAUserPrivKey_t record{};
    EXPECT_EQ(CE2_RSA_Build_PrivKey(&record, key.d.data(), static_cast<DxUint16_t>(key.d.size()),
                                    key.e.data(), static_cast<DxUint16_t>(key.e.size()),
                                    key.n.data(), static_cast<DxUint16_t>(key.n.size())),
              CE2_OK);
    return record;
}

CE2_RSAUserPrivKey_t CrtRecord(const FixtureKey& key) {
    CE2_RSAUserPrivKey_t record{};
    auto size = [](const Bytes& b) { return static_cast<DxUint16_t>(b.size()); };
    EXPECT_EQ(CE2_RSA_Build_PrivKeyCRT(&record, key.p.data(), size(key.p), key.q.data(), size(key.q),
                                       key.dP.data(), size(key.dP), key.dQ.data(), size(key.dQ),
                                       key.qInv.data(), size(key.qInv)),
              CE2_OK);
    return record;
}

std::string PublicPem(const FixtureKey& key, const kavru_test::TempDir& dir) {
    const std::string path = dir.file("public.pem");
    std::vector<std::string> args{"rsa", "-in", key.path, "-pubout", "-out", path};
    if (!key.pass.empty()) {
        args.push_back("-passin");
        args.push_back("pass:" + key.pass);
    }
    Openssl(args);
    return path;
}

Bytes Pkeyutl(const kavru_test::TempDir& dir, std::vector<std::string> args, const Bytes& input,
              int* status) {
    const std::string in = dir.write("pkeyutl.in", input);
    const std::string out = dir.file("pkeyutl.out");
    // Removing the old output first keeps a failed run from returning bytes left by an earlier
    // call.
    std::remove(out.c_str());
    args.insert(args.begin(), "pkeyutl");
    for (const char* a : {"-in", in.c_str(), "-out", out.c_str()}) args.push_back(a);
    const kavru_test::RunResult result = Openssl(args, status);
    // A failed run returns an empty result, so a caller that passed a status pointer sees both.
    return result.status == 0 ? kavru_test::ReadBytes(out) : Bytes{};
}

Bytes Digest(const kavru_test::TempDir& dir, const std::string& hash, const Bytes& data) {
    const std::string in = dir.write("digest.in", data);
    const std::string out = dir.file("digest.out");
    // No status pointer is passed, so an openssl failure fails the test before the output is read.
    Openssl({"dgst", "-" + hash, "-binary", "-out", out, in});
    return kavru_test::ReadBytes(out);
}

Bytes Pattern(size_t count, uint32_t seed) {
    Bytes out(count);
    // The multiply spreads the seed so that neighbouring seeds start far apart. Each byte then
    // takes bits 16 to 23 of a linear congruential step, so the same count and seed always give
    // the same bytes.
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

}  // namespace ce2_test
