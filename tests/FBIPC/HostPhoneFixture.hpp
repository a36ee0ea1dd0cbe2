/*
 * Drives the two processes from a test: commands and status queries go to the host over its
 * socket, while the phone runs as a child process whose printed output is read back. pairPhone
 * starts the phone's pairing command, picks the code out of its output and hands it to the host
 * with the waiting device's id. phoneSync then runs the phone once per request, using the same
 * folder, so pairing has to come first. Failed checks in these helpers are recorded without
 * stopping the test, as gtest's ASSERT macros can't be used in functions that return a value.
 */
#pragma once
// The real FernbrightHost with phone access, and the test phone fb-phone paired with it through the
// service's socket.

#include "FBCore/Coding.hpp"

#include "HostProgramFixture.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>

namespace fb::test {

class HostPhoneFixture : public HostProgramFixture {
protected:
    // std::get throws if the host answers with another kind of response.
    RemoteStatus status() { return std::get<Response::remote>(send(Request{Request::remote{}}).value)._0; }
    Receipt perform(CommandOp op) { return command(Command{UUID::random(), std::move(op)}); }

    /// Reads the child's output into `printed` until `done` holds for it, the output ends, or a minute
    /// passed; whether `done` held.
    static bool readUntil(ChildProcess& child, std::string& printed,
                          const std::function<bool(const std::string&)>& done) {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        // Tested before each read, so output already in `printed` can satisfy it without waiting
        // for more.
        while (!done(printed)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{child.output.get(), POLLIN, 0};
            int polled = ::poll(&ready, 1, int(left.count()));
            // A signal interrupted the wait; the next round computes the remaining time afresh, so
            // retries don't extend the minute.
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) return false;
            char buffer[4096];
            ssize_t got = ::read(child.output.get(), buffer, sizeof buffer);
            if (got == 0) return done(printed);
            if (got > 0) printed.append(buffer, std::size_t(got));
        }
        return true;
    }

    /// Turns phone access on and pairs fb-phone with the code the Mac shows; the status while listening.
    RemoteStatus pairPhone() {
        Receipt on = perform(CommandOp{CommandOp::setRemoteAccess{true}});
        EXPECT_TRUE(on.ok) << on.message;
        // Taken before pairing begins, so the returned status doesn't list the new device.
        RemoteStatus listening = status();
        EXPECT_TRUE(listening.listening);
        Receipt shown = perform(CommandOp{CommandOp::beginPairing{}});
        EXPECT_TRUE(shown.ok) << shown.message;
        std::string link = status().pairing.value_or(PairingWindow{}).link;

        SpawnRequest request;
        request.executable = program("fb-phone");
        request.arguments = {"--dir", phoneFolder.string(), "pair", link};
        request.errors = SpawnRequest::Errors::withOutput;
        ChildProcess pairing(std::move(request));
        std::string printed;
        // For "Code: 1234\n" the newline is at 10, so 10 - 0 - 6 = 4 characters are taken.
        auto codeLine = [](const std::string& out) {
            auto at = out.find("Code: ");
            return at == std::string::npos ? std::string() : out.substr(at + 6, out.find('\n', at) - at - 6);
        };
        // Waits for the newline as well, since output may arrive in pieces and codeLine would
        // return a partial code.
        EXPECT_TRUE(readUntil(pairing, printed, [&](const std::string& out) {
            return out.find('\n', out.find("Code: ")) != std::string::npos && !codeLine(out).empty();
        })) << printed;
        std::string code = codeLine(printed);
        std::optional<PairingRequest> asked;
        EXPECT_TRUE(eventually([&] {
            asked = status().pairing.value_or(PairingWindow{}).request;
            return asked.has_value();
        }));
        if (!asked) return listening;
        Receipt allowed = perform(CommandOp{CommandOp::answerPairing{asked->device, code, true}});
        EXPECT_TRUE(allowed.ok) << allowed.message;
        // The condition never holds, so this reads on until the output ends or the minute passes,
        // collecting the closing lines checked below.
        readUntil(pairing, printed, [](const std::string&) { return false; });
        EXPECT_EQ(pairing.wait(), 0) << printed;
        EXPECT_NE(printed.find("(" + listening.fingerprint + ")."), std::string::npos) << printed;
        std::vector<PairedDevice> devices = status().devices;
        // Expects exactly one device, so this suits a host with none paired before.
        EXPECT_EQ(devices.size(), 1u);
        EXPECT_TRUE(!devices.empty() && devices[0].id == asked->device);
        return listening;
    }

    /// The sync reply fb-phone prints for an empty cursor, sent with the options before its command.
    SyncReply phoneSync(std::vector<std::string> options) {
        std::vector<std::string> arguments = {"--dir", phoneFolder.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back("send");
        arguments.push_back(toJsonText(Request{Request::sync{SyncCursor{}}}, DateChannel::wire));
        ProcessOutput out =
            Subprocess::run(program("fb-phone"), arguments, std::nullopt, std::nullopt, std::nullopt, 120);
        EXPECT_EQ(out.status, 0) << text(out.stderr);
        Response response = fromJsonText<Response>(text(out.stdout), DateChannel::wire);
        const auto* reply = std::get_if<Response::sync>(&response.value);
        EXPECT_TRUE(reply) << text(out.stdout);
        return reply ? reply->_0 : SyncReply{};
    }

    // Passed as --dir to both the pairing and the later syncs.
    fs::path phoneFolder = root.path / "phone";
    // Only a path: a test that uses it creates the folder itself.
    fs::path cloud = root.path / "cloud";
};

} // namespace fb::test
