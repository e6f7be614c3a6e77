// What a node and ghoulrun-monitor say to each other on the node's local
// socket (GHOULRUN_LOCAL=unix:PATH). Every message is a frame: one byte of
// type, two bytes of length (high byte first) and that many bytes.
//
//   monitor -> node
//     'H' hello     first, within HelloWaitMs: exactly MonitorHello
//     'S' size      the monitor's terminal: columns and rows, two bytes each
//     'K' keys      bytes typed at the monitor's terminal, as they came
//   node -> monitor
//     'H' hello     the node took the monitor: text for its user
//     'O' output    bytes for the monitor's terminal, drawn by the node
//     'E' refusal   why the node will not take this monitor; then it closes
//     'Q' end       the node has ended: the reason; then it closes
//
// Anything else from a monitor (another type, a longer frame, a first frame
// that is not the hello) is garbage: the node logs it and closes that
// connection, and runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace monitor {

inline constexpr char MonitorHello[] = "ghoulrun-monitor 1";
inline constexpr uint8_t FrameHello = 'H';
inline constexpr uint8_t FrameSize = 'S';
inline constexpr uint8_t FrameKeys = 'K';
inline constexpr uint8_t FrameOutput = 'O';
inline constexpr uint8_t FrameRefusal = 'E';
inline constexpr uint8_t FrameEnd = 'Q';
inline constexpr size_t FrameHeader = 3;
inline constexpr size_t MaxFrame = 65535;
// What a monitor may send in one frame.
inline constexpr size_t MaxMonitorFrame = 4096;
inline constexpr int HelloWaitMs = 2000;
// The key that detaches a monitor, never passed to the node: Ctrl-].
inline constexpr uint8_t DetachKey = 0x1D;

inline std::string Frame(uint8_t type, std::string_view payload) {
  std::string f;
  f.reserve(FrameHeader + payload.size());
  f.push_back(static_cast<char>(type));
  f.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
  f.push_back(static_cast<char>(payload.size() & 0xFF));
  f.append(payload);
  return f;
}

inline std::string SizeFrame(int cols, int rows) {
  const char size[4] = {static_cast<char>((cols >> 8) & 0xFF), static_cast<char>(cols & 0xFF),
                        static_cast<char>((rows >> 8) & 0xFF), static_cast<char>(rows & 0xFF)};
  return Frame(FrameSize, std::string_view(size, 4));
}

// Gathers frames from a byte stream that may cut them anywhere.
class FrameReader {
 public:
  explicit FrameReader(size_t maxPayload) : limit(maxPayload) {}
  void Feed(const char* bytes, size_t count) { buffer.append(bytes, count); }
  // The next whole frame: 1; none yet: 0; a length over the limit: -1.
  int Next(uint8_t& type, std::string& payload) {
    if (buffer.size() < FrameHeader) return 0;
    size_t length = (static_cast<uint8_t>(buffer[1]) << 8) | static_cast<uint8_t>(buffer[2]);
    if (length > limit) return -1;
    if (buffer.size() < FrameHeader + length) return 0;
    type = static_cast<uint8_t>(buffer[0]);
    payload = buffer.substr(FrameHeader, length);
    buffer.erase(0, FrameHeader + length);
    return 1;
  }
  // Bytes of a frame begun and not finished.
  bool Partial() const { return !buffer.empty(); }

 private:
  size_t limit;
  std::string buffer;
};

}  // namespace monitor
