// Remote control with phones over loopback TCP: the identity file, listening, admission, pairing, phone
// requests and their limits, and unpairing.

#include "RemoteFixture.hpp"

#include "FBLink/LinkCrypto.hpp"
#include "FBStore/Store.hpp"

#include <sys/stat.h>

#include <fstream>

namespace fb::test {
namespace {

const std::string damagedText = "Could not listen for phones: The Host's identity file is damaged. Remove "
                                "link-identity.key and pair your phones again.";

Bytes fileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

using RemoteAccessTests = RemoteFixture;

TEST_F(RemoteAccessTests, FirstStartWritesAPrivateKeyThatLaterStartsReuse) {
    listen();
    std::filesystem::path key = data / "link-identity.key";
    struct stat info {};
    ASSERT_EQ(::lstat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(fileBytes(key).size(), 32u);
    std::string fingerprint = status().fingerprint;
    EXPECT_EQ(fingerprint.size(), 19u);

    open();
    EXPECT_EQ(status().fingerprint, fingerprint) << "started with the switch on";
    EXPECT_TRUE(status().listening);
}

TEST_F(RemoteAccessTests, ADamagedKeyFileStopsListeningAndStaysUntouched) {
    Bytes valid = LinkIdentity::generate().rawRepresentation();
    std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>> cases = {
        {"31 bytes", [](const auto& path) { writeBytes(path, Bytes(31, 7)); }},
        {"33 bytes", [](const auto& path) { writeBytes(path, Bytes(33, 7)); }},
        {"a link to a key",
         [&](const auto& path) {
             writeBytes(path.parent_path() / "elsewhere", valid);
             std::filesystem::create_symlink(path.parent_path() / "elsewhere", path);
         }},
        {"a folder", [](const auto& path) { std::filesystem::create_directory(path); }},
        // Neither read nor waited on: the engine would hang in its open.
        {"a FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"more than a key holds", [&](const auto& path) { writeBytes(path, Bytes(4096, 7)); }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        close();
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        std::filesystem::path key = data / "link-identity.key";
        make(key);
        Bytes before = std::filesystem::is_regular_file(key) ? fileBytes(key) : Bytes{};
        open();
        onLoopback();
        Receipt receipt = command(CommandOp{CommandOp::setRemoteAccess{true}});
        EXPECT_FALSE(receipt.ok);
        EXPECT_EQ(receipt.message, damagedText);
        RemoteStatus now = status();
        EXPECT_TRUE(now.enabled);
        EXPECT_FALSE(now.listening);
        EXPECT_EQ(now.problem, damagedText);
        EXPECT_EQ(now.fingerprint, "");
        if (!before.empty()) {
            EXPECT_EQ(fileBytes(key), before);
        }
        // Off again, the last problem stays to be read.
        EXPECT_TRUE(command(CommandOp{CommandOp::setRemoteAccess{false}}).ok);
        EXPECT_EQ(status().problem, damagedText);
        EXPECT_TRUE(status().addresses.empty());
    }
}

TEST_F(RemoteAccessTests, AKeyOpenToOthersIsMadePrivateAndKept) {
    LinkIdentity identity = LinkIdentity::generate();
    std::filesystem::path key = data / "link-identity.key";
    writeBytes(key, identity.rawRepresentation());
    ::chmod(key.c_str(), 0644);
    listen();
    struct stat info {};
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(status().fingerprint, identity.fingerprint());
}

TEST_F(RemoteAccessTests, ATakenPortGivesWayToAnotherThatIsSaved) {
    asio::io_context io;
    asio::ip::tcp::acceptor taken(io);
    // A port of our own stands for 47800, which other test programs may hold or free meanwhile.
    taken.open(asio::ip::tcp::v4());
    taken.bind({asio::ip::address_v4::loopback(), 0});
    taken.listen();
    auto held = taken.local_endpoint().port();
    close();
    storeSettings([&](HostSettings& settings) { settings.remotePort = held; });
    open();
    std::uint16_t bound = listen();
    EXPECT_NE(bound, held);
    EXPECT_NE(bound, 0);
    EXPECT_EQ(status().problem, "");
    EXPECT_EQ(settings().remotePort, bound);
    close();
    EXPECT_EQ(Store(data).settings().remotePort, bound);
}

TEST_F(RemoteAccessTests, RelayWithoutAMailboxReportsItAndTheSwitchClearsIt) {
    listen();
    const std::string noCloud = "This copy of Fern Bright cannot use iCloud.";
    EXPECT_TRUE(command(CommandOp{CommandOp::setRemoteRelay{true}}).ok);
    EXPECT_EQ(status().relay.problem, noCloud);
    EXPECT_FALSE(status().relay.ready);
    EXPECT_TRUE(command(CommandOp{CommandOp::setRemoteRelay{false}}).ok);
    EXPECT_EQ(status().relay.problem, "");
    EXPECT_TRUE(command(CommandOp{CommandOp::setRemoteRelay{true}}).ok);
    EXPECT_EQ(status().relay.problem, noCloud);
    // With phone access off, the relay switch saves and starts nothing.
    EXPECT_TRUE(command(CommandOp{CommandOp::setRemoteAccess{false}}).ok);
    EXPECT_TRUE(command(CommandOp{CommandOp::setRemoteRelay{true}}).ok);
    EXPECT_FALSE(status().relay.enabled);
    EXPECT_EQ(status().relay.problem, "");
}

TEST_F(RemoteAccessTests, SwitchesTheStoreRefusesLeaveTheSettingsAsTheyWere) {
    listen();
    storeRefuses(true);
    for (CommandOp op :
         {CommandOp{CommandOp::setRemoteAccess{false}}, CommandOp{CommandOp::setRemoteRelay{false}}})
        EXPECT_EQ(command(op).message, "Database: disk full");
    storeRefuses(false);
    EXPECT_TRUE(settings().remoteAccess);
    EXPECT_TRUE(settings().remoteRelay);
    EXPECT_TRUE(status().enabled);
}

using RemoteAdmissionTests = RemoteFixture;

TEST_F(RemoteAdmissionTests, UnknownKeysAndClosedWindowsAreRefusedWithSignedReasons) {
    // A device paired in an earlier run under a phone's id, with another key.
    LinkIdentity known = LinkIdentity::generate();
    close();
    Store(data, [this] { return clock; })
        .save(PairedDevice{known.id(), "Other", "", "", LinkIdentity::generate().publicKey(), clock,
                           std::nullopt, false});
    open();
    port = listen();
    ASSERT_EQ(status().devices.size(), 1u) << "read from the store";
    auto stranger = phone();
    EXPECT_EQ(stranger->refusal(), Refusal::unknownDevice);
    // The device stored under this phone's id with another key is not this phone.
    stranger->identity = known;
    EXPECT_EQ(stranger->refusal(), Refusal::unknownDevice);
    // Pairing without an open window, then with a wrong secret; the right one after that still passes.
    EXPECT_EQ(stranger->refusal(LinkPurpose::pair, Bytes(32, 1)), Refusal::pairingClosed);
    Bytes secret = offer();
    EXPECT_EQ(stranger->refusal(LinkPurpose::pair, Bytes(32, 1)), Refusal::pairingClosed);
    EXPECT_EQ(stranger->refusal(LinkPurpose::pair, secret), std::nullopt);
    // A second phone is refused while the first holds the window, and a replayed hello after it left.
    auto second = phone();
    EXPECT_EQ(second->refusal(LinkPurpose::pair, secret), Refusal::pairingClosed);
    Bytes replayed = stranger->sent->frame;
    stranger->close();
    eventually([&] { return !windowHolder(); });
    Bytes answer = second->helloFrame(replayed);
    EXPECT_THROW(
        Handshake::accept(answer, *stranger->sent, stranger->identity, LinkEphemeral::generate(), hostKey()),
        LinkError);
    EXPECT_EQ(second->refusal(LinkPurpose::pair, secret), std::nullopt);
}

TEST_F(RemoteAdmissionTests, TheOldestSilentConnectionMakesRoomButNotTheWindowsHolder) {
    port = listen();
    Bytes secret = offer();
    auto holder = phone();
    holder->open(LinkPurpose::pair, secret);
    UUID holding = windowHolder().value();
    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> silent;
    while (connections() < RemoteState::connectionLimit) {
        clock = clock.adding(1);
        std::size_t open = connections();
        silent.push_back(std::make_unique<asio::ip::tcp::socket>(io));
        silent.back()->connect({asio::ip::address_v4::loopback(), port});
        eventually([&] { return connections() == open + 1; });
    }
    UUID oldest = on([&] {
        std::optional<std::pair<Date, UUID>> first;
        for (const auto& [key, connection] : inside().remoteControl().peers) {
            if (key != holding && (!first || connection.since < first->first))
                first = {connection.since, key};
        }
        return first->second;
    });
    asio::ip::tcp::socket late(io);
    late.connect({asio::ip::address_v4::loopback(), port});
    eventually([&] { return on([&] { return !inside().remoteControl().peers.contains(oldest); }); });
    EXPECT_EQ(connections(), RemoteState::connectionLimit);
    EXPECT_TRUE(on([&] { return inside().remoteControl().peers.contains(holding); }));
    char byte;
    std::error_code error;
    silent.front()->read_some(asio::buffer(&byte, 1), error);
    EXPECT_TRUE(error) << "closed by the Mac";
}

using RemotePairingTests = RemoteFixture;

TEST_F(RemotePairingTests, APhonePairsWithTheTypedCodeThenSyncsAsADevice) {
    port = listen();
    auto made = phone();
    ask(*made, offer());
    RemoteStatus asked = status();
    EXPECT_EQ(asked.pairing->request->device, made->device());
    EXPECT_EQ(asked.pairing->request->name, "Ada's phone");
    std::string code = made->session->code();
    ASSERT_EQ(code.size(), 7u);
    EXPECT_EQ(code[3], ' ');
    Receipt receipt = answer(made->device(), code, true);
    EXPECT_TRUE(receipt.ok) << receipt.message;
    PairAnswer verdict = this->verdict(*made);
    EXPECT_TRUE(verdict.ok);
    EXPECT_EQ(verdict.hostName, sync(SyncCursor{}).host.name);
    EXPECT_TRUE(made->closedByMac());

    RemoteStatus after = status();
    EXPECT_FALSE(after.pairing);
    ASSERT_EQ(after.devices.size(), 1u);
    EXPECT_EQ(after.devices[0].name, "Ada's phone");
    EXPECT_EQ(after.devices[0].system, "Android 15");
    EXPECT_EQ(on([&] { return inside().stored().devices().size(); }), 1u);

    made->open();
    Response reply = made->ask(1, Request{Request::sync{SyncCursor{}}});
    ASSERT_TRUE(std::holds_alternative<Response::sync>(reply.value)) << errorOf(reply);
    EXPECT_EQ(std::get<Response::sync>(reply.value)._0.host.dataDirectory, "");
    EXPECT_TRUE(status().devices[0].connected);
    EXPECT_EQ(sync(SyncCursor{}).host.remote.connected, 1);
}

TEST_F(RemotePairingTests, EveryWayAnAskingPhoneIsAnsweredOtherwise) {
    port = listen();
    struct Case {
        std::string name;
        std::function<Receipt(const std::string& device, const std::string& code)> act;
        std::string phoneHears;
        std::string commandFails; ///< empty: the command succeeds
    };
    std::vector<Case> cases = {
        {"declined", [&](auto& device, auto& code) { return answer(device, code, false); },
         "Pairing was declined on the Mac.", ""},
        {"wrong digits", [&](auto& device, auto&) { return answer(device, "000 000", true); },
         "The digits typed on the Mac were not this phone's. Show a new code on the Mac and try again.",
         "Those are not the digits of the device that asked. Nothing was paired. Show a new code and try "
         "again."},
        {"expired",
         [&](auto& device, auto& code) {
             clock = clock.adding(181);
             return answer(device, code, true);
         },
         "The pairing code is no longer valid. Show a new one on the Mac.",
         "The pairing code expired. Show a new one."},
        {"cancelled", [&](auto&, auto&) { return command(CommandOp{CommandOp::cancelPairing{}}); },
         "Pairing was cancelled on the Mac.", ""},
        {"a new window", [&](auto&, auto&) { return command(CommandOp{CommandOp::beginPairing{}}); },
         "A new pairing code was shown on the Mac.", ""},
        {"phone access off",
         [&](auto&, auto&) { return command(CommandOp{CommandOp::setRemoteAccess{false}}); },
         "Phone access was turned off on the Mac.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port = listen();
        auto made = phone();
        ask(*made, offer());
        Receipt receipt = c.act(made->device(), made->session->code());
        EXPECT_EQ(receipt.ok, c.commandFails.empty());
        if (!receipt.ok) {
            EXPECT_EQ(receipt.message, c.commandFails);
        }
        PairAnswer heard = verdict(*made);
        EXPECT_FALSE(heard.ok);
        EXPECT_EQ(heard.message, c.phoneHears);
        EXPECT_EQ(heard.hostName, "");
        EXPECT_TRUE(status().devices.empty());
        EXPECT_TRUE(command(CommandOp{CommandOp::cancelPairing{}}).ok);
    }
}

TEST_F(RemotePairingTests, NamesAreCleanedAndAnswersForOthersOrTooManyDevicesChangeNothing) {
    port = listen();
    struct Case {
        DeviceInfo info;
        std::string name;
        std::string model;
    };
    std::vector<Case> cases = {
        {{" \t ", "Pixel", "A"}, "Unnamed device", "Pixel"},
        {{std::string(50, 'x'), "Pixel\n8", "A"}, std::string(40, 'x'), "Pixel 8"},
        {{"  Ada\tphone  ", "", ""}, "Ada phone", ""},
    };
    for (const Case& c : cases) {
        auto made = phone();
        ask(*made, offer(), c.info);
        PairingRequest request = *status().pairing->request;
        EXPECT_EQ(request.name, c.name);
        EXPECT_EQ(request.model, c.model);
        made->close();
    }

    auto made = phone();
    ask(*made, offer());
    Receipt other = answer("0123456789abcdef0123456789abcdef", made->session->code(), true);
    EXPECT_EQ(other.message, "That pairing request is no longer open.");
    on([&] {
        for (int i = 0; i < 5; ++i) {
            Bytes key = LinkIdentity::generate().publicKey();
            inside().pairedMeanwhile(
                PairedDevice{LinkIdentity::id(key), "Phone", "", "", key, clock, std::nullopt, false});
        }
    });
    Receipt full = answer(made->device(), made->session->code(), true);
    EXPECT_EQ(full.message, "5 devices are already paired. Remove one first.");
    EXPECT_TRUE(status().pairing->request) << "the phone keeps waiting";
    EXPECT_EQ(command(CommandOp{CommandOp::beginPairing{}}).message,
              "5 devices are already paired. Remove one first.");
    std::string any = status().devices.front().id;
    ASSERT_TRUE(command(CommandOp{CommandOp::removeDevice{any}}).ok);
    EXPECT_TRUE(answer(made->device(), made->session->code(), true).ok);
    EXPECT_TRUE(verdict(*made).ok);
}

TEST_F(RemotePairingTests, TheFifthPhoneToLeaveClosesTheWindow) {
    port = listen();
    Bytes secret = offer();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(status().pairing) << i;
        auto made = phone();
        ask(*made, secret);
        made->close();
        eventually([&] { return !windowHolder(); });
    }
    EXPECT_FALSE(status().pairing);
}

using RemoteRequestTests = RemoteFixture;

TEST_F(RemoteRequestTests, CommandsBeyondTheBudgetAreRefusedUnderAFrozenClock) {
    port = listen();
    auto made = paired();
    made->open();
    for (std::uint64_t id = 1; id <= 20; ++id) {
        Response reply = made->ask(id, commandRequest(CommandOp{CommandOp::setQueuePaused{true}}));
        ASSERT_TRUE(std::holds_alternative<Response::receipt>(reply.value)) << id << errorOf(reply);
        EXPECT_TRUE(std::get<Response::receipt>(reply.value)._0.ok);
    }
    Response refused = made->ask(21, commandRequest(CommandOp{CommandOp::setQueuePaused{true}}));
    EXPECT_EQ(errorOf(refused), "Too many commands at once. Try again in a moment.");
    Response read = made->ask(22, Request{Request::sync{SyncCursor{}}});
    EXPECT_TRUE(std::holds_alternative<Response::sync>(read.value)) << "reads use no budget";
    clock = clock.adding(1);
    for (std::uint64_t id = 23; id < 28; ++id)
        EXPECT_TRUE(std::holds_alternative<Response::receipt>(
            made->ask(id, commandRequest(CommandOp{CommandOp::setQueuePaused{true}})).value));
    EXPECT_EQ(errorOf(made->ask(28, commandRequest(CommandOp{CommandOp::setQueuePaused{true}}))),
              "Too many commands at once. Try again in a moment.");
}

TEST_F(RemoteRequestTests, WhatOnlyTheMacMayDoIsRefused) {
    port = listen();
    UUID project = addProject(makeRepo("repo"));
    changeSettings([](HostSettings& settings) {
        AgentConfig codex;
        codex.model = "gpt-5";
        codex.models = {"gpt-5-mini"};
        settings.agents["codex"] = codex;
    });
    auto made = paired();
    made->open();
    auto create = [&](AgentKind agent, std::string prompt, std::string model) {
        NewTask task = newTask(project, prompt);
        task.agent = agent;
        task.model = std::move(model);
        return commandRequest(CommandOp{CommandOp::createTask{task}});
    };
    struct Case {
        std::string name;
        Request request;
        std::string refusal;
    };
    std::vector<Case> cases = {
        {"status", Request{Request::remote{}}, "That can only be done on the Mac."},
        {"settings", commandRequest(CommandOp{CommandOp::removeDevice{made->device()}}),
         "That can only be done on the Mac."},
        {"demo script", create(AgentKind::mock, "@say hi", ""),
         "The demo agent's script lines can only be used from the Mac."},
        {"unknown model", create(AgentKind::codex, "Fix it", "o3"),
         "Choose one of the models set up on the Mac."},
        {"model of an agent without settings", create(AgentKind::claude, "Fix it", "opus"),
         "Choose one of the models set up on the Mac."},
    };
    std::uint64_t id = 1;
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(made->ask(id++, c.request)), c.refusal) << c.name;
    for (std::string model : {"", "gpt-5", "gpt-5-mini"}) {
        Response reply = made->ask(id++, create(AgentKind::codex, "Fix it", model));
        ASSERT_TRUE(std::holds_alternative<Response::receipt>(reply.value)) << model << errorOf(reply);
        EXPECT_TRUE(std::get<Response::receipt>(reply.value)._0.ok) << model;
    }
    EXPECT_EQ(tasks().size(), 3u);
}

TEST_F(RemoteRequestTests, TamperedOrReplayedFramesCloseTheConnectionAndRunNothing) {
    port = listen();
    auto made = paired();
    std::vector<std::pair<std::string, std::function<Bytes(const Bytes&)>>> cases = {
        {"tampered",
         [](Bytes frame) {
             frame[frame.size() / 2] ^= 1;
             return frame;
         }},
        {"replayed", [](const Bytes& frame) { return frame; }},
    };
    for (const auto& [name, spoil] : cases) {
        SCOPED_TRACE(name);
        made->open();
        Bytes first =
            made->session->seal(LinkCoding::encode(LinkCall{1, Request{Request::sync{SyncCursor{}}}}));
        made->sendFrame(first);
        EXPECT_TRUE(std::holds_alternative<Response::sync>(made->answer().response.value));
        Bytes second = name == "replayed"
                           ? first
                           : made->session->seal(LinkCoding::encode(
                                 LinkCall{2, commandRequest(CommandOp{CommandOp::setQueuePaused{false}})}));
        made->sendFrame(spoil(second));
        EXPECT_TRUE(made->closedByMac());
    }
    EXPECT_TRUE(settings().queuePaused) << "no command ran";
}

TEST_F(RemoteRequestTests, RemovingADeviceClosesItsConnectionAndForgetsIt) {
    port = listen();
    auto made = paired();
    made->open();
    EXPECT_TRUE(std::holds_alternative<Response::receipt>(
        made->ask(1, commandRequest(CommandOp{CommandOp::setQueuePaused{true}})).value));
    std::string device = made->device();
    EXPECT_TRUE(command(CommandOp{CommandOp::removeDevice{device}}).ok);
    EXPECT_TRUE(made->closedByMac());
    EXPECT_TRUE(status().devices.empty());
    EXPECT_TRUE(on([&] {
        const Remote& remote = inside().remoteControl();
        return !remote.budgets.contains(device) && !remote.unsavedSeen.contains(device);
    }));
    EXPECT_TRUE(on([&] { return inside().stored().devices().empty(); }));
    EXPECT_EQ(made->refusal(), Refusal::unknownDevice);
    // An id that is not paired is no error.
    EXPECT_TRUE(command(CommandOp{CommandOp::removeDevice{device}}).ok);
}

} // namespace
} // namespace fb::test
