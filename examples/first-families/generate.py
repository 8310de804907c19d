#!/usr/bin/python3
"""Generates the Tarnholm and Brackmoore example input sets of kavru-stitcher.

Everything in examples/first-families/ except this script is written by it:
the platform XMLs, the OS image description, the configuration files, the
component binaries, the OS image and the hexadecimal TEST key files.

    generate.py                  write every file
    generate.py --out DIR        write the set into DIR instead; its configurations
                                 still name files as examples/first-families/...,
                                 so DIR should end in that path

Every file comes out byte for byte the same on each run: component contents
are the SHA-256 counter stream of the Grendavale set's generator, and the key
files are the moduli and private exponents of the PEM test keys in
tests/fixtures/keys. Needs /usr/bin/python3 and python3-cryptography.
"""

import argparse
import hashlib
import importlib.util
import struct
import sys
from pathlib import Path

# Loading the helper modules must leave no __pycache__ in the example tree.
sys.dont_write_bytecode = True

HERE = Path(__file__).resolve().parent          # examples/first-families
ROOT = HERE.parent.parent                        # repository root
# The configurations name every file from the directory kavru-stitcher runs in.
REL = "examples/first-families"
OUT_REL = "examples/out"


def _load(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# The Grendavale generator's byte stream, trailer, header-template and writing
# helpers; its outputs do not depend on what is done here.
grendavale = _load("grendavale_generate", HERE.parent / "grendavale" / "generate.py")
stream, arb_trailer, write_if_changed = grendavale.stream, grendavale.arb_trailer, grendavale.write_if_changed
Template = grendavale.Template

TEST_KEYS = ROOT / "tests" / "fixtures" / "keys"

# Fixed offsets and slots of the images, as the test of this set also spells them.
VED_AT = 0x1A6000
PATCH_AT = 0x1D8000
ICACHE_SLOT = 378880
MIP_SIZE = 0x10000 + 0xFE00          # unsigned MIP: UMIP then SMIP
FIP_SIZE = 144
BRM_MIP, BRM_LOWER, BRM_UPPER = 0x20000, 128000, 0x28C00   # exact sizes with -G


# ---------------------------------------------------------------- components

# name: (file under the set, size without trailer, trailer (min, cur, osId) or None)
COMPONENTS = {
    # Tarnholm: the MIP and the lower and upper firmware fill the 0x20000- and
    # 0x40000-byte slots the FUPH names.
    "trh-mip":      ("tarnholm/signed-mip.bin",       0x20000, (1, 3, 0)),
    "trh-lower":    ("tarnholm/velun-signed-fw.bin",  128000,  None),
    "trh-upper":    ("tarnholm/qv-signed-fw.bin",     0x20C00, (2, 2, 0)),
    "trh-icache":   ("tarnholm/icache.bin",           300000,  (1, 1, 0)),
    "trh-extended": ("tarnholm/extended-fw.bin",      20000,   None),
    "trh-resident": ("tarnholm/resident.bin",         12288,   (1, 4, 0)),
    "trh-ved":      ("tarnholm/signed-ved.bin",       150000,  None),
    "trh-patch":    ("tarnholm/signed-rom-patch.bin", 0x10000, (3, 5, 0)),
    # Brackmoore: the three body parts have the exact sizes -G demands.
    "brm-mip":      ("brackmoore/signed-mip.bin",       BRM_MIP,   (1, 2, 0)),
    "brm-lower":    ("brackmoore/velun-signed-fw.bin",  BRM_LOWER, None),
    "brm-upper":    ("brackmoore/qv-signed-fw.bin",     BRM_UPPER, (1, 1, 0)),
    "brm-icache":   ("brackmoore/icache.bin",           250000,    None),
    "brm-extended": ("brackmoore/extended-fw.bin",      8192,      (2, 3, 0)),
    "brm-resident": ("brackmoore/resident.bin",         30000,     None),
    "brm-ved":      ("brackmoore/signed-ved.bin",       204800,    (1, 1, 0)),
    "brm-patch":    ("brackmoore/signed-rom-patch.bin", 0x28000,   None),
    "brm-bios":     ("brackmoore/signed-2nd-stage-bios.bin", 0x20000, (4, 4, 0)),
    # Upper firmware pieces for -A, shared by both families. The FIP header
    # takes version bytes from near the ends of the FTL and x86 images, so
    # those two have their full sizes.
    "hooks":        ("common/validation-hooks.bin", 3000,    (1, 2, 0)),
    "ftl":          ("common/vellora-ftl.bin",      0x8000,  None),
    "x86":          ("common/x86-fw-boot.bin",      0x19000, (6, 7, 0)),
    "kernel":       ("common/os-kernel.bin",        70001,   (1, 2, 0)),
}


def component_file(name):
    return COMPONENTS[name][0]


def make_components(out):
    for name, (path, size, trailer) in COMPONENTS.items():
        tag = ("KAVRU FIRST-FAMILIES EXAMPLE %s " % name).encode()
        data = tag + stream("first-families/" + name, size - len(tag))
        if trailer is not None:
            data += arb_trailer(*trailer)
        write_if_changed(out / path, data)


# ---------------------------------------------------------------- keys

# (key file, PEM test key, pass phrase): "Public Key0" to "Public Key4" come
# from key0.pem to key4.pem, the SoftFuse pair from key5.pem.
KEY_SOURCES = [("public-key%d.key" % n, "key%d.pem" % n, "test-pass-%d" % n) for n in range(5)]
SOFTFUSE_SOURCE = ("key5.pem", "test-pass-5")


def hex_groups(data):
    # The sign tool's "\xNN" form, 16 groups a line, most significant byte first.
    hexkeys = _load("make_hexkeys", ROOT / "tests" / "fixtures" / "hexkeys" / "make-hexkeys.py")
    return hexkeys.groups(data)


def key_numbers(pem, phrase):
    try:
        from cryptography.hazmat.primitives import serialization
    except ImportError:
        sys.exit("generate.py: the key files need python3-cryptography (apt-get install python3-cryptography)")
    key = serialization.load_pem_private_key((TEST_KEYS / pem).read_bytes(), phrase.encode())
    numbers = key.private_numbers()
    return numbers.public_numbers.n.to_bytes(256, "big"), numbers.d.to_bytes(256, "big")


KEYS_README = """\
TEST KEYS - FOR THE KAVRU-STITCHER EXAMPLES ONLY
================================================

Every file in this directory is a TEST key, written by
examples/first-families/generate.py from the PEM test keys of the project's
own tests (tests/fixtures/keys, whose pass phrases are public):

{listing}
Each holds 256 bytes, most significant first, as "\\xNN" groups, 16 a line.
Never sign a real product with them and never enrol them in a real device.
"""


def make_keys(out):
    listing = ""
    for name, pem, phrase in KEY_SOURCES:
        modulus, _ = key_numbers(pem, phrase)
        write_if_changed(out / "keys" / name, hex_groups(modulus))
        listing += "  %-22s modulus of %s\n" % (name, pem)
    modulus, private = key_numbers(*SOFTFUSE_SOURCE)
    write_if_changed(out / "keys" / "softfuse-public.key", hex_groups(modulus))
    write_if_changed(out / "keys" / "softfuse-private.key", hex_groups(private))
    listing += "  %-22s modulus of %s\n" % ("softfuse-public.key", SOFTFUSE_SOURCE[0])
    listing += "  %-22s private exponent of %s\n" % ("softfuse-private.key", SOFTFUSE_SOURCE[0])
    write_if_changed(out / "keys" / "README.txt", KEYS_README.format(listing=listing))


# ---------------------------------------------------------------- platform XMLs

def smip_template(family):
    """header[1]: the SMIP template, every node at its own hexadecimal offset.

    The tool writes the block checksum at 7, the security-firmware sizes at
    720 to 732 and the five public keys from 0x800 on; the four key-index
    bytes at 0x29C are read as decimal texts, so they stay single digits.
    """
    policy = stream("first-families/%s smip" % family, 64)
    nodes = [(0x000, 4, "SMIP", "magic"), (0x004, 1, "01", "minor revision"),
             (0x005, 1, "01", "major revision"), (0x006, 1, "00", "reserved"),
             (0x007, 1, "00", "block checksum")]
    nodes += [(0x010 + 16 * n, 16, policy[16 * n:16 * n + 16].hex().upper(), "device policy %d" % n)
              for n in range(4)]
    nodes += [(0x29C + n, 1, "0%d" % digit, "key index byte %d" % n) for n, digit in enumerate((1, 0, 0, 0))]
    lines = ['<hdr_node name="%s" byte_cnt="%d" offset="%04X">%s</hdr_node>' % (name, count, offset, text)
             for offset, count, text, name in nodes]
    return "\n".join("    " + line for line in lines), nodes[-1][0] + 1


def header_templates(family):
    """header[2] UMIP and header[3] upper-firmware FIP header, streamed from offset 0."""
    umip = Template(wrap=False)
    umip.magic("magic", "UMIP")
    umip.number("minor revision", 1, 1)
    umip.number("major revision", 1, 1)
    umip.number("reserved", 1, 0)
    umip.number("block checksum", 1, 0)
    # The tool writes the 126 sector checksums, one byte every 4 bytes from 8.
    for first in range(0, 126, 6):
        umip.data("sector checksums %d-%d" % (first, first + 5), bytes(24))
    umip.rows("boot configuration", stream("first-families/%s umip" % family, 96))
    assert umip.offset == 0x200 + 96
    fip = Template(wrap=False)
    fip.magic("magic", "$FIP")
    fip.number("revision", 2, 1)
    fip.number("entry count", 2, 9)
    return [("UMIP", umip), ("upper firmware FIP header", fip)]


def platform_xml(name, step, family):
    parts = ['<?xml version="1.0" encoding="UTF-8"?>',
             "<!-- %s platform description for the kavru-stitcher examples (identifier %s)." % (family, step),
             "     Written by examples/first-families/generate.py. The tool fills in",
             "     checksums, keys and sizes behind these templates. -->",
             '<platform PlatformName="%s" Step="%s">' % (name, step)]
    smip, smip_size = smip_template(family)
    parts += ["  <!-- SMIP; template %d bytes -->" % smip_size, "  <header>", smip, "  </header>"]
    for title, template in header_templates(family):
        parts += ["  <!-- %s; template %d bytes -->" % (title, template.offset),
                  "  <header>", template.xml("    "), "  </header>"]
    parts.append("</platform>")
    return "\n".join(parts) + "\n"


def os_xml():
    kernel = "%s/%s" % (REL, component_file("kernel"))
    fields = [("minor_revision", 0), ("major_revision", 1), ("image_filepath", kernel),
              ("is_image_signed", 0), ("starting_LBA_in_512_byte_blocks", 0),
              ("destination_pointer", 0x01100000), ("handoff_pointer", 0x01101000),
              ("image_attributes", 1), ("velun_reserved", 0), ("is_partition", 0),
              ("partition_status", 0), ("partition_type", 0), ("source_pointer_usb", 0)]
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             "<!-- One unsigned kernel for the OS image examples of both families.",
             "     Written by examples/first-families/generate.py; numbers are decimal. -->",
             '<platform PlatformName="corvane" Step="D0">', "  <osip_header>",
             "    <signature>%d</signature>" % struct.unpack("<I", b"$OS$")[0],
             "    <velun_reserved>0</velun_reserved>",
             "    <header_minor_revision>0</header_minor_revision>",
             "    <header_major_revision>1</header_major_revision>", "    <os_image>"]
    lines += ["      <%s>%s</%s>" % (tag, value, tag) for tag, value in fields]
    lines += ["    </os_image>", "  </osip_header>", "</platform>"]
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- configurations

