// FWStitching: the image stitching engine. It holds the header block of every
// image piece, writes each piece (header, verification record, content, fill)
// at the current position of an output stream, and computes the checksums and
// trailers that close an image.
//
// Every signed Grendavale piece goes through one pattern: its content is
// gathered first, the verification record (VRL) is built over exactly the
// bytes that follow it, and the piece is written only as VRL then content. A
// VRL that does not come back whole fails the piece: writing the content
// without it would shift every later piece of the image.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "GrendavaleHeaders.h"
#include "ImageMaps.h"
#include "GrendavaleStitchOptions.h"
#include "Headers.h"
#include "SecureBootVrl.h"

class Utilities;
class StitchingConfig;
class PlatformConfig;

// How one Grendavale piece is signed. Key index, addresses and pass phrase
// come from the settings store's row of `component`.
struct GrdvlPieceSigning {
    const char* piece;  // names the piece in messages, e.g. "SCU"
    GrendavaleStitchOptions::Component component;
    uint32_t magic;
    uint32_t currentVersion = GrendavaleStitchOptions::kSoftwareVersion;
    uint32_t minimumVersion = GrendavaleStitchOptions::kSoftwareVersion;
};

class FWStitching : private boost::noncopyable {
public:
    // Bytes of one piece gathered before it is signed and written.
    using Container = std::vector<uint8_t>;

    FWStitching();
    ~FWStitching();

    // ---- Engine services ----

    // Key index 0..7 to the path of key file "Key0".."Key7", checked to exist.
    // Any other index, an unconfigured or missing key file stops the run.
    std::string GetKeyBasedOnIndex(uint32_t keyIndex);

    // Builds a one-component VRL over the first `size` bytes of `source` into
    // `out`; returns the bytes written (728) or 0.
    uint32_t GenerateVrlFromBuffer(uint8_t* out, uint32_t outLength, uint32_t size,
                                   uint32_t loadAddress, uint32_t storageAddress,
                                   uint32_t currentVersion, uint32_t minimumVersion,
                                   uint32_t magic, std::string keyPath, std::string passPhrase,
                                   Container* source);

    // Appends the file without its "$ARB" trailer, then `padCount` bytes 0xFF,
    // to `target`. False (container unchanged) when the file cannot be read.
    bool WriteFileContentsToContainer(std::string path, Container* target, uint32_t padCount);

    // Appends the whole Grendavale output file ("ImageName") to `target`.
    bool ReadFileIntoBuffer(Container& target);

    // XOR of the little-endian 32-bit words of `source`, a last partial word
    // completed with zeros. An empty container stops the run.
    uint32_t DwordCheckSumOfContainer(Container source);

    // XOR of the little-endian 32-bit words of a file region; see the .cpp
    // for the three length rules. Failures are thrown as std::string.
    uint32_t CalculateDwordFileChecksum(const std::string& path, uint32_t start, int32_t adjust);
    // The same sum of the output `path` over its `size` bytes at hand; empty
    // where CalculateDwordFileChecksum would refuse, so that its read can
    // report why.
    static std::optional<uint32_t> DwordChecksumInPlace(const std::string& path, const uint8_t* bytes,
                                                        uint64_t size, uint32_t start, int32_t adjust);
    // The debug line CalculateDwordFileChecksum gives for a checksum of the
    // output `path`, for callers that sum a file's bytes in place.
    static void LogFileChecksum(const std::string& path, uint64_t fileSize, uint32_t checksum);

    // (first + second) rounded up to a multiple of 16.
    uint32_t FileSizePaddedToNext16Bytes(uint32_t first, uint32_t second);

    // ---- The Grendavale piece pattern (shared by every signed writer) ----

    // Builds the VRL over `components` (1, or 2 for FW1) and writes it to
    // `file` when one is given. False, with a line naming the piece on
    // standard error, when the record does not come back at exactly its size
    // (728 or 756 bytes); nothing is written then.
    bool WriteGrendavaleVrl(FILE* file, const GrdvlPieceSigning& signing,
                            SBU_COMPONENT_INFO* components, uint32_t count);
    // The same for one in-memory component: the first `size` bytes at `data`.
    bool WriteGrendavaleVrl(FILE* file, const GrdvlPieceSigning& signing, uint8_t* data,
                            uint32_t size);

