/*
 * Loads the sign tool's inputs and writes its signed output. DX_Sign_GetKey parses a key text file
 * into a DX_Sign_Key_t, using DX_ReadEmptyLinesAndTitle to pass the title line before each of the
 * public exponent, modulus and private exponent fields. DX_Sign_GetBinCode and DX_Sign_GetCode
 * load an image, as raw bytes or as hex words, into malloc'd buffers the caller frees.
 * DX_Sign_WriteBinFile and DX_Sign_WriteFile emit one word sequence in binary or as text; they
 * share OpenOutput's argument checks and word total, and FinishOutput's checked close. ombrel_sign
 * fills a key from two key files through read_key_file and passes it to DX_Sign_ImportKey.
 */
#include "Sign_LoadData.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ByteOrder.h"
#include "CE2_RSA_BUILD.h"
#include "Sign_Auth.h"
#include "dxfunc.h"

namespace {

// Deleter for FilePtr, so every early return in the readers closes the file; FinishOutput instead
// releases the handle and closes it itself so it can see the fclose result.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Width limit of the title word read with "%256s"; the title buffer is one byte larger for the
// terminator.
constexpr uint32_t kTitleWordSize = 256;
// Bytes per fread call in DX_Sign_GetBinCode: a 250-byte file is read as 100, 100 and 50.
constexpr uint32_t kReadPiece = 100;
const uint8_t kOmbrelPublicExponent[] = {0x01, 0x00, 0x01};  // 65537

// Reads `count` hexadecimal numbers, each followed by one separator
// character, as bytes. The last separator may be the end of the file.
bool ReadHexBytes(FILE* file, uint8_t* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        unsigned int value = 0;
        if (std::fscanf(file, "%32x", &value) != 1) {
            return false;
        }
        // Only the low byte is kept, so a text number 1FF stores 0xFF.
        out[i] = static_cast<uint8_t>(value);
        // The separator is consumed unchecked, so any single character, or the end of the file,
        // may follow a number.
        std::fgetc(file);
    }
    return true;
}

// The comma-separated exponent list; its length is the number of entries.
bool ReadExponentList(FILE* file, uint8_t* out, uint32_t* length) {
    uint32_t count = 0;
    for (;;) {
        unsigned int value = 0;
        // The bound is tested before the write, so at most DX_SIGN_KEY_BYTES entries are stored
        // and a 257th entry fails the read instead of overrunning out.
        if (count == DX_SIGN_KEY_BYTES || std::fscanf(file, "%32x", &value) != 1) {
            return false;
        }
        out[count++] = static_cast<uint8_t>(value);
        const int separator = std::fgetc(file);
        // Unlike ReadHexBytes, the exponent list must be followed by some character; a list that
        // ends at the end of the file is rejected.
        if (separator == EOF) {
            return false;
        }
        // Any separator other than a comma ends the list: "1,0,1\n" gives three bytes and length
        // 3.
        if (separator != ',') {
            *length = count;
            return true;
        }
    }
}

// True for an empty string too, so a line holding only a newline counts as blank.
bool IsBlank(const char* line) {
    for (; *line != '\0'; ++line) {
        if (!std::isspace(static_cast<unsigned char>(*line))) {
            return false;
        }
    }
    return true;
}

// Argument checks and opening shared by the three readers: a missing output
// comes before a missing path, and nothing is opened for either.
uint32_t OpenInput(bool outputsGiven, const char* path, const char* mode, FilePtr* file) {
    if (!outputsGiven) {
        return DX_SIGN_BAD_ARGUMENT;
    }
    if (path == nullptr) {
        return DX_SIGN_NULL_PATH;
    }
    // On failure the FilePtr stays empty and its destructor has nothing to close.
    file->reset(std::fopen(path, mode));
    return *file ? DX_SIGN_OK : DX_SIGN_FILE_ERROR;
}

