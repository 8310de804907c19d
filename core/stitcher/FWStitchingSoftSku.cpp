// Soft-SKU file: header and the 32-byte hashes of three public keys.
#include "FWStitching.h"

bool FWStitching::SoftSkuFile(FILE*, bool) { return false; }
uint32_t FWStitching::PopulateHashKeyContents(const std::string&, const std::string&, MemoryBlock&,
                                              uint32_t) { return 0; }
bool FWStitching::CreateHashOfPublicKey(MemoryBlock&, uint32_t) { return false; }