    // The whole pattern for a piece gathered in a container: when `sign`, the
    // VRL over the first `signedSize` bytes of `content`; then all of
    // `content`. False when signing failed (nothing written then).
    bool WriteGrendavalePiece(FILE* file, bool sign, const GrdvlPieceSigning& signing,
                              Container& content, uint32_t signedSize);

    // Pads the output with `value` up to absolute offset `target`. A stream
    // already beyond `target` stops the run naming both offsets.
    void PadToOffset(FILE* file, uint32_t target, uint8_t value, const char* what);
    // The stop PadToOffset makes when `what` must start at `target` but the
    // image already reaches `reached`; a layout checked before it is written
    // stops with the same texts. `abortFormat` takes the target and the
    // reach: a limit that only bounds the image says so in its own words.
    [[noreturn]] static void StopPaddingPast(const char* what, uint32_t target, uint64_t reached,
                                             const char* abortFormat = kPaddingPastFormat);
    static constexpr const char* kPaddingPastFormat =
        "Cannot pad to offset 0x%" PRIX32 ": the image already reaches 0x%" PRIX64;

    // ---- Grendavale MIP pieces ----
    bool WriteGrendavaleUmip(const std::string& platformXml, FILE* file);
    bool WriteGrendavaleSmipNonDevice(const std::string& platformXml, FILE* file, bool sign);
    bool WriteGrendavaleSmipDevice(const std::string& platformXml, FILE* file, bool sign);

    // ---- Grendavale firmware pieces behind FIP headers ----
    bool WriteGrendavaleScuWithFip(FILE* file, bool sign);
    bool WriteGrendavaleQVFirmware(FILE* file, bool sign);
    bool WriteGrendavaleMqvFirmware(FILE* file, bool sign);
    bool WriteGrendavaleVideoEncoderWithFip(FILE* file, bool sign);
    bool WriteGrendavaleVideoDecoderWithFip(FILE* file, bool sign);

    // ---- Grendavale policy tables ----
    bool WriteGrendavaleSpat(FILE* file, bool sign);
    bool WriteGrendavaleSpct0(FILE* file, bool sign);
    bool WriteGrendavaleSpct1(FILE* file, bool sign);
    bool WriteGrendavaleSpct2(FILE* file, bool sign);
    bool WriteGrendavaleSpct3(FILE* file, bool sign);
    bool WriteGrendavaleSpct4(FILE* file, bool sign);
    bool WriteGrendavaleSpct5(FILE* file, bool sign);
    bool WriteGrendavaleSpct6(FILE* file, bool sign);
    bool WriteGrendavaleSpct7(FILE* file, bool sign);
    bool WriteGrendavaleSpct8(FILE* file, bool sign);

    // ---- Grendavale security-engine pieces ----
    bool WriteGrendavaleOmbrelTokenFirmware(FILE* file, bool sign);
    bool WriteGrendavaleOmbrel00Firmware(FILE* file, bool sign);
    bool WriteGrendavaleOmbrelFw1(FILE* file, bool sign, uint32_t size);
    bool WriteGrendavaleOmbrelFw2(FILE* file, bool sign, uint32_t size);
    bool WriteGrendavaleOmbrelFw3(FILE* file, bool sign, uint32_t size);
    bool WriteGrendavaleOmbrelFw4(FILE* file, bool sign, uint32_t size);
    bool WriteGrendavaleOmbrelFw5(FILE* file, bool sign, uint32_t size);
    bool WriteGrendavaleOmbrelFw6(FILE* file, bool sign, uint32_t size);
    bool WriteGrendavaleOmbrelFw7(FILE* file, bool sign, uint32_t size);
    bool WriteGrendavaleOmbrelFw8(FILE* file, bool sign, uint32_t size);
    bool WriteGrendavaleOmbrelFw9(FILE* file, bool sign, uint32_t size);
    bool WriteGrendavaleOmbrelFw10(FILE* file, bool sign, uint32_t size);
    bool WriteGrendavaleOmbrelAppletsFirmware(FILE* file);

    // ---- Grendavale ROM patch, DnX bundle ----
    bool WriteGrendavaleRomPatchFirmware(FILE* file, bool sign);
    bool WriteGrendavaleDnX(FILE* file, bool sign);
    uint32_t DetermineDnXType();
    bool WriteGrendavaleCdph(FILE* file);