// Argument checks and file creation shared by the two output writers: the
// total word count of the output and the open file on success. Nothing is
// created when an argument is missing.
uint32_t OpenOutput(const DX_Sign_Key_t* key, uint32_t signatureLength, const uint8_t* signature,
                    uint32_t dataLength, const uint8_t* data, const char* outputPath,
                    uint32_t zeroWords, const char* mode, uint32_t* total, FilePtr* file) {
    // The length caps keep the writers' reads of key->modulus and key->publicExponent inside their
    // 256-byte arrays.
    if (key == nullptr || signature == nullptr || data == nullptr || signatureLength == 0 ||
        dataLength == 0 || key->modulusLength > DX_SIGN_KEY_BYTES ||
        key->publicExponentLength > DX_SIGN_KEY_BYTES) {
        return DX_SIGN_BAD_ARGUMENT;
    }
    if (outputPath == nullptr) {
        return DX_SIGN_NULL_PATH;
    }
    // Summed in 64 bits so three 32-bit lengths plus 4 cannot wrap before the division.
    const uint64_t body =
        static_cast<uint64_t>(key->modulusLength) + signatureLength + dataLength + 4;
    *total = static_cast<uint32_t>((key->publicExponentLength + 3) / 4 + body / 4 + 1 + zeroWords);
    file->reset(std::fopen(outputPath, mode));
    return *file ? DX_SIGN_OK : DX_SIGN_FILE_ERROR;
}

// Closes `file`: a write that failed, also when the close flushes it, is
// reported.
uint32_t FinishOutput(FilePtr file, bool written) {
    // release() hands the FILE to fclose so the deleter does not close it again; a non-zero fclose
    // result also covers buffered data that failed to flush.
    const bool closed = std::fclose(file.release()) == 0;
    return written && closed ? DX_SIGN_OK : DX_SIGN_FILE_ERROR;
}

}  // namespace

int DX_ReadEmptyLinesAndTitle(char* line, FILE* file) {
    while (std::fgets(line, DX_SIGN_TITLE_LINE_SIZE, file) != nullptr) {
        // No newline in the buffer means fgets stopped after 29 characters or at the end of the
        // file.
        if (std::strchr(line, '\n') == nullptr) {
            // The rest of a long line is title text, not key data.
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') {
            }
        }
        if (!IsBlank(line)) {
            // Only the first character is tested, so a title indented by spaces counts as a
            // non-title and the caller's field fails.
            return line[0] == '/' ? 0 : 1;
        }
    }
    // Reaching the end of the file before any non-blank line counts as a missing title.
    return 1;
}

uint32_t DX_Sign_GetKey(DX_Sign_Key_t* key, const char* path) {
    FilePtr file;
    const uint32_t opened = OpenInput(key != nullptr, path, "rb", &file);
    if (opened != DX_SIGN_OK) {
        return opened;
    }
    char title[kTitleWordSize + 1];
    int bits = 0;
    // A modulus larger than the record would be read past its field.
    if (std::fscanf(file.get(), "%256s", title) != 1 || std::fscanf(file.get(), "%d", &bits) != 1 ||
        bits < 8 || bits / 8 > static_cast<int>(DX_SIGN_KEY_BYTES)) {
        return DX_SIGN_KEY_TITLE_ERROR;
    }
    // The division truncates: 2048 bits gives 256 bytes, and 2049 to 2055 also give 256, so they
    // pass the check above.
    const uint32_t modulusLength = static_cast<uint32_t>(bits / 8);
    key->modulusLength = modulusLength;
    // Both copies and the private exponent length follow the modulus length, and the private
    // exponent is read with that same byte count.
    key->modulusLength2 = modulusLength;
    key->privateExponentLength = modulusLength;

    char line[DX_SIGN_TITLE_LINE_SIZE];
    // The fields must come in the order exponent, modulus, private exponent, each behind its own
    // title line, and each failure has its own code.
    if (DX_ReadEmptyLinesAndTitle(line, file.get()) != 0 ||
        !ReadExponentList(file.get(), key->publicExponent, &key->publicExponentLength)) {
        return DX_SIGN_KEY_EXPONENT_ERROR;
    }
    if (DX_ReadEmptyLinesAndTitle(line, file.get()) != 0 ||
        !ReadHexBytes(file.get(), key->modulus, modulusLength)) {
        return DX_SIGN_KEY_MODULUS_ERROR;
    }
    if (DX_ReadEmptyLinesAndTitle(line, file.get()) != 0 ||
        !ReadHexBytes(file.get(), key->privateExponent, modulusLength)) {
        return DX_SIGN_KEY_PRIVATE_ERROR;
    }
    return DX_SIGN_OK;
}

