#!/usr/bin/python3
"""Generates the Grendavale (GRDVLA0) example input set of kavru-stitcher.

Everything in examples/grendavale/ except this script is written by it:
platform XML, SPCT XML, OS XMLs, configuration files, component binaries,
OS images, the eight RSA test keys and MANIFEST.txt.

    generate.py                  write every file; keep existing keys
    generate.py --force          also make eight new keys
    generate.py --split-ifwi IFWI [--out DIR]
                                 cut a signed IFWI that kavru-stitcher built from
                                 config-ifwi.txt into the pre-signed component files
                                 that config-presigned.txt names

Every file but the keys comes out byte for byte the same on each run: component
contents are a SHA-256 counter stream over a fixed seed. Keys are random, so
they are made only when missing (or with --force) and checked otherwise.

Runs with Debian's /usr/bin/python3; the keys need python3-cryptography.
"""

import argparse
import hashlib
import struct
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent          # examples/grendavale
ROOT = HERE.parent.parent                        # repository root
# kavru-stitcher resolves the relative paths of a GRDVLA0 configuration against
# its working directory, so the configurations name every file from the root.
REL = "examples/grendavale"
OUT_REL = "examples/out"
PRESIGNED_REL = OUT_REL + "/presigned"

SEED = b"kavru-stitcher grendavale example set, seed 1"

# Fixed sizes of the signed image.
VRL1 = 728                    # VRL of one component
VRL2 = 756                    # VRL of the two-part applet FW1
FIP = 296                     # FIP header and the zero runs between pieces
UMIP_SIZE = 0x10000
SMIP_ND_SIZE = 4096
SMIP_D_SIZE = 0xE800
SCU_REGION = 102400
MQV_REGION = 0x20000
TOKEN_REGION = 4096
FW00_REGION = 0x10000
SPCT_SIZE = 11048
ROM_PATCH_AT = 0x3CFC00
IMAGE_END = 0x400000
FUPH_SIZE = 144
DATA_LIMIT = 4096             # rComp and mQV HOB data


# ---------------------------------------------------------------- helpers

def stream(label, n):
    """n deterministic pseudo-random bytes for `label`."""
    out = bytearray()
    counter = 0
    while len(out) < n:
        out += hashlib.sha256(SEED + b"/" + label.encode() + struct.pack("<I", counter)).digest()
        counter += 1
    return bytes(out[:n])


def arb_trailer(min_version, cur_version, os_id=0):
    """The 64-byte "$ARB" version trailer a component file may end with."""
    return b"$ARB" + struct.pack("<III", min_version, cur_version, os_id) + bytes(48)


def roundup16(n):
    return (n + 15) & ~15


def xor8(data):
    x = 0
    for b in data:
        x ^= b
    return x


def write_if_changed(path, data):
    """Writes `data` (bytes or text) unless the file already holds exactly it."""
    if isinstance(data, str):
        data = data.encode()
    path.parent.mkdir(parents=True, exist_ok=True)
    if path.exists() and path.read_bytes() == data:
        return
    path.write_bytes(data)


def hexstr(data):
    return data.hex().upper()


def u32(value):
    return "%08X" % value


def u16(value):
    return "%04X" % value


# ---------------------------------------------------------------- keys

# Keys 3 to 7 share one pass phrase: the tool opens all five with the SMIP device
# pass phrase to put their public-key hashes into the SMIP device header.
KEY_PASSPHRASES = [
    "grendavale-example-key0",
    "grendavale-example-key1",
    "grendavale-example-key2",
    "grendavale-example-keys3to7",
    "grendavale-example-keys3to7",
    "grendavale-example-keys3to7",
    "grendavale-example-keys3to7",
    "grendavale-example-keys3to7",
]


# The SMIP device piece must be signed with one of keys 3 to 7, whose pass phrase
# then opens all five for the key hashes.
assert len(set(KEY_PASSPHRASES[3:])) == 1


def key_path(n):
    return HERE / "keys" / ("key%d.pem" % n)


def make_keys(force):
    try:
        from cryptography.hazmat.primitives import serialization
        from cryptography.hazmat.primitives.asymmetric import rsa
    except ImportError:
        sys.exit("generate.py: the keys need python3-cryptography (apt-get install python3-cryptography)")
    for n, phrase in enumerate(KEY_PASSPHRASES):
        path = key_path(n)
        if path.exists() and not force:
            try:
                key = serialization.load_pem_private_key(path.read_bytes(), phrase.encode())
            except Exception as error:  # wrong pass phrase, damaged file
                sys.exit("generate.py: %s does not open with its pass phrase (%s); "
                         "run with --force to make new keys" % (path, error))
            if not isinstance(key, rsa.RSAPrivateKey) or key.key_size != 2048:
                sys.exit("generate.py: %s is not a 2048-bit RSA key; run with --force" % path)
            continue
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        # Traditional PEM with AES-256-CBC: the form every OpenSSL since 0.9.8 reads.
        pem = key.private_bytes(serialization.Encoding.PEM,
                                serialization.PrivateFormat.TraditionalOpenSSL,
                                serialization.BestAvailableEncryption(phrase.encode()))
        if b"DEK-Info: AES-256-CBC" not in pem:
            sys.exit("generate.py: unexpected PEM encryption for %s" % path)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(pem)
        print("generate.py: made new test key %s" % path.relative_to(ROOT))


