// A recording speaker for tests: binds a back end that keeps every Sound,
// NoSound, Delay and SpeakerBell as text instead of sounding it. Its Delay
// records the wait and returns at once, so that a tune of many seconds
// plays in no time. SpeakerAudible() answers true while it is bound.
#pragma once

#include <string>

// Unbinds whatever speaker is bound and binds the recorder, empty.
void SpeakerRecordStart();
// What was recorded since the last call, one word per event separated by
// blanks: a tone as its frequency ("523"), a stop as "-", a wait as "+"
// and its milliseconds ("+256"), the bell as "bell". Empties the record.
std::string SpeakerRecordTake();
