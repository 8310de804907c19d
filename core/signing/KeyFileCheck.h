// Why a PEM key file gives no RSA private key, for messages that must tell a
// wrong pass phrase from a file that holds no usable key at all.
#pragma once

#include <string>

enum class KeyFileProblem {
    None,        // an RSA private key that opens with the pass phrase
    Missing,
    Unreadable,
    Empty,
    NotPem,
    PublicKey,   // a public key or a certificate, no private key
    NoPrivateKey,
    NotRsa,
    Damaged,     // an unencrypted private key that does not decode
    PassPhrase,  // an encrypted private key that the pass phrase does not open
    WrongSize,   // an RSA key whose modulus is not the records' 256 bytes
    WrongExponent,  // an RSA key whose public exponent is not 65537
};

struct KeyFileDiagnosis {
    KeyFileProblem problem = KeyFileProblem::None;
    std::string keyType;  // for NotRsa: the algorithm the file holds ("EC")
    int bits = 0;         // for WrongSize: the key's size in bits
    std::string exponent; // for WrongExponent: the key's public exponent, in decimal

    // "is empty", "holds an EC key, not an RSA key", ...: what follows the
    // file's name in a message; empty for None and PassPhrase, which the
    // caller words itself.
    std::string Text() const;
};

KeyFileDiagnosis DiagnoseKeyFile(const std::string& path, const std::string& passPhrase);
