/*
 * Supports the VRL tests: maps a key-pair letter to a PEM fixture, reads hex-text key files
 * through Python, and checks signed records with an embedded script. An ExpectedVrl is built with
 * Expect, its record is written by CheckVrlBytes, and one or more go to CheckVrls, which joins
 * each record's arguments with '--' into one Python run and splits the output back into one line
 * per record. The script derives the layout from the prefix length P: P + 352 bytes, eleven header
 * words at P, digest at P + 44, Np at P + 76, and the reversed signature at P + 96 covering all
 * before it.
 */
#include "Vrl480TestUtil.h"

#include "SigningTestUtil.h"

namespace vrl480_test {

std::string HexKey(const std::string& name) { return kavru_test::Fixture("hexkeys/" + name); }

// Any letter other than 'a' selects key0 with its pass phrase.
PemKey PemOf(char pair) {
    if (pair == 'a') {
        return {signing_test::KeyFile("plain2048.pem"), ""};
    }
    return {signing_test::KeyPath(0), signing_test::KeyPass(0)};
}

// Joins every \xNN pair of the file in order and lowercases it, so the result compares directly
// with Hex output.
std::string PythonKeyFileHex(const std::string& path) {
    return signing_test::Python(
        "import sys, re\n"
        "print(''.join(re.findall(r'\\\\x([0-9a-fA-F]{2})', open(sys.argv[1]).read())).lower())\n",
        {path});
}

namespace {

// Arguments per record follow CheckVrls: record, hashed bytes, PEM, pass phrase, five numbers,
// then options; an option without '=' gets an empty value, so "zerokey" works. Unlike
// SigningTestUtil's script, Np is little-endian here. Example: P = 128 expects 480 bytes and 32 +
// 24 + 64 = 120 header words.
const char kCheckVrlScript[] = R"PY(
import sys, struct, hashlib, re
from cryptography.hazmat.primitives import serialization, hashes
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.exceptions import InvalidSignature

# One group of arguments a record, groups separated by '--'; one line a record.
def check_record(argv):
    rec = open(argv[0], 'rb').read()
    data = open(argv[1], 'rb').read()
    key = serialization.load_pem_private_key(open(argv[2], 'rb').read(),
                                             argv[3].encode() if argv[3] else None)
    cur, minimum, word6, offset, flag = (int(v, 0) for v in argv[4:9])
    opts = dict((a.split('=', 1) + [''])[:2] for a in argv[9:])
    P = int(opts.get('prefix', '128'))
    scheme = opts.get('scheme', 'pkcs1')
    errors = []
    def check(ok, what):
        if not ok:
            errors.append(what)

    check(len(rec) == P + 352, 'length')
    prefix = bytes(P)
    if 'headerkey' in opts:
        text = open(opts['headerkey']).read()
        kb = bytes.fromhex(''.join(re.findall(r'\\x([0-9a-fA-F]{2})', text)))[:128]
        prefix = b''.join(kb[i:i + 4][::-1] for i in range(0, 128, 4)) + bytes(P - 128)
    check(rec[:P] == prefix, 'prefix')
    padded = data + b'\xff' * (-len(data) % 4)
    words = (P // 4 + 24 if P else 24) + 64
    fields = struct.unpack_from('<11I', rec, P)
    want = (0xE59FF052, words, cur, minimum, 0, 0, word6, 1, offset, len(padded) // 4, flag)
    names = ('magic', 'word count', 'current', 'minimum', 'zero 4', 'zero 5', 'word6', 'one',
             'offset', 'hashed words', 'flag')
    for got, exp, name in zip(fields, want, names):
        check(got == exp, name)
    check(rec[P + 44:P + 76] == hashlib.sha256(padded).digest(), 'digest')
    pub = key.public_key()
    n = pub.public_numbers().n
    np = bytes(20) if 'zerokey' in opts else ((1 << 2180) // n).to_bytes(20, 'little')
    check(rec[P + 76:P + 96] == np, 'Np')
    sig = rec[P + 96:P + 352]
    if 'zerokey' in opts:
        check(sig == bytes(256), 'signature')
    else:
        pad = padding.PKCS1v15() if scheme == 'pkcs1' else padding.PSS(padding.MGF1(hashes.SHA256()), 20)
        try:
            pub.verify(sig[::-1], rec[:P + 96], pad, hashes.SHA256())
        except InvalidSignature:
            errors.append('signature')
    return 'OK' if not errors else 'FAIL ' + ','.join(errors)

group = []
for arg in sys.argv[1:] + ['--']:
    if arg == '--':
        print(check_record(group))
        group = []
    else:
        group.append(arg)
)PY";

}  // namespace

ExpectedVrl Expect(const std::string& hashed, char keyPair, uint32_t currentVersion,
                   uint32_t minimumVersion, uint32_t word6, uint32_t offset, uint32_t flag) {
    ExpectedVrl e;
    e.hashed = hashed;
    e.keyPair = keyPair;
    e.currentVersion = currentVersion;
    e.minimumVersion = minimumVersion;
    e.word6 = word6;
    e.offset = offset;
    e.flag = flag;
    return e;
}

std::vector<std::string> CheckVrls(const std::vector<ExpectedVrl>& expected) {
    std::vector<std::string> args;
    for (const ExpectedVrl& e : expected) {
        // The separator goes only between groups; the script appends a final '--' itself to flush
        // the last group.
        if (!args.empty()) {
            args.push_back("--");
        }
        const PemKey pem = PemOf(e.keyPair);
        args.insert(args.end(), {e.recordPath, e.hashed, pem.path, pem.pass, std::to_string(e.currentVersion),
                                 std::to_string(e.minimumVersion), std::to_string(e.word6),
                                 std::to_string(e.offset), std::to_string(e.flag)});
        args.insert(args.end(), e.options.begin(), e.options.end());
    }
    std::vector<std::string> results;
    // Python() stripped the final newline, so one is added back for the loop below to capture the
    // last line.
    std::string out = signing_test::Python(kCheckVrlScript, args) + "\n";
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        results.push_back(out.substr(at, end - at));
    }
    // If the script printed fewer lines, for example after failing, the missing results read "no
    // result"; extra lines are dropped.
    results.resize(expected.size(), "no result");
    return results;
}

// resize in CheckVrls guarantees one element for one expectation, so front() always has a result.
std::string CheckVrl(const ExpectedVrl& e) { return CheckVrls({e}).front(); }

std::string CheckVrlBytes(const Bytes& record, const std::string& path, ExpectedVrl expected) {
    // The record is written to path first because the script reads it from disk.
    kavru_test::WriteBytes(path, record);
    expected.recordPath = path;
    return CheckVrl(expected);
}

}  // namespace vrl480_test
