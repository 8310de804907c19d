/*
 * Works out why a PEM key file gives no usable signing key. DiagnoseKeyFile checks in a fixed
 * order. The file must exist, be readable, hold non-blank text and contain at least one PEM block.
 * The blocks that ReadBlocks finds must include a private key whose labelled type, if it has one,
 * is RSA. Only then is the key decoded with the pass phrase and checked for a 256-byte modulus and
 * the exponent 65537. The first check that fails becomes the diagnosis.
 */
#include "KeyFileCheck.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "InputFile.h"
#include "SbuCrypto.h"

namespace {

bool Contains(const char* text, const char* part) {
    return text != nullptr && std::strstr(text, part) != nullptr;
}

struct Blocks {
    bool any = false;
    bool privateKey = false;
    bool encrypted = false;
    bool publicKey = false;
    std::string traditionalType;  // "EC" of "EC PRIVATE KEY"
};

// Walks every PEM block without decoding any key, so a file can be classified even when no pass
// phrase opens it. "EC PRIVATE KEY" sets privateKey and the type "EC". "PRIVATE KEY" and
// "ENCRYPTED PRIVATE KEY" carry no type. A later typed block overwrites the type of an earlier
// one.
Blocks ReadBlocks(const std::string& bytes) {
    Blocks found;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())),
                                                  &BIO_free);
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    while (bio && PEM_read_bio(bio.get(), &name, &header, &data, &length) == 1) {
        found.any = true;
        if (Contains(name, "PRIVATE KEY")) {
            found.privateKey = true;
            // A traditional encrypted key keeps its plain label and puts ENCRYPTED in its
            // Proc-Type header, so both the label and the header are checked.
            found.encrypted = found.encrypted || Contains(name, "ENCRYPTED") || Contains(header, "ENCRYPTED");
            const char* end = std::strstr(name, " PRIVATE KEY");
            if (end != nullptr && end != name && !Contains(name, "ENCRYPTED")) {
                found.traditionalType.assign(name, static_cast<size_t>(end - name));
            }
        } else if (Contains(name, "PUBLIC KEY") || Contains(name, "CERTIFICATE")) {
            found.publicKey = true;
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    // Reading past the last block leaves an error on OpenSSL's queue; clearing it keeps that error
    // out of later reports.
    ERR_clear_error();
    return found;
}

}  // namespace

std::string KeyFileDiagnosis::Text() const {
    switch (problem) {
        case KeyFileProblem::Missing:
            return "does not exist";
        case KeyFileProblem::Unreadable:
            return "cannot be read";
        case KeyFileProblem::Empty:
            return "is empty";
        case KeyFileProblem::NotPem:
            return "is not a PEM file";
        case KeyFileProblem::PublicKey:
            return "holds a public key, not a private key";
        case KeyFileProblem::NoPrivateKey:
            return "holds no private key";
        case KeyFileProblem::NotRsa: {
            // Read as letters: "an EC key", "a DSA key".
            const bool vowelSound = !keyType.empty() && std::strchr("AEFHILMNORSX", keyType[0]) != nullptr;
            return (vowelSound ? "holds an " : "holds a ") + keyType + " key, not an RSA key";
        }
        case KeyFileProblem::Damaged:
            return "holds a private key that cannot be decoded";
        case KeyFileProblem::WrongSize:
            // Example: a 4096-bit key gives "holds an RSA-4096 key; the records hold RSA-2048
            // keys".
            return "holds an RSA-" + std::to_string(bits) + " key; the records hold RSA-2048 keys";
        case KeyFileProblem::WrongExponent:
            return "holds an RSA key with the public exponent " + exponent +
                   "; devices check the records with the exponent " + std::to_string(kSbuPublicExponent);
        case KeyFileProblem::None:
        case KeyFileProblem::PassPhrase:
            break;
    }
    return std::string();
}

KeyFileDiagnosis DiagnoseKeyFile(const std::string& path, const std::string& passPhrase) {
    KeyFileDiagnosis result;
    struct stat info;
    // stat separates a file that is not there (Missing) from one that exists but cannot be opened
    // or read (Unreadable).
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        result.problem = KeyFileProblem::Missing;
        return result;
    }
    std::unique_ptr<FILE, decltype(&std::fclose)> file(InputFile::Open(path, "rb"), &std::fclose);
    std::string bytes;
    char chunk[4096];
    for (size_t got; file && (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
        bytes.append(chunk, got);
    }
    if (!file || std::ferror(file.get())) {
        result.problem = KeyFileProblem::Unreadable;
        return result;
    }
    // A file of only spaces, tabs and line ends counts as Empty, not as NotPem.
    if (bytes.find_first_not_of(" \t\r\n") == std::string::npos) {
        result.problem = KeyFileProblem::Empty;
        return result;
    }
    const Blocks blocks = ReadBlocks(bytes);
    if (!blocks.any) {
        result.problem = KeyFileProblem::NotPem;
        return result;
    }
    if (!blocks.privateKey) {
        result.problem = blocks.publicKey ? KeyFileProblem::PublicKey : KeyFileProblem::NoPrivateKey;
        return result;
    }
    // The label alone can reject a non-RSA key, even an encrypted one whose pass phrase is
    // unknown. A PKCS#8 label leaves the type empty, and the decode below decides.
    if (!blocks.traditionalType.empty() && blocks.traditionalType != "RSA") {
        result.problem = KeyFileProblem::NotRsa;
        result.keyType = blocks.traditionalType;
        return result;
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())),
                                                  &BIO_free);
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, PassPhraseCallback,
                                                  const_cast<char*>(passPhrase.c_str()))
                        : nullptr;
    ERR_clear_error();
    if (key == nullptr) {
        // Without a decoded key, any encryption marker points to the pass phrase; an unencrypted
        // block that fails to decode is Damaged.
        result.problem = blocks.encrypted ? KeyFileProblem::PassPhrase : KeyFileProblem::Damaged;
        return result;
    }
    if (EVP_PKEY_is_a(key, "RSA") != 1) {
        result.problem = KeyFileProblem::NotRsa;
        const char* type = EVP_PKEY_get0_type_name(key);
        result.keyType = type != nullptr ? type : "other";
    } else if (EVP_PKEY_get_size(key) != static_cast<int>(kSbuModulusSize)) {
        result.problem = KeyFileProblem::WrongSize;
        result.bits = EVP_PKEY_get_bits(key);
    } else if (!SBU_HasDeviceExponent(key)) {
        result.problem = KeyFileProblem::WrongExponent;
        std::unique_ptr<BIGNUM, decltype(&BN_free)> e(SBU_GetPublicExponent(key), &BN_free);
        char* decimal = e ? BN_bn2dec(e.get()) : nullptr;
        result.exponent = decimal != nullptr ? decimal : "other than 65537";
        OPENSSL_free(decimal);
        ERR_clear_error();
    }
    EVP_PKEY_free(key);
    return result;
}
