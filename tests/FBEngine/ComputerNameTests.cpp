#include "FBEngine/ComputerName.hpp"
#include "tests/Eventually.hpp"
#include "tests/TempFolder.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string systemHostName() {
    char host[HOST_NAME_MAX + 1] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

/// Runs the loop until the name is the expected one, for at most ten seconds.
bool becomes(asio::io_context& io, const ComputerName& name, const std::string& expected) {
    return test::eventually([&] { return name.current() == expected; }, 10s,
                            [&] {
                                io.restart();
                                io.run_for(10ms);
                            });
}

TEST(ComputerName, IsReadWhenMadeAndAgainWhenMachineInfoChanges) {
    test::TempFolder temp;
    const fs::path& folder = temp.path;
    fs::path info = folder / "machine-info";
    std::ofstream(info) << "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Studio One\"\n";
    asio::io_context io;
    {
        ComputerName name(io.get_executor(), folder);
        EXPECT_EQ(name.current(), "Studio One");

        // Moved into place, as hostnamectl writes it.
        std::ofstream(folder / "machine-info.new") << "PRETTY_HOSTNAME='Desk'\n";
        fs::rename(folder / "machine-info.new", info);
        EXPECT_TRUE(becomes(io, name, "Desk"));
        // Written in place.
        std::ofstream(info) << "PRETTY_HOSTNAME=Bench\n";
        EXPECT_TRUE(becomes(io, name, "Bench"));
        // Gone: the host name.
        fs::remove(info);
        EXPECT_TRUE(becomes(io, name, systemHostName()));
        std::ofstream(info) << "PRETTY_HOSTNAME=Again\n";
        EXPECT_TRUE(becomes(io, name, "Again"));
        // A FIFO moved into its place is not waited on.
        ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
        fs::rename(folder / "fifo", info);
        EXPECT_TRUE(becomes(io, name, systemHostName()));
    }
}

} // namespace
} // namespace fb
