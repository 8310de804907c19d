// A run started with standard streams closed: the tool's messages, and
// libxml2's, must never reach the image through a descriptor the image's
// file took over. Such a run writes the image a run with open streams writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ExampleTree.h"
#include "TestSupport.h"

namespace {

using kavru_test::Bytes;

class ClosedStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = std::make_unique<kavru_test::TempDir>();
        kavru_test::CopyExamples(*root);
        // A default namespace that is not an absolute URI: libxml2 warns on
        // standard error while the SPCT is read, after the output is open.
        const std::string spct = kavru_test::kGrendavaleExamples + "spct.xml";
        std::string text = kavru_test::ReadText(root->file(spct));
        const std::string element = "<platform ";
        text.replace(text.find(element), element.size(), "<platform xmlns=\"relative-uri\" ");
        root->write(kavru_test::kGrendavaleExamples + "spct-warn.xml", text);
        warningConfig = kavru_test::EditedConfig(*root, kavru_test::kGrendavaleExamples + "config-ifwi.txt",
                                                 {{"spctXML", kavru_test::kGrendavaleExamples + "spct-warn.xml"}});
    }
    static void TearDownTestSuite() { root.reset(); }

    static kavru_test::RunResult Run(const std::vector<std::string>& args, const std::vector<int>& closed) {
        kavru_test::ChildControl control;
        control.inChild = [closed] {
            for (const int fd : closed) {
                close(fd);
            }
        };
        return kavru_test::RunTool(args, root->path(), control);
    }

    static std::unique_ptr<kavru_test::TempDir> root;
    static std::string warningConfig;
};

std::unique_ptr<kavru_test::TempDir> ClosedStreams::root;
std::string ClosedStreams::warningConfig;

TEST_F(ClosedStreams, WriteTheImageThatOpenStreamsGet) {
    const std::string output = kavru_test::kExamplesOut + "/grendavale-ifwi.bin";
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message;  // part of what the run prints with open streams
    } runs[] = {
        {"SPCT 0 whose XML draws a libxml2 warning", {"-c", warningConfig, "-0"}, "namespace warning"},
        // The image is read back while it is composed: a message inside it
        // moves every later part.
        {"signed IFWI with that SPCT XML", {"-c", warningConfig}, "namespace warning"},
    };
    const struct {
        const char* name;
        std::vector<int> fds;
    } closings[] = {
        {"standard output and error closed", {STDOUT_FILENO, STDERR_FILENO}},
        {"standard output closed", {STDOUT_FILENO}},
        {"standard error closed", {STDERR_FILENO}},
        {"all three closed", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}},
    };
    for (const auto& run : runs) {
        const kavru_test::RunResult open = Run(run.args, {});
        ASSERT_EQ(open.status, 0) << run.name << "\n" << open.out << open.err;
        EXPECT_NE((open.out + open.err).find(run.message), std::string::npos) << run.name;
        const Bytes expected = kavru_test::ReadBytes(root->file(output));
        for (const auto& closing : closings) {
            SCOPED_TRACE(std::string(run.name) + ", " + closing.name);
            std::filesystem::remove(root->file(output));
            const kavru_test::RunResult closedRun = Run(run.args, closing.fds);
            EXPECT_EQ(closedRun.status, 0);
            EXPECT_TRUE(std::filesystem::exists(root->file(output)) &&
                        kavru_test::ReadBytes(root->file(output)) == expected);
            EXPECT_EQ(kavru_test::Listing(*root, kavru_test::kExamplesOut),
                      std::set<std::string>{"grendavale-ifwi.bin"});
        }
    }
}

}  // namespace