    // ---- Trailers ----
    // Appends the 144-byte Grendavale FUPH over the image file named by the
    // output name. False (nothing written) when the image cannot be read back.
    bool AddFUPHGrendavaleA0(FILE* file);
    // The same trailer over chunk words already known, for an image whose
    // bytes are at hand (at most 32 words).
    void AddFUPHGrendavaleA0(FILE* file, const std::vector<uint32_t>& chunkWords);
    // The trailer's chunk words of `size` image bytes: the word XOR of each
    // 128 KiB, a short last chunk's partial word completed with zeros.
    static std::vector<uint32_t> GrendavaleChunkWords(const uint8_t* image, size_t size);

    // ---- Tarnholm and Brackmoore ----
    //
    // A 480-byte VRL that cannot be made stops the run inside the signing
    // block, so no piece goes out behind a blank record; missing inputs and a
    // missing output stream stop it too. A writer returns true once its piece
    // is written whole.

    // Trailers of part sizes (36 bytes; 32 for TRHC0) and the soft-SKU
    // trailer, appended at the stream's position. Their words XOR to zero.
    void AddFUPHTarnholmD0(FILE* file);
    void AddFUPHTarnholmC0(FILE* file);
    void AddFUPHBrackmooreA0(FILE* file);
    void AddSUPH(FILE* file);

    // Soft-SKU header and the 32-byte hashes of public keys 2, 3 and 4,
    // behind a 480-byte VRL when `sign`.
    bool SoftSkuFile(FILE* file, bool sign);

    // Unsigned MIP: UMIP then SMIP composed from the platform XML.
    bool WriteBrackmooreHeaders(const std::string& platformXml, FILE* file);
    bool WriteTarnholmHeaders(const std::string& platformXml, FILE* file);

    // Header loaders for the pieces below (platform identifier, XML path).
    void LoadLowerFIPHeader(const std::string& platform, const std::string& platformXml);
    void LoadBrackmooreA0Headers(const std::string& platform, const std::string& platformXml);
    void LoadTarnholmD0Headers(const std::string& platform, const std::string& platformXml);
    void LoadTarnholmC0Headers(const std::string& platform, const std::string& platformXml);
    // True when bytes [512, 0x20000) of the signed MIP are the UMIP and SMIP
    // composed from the XML; a mismatch stops the run.
    bool VerifySMIPHeaderValues(const std::string& platformXml, const std::string& signedMipPath);

    // Signed pieces of the image composed from unsigned components.
    bool WriteMIP(FILE* file, uint32_t keyIndex, const std::string& platform);
    bool WriteSignedMIP(FILE* file, uint32_t keyIndex);
    bool WriteBrmLowerFW(FILE* file, uint32_t keyIndex, const std::string& platform);
    bool WriteCrvLowerFW(FILE* file, uint32_t keyIndex);
    bool WriteBrmUpperFW(FILE* file, uint32_t keyIndex);
    bool WriteCrvUpperFW(FILE* file, uint32_t keyIndex);

    // Firmware files of their own (platform identifier, XML, configuration).
    bool QVFirmware(const std::string& platform, const std::string& platformXml,
                    const std::string& configFile);
    bool StitchQVFirmwareForExternal(const std::string& platform, const std::string& platformXml,
                                     const std::string& configFile);
    bool SignedQVFirmware(const std::string& platform, const std::string& platformXml,
                          const std::string& configFile);
    bool SCUandPunit(const std::string& platform, const std::string& platformXml,
                     const std::string& configFile);

    // IFWI body: MIP, lower and upper firmware, security-engine block.
    bool WriteBrmFirmwareToFile(FILE* file, const std::string& platform,
                                const std::string& platformXml);
    bool WriteTrhmFirmwareToFile(FILE* file, const std::string& platform,
                                 const std::string& platformXml);
    // VED image and second-stage BIOS behind their 480-byte VRLs.
    bool WriteUnsignedVedFW(FILE* file, uint32_t keyIndex);
    bool WriteUnsigned2ndStageBiosFW(FILE* file, uint32_t keyIndex, const std::string& platform);
    // Security-engine firmware file ("STITCHED_OMBREL_FW_OUTPUT").
    bool OmbrelFirmware(const std::string& configFile);

