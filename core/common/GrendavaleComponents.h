// What the Grendavale family knows about each of its components, one row a
// component: the settings store, the configuration loaders, the command
// line, the piece writers and both image roads read their facts from here,
// so that a component is described in one place.
//
// Plain data only: the layers above keep their own small tables of functions
// keyed by the same enum where they need them.
#pragma once

#include <cstddef>
#include <cstdint>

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

struct GrdvlComponentRow {
    GrdvlComponent id;          // the row's own index, checked below
    const char* piece;          // names the piece in messages
    // "<prefix>KeyIndex" and "<prefix>Passphrase" in the signing
    // configuration; also "<prefix>LoadAddress" and "<prefix>StorageAddress"
    // unless addressPrefix names them apart.
    const char* configPrefix;
    const char* addressPrefix;
    uint8_t loaders;            // GrdvlSigningLoader bits
    const char* inputKey;       // file-table key of the input
    const char* extraInputKey;  // the input that goes with it (OEM hooks, patch parameters)
    const char* signedKey;      // file-table key of the pre-signed piece
    const char* magic;          // four characters, first in the lowest byte
    uint32_t region;            // content padded with 0xFF up to this many bytes
    uint32_t zeroRunAfter;      // zero bytes that follow the piece in the image
    const char* errorLine;      // first line of its writer's exception report
    const char* option;         // command-line option "long,letter" selecting it alone
    const char* optionHelp;
};

namespace GrdvlComponentFacts {
// Zero bytes that follow both SMIP pieces, the token and FW00.
constexpr uint32_t kZeroRun = 296;
// The SCU and mQV regions.
constexpr uint32_t kScuRegion = 102400;
constexpr uint32_t kMqvRegion = 0x20000;
// The regions of the token and FW00.
constexpr uint32_t kTokenRegion = 4096;
constexpr uint32_t kFw00Region = 0x10000;
// The key the SMIP pieces are composed from; not a file of their own.
constexpr const char* kPlatformXmlKey = "platformXML";
}  // namespace GrdvlComponentFacts

