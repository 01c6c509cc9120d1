// kelvane-cli info and check, run as a user would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "nif/Nodes.h"
#include "support/Exec.h"
#include "support/NifBuilder.h"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

struct CliRun {
    int status = -1;
    std::string out;
};

CliRun RunCli(const std::string& args) {
    CliRun r;
    FILE* p = test::OpenShellPipe(test::CliCommand() + " " + args + " 2>&1");
    if (!p) return r;
    std::array<char, 512> buf{};
    while (fgets(buf.data(), buf.size(), p)) r.out += buf.data();
    const int s = pclose(p);
    r.status = test::ExitCodeOf(s);
    return r;
}

fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = fs::temp_directory_path() / ("kelvane-cli-check-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

}  // namespace

TEST(CliCheck, ReportsIdenticalOrWhereAndWhy) {
    test::NifBuilder faithful(100);
    faithful.Add("FutureBlock", {1, 2, 3, 4});
    const fs::path same = Write("same.nif", faithful.Build());

    // A null child is dropped on write, so the node comes out four bytes shorter.
    test::NifBuilder lossy(83);
    NiNode node;
    node.name.index = lossy.Str("root");
    node.childRefs.SetIndices({-1});
    const auto nodeBytes = test::WriteBlock(node, lossy.version);  // writing drops it here already
    auto withNull = nodeBytes;
    const size_t countAt = withNull.size() - 8;  // child count, then the (empty) effect count
    withNull[countAt] = 1;
    withNull.insert(withNull.begin() + static_cast<long>(countAt) + 4, {0xFF, 0xFF, 0xFF, 0xFF});
    lossy.Add("NiNode", withNull);
    const fs::path differs = Write("differs.nif", lossy.Build());

    const CliRun ok = RunCli("check " + same.string());
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_NE(ok.out.find("identical"), std::string::npos) << ok.out;

    const CliRun bad = RunCli("check " + same.string() + " " + differs.string());
    EXPECT_EQ(bad.status, 1) << bad.out;
    EXPECT_NE(bad.out.find("block 0 (NiNode) is written with " + std::to_string(nodeBytes.size()) + " bytes, read with " +
                           std::to_string(withNull.size())),
              std::string::npos)
        << bad.out;

    const CliRun info = RunCli("info " + differs.string());
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("stream 83, 1 blocks, 0 unknown"), std::string::npos) << info.out;

    std::vector<uint8_t> cut = lossy.Build();
    cut.resize(cut.size() - 3);
    const fs::path damaged = Write("cut.nif", cut);
    const CliRun refused = RunCli("info " + damaged.string());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("damaged file (result 3)"), std::string::npos) << refused.out;
    for (const auto& p : {same, differs, damaged}) fs::remove(p);
}
