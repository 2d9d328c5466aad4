// libsodium's one-time set-up, for signing and randomness.
#pragma once

namespace kestrow::util {

// Initialises libsodium once per process (thread-safe; later calls are free). False when it cannot be
// initialised, which only happens when the system has no random source.
bool sodium_ready();

}  // namespace kestrow::util
