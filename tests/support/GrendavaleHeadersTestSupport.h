// Helpers for the Grendavale header tests: platform and SPCT XML files
// written from node lists, component files registered in the Grendavale file
// table, and expected byte images built by hand.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BlockTestSupport.h"
#include "GrendavaleStitchOptions.h"
#include "StitchOptions.h"
#include "TestSupport.h"

namespace grdvl_test {

using block_test::Contents;
using block_test::Lit;
using block_test::RangeStopText;
using kavru_test::ArbTrailer;
using kavru_test::Bytes;
using kavru_test::Le32;
using kavru_test::Xor8;

// One hdr_node: its "byte_cnt" and its text exactly as it stands in the XML
// (character references such as &#13; allowed).
struct Node {
    uint32_t byteCount;
    std::string text;
};
using HeaderList = std::vector<Node>;

// A platform (or SPCT) XML whose header[i+1] holds headers[i].
inline std::string XmlText(const std::vector<HeaderList>& headers)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<platform PlatformName=\"grendavale\" Step=\"A0\">\n";
    for (const HeaderList& header : headers) {
        xml += "  <header>\n";
        for (const Node& node : header) {
            xml += "    <hdr_node byte_cnt=\"" + std::to_string(node.byteCount) + "\">" + node.text +
                   "</hdr_node>\n";
        }
        xml += "  </header>\n";
    }
    return xml + "</platform>\n";
}

// Deterministic non-trivial bytes.
inline Bytes Pattern(size_t count, uint8_t seed)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 37 + (i >> 8) * 11);
    }
    return bytes;
}

inline Bytes Join(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Hex digits of the bytes in order, as a general-rule node text.
inline std::string HexDigits(const Bytes& bytes)
{
    std::string text;
    for (const uint8_t b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

inline void Put(Bytes& image, size_t offset, const Bytes& bytes)
{
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

inline void PutText(Bytes& image, size_t offset, const std::string& text)
{
    Put(image, offset, Bytes(text.begin(), text.end()));
}

inline void PutLe16(Bytes& image, size_t offset, uint16_t value)
{
    Put(image, offset, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

inline void PutLe32(Bytes& image, size_t offset, uint32_t value)
{
    Put(image, offset,
        {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
         static_cast<uint8_t>(value >> 24)});
}

// Makes byte `position` the XOR of every other byte of the image.
inline void SealXor(Bytes& image, size_t position)
{
    image[position] = 0;
    image[position] = kavru_test::Xor8(image, 0, image.size());
}

// Every test starts from fresh settings stores and its own directory.
class GrendavaleHeaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StitchOptions::ResetForTesting();
        GrendavaleStitchOptions::ResetForTesting();
    }

    // Writes the file and registers it under `key` in the Grendavale table.
    std::string Configure(const std::string& key, const Bytes& content)
    {
        const std::string path = dir.write(key + ".bin", content);
        Table()[key] = path;
        return path;
    }

    std::string WriteXml(const std::string& name, const std::vector<HeaderList>& headers)
    {
        return dir.write(name, XmlText(headers));
    }

    static std::map<std::string, std::string>& Table()
    {
        return GrendavaleStitchOptions::Instance()->fileTable;
    }

    static GrendavaleStitchOptions& Options() { return *GrendavaleStitchOptions::Instance(); }

    kavru_test::TempDir dir;
};

}  // namespace grdvl_test
