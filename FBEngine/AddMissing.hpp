#pragma once
// Joining lists that stand for sets but keep their order: the confined agents a commit holds, the hosts and
// folders several cages allow together.

#include <algorithm>
#include <vector>

namespace fb {

/// Appends each item of `from` that `to` does not hold yet, in `from`'s order.
template <class T> void addMissing(std::vector<T>& to, const std::vector<T>& from) {
    for (const T& item : from)
        if (std::find(to.begin(), to.end(), item) == to.end()) to.push_back(item);
}

} // namespace fb
