// What the Grendavale family knows about each of its components, one row a
// component: the settings store, the configuration loaders, the command
// line, the piece writers and both image roads read their facts from here,
// so that a component is described in one place.
//
// Plain data only: the layers above keep their own small tables of functions
// keyed by the same enum where they need them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ImageMaps.h"

// In image order: the signing loaders, the DnX bundle and the image from
// pre-signed pieces walk the rows in this order. FW1 has two images
// (resident and iCache) with one key and pass phrase but an address pair
// each; its iCache row holds only those addresses.
enum class GrdvlComponent {
    Os,
    Umip,
    SmipNonDevice,
    SmipDevice,
    Scu,
    Qv,
    Mqv,
    Dnx,
    OmbrelToken,
    OmbrelFw00,
    VideoEncoder,
    VideoDecoder,
    Spat,
    Spct0,
    Spct1,
    Spct2,
    Spct3,
    Spct4,
    Spct5,
    Spct6,
    Spct7,
    Spct8,
    OmbrelFw1,
    OmbrelFw1iCache,
    OmbrelFw2,
    OmbrelFw3,
    OmbrelFw4,
    OmbrelFw5,
    OmbrelFw6,
    OmbrelFw7,
    OmbrelFw8,
    OmbrelFw9,
    OmbrelFw10,
    RomPatch,
    // The unsigned bundle of the applets FW1 to FW10: an operation of its
    // own, never a piece of an image.
    OmbrelApplets,
    Count
};

constexpr size_t kGrdvlComponentCount = static_cast<size_t>(GrdvlComponent::Count);

// Where a component's signing parameters are loaded from.
enum GrdvlSigningLoader : uint8_t {
    kGrdvlNoLoader = 0,
    kGrdvlImageLoader = 1,  // the integrated image's signing parameters
    kGrdvlDnxLoader = 2,    // the DnX bundle's
};

// The pieces from the SCU to the SPAT follow one another in the signed image,
// each written by its own writer; after each, its inputs are checked for
// presence: not at all, always, or only when they are configured.
enum class GrdvlChained : uint8_t { No, InputsUnchecked, InputsChecked, ConfiguredInputsChecked };

// One row. Rows are written as a chain of named facts,
// `GrdvlComponentRow(GrdvlComponent::Scu).Piece("SCU").Input("scu")...`, so
// that each value says what it is; a fact a row does not name stays empty
// (nullptr or 0).
struct GrdvlComponentRow {
    GrdvlComponent id;                   // the row's own index, checked below
    const char* piece = nullptr;         // names the piece in messages
    // "<prefix>KeyIndex" and "<prefix>Passphrase" in the signing
    // configuration; also "<prefix>LoadAddress" and "<prefix>StorageAddress"
    // unless addressPrefix names them apart.
    const char* configPrefix = nullptr;
    const char* addressPrefix = nullptr;
    uint8_t loaders = kGrdvlNoLoader;    // GrdvlSigningLoader bits
    const char* inputKey = nullptr;      // file-table key of the input
    const char* extraInputKey = nullptr; // the input that goes with it (OEM hooks, patch parameters)
    const char* signedKey = nullptr;     // file-table key of the pre-signed piece
    const char* magic = nullptr;         // four characters, first in the lowest byte
    uint32_t region = 0;                 // content padded with 0xFF up to this many bytes
    uint32_t zeroRunAfter = 0;           // zero bytes that follow the piece in the image
    const char* errorLine = nullptr;     // first line of its writer's exception report
    const char* option = nullptr;        // command-line option "long,letter" selecting it alone
    const char* optionHelp = nullptr;
    // Its option's place in the help, from 1. The OS option has none: it is
    // shown among the optional arguments.
    uint8_t helpOrder = 0;
    // Its place among the single-component operations, from 1: when several
    // are selected, the one of the lowest place is written.
    uint8_t aloneOrder = 0;
    GrdvlChained chained = GrdvlChained::No;
    // Offset of the byte of the SMIP non-device header that records (the low
    // byte of) its key index.
    uint32_t keyIndexSlot = 0;
    // Offsets of the bytes of the SMIP device header that record the XOR8 of
    // its input and of the input that goes with it.
    uint32_t checksumSlot = 0;
    uint32_t extraChecksumSlot = 0;

