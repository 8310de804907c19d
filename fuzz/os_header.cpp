// The OS XML: the OSIP header composed from it, and the OS image body written
// behind it. The images an XML may name are the few files made here; "@IMG@"
// in the input stands for their directory, so the seeds need not know where
// the scratch directory lies.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "OSStitching.h"
#include "OS_HeaderBlock.h"
#include "XmlHelper.h"

namespace {

const std::string& ImageDir() {
    static const std::string dir = [] {
        const std::string name = "img";
        const std::string path = kavru_fuzz::ScratchDir() + "/" + name;
        kavru_fuzz::Require(mkdir(path.c_str(), 0700) == 0, "the image directory can be made");
        std::vector<uint8_t> trailed(1000, 0x3C);
        const uint8_t trailer[16] = {'$', 'A', 'R', 'B', 2, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0};
        trailed.insert(trailed.end(), trailer, trailer + sizeof trailer);
        trailed.resize(trailed.size() + 48, 0);
        kavru_fuzz::WriteScratchFile(name + "/a.bin", std::string(700, 'A'));
        kavru_fuzz::WriteScratchFile(name + "/b.bin", trailed.data(), trailed.size());
        kavru_fuzz::WriteScratchFile(name + "/empty.bin", std::string());
        return path;
    }();
    return dir;
}

std::string WithImageDir(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const std::string token = "@IMG@";
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + ImageDir().size())) {
        text.replace(at, token.size(), ImageDir());
    }
    return text;
}

// Only files of the image directory may be read: an XML naming anything else
// (a device, a pipe, the output being written) is skipped.
bool NamesOnlyImages() {
    const std::string prefix = ImageDir() + "/";
    for (const OsImageEntry& image : OS_HeaderBlock::ReadImages()) {
        const std::string& path = image.path;
        if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size() ||
            path.find('/', prefix.size()) != std::string::npos || path[prefix.size()] == '.') {
            return false;
        }
    }
    return true;
}

void CheckHeader(const OS_HeaderBlock& header) {
    using namespace OsipLayout;
    const uint8_t* bytes = header.data;
    kavru_fuzz::Require(header.length == kHeaderSize, "the OSIP header keeps its size");
    const uint32_t end = bytes[kDescriptorEndOffset] | bytes[kDescriptorEndOffset + 1] << 8;
    kavru_fuzz::Require(end == DescriptorOffset(bytes[kImageCountOffset]) && end <= kDiskSignatureOffset,
                        "the descriptors end where the image count says, before the disk signature");
    uint8_t sum = 0;
    for (uint32_t i = 0; i < end; ++i) {
        sum ^= bytes[i];
    }
    kavru_fuzz::Require(sum == 0, "the checksum byte makes the descriptor area XOR to 0");
    kavru_fuzz::Require(bytes[kBootSignatureOffset] == 0x55 && bytes[kBootSignatureOffset + 1] == 0xAA,
                        "the header ends with the boot signature");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kavru_fuzz::FreshState fresh;
    const std::string xmlPath = kavru_fuzz::WriteScratchFile("os.xml", WithImageDir(data, size));

    bool readable = false;
    kavru_fuzz::RunGuarded([&] {
        XmlHelper::Instance()->SetFile(xmlPath);
        readable = NamesOnlyImages();
    });
    if (!readable) {
        return 0;
    }
    kavru_fuzz::RunGuarded([&] {
        OS_HeaderBlock header;
        header.Compose(xmlPath);
        CheckHeader(header);
    });
    kavru_fuzz::RunGuarded([&] {
        const std::string outPath = kavru_fuzz::FreshScratchPath("os.bin");
        std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(outPath.c_str(), "wb"), &std::fclose);
        kavru_fuzz::Require(out != nullptr, "the output can be opened");
        OSStitching stitching;
        try {
            stitching.ExportExternalImagesToBinary(out.get(), xmlPath);
        } catch (const std::runtime_error&) {
            return;  // an image that cannot be written, reported as such
        }
        kavru_fuzz::Require(std::ftell(out.get()) % OsipLayout::kLogicalBlockSize == 0,
                            "every image is filled to whole blocks");
    });
    return 0;
}
