// The local screen and keyboard of a headless node served on a Unix
// socket (GHOULRUN_LOCAL=unix:PATH) for ghoulrun-monitor: one monitor at a
// time, of the node's own user only. The renderer draws for the attached
// monitor as for a terminal; the monitor's keys are the local keyboard.
// With no monitor attached the node runs as with no local screen.
#pragma once

#include <cstdint>
#include <string>

namespace machine {

// Makes the socket (mode 0600; a stale socket of an ended node is
// replaced, anything else at PATH is left alone and refused) and starts
// the thread that serves it. False with `error` saying why. `changed` is
// called, on the server's thread, when a monitor attaches or tells a new
// size: the renderer above then draws all again.
bool MonitorServerStart(const std::string& path, void (*changed)(), std::string& error);
// Sends what is still queued and the end frame with `reason` to an
// attached monitor (for at most a second), closes, and removes the socket.
void MonitorServerStop(const std::string& reason);
// The attached monitor's terminal size; false when none is attached.
bool MonitorSize(int& cols, int& rows);
// True while a monitor is attached (read from any thread).
bool MonitorAttached();
// Queues bytes for the attached monitor's terminal; false when none is
// attached.
bool MonitorWrite(const std::string& bytes);
// Changes at every attach, so the renderer draws all again for a new
// monitor.
uint64_t MonitorGeneration();

}  // namespace machine