KEYS_README = """\
TEST KEYS - FOR THE KAVRU-STITCHER EXAMPLES ONLY
================================================

key0.pem to key7.pem are 2048-bit RSA private keys made at random by
examples/grendavale/generate.py for the Grendavale example input set.
Their pass phrases are written in plain text in the example configuration
files and in generate.py, so they protect nothing.

Never sign a real product with them, never enrol their hashes in a real
device, and never copy them into a build pipeline.

Pass phrases:
{phrases}

Keys 3 to 7 share one pass phrase because kavru-stitcher opens all five with
the SMIP device pass phrase when it writes their public-key hashes into the
SMIP device header.

Make new keys with:  /usr/bin/python3 examples/grendavale/generate.py --force
"""


# ---------------------------------------------------------------- components

# name: (file under REL, size without trailer, trailer (min, cur, osId) or None)
COMPONENTS = {
    "scu":               ("components/scu.bin",            24576, (2, 3, 0)),
    "oemhooks":          ("components/oemhooks.bin",        3072, None),
    "qv":                ("components/qv.bin",             40000, (1, 4, 0)),
    "mqv":               ("components/mqv.bin",            40001, (1, 2, 0)),
    "ombrelToken":       ("components/ombrel-token.bin",    1536, (1, 1, 0)),
    "ombrelFw0":         ("components/ombrel-fw00.bin",    20000, None),
    "videoEncoder":      ("components/video-encoder.bin",  16384, (3, 5, 0)),
    "videoDecoder":      ("components/video-decoder.bin",  20480, None),
    "spat":              ("components/spat.bin",             296, (1, 1, 0)),
    "ombrelFW1Resident": ("components/ombrel-fw01-resident.bin", 12000, (1, 1, 0)),
    "ombrelFW1iCache":   ("components/ombrel-fw01-icache.bin",    8004, None),
    "ombrelFW2":         ("components/ombrel-fw02.bin",     5001, None),
    "ombrelFW3":         ("components/ombrel-fw03.bin",     4392, (1, 1, 0)),
    "ombrelFW4":         ("components/ombrel-fw04.bin",     3000, None),
    "ombrelFW5":         ("components/ombrel-fw05.bin",     7777, (1, 2, 0)),
    "ombrelFW6":         ("components/ombrel-fw06.bin",     2048, None),
    "ombrelFW7":         ("components/ombrel-fw07.bin",     6500, None),
    "ombrelFW8":         ("components/ombrel-fw08.bin",     1000, (1, 1, 0)),
    "ombrelFW9":         ("components/ombrel-fw09.bin",     9999, None),
    "ombrelFW10":        ("components/ombrel-fw10.bin",     4444, None),
    "dnx":               ("components/dnx.bin",            30001, (1, 1, 0)),
    "romPatch":          ("components/rom-patch.bin",      32768, (4, 7, 0)),
    "romPatchParameter": ("components/rom-patch-params.bin",  24, None),
    "rcompDataFile":     ("components/rcomp.bin",           1030, None),
    "mqvHOBDataFile":    ("components/mqv-hob.bin",         2048, None),
}

APPLETS = ["ombrelFW%d" % n for n in range(2, 11)]

# Bytes 256 and 257 of a video firmware are its two version numbers.
VIDEO_VERSIONS = {"videoEncoder": (2, 5), "videoDecoder": (3, 1)}

# SPAT table in its production form: the 296-byte frame, key index 7, no
# device binding, and a few policy words.
SPAT_KEY_INDEX = 7


def spat_table():
    t = bytearray(296)
    t[0:4] = b"SPAT"
    struct.pack_into("<HHHHI", t, 4, 1, 1, 1, 1, 74)
    struct.pack_into("<I", t, 20, SPAT_KEY_INDEX)
    struct.pack_into("<IIII", t, 44, 0x00000001, 0x0000000F, 0x00010000, 0xA5A50000)
    t[16] = xor8(t)   # byte 16 makes the 296 bytes XOR to zero
    return bytes(t)


def rom_patch_parameters():
    # "RVOM", two override entries (address, value), "RVOE".
    return b"RVOM" + struct.pack("<IIII", 0xFFFE0010, 0x00000001, 0xFFFE0024, 0x0000C350) + b"RVOE"