def comp(key, name):
    return "%s=%s/%s" % (key, REL, component_file(name))


def public_keys():
    return ["Public Key%d=%s/keys/public-key%d.key" % (n, REL, n) for n in range(5)]


def body_parts(prefix, extended_resident=True):
    lines = [comp("SIGNED_MIP_BIN", prefix + "-mip"), comp("Velun Signed FW", prefix + "-lower")]
    lines.append(comp("ICache_Image", prefix + "-icache"))
    if extended_resident:
        lines += [comp("Extended_FW", prefix + "-extended"), comp("Resident_Image", prefix + "-resident")]
    return lines


# file name: (platform type, image type, output, options, what, lines)
CONFIGS = {
    "tarnholm-d0-ifwi.txt": (
        "TRHD0", "FWUSB", "tarnholm-d0-ifwi", "-G",
        "the D0 IFWI from pre-signed parts, with the signed VED image at 0x1A6000 and the ROM patch at 0x1D8000",
        body_parts("trh") + [comp("QV Signed FW", "trh-upper"), comp("SIGNED_VED_FW", "trh-ved"),
                             comp("SIGNED_PATCH_BIN", "trh-patch")]),
    "tarnholm-c0-ifwi.txt": (
        "TRHC0", "FWUSB", "tarnholm-c0-ifwi", "-G",
        "the C0 IFWI from pre-signed parts: no upper firmware and no VED image; the ROM patch at 0x1D8000",
        body_parts("trh") + [comp("SIGNED_PATCH_BIN", "trh-patch")]),
    "tarnholm-d0-mip.txt": (
        "TRHD0", "FWUSB", "tarnholm-d0-mip", "-M", "the unsigned MIP of D0", public_keys()),
    "tarnholm-c0-mip.txt": (
        "TRHC0", "FWUSB", "tarnholm-c0-mip", "-M", "the unsigned MIP of C0", public_keys()),
    "tarnholm-d0-upper-fw.txt": (
        "TRHD0", "FWUSB", "tarnholm-d0-upper-fw", "-A",
        "the unsigned upper firmware of D0; its FIP header also records the versions of the signed "
        "lower firmware",
        [comp("Velun Signed FW", "trh-lower"), comp("Validation Hooks", "hooks"), comp("Vellora-FTL", "ftl"), comp("x86 FW Boot", "x86")]),
    "tarnholm-d0-os.txt": (
        "TRHD0", "OSUSB", "tarnholm-d0-os", "", "the OS image", []),
    "brackmoore-a0-ifwi.txt": (
        "BRMA0", "FWUSB", "brackmoore-a0-ifwi", "-G",
        "the IFWI from pre-signed parts of their exact sizes, with the signed VED image at 0x1A6000 "
        "and the ROM patch at 0x1D8000",
        body_parts("brm") + [comp("QV Signed FW", "brm-upper"), comp("SIGNED_VED_FW", "brm-ved"),
                             comp("SIGNED_PATCH_BIN", "brm-patch")]),
    "brackmoore-pb0-ifwi.txt": (
        "BRMPB0", "FWUSB", "brackmoore-pb0-ifwi", "-G",
        "the PB0 IFWI from pre-signed parts with its checksum word; the signed second-stage BIOS "
        "follows the ROM patch",
        body_parts("brm", extended_resident=False) +
        [comp("QV Signed FW", "brm-upper"), comp("SIGNED_PATCH_BIN", "brm-patch"),
         comp("SIGNED_2ND_STAGE_BIOS", "brm-bios")]),
    "brackmoore-a0-mip.txt": (
        "BRMA0", "FWUSB", "brackmoore-a0-mip", "-M", "the unsigned MIP (the output is named by MIP_BIN)",
        public_keys() + ["MIP_BIN=%s/brackmoore-a0-mip.bin" % OUT_REL]),
    "brackmoore-a0-upper-fw.txt": (
        "BRMA0", "FWUSB", "brackmoore-a0-upper-fw", "-A",
        "the unsigned upper firmware (the output is named by STITCHED_QV_FW_OUTPUT)",
        [comp("Validation Hooks", "hooks"), comp("Vellora-FTL", "ftl"), comp("x86 FW Boot", "x86"),
         "STITCHED_QV_FW_OUTPUT=%s/brackmoore-a0-upper-fw.bin" % OUT_REL]),
    "brackmoore-a0-softsku.txt": (
        "BRMA0", "FWUSB", "brackmoore-a0-softsku", "-J", "the soft-SKU file",
        ["SoftFuse PublicKey=%s/keys/softfuse-public.key" % REL,
         "SoftFuse PrivateKey=%s/keys/softfuse-private.key" % REL] +
        ["Public Key%d=%s/keys/public-key%d.key" % (n, REL, n) for n in (2, 3, 4)]),
    "brackmoore-a0-os.txt": (
        "BRMA0", "OSUSB", "brackmoore-a0-os", "", "the OS image", []),
}