    constexpr explicit GrdvlComponentRow(GrdvlComponent component) : id(component) {}

#define KAVRU_GRDVL_ROW_FACT(name, type, field) \
    constexpr GrdvlComponentRow name(type value) const { \
        GrdvlComponentRow row = *this;                    \
        row.field = value;                                \
        return row;                                       \
    }
    KAVRU_GRDVL_ROW_FACT(Piece, const char*, piece)
    KAVRU_GRDVL_ROW_FACT(Config, const char*, configPrefix)
    KAVRU_GRDVL_ROW_FACT(Addresses, const char*, addressPrefix)
    KAVRU_GRDVL_ROW_FACT(Loaders, uint8_t, loaders)
    KAVRU_GRDVL_ROW_FACT(Input, const char*, inputKey)
    KAVRU_GRDVL_ROW_FACT(ExtraInput, const char*, extraInputKey)
    KAVRU_GRDVL_ROW_FACT(Signed, const char*, signedKey)
    KAVRU_GRDVL_ROW_FACT(Magic, const char*, magic)
    KAVRU_GRDVL_ROW_FACT(Region, uint32_t, region)
    KAVRU_GRDVL_ROW_FACT(ZeroRunAfter, uint32_t, zeroRunAfter)
    KAVRU_GRDVL_ROW_FACT(Error, const char*, errorLine)
    KAVRU_GRDVL_ROW_FACT(HelpOrder, uint8_t, helpOrder)
    KAVRU_GRDVL_ROW_FACT(AloneOrder, uint8_t, aloneOrder)
    KAVRU_GRDVL_ROW_FACT(Chained, GrdvlChained, chained)
    KAVRU_GRDVL_ROW_FACT(KeyIndexAt, uint32_t, keyIndexSlot)
    KAVRU_GRDVL_ROW_FACT(ChecksumAt, uint32_t, checksumSlot)
    KAVRU_GRDVL_ROW_FACT(ExtraChecksumAt, uint32_t, extraChecksumSlot)
#undef KAVRU_GRDVL_ROW_FACT
    constexpr GrdvlComponentRow Option(const char* name, const char* help) const {
        GrdvlComponentRow row = *this;
        row.option = name;
        row.optionHelp = help;
        return row;
    }
};

namespace GrdvlComponentFacts {
// The key the SMIP pieces are composed from; not a file of their own.
constexpr const char* kPlatformXmlKey = "platformXML";
}  // namespace GrdvlComponentFacts

// The first lines of the writers' exception reports share this start.
#define KAVRU_GRDVL_ERROR "\nError occurred while trying to Compose and Write "

