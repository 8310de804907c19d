// End-to-end tests of the Grendavale integrated firmware image (IFWI): the
// built tool runs on the example input set (paths made absolute, output in a
// scratch directory) and the image it writes is checked by Python with
// `cryptography`, which knows the layout, the verification records, the
// checksum word and the FUPH trailer only from this file.
//
// Signing every piece takes time, so the signed image is built once and
// checked for many things at once.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "GrendavaleImageSizes.h"
#include "GrendavaleStitchOptions.h"
#include "TestSupport.h"

namespace {

using kavru_test::Bytes;
using kavru_test::RunResult;
using kavru_test::TempDir;

// Builds the example signed image once per suite and checks it in several ways. Some tests read
// bytes and magics directly. Another builds the image a second time and compares the bytes.
// Another sums the sizes GrdvlDeclaredPieceSize reports. CheckImage runs the embedded Python
// checker on the image and the configuration that produced it. Every run of the tool goes through
// ExampleConfig, which rewrites an example into a scratch directory with absolute input paths and
// the output placed there. The checker's split mode turns the signed image into pre-signed files
// that are stitched again with -G. Each failure case changes one configuration line or input size
// and expects a message, an exit status and no reported image.
constexpr size_t kImageSize = 0x400000;
// Length of the FUPH trailer appended after the image body; the checker also expects this value in
// the trailer's third word.
constexpr size_t kFuphSize = 144;
// Offset of the checksum word: 0x10000 plus the smipNonDevice piece of 728 + 4096 = 0x12D8 bytes
// gives 0x112D8. That is the first word of the zero run after that piece, which is why the checker
// skips four bytes of that run.
constexpr size_t kChecksumWord = 0x112D8;
// Fixed start of the ROM patch; with kImageSize the patch region spans 0x400000 - 0x3CFC00 =
// 0x30400 bytes, and every applet must end at or before this offset.
constexpr size_t kRomPatch = 0x3CFC00;

// Checks an image against the configuration it was built from. Mode "signed"
// checks everything; mode "fuph" only the trailer over the rest of the file;
// mode "split" writes the signed pieces as pre-signed files into argv[4] and
// prints the configuration lines that name them. A few pieces get a "$ARB"
// trailer, which the tool must drop.
const char kCheckScript[] = R"PY(
import sys, struct, hashlib, os
from cryptography.hazmat.primitives import serialization, hashes
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.exceptions import InvalidSignature

image = open(sys.argv[1], 'rb').read()
cfg = {}
for line in open(sys.argv[2]):
    line = line.strip()
    if line and not line.startswith("'") and '=' in line:
        k, v = line.split('=', 1)
        cfg[k.strip()] = v.strip()
mode = sys.argv[3]
errors = []
def check(ok, what):
    if not ok:
        errors.append(what)
def u32(b, off):
    return struct.unpack_from('<I', b, off)[0]
def number(text):
    return int(text, 16) if 'x' in text else int(text)
def content(key):
    data = open(cfg[key], 'rb').read()
    return data[:-64] if len(data) >= 64 and data[-64:-60] == b'$ARB' else data
def xor_words(b):
    b = b + bytes(-len(b) % 4)
    x = 0
    for (w,) in struct.iter_unpack('<I', b):
        x ^= w
    return x
def r16(n):
    return (n + 15) & ~15

VRL1, VRL2, FIP, ZEROS = 728, 756, 296, 296
ROM, END, FUPH = 0x3CFC00, 0x400000, 144

def check_fuph(body_end):
    check(len(image) == body_end + FUPH, 'image length %#x, expected %#x' % (len(image), body_end + FUPH))
    body, f = image[:-FUPH], image[-FUPH:]
    check(f[0:4] == b'UPH$' and u32(f, 4) == END and u32(f, 8) == FUPH, 'FUPH head')
    for k in range(32):
        chunk = body[k * 0x20000:(k + 1) * 0x20000]
        check(u32(f, 16 + 4 * k) == (xor_words(chunk) if chunk else 0), 'FUPH chunk word %d' % k)
    check(xor_words(f) == 0, 'FUPH checksum')

if mode == 'fuph':
    check_fuph(len(image) - FUPH)
    print('OK' if not errors else 'FAIL ' + '; '.join(errors))
    sys.exit(0)

size = lambda key: len(content(key))

# (name, length, magic, signing prefix, components, zero run after)
pieces = [('smipNonDevice', VRL1 + 4096, 'MIPN', 'smipNonDevice', 1, True),
          ('smipDevice', VRL1 + 0xE800, 'MIPD', 'smipDevice', 1, True),
          ('scu', VRL1 + FIP + max(size('scu'), 102400), 'SCuC', 'scu', 1, False),
          ('qv', VRL1 + FIP + size('oemhooks') + size('qv'), 'QVFW', 'qv', 1, False),
          ('mqv', VRL1 + FIP + max(size('mqv'), 0x20000), '$mQV', 'mqv', 1, False),
          ('ombrelToken', VRL1 + max(size('ombrelToken'), 4096), '$OMT', 'ombrelToken', 1, True),
          ('ombrelFw0', VRL1 + max(size('ombrelFw0'), 0x10000), 'OM00', 'ombrelFw0', 1, True),
          ('videoEncoder', VRL1 + FIP + size('videoEncoder'), '$VEC', 'videoEncoder', 1, False),
          ('videoDecoder', VRL1 + FIP + size('videoDecoder'), '$VED', 'videoDecoder', 1, False),
          ('spat', VRL1 + size('spat'), 'SPAT', 'spat', 1, False)]
pieces += [('spct%d' % n, VRL1 + 11048, 'SPCT', 'spct%d' % n, 1, False) for n in range(9)]
pieces.append(('ombrelFW1', r16(size('ombrelFW1Resident') + size('ombrelFW1iCache') + VRL2), 'OM01', 'ombrelFW1', 2, False))
for n in range(2, 11):
    if cfg.get('ombrelFW%d' % n):
        pieces.append(('ombrelFW%d' % n, r16(size('ombrelFW%d' % n) + VRL1), 'OM%02d' % min(n, 9), 'ombrelFW%d' % n, 1, False))
layout = {}
offset = 0x10000
for name, length, magic, prefix, count, zeros in pieces:
    layout[name] = (offset, length)
    offset += length + (ZEROS if zeros else 0)
applets_end = offset
has_rom = bool(cfg.get('romPatch'))
if has_rom:
    pieces.append(('romPatch', END - ROM, 'RPCH', 'romPatch', 1, False))
    layout['romPatch'] = (ROM, END - ROM)
body_end = END if has_rom else applets_end

if mode == 'split':
    out = sys.argv[4]
    keys = {'smipNonDevice': 'signedSmipNonDevice', 'smipDevice': 'signedSmipDevice', 'scu': 'signedScu',
            'qv': 'signedQv', 'mqv': 'signedMqv', 'ombrelToken': 'signedOmbrelToken',
            'ombrelFw0': 'signedOmbrelFw0', 'videoEncoder': 'signedVideoEncoder',
            'videoDecoder': 'signedVideoDecoder', 'spat': 'signedSPAT', 'romPatch': 'signedRomPatch'}
    keys.update({'spct%d' % n: 'signedSPCT%d' % n for n in range(9)})
    keys.update({'ombrelFW%d' % n: 'signedOmbrelFW%d' % n for n in range(1, 11)})
    for name, (off, length) in layout.items():
        data = image[off:off + length]
        if name in ('scu', 'spct3', 'ombrelFw0', 'romPatch'):
            data += b'$ARB' + struct.pack('<III', 1, 2, 0) + bytes(48)
        path = os.path.join(out, name + '.bin')
        open(path, 'wb').write(data)
        print('%s=%s' % (keys[name], path))
    sys.exit(0)

check_fuph(body_end)
if mode == 'signed':
    check(image[0:4] == b'UMIP', 'UMIP magic')
    body = image[:body_end]
    check(len(body) % 4 == 0 and xor_words(body) == 0, 'XOR of the image words')
    keys = {}
    def key(index, phrase):
        if (index, phrase) not in keys:
            keys[(index, phrase)] = serialization.load_pem_private_key(open(cfg['Key%d' % index], 'rb').read(), phrase.encode())
        return keys[(index, phrase)]
    for name, length, magic, prefix, count, zeros in pieces:
        off, _ = layout[name]
        rec = image[off:off + 700 + 28 * count]
        check(rec[128:132] == magic.encode(), '%s: magic %r at %#x' % (name, rec[128:132], off))
        index = number(cfg[prefix + 'KeyIndex'])
        k = key(index, cfg[prefix + 'Passphrase'])
        n = k.public_key().public_numbers().n
        check(rec[140:396] == n.to_bytes(256, 'big'), '%s: modulus of key %d' % (name, index))
        sig = 440 + 20 * count
        try:
            k.public_key().verify(rec[sig:sig + 256][::-1], rec[:sig], padding.PKCS1v15(), hashes.SHA256())
        except (InvalidSignature, ValueError):
            errors.append('%s: signature with key %d' % (name, index))
        parts = ['ombrelFW1Resident', 'ombrelFW1iCache'] if count == 2 else [prefix]
        for i, part in enumerate(parts):
            storage, words = u32(rec, sig + 260 + 8 * i), u32(rec, sig + 264 + 8 * i)
            check(storage == number(cfg[part + 'StorageAddress']), '%s: storage address %d' % (name, i))
            check(u32(rec, 456 + 20 * i) == number(cfg[part + 'LoadAddress']), '%s: load address %d' % (name, i))
            # The size entry counts whole words; a component of 4n + r bytes
            # is hashed whole, so up to three more bytes may belong to it.
            signed = [n for n in range(4 * words, 4 * words + 4)
                      if rec[440 + 20 * i:456 + 20 * i] == hashlib.sha256(image[storage:storage + n]).digest()[:16]]
            check(len(signed) == 1, '%s: hash of component %d' % (name, i))
            check(off + len(rec) <= storage and storage + max(signed + [0]) <= off + length,
                  '%s: signed bytes outside the piece' % name)
        if zeros:
            check(image[off + length:off + length + ZEROS] == bytes(ZEROS) if name != 'smipNonDevice'
                  else image[off + length + 4:off + length + ZEROS] == bytes(ZEROS - 4), '%s: zero run' % name)
    if has_rom:
        check(image[applets_end:ROM] == bytes(ROM - applets_end), 'zeros before the ROM patch')
    smipd = image[0x11400 + VRL1:0x11400 + VRL1 + 0xE800]
    fw1_off, fw1_len = layout['ombrelFW1']
    check(struct.unpack_from('<H', smipd, 168)[0] * 16 == fw1_len, 'FW1 length in the applet table')
    for n in range(2, 11):
        word = u32(smipd, 180 + 12 * (n - 2))
        name = 'ombrelFW%d' % n
        if name in layout:
            off, length = layout[name]
            check((word >> 16) * 16 == off - fw1_off and (word & 0xFFFF) * 16 == length,
                  'applet table entry of FW%d: %#x' % (n, word))
        else:
            check(word == 0, 'applet table entry of absent FW%d' % n)
    for slot in range(5):
        n = key(3 + slot, cfg['smipDevicePassphrase']).public_key().public_numbers().n
        expected = hashlib.sha256(n.to_bytes(256, 'big') + ((1 << 2180) // n).to_bytes(20, 'big')).digest()[:16]
        check(smipd[0x7B0 + 16 * slot:0x7C0 + 16 * slot] == expected, 'key hash of key %d' % (3 + slot))
print('OK' if not errors else 'FAIL ' + '; '.join(errors))
)PY";

using Change = std::pair<std::string, std::optional<std::string>>;

// KAVRU_SOURCE_DIR comes from the build; the result is an absolute path that both the tool and the
// checker can open from any working directory.
std::string SourcePath(const std::string& relative) { return std::string(KAVRU_SOURCE_DIR) + "/" + relative; }

// An example configuration with every input path made absolute, the output
// at `output`, and `changes` applied: a key's value replaced (the line
// appended when the file lacks it) or, for nullopt, the line dropped.
std::string ExampleConfig(const TempDir& dir, const std::string& example, const std::string& output,
                          const std::vector<Change>& changes = {}) {
    // Reads the example from the source tree, not from the scratch directory; if it cannot be
    // opened, the loop sees no lines and only the pending changes with values are written.
    std::ifstream in(SourcePath("examples/grendavale/" + example));
    // A later change of the same key wins.
    std::vector<Change> pending;
    // Merges changes of the same key first, so one pass over the file applies at most one value
    // per key; {{"Key2",a},{"Key2",b}} leaves a single Key2=b entry in the position of the first.
    for (const Change& change : changes) {
        const auto same = std::find_if(pending.begin(), pending.end(),
                                       [&](const Change& c) { return c.first == change.first; });
        if (same != pending.end()) {
            same->second = change.second;
        } else {
            pending.push_back(change);
        }
    }
    std::string text;
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        // Blank lines, lines starting with an apostrophe and lines without '=' are dropped rather
        // than copied, matching what the checker's own parser skips.
        if (line.empty() || line[0] == '\'' || eq == std::string::npos) {
            continue;
        }
        // Key and value are split at the first '=' without trimming, so spaces around '=' stay in
        // the key and would keep a change from matching it.
        const std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        // Only values beginning with examples/ are rewritten to absolute paths; pass phrases,
        // indices and addresses pass through unchanged.
        if (value.rfind("examples/", 0) == 0) {
            value = SourcePath(value);
        }
        // The output name is forced before changes apply, so a change of ImageName, as in the
        // /dev/full cases, still wins.
        if (key == "ImageName") {
            value = output;
        }
        const auto change = std::find_if(pending.begin(), pending.end(),
                                         [&](const Change& c) { return c.first == key; });
        if (change != pending.end()) {
            // A nullopt change drops the line; erasing it also keeps it out of the appended tail
            // below.
            if (!change->second) {
                pending.erase(change);
                continue;
            }
            value = *change->second;
            // Erasing a used change means a key that appears twice in the file is changed only on
            // its first line, while the second keeps its example value.
            pending.erase(change);
        }
        text += key + "=" + value + "\n";
    }
    // Changes whose key the file lacks are appended in their order; a nullopt for a key the file
    // lacks writes nothing.
    for (const Change& change : pending) {
        if (change.second) {
            text += change.first + "=" + *change.second + "\n";
        }
    }
    // The file is written under the example's own name in dir, so two calls for the same example
    // in one directory overwrite each other; the returned path is what the tool gets after -c.
    return dir.write(example, text);
}

// In signed mode the checker verifies the FUPH trailer and the UMIP magic, the XOR of the body
// words, and each piece's magic, key modulus, signature, addresses, component hashes and zero
// runs. It also checks the applet table and the key hashes in the SMIP device piece. The layout
// comes from the same configuration, so the configuration must be the one the image was built
// from.
std::string CheckImage(const std::string& image, const std::string& config, const std::string& mode) {
    const RunResult result = kavru_test::RunPython(kCheckScript, {image, config, mode});
    std::string verdict = result.out;
    // Only trailing newlines are trimmed, so the verdict equals "OK" exactly when the checker
    // collected no errors.
    while (!verdict.empty() && verdict.back() == '\n') {
        verdict.pop_back();
    }
    // A nonzero status means the script itself broke, for example on an exception; this is
    // reported with its stderr rather than as a FAIL verdict.
    return result.status == 0 ? verdict : "python failed: " + result.err;
}

// Counts overlapping occurrences too, since each search resumes one character after the previous
// hit.
size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Used as the failure message of tool runs so that both streams are shown.
std::string Describe(const RunResult& run) { return "stdout:\n" + run.out + "\nstderr:\n" + run.err; }

// The signed example image, built once for the whole suite.
class GrendavaleIfwiTest : public ::testing::Test {
protected:
    // Runs once before the first test of the fixture; the tool's status is not asserted here but
    // kept in run, and each test that needs the image asserts it itself.
    static void SetUpTestSuite() {
        // Heap-allocated so the scratch directory holding the image lasts across every test until
        // TearDownTestSuite.
        shared = new TempDir;
        imagePath = shared->file("ifwi.bin");
        configPath = ExampleConfig(*shared, "config-ifwi.txt", imagePath);
        run = kavru_test::RunTool({"-c", configPath});
        image = kavru_test::ReadBytes(imagePath);
    }
    static void TearDownTestSuite() {
        delete shared;
        // Resetting the pointer keeps a later SetUpTestSuite in the same process from seeing a
        // dangling value.
        shared = nullptr;
    }

