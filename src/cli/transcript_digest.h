#pragma once
#include <string>
#include <vector>

#include "transcribe/transcript.h"

namespace zelvor {

// The sentences as compact JSON: [{"start":..,"end":..,"text":..,"words":[..]}, ...], reals
// always with a fraction or an exponent, "speaker" only where a sentence has one.
std::string sentences_json(const std::vector<Sentence>& sentences);

// SHA-256 of sentences_json, 64 lower-case hex digits: equal digests, identical transcripts.
std::string transcript_digest(const Transcript& transcript);

}  // namespace zelvor