def component_body(name, size):
    path = COMPONENTS[name][0]
    if name == "spat":
        return spat_table()
    if name == "romPatchParameter":
        return rom_patch_parameters()
    tag = ("KAVRU EXAMPLE %s " % name).encode()
    body = bytearray(tag + stream(name, size - len(tag)))
    if name in VIDEO_VERSIONS:
        body[256], body[257] = VIDEO_VERSIONS[name]
    assert len(body) == size, path
    return bytes(body)


def make_components():
    files = {}
    for name, (path, size, trailer) in COMPONENTS.items():
        data = component_body(name, size)
        if trailer is not None:
            data += arb_trailer(*trailer)
        write_if_changed(HERE / path, data)
        files[name] = data
    check_component_limits()
    return files


def check_component_limits():
    size = {name: spec[1] for name, spec in COMPONENTS.items()}
    assert size["scu"] <= SCU_REGION
    assert size["mqv"] <= MQV_REGION
    assert size["ombrelToken"] <= TOKEN_REGION
    assert size["ombrelFw0"] <= FW00_REGION
    assert size["videoEncoder"] >= 258 and size["videoDecoder"] >= 258
    assert size["rcompDataFile"] <= DATA_LIMIT and size["mqvHOBDataFile"] <= DATA_LIMIT
    # Whole pieces stay 32-bit aligned, so the image checksum also works without a ROM patch.
    for name in ("videoEncoder", "videoDecoder", "spat"):
        assert size[name] % 4 == 0, name
    assert (size["oemhooks"] + size["qv"]) % 4 == 0


# ---------------------------------------------------------------- image layout

def ifwi_layout():
    """Pieces of the signed IFWI in file order: (name, offset, length, VRL magic or None).

    Zero runs that the stitcher writes between pieces are listed as "(zeros)".
    """
    size = {name: spec[1] for name, spec in COMPONENTS.items()}
    pieces = [("umip", UMIP_SIZE, None),
              ("smipNonDevice", VRL1 + SMIP_ND_SIZE, "MIPN"), ("(zeros)", FIP, None),
              ("smipDevice", VRL1 + SMIP_D_SIZE, "MIPD"), ("(zeros)", FIP, None),
              ("scu", VRL1 + FIP + max(size["scu"], SCU_REGION), "SCuC"),
              ("qv", VRL1 + FIP + size["oemhooks"] + size["qv"], "QVFW"),
              ("mqv", VRL1 + FIP + max(size["mqv"], MQV_REGION), "$mQV"),
              ("ombrelToken", VRL1 + max(size["ombrelToken"], TOKEN_REGION), "$OMT"), ("(zeros)", FIP, None),
              ("ombrelFw0", VRL1 + max(size["ombrelFw0"], FW00_REGION), "OM00"), ("(zeros)", FIP, None),
              ("videoEncoder", VRL1 + FIP + size["videoEncoder"], "$VEC"),
              ("videoDecoder", VRL1 + FIP + size["videoDecoder"], "$VED"),
              ("spat", VRL1 + size["spat"], "SPAT")]
    pieces += [("spct%d" % n, VRL1 + SPCT_SIZE, "SPCT") for n in range(9)]
    pieces.append(("ombrelFW1", roundup16(size["ombrelFW1Resident"] + size["ombrelFW1iCache"] + VRL2), "OM01"))
    for n, name in enumerate(APPLETS, start=2):
        pieces.append((name, roundup16(size[name] + VRL1), "OM%02d" % min(n, 9)))   # FW10 carries "OM09"
    out = []
    offset = 0
    for name, length, magic in pieces:
        out.append((name, offset, length, magic))
        offset += length
    assert out[1][1] == 0x10000 and out[3][1] == 0x11400 and out[5][1] == 0x20000
    assert offset <= ROM_PATCH_AT, "pieces reach past the ROM patch region"
    out.append(("(zeros)", offset, ROM_PATCH_AT - offset, None))
    out.append(("romPatch", ROM_PATCH_AT, IMAGE_END - ROM_PATCH_AT, "RPCH"))
    out.append(("FUPH", IMAGE_END, FUPH_SIZE, None))
    rom_piece = VRL1 + FIP + size["romPatch"] + size["romPatchParameter"]
    assert rom_piece <= IMAGE_END - ROM_PATCH_AT, "ROM patch piece does not fit before 4 MiB"
    return out


def piece_offset(name):
    return next(p[1] for p in ifwi_layout() if p[0] == name)


# ---------------------------------------------------------------- signing parameters