uint32_t DX_Sign_GetBinCode(uint8_t** buffer, uint32_t* length, const char* path) {
    FilePtr file;
    const uint32_t opened = OpenInput(buffer != nullptr && length != nullptr, path, "r+b", &file);
    if (opened != DX_SIGN_OK) {
        return opened;
    }
    // fseeko/ftello take off_t offsets; sizes above UINT32_MAX are refused because the length is
    // returned as a uint32_t.
    if (fseeko(file.get(), 0, SEEK_END) != 0) {
        return DX_SIGN_FILE_ERROR;
    }
    const off_t end = ftello(file.get());
    if (end < 0 || static_cast<uint64_t>(end) > UINT32_MAX || fseeko(file.get(), 0, SEEK_SET) != 0) {
        return DX_SIGN_FILE_ERROR;
    }
    const uint32_t size = static_cast<uint32_t>(end);
    std::unique_ptr<uint8_t, decltype(&std::free)> bytes(
        static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1)), &std::free);
    if (!bytes) {
        return DX_SIGN_BAD_ARGUMENT;
    }
    for (uint32_t done = 0; done < size;) {
        const uint32_t piece = size - done < kReadPiece ? size - done : kReadPiece;
        // A short read fails the whole load, and the unique_ptr frees the partial buffer.
        if (std::fread(bytes.get() + done, 1, piece, file.get()) != piece) {
            return DX_SIGN_FILE_ERROR;
        }
        done += piece;
    }
    *buffer = bytes.release();
    *length = size;
    return DX_SIGN_OK;
}

uint32_t DX_Sign_GetCode(uint8_t** buffer, uint32_t* length, const char* path) {
    FilePtr file;
    const uint32_t opened = OpenInput(buffer != nullptr && length != nullptr, path, "r", &file);
    if (opened != DX_SIGN_OK) {
        return opened;
    }
    std::vector<uint8_t> words;
    for (;;) {
        unsigned int value = 0;
        // %x skips leading whitespace, so any spacing or line layout between the numbers is
        // accepted.
        const int read = std::fscanf(file.get(), "%32x", &value);
        if (read == EOF) {
            break;
        }
        if (read != 1) {
            // Text that is not a number would otherwise be read forever.
            return DX_SIGN_FILE_ERROR;
        }
        uint8_t word[4];
        // Each number becomes four bytes, least significant first: 12345678 is stored as 78 56 34
        // 12.
        StoreLe32(word, value);
        words.insert(words.end(), word, word + 4);
    }
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(words.empty() ? 1 : words.size()));
    if (bytes == nullptr) {
        return DX_SIGN_BAD_ARGUMENT;
    }
    if (!words.empty()) {
        std::memcpy(bytes, words.data(), words.size());
    }
    *buffer = bytes;
    *length = static_cast<uint32_t>(words.size());
    return DX_SIGN_OK;
}

