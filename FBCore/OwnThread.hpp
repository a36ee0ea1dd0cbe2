#pragma once
// Ending a thread that an object owns, when the object may be destroyed on that thread: a coroutine whose
// executor has shut down is destroyed on the thread that resumes it, with everything its frame owns.

#include <thread>

namespace fb {

/// Joins `thread`, or detaches it when this is that thread (a thread cannot join itself), which then
/// finishes on its own; nothing when it is not joinable.
inline void joinUnlessOwn(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

} // namespace fb