# Key index and load address per configuration prefix. Storage addresses are where
# the signed bytes lie in the image (the piece's offset plus its VRL).
SIGNING = [
    ("smipNonDevice", 1, 0xFF100000),
    ("smipDevice",    3, 0xFF101000),
    ("scu",           2, 0xFF200000),
    ("qv",            4, 0x00100000),
    ("mqv",           4, 0x00140000),
    ("ombrelToken",   5, 0xFFE00000),
    ("ombrelFw0",     5, 0xFFE01000),
    ("videoEncoder",  6, 0x00800000),
    ("videoDecoder",  6, 0x00900000),
    ("spat",          SPAT_KEY_INDEX, 0xFFE20000),
] + [("spct%d" % n, 7, 0xFFE21000 + n * 0x3000) for n in range(9)]
assert dict((p, k) for p, k, _ in SIGNING)["smipDevice"] >= 3
APPLET_KEY = 1
APPLET_LOAD = {name: 0xFFF10000 + (n - 2) * 0x10000 for n, name in enumerate(APPLETS, start=2)}
FW1_RESIDENT_LOAD = 0xFFF00000
FW1_ICACHE_LOAD = 0x00200000
ROM_PATCH_KEY, ROM_PATCH_LOAD = 2, 0xFFFF0000
DNX_KEY, DNX_LOAD, DNX_TYPE = 0, 0x00400000, "DXXM"
OS_LOAD, OS_STORAGE = 0x01100000, 0x00000200


def params_block(prefix, key_index, load, storage):
    return ["%sKeyIndex=%d" % (prefix, key_index),
            "%sLoadAddress=0x%08X" % (prefix, load),
            "%sStorageAddress=0x%08X" % (prefix, storage),
            "%sPassphrase=%s" % (prefix, KEY_PASSPHRASES[key_index])]


def key_lines():
    return ["Key%d=%s/keys/key%d.pem" % (n, REL, n) for n in range(8)]


def comp(name):
    return "%s=%s/%s" % (name, REL, COMPONENTS[name][0])


# ---------------------------------------------------------------- configuration files

HEADER = """\
' Grendavale (GRDVLA0) example: {what}
' Written by examples/grendavale/generate.py: change the script, not this file.
' Relative paths are taken from the directory kavru-stitcher runs in, so run it
' from the one that holds examples/ (the repository root, with build/ before
' the command, or where the installed examples were copied):
'   {command}
"""


def config_text(what, command, lines):
    return HEADER.format(what=what, command=command) + "\n".join(lines) + "\n"


def ifwi_config(with_rom_patch):
    size = {name: spec[1] for name, spec in COMPONENTS.items()}
    name = "grendavale-ifwi.bin" if with_rom_patch else "grendavale-ifwi-no-rompatch.bin"
    cfg = "config-ifwi.txt" if with_rom_patch else "config-ifwi-no-rompatch.txt"
    lines = ["PlatformType=GRDVLA0", "ImageType=FWUSB",
             "platformXML=%s/platform.xml" % REL,
             "ImageName=%s/%s" % (OUT_REL, name), "",
             "' Data that the SMIP device header and the SPCT tables are built from",
             "spctXML=%s/spct.xml" % REL, comp("rcompDataFile"), comp("mqvHOBDataFile"), "",
             "' Components"]
    lines += [comp(n) for n in ("scu", "qv", "oemhooks", "mqv", "ombrelToken", "ombrelFw0",
                                "videoEncoder", "videoDecoder", "spat")]
    lines += ["", "' SPAT: 0 takes the spat file as it is; a non-zero value composes the debug",
              "' SPAT header from the key index, UserID and SerialNumber instead.",
              "SPAT_DEBUG=0", "SerialNumber=0123456789ABCDEF0011223344556677", "UserID=0x4B415652", "",
              "' Ombrel applets"]
    lines += [comp("ombrelFW1Resident"), comp("ombrelFW1iCache")] + [comp(n) for n in APPLETS]
    if with_rom_patch:
        lines += ["", "' ROM patch, placed at 0x3CFC00 at the end of the 4 MiB image",
                  comp("romPatch"), comp("romPatchParameter")]
    lines += ["", "' Signing keys (TEST KEYS, see keys/README.txt)"] + key_lines()
    lines += ["", "' Signing parameters: key index (0-7), load address, storage address, pass phrase"]
    for prefix, key_index, load in SIGNING:
        lines += params_block(prefix, key_index, load, piece_offset(prefix) + VRL1)
    fw1 = piece_offset("ombrelFW1") + VRL2
    lines += ["ombrelFW1ResidentLoadAddress=0x%08X" % FW1_RESIDENT_LOAD,
              "ombrelFW1ResidentStorageAddress=0x%08X" % fw1,
              "ombrelFW1Passphrase=%s" % KEY_PASSPHRASES[APPLET_KEY],
              "ombrelFW1KeyIndex=%d" % APPLET_KEY,
              "ombrelFW1iCacheLoadAddress=0x%08X" % FW1_ICACHE_LOAD,
              "ombrelFW1iCacheStorageAddress=0x%08X" % (fw1 + size["ombrelFW1Resident"])]
    for applet in APPLETS:
        lines += params_block(applet, APPLET_KEY, APPLET_LOAD[applet], piece_offset(applet) + VRL1)
    if with_rom_patch:
        lines += params_block("romPatch", ROM_PATCH_KEY, ROM_PATCH_LOAD, ROM_PATCH_AT + VRL1)
    what = "signed integrated firmware image (IFWI)" + ("" if with_rom_patch else " without a ROM patch")
    return cfg, config_text(what, "kavru-stitcher -c %s/%s" % (REL, cfg), lines)


