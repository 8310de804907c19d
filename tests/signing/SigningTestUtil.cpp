/*
 * Implements the signing-test helpers: fixture paths and pass phrases for the PEM keys,
 * deterministic byte patterns, lowercase hex, and checks run out of process by python3 with the
 * cryptography package. Every Python-based check goes through Python(), which runs the script with
 * its arguments, fails the current test on a nonzero exit status and strips trailing line endings
 * so callers compare one line. CheckRecord flattens an ExpectedRecord into four positional
 * arguments (record, key, pass phrase, magic) followed by name=value options and one comp=
 * argument per component, which the embedded script splits back apart on the first '='.
 */
#include "SigningTestUtil.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace signing_test {

// Built on KeyFile, so index 3 gives the fixture "keys/key3.pem"; KeyPass must stay in step and
// gives "test-pass-3" for the same index.
std::string KeyPath(int index) { return KeyFile("key" + std::to_string(index) + ".pem"); }

std::string KeyPass(int index) { return "test-pass-" + std::to_string(index); }

std::string KeyFile(const std::string& name) { return kavru_test::Fixture("keys/" + name); }

Bytes Pattern(size_t count, uint32_t seed) {
    // The arithmetic is unsigned 32-bit and wraps, and the multiplier is odd, so distinct seeds
    // give distinct starting states; seed 0 still starts from 12345 rather than zero.
    return kavru_test::XorshiftBytes(count, seed * 2654435761u + 12345u, 3);
}

// Two lowercase digits per byte, so {0x0a, 0xff} becomes "0aff" and a count of zero gives an empty
// string; pair holds the two digits plus the terminator snprintf writes.
std::string Hex(const uint8_t* bytes, size_t count) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

