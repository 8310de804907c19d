// The engine writer of each Grendavale component, and the lists of writers
// that the operations walk, derived from the component rows at compile time.
//
// Every writer is called through one shape: a component's entry adapts it to
// what its member function takes. A component without a writer of its own
// (the OS image has a road of its own, FW1's iCache is written with FW1) has
// no entry, and a list that would reach one does not compile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#include "FWStitching.h"
#include "GrendavaleComponents.h"

// What a writer is handed; each takes the part it needs.
struct GrdvlPieceCall {
    FILE* file;
    bool sign;
    const std::string& platformXml;  // the UMIP and SMIP pieces are composed from it
    uint32_t size;                   // an applet's byte count, as its caller measured it
};
using GrdvlWrite = bool (*)(FWStitching& engine, const GrdvlPieceCall& call);

// The fill that brings an applet's `record` + `size` bytes up to the next
// 16-byte boundary; the record's size counts even where none is written. Kept
// in 64 bits so that a size near 4 GiB cannot wrap.
constexpr uint32_t GrdvlAppletFill(uint64_t size, uint32_t record) {
    constexpr uint32_t kAlignment = 16;
    return static_cast<uint32_t>((kAlignment - (size + record) % kAlignment) % kAlignment);
}

namespace GrdvlWriters {

template <auto writer>
bool Call(FWStitching& engine, const GrdvlPieceCall& call) {
    using Writer = decltype(writer);
    if constexpr (std::is_same_v<Writer, bool (FWStitching::*)(FILE*, bool)>) {
        return (engine.*writer)(call.file, call.sign);
    } else if constexpr (std::is_same_v<Writer, bool (FWStitching::*)(const std::string&, FILE*, bool)>) {
        return (engine.*writer)(call.platformXml, call.file, call.sign);
    } else if constexpr (std::is_same_v<Writer, bool (FWStitching::*)(FILE*, bool, uint32_t)>) {
        return (engine.*writer)(call.file, call.sign, call.size);
    } else if constexpr (std::is_same_v<Writer, bool (FWStitching::*)(const std::string&, FILE*)>) {
        return (engine.*writer)(call.platformXml, call.file);  // the UMIP is never signed
    } else {
        static_assert(std::is_same_v<Writer, bool (FWStitching::*)(FILE*)>, "a writer of a known shape");
        return (engine.*writer)(call.file);  // the applet bundle is never signed
    }
}

struct Entry {
    GrdvlComponent component;
    GrdvlWrite write;
};

constexpr Entry kEntries[] = {
    {GrdvlComponent::Umip, &Call<&FWStitching::WriteGrendavaleUmip>},
    {GrdvlComponent::SmipNonDevice, &Call<&FWStitching::WriteGrendavaleSmipNonDevice>},
    {GrdvlComponent::SmipDevice, &Call<&FWStitching::WriteGrendavaleSmipDevice>},
    {GrdvlComponent::Scu, &Call<&FWStitching::WriteGrendavaleScuWithFip>},
    {GrdvlComponent::Qv, &Call<&FWStitching::WriteGrendavaleQVFirmware>},
    {GrdvlComponent::Mqv, &Call<&FWStitching::WriteGrendavaleMqvFirmware>},
    {GrdvlComponent::Dnx, &Call<&FWStitching::WriteGrendavaleDnX>},
    {GrdvlComponent::OmbrelToken, &Call<&FWStitching::WriteGrendavaleOmbrelTokenFirmware>},
    {GrdvlComponent::OmbrelFw00, &Call<&FWStitching::WriteGrendavaleOmbrel00Firmware>},
    {GrdvlComponent::VideoEncoder, &Call<&FWStitching::WriteGrendavaleVideoEncoderWithFip>},
    {GrdvlComponent::VideoDecoder, &Call<&FWStitching::WriteGrendavaleVideoDecoderWithFip>},
    {GrdvlComponent::Spat, &Call<&FWStitching::WriteGrendavaleSpat>},
    {GrdvlComponent::Spct0, &Call<&FWStitching::WriteGrendavaleSpct0>},
    {GrdvlComponent::Spct1, &Call<&FWStitching::WriteGrendavaleSpct1>},
    {GrdvlComponent::Spct2, &Call<&FWStitching::WriteGrendavaleSpct2>},
    {GrdvlComponent::Spct3, &Call<&FWStitching::WriteGrendavaleSpct3>},
    {GrdvlComponent::Spct4, &Call<&FWStitching::WriteGrendavaleSpct4>},
    {GrdvlComponent::Spct5, &Call<&FWStitching::WriteGrendavaleSpct5>},
    {GrdvlComponent::Spct6, &Call<&FWStitching::WriteGrendavaleSpct6>},
    {GrdvlComponent::Spct7, &Call<&FWStitching::WriteGrendavaleSpct7>},
    {GrdvlComponent::Spct8, &Call<&FWStitching::WriteGrendavaleSpct8>},
    {GrdvlComponent::OmbrelFw1, &Call<&FWStitching::WriteGrendavaleOmbrelFw1>},
    {GrdvlComponent::OmbrelFw2, &Call<&FWStitching::WriteGrendavaleOmbrelFw2>},
    {GrdvlComponent::OmbrelFw3, &Call<&FWStitching::WriteGrendavaleOmbrelFw3>},
    {GrdvlComponent::OmbrelFw4, &Call<&FWStitching::WriteGrendavaleOmbrelFw4>},
    {GrdvlComponent::OmbrelFw5, &Call<&FWStitching::WriteGrendavaleOmbrelFw5>},
    {GrdvlComponent::OmbrelFw6, &Call<&FWStitching::WriteGrendavaleOmbrelFw6>},
    {GrdvlComponent::OmbrelFw7, &Call<&FWStitching::WriteGrendavaleOmbrelFw7>},
    {GrdvlComponent::OmbrelFw8, &Call<&FWStitching::WriteGrendavaleOmbrelFw8>},
    {GrdvlComponent::OmbrelFw9, &Call<&FWStitching::WriteGrendavaleOmbrelFw9>},
    {GrdvlComponent::OmbrelFw10, &Call<&FWStitching::WriteGrendavaleOmbrelFw10>},
    {GrdvlComponent::RomPatch, &Call<&FWStitching::WriteGrendavaleRomPatchFirmware>},
    {GrdvlComponent::OmbrelApplets, &Call<&FWStitching::WriteGrendavaleOmbrelAppletsFirmware>},
};

// Whether `component` has a writer. Compared by component: some builds do not
// take the address of a function as a constant they may compare.
constexpr bool Has(GrdvlComponent component) {
    for (const Entry& entry : kEntries) {
        if (entry.component == component) {
            return true;
        }
    }
    return false;
}

// The writer of `component`; null for one without a writer. Only the lists
// below call it, at compile time, and each checks that it found every writer.
constexpr GrdvlWrite Of(GrdvlComponent component) {
    for (const Entry& entry : kEntries) {
        if (entry.component == component) {
            return entry.write;
        }
    }
    return nullptr;
}

constexpr bool OneEntryEach() {
    for (size_t i = 0; i < sizeof kEntries / sizeof kEntries[0]; ++i) {
        for (size_t j = i + 1; j < sizeof kEntries / sizeof kEntries[0]; ++j) {
            if (kEntries[i].component == kEntries[j].component) {
                return false;
            }
        }
    }
    return true;
}
static_assert(OneEntryEach(), "one writer per component");

template <typename List>
constexpr bool AllWritten(const List& list) {
    for (const auto& item : list) {
        if (!Has(item.component)) {
            return false;
        }
    }
    return true;
}

constexpr size_t ChainedCount() {
    size_t count = 0;
    for (const GrdvlComponentRow& row : kGrdvlComponents) {
        count += row.chained != GrdvlChained::No ? 1 : 0;
    }
    return count;
}

}  // namespace GrdvlWriters