PRESIGNED_KEYS = [
    ("signedSmipNonDevice", "smipNonDevice"), ("signedSmipDevice", "smipDevice"),
    ("signedScu", "scu"), ("signedQv", "qv"), ("signedMqv", "mqv"),
    ("signedOmbrelToken", "ombrelToken"), ("signedOmbrelFw0", "ombrelFw0"),
    ("signedVideoEncoder", "videoEncoder"), ("signedVideoDecoder", "videoDecoder"),
    ("signedSPAT", "spat"),
] + [("signedSPCT%d" % n, "spct%d" % n) for n in range(9)] \
  + [("signedOmbrelFW%d" % n, "ombrelFW%d" % n) for n in range(1, 11)] \
  + [("signedRomPatch", "romPatch")]


def presigned_path(piece):
    return "%s/%s.bin" % (PRESIGNED_REL, piece)


def presigned_config():
    lines = ["PlatformType=GRDVLA0", "ImageType=FWUSB",
             "' The UMIP is still composed from the platform XML.",
             "platformXML=%s/platform.xml" % REL,
             "ImageName=%s/grendavale-ifwi-presigned.bin" % OUT_REL, "",
             "' Pre-signed pieces: each is its VRL and content as in the signed IFWI. They are",
             "' cut from examples/out/grendavale-ifwi.bin by:",
             "'   /usr/bin/python3 %s/generate.py --split-ifwi %s/grendavale-ifwi.bin" % (REL, OUT_REL)]
    lines += ["%s=%s" % (key, presigned_path(piece)) for key, piece in PRESIGNED_KEYS]
    return config_text("IFWI from pre-signed components (option -G)",
                       "kavru-stitcher -c %s/config-presigned.txt -G" % REL, lines)


def os_config(signed):
    xml = "os-signed.xml" if signed else "os.xml"
    out = "grendavale-os-signed.bin" if signed else "grendavale-os.bin"
    cfg = "config-os-signed.txt" if signed else "config-os.txt"
    lines = ["PlatformType=GRDVLA0", "ImageType=OSUSB",
             "' For an OS image the platformXML key names the OS XML.",
             "platformXML=%s/%s" % (REL, xml),
             "ImageName=%s/%s" % (OUT_REL, out), "",
             "' Images marked signed get a VRL made with key 0 and these parameters.",
             key_lines()[0],
             "osLoadAddress=0x%08X" % OS_LOAD,
             "osStorageAddress=0x%08X" % OS_STORAGE,
             "osPassphrase=%s" % KEY_PASSPHRASES[0]]
    what = "OS image" + (" with a signed kernel" if signed else "")
    return cfg, config_text(what, "kavru-stitcher -c %s/%s" % (REL, cfg), lines)


def dnx_config():
    lines = ["PlatformType=GRDVLA0", "ImageType=FWUSB",
             "platformXML=%s/platform.xml" % REL,
             "ImageName=%s/grendavale-dnx.bin" % OUT_REL, "",
             comp("dnx"), comp("ombrelToken"), comp("ombrelFw0"), ""]
    lines += key_lines() + [""]
    # Storage addresses: where the signed bytes lie in the bundle (DnX, token, FW00, CDPH).
    token_at = VRL1 + COMPONENTS["dnx"][1]
    fw00_at = token_at + VRL1 + max(COMPONENTS["ombrelToken"][1], TOKEN_REGION) + FIP
    lines += ["dnxType=%s" % DNX_TYPE] + params_block("dnx", DNX_KEY, DNX_LOAD, VRL1)
    signing = {prefix: (key_index, load) for prefix, key_index, load in SIGNING}
    lines += params_block("ombrelToken", *signing["ombrelToken"], token_at + VRL1)
    lines += params_block("ombrelFw0", *signing["ombrelFw0"], fw00_at + VRL1)
    return config_text("signed DnX bundle (option -H)",
                       "kavru-stitcher -c %s/config-dnx.txt -H" % REL, lines)


# ---------------------------------------------------------------- platform XML

