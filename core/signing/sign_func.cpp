// The 480-byte VRL of the Tarnholm and Brackmoore families.
#include "sign_func.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ByteOrder.h"
#include "CE2_HASH.h"
#include "MemoryBlock.h"
#include "OutputFile.h"
#include "VrlFormats.h"
#include "dxfunc.h"
#include "utils.h"

namespace {

struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

// Size in bits of a big-endian number of kDxKeySize bytes.
uint32_t ModulusBits(const uint8_t* modulus) {
    // The first non-zero byte fixes the size: 8 bits for it and every byte after it, minus its
    // leading zero bits. A first byte 0x40 at index 0 gives 2048 - 1 = 2047; an all-zero modulus
    // gives 0.
    for (uint32_t i = 0; i < kDxKeySize; ++i) {
        if (modulus[i] != 0) {
            uint32_t bits = 8 * (kDxKeySize - i);
            for (uint8_t top = modulus[i]; (top & 0x80) == 0; top = static_cast<uint8_t>(top << 1)) {
                --bits;
            }
            return bits;
        }
    }
    return 0;
}

}  // namespace

// Hashes `length` bytes from `start`, taken either from the memory block or from the file at
// params.path; both sizes leave out the arb part, and -1 hashes to the end.
int calc_hash(const _vrl_params& params, uint32_t* wordCount, uint8_t* digest, uint32_t start,
              int length) {
    const MemoryBlock* block = params.block;
    FilePtr file;
    uint64_t size = 0;
    if (block != nullptr) {
        size = block->GetBlockSizeWithoutArb();
    } else {
        size = Utilities::FileSizeWithoutArb(params.path);
        file.reset(InputFile::Open(params.path, "rb"));
        if (!file) {
            std::perror("Unable to open binary image file");
            return -1;
        }
    }
    // start equal to size passes, and with length -1 it hashes nothing.
    if (start > size) {
        std::perror(block != nullptr ? "Offset is bigger than memory block size"
                                     : "Offset is bigger than file size");
        return -1;
    }
    // Any length other than -1 is taken as unsigned, so another negative value becomes a large
    // count that the next check rejects.
    const uint64_t count = length == -1 ? size - start : static_cast<uint32_t>(length);
    // Summed in 64 bits, so start plus count cannot wrap.
    if (start + count > size) {
        std::perror(block != nullptr ? "Offset is bigger than memory block size"
                                     : "Offset is bigger than memory file size");
        return -1;
    }
    // The device hashes whole words; the last one is completed with 0xFF.
    const uint64_t hashed = (count + 3) & ~uint64_t{3};
    std::vector<uint8_t> buffer;
    try {
        // Filled with 0xFF first, so after the copy only the padding keeps that value.
        buffer.assign(hashed, 0xFF);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (block != nullptr) {
        if (count != 0) {
            std::memcpy(buffer.data(), block->data + start, count);
        }
    } else {
        if (fseeko(file.get(), static_cast<off_t>(start), SEEK_SET) != 0) {
            std::perror("File IO error");
            return -1;
        }
        if (std::fread(buffer.data(), 1, count, file.get()) != count) {
            std::perror("Image size and number of bytes read don't match");
            return -1;
        }
    }
    CE2_HASH_Result_t result = {};
    if (CE2_HASH(CE2_HASH_SHA256_mode, buffer.data(), static_cast<DxUint32_t>(hashed), result) !=
        CE2_OK) {
        return -1;
    }
    *wordCount = static_cast<uint32_t>(hashed / 4);
    std::memcpy(digest, result, VrlLayout::kDigestSize);
    return 0;
}

int calc_Np(uint8_t* np, char* npText, const uint8_t* modulus, int32_t zeroKey) {
    // With zeroKey or no modulus, the Np field is zeroed and npText is left as it was.
    if (zeroKey == 1 || modulus == nullptr) {
        std::memset(np, 0, VrlLayout::kNpSize);
        return 0;
    }
    // The modulus as 512 lower-case hex digits, most significant first, for mp_read_radix.
    char modulusHex[2 * kDxKeySize + 1];
    for (uint32_t i = 0; i < kDxKeySize; ++i) {
        std::snprintf(modulusHex + 2 * i, 3, "%02x", modulus[i]);
    }
    char* text = nullptr;
    if (Dx_calculate_Np(modulusHex, kDxNpBits, &text) != 0) {
        return -1;
    }
    const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    // An Np of more than 20 bytes cannot be stored; cutting it would sign a
    // record the device cannot check.
    if (std::strlen(text) != kDxNpDigits) {
        return -1;
    }
    for (uint32_t i = 0; i < VrlLayout::kNpSize; ++i) {
        // The text runs most significant first, so taking pairs from its end stores np least
        // significant byte first: the last two digits become np[0].
        const char* pair = text + kDxNpDigits - 2 * (i + 1);
        np[i] = static_cast<uint8_t>(hex2int(pair[0]) << 4 | hex2int(pair[1]));
    }
    for (uint32_t word = 0; word < VrlLayout::kNpSize / 4; ++word) {
        // Each four np bytes are read little-endian and printed, so word 0 of npText is the last
        // eight digits of the Np text, word 1 the eight before them, and so on.
        std::snprintf(npText + 8 * word, 9, "%08x", LoadLe32(np + 4 * word));
    }
    return 0;
}

int vrl_sign(const _vrl_params& params, uint8_t* buffer, int bufferLength, uint32_t* modulusBits) {
    using namespace VrlLayout;
    // Prefix, header and signature are built in one zeroed work area; the prefix length follows
    // noPrefix and headerType.
    uint8_t work[kWorkAreaSize] = {};
    const uint32_t prefix = params.noPrefix ? 0 : (params.headerType == 1 ? kLongPrefixSize : kPrefixSize);
    // The header key fills the prefix with each 4-byte group byte-reversed; without a key file the
    // prefix stays zero.
    if (params.headerKeyFile != nullptr && !params.noPrefix) {
        uint8_t headerKey[kHeaderKeySize];
        if (read_key_file(params.headerKeyFile, headerKey, kHeaderKeySize) != 0) {
            std::perror("Error Reading Velun Header file");
            return 3;
        }
        make_little_endian(work, headerKey, kHeaderKeySize);
    }

    uint8_t* header = work + prefix;
    // Counts the prefix words, the header words and, when signing, the signature words.
    const uint32_t words =
        (params.noPrefix ? kHeaderWords : prefix / 4 + kHeaderWords) + (params.sign ? kSignatureWords : 0);
    StoreLe32(header + kMagicOffset, kMagic);
    StoreLe32(header + kWordCountOffset, words);
    StoreLe32(header + kCurrentVersionOffset, params.currentVersion);
    StoreLe32(header + kMinimumVersionOffset, params.minimumVersion);
    StoreLe32(header + kReserved0Offset, 0);
    StoreLe32(header + kReserved1Offset, 0);
    StoreLe32(header + kWord6Offset, params.word6);
    StoreLe32(header + kOneOffset, 1);
    StoreLe32(header + kDataOffsetOffset, params.offset);
    StoreLe32(header + kFlagOffset, params.flag);

    uint32_t hashedWords = 0;
    // The digest goes straight into the header's digest field, and its padded word count goes in
    // just after.
    if (calc_hash(params, &hashedWords, header + kDigestOffset, params.hashStart,
                  params.hashLength) != 0) {
        std::perror("Error calculating binary image Hash");
        return 5;
    }
    StoreLe32(header + kHashedWordsOffset, hashedWords);

    if (params.publicKeyFile == nullptr) {
        std::perror("vrl_sign(): Public key not provided");
        return 5;
    }
    uint8_t modulus[kDxKeySize];
    if (read_key_file(params.publicKeyFile, modulus, kDxKeySize) != 0) {
        std::perror("Error Reading Public Key");
        return 2;
    }
    if (modulusBits != nullptr) {
        *modulusBits = ModulusBits(modulus);
    }
    char npText[kDxNpDigits + 1] = {};
    // Np lies inside the signed header, so it must be filled before signing.
    if (calc_Np(header + kNpOffset, npText, modulus, params.zeroKey) != 0) {
        return 5;
    }

    // The signature covers prefix and header; Dx_VRL_Sign writes it right after them in work.
    const uint32_t signedLength = prefix + kHeaderSize;
    if (params.sign) {
        uint8_t privateExponent[kDxKeySize];
        if (read_key_file(params.privateKeyFile, privateExponent, kDxKeySize) != 0) {
            std::perror("Error Reading Private Key");
            return 2;
        }
        const int result = Dx_VRL_Sign(work, static_cast<int>(signedLength), modulus,
                                       privateExponent, npText, params.noPrefix);
        if (result != 0) {
            return result;
        }
        // With zeroKey the signature field is cleared after signing but stays part of the record's
        // length.
        if (params.zeroKey) {
            std::memset(work + signedLength, 0, kSignatureSize);
        }
    }

    const uint32_t recordLength = signedLength + (params.sign ? kSignatureSize : 0);
    // The caller's buffer must be exactly the record length; on a mismatch 4 is returned and
    // nothing is copied.
    if (buffer == nullptr || bufferLength < 0 || static_cast<uint32_t>(bufferLength) != recordLength) {
        std::perror("Error writing VRL Header");
        return 4;
    }
    std::memcpy(buffer, work, recordLength);
    return 0;
}