PLATFORM_XMLS = {
    "tarnholm-d0.xml": ("corvane", "D0", "Tarnholm D0"),
    "tarnholm-c0.xml": ("corvane", "C0", "Tarnholm C0"),
    "brackmoore.xml": ("brackmoore", "A0", "Brackmoore"),
}


def xml_for(config):
    platform, image_type = CONFIGS[config][:2]
    if image_type == "OSUSB":
        return "os.xml"
    if platform.startswith("BRM"):
        return "brackmoore.xml"
    return "tarnholm-c0.xml" if platform == "TRHC0" else "tarnholm-d0.xml"


def command(config):
    options = CONFIGS[config][3]
    return ("kavru-stitcher -c %s/%s -k %s/%s %s" % (REL, config, REL, xml_for(config), options)).rstrip()


def config_text(config):
    platform, image_type, output, _, what, lines = CONFIGS[config]
    head = ["' %s example: %s." % (platform, what),
            "' Written by examples/first-families/generate.py: change the script, not this file.",
            "' Relative paths are taken from the directory kavru-stitcher runs in, so run it",
            "' from the one that holds examples/ (the repository root, with build/ before",
            "' the command, or where the installed examples were copied):",
            "'   " + command(config),
            "PlatformType=" + platform, "ImageType=" + image_type,
            "ImageName=%s/%s.bin" % (OUT_REL, output)]
    return "\n".join(head + lines) + "\n"


