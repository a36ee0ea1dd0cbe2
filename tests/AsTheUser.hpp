#pragma once
// Work run as the user runs it where the tests run as root.

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace fb::test {

/// Runs `work` on a thread that the rights of files hold back as they hold back the user: without root's
/// overrides of them, where the test runs as root. What it starts with exec has them again.
inline void asTheUser(const std::function<void()>& work) {
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) == 0) {
            for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
                data[capability / 32].effective &= ~(1u << (capability % 32));
            // Capabilities are a thread's own: only this one loses them.
            ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
        }
        work();
    }).join();
}

} // namespace fb::test