class Template:
    """One header template: hdr_node elements streamed one after the other from offset 0.

    Multi-byte numbers of 2 and 4 bytes are written as numbers (stored little-endian);
    longer fields as byte strings in memory order. Counts 3 and 8 are avoided: they
    have conversions of their own.
    """

    def __init__(self, wrap):
        self.nodes = []          # (comment or None, name, byte count, text)
        self.offset = 0
        self.wrap = wrap         # whether long texts may be split over lines

    def magic(self, name, text):
        assert self.offset == 0 and len(text) == 4
        self._add(name, 4, text)

    def ascii(self, name, text):
        self._add(name, 4, text)

    def number(self, name, count, value):
        assert count in (1, 2, 4)
        self._add(name, count, "%0*X" % (2 * count, value))

    def data(self, name, raw):
        assert len(raw) not in (3, 8)
        self._add(name, len(raw), hexstr(raw))

    def rows(self, name, raw):
        """`raw` as 16-byte nodes, one per line."""
        for i in range(0, len(raw), 16):
            self.data("%s %d" % (name, i // 16), raw[i:i + 16])

    def comment(self, text):
        self.nodes.append((text, None, None, None))

    def _add(self, name, count, text):
        self.nodes.append((None, "%s @0x%04X" % (name, self.offset), count, text))
        self.offset += count

    def xml(self, indent):
        out = []
        for comment, name, count, text in self.nodes:
            if comment is not None:
                out.append("%s<!-- %s -->" % (indent, comment))
                continue
            if self.wrap and len(text) > 64:
                rows = [text[i:i + 64] for i in range(0, len(text), 64)]
                body = "\n" + "".join("%s  %s\n" % (indent, r) for r in rows) + indent
            else:
                body = text
            out.append('%s<hdr_node name="%s" byte_cnt="%d">%s</hdr_node>' % (indent, name, count, body))
        return "\n".join(out)


def umip_template():
    # Header list 1: no line-feed clean-up, so every text stays on one line.
    t = Template(wrap=False)
    t.comment("0x0000: header; the tool writes the block checksum at 0x0007")
    t.magic("magic", "UMIP")
    t.number("minor revision", 1, 1)
    t.number("major revision", 1, 1)
    t.number("reserved", 1, 0)
    t.number("block checksum", 1, 0)
    t.comment("0x0008: 126 sector checksums (one byte every 4 bytes), written by the tool")
    for k in range(0, 126, 6):
        t.data("sector checksums %d-%d" % (k, k + 5), bytes(24))
    t.comment("0x0200: profile")
    t.number("UMIP size", 4, UMIP_SIZE)
    t.number("first summed byte", 4, 0x400)
    t.number("sector count", 2, 126)
    t.number("reserved", 2, 0)
    t.number("flash size", 4, IMAGE_END)
    t.comment("0x0210: boot configuration table")
    t.rows("boot configuration", stream("umip boot configuration", 496))
    t.comment("0x0400: first two checksummed sectors: platform data")
    t.rows("platform data", stream("umip platform data", 1024))
    assert t.offset == 2048 <= UMIP_SIZE
    return t


def smip_frame(magic, block_size):
    """The opening 24 bytes both SMIP headers share; the tool rewrites the numbers."""
    t = Template(wrap=True)
    t.comment("0x0000: frame; the tool writes 1, 1, 1, 1, the length and the block checksum at 0x0010")
    t.magic("magic", magic)
    for n in range(4):
        t.number("revision %d" % n, 2, 1)
    t.number("length in dwords", 4, block_size // 4)
    t.number("block checksum", 1, 0)
    t.data("reserved", bytes(7))
    return t


def smip_non_device_template():
    t = smip_frame("$SMN", SMIP_ND_SIZE)
    t.comment("0x0018: key index of each signed component, low byte set by the tool (0xFF: none)")
    for n in range(27):
        t.number("key index slot %d" % n, 4, 0xFF)
    t.comment("0x0084: boot policy")
    t.number("secure boot", 4, 1)
    t.number("debug policy", 4, 0)
    t.number("boot media order", 4, 3)
    t.number("watchdog seconds", 4, 10)
    t.data("reserved", bytes(108))
    assert t.offset == 256 <= SMIP_ND_SIZE
    return t


def smip_device_template():
    t = smip_frame("$FIP", SMIP_D_SIZE)
    t.comment("0x0018: versions, component checksums and applet sizes, written by the tool")
    t.data("component table", bytes(280))
    t.comment("0x0130: device configuration")
    t.number("memory channels", 4, 2)
    t.number("memory size MiB", 4, 2048)
    t.number("display pipes", 4, 2)
    t.number("thermal limit", 4, 95)
    t.data("reserved", bytes(448))
    t.comment("0x0300: extended firmware information")
    t.ascii("extended magic", "$FIP")
    t.number("entry count", 2, 2)
    t.number("reserved", 2, 0)
    ext = stream("smip device extended entries", 32)
    t.data("entry 0", ext[:16])
    t.data("entry 1", ext[16:])
    # Key hashes follow at 0x7B0 and the rComp and mQV HOB data at 0x800.
    assert t.offset == 0x328 and t.offset <= 0x7B0
    return t


def platform_xml():
    parts = ['<?xml version="1.0" encoding="UTF-8"?>',
             "<!-- Grendavale A0 platform description for the kavru-stitcher examples.",
             "     Written by examples/grendavale/generate.py.",
             "     header[1]: UMIP, header[2]: SMIP non-device header, header[3]: SMIP device header.",
             "     byte_cnt 1, 2 and 4 hold numbers (stored little-endian); other counts hold bytes",
             "     in memory order; the first node of each header is its four-character magic. -->",
             '<platform PlatformName="grendavale" Step="A0">']
    for title, template in (("UMIP, 0x10000 bytes", umip_template()),
                            ("SMIP non-device header, 4096 bytes", smip_non_device_template()),
                            ("SMIP device header, 0xE800 bytes", smip_device_template())):
        parts += ["  <!-- %s; template %d bytes -->" % (title, template.offset),
                  "  <header>", template.xml("    "), "  </header>"]
    parts.append("</platform>")
    return "\n".join(parts) + "\n"


def spct_table(n):
    t = Template(wrap=False)
    entries = 6 + 2 * n
    t.magic("magic", "SPCT")
    t.number("version", 2, 1)
    t.number("table", 2, n)
    t.number("table size", 4, SPCT_SIZE)
    t.number("entry count", 4, entries)
    raw = stream("spct %d" % n, entries * 4)
    for e in range(entries):
        t.number("policy %d id" % e, 4, 0x1000 * (n + 1) + e)
        t.number("policy %d value" % e, 4, struct.unpack_from("<I", raw, 4 * e)[0])
    assert t.offset <= SPCT_SIZE
    return t


def spct_xml():
    parts = ['<?xml version="1.0" encoding="UTF-8"?>',
             "<!-- Grendavale A0 SPCT policy tables 0 to 8 (header[1] to header[9]) for the",
             "     kavru-stitcher examples. Written by examples/grendavale/generate.py.",
             "     Each table is zero-filled to 11048 bytes by the tool. -->",
             '<platform PlatformName="grendavale" Step="A0">']
    for n in range(9):
        t = spct_table(n)
        parts += ["  <!-- SPCT %d; %d bytes -->" % (n, t.offset), "  <header>", t.xml("    "), "  </header>"]
    parts.append("</platform>")
    return "\n".join(parts) + "\n"


# ---------------------------------------------------------------- OS images

# name: (file under REL, size without trailer, trailer or None)
OS_IMAGES = [
    ("kernel", "os/kernel.bin", 20001, (1, 2, 12)),
    ("initrd", "os/initrd.bin", 16384, None),
    ("rootfs", "os/rootfs.bin", 30000, None),
]
OS_SIGNATURE = struct.unpack("<I", b"$OS$")[0]


def make_os_images():
    for name, path, size, trailer in OS_IMAGES:
        tag = ("KAVRU EXAMPLE OS %s " % name).encode()
        data = tag + stream("os " + name, size - len(tag))
        if trailer is not None:
            data += arb_trailer(*trailer)
        write_if_changed(HERE / path, data)


def os_xml(signed_kernel):
    blocks = []
    for name, _, size, _ in OS_IMAGES:
        extra = VRL1 if (signed_kernel and name == "kernel") else 0
        blocks.append((size + extra + 511) // 512)
    rootfs_start = 1 + blocks[0] + blocks[1]
    images = [
        # name, minor, major, signed, destination, handoff, attributes, partition
        ("kernel", 0, 1, 1 if signed_kernel else 0, 0x01100000, 0x01101000, 1, None),
        ("initrd", 0, 1, 0, 0x04000000, 0, 0, None),
        ("rootfs", 2, 1, 0, 0, 0, 0, (0x80, 0x83, rootfs_start)),
    ]
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           "<!-- Grendavale A0 OS image description for the kavru-stitcher examples.",
           "     Written by examples/grendavale/generate.py. All numbers are decimal; a",
           "     starting LBA of 0 places an image right after the one before it.",
           "     Block counts: %s. -->" % ", ".join("%s %d" % (i[0], b) for i, b in zip(images, blocks)),
           '<platform PlatformName="grendavale" Step="A0">',
           "  <osip_header>",
           "    <signature>%d</signature>" % OS_SIGNATURE,
           "    <velun_reserved>0</velun_reserved>",
           "    <header_minor_revision>0</header_minor_revision>",
           "    <header_major_revision>1</header_major_revision>"]
    paths = {name: path for name, path, _, _ in OS_IMAGES}
    for name, minor, major, signed, dest, handoff, attributes, partition in images:
        status, ptype, source = partition if partition else (0, 0, 0)
        out += ["    <os_image>",
                "      <!-- %s -->" % name,
                "      <minor_revision>%d</minor_revision>" % minor,
                "      <major_revision>%d</major_revision>" % major,
                "      <image_filepath>%s/%s</image_filepath>" % (REL, paths[name]),
                "      <is_image_signed>%d</is_image_signed>" % signed,
                "      <starting_LBA_in_512_byte_blocks>0</starting_LBA_in_512_byte_blocks>",
                "      <destination_pointer>%d</destination_pointer>" % dest,
                "      <handoff_pointer>%d</handoff_pointer>" % handoff,
                "      <image_attributes>%d</image_attributes>" % attributes,
                "      <velun_reserved>0</velun_reserved>",
                "      <is_partition>%d</is_partition>" % (1 if partition else 0),
                "      <partition_status>%d</partition_status>" % status,
                "      <partition_type>%d</partition_type>" % ptype,
                "      <source_pointer_usb>%d</source_pointer_usb>" % source,
                "    </os_image>"]
    out += ["  </osip_header>", "</platform>"]
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------- manifest

def manifest():
    lines = ["Grendavale example input set: what generate.py wrote.",
             "Sizes are in bytes; 'content' leaves out a 64-byte \"$ARB\" trailer.", "",
             "%-40s %8s %8s  %s" % ("file", "content", "trailer", "sha256")]
    paths = [(HERE / spec[0], spec[1], spec[2]) for spec in COMPONENTS.values()]
    paths += [(HERE / path, size, trailer) for _, path, size, trailer in OS_IMAGES]
    for path, size, trailer in paths:
        digest = hashlib.sha256(path.read_bytes()).hexdigest()
        arb = "min %d cur %d os %d" % trailer if trailer else "-"
        lines.append("%-40s %8d %8s  %s" % (path.relative_to(HERE), size, "yes" if trailer else "no", digest))
        if trailer:
            lines.append("%-40s %8s %8s  $ARB %s" % ("", "", "", arb))
    lines += ["", "Signed IFWI from config-ifwi.txt (offsets in hex, lengths in bytes):",
              "%-16s %10s %9s  %s" % ("piece", "offset", "length", "VRL magic")]
    for name, offset, length, magic in ifwi_layout():
        lines.append("%-16s %#10x %9d  %s" % (name, offset, length, magic or "-"))
    lines += ["", "The image is 0x400000 bytes and the 144-byte FUPH; without the ROM patch",
              "(config-ifwi-no-rompatch.txt) it ends after ombrelFW10, then the FUPH."]
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- pre-signed pieces

def split_ifwi(ifwi, out_dir):
    image = Path(ifwi).read_bytes()
    layout = ifwi_layout()
    expected = IMAGE_END + FUPH_SIZE
    if len(image) != expected:
        sys.exit("generate.py: %s has %d bytes, not the %d of the signed example IFWI "
                 "(was it built from config-ifwi.txt?)" % (ifwi, len(image), expected))
    out_dir.mkdir(parents=True, exist_ok=True)
    pieces = {name: (offset, length, magic) for name, offset, length, magic in layout}
    for key, piece in PRESIGNED_KEYS:
        offset, length, magic = pieces[piece]
        data = image[offset:offset + length]
        found = data[128:132]
        if found != magic.encode():
            sys.exit("generate.py: no VRL %r at %#x for %s (found %r): the image does not match "
                     "this example set" % (magic, offset, piece, found))
        (out_dir / (piece + ".bin")).write_bytes(data)
    print("generate.py: wrote %d pre-signed pieces to %s" % (len(PRESIGNED_KEYS), out_dir))


# ---------------------------------------------------------------- main

def generate(force_keys):
    make_keys(force_keys)
    write_if_changed(HERE / "keys" / "README.txt", KEYS_README.format(
        phrases="\n".join("  key%d.pem  %s" % (n, p) for n, p in enumerate(KEY_PASSPHRASES))))
    make_components()
    make_os_images()
    write_if_changed(HERE / "platform.xml", platform_xml())
    write_if_changed(HERE / "spct.xml", spct_xml())
    write_if_changed(HERE / "os.xml", os_xml(False))
    write_if_changed(HERE / "os-signed.xml", os_xml(True))
    for with_rom_patch in (True, False):
        name, text = ifwi_config(with_rom_patch)
        write_if_changed(HERE / name, text)
    write_if_changed(HERE / "config-presigned.txt", presigned_config())
    for signed in (False, True):
        name, text = os_config(signed)
        write_if_changed(HERE / name, text)
    write_if_changed(HERE / "config-dnx.txt", dnx_config())
    write_if_changed(HERE / "MANIFEST.txt", manifest())


def main():
    parser = argparse.ArgumentParser(description="Generates the Grendavale example input set.")
    parser.add_argument("--force", action="store_true", help="make new keys even when they exist")
    parser.add_argument("--split-ifwi", metavar="IFWI",
                        help="cut a signed example IFWI into the pre-signed component files")
    parser.add_argument("--out", metavar="DIR", default=str(ROOT / PRESIGNED_REL),
                        help="directory of the pre-signed files (default: %s)" % PRESIGNED_REL)
    args = parser.parse_args()
    if args.split_ifwi:
        split_ifwi(args.split_ifwi, Path(args.out))
    else:
        generate(args.force)


if __name__ == "__main__":
    main()