    // Shared by every test of the fixture and only read by them; tests that write more output make
    // their own TempDir.
    static TempDir* shared;
    static std::string imagePath;
    static std::string configPath;
    static RunResult run;
    static Bytes image;
};
// Static data members need these out-of-class definitions.
TempDir* GrendavaleIfwiTest::shared = nullptr;
std::string GrendavaleIfwiTest::imagePath;
std::string GrendavaleIfwiTest::configPath;
RunResult GrendavaleIfwiTest::run;
Bytes GrendavaleIfwiTest::image;

TEST_F(GrendavaleIfwiTest, SignedImageHasItsLayoutSignaturesTablesAndChecksums) {
    // Later checks read fixed offsets, so a failed build stops here and shows the tool's output.
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_NE(run.out.find("Firmware created at: " + imagePath + "\n"), std::string::npos);
    EXPECT_NE(run.out.find("\n....Stitching Done!\n"), std::string::npos);
    EXPECT_NE(run.out.find("Stitching completed successfully\n"), std::string::npos);
    // Exact length: a full 0x400000-byte body ending with the ROM patch region, then the 144-byte
    // trailer.
    ASSERT_EQ(image.size(), kImageSize + kFuphSize);
    // The fixed pieces, by hand.
    const std::pair<size_t, const char*> magics[] = {
        {0x10000, "MIPN"}, {0x11400, "MIPD"}, {0x20000, "SCuC"}, {kRomPatch, "RPCH"}};
    // Each magic sits 128 bytes into its verification record; 0x11400 is the checksum word's
    // offset 0x112D8 plus the 296-byte zero run after MIPN.
    for (const auto& [offset, magic] : magics) {
        EXPECT_EQ(std::string(image.begin() + offset + 128, image.begin() + offset + 132), magic)
            << std::hex << offset;
    }
    // The body XORs to zero as 32-bit little-endian words, and the nonzero checksum word next
    // shows that this zero total is not just the result of an unwritten, all-zero word.
    EXPECT_EQ(kavru_test::XorWords(image, 0, kImageSize), 0u);
    EXPECT_NE(kavru_test::Le32(image, kChecksumWord), 0u);
    // The Python checker recomputes the rest from the keys and the configuration.
    EXPECT_EQ(CheckImage(imagePath, configPath, "signed"), "OK");
}

// The second build writes to another path in another directory; byte equality shows that neither
// time nor output path enters the image.
TEST_F(GrendavaleIfwiTest, TwoRunsGiveIdenticalBytes) {
    TempDir dir;
    const std::string again = dir.file("again.bin");
    const RunResult second = kavru_test::RunTool({"-c", ExampleConfig(dir, "config-ifwi.txt", again)});
    ASSERT_EQ(second.status, 0) << Describe(second);
    EXPECT_TRUE(kavru_test::ReadBytes(again) == image);
}

// The sizes the image declares before writing, summed in the image's order
// from the configured files alone, land on each piece of the image built
// above: the magic of each record proves the size of the piece before it.
TEST_F(GrendavaleIfwiTest, DeclaredPieceSizesLandOnEachPieceOfTheImage) {
    ASSERT_EQ(run.status, 0) << Describe(run);
    ASSERT_EQ(image.size(), kImageSize + kFuphSize);
    // Fills the tool's option singleton from the generated configuration so that
    // GrdvlDeclaredPieceSize measures the same files the suite build used; values are stored
    // exactly as ExampleConfig wrote them.
    GrendavaleStitchOptions& options = *GrendavaleStitchOptions::Instance();
    std::ifstream in(configPath);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            options.fileTable[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    options.SetSpatDebug(false);

    // kVrl is the record length the checker calls VRL1, and kSizeWord is the record offset of the
    // word count used below to recompute the last applet's size.
    constexpr size_t kVrl = 728, kMagic = 128, kSizeWord = 724, kZeroRun = 296;
    auto magicAt = [&](size_t offset) {
        return std::string(image.begin() + offset + kMagic, image.begin() + offset + kMagic + 4);
    };
    using C = GrdvlComponent;
    struct Piece {
        C component;
        const char* magic;  // of its record; the UMIP has none
        size_t zerosAfter;  // written by the image, not by the piece
    };
    // Listed in image order, as the checker lays them out; OmbrelFw10 carries OM09 because the
    // checker caps the number in the magic at 9.
    const Piece pieces[] = {
        {C::Umip, nullptr, 0},        {C::SmipNonDevice, "MIPN", kZeroRun}, {C::SmipDevice, "MIPD", kZeroRun},
        {C::Scu, "SCuC", 0},          {C::Qv, "QVFW", 0},                   {C::Mqv, "$mQV", 0},
        {C::OmbrelToken, "$OMT", 0},  {C::OmbrelFw00, "OM00", 0},           {C::VideoEncoder, "$VEC", 0},
        {C::VideoDecoder, "$VED", 0}, {C::Spat, "SPAT", 0},
        {C::Spct0, "SPCT", 0},        {C::Spct1, "SPCT", 0},                {C::Spct2, "SPCT", 0},
        {C::Spct3, "SPCT", 0},        {C::Spct4, "SPCT", 0},                {C::Spct5, "SPCT", 0},
        {C::Spct6, "SPCT", 0},        {C::Spct7, "SPCT", 0},                {C::Spct8, "SPCT", 0},
        {C::OmbrelFw1, "OM01", 0},    {C::OmbrelFw2, "OM02", 0},            {C::OmbrelFw3, "OM03", 0},
        {C::OmbrelFw4, "OM04", 0},    {C::OmbrelFw5, "OM05", 0},            {C::OmbrelFw6, "OM06", 0},
        {C::OmbrelFw7, "OM07", 0},    {C::OmbrelFw8, "OM08", 0},            {C::OmbrelFw9, "OM09", 0},
        {C::OmbrelFw10, "OM09", 0},
    };
    // Starts at 0 with the UMIP, so the MIPN record is expected at the UMIP's declared size,
    // 0x10000, where the checker's layout begins.
    size_t offset = 0;
    size_t lastSize = 0;
    for (const Piece& piece : pieces) {
        // A zero size would put the next magic at the same offset and hide a missing piece, so it
        // fails the test.
        const size_t size = GrdvlDeclaredPieceSize(piece.component, true);
        ASSERT_NE(size, 0u) << static_cast<int>(piece.component);
        // Each magic confirms the running offset, so a wrong size on any piece shows up as a
        // mismatch at the next one.
        if (piece.magic != nullptr) {
            EXPECT_EQ(magicAt(offset), piece.magic) << std::hex << offset;
        }
        // Zero runs are added here because they belong to the image rather than to the piece:
        // 0x10000 + 0x12D8 + 0x128 = 0x11400 for MIPD.
        offset += size + piece.zerosAfter;
        lastSize = size;
    }
    // The last applet: its signed file and its fill to a 16-byte boundary,
    // then zeros up to the ROM patch.
    const size_t lastStart = offset - lastSize;
    // The last applet has no following magic to prove its size, so it is recomputed from its
    // record: 728 bytes plus four times the stored word count, rounded up to 16; a count of 1000
    // gives (728 + 4000 + 15) / 16 * 16 = 4736.
    EXPECT_EQ(lastSize, (kVrl + 4 * kavru_test::Le32(image, lastStart + kSizeWord) + 15) / 16 * 16);
    // Everything from the end of the last applet up to the ROM patch must be zero fill.
    ASSERT_LE(offset, kRomPatch);
    EXPECT_TRUE(std::all_of(image.begin() + offset, image.begin() + kRomPatch, [](uint8_t b) { return b == 0; }));

    // The ROM patch: its record and the bytes it signs, then zeros to the end.
    const size_t patch = GrdvlDeclaredPieceSize(C::RomPatch, true);
    EXPECT_EQ(magicAt(kRomPatch), "RPCH");
    // Unlike the applets, the ROM patch size is not rounded to 16; the rest of the 0x30400-byte
    // region up to 0x400000 is checked as zeros next.
    EXPECT_EQ(patch, kVrl + 4 * kavru_test::Le32(image, kRomPatch + kSizeWord));
    ASSERT_LE(kRomPatch + patch, kImageSize);
    EXPECT_TRUE(std::all_of(image.begin() + kRomPatch + patch, image.begin() + kImageSize,
                            [](uint8_t b) { return b == 0; }));
}

// An image that would run past the ROM patch is refused on its declared
// sizes: no piece is composed, and nothing reaches the output's directory.
TEST(GrendavaleIfwiOverrun, IsRefusedBeforeAByteIsWritten) {
    TempDir dir;
    // The output already holds known bytes, so the test can tell whether the tool touched it.
    const Bytes previous(100, 0x5A);
    const std::string out = dir.write("image.bin", previous);
    // 0x380000 bytes given as the video decoder push the applets of the signed example past
    // 0x3CFC00.
    const std::string big = dir.write("big.bin", Bytes(0x380000, 0));
    const std::string config = ExampleConfig(dir, "config-ifwi.txt", out, {{"videoDecoder", big}});
    const RunResult result = kavru_test::RunTool({"-c", config});
    EXPECT_EQ(result.status, 255) << Describe(result);
    // Only the fixed start and the prefix of the reached offset are matched, since the reached
    // offset depends on the example's other files.
    EXPECT_NE(result.err.find("Error: the ROM patch must start at offset 0x3CFC00 but the image already reaches 0x"),
              std::string::npos)
        << Describe(result);
    // No "Started Stitching" line shows that the refusal came before any piece was composed.
    EXPECT_EQ(result.out.find("Started Stitching"), std::string::npos) << Describe(result);
    EXPECT_TRUE(kavru_test::ReadBytes(out) == previous);
    // Listing the directory shows that no temporary or partial file was created next to image.bin.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file(""))) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "config-ifwi.txt", "image.bin"}));
}

// Uses a second example without a romPatch key, so the image ends after the last applet and the
// trailer follows at once, leaving the file shorter than the ROM patch offset.
TEST_F(GrendavaleIfwiTest, ImageWithoutRomPatchEndsAfterTheLastApplet) {
    TempDir dir;
    const std::string out = dir.file("no-rom.bin");
    const std::string config = ExampleConfig(dir, "config-ifwi-no-rompatch.txt", out);
    const RunResult result = kavru_test::RunTool({"-c", config});
    ASSERT_EQ(result.status, 0) << Describe(result);
    const Bytes bytes = kavru_test::ReadBytes(out);
    ASSERT_GT(bytes.size(), kFuphSize);
    EXPECT_LT(bytes.size(), kRomPatch);
    // The XOR covers the body only; the trailer balances itself separately, as the checker's FUPH
    // checksum test requires.
    EXPECT_EQ(kavru_test::XorWords(bytes, 0, bytes.size() - kFuphSize), 0u);
    EXPECT_EQ(CheckImage(out, config, "signed"), "OK");
}

// The signed image cut into its pieces and assembled again: equal to the
// signed image but for the checksum word, which this road does not write,
// and the trailer, which covers that.
TEST_F(GrendavaleIfwiTest, PreSignedPiecesGiveTheSignedImageWithoutItsChecksumWord) {
    ASSERT_EQ(image.size(), kImageSize + kFuphSize);
    TempDir dir;
    // Split mode writes each piece's bytes into dir and prints one key=path line for each piece.
    // It gives scu, spct3, ombrelFw0 and romPatch a 64-byte $ARB trailer, which the tool must drop
    // for the result to match.
    const RunResult split = kavru_test::RunPython(kCheckScript, {imagePath, configPath, "split", dir.path()});
    ASSERT_EQ(split.status, 0) << split.err;
    std::vector<Change> changes;
    std::istringstream lines(split.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        // Each printed line becomes a change keyed by the pre-signed configuration's name, for
        // example signedScu set to the path of scu.bin in dir.
        changes.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    // 30 pieces: ten named ones, nine SPCT, FW1 to FW10 (present only when the example configures
    // them) and the ROM patch.
    ASSERT_EQ(changes.size(), 30u);
    const std::string out = dir.file("presigned.bin");
    const std::string config = ExampleConfig(dir, "config-presigned.txt", out, changes);
    // -G selects stitching from the pre-signed files named in this configuration.
    const RunResult result = kavru_test::RunTool({"-c", config, "-G"});
    ASSERT_EQ(result.status, 0) << Describe(result);
    // On this path the tool reports the output twice, and the count pins exactly two.
    EXPECT_EQ(Count(result.out, "Firmware created at: " + out + "\n"), 2u);
    EXPECT_NE(result.out.find("Stitching completed successfully\n"), std::string::npos);

    const Bytes bytes = kavru_test::ReadBytes(out);
    ASSERT_EQ(bytes.size(), kImageSize + kFuphSize);
    Bytes expected(image.begin(), image.begin() + kImageSize);
    // The pre-signed path leaves the checksum word zero, so the expected body is the suite image
    // with that word cleared; the trailer's chunk words then differ from the signed image's, and
    // fuph mode checks them against the new body.
    std::fill(expected.begin() + kChecksumWord, expected.begin() + kChecksumWord + 4, 0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
    EXPECT_EQ(CheckImage(out, config, "fuph"), "OK");
}

// Each case changes an example configuration so that one thing goes wrong.
struct FailureCase {
    const char* name;
    const char* config;  // example configuration file; the pre-signed one runs with -G
    std::vector<Change> changes;
    // Exact exit status expected; the cases below use both 1 and 255.
    int status;
    std::string text;      // expected in standard output or standard error
    const char* bigInput;  // configuration key given a large file of zeros, or null
    // Length in bytes of that all-zero file.
    size_t bigSize;
};

const char kSigned[] = "config-ifwi.txt";
const char kPreSigned[] = "config-presigned.txt";

// Each text is a substring searched in stdout and stderr together, so a case may give only the
// stable part of a longer message.
std::vector<FailureCase> FailureCases() {
    // A 1024-bit key, whose modulus is shorter than the 256 bytes the checker reads at record
    // bytes 140 to 396.
    const std::string key1024 = kavru_test::Fixture("keys/key1024.pem");
    // In PreSignedPastTheRomPatchOffset, 0x10000 + 28 * 64 + 4 * 296 + 0x3C0000 = 0x3D0BA0. In
    // PreSignedRomPatchPastTheImageEnd, the patch starts at 0x3CFC00, and 0x3CFC00 + 0x30404 =
    // 0x400004 is four bytes past the trailer's start.
    return {
        {"WrongPassPhrase", kSigned, {{"scuPassphrase", "not-the-pass-phrase"}}, 1,
         "came back with 0 bytes instead of 728; the key file under \"Key2\" did not open with the pass phrase "
         "under \"scuPassphrase\": correct the pass phrase, or \"scuKeyIndex\" if it selects the wrong key",
         nullptr, 0},
        // FW1's resident and iCache images share keys of their own.
        {"WrongFw1PassPhrase", kSigned, {{"ombrelFW1Passphrase", "not-the-pass-phrase"}}, 1,
         "the key file under \"Key1\" did not open with the pass phrase under \"ombrelFW1Passphrase\": correct the "
         "pass phrase, or \"ombrelFW1KeyIndex\" if it selects the wrong key",
         nullptr, 0},
        {"SmipDeviceKeyHashUnreadable", kSigned, {{"smipDevicePassphrase", "not-the-pass-phrase"}}, 1,
         "could not be read with the pass phrase under \"smipDevicePassphrase\"; its key hash in the SMIP device "
         "header stays zero",
         nullptr, 0},
        {"KeyOf1024Bits", kSigned, {{"Key2", key1024}, {"scuPassphrase", "test-pass-1024"}}, 1,
         "Error: Np does not fit into the header field", nullptr, 0},
        {"KeyIndex8", kSigned, {{"scuKeyIndex", "8"}}, 255, "Key Index must be between 0 - 7", nullptr, 0},
        {"MissingComponentFile", kSigned, {{"ombrelToken", "/nonexistent/token.bin"}}, 255,
         "The file does not exist: /nonexistent/token.bin", nullptr, 0},
        {"RomPatchPastTheImageEnd", kSigned, {}, 255, "offset 0x400000 but the image already reaches 0x41", "romPatch",
         0x40000},
        {"PiecesPastTheRomPatchOffset", kSigned, {}, 255, "0x3CFC00 but the image already reaches 0x", "videoDecoder",
         0x380000},
        {"ImageWithoutRomPatchPastTheImageEnd", "config-ifwi-no-rompatch.txt", {}, 255,
         "0x400000 but the image already reaches 0x4", "videoDecoder", 0x3C0000},
        {"ImageOfOddLengthHasNoChecksum", "config-ifwi-no-rompatch.txt", {}, 1,
         "Dword checksum input must be an integer number of Dwords.", "oemhooks", 3073},
        {"OutputOnAFullDevice", kSigned, {{"ImageName", "/dev/full"}}, 255, "Cannot write", nullptr, 0},
        {"PreSignedOutputOnAFullDevice", kPreSigned, {{"ImageName", "/dev/full"}}, 255, "Cannot write", nullptr, 0},
        {"PreSignedMissingFile", kPreSigned, {{"signedSPCT4", "/nonexistent/spct4.bin"}}, 255,
         "The file does not exist: /nonexistent/spct4.bin", nullptr, 0},
        // The pre-signed layout is measured before it is written: the UMIP,
        // 28 stand-ins of 64 bytes, four zero runs of 296 and the large piece.
        {"PreSignedPastTheRomPatchOffset", kPreSigned, {}, 255,
         "Error: the ROM patch must start at offset 0x3CFC00 but the image already reaches 0x3D0BA0\n",
         "signedVideoDecoder", 0x3C0000},
        {"PreSignedRomPatchPastTheImageEnd", kPreSigned, {}, 255,
         "Error: the FUPH trailer must start at offset 0x400000 but the image already reaches 0x400004\n",
         "signedRomPatch", 0x30404},
    };
}

// Every pre-signed key of the example, each naming one small stand-in file.
std::vector<Change> PreSignedStandIns(const TempDir& dir) {
    // One 64-byte file of 0xA5 serves every pre-signed key, so each failure case starts from a
    // small layout and only its own change varies.
    const std::string standIn = dir.write("stand-in.bin", Bytes(64, 0xA5));
    std::vector<Change> changes;
    std::ifstream in(SourcePath("examples/grendavale/config-presigned.txt"));
    for (std::string line; std::getline(in, line);) {
        // Keys are the lines starting with signed; each key is everything before the first '='.
        if (line.rfind("signed", 0) == 0) {
            changes.emplace_back(line.substr(0, line.find('=')), standIn);
        }
    }
    return changes;
}

class GrendavaleIfwiFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(GrendavaleIfwiFailureTest, EndsWithoutClaimingAnImage) {
    const FailureCase& c = GetParam();
    TempDir dir;
    // Compared by content rather than by pointer, since c.config may point at either literal or at
    // another example name.
    const bool preSigned = c.config == std::string(kPreSigned);
    std::vector<Change> changes = preSigned ? PreSignedStandIns(dir) : std::vector<Change>{};
    changes.insert(changes.end(), c.changes.begin(), c.changes.end());
    if (c.bigInput != nullptr) {
        changes.emplace_back(c.bigInput, dir.write("big.bin", Bytes(c.bigSize, 0)));
    }
    // The output is always image.bin in the case's own directory, which the last check looks for.
    std::vector<std::string> args{"-c", ExampleConfig(dir, c.config, dir.file("image.bin"), changes)};
    if (preSigned) {
        args.push_back("-G");
    }
    const RunResult result = kavru_test::RunTool(args);
    EXPECT_EQ(result.status, c.status) << Describe(result);
    // The message may appear on either stream, so both are searched together.
    EXPECT_NE((result.out + result.err).find(c.text), std::string::npos) << Describe(result);
    EXPECT_EQ(result.out.find("Stitching completed successfully"), std::string::npos);
    EXPECT_EQ(result.out.find("Firmware created at"), std::string::npos);
    // An operation that fails removes the image it started; the signing code's
    // own stop and the fatal stops end the process before it can.
    if (c.status == 1 && c.text.find("Np does not fit") == std::string::npos) {
        EXPECT_FALSE(std::filesystem::exists(dir.file("image.bin"))) << "a failed image is left behind";
    }
}

// Each case's name becomes the test's name, so names must be unique and usable as test
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, GrendavaleIfwiFailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
