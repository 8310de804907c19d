/*
 * Sets up the Tarnholm C0 stitcher. A constant stepping table, handed to the shared
 * TarnholmStitcher base by the constructor, supplies its error lines, flags, set-up mode and the
 * C0 file, header and FUPH routines. Operations lists the single-component operations that its
 * option flags select.
 */
#include "TarnholmC0.h"

#include "FWStitching.h"
#include "PlatformStepping.h"
#include "StitchingConfig.h"

namespace {

// Field order must match TarnholmStitcher::Stepping; unlike D0's table, this one needs no signed
// parts and uses the load-only set-up.
const TarnholmStitcher::Stepping kTarnholmC0 = {
    "TarnholmC0",
    PLATFORM_STEPPING::STR_TARNHOLM_C0_PLATFORM,
    "Firmware Stitching Error in Tarnholm C0 \n",
    "Error in OS Stitching in Tarnholm C0 \n",
    "Error occurred while stitching QV for Tarnholm C0 \n",
    "Error occurred while stitching Velun Firmware for Tarnholm C0 \n",
    "Sign DnX Error ... TarnholmC0 \n",
    "Could Not open Output File for Writing the Unsigned MIP\n",
    "Error in writing Tarnholm C0 MIP Headers\n",
    /*imageNeedsSignedParts=*/false,
    /*doneAlsoAfterFailure=*/true,
    /*fileSetsOnOsRoad=*/true,
    /*velunPathAlways=*/false,
    TarnholmStitcher::SetUp::LoadOnly,
    &StitchingConfig::AddCrvC0Files,
    &FWStitching::LoadTarnholmC0Headers,
    &FWStitching::AddFUPHTarnholmC0,
};

}  // namespace

TarnholmC0::TarnholmC0() : TarnholmStitcher(kTarnholmC0) {}

TarnholmC0::~TarnholmC0() = default;

// -A is not among the flags: such a run goes on by "ImageType".
std::vector<OperationRow> TarnholmC0::Operations() {
    // Each row pairs an option getter with its operation; SignDnx is given only the configuration
    // path, the others both paths.
    return {
        FlagRow(&StitchOptions::GetSignDnXOption, [this] { return SignDnx(ConfigPath()); }),
        FlagRow(&StitchOptions::GetUnSignedVelunFirmware, WithPaths(this, &TarnholmC0::StitchUnsignedVelunFirmware)),
        FlagRow(&StitchOptions::GetMIPOption, WithPaths(this, &TarnholmC0::StitchUnsignedMasterImageProfile)),
        FlagRow(&StitchOptions::GetUnStitchedPatchOption, WithPaths(this, &TarnholmC0::StitchUnsignedRomPatch)),
    };
}
