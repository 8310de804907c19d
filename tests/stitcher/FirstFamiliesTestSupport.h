// Shared helpers of the Tarnholm and Brackmoore engine tests: fresh settings
// stores and a scratch directory per test, inputs registered in the file
// table, and running a writer on a fresh output file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "GrendavaleTestSupport.h"
#include "StitchOptions.h"
#include "TestSupport.h"

namespace first_families_test {

using kavru_test::Bytes;
using kavru_test::Le32;

using grdvl_engine_test::Concat;
using grdvl_engine_test::Pattern;
using grdvl_engine_test::Slice;
using grdvl_engine_test::TextBytes;
using grdvl_engine_test::WordXor;

// Little-endian bytes of the given 32-bit words, in order.
Bytes Words(std::initializer_list<uint32_t> words);

class FirstFamiliesEngineTest : public ::testing::Test {
public:
    // Public so that tables of cases can prepare their inputs.

    static StitchOptions& Options() { return *StitchOptions::Instance(); }

    // Writes `content` into the scratch directory and registers it under `key`.
    std::string Configure(const std::string& key, const Bytes& content);

    // Runs `writer` on a fresh output file and returns what it wrote.
    Bytes RunWriter(const std::function<void(FILE*)>& writer);

    std::string OutputPath() const { return dir.file("output.bin"); }

    kavru_test::TempDir dir;

protected:
    void SetUp() override;
};

}  // namespace first_families_test
