#pragma once
// A session whose operations run on its strand: send, decide and interrupt each run their body there,
// holding the session alive until the body returns. `Session` has a member `strand`, derives from
// std::enable_shared_from_this<Session>, names the bodies sendHere, decideHere and interruptHere (each
// taking the session first), and befriends this class.

#include "AgentSession.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <string>
#include <utility>

namespace fb {

template <class Session, class Base = AgentSession> class StrandedSession : public Base {
public:
    asio::awaitable<void> send(std::string message) override {
        return held(&Session::sendHere, std::move(message));
    }
    asio::awaitable<void> decide(std::string token, bool allow) override {
        return held(&Session::decideHere, std::move(token), allow);
    }
    asio::awaitable<void> interrupt() override { return held(&Session::interruptHere); }

protected:
    using Base::Base;

    /// Runs the body on the strand with the session as its first argument.
    template <class Result, class... Parameters, class... Arguments>
    asio::awaitable<Result> held(asio::awaitable<Result> (Session::*body)(std::shared_ptr<Session>,
                                                                          Parameters...),
                                 Arguments&&... arguments) {
        auto& self = static_cast<Session&>(*this);
        return asio::co_spawn(self.strand,
                              (self.*body)(self.shared_from_this(), std::forward<Arguments>(arguments)...),
                              asio::use_awaitable);
    }
};

} // namespace fb
