/*
 * Builds, once, a table that maps each Grendavale component to the engine member function that
 * writes its piece, and hands out entries by component. Build fills one slot of each component's
 * GrdvlPieceWriter: fromXml for the two SMIP pieces, sized for OmbrelFw1 to OmbrelFw10 and plain
 * for the rest. Components it does not name, such as Umip and OmbrelApplets, keep the
 * value-initialized entry from `w{}`. GrdvlWriterOf is the only way in and builds the table on its
 * first call.
 */
#include "GrendavaleComponentWriters.h"

#include <array>

#include "FWStitching.h"

namespace {

using Component = GrdvlComponent;
using Writers = std::array<GrdvlPieceWriter, kGrdvlComponentCount>;

Writers Build() {
    Writers w{};
    // Indexes by the enumerator's value; std::array's operator[] does no bounds check, so every
    // component named here must convert to a value below kGrdvlComponentCount.
    auto at = [&w](Component component) -> GrdvlPieceWriter& { return w[static_cast<size_t>(component)]; };
    // The SMIP pieces go in the fromXml slot, apart from the plain writers, so a caller has to
    // look at the slot that is set for each component.
    at(Component::SmipNonDevice).fromXml = &FWStitching::WriteGrendavaleSmipNonDevice;
    at(Component::SmipDevice).fromXml = &FWStitching::WriteGrendavaleSmipDevice;
    at(Component::Scu).plain = &FWStitching::WriteGrendavaleScuWithFip;
    at(Component::Qv).plain = &FWStitching::WriteGrendavaleQVFirmware;
    at(Component::Mqv).plain = &FWStitching::WriteGrendavaleMqvFirmware;
    at(Component::Dnx).plain = &FWStitching::WriteGrendavaleDnX;
    at(Component::OmbrelToken).plain = &FWStitching::WriteGrendavaleOmbrelTokenFirmware;
    at(Component::OmbrelFw00).plain = &FWStitching::WriteGrendavaleOmbrel00Firmware;
    at(Component::VideoEncoder).plain = &FWStitching::WriteGrendavaleVideoEncoderWithFip;
    at(Component::VideoDecoder).plain = &FWStitching::WriteGrendavaleVideoDecoderWithFip;
    at(Component::Spat).plain = &FWStitching::WriteGrendavaleSpat;
    at(Component::Spct0).plain = &FWStitching::WriteGrendavaleSpct0;
    at(Component::Spct1).plain = &FWStitching::WriteGrendavaleSpct1;
    at(Component::Spct2).plain = &FWStitching::WriteGrendavaleSpct2;
    at(Component::Spct3).plain = &FWStitching::WriteGrendavaleSpct3;
    at(Component::Spct4).plain = &FWStitching::WriteGrendavaleSpct4;
    at(Component::Spct5).plain = &FWStitching::WriteGrendavaleSpct5;
    at(Component::Spct6).plain = &FWStitching::WriteGrendavaleSpct6;
    at(Component::Spct7).plain = &FWStitching::WriteGrendavaleSpct7;
    at(Component::Spct8).plain = &FWStitching::WriteGrendavaleSpct8;
    // From FW1 on, the applets go in the sized slot; each component here is assigned exactly once,
    // so only one of its three slots is set.
    at(Component::OmbrelFw1).sized = &FWStitching::WriteGrendavaleOmbrelFw1;
    at(Component::OmbrelFw2).sized = &FWStitching::WriteGrendavaleOmbrelFw2;
    at(Component::OmbrelFw3).sized = &FWStitching::WriteGrendavaleOmbrelFw3;
    at(Component::OmbrelFw4).sized = &FWStitching::WriteGrendavaleOmbrelFw4;
    at(Component::OmbrelFw5).sized = &FWStitching::WriteGrendavaleOmbrelFw5;
    at(Component::OmbrelFw6).sized = &FWStitching::WriteGrendavaleOmbrelFw6;
    at(Component::OmbrelFw7).sized = &FWStitching::WriteGrendavaleOmbrelFw7;
    at(Component::OmbrelFw8).sized = &FWStitching::WriteGrendavaleOmbrelFw8;
    at(Component::OmbrelFw9).sized = &FWStitching::WriteGrendavaleOmbrelFw9;
    at(Component::OmbrelFw10).sized = &FWStitching::WriteGrendavaleOmbrelFw10;
    at(Component::RomPatch).plain = &FWStitching::WriteGrendavaleRomPatchFirmware;
    return w;
}

}  // namespace

// The function-local static is built on the first call, and C++ makes that initialization
// thread-safe; the returned reference stays valid for the rest of the program.
const GrdvlPieceWriter& GrdvlWriterOf(GrdvlComponent component) {
    static const Writers writers = Build();
    return writers[static_cast<size_t>(component)];
}