def commands_list():
    # One line per example for stitch-examples.sh and the test:
    # output name, configuration, platform XML, options.
    rows = ["%s %s %s %s" % (CONFIGS[c][2], c, xml_for(c), CONFIGS[c][3] or "-") for c in CONFIGS]
    return "\n".join(rows) + "\n"


# ---------------------------------------------------------------- main

def generate(out):
    make_components(out)
    make_keys(out)
    for name, (platform, step, family) in PLATFORM_XMLS.items():
        write_if_changed(out / name, platform_xml(platform, step, family))
    write_if_changed(out / "os.xml", os_xml())
    for config in CONFIGS:
        write_if_changed(out / config, config_text(config))
    write_if_changed(out / "examples.txt", commands_list())
    digests = ["%s  %s" % (hashlib.sha256((out / spec[0]).read_bytes()).hexdigest(), spec[0])
               for spec in COMPONENTS.values()]
    write_if_changed(out / "SHA256SUMS", "\n".join(digests) + "\n")


def main():
    parser = argparse.ArgumentParser(description="Generates the Tarnholm and Brackmoore example input sets.")
    parser.add_argument("--out", metavar="DIR", default=str(HERE), help="directory to write the set into")
    generate(Path(parser.parse_args().out))


if __name__ == "__main__":
    main()