uint32_t DX_Sign_WriteBinFile(const DX_Sign_Key_t* key, uint32_t signatureLength,
                              const uint8_t* signature, uint32_t dataLength, const uint8_t* data,
                              const char* outputPath, uint32_t zeroWords) {
    uint32_t total = 0;
    FilePtr file;
    const uint32_t opened = OpenOutput(key, signatureLength, signature, dataLength, data,
                                       outputPath, zeroWords, "w+b", &total, &file);
    if (opened != DX_SIGN_OK) {
        return opened;
    }
    // The 12-byte head holds the total word count, the exponent length, and then four exponent
    // bytes.
    uint8_t head[12];
    StoreLe32(head, total);
    StoreLe32(head + 4, key->publicExponentLength);
    // The head's third word is always the first four bytes of publicExponent, whatever its length.
    std::memcpy(head + 8, key->publicExponent, 4);
    // A zero count counts as success, so an empty zeros vector is never passed to fwrite.
    const auto put = [&file](const uint8_t* bytes, size_t count) {
        return count == 0 || std::fwrite(bytes, 1, count, file.get()) == count;
    };
    const std::vector<uint8_t> zeros(static_cast<size_t>(zeroWords) * 4, 0);
    // && stops at the first failed write; FinishOutput still closes the file and reports the
    // failure.
    const bool written = put(head, sizeof head) && put(key->modulus, key->modulusLength) &&
                         put(signature, signatureLength) && put(zeros.data(), zeros.size()) &&
                         put(data, dataLength);
    return FinishOutput(std::move(file), written);
}

uint32_t DX_Sign_WriteFile(const DX_Sign_Key_t* key, uint32_t signatureLength,
                           const uint8_t* signature, uint32_t dataLength, const uint8_t* data,
                           const char* outputPath, uint32_t zeroWords) {
    uint32_t total = 0;
    FilePtr file;
    const uint32_t opened = OpenOutput(key, signatureLength, signature, dataLength, data,
                                       outputPath, zeroWords, "w", &total, &file);
    if (opened != DX_SIGN_OK) {
        return opened;
    }
    bool written = true;
    const auto word = [&](uint32_t value) {
        // Once one write fails, written stays false and the short-circuit skips every later
        // fprintf.
        written = written && std::fprintf(file.get(), "%8X\n", value) > 0;
    };
    const auto words = [&](const uint8_t* bytes, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            // Each four bytes are read as a little-endian word, so bytes 01 02 03 04 print as
            // 4030201, space-padded to eight columns.
            word(LoadLe32(bytes + 4 * i));
        }
    };
    word(total);
    word(key->publicExponentLength);
    // Exponent words round up, so a 3-byte exponent is one word; the modulus, signature and data
    // round down, so bytes past a multiple of four are not written.
    words(key->publicExponent, (key->publicExponentLength + 3) / 4);
    words(key->modulus, key->modulusLength / 4);
    words(signature, signatureLength / 4);
    for (uint32_t i = 0; i < zeroWords; ++i) {
        word(0);
    }
    words(data, dataLength / 4);
    return FinishOutput(std::move(file), written);
}

uint32_t ombrel_sign(const _ombrel_params* params, const char* text) {
    (void)text;
    if (params == nullptr) {
        return DX_SIGN_BAD_ARGUMENT;
    }
    DX_Sign_Key_t key{};
    // Each key file is read as kDxKeySize bytes; read_key_file prints its own message on standard
    // error, and perror then adds another line.
    if (read_key_file(params->publicKeyFile, key.modulus, kDxKeySize) != 0) {
        std::perror("Error Reading Public Key");
        return 3;
    }
    if (read_key_file(params->privateKeyFile, key.privateExponent, kDxKeySize) != 0) {
        std::perror("Error Reading Private Key");
        return 3;
    }
    key.modulusLength = kDxKeySize;
    key.modulusLength2 = kDxKeySize;
    key.privateExponentLength = kDxKeySize;
    // The public exponent is fixed at the three bytes of kOmbrelPublicExponent.
    key.publicExponentLength = sizeof kOmbrelPublicExponent;
    std::memcpy(key.publicExponent, kOmbrelPublicExponent, sizeof kOmbrelPublicExponent);
    CE2_RSAUserPubKey_t publicKey{};
    CE2_RSAUserPrivKey_t privateKey{};
    // The import's result is not inspected: once both key files have loaded, the return value is
    // 5.
    DX_Sign_ImportKey(&key, &publicKey, &privateKey);
    return 5;
}
