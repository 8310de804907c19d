// Helpers for the Tarnholm and Brackmoore header tests: platform XML files
// written from node lists (with the SMIP's "offset" attributes), component
// and key files registered in the first two families' file table, and the
// byte-image helpers shared with the Grendavale header tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BlockTestSupport.h"
#include "GrendavaleHeadersTestSupport.h"
#include "StitchOptions.h"
#include "TestSupport.h"

namespace first_test {

using block_test::Contents;
using block_test::KeyFileText;
using block_test::Lit;
using block_test::RangeStopText;
using grdvl_test::HexDigits;
using grdvl_test::Join;
using grdvl_test::Pattern;
using grdvl_test::Put;
using grdvl_test::PutLe32;
using grdvl_test::PutText;
using grdvl_test::SealXor;
using kavru_test::ArbTrailer;
using kavru_test::Bytes;
using kavru_test::Le32;
using kavru_test::Xor8;
using kavru_test::XorWords;

// One hdr_node; `offset` is written as the "offset" attribute when not empty.
struct Node {
    uint32_t byteCount;
    std::string text;
    std::string offset = {};
};
using HeaderList = std::vector<Node>;

inline std::string XmlText(const std::vector<HeaderList>& headers, const std::string& extra = "")
{
    std::string xml = "<?xml version=\"1.0\"?>\n<platform PlatformName=\"corvane\" Step=\"D0\">\n";
    for (const HeaderList& header : headers) {
        xml += "  <header>\n";
        for (const Node& node : header) {
            xml += "    <hdr_node byte_cnt=\"" + std::to_string(node.byteCount) + "\"";
            if (!node.offset.empty()) {
                xml += " offset=\"" + node.offset + "\"";
            }
            xml += ">" + node.text + "</hdr_node>\n";
        }
        xml += "  </header>\n";
    }
    return xml + extra + "</platform>\n";
}

inline Bytes Reversed(const Bytes& bytes)
{
    return Bytes(bytes.rbegin(), bytes.rend());
}

// Key i of a set: distinct bytes per key.
inline Bytes KeyBytes(uint8_t seed)
{
    return Pattern(256, seed);
}

class FirstFamilyHeaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Forked children keep this test's scratch paths, which the messages name.
        GTEST_FLAG_SET(death_test_style, "fast");
        StitchOptions::ResetForTesting();
    }

    // Writes the file and registers it under `key` in the file table.
    std::string Configure(const std::string& key, const Bytes& content)
    {
        const std::string path = dir.write(Sanitized(key) + ".bin", content);
        Table()[key] = path;
        return path;
    }

    // Writes a key file of the given bytes (most significant first).
    std::string WriteKey(const std::string& name, const Bytes& key)
    {
        return dir.write(name, KeyFileText(key));
    }

    std::string WriteXml(const std::vector<HeaderList>& headers, const std::string& extra = "",
                         const std::string& name = "platform.xml")
    {
        return dir.write(name, XmlText(headers, extra));
    }

    static std::map<std::string, std::string>& Table() { return StitchOptions::Instance()->fileTable; }
    static StitchOptions& Options() { return *StitchOptions::Instance(); }

    kavru_test::TempDir dir;

private:
    static std::string Sanitized(std::string key)
    {
        for (char& c : key) {
            if (c == ' ' || c == '/') {
                c = '_';
            }
        }
        return key;
    }
};

}  // namespace first_test
