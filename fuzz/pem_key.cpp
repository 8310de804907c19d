// PEM private keys as the Grendavale signing code reads them: the key
// parameters of a verification record (N and Np) and the key text the DnX
// signer is given. Encrypted seeds use the pass phrase below.
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "SbuCrypto.h"

namespace {

const char* const kPassPhrase = "kavru-fuzz";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kavru_fuzz::FreshState fresh;
    const std::string path = kavru_fuzz::WriteScratchFile("key.pem", data, size);
    kavru_fuzz::RunGuarded([&] {
        std::unique_ptr<binstr> params(GetRSAKeyParams(path.c_str(), kPassPhrase));
        kavru_fuzz::Require(!params || params->size() == kSbuKeyParamsSize, "key parameters are N and Np");
    });
    kavru_fuzz::RunGuarded([&] {
        char text[kSbuKeyTextSize];
        std::memset(text, 'x', sizeof text);
        if (SBU_RSA_LoadKey(path.c_str(), kPassPhrase, text) == 0) {
            kavru_fuzz::Require(std::memchr(text, '\0', sizeof text) != nullptr, "the key text is terminated");
        }
    });
    return 0;
}