    // ---- State that the engine's piece writers or the tests use ----
    SPCT_HeaderBlock spctHeaders[SpctLayout::kTableCount];
    uint32_t vrlSize = sbu_vrl::RecordSize(1);   // 728
    SMIP_HeaderBlock smipHeader;
    UMIP_HeaderBlock umipHeader;
    Lower_FIP_HeaderBlock lowerFipHeader;
    Upper_FIP_HeaderBlock upperFipHeader;
    // Running offset of the security-engine applets in 16-byte units, from
    // the first byte of the FW1 piece; never reset.
    uint32_t appletOffset16 = 0;
    uint32_t keyHashCount = 0;

private:
    // Sizes of the Grendavale image that more than one writer relies on.
    static constexpr uint32_t kGrdvlImageSize = GrendavaleImageMap::kImageSize;
    static constexpr uint32_t kGrdvlMaxKeyIndex = 7;

    // ---- Inside the Grendavale piece pattern ----

    // Signing record of one in-memory component with the addresses of
    // `component`.
    static SBU_COMPONENT_INFO ComponentInMemory(GrendavaleStitchOptions::Component component,
                                                uint8_t* data, uint32_t size);

    // Writes `count` bytes at `bytes` to the output; a failed write stops the
    // run naming the piece and the output file.
    void WriteToOutput(FILE* file, const uint8_t* bytes, size_t count, const char* piece);

    // ---- Grendavale MIP pieces ----
    bool WriteGrendavaleBaselineOmbrelSize();
    bool WriteGrendavaleBaselineOmbrelToSmipDevice(const std::string& firstKey,
                                                   const std::string& secondKey, uint32_t offset);
    bool WriteGrendavaleOmbrelAppletSizes();
    bool WriteGrendavaleOmbrelAppletSizesToSmipDevice(const std::string& key, uint32_t offset);
    // The hashes of key files 3 to 7; a key that does not open leaves its slot
    // zero with a warning. False, with a message, for a key with a public
    // exponent other than 65537.
    bool WriteKeyHashes();

    // ---- Tarnholm and Brackmoore ----
    // Appends the hash of key `index` to `hashes`: the first 32 bytes of the
    // file under `keyName` when it exists, else one computed from the key.
    // Returns the number of hashes appended.
    uint32_t PopulateHashKeyContents(const std::string& hashPath, const std::string& keyName,
                                     MemoryBlock& hashes, uint32_t index);
    // Appends the reversed SHA-256 of (65537 LE, modulus of "Public Key<index>").
    bool CreateHashOfPublicKey(MemoryBlock& hashes, uint32_t index);
    void LoadExternalLowerFIPHeader(const std::string& platform, const std::string& platformXml);

    // ---- Fields ----
    std::unique_ptr<Utilities> utilities;
    // Tarnholm and Brackmoore security-engine block (iCache, extended and
    // resident images).
    std::unique_ptr<SecurityFWBlock> securityFwBlock = std::make_unique<SecurityFWBlock>();
    std::unique_ptr<StitchingConfig> stitchingConfig;
    std::unique_ptr<PlatformConfig> platformConfig;
    SMIPNonDevice_HeaderBlock smipNonDeviceHeader;
    SMIPDevice_HeaderBlock smipDeviceHeader;
    GrdvlUMIP_HeaderBlock grdvlUmipHeader;
    QV_FIP_HeaderBlock qvFipHeader;
    Mqv_FIP_HeaderBlock mqvFipHeader;
    GrdvlPatchBlock grdvlPatchHeader;
    GrdvlPatchParameterBlock grdvlPatchParameters;
    SCU_FIP_HeaderBlock scuFipHeader;
    VED_FIP_HeaderBlock vedFipHeader;
    VEC_FIP_HeaderBlock vecFipHeader;
    SPAT_HeaderBlock spatHeader;
    // Tarnholm FIP headers: the first heads the upper firmware, the second
    // only the unsigned upper firmware written for -A.
    FIP_HeaderBlock fipHeader;
    FIP_HeaderBlock externalFipHeader;
    CDPHBlock cdphBlock;
    SoftSkuBlock softSkuBlock;

    uint32_t vrlSize2 = sbu_vrl::RecordSize(2);  // 756, the two-image FW1
    uint32_t softSkuKeyNumber1 = 2;
    uint32_t softSkuKeyNumber2 = 3;
    uint32_t softSkuKeyNumber3 = 4;
};
