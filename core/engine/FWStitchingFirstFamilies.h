// Helpers shared by the Tarnholm and Brackmoore writers of the engine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "FWStitching.h"
#include "MemoryBlock.h"
#include "OutputFile.h"
#include "PlatformStepping.h"
#include "StitchOptions.h"
#include "utils.h"

namespace first_families {

using PLATFORM_STEPPING::IsBrackmoore;
using PLATFORM_STEPPING::IsTarnholm;

// The path under `key` in the file table; an empty entry or a missing file
// stops the run.
std::string ConfiguredFile(const std::string& key);
// True when the file table holds a non-empty path under `key`.
bool IsConfigured(const std::string& key);
// Appends the file under `key`, without its "$ARB" trailer.
void AppendConfigured(FILE* file, const std::string& key);

// Stops the run when there is no output stream to write `piece` to.
void RequireStream(FILE* file, const char* piece);

// Signs `block` and writes its 480-byte VRL, zeros up to `vrlOffset`, then the
// block without a closing "$ARB" trailer: exactly the bytes the VRL hashed.
void WriteSignedBlock(FILE* file, uint32_t keyIndex, MemoryBlock& block, uint32_t vrlOffset, int arbType,
                      const std::string& platform);

// The lines of an output that has reached its name.
void ReportCreated(const std::string& name, const char* doneLog);

}  // namespace first_families
