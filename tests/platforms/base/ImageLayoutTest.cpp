// The image-layout walker: what the declared sizes show is refused before a
// part is written; what only composing shows is refused at the real position,
// before the fill that would have to be negative.
#include "ImageLayout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FWStitching.h"
#include "FatalStop.h"
#include "OutputFile.h"
#include "TestSupport.h"

namespace {

using kavru_test::Bytes;
using kavru_test::TempDir;

struct Refusal {
    std::string part;
    uint64_t figure;  // how far the image reaches, or the oversized file's size
};

// Refuses by throwing what it was asked to refuse; fills with zeros after
// checking the real position, as every road does.
class RecordingRoad : public ImageRoad {
public:
    [[noreturn]] void Overrun(const ImagePart& part, uint64_t reached) const override {
        throw Refusal{part.name, reached};
    }
    [[noreturn]] void Oversized(const ImagePart& part, uint32_t size) const override {
        throw Refusal{part.name, size};
    }
    void FillTo(FILE* file, const ImagePart& part) const override {
        std::fseek(file, 0, SEEK_END);
        const uint64_t end = static_cast<uint64_t>(std::ftell(file));
        if (end > part.offset) {
            Overrun(part, end);
        }
        if (part.kind != ImagePart::Kind::Limit) {
            const Bytes zeros(part.offset - end, 0);
            std::fwrite(zeros.data(), 1, zeros.size(), file);
        }
    }
};

Bytes Contents(FILE* file) {
    std::fflush(file);
    std::fseek(file, 0, SEEK_END);
    Bytes bytes(static_cast<size_t>(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    return bytes;
}

Bytes Filled(size_t count, uint8_t value) {
    return Bytes(count, value);
}

// A composed part of `count` bytes of `value` that notes that it ran; its
// size is declared only when `declared`.
ImagePart& AddPiece(ImageLayout& layout, const std::string& name, size_t count, uint8_t value, bool declared,
                    std::vector<std::string>& ran) {
    return layout.AddComposed(
        name,
        [name, count, value, &ran](FILE* file) {
            ran.push_back(name);
            const Bytes bytes = Filled(count, value);
            return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        },
        declared ? static_cast<uint32_t>(count) : ImagePart::kUnknownSize);
}

// Public: the case tables reach it from plain functions.
class ImageLayoutTest : public ::testing::Test {
public:
    std::string File(const std::string& name, size_t count, uint8_t value) {
        return dir.write(name, Filled(count, value));
    }

    TempDir dir;
    RecordingRoad road;
    std::vector<std::string> ran;
    FILE* out = std::tmpfile();
    ~ImageLayoutTest() override { std::fclose(out); }
};

TEST_F(ImageLayoutTest, WritesPartsInOrderWithSlotFillsAndZerosUpToFixedOffsets) {
    ImageLayout layout;
    layout.AddFile("a", File("a.bin", 5, 0xA1)).InSlot(8);
    layout.AddFile("b", File("b.bin", 3, 0xB2)).InNext4KBlock();
    layout.AddZeros(2);
    AddPiece(layout, "c", 4, 0xC3, false, ran).At(0x1010);
    layout.AddLimit(0x1014, "end");
    layout.Check(road);
    ASSERT_TRUE(layout.Write(out, road));

    Bytes expected = Filled(5, 0xA1);
    for (const Bytes& run : {Filled(3, 0), Filled(3, 0xB2), Filled(0x1000 - 3 + 2 + 6, 0), Filled(4, 0xC3)}) {
        expected.insert(expected.end(), run.begin(), run.end());
    }
    ASSERT_EQ(expected.size(), 0x1014u);
    EXPECT_EQ(Contents(out), expected);
}

// Each layout is refused by Check alone: no composed part has run and the
// output is empty.
TEST_F(ImageLayoutTest, RefusesOnTheDeclaredSizesBeforeAnyPartIsWritten) {
    const struct {
        const char* name;
        void (*declare)(ImageLayout&, ImageLayoutTest&);
        Refusal expected;
    } cases[] = {
        {"files run into a fixed offset",
         [](ImageLayout& l, ImageLayoutTest& t) {
             AddPiece(l, "head", 0x10, 1, true, t.ran);
             l.AddFile("a", t.File("a.bin", 8, 2));
             l.AddFile("b", t.File("b.bin", 1, 3)).At(0x17);
         },
         {"b", 0x18}},
        {"file larger than its slot",
         [](ImageLayout& l, ImageLayoutTest& t) {
             AddPiece(l, "head", 0x10, 1, true, t.ran);
             l.AddFile("a", t.File("a.bin", 9, 2)).InSlot(8);
         },
         {"a", 9}},
        // The head's size is unknown, but the fixed offset of "a" makes the
        // end known again.
        {"parts behind a fixed offset after an open end",
         [](ImageLayout& l, ImageLayoutTest& t) {
             AddPiece(l, "head", 0x10, 1, false, t.ran);
             l.AddFile("a", t.File("a.bin", 0x10, 2)).At(0x20);
             l.AddFile("b", t.File("b.bin", 1, 3)).At(0x2F);
         },
         {"b", 0x30}},
        {"a limit", [](ImageLayout& l, ImageLayoutTest& t) {
             AddPiece(l, "head", 0x10, 1, true, t.ran);
             l.AddZeros(5);
             l.AddLimit(0x14, "end");
         },
         {"end", 0x15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ran.clear();
        ImageLayout layout;
        c.declare(layout, *this);
        try {
            layout.Check(road);
            ADD_FAILURE() << "not refused";
        } catch (const Refusal& refusal) {
            EXPECT_EQ(refusal.part, c.expected.part);
            EXPECT_EQ(refusal.figure, c.expected.figure);
        }
        EXPECT_TRUE(ran.empty());
        EXPECT_TRUE(Contents(out).empty());
    }
}

// A piece whose size is known only once it is composed: the next fixed
// offset is checked on the real position, and nothing follows the refusal.
TEST_F(ImageLayoutTest, ChecksAFixedOffsetBehindAComposedPartWhenTheWalkReachesIt) {
    ImageLayout layout;
    AddPiece(layout, "signed", 0x30, 1, false, ran);
    AddPiece(layout, "patch", 4, 2, false, ran).At(0x20);
    layout.Check(road);
    try {
        layout.Write(out, road);
        ADD_FAILURE() << "not refused";
    } catch (const Refusal& refusal) {
        EXPECT_EQ(refusal.part, "patch");
        EXPECT_EQ(refusal.figure, 0x30u);
    }
    EXPECT_EQ(ran, std::vector<std::string>{"signed"});
    EXPECT_EQ(Contents(out), Filled(0x30, 1));
}

TEST_F(ImageLayoutTest, AWriterThatFailsEndsTheWalk) {
    ImageLayout layout;
    AddPiece(layout, "first", 2, 1, false, ran);
    layout.AddComposed("failing", [](FILE*) { return false; });
    AddPiece(layout, "after", 2, 3, false, ran);
    layout.Check(road);
    EXPECT_FALSE(layout.Write(out, road));
    EXPECT_EQ(ran, std::vector<std::string>{"first"});
    EXPECT_EQ(Contents(out), Filled(2, 1));
}

// A part that ends off its declaration would put every later part at the
// wrong offset: the run stops right after it, naming it, and the image never
// reaches its name, where the previous one stays.
TEST_F(ImageLayoutTest, StopsBeforeTheCommitWhereAPartEndsOffItsDeclaration) {
    const auto writing = [](size_t count, long back) {
        return [count, back](FILE* file) {
            const Bytes bytes = Filled(count, 0x5A);
            return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                   std::fseek(file, -back, SEEK_CUR) == 0;
        };
    };
    const struct {
        const char* name;
        std::function<void(ImageLayout&)> declare;
        std::string text;  // after "he image reaches "
    } cases[] = {
        {"fewer bytes than declared", [&](ImageLayout& l) { l.AddComposed("short", writing(6, 0), 8); },
         "0x6 after short, not 0x8 as declared"},
        {"more bytes than declared", [&](ImageLayout& l) { l.AddComposed("long", writing(10, 0), 8); },
         "0xA after long, not 0x8 as declared"},
        {"the position left inside the part", [&](ImageLayout& l) { l.AddComposed("back", writing(8, 3), 8); },
         "0x5 after back, not 0x8 as declared"},
        // Declared empty, not unknown.
        {"a known size of 0",
         [&](ImageLayout& l) {
             l.AddComposed("head", writing(4, 0), 4);
             l.AddComposed("empty", writing(1, 0), 0);
         },
         "0x5 after empty, not 0x4 as declared"},
        {"a fill end not reached",
         [&](ImageLayout& l) { l.AddComposed("patch", writing(4, 0), 4).At(0x10).FilledUpTo(0x20); },
         "0x14 after patch, not 0x20 as declared"},
    };
    const Bytes previous = Filled(3, 0xEE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = dir.write("image.bin", previous);
        ImageLayout layout;
        c.declare(layout);
        ::testing::internal::CaptureStderr();
        try {
            OutputFile output(name);
            FWStitching engine;
            layout.Check(road);
            layout.WriteAndClose(output, road, engine);
            ADD_FAILURE() << "not stopped";
        } catch (const FatalStop& stop) {
            EXPECT_EQ(stop.Text(), "ABORT: The image reaches " + c.text + "\n");
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: the image reaches " + c.text + "\n");
        EXPECT_EQ(kavru_test::ReadBytes(name), previous);
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.insert(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::set<std::string>{"image.bin"});
    }
}

// What the declarations allow passes: a part of unknown size, a known size
// of 0 written as such, a writer that fills up to its fill end.
TEST_F(ImageLayoutTest, PartsThatEndWhereDeclaredPass) {
    ImageLayout layout;
    AddPiece(layout, "open", 3, 0xA1, false, ran);
    layout.AddComposed("empty", [](FILE*) { return true; }, 0);
    // Its 4 bytes, then its own fill.
    Bytes patch = Filled(4, 0xB2);
    patch.resize(12, 0);
    layout.AddComposed("patch", [&patch](FILE* file) {
        return std::fwrite(patch.data(), 1, patch.size(), file) == patch.size();
    }, 4).At(0x4).FilledUpTo(0x10);
    layout.Check(road);
    ASSERT_TRUE(layout.Write(out, road));
    Bytes expected = Filled(3, 0xA1);
    expected.push_back(0);
    expected.insert(expected.end(), patch.begin(), patch.end());
    EXPECT_EQ(Contents(out), expected);
}

// The closing: the checksum word is the XOR of the words written, those of
// the skipped region left out; the trailer is written behind bytes that are
// on disk, the word among them; only then does the image reach its name.
TEST_F(ImageLayoutTest, ClosesWithTheChecksumWordAndTheTrailerBeforeTheCommit) {
    constexpr uint32_t kWord = 0x20;
    constexpr uint32_t kSkipStart = 0x40;
    constexpr int32_t kSkipLength = 0x10;
    const Bytes head = kavru_test::XorshiftBytes(kWord, 7, 3);
    const Bytes tail = kavru_test::XorshiftBytes(0x60, 11, 5);
    const auto write = [](const Bytes& bytes) {
        return [bytes](FILE* file) { return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(); };
    };
    const struct {
        const char* name;
        bool trailerMade;
    } cases[] = {{"trailer made", true}, {"trailer refused", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = dir.file(std::string("image-") + (c.trailerMade ? "made" : "refused") + ".bin");
        ImageLayout layout;
        layout.AddComposed("head", write(head), kWord);
        layout.AddZeros(4);
        layout.AddComposed("tail", write(tail), static_cast<uint32_t>(tail.size()));
        ImageClosing closing;
        closing.wordOffset = kWord;
        closing.skipStart = kSkipStart;
        closing.skipLength = kSkipLength;
        Bytes seenByTrailer;
        closing.trailer = [&](OutputFile& image) {
            seenByTrailer = kavru_test::ReadBytes(image.Path());
            const Bytes marker = {'T', 'R', 'L', 'R'};
            return c.trailerMade && std::fwrite(marker.data(), 1, marker.size(), image.get()) == marker.size();
        };
        layout.CloseWith(closing);
        OutputFile output(name);
        FWStitching engine;

        const bool closed = layout.WriteAndClose(output, road, engine);

        Bytes image = head;
        image.insert(image.end(), 4, 0);
        image.insert(image.end(), tail.begin(), tail.end());
        const uint32_t checksum = kavru_test::XorWords(image, 0, kSkipStart) ^
                                  kavru_test::XorWords(image, kSkipStart + kSkipLength, image.size());
        for (int i = 0; i < 4; ++i) {
            image[kWord + i] = static_cast<uint8_t>(checksum >> (8 * i));
        }
        EXPECT_EQ(seenByTrailer, image);
        EXPECT_EQ(closed, c.trailerMade);
        if (c.trailerMade) {
            image.insert(image.end(), {'T', 'R', 'L', 'R'});
            EXPECT_EQ(kavru_test::ReadBytes(name), image);
        } else {
            // Not committed: removed once the output goes.
            EXPECT_TRUE(output.Unfinished());
        }
    }
}

}  // namespace