// clang-format off
constexpr GrdvlComponentRow kGrdvlComponents[] = {
    GrdvlComponentRow(GrdvlComponent::Os).Config("os").Magic("$OS$")
        .Option("OS,O", "Optional argument. Option to Generate OS Images"),
    GrdvlComponentRow(GrdvlComponent::Umip).Error(KAVRU_GRDVL_ERROR "UMIP Header\n ")
        .Option("umip,U", "Stitch Unsigned MIP").HelpOrder(3).AloneOrder(13),
    GrdvlComponentRow(GrdvlComponent::SmipNonDevice).Piece("SMIP non-device header")
        .Config("smipNonDevice").Loaders(kGrdvlImageLoader).Signed("signedSmipNonDevice").Magic("MIPN")
        .ZeroRunAfter(GrendavaleImageMap::kZeroRun).Error(KAVRU_GRDVL_ERROR "SMIP NonDevice Header\n")
        .KeyIndexAt(SmipNonDeviceLayout::kSmipNonDeviceKeyIndex)
        .Option("smipND,N", "Stitch Unsigned Smip Non-Device").HelpOrder(1).AloneOrder(2),
    GrdvlComponentRow(GrdvlComponent::SmipDevice).Piece("SMIP device header")
        .Config("smipDevice").Loaders(kGrdvlImageLoader).Signed("signedSmipDevice").Magic("MIPD")
        .ZeroRunAfter(GrendavaleImageMap::kZeroRun).Error(KAVRU_GRDVL_ERROR "SMIP Device Header\n")
        .KeyIndexAt(SmipNonDeviceLayout::kSmipDeviceKeyIndex)
        .Option("smipD,M", "Stitch Unsigned Smip Device").HelpOrder(2).AloneOrder(1),
    GrdvlComponentRow(GrdvlComponent::Scu).Piece("SCU")
        .Config("scu").Loaders(kGrdvlImageLoader).Input("scu").Signed("signedScu").Magic("SCuC")
        .Region(GrendavaleImageMap::kScuRegion).Error(KAVRU_GRDVL_ERROR "FIP Header\n")
        .Chained(GrdvlChained::InputsUnchecked).KeyIndexAt(SmipNonDeviceLayout::kScuKeyIndex)
        .ChecksumAt(SmipDeviceLayout::kScuChecksum)
        .Option("scu,S", "Stitch Unsigned SCU with SCU FIP").HelpOrder(4).AloneOrder(20),
    GrdvlComponentRow(GrdvlComponent::Qv).Piece("QV")
        .Config("qv").Loaders(kGrdvlImageLoader).Input("qv").ExtraInput("oemhooks").Signed("signedQv")
        .Magic("QVFW").Error(KAVRU_GRDVL_ERROR "QV Firmware\n")
        .Chained(GrdvlChained::InputsChecked).ChecksumAt(SmipDeviceLayout::kQvChecksum)
        .ExtraChecksumAt(SmipDeviceLayout::kOemHooksChecksum)
        .Option("qv,A", "Stitch Unsigned QV, OEM Hooks and QV FIP").HelpOrder(5).AloneOrder(14),
    GrdvlComponentRow(GrdvlComponent::Mqv).Piece("mQV")
        .Config("mqv").Loaders(kGrdvlImageLoader).Input("mqv").Signed("signedMqv").Magic("$mQV")
        .Region(GrendavaleImageMap::kMqvRegion).Error(KAVRU_GRDVL_ERROR "Mqv Firmware\n")
        .Chained(GrdvlChained::InputsUnchecked).KeyIndexAt(SmipNonDeviceLayout::kMqvKeyIndex)
        .ChecksumAt(SmipDeviceLayout::kMqvChecksum)
        .Option("mQV,I", "Stitch Unsigned mQV and mQV FIP").HelpOrder(6).AloneOrder(15),
    // The DnX magic follows the configured DnX type (kGrdvlDnxTypes).
    GrdvlComponentRow(GrdvlComponent::Dnx).Piece("the DnX module")
        .Config("dnx").Loaders(kGrdvlDnxLoader).Input("dnx").Error(KAVRU_GRDVL_ERROR "DnX\n")
        .Option("DnX,H", "Stitch & Sign DnX (DowNload eXecute module").HelpOrder(7),
    GrdvlComponentRow(GrdvlComponent::OmbrelToken).Piece("the Ombrel token")
        .Config("ombrelToken").Loaders(kGrdvlImageLoader | kGrdvlDnxLoader).Input("ombrelToken")
        .Signed("signedOmbrelToken").Magic("$OMT").Region(GrendavaleImageMap::kTokenRegion).ZeroRunAfter(GrendavaleImageMap::kZeroRun)
        .Error(KAVRU_GRDVL_ERROR "Ombrel Token Firmware\n")
        .Chained(GrdvlChained::ConfiguredInputsChecked).KeyIndexAt(SmipNonDeviceLayout::kTokenKeyIndex)
        .Option("OmbrelToken,C", "Stitch Ombrel Token Firmware").HelpOrder(20).AloneOrder(16),
    GrdvlComponentRow(GrdvlComponent::OmbrelFw00).Piece("Ombrel FW00")
        .Config("ombrelFw0").Loaders(kGrdvlImageLoader | kGrdvlDnxLoader).Input("ombrelFw0")
        .Signed("signedOmbrelFw0").Magic("OM00").Region(GrendavaleImageMap::kFw00Region).ZeroRunAfter(GrendavaleImageMap::kZeroRun)
        .Error(KAVRU_GRDVL_ERROR "Ombrel00 Firmware\n")
        .Chained(GrdvlChained::InputsChecked).KeyIndexAt(SmipNonDeviceLayout::kFw00KeyIndex)
        .ChecksumAt(SmipDeviceLayout::kFw00Checksum)
        .Option("OmbrelFw00,F", "Stitch Ombrel FW 00 Firmware").HelpOrder(21).AloneOrder(17),
    GrdvlComponentRow(GrdvlComponent::VideoEncoder).Piece("video encoder")
        .Config("videoEncoder").Loaders(kGrdvlImageLoader).Input("videoEncoder").Signed("signedVideoEncoder")
        .Magic("$VEC").Error(KAVRU_GRDVL_ERROR "FIP Header")
        .Chained(GrdvlChained::InputsChecked).KeyIndexAt(SmipNonDeviceLayout::kVideoEncoderKeyIndex)
        .ChecksumAt(SmipDeviceLayout::kVideoEncoderChecksum)
        .Option("ve,E", "Stitch Unsigned Video Encoder and Video Encoder FIP").HelpOrder(8).AloneOrder(22),
    GrdvlComponentRow(GrdvlComponent::VideoDecoder).Piece("video decoder")
        .Config("videoDecoder").Loaders(kGrdvlImageLoader).Input("videoDecoder").Signed("signedVideoDecoder")
        .Magic("$VED").Error(KAVRU_GRDVL_ERROR "FIP Header ")
        .Chained(GrdvlChained::InputsChecked).KeyIndexAt(SmipNonDeviceLayout::kVideoDecoderKeyIndex)
        .ChecksumAt(SmipDeviceLayout::kVideoDecoderChecksum)
        .Option("de,D", "Stitch Unsigned Video Decoder and Video Decoder FIP").HelpOrder(9).AloneOrder(21),
    GrdvlComponentRow(GrdvlComponent::Spat).Piece("SPAT table")
        .Config("spat").Loaders(kGrdvlImageLoader).Input("spat").Signed("signedSPAT").Magic("SPAT")
        .Error(KAVRU_GRDVL_ERROR "SPAT Table\n")
        .Chained(GrdvlChained::InputsUnchecked).KeyIndexAt(SmipNonDeviceLayout::kSpatKeyIndex)
        .Option("spat,T", "Stitch Unsigned Signed Policy Authentication Table (SPAT)").HelpOrder(10).AloneOrder(12),
#define KAVRU_GRDVL_SPCT_ROW(n)                                                                       \
    GrdvlComponentRow(GrdvlComponent::Spct##n).Piece("SPCT table " #n)                                \
        .Config("spct" #n).Loaders(kGrdvlImageLoader).Signed("signedSPCT" #n).Magic("SPCT")           \
        .Error(KAVRU_GRDVL_ERROR "SPCT Table " #n "\n")                                               \
        .Option("spct" #n "," #n, "Stitch Unsigned Signed Policy Configuration Table (SPCT" #n ")")   \
        .HelpOrder(11 + n).AloneOrder(3 + n)
    KAVRU_GRDVL_SPCT_ROW(0), KAVRU_GRDVL_SPCT_ROW(1), KAVRU_GRDVL_SPCT_ROW(2), KAVRU_GRDVL_SPCT_ROW(3),
    KAVRU_GRDVL_SPCT_ROW(4), KAVRU_GRDVL_SPCT_ROW(5), KAVRU_GRDVL_SPCT_ROW(6), KAVRU_GRDVL_SPCT_ROW(7),
    // The header has one byte for the key index of the nine tables; it
    // records table 8's.
    KAVRU_GRDVL_SPCT_ROW(8).KeyIndexAt(SmipNonDeviceLayout::kSpctKeyIndex),
#undef KAVRU_GRDVL_SPCT_ROW
    GrdvlComponentRow(GrdvlComponent::OmbrelFw1).Piece("Ombrel FW1")
        .Config("ombrelFW1").Addresses("ombrelFW1Resident").Loaders(kGrdvlImageLoader).Input("ombrelFW1Resident")
        .Signed("signedOmbrelFW1").Magic("OM01").Error(KAVRU_GRDVL_ERROR "OmbrelFW1\n")
        .KeyIndexAt(SmipNonDeviceLayout::AppletKeyIndex(1)).ChecksumAt(SmipDeviceLayout::kFw1ResidentChecksum),
    GrdvlComponentRow(GrdvlComponent::OmbrelFw1iCache).Piece("Ombrel FW1")
        .Addresses("ombrelFW1iCache").Loaders(kGrdvlImageLoader).Input("ombrelFW1iCache"),
#define KAVRU_GRDVL_APPLET_ROW(n, magic)                                                              \
    GrdvlComponentRow(GrdvlComponent::OmbrelFw##n).Piece("Ombrel FW" #n)                              \
        .Config("ombrelFW" #n).Loaders(kGrdvlImageLoader).Input("ombrelFW" #n)                        \
        .Signed("signedOmbrelFW" #n).Magic(magic).Error(KAVRU_GRDVL_ERROR "Ombrel Firmware " #n "\n")     \
        .KeyIndexAt(SmipNonDeviceLayout::AppletKeyIndex(n)).ChecksumAt(SmipDeviceLayout::AppletChecksum(n)),
    KAVRU_GRDVL_APPLET_ROW(2, "OM02") KAVRU_GRDVL_APPLET_ROW(3, "OM03") KAVRU_GRDVL_APPLET_ROW(4, "OM04")
    KAVRU_GRDVL_APPLET_ROW(5, "OM05") KAVRU_GRDVL_APPLET_ROW(6, "OM06") KAVRU_GRDVL_APPLET_ROW(7, "OM07")
    KAVRU_GRDVL_APPLET_ROW(8, "OM08") KAVRU_GRDVL_APPLET_ROW(9, "OM09")
    // The applet series has no magic of its own for FW10.
    KAVRU_GRDVL_APPLET_ROW(10, "OM09")
#undef KAVRU_GRDVL_APPLET_ROW
    GrdvlComponentRow(GrdvlComponent::RomPatch).Piece("the ROM patch")
        .Config("romPatch").Loaders(kGrdvlImageLoader).Input("romPatch").ExtraInput("romPatchParameter")
        .Signed("signedRomPatch").Magic("RPCH").Error(KAVRU_GRDVL_ERROR "Rom Patch Firmware\n")
        .KeyIndexAt(SmipNonDeviceLayout::kRomPatchKeyIndex).ChecksumAt(SmipDeviceLayout::kRomPatchChecksum)
        .Option("RomPatch,P", "Rom Patch Firmware").HelpOrder(23).AloneOrder(19),
    GrdvlComponentRow(GrdvlComponent::OmbrelApplets).Error(KAVRU_GRDVL_ERROR "Ombrel Applets Firmware\n")
        .Option("OmbrelApplets,B", "Stitch Ombrel Applets Firmware").HelpOrder(22).AloneOrder(18),
};
// clang-format on
#undef KAVRU_GRDVL_ERROR

namespace GrdvlComponentCheck {
constexpr bool RowsInEnumOrder() {
    for (size_t i = 0; i < sizeof kGrdvlComponents / sizeof kGrdvlComponents[0]; ++i) {
        if (static_cast<size_t>(kGrdvlComponents[i].id) != i) {
            return false;
        }
    }
    return true;
}
// A magic is read as four bytes: a shorter text would take its terminator
// and the byte behind it.
constexpr bool MagicsHaveFourCharacters() {
    for (const GrdvlComponentRow& row : kGrdvlComponents) {
        if (row.magic != nullptr) {
            for (size_t i = 0; i < 5; ++i) {
                if ((row.magic[i] == '\0') != (i == 4)) {
                    return false;
                }
            }
        }
    }
    return true;
}
// The places of one kind are 1, 2, ... each given once, and only to a row
// that has an option to select it.
constexpr bool PlacesAreDense(uint8_t GrdvlComponentRow::*place) {
    size_t count = 0;
    for (const GrdvlComponentRow& row : kGrdvlComponents) {
        if (row.*place != 0) {
            if (row.option == nullptr) {
                return false;
            }
            ++count;
        }
    }
    for (size_t wanted = 1; wanted <= count; ++wanted) {
        size_t found = 0;
        for (const GrdvlComponentRow& row : kGrdvlComponents) {
            found += row.*place == wanted ? 1 : 0;
        }
        if (found != 1) {
            return false;
        }
    }
    return true;
}
// Every option but the OS one is listed in the help.
constexpr bool OptionsHaveHelpPlaces() {
    for (const GrdvlComponentRow& row : kGrdvlComponents) {
        if ((row.option != nullptr && row.id != GrdvlComponent::Os) != (row.helpOrder != 0)) {
            return false;
        }
    }
    return true;
}
// A chained piece has inputs to check; a recorded key index belongs to a
// component that reads one; a recorded checksum to an input the row names.
constexpr bool SlotsHaveTheirFacts() {
    for (const GrdvlComponentRow& row : kGrdvlComponents) {
        if ((row.chained != GrdvlChained::No && row.inputKey == nullptr) ||
            (row.keyIndexSlot != 0 && (row.configPrefix == nullptr || row.loaders == kGrdvlNoLoader)) ||
            (row.checksumSlot != 0 && row.inputKey == nullptr) ||
            (row.extraChecksumSlot != 0 && row.extraInputKey == nullptr)) {
            return false;
        }
    }
    return true;
}
// No two rows record into one byte (of either field, `second` may be null),
// and every byte lies past the header's magic and inside it.
constexpr bool SlotsAreApart(uint32_t GrdvlComponentRow::*first, uint32_t GrdvlComponentRow::*second,
                             uint32_t blockSize) {
    uint32_t used[2 * kGrdvlComponentCount] = {};
    size_t count = 0;
    for (const GrdvlComponentRow& row : kGrdvlComponents) {
        for (const uint32_t slot : {row.*first, second != nullptr ? row.*second : 0}) {
            if (slot == 0) {
                continue;
            }
            if (slot < GrdvlFrameLayout::kVersionWords[0] || slot >= blockSize) {
                return false;
            }
            for (size_t i = 0; i < count; ++i) {
                if (used[i] == slot) {
                    return false;
                }
            }
            used[count++] = slot;
        }
    }
    return true;
}
}  // namespace GrdvlComponentCheck
static_assert(sizeof kGrdvlComponents / sizeof kGrdvlComponents[0] == kGrdvlComponentCount,
              "one row per component");
static_assert(GrdvlComponentCheck::RowsInEnumOrder(), "each row stands at its component's index");
static_assert(GrdvlComponentCheck::MagicsHaveFourCharacters(), "every magic is four characters");
static_assert(GrdvlComponentCheck::PlacesAreDense(&GrdvlComponentRow::helpOrder) &&
                  GrdvlComponentCheck::PlacesAreDense(&GrdvlComponentRow::aloneOrder),
              "help and single-component places are 1, 2, ... each once, on rows with an option");
static_assert(GrdvlComponentCheck::OptionsHaveHelpPlaces(), "the help lists every option but the OS one");
static_assert(GrdvlComponentCheck::SlotsHaveTheirFacts(), "chained pieces and recorded values have their inputs");
static_assert(GrdvlComponentCheck::SlotsAreApart(&GrdvlComponentRow::keyIndexSlot, nullptr, SmipNonDeviceLayout::kSize),
              "key index bytes of the SMIP non-device header");
static_assert(GrdvlComponentCheck::SlotsAreApart(&GrdvlComponentRow::checksumSlot,
                                                 &GrdvlComponentRow::extraChecksumSlot, SmipDeviceLayout::kSize),
              "checksum bytes of the SMIP device header");

constexpr const GrdvlComponentRow& GrdvlRow(GrdvlComponent component) {
    return kGrdvlComponents[static_cast<size_t>(component)];
}

// The number of rows that have a place of the kind, and their components in
// the order of their places.
template <uint8_t GrdvlComponentRow::*place>
constexpr size_t GrdvlPlacedCount() {
    size_t count = 0;
    for (const GrdvlComponentRow& row : kGrdvlComponents) {
        count += row.*place != 0 ? 1 : 0;
    }
    return count;
}
template <uint8_t GrdvlComponentRow::*place>
constexpr std::array<GrdvlComponent, GrdvlPlacedCount<place>()> GrdvlInPlaceOrder() {
    std::array<GrdvlComponent, GrdvlPlacedCount<place>()> components{};
    for (const GrdvlComponentRow& row : kGrdvlComponents) {
        if (row.*place != 0) {
            components[row.*place - 1] = row.id;
        }
    }
    return components;
}

// The component `offset` rows after `first`: the SPCT tables and the applets
// stand in consecutive rows.
constexpr GrdvlComponent GrdvlComponentAfter(GrdvlComponent first, size_t offset) {
    return static_cast<GrdvlComponent>(static_cast<size_t>(first) + offset);
}
static_assert(GrdvlComponentAfter(GrdvlComponent::Spct0, 8) == GrdvlComponent::Spct8, "SPCT rows are consecutive");
static_assert(GrdvlComponentAfter(GrdvlComponent::OmbrelFw2, 8) == GrdvlComponent::OmbrelFw10,
              "applet rows FW2..FW10 are consecutive");

// The DnX types of the "dnxType" setting, upper-cased, and the magic each
// gives the DnX module, in the order they are tried.
struct GrdvlDnxType {
    const char* type;
    const char* magic;
};
constexpr GrdvlDnxType kGrdvlDnxTypes[] = {{"DORM", "DORM"}, {"DXXM", "DxxM"}, {"DFRM", "DFRM"}};
