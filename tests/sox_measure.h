// Measuring a WAV file with Debian's sox (installed by tools/install-deps).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

inline bool HaveSox() { return std::system("sox --version >/dev/null 2>&1") == 0; }

// What `sox FILE -n EFFECTS` reports, e.g. EFFECTS "trim 0 0.1 stat".
inline std::string SoxReport(const std::string& file, const std::string& effects) {
  std::string command = "sox '" + file + "' -n " + effects + " 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// A field of sox's stat report ("Length (seconds)", ...); -1 when missing.
inline double StatField(const std::string& report, const std::string& field) {
  size_t at = report.find(field);
  if (at == std::string::npos) return -1;
  at = report.find(':', at);
  return std::atof(report.c_str() + at + 1);
}

// The strongest frequency of part of the file (`trim`, e.g. "trim 0 0.1")
// by sox's spectrum (stat -freq), summed over its windows. sox's "Rough
// frequency" assumes a sine and misreads a square wave.
inline double PeakFrequency(const std::string& file, const std::string& trim) {
  std::istringstream lines(SoxReport(file, trim + " stat -freq"));
  std::map<double, double> magnitude;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    double freq = 0, mag = 0;
    std::string rest;
    if (fields >> freq >> mag && !(fields >> rest)) magnitude[freq] += mag;
  }
  double best = -1, bestMag = -1;
  for (auto [freq, mag] : magnitude)
    if (freq > 0 && mag > bestMag) best = freq, bestMag = mag;
  return best;
}