// The single-component operations in the order their selections are tested.
struct GrdvlAloneOperation {
    GrdvlComponent component;
    GrdvlWrite write;
};
constexpr auto kGrdvlAloneOperations = [] {
    constexpr auto order = GrdvlInPlaceOrder<&GrdvlComponentRow::aloneOrder>();
    std::array<GrdvlAloneOperation, order.size()> operations{};
    for (size_t i = 0; i < order.size(); ++i) {
        operations[i] = {order[i], GrdvlWriters::Of(order[i])};
    }
    return operations;
}();
static_assert(GrdvlWriters::AllWritten(kGrdvlAloneOperations), "every single-component operation has a writer");

// The chained pieces of the signed image, in row order.
struct GrdvlChainedPiece {
    GrdvlComponent component;
    GrdvlChained check;
    GrdvlWrite write;
};
constexpr auto kGrdvlChainedPieces = [] {
    std::array<GrdvlChainedPiece, GrdvlWriters::ChainedCount()> pieces{};
    size_t next = 0;
    for (const GrdvlComponentRow& row : kGrdvlComponents) {
        if (row.chained != GrdvlChained::No) {
            pieces[next++] = {row.id, row.chained, GrdvlWriters::Of(row.id)};
        }
    }
    return pieces;
}();
static_assert(GrdvlWriters::AllWritten(kGrdvlChainedPieces), "every chained piece has a writer");

// The writers of `count` consecutive rows from `first`: the SPCT tables, the
// applets FW2 to FW10.
struct GrdvlSeriesWriter {
    GrdvlComponent component;
    GrdvlWrite write;
};
template <size_t count>
constexpr std::array<GrdvlSeriesWriter, count> GrdvlSeriesWriters(GrdvlComponent first) {
    std::array<GrdvlSeriesWriter, count> writers{};
    for (size_t i = 0; i < count; ++i) {
        const GrdvlComponent component = GrdvlComponentAfter(first, i);
        writers[i] = {component, GrdvlWriters::Of(component)};
    }
    return writers;
}
constexpr auto kGrdvlSpctWriters = GrdvlSeriesWriters<SpctLayout::kTableCount>(GrdvlComponent::Spct0);
constexpr uint32_t kGrdvlFirstSeriesApplet = 2;
constexpr uint32_t kGrdvlLastApplet = 10;
constexpr auto kGrdvlAppletWriters =
    GrdvlSeriesWriters<kGrdvlLastApplet - kGrdvlFirstSeriesApplet + 1>(GrdvlComponent::OmbrelFw2);
static_assert(GrdvlWriters::AllWritten(kGrdvlSpctWriters) && GrdvlWriters::AllWritten(kGrdvlAppletWriters),
              "every SPCT table and applet has a writer");
