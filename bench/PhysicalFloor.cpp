// The least work any program must do to produce a signed Grendavale IFWI
// from a configuration such as examples/grendavale/config-ifwi.txt, done
// once and nothing else: decode each pass-phrase-protected key that a
// verification record is signed with, hash a 4 MiB image with SHA-256, make
// one RSA-2048 PKCS#1 v1.5 signature per verification record and write the
// 4 MiB image. kavru_bench runs it alternately with kavru-stitcher; the CPU
// time of the two processes gives the tool's distance from this floor.
//
//     kavru_floor CONFIG OUTPUT
//
// Each "<piece>KeyIndex" setting of CONFIG is one verification record,
// signed with the key file "Key<index>" opened with "<piece>Passphrase".
// Relative paths are taken from the working directory, as the tool takes
// them. Prints "<keys> keys, <records> signatures" on success.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace {

constexpr size_t kImageBytes = 0x400000;
constexpr int kKeyBits = 2048;
const std::string kIndexSuffix = "KeyIndex";

struct Record {
    unsigned keyIndex;
    std::string passPhrase;
};

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// name=value lines in file order; lines starting with ' are comments.
bool ReadSettings(const char* path, std::vector<std::pair<std::string, std::string>>& settings) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '\'' || equals == std::string::npos) {
            continue;
        }
        settings.emplace_back(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)));
    }
    return true;
}

bool ReadFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

EVP_PKEY* DecodeKey(const std::string& path, const std::string& passPhrase) {
    std::string pem;
    if (!ReadFile(path, pem)) {
        return nullptr;
    }
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(passPhrase.c_str()));
    BIO_free(bio);
    if (key != nullptr && (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) != kKeyBits)) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

EVP_PKEY_CTX* SigningContext(EVP_PKEY* key) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) != 1) {
        EVP_PKEY_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

bool WriteImage(const char* path, const std::vector<uint8_t>& image) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < image.size()) {
        const ssize_t n = write(fd, image.data() + done, image.size() - done);
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "kavru_floor: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return Fail("usage: kavru_floor CONFIG OUTPUT");
    }
    std::vector<std::pair<std::string, std::string>> list;
    if (!ReadSettings(argv[1], list)) {
        return Fail(std::string("cannot read ") + argv[1]);
    }
    const std::map<std::string, std::string> settings(list.begin(), list.end());
    std::vector<Record> records;
    for (const auto& [name, value] : list) {
        if (name.size() <= kIndexSuffix.size() ||
            name.compare(name.size() - kIndexSuffix.size(), kIndexSuffix.size(), kIndexSuffix) != 0) {
            continue;
        }
        const std::string piece = name.substr(0, name.size() - kIndexSuffix.size());
        const auto passPhrase = settings.find(piece + "Passphrase");
        records.push_back({static_cast<unsigned>(std::stoul(value, nullptr, 0)),
                           passPhrase == settings.end() ? std::string() : passPhrase->second});
    }
    if (records.empty()) {
        return Fail(std::string("no verification records in ") + argv[1]);
    }

    // Each key decoded once, with the pass phrase of its first record.
    std::map<unsigned, EVP_PKEY_CTX*> signers;
    for (const Record& record : records) {
        if (signers.count(record.keyIndex) != 0) {
            continue;
        }
        const auto path = settings.find("Key" + std::to_string(record.keyIndex));
        if (path == settings.end()) {
            return Fail("no key file Key" + std::to_string(record.keyIndex));
        }
        EVP_PKEY* key = DecodeKey(path->second, record.passPhrase);
        if (key == nullptr) {
            return Fail("cannot decode the RSA-2048 key " + path->second);
        }
        EVP_PKEY_CTX* ctx = SigningContext(key);
        EVP_PKEY_free(key);  // the context holds its own reference
        if (ctx == nullptr) {
            return Fail("cannot sign with " + path->second);
        }
        signers[record.keyIndex] = ctx;
    }

    std::vector<uint8_t> image(kImageBytes, 0xFF);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(image.data(), image.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1) {
        return Fail("SHA-256 failed");
    }
    // Each record signs a digest of its own; the signatures land in the
    // image so that none of the work is dead.
    uint8_t signature[kKeyBits / 8];
    for (size_t i = 0; i < records.size(); ++i) {
        digest[0] = static_cast<uint8_t>(i);
        size_t length = sizeof signature;
        if (EVP_PKEY_sign(signers[records[i].keyIndex], signature, &length, digest, digestLength) != 1 ||
            length != sizeof signature) {
            return Fail("signing failed");
        }
        std::memcpy(image.data() + i * sizeof signature, signature, sizeof signature);
    }
    for (auto& [index, ctx] : signers) {
        EVP_PKEY_CTX_free(ctx);
    }

    if (!WriteImage(argv[2], image)) {
        return Fail(std::string("cannot write ") + argv[2]);
    }
    std::printf("%zu keys, %zu signatures\n", signers.size(), records.size());
    return 0;
}
