#include "LinkLoop.hpp"

#include <pthread.h>

namespace fb {

LinkLoop::LinkLoop()
    : work(asio::make_work_guard(context)), thread([this] {
          ::pthread_setname_np(::pthread_self(), "fb-link");
          context.run();
      }) {}

LinkLoop::~LinkLoop() {
    work.reset();
    context.stop();
    if (thread.joinable()) thread.join();
}

} // namespace fb
