#pragma once
// Whether the program is asked to stop, for the stand-in's own long work (reading the structure of
// a big event-log file) and its waits (an ICMP echo's reply, a host-name lookup): the layer above
// installs its question at start; without one the answer is always no.

#include <functional>

namespace platform {

using StopQuery = bool (*)();

// Replaces the question (nullptr: none); answers the old one.
StopQuery SetStopQuery(StopQuery AQuery);
bool StopQueried();

// The longest a wait of the stand-in goes without asking the question.
constexpr int kStopCheckMs = 100;

enum class WaitEnd { Ready, TimedOut, Stopped };

// Waits until the descriptor can be read (or has failed), at most ATimeoutMs milliseconds
// (negative: no bound), asking the stop question before it waits and every kStopCheckMs.
WaitEnd WaitReadable(int AFd, int ATimeoutMs);

// Runs AWork on a thread of its own and waits for its end, asking the stop question every
// kStopCheckMs: a call that cannot be interrupted (the resolver's lookup) then holds nobody. A work
// that ends within the first kStopCheckMs is never cut short. False when the stop came first: the
// work goes on alone to its end and what it does is dropped, so it owns everything it touches (its
// answer shared with the caller through a shared_ptr, say). Without a thread the work runs here.
bool RunUntilStopped(std::function<void()> AWork);

}  // namespace platform
