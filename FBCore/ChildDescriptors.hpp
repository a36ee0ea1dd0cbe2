#pragma once
// Descriptors made to become a child's standard ones. They are kept above the three standard descriptors, so
// that setting up a child's 0, 1 and 2 overwrites none of them (a service started with its standard input
// closed gets its pipes there).

namespace fb {

/// `fd` itself when it is above the standard descriptors, else a close-on-exec copy above them. `fd` is
/// closed whenever it is not what is returned; -1 (with errno) when no copy could be made, or for -1.
int aboveStandard(int fd);

/// /dev/null, open for reading and writing, close-on-exec and above the standard descriptors; -1 (with
/// errno) when it cannot be opened.
int openNull();

} // namespace fb