// clang-format off
constexpr GrdvlComponentRow kGrdvlComponents[] = {
    {GrdvlComponent::Os, nullptr, "os", nullptr, kGrdvlNoLoader, nullptr, nullptr, nullptr, "$OS$", 0, 0,
     nullptr, "OS,O", "Optional argument. Option to Generate OS Images"},
    {GrdvlComponent::Umip, nullptr, nullptr, nullptr, kGrdvlNoLoader, nullptr, nullptr, nullptr, nullptr, 0, 0,
     "\nError occurred while trying to Compose and Write UMIP Header\n ", "umip,U", "Stitch Unsigned MIP"},
    {GrdvlComponent::SmipNonDevice, "SMIP non-device header", "smipNonDevice", nullptr, kGrdvlImageLoader,
     nullptr, nullptr, "signedSmipNonDevice", "MIPN", 0, GrdvlComponentFacts::kZeroRun,
     "\nError occurred while trying to Compose and Write SMIP NonDevice Header\n", "smipND,N",
     "Stitch Unsigned Smip Non-Device"},
    {GrdvlComponent::SmipDevice, "SMIP device header", "smipDevice", nullptr, kGrdvlImageLoader,
     nullptr, nullptr, "signedSmipDevice", "MIPD", 0, GrdvlComponentFacts::kZeroRun,
     "\nError occurred while trying to Compose and Write SMIP Device Header\n", "smipD,M",
     "Stitch Unsigned Smip Device"},
    {GrdvlComponent::Scu, "SCU", "scu", nullptr, kGrdvlImageLoader, "scu", nullptr, "signedScu", "SCuC",
     GrdvlComponentFacts::kScuRegion, 0, "\nError occurred while trying to Compose and Write FIP Header\n",
     "scu,S", "Stitch Unsigned SCU with SCU FIP"},
    {GrdvlComponent::Qv, "QV", "qv", nullptr, kGrdvlImageLoader, "qv", "oemhooks", "signedQv", "QVFW", 0, 0,
     "\nError occurred while trying to Compose and Write QV Firmware\n", "qv,A",
     "Stitch Unsigned QV, OEM Hooks and QV FIP"},
    {GrdvlComponent::Mqv, "mQV", "mqv", nullptr, kGrdvlImageLoader, "mqv", nullptr, "signedMqv", "$mQV",
     GrdvlComponentFacts::kMqvRegion, 0, "\nError occurred while trying to Compose and Write Mqv Firmware\n",
     "mQV,I", "Stitch Unsigned mQV and mQV FIP"},
    // The DnX magic follows the configured DnX type (kGrdvlDnxTypes).
    {GrdvlComponent::Dnx, "the DnX module", "dnx", nullptr, kGrdvlDnxLoader, "dnx", nullptr, nullptr, nullptr, 0, 0,
     "\nError occurred while trying to Compose and Write DnX\n", "DnX,H",
     "Stitch & Sign DnX (DowNload eXecute module"},
    {GrdvlComponent::OmbrelToken, "the Ombrel token", "ombrelToken", nullptr, kGrdvlImageLoader | kGrdvlDnxLoader,
     "ombrelToken", nullptr, "signedOmbrelToken", "$OMT", GrdvlComponentFacts::kTokenRegion,
     GrdvlComponentFacts::kZeroRun, "\nError occurred while trying to Compose and Write Ombrel Token Firmware\n",
     "OmbrelToken,C", "Stitch Ombrel Token Firmware"},
    {GrdvlComponent::OmbrelFw00, "Ombrel FW00", "ombrelFw0", nullptr, kGrdvlImageLoader | kGrdvlDnxLoader,
     "ombrelFw0", nullptr, "signedOmbrelFw0", "OM00", GrdvlComponentFacts::kFw00Region,
     GrdvlComponentFacts::kZeroRun, "\nError occurred while trying to Compose and Write Ombrel00 Firmware\n",
     "OmbrelFw00,F", "Stitch Ombrel FW 00 Firmware"},
    {GrdvlComponent::VideoEncoder, "video encoder", "videoEncoder", nullptr, kGrdvlImageLoader, "videoEncoder",
     nullptr, "signedVideoEncoder", "$VEC", 0, 0, "\nError occurred while trying to Compose and Write FIP Header",
     "ve,E", "Stitch Unsigned Video Encoder and Video Encoder FIP"},
    {GrdvlComponent::VideoDecoder, "video decoder", "videoDecoder", nullptr, kGrdvlImageLoader, "videoDecoder",
     nullptr, "signedVideoDecoder", "$VED", 0, 0, "\nError occurred while trying to Compose and Write FIP Header ",
     "de,D", "Stitch Unsigned Video Decoder and Video Decoder FIP"},
    {GrdvlComponent::Spat, "SPAT table", "spat", nullptr, kGrdvlImageLoader, "spat", nullptr, "signedSPAT", "SPAT",
     0, 0, "\nError occurred while trying to Compose and Write SPAT Table\n", "spat,T",
     "Stitch Unsigned Signed Policy Authentication Table (SPAT)"},
#define KAVRU_GRDVL_SPCT_ROW(n)                                                                            \
    {GrdvlComponent::Spct##n, "SPCT table " #n, "spct" #n, nullptr, kGrdvlImageLoader, nullptr, nullptr,   \
     "signedSPCT" #n, "SPCT", 0, 0, "\nError occurred while trying to Compose and Write SPCT Table " #n "\n", \
     "spct" #n "," #n, "Stitch Unsigned Signed Policy Configuration Table (SPCT" #n ")"},
    KAVRU_GRDVL_SPCT_ROW(0) KAVRU_GRDVL_SPCT_ROW(1) KAVRU_GRDVL_SPCT_ROW(2) KAVRU_GRDVL_SPCT_ROW(3)
    KAVRU_GRDVL_SPCT_ROW(4) KAVRU_GRDVL_SPCT_ROW(5) KAVRU_GRDVL_SPCT_ROW(6) KAVRU_GRDVL_SPCT_ROW(7)
    KAVRU_GRDVL_SPCT_ROW(8)
#undef KAVRU_GRDVL_SPCT_ROW
    {GrdvlComponent::OmbrelFw1, "Ombrel FW1", "ombrelFW1", "ombrelFW1Resident", kGrdvlImageLoader,
     "ombrelFW1Resident", nullptr, "signedOmbrelFW1", "OM01", 0, 0,
     "\nError occurred while trying to Compose and Write OmbrelFW1\n", nullptr, nullptr},
    {GrdvlComponent::OmbrelFw1iCache, "Ombrel FW1", nullptr, "ombrelFW1iCache", kGrdvlImageLoader,
     "ombrelFW1iCache", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
#define KAVRU_GRDVL_APPLET_ROW(n, magic)                                                                   \
    {GrdvlComponent::OmbrelFw##n, "Ombrel FW" #n, "ombrelFW" #n, nullptr, kGrdvlImageLoader, "ombrelFW" #n, \
     nullptr, "signedOmbrelFW" #n, magic, 0, 0,                                                            \
     "\nError occurred while trying to Compose and Write Ombrel Firmware " #n "\n", nullptr, nullptr},
    KAVRU_GRDVL_APPLET_ROW(2, "OM02") KAVRU_GRDVL_APPLET_ROW(3, "OM03") KAVRU_GRDVL_APPLET_ROW(4, "OM04")
    KAVRU_GRDVL_APPLET_ROW(5, "OM05") KAVRU_GRDVL_APPLET_ROW(6, "OM06") KAVRU_GRDVL_APPLET_ROW(7, "OM07")
    KAVRU_GRDVL_APPLET_ROW(8, "OM08") KAVRU_GRDVL_APPLET_ROW(9, "OM09")
    // The applet series has no magic of its own for FW10.
    KAVRU_GRDVL_APPLET_ROW(10, "OM09")
#undef KAVRU_GRDVL_APPLET_ROW
    {GrdvlComponent::RomPatch, "the ROM patch", "romPatch", nullptr, kGrdvlImageLoader, "romPatch",
     "romPatchParameter", "signedRomPatch", "RPCH", 0, 0,
     "\nError occurred while trying to Compose and Write Rom Patch Firmware\n", "RomPatch,P", "Rom Patch Firmware"},
    {GrdvlComponent::OmbrelApplets, nullptr, nullptr, nullptr, kGrdvlNoLoader, nullptr, nullptr,
     nullptr, nullptr, 0, 0, "\nError occurred while trying to Compose and Write Ombrel Applets Firmware\n",
     "OmbrelApplets,B", "Stitch Ombrel Applets Firmware"},
};
// clang-format on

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
}  // namespace GrdvlComponentCheck
static_assert(sizeof kGrdvlComponents / sizeof kGrdvlComponents[0] == kGrdvlComponentCount,
              "one row per component");
static_assert(GrdvlComponentCheck::RowsInEnumOrder(), "each row stands at its component's index");
static_assert(GrdvlComponentCheck::MagicsHaveFourCharacters(), "every magic is four characters");

constexpr const GrdvlComponentRow& GrdvlRow(GrdvlComponent component) {
    return kGrdvlComponents[static_cast<size_t>(component)];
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
