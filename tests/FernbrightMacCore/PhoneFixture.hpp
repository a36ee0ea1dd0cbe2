#pragma once
// A connected model whose Host answers status requests with the test's phone-link status.

#include "ViewModelFixture.hpp"

namespace fb::testing_app {

struct PhoneHarness : ScreenHarness {
    RemoteStatus status;
    /// The settings every sync reply carries.
    HostSettings stored;
    /// The answer to every command.
    std::function<Response()> receipt = [] { return receiptResponse(true); };

    PhoneHarness() {
        host->answer = [this](const Request& request) {
            if (std::holds_alternative<Request::sync>(request.value)) {
                auto value = reply();
                value.settings = stored;
                return syncResponse(std::move(value));
            }
            if (std::holds_alternative<Request::remote>(request.value))
                return Response{Response::remote{status}};
            return receipt();
        };
    }
    std::size_t loads() const { return host->sent<Request::remote>().size(); }
};

inline PairedDevice device(std::string id, std::string name, std::string model = "iPhone15,2") {
    PairedDevice value;
    value.id = std::move(id);
    value.name = std::move(name);
    value.model = std::move(model);
    value.pairedAt = Date::fromUnixSeconds(1'790'000'000);
    return value;
}

/// A listening status with an open window that expires `left` seconds after `now`.
inline RemoteStatus waitingStatus(Date now, double left,
                                  std::optional<PairingRequest> request = std::nullopt) {
    RemoteStatus status;
    status.enabled = true;
    status.listening = true;
    status.port = 47800;
    status.pairing = PairingWindow{"fernbright://pair?v=1&k=AbCdEf&s=0123456789", now.adding(left), request};
    return status;
}

} // namespace fb::testing_app
