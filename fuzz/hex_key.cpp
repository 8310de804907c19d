// The hexadecimal key files ("\xNN" groups, sixteen a line) that the public
// keys of the Tarnholm and Brackmoore headers are read from.
#include <string>

#include "FuzzSupport.h"
#include "Headers.h"
#include "MemoryBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kavru_fuzz::FreshState fresh;
    const std::string path = kavru_fuzz::WriteScratchFile("key.txt", data, size);
    kavru_fuzz::RunGuarded([&] {
        MemoryBlock key("Public Key", kHeaderPublicKeySize);
        key.LoadFromHexFile(path);
        key.ReverseBytes();
    });
    return 0;
}
