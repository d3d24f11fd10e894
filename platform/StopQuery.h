#pragma once
// Whether the program is asked to stop, for the stand-in's own long work (reading the structure of
// a big event-log file): the layer above installs its question at start; without one the answer is
// always no.

namespace platform {

using StopQuery = bool (*)();

// Replaces the question (nullptr: none); answers the old one.
StopQuery SetStopQuery(StopQuery AQuery);
bool StopQueried();

}  // namespace platform