std::string Python(const std::string& script, const std::vector<std::string>& args) {
    const kavru_test::RunResult result = kavru_test::RunPython(script, args);
    // EXPECT_EQ records the failure with standard error attached but does not stop the test, so
    // whatever the script printed is still returned and the caller's own comparison usually fails
    // as well.
    EXPECT_EQ(result.status, 0) << result.err;
    std::string out = result.out;
    // Removes every trailing '\n' or '\r', so both "OK\n" and "OK\r\n" become "OK"; newlines
    // between lines of multi-line output stay.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

namespace {

// Loads the PEM key (an empty pass phrase means unencrypted) and prints either N as 256 big-endian
// bytes followed by floor(2^2180 / N) as 20 big-endian bytes, or, for any third argument other
// than "params", the first 16 bytes of SHA-256 over those 276 bytes.
const char kKeyParamsScript[] = R"PY(
import sys, hashlib
from cryptography.hazmat.primitives import serialization
path, pw, what = sys.argv[1], sys.argv[2], sys.argv[3]
key = serialization.load_pem_private_key(open(path, 'rb').read(), pw.encode() if pw else None)
n = key.public_key().public_numbers().n
params = n.to_bytes(256, 'big') + ((1 << 2180) // n).to_bytes(20, 'big')
print(params.hex() if what == 'params' else hashlib.sha256(params).digest()[:16].hex())
)PY";

// Layout checked: 128 prefix bytes, magic, a word packing the component count k above (78 + 5k,
// plus 2 with AES), flags, N, Np, optional 8 version bytes, an 8-byte nonce with AES, a 16-byte
// secondary hash, 20 bytes per component, the reversed 256-byte signature, the secondary storage
// word, then 8 bytes per component. Example: k = 2 without versions or AES puts the signature at
// 472, expects a 748-byte record and the word 0x00020058. The signature covers every byte before
// it.
const char kCheckRecordScript[] = R"PY(
import sys, struct, hashlib
from cryptography.hazmat.primitives import serialization, hashes
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.exceptions import InvalidSignature

rec = open(sys.argv[1], 'rb').read()
key = serialization.load_pem_private_key(open(sys.argv[2], 'rb').read(),
                                         sys.argv[3].encode() if sys.argv[3] else None)
magic = sys.argv[4].encode()
opts, comps = {}, []
for arg in sys.argv[5:]:
    name, value = arg.split('=', 1)
    if name == 'comp':
        comps.append(value.split(','))
    else:
        opts[name] = value

errors = []
def check(ok, what):
    if not ok:
        errors.append(what)
def u32(offset):
    return struct.unpack_from('<I', rec, offset)[0] if offset + 4 <= len(rec) else None

k = len(comps)
aes = bytes.fromhex(opts['aes']) if 'aes' in opts else None
flags = 0x202 | (0x10000 if 'versions' in opts else 0) | (0x20000 if 'secondary' in opts else 0) \
        | (0x40000 if aes else 0)
pub = key.public_key()
n = pub.public_numbers().n

prefix = bytes(128)
if 'prefix' in opts:
    prefix = (open(opts['prefix'], 'rb').read()[:128] + bytes(128))[:128]
check(rec[:128] == prefix, 'prefix')
check(rec[128:132] == magic, 'magic')
check(u32(132) == (k << 16) | (78 + 5 * k + (2 if aes else 0)), 'words')
check(u32(136) == flags, 'flags')
check(rec[140:396] == n.to_bytes(256, 'big'), 'N')
check(rec[396:416] == ((1 << 2180) // n).to_bytes(20, 'big'), 'Np')
off = 416
if 'versions' in opts:
    cur, minimum = (int(v, 0) for v in opts['versions'].split(','))
    check(u32(off) == cur and u32(off + 4) == minimum, 'versions')
    off += 8
nonce = None
if aes:
    nonce = rec[off:off + 8]
    off += 8
secondary_hash, secondary_storage = bytes(16), 0
if 'secondary' in opts:
    h, s = opts['secondary'].split(',')
    secondary_hash, secondary_storage = bytes.fromhex(h), int(s, 0)
check(rec[off:off + 16] == secondary_hash, 'secondary hash')
off += 16
signature_at = off + 20 * k
check(len(rec) == signature_at + 260 + 8 * k, 'length')
for i, comp in enumerate(comps):
    data = open(comp[0], 'rb').read()
    load, storage = int(comp[1], 0), int(comp[2], 0)
    if aes:
        counter = nonce + struct.pack('<I', load) + bytes(4)
        enc = Cipher(algorithms.AES(aes), modes.CTR(counter)).encryptor()
        data = enc.update(data) + enc.finalize()
    if len(comp) > 3:
        check(open(comp[3], 'rb').read() == data, 'buffer %d' % i)
    entry = off + 20 * i
    check(rec[entry:entry + 16] == hashlib.sha256(data).digest()[:16], 'hash %d' % i)
    check(u32(entry + 16) == load, 'load %d' % i)
    sizes = signature_at + 260 + 8 * i
    check(u32(sizes) == storage, 'storage %d' % i)
    check(u32(sizes + 4) == len(data) // 4, 'size %d' % i)
check(u32(signature_at + 256) == secondary_storage, 'secondary storage')
try:
    pub.verify(rec[signature_at:signature_at + 256][::-1], rec[:signature_at],
               padding.PKCS1v15(), hashes.SHA256())
except InvalidSignature:
    errors.append('signature')
print('OK' if not errors else 'FAIL ' + ','.join(errors))
)PY";

}  // namespace

// Passes "params", so the result is 552 hex digits: N then Np, both big-endian.
std::string PythonKeyParamsHex(const std::string& keyPath, const std::string& pass) {
    return Python(kKeyParamsScript, {keyPath, pass, "params"});
}

// Any third argument other than "params" selects the digest, so the result is 32 hex digits.
std::string PythonKeyHashHex(const std::string& keyPath, const std::string& pass) {
    return Python(kKeyParamsScript, {keyPath, pass, "hash"});
}

// The script reads every argument after the fourth by name, so options and components may mix;
// components keep their order, which sets their entry index.
std::string CheckRecord(const ExpectedRecord& expected) {
    std::vector<std::string> args{expected.recordPath, expected.keyPath, expected.pass,
                                  expected.magic};
    args.insert(args.end(), expected.options.begin(), expected.options.end());
    for (const auto& c : expected.components) {
        // Addresses are written in decimal; the script reads them with int(v, 0), which accepts
        // them since std::to_string never adds leading zeros.
        std::string arg = "comp=" + c.path + "," + std::to_string(c.loadAddress) + "," +
                          std::to_string(c.storageAddress);
        // An empty after leaves three fields, so the script skips the buffer comparison for this
        // component.
        if (!c.after.empty()) {
            arg += "," + c.after;
        }
        args.push_back(arg);
    }
    return Python(kCheckRecordScript, args);
}

}  // namespace signing_test
